// The controller's property groups on the Brisa camera: answers built from
// what the simulated camera reports, writes that reach it, and video
// settings that are refused before anything is sent or stored.
#include "brisa/brisaController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/e2e/hostCamera.h"
#include "tests/e2e/propertyRequests.h"

namespace kestrel {
namespace {

using namespace device_handler;
using brisa_controller::CBrisaController;
using test::CHostCamera;
using test::COutcomes;

// Setting key the simulator keeps in lower case ("night", "day"), while the controller offers and
// reports capitalised choices.
const char kDayNightSetting[] = "image.exposure.day_night";

// Members are built in declaration order: the camera first, since host and controller take its
// address; destruction runs the other way, so the controller goes before the camera it talks to.
struct SBrisaRig {
    SBrisaRig()
        : camera(test::startSimulator("BX-2120")), host(camera->address()),
          controller(std::make_unique<CBrisaController>(
              host.newContext(), camera->address().c_str(), BRISA_DATA_DIR,
              std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR))) {}

    // Sends a one-property read and waits for its single callback; any count of responses other
    // than one gives an empty response, so the following assertions fail instead of indexing out
    // of range.
    CPropertyResponse get(const CProperty& property) {
        CVector<CPropertyResponse> responses;
        COutcomes outcomes;
        controller->getProperties(PropReq_All, CVector<CProperty>{property}, responses, outcomes.callback("get"));
        EXPECT_TRUE(outcomes.waitFor(1));
        return responses.size() == 1 ? responses[0] : CPropertyResponse();
    }
    // Same pattern as get, for a one-property write.
    CPropertyResponse set(const CValueProperty& property) {
        CVector<CPropertyResponse> responses;
        COutcomes outcomes;
        controller->setProperties(CVector<CValueProperty>{property}, responses, outcomes.callback("set"));
        EXPECT_TRUE(outcomes.waitFor(1));
        return responses.size() == 1 ? responses[0] : CPropertyResponse();
    }
    // Requests to the camera's setter since the log was last cleared.
    std::size_t setRequests() {
        // Waits for the log to settle so requests still in flight are counted.
        EXPECT_TRUE(camera->requestLog().waitSettled(std::chrono::seconds(10)));
        std::size_t n = 0;
        for (const camsim::SLoggedRequest& request : camera->requestLog().entries())
            n += request.target().rfind("/cgi-bin/set", 0) == 0 && request.status == 200 ? 1 : 0;
        return n;
    }

    std::unique_ptr<camsim::CCameraSimulator> camera;
    CHostCamera host;
    std::unique_ptr<CBrisaController> controller;
};

TEST(BrisaControllerGroupsTest, DayNightModeIsTheCameraModeAmongItsChoicesAndIsWrittenToIt) {
    SBrisaRig rig;
    // The state is changed before the first command, so the controller's first read finds "night".
    rig.camera->modifyState([](camsim::SCameraState& state) { state.settings.set(kDayNightSetting, "night"); });
    const CProperty mode = test::property("LensDayNightMode", {{"camera", "0"}});

    const CPropertyResponse read = rig.get(mode);
    ASSERT_FALSE(read.hasError()) << read.getError();
    EXPECT_EQ(test::texts(read.getProperty().getValues()), test::Texts{"Night"});
    EXPECT_EQ(test::texts(read.getDefaultValue()), test::Texts{"Auto"});
    EXPECT_EQ(read.getRangeKind(), RangeKind_List);
    EXPECT_EQ(test::texts(read.getRangeValues()), (test::Texts{"Auto", "Day", "Night"}));
    EXPECT_EQ(read.getInfo().str(), "DayNight Mode");

    // Writing "Day" must reach the camera as its lower-case form.
    EXPECT_FALSE(rig.set(CValueProperty(mode, CVector<CString>{"Day"})).hasError());
    EXPECT_EQ(rig.camera->state().settings.get(kDayNightSetting), "day");
}

TEST(BrisaControllerGroupsTest, MalformedVideoSettingReachesNeitherCameraNorDatabase) {
    SBrisaRig rig;
    const CProperty bitRate = test::property("VideoCodecBitRate", {{"camera", "0"}, {"stream", "0/H264/0"}});
    const CPropertyResponse first = rig.get(bitRate);  // identifies the camera and stores the default
    ASSERT_FALSE(first.hasError()) << first.getError();
    // Taken after the first read, so any setter requests that read made are already in the
    // baseline.
    const std::size_t setsBefore = rig.setRequests();

    // The value carries an "&" and a second key; the write is refused with code 12.
    EXPECT_EQ(rig.set(CValueProperty(bitRate, CVector<CString>{"2048&system.reboot=1"})).getError().getCode(), 12);
    EXPECT_EQ(rig.setRequests(), setsBefore);
    const CPropertyResponse after = rig.get(bitRate);
    ASSERT_FALSE(after.hasError()) << after.getError();
    // Equal to the first read, so the refused value was not stored.
    EXPECT_EQ(test::texts(after.getProperty().getValues()), test::texts(first.getProperty().getValues()));
}

} // namespace
} // namespace kestrel
