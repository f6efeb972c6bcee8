// Test helper: a camera whose RTSP server takes no credentials (so that a
// bare RTSP client on the wire reaches it) with the small encoder settings,
// and the check that a session plays on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/camsim/rtspWireClient.h"
#include "tests/support/streamingCamera.h"

namespace kestrel {
namespace camsim {
namespace test {

// How long a silence must last to count as the data having stopped; the
// test streams send ten frames a second.
const std::chrono::milliseconds kQuiet{1000};
// A window in which a healthy stream shows no such silence.
const std::chrono::milliseconds kHealthyWindow{2500};

inline std::unique_ptr<CCameraSimulator> startOpenCamera() {
    SSimulatorOptions options = streamingOptions();
    options.auth = EAuthScheme::None;
    return startStreamingCamera(options);
}

// A session that plays on: data for the whole window, without a silence.
inline void expectPlaying(CRtspWireClient& client, const char* who) {
    const auto run = client.readData(kQuiet, kHealthyWindow);
    EXPECT_GT(run.packets, 0u) << who;
    EXPECT_FALSE(run.quiet) << who << ": data stopped after " << run.lastPacket.count() << " ms";
    EXPECT_FALSE(run.closed) << who;
}

} // namespace test
} // namespace camsim
} // namespace kestrel
