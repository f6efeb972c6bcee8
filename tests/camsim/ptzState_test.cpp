// The simulated head as a camera's moves: a continuous move turns it at the
// commanded speed until a stop or the end of travel, steps and presets act
// from wherever the move had got to. Time is a clock the test moves.
#include "tools/camsim/ptzState.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrel {
namespace camsim {
namespace {

using std::chrono::milliseconds;

class PtzStateTest : public ::testing::Test {
protected:
    PtzStateTest() : m_now(std::make_shared<std::chrono::steady_clock::time_point>()) {
        auto now = m_now;
        m_head = std::make_unique<CPtzState>([now] { return *now; });
    }

    void pass(milliseconds time) { *m_now += time; }
    void speed(const char* value) { ASSERT_EQ(m_head->sdkSet("pt.action.speed", value), ESetResult::Ok) << value; }

    std::shared_ptr<std::chrono::steady_clock::time_point> m_now;
    std::unique_ptr<CPtzState> m_head;
};

TEST_F(PtzStateTest, ContinuousMoveRunsAtItsSpeedUntilStopOrEndOfTravel) {
    struct SCase {
        const char* speed;
        SPtzTriple start;
        milliseconds time;
        SPtzTriple reached;
    };
    const SCase cases[] = {
        {"20,10,0", {0, 0, 0}, milliseconds(500), {10, 5, 0}},
        {"-100,0,0", {10, 0, 0}, milliseconds(200), {350, 0, 0}},    // pan turns through 0
        {"0,100,0", {0, 80, 0}, milliseconds(5000), {0, 90, 0}},     // tilt stops at its end
        {"0,-30,0", {0, 20, 0}, milliseconds(1000), {0, 0, 0}},
        {"0,0,1", {0, 0, 900}, milliseconds(1000), {0, 0, 1000}},    // zoom stops at its end
        {"0,0,-1", {0, 0, 600}, milliseconds(1000), {0, 0, 350}},
        {"100,100,1", {5, 5, 5}, milliseconds(0), {5, 5, 5}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.speed);
        m_head->setPosition(c.start);
        speed(c.speed);
        pass(c.time);
        EXPECT_EQ(m_head->position(), c.reached);
        speed("0,0,0");
        EXPECT_FALSE(m_head->isMoving());
        pass(milliseconds(3000));
        EXPECT_EQ(m_head->position(), c.reached);  // stopped where it was
        EXPECT_EQ(m_head->get("pt.position"), std::to_string(c.reached.pan) + "," + std::to_string(c.reached.tilt) +
                                                  "," + std::to_string(c.reached.zoom));
    }
}

TEST_F(PtzStateTest, StepsAndPresetsActFromWhereTheMoveHasGot) {
    speed("10,0,0");
    pass(milliseconds(1500));
    ASSERT_EQ(m_head->sdkSet("pt.action.nudge", "0,0,120"), ESetResult::Ok);
    EXPECT_EQ(m_head->position(), (SPtzTriple{15, 0, 120}));
    ASSERT_EQ(m_head->set("pt.preset.set", "3"), ESetResult::Ok);
    EXPECT_EQ(m_head->presets().at(3), (SPtzTriple{15, 0, 120}));

    pass(milliseconds(2000));  // still turning
    EXPECT_EQ(m_head->position(), (SPtzTriple{35, 0, 120}));
    ASSERT_EQ(m_head->set("pt.preset.goto", "3"), ESetResult::Ok);
    EXPECT_FALSE(m_head->isMoving());  // recalling a preset ends the move
    pass(milliseconds(2000));
    EXPECT_EQ(m_head->position(), (SPtzTriple{15, 0, 120}));

    ASSERT_EQ(m_head->set("pt.preset.goto", "4"), ESetResult::Ok);  // never stored: stays
    EXPECT_EQ(m_head->position(), (SPtzTriple{15, 0, 120}));
}

} // namespace
} // namespace camsim
} // namespace kestrel
