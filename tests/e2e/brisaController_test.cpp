// The Brisa device controller against the simulated camera and the host
// tool's SQLite database: the quoted answers cut to their values, the
// camera brought to PAL and encoder profile 1 once, written only where it
// held another value and the change logged, and no fallback to a stored
// model when the camera does not answer.
#include "brisa/brisaController.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/hostCamera.h"

namespace kestrel {
namespace {

using namespace device_handler;
using brisa_controller::CBrisaController;
using brisa_controller::unwrapAnswer;
using test::CHostCamera;
using test::COutcomes;

const char kModelQuery[] = "/cgi-bin/get?system.information.model_name";
const char kPalRequest[] = "/cgi-bin/set?system.configuration.camera_type=pal";
const char kProfileRequest[] = "/cgi-bin/set?image.encode.current_profile_id=1";

std::unique_ptr<CBrisaController> newController(CHostCamera& host, const std::string& address) {
    return std::make_unique<CBrisaController>(host.newContext(), address.c_str(), BRISA_DATA_DIR,
                                              std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR));
}

TEST(BrisaControllerTest, AnswersAreCutToTheValueInsideTheQuotes) {
    const std::pair<const char*, const char*> cases[] = {
        {"\"BX-2120\",", "BX-2120"}, {"  \"BX-2120\",\r\n", "BX-2120"}, {"\"X\",", "X"},
        {"\"\",", ""},                {"", ""},                         {"   ", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unwrapAnswer(c.first), c.second) << '[' << c.first << ']';
}

TEST(BrisaControllerTest, FirstCommandStoresTheIdentityAndConfiguresTheCameraOnce) {
    auto camera = test::startSimulator();
    CHostCamera host(camera->address());
    auto controller = newController(host, camera->address());

    COutcomes outcomes;
    CVector<CPropertyResponse> responses;
    controller->initializeDevice(outcomes.callback("initialize"));
    controller->getProperties(PropReq_All, CVector<CProperty>{CProperty("UnitModelName")}, responses,
                              outcomes.callback("model"));
    controller->initializeDevice(outcomes.callback("again"));
    ASSERT_TRUE(outcomes.waitFor(3));
    for (const auto& report : outcomes.reports())
        EXPECT_TRUE(report.second.isSuccess()) << report.first << ": " << report.second;

    EXPECT_EQ(host.deviceValue("dhDevice_model"), "BX-2120");
    EXPECT_EQ(host.deviceValue("dhDevice_serial"), camsim::SSimulatorOptions::kDefaultSerial);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].getProperty().getValues()[0], "BX-2120");
    EXPECT_EQ(test::countAnswered(*camera, kModelQuery), 1u);
    EXPECT_EQ(test::countAnswered(*camera, kPalRequest), 1u);
    EXPECT_TRUE(camera->state().settings.isPal());
}

// A read-only first command leaves a camera that already holds PAL and
// profile 1 untouched, and a change it had to make is logged where -v
// shows it.
TEST(BrisaControllerTest, StartSettingsAreWrittenOnlyWhereTheCameraDiffers) {
    const struct {
        const char* name;
        const char* standard;
        const char* profile;
        std::size_t palWrites;
        std::size_t profileWrites;
        std::vector<std::string> logged;
    } cases[] = {
        {"already in line", "pal", "1", 0, 0, {}},
        {"NTSC", "ntsc", "1", 1, 0, {"camera video standard changed from NTSC to PAL"}},
        {"profile 3", "pal", "3", 0, 1, {"camera encoder profile changed from 3 to 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = test::startSimulator();
        camera->modifyState([&c](camsim::SCameraState& state) {
            state.settings.set("system.configuration.camera_type", c.standard);
            state.encoder.set("image.encode.current_profile_id", c.profile);
        });
        CHostCamera host(camera->address());
        {
            auto controller = newController(host, camera->address());
            COutcomes outcomes;
            CVector<CPropertyResponse> responses;
            controller->getProperties(PropReq_All, CVector<CProperty>{CProperty("UnitSerial")}, responses,
                                      outcomes.callback("serial"));
            ASSERT_TRUE(outcomes.waitFor(1));
            EXPECT_TRUE(outcomes.of("serial")->isSuccess()) << *outcomes.of("serial");
        }
        EXPECT_EQ(test::countAnswered(*camera, kPalRequest), c.palWrites);
        EXPECT_EQ(test::countAnswered(*camera, kProfileRequest), c.profileWrites);
        EXPECT_TRUE(camera->state().settings.isPal());
        EXPECT_EQ(camera->state().encoder.currentProfileId(), 1);
        const std::string log = host.logText();
        for (const std::string& line : c.logged)
            EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(log.find("changed from") == std::string::npos, c.logged.empty()) << log;
    }
}

TEST(BrisaControllerTest, SilentCameraIsNotTakenForTheModelStoredEarlier) {
    auto camera = test::startSimulator();
    camera->faults().add(kModelQuery, camsim::SFault::withStatus(500));
    CHostCamera host(camera->address());
    host.setDeviceValue("dhDevice_model", "BX-2120");
    auto controller = newController(host, camera->address());

    COutcomes outcomes;
    COptional<CSerialId> serial;
    controller->getSerialNum(serial, outcomes.callback("serial"));
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(*outcomes.of("serial"), CError(7, 3, "unable to communicate with camera"));
    EXPECT_EQ(test::countAnswered(*camera, kPalRequest), 0u);
}

// Only a camera that refused the credentials is left alone for a while (it
// may lock the account out); one that dropped the connection or failed, as
// a camera still starting up does, is asked again by the next command.
TEST(BrisaControllerTest, OnlyRefusedCredentialsHoldTheNextAttemptOff) {
    const struct {
        const char* name;
        std::optional<camsim::SFault> fault;
        const char* password;
        bool retried;
        std::size_t modelQueries;  // that carried credentials
    } rows[] = {
        {"refused", std::nullopt, "wrong", false, 1},
        // Twice: libcurl itself asks once more when a reused connection drops.
        {"dropped", camsim::SFault::dropped().forRequests(2), test::kCameraPassword, true, 3},
        {"failed", camsim::SFault::withStatus(500).once(), test::kCameraPassword, true, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto camera = test::startSimulator();
        if (row.fault)
            camera->faults().add(kModelQuery, *row.fault);
        CHostCamera host(camera->address());
        host.setCredentials(test::kCameraUser, row.password);
        auto controller = newController(host, camera->address());

        COutcomes outcomes;
        bool first = true;
        bool second = !row.retried;
        controller->queryFeature(CtlFunc_Properties, first, outcomes.callback("first"));
        controller->queryFeature(CtlFunc_Properties, second, outcomes.callback("second"));
        ASSERT_TRUE(outcomes.waitFor(2));
        EXPECT_EQ(*outcomes.of("first"), CError(7, 3, "unable to communicate with camera"));
        EXPECT_FALSE(first);
        EXPECT_EQ(outcomes.of("second")->isSuccess(), row.retried) << *outcomes.of("second");
        EXPECT_EQ(second, row.retried);
        EXPECT_EQ(test::countAttempts(*camera, kModelQuery), row.modelQueries);
    }
}

// The command in progress when the controller is deleted finishes with the
// whole Brisa controller still there (its virtual calls reach the family's
// operations, not the generic ones of a half-destroyed object).
TEST(BrisaControllerTest, CommandRunningAtDeletionFinishesAsTheFamilysController) {
    auto camera = test::startSimulator();
    camera->faults().add(kModelQuery, camsim::SFault::delayed(std::chrono::milliseconds(500)).once());
    CHostCamera host(camera->address());
    auto controller = newController(host, camera->address());

    COutcomes outcomes;
    CVector<CPropertyResponse> responses;
    controller->getProperties(PropReq_All, CVector<CProperty>{CProperty("UnitModelName"), CProperty("UnitOemName")},
                              responses, outcomes.callback("batch"));
    ASSERT_TRUE(camera->requestLog().waitForSize(1, std::chrono::seconds(5)));  // the challenge is answered
    controller.reset();

    ASSERT_EQ(outcomes.reports().size(), 1u);
    EXPECT_TRUE(outcomes.of("batch")->isSuccess());
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0].getProperty().getValues()[0], "BX-2120");
    EXPECT_EQ(test::countAnswered(*camera, kPalRequest), 1u);
}

} // namespace
} // namespace kestrel
