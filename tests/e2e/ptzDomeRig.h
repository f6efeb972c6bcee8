// A Brisa DP-3320Z dome for PTZ tests: the simulated camera, the host's
// record and SQLite database, the device controller and the PTZ controller of
// input 0 as the host gets it, and the trail of requests the camera received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "brisa/brisaController.h"
#include "tests/e2e/requestTrail.h"
#include "tests/e2e/hostCamera.h"

namespace kestrel {
namespace test {

using PtzStart = std::function<device_handler::CAsyncOp(device_handler::IPtzController&,
                                                        const device_handler::CCallback&)>;

// Where the head starts.
const camsim::SPtzTriple kStart{180, 45, 500};

// How long a move may take to show on the head.
constexpr std::chrono::seconds kMoveWait{10};

// A DP-3320Z dome, its host record and database, the device controller and
// the PTZ controller of input 0. The head starts at kStart; identification
// is done and off the request trail.

class CPtzDomeRig {
public:
    CPtzDomeRig() {
        camsim::SSimulatorOptions options;
        options.model = "DP-3320Z";
        options.user = kCameraUser;
        options.password = kCameraPassword;
        options.hasPtz = true;
        simulator = std::make_unique<camsim::CCameraSimulator>(options);
        simulator->start();
        host = std::make_unique<CHostCamera>(simulator->address());
        controller = std::make_unique<brisa_controller::CBrisaController>(
            host->newContext(), simulator->address().c_str(), BRISA_DATA_DIR,
            std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR));
        device_handler::COptional<device_handler::CError> error;
        ptz.reset(controller->createPtzController(0, error));
        EXPECT_TRUE(ptz) << (error ? *error : device_handler::CError());
        trail = std::make_unique<CRequestTrail>(*simulator, kCameraUser, kCameraPassword);
        trail->received();
        simulator->modifyState([](camsim::SCameraState& state) { state.ptz.setPosition(kStart); });
    }

    // Runs one PTZ operation and waits for its report.
    device_handler::CError run(const PtzStart& start) {
        COutcomes outcome;
        start(*ptz, outcome.callback("op"));
        return outcome.waitFor(1) ? *outcome.of("op") : device_handler::CError(5, 0, "test: no report in time");
    }

    // A new proxy of video input `input`'s database, as the controller's
    // own device context opens it.
    device_handler::IConfigDbProxy* inputDb(int input) {
        const std::unique_ptr<device_handler::IDeviceContext> context(host->newContext());
        return context->createInputDbProxy(device_handler::InputClass_Video, input);
    }

    camsim::SPtzTriple head() const { return simulator->state().ptz.position(); }

    // Waits until the head has left `from` on every axis `moving` marks.
    bool headLeaves(const camsim::SPtzTriple& from, const camsim::SPtzTriple& moving) const {
        const auto deadline = std::chrono::steady_clock::now() + kMoveWait;
        while (std::chrono::steady_clock::now() < deadline) {
            const camsim::SPtzTriple now = head();
            if ((!moving.pan || now.pan != from.pan) && (!moving.tilt || now.tilt != from.tilt) &&
                (!moving.zoom || now.zoom != from.zoom))
                return true;
            // The head moves with time, not with an event to wait on.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::unique_ptr<camsim::CCameraSimulator> simulator;
    std::unique_ptr<CHostCamera> host;
    std::unique_ptr<brisa_controller::CBrisaController> controller;
    std::unique_ptr<device_handler::IPtzController> ptz;
    std::unique_ptr<CRequestTrail> trail;
};

} // namespace test
} // namespace kestrel
