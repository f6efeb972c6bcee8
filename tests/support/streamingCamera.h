// Test helper: a simulated camera streaming on a loopback address of its
// own, its encoder set small (camera stream 1 H.264 at 320x240, stream 2
// Motion JPEG at 352x240, both 10 frames a second) so that tests running
// side by side stay cheap; and the client pipelines tests point at it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "tools/camsim/cameraSimulator.h"
#include "tools/camsim/loopbackAddress.h"

namespace kestrel {
namespace camsim {
namespace test {

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "brisa1234";
constexpr const char* kSmallEncode = "320x240/h264,352x240/mjpeg";
constexpr int kSmallFrameRate = 10;

inline SSimulatorOptions streamingOptions() {
    SSimulatorOptions options;
    options.host = nextLoopbackAddress();
    options.model = "VE-4101";
    options.user = kUser;
    options.password = kPassword;
    options.serveRtsp = true;
    return options;
}

// Sets `setting` of encoder profile 1 the way a CGI write would.
inline void setEncoder(CCameraSimulator& camera, const std::string& key, const std::string& value) {
    camera.modifyState([&](SCameraState& state) {
        if (state.encoder.set("image.encode.profile1." + key, value) != ESetResult::Ok) {
            throw std::runtime_error("encoder refused " + key + "=" + value);
        }
    });
}

// A started camera with the small encoder settings.
inline std::unique_ptr<CCameraSimulator> startStreamingCamera(SSimulatorOptions options = streamingOptions()) {
    auto camera = std::make_unique<CCameraSimulator>(options);
    setEncoder(*camera, "encode", kSmallEncode);
    setEncoder(*camera, "stream1.frame_rate", std::to_string(kSmallFrameRate));
    setEncoder(*camera, "stream2.frame_rate", std::to_string(kSmallFrameRate));
    camera->start();
    return camera;
}

// Waits until the camera's request log holds an entry `matches` accepts
// (a stream's HTTP request is logged once the server saw the client go).
inline bool waitForLogged(CCameraSimulator& camera, const std::function<bool(const SLoggedRequest&)>& matches,
                          std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto entries = camera.requestLog().entries();
        for (const auto& entry : entries) {
            if (matches(entry)) {
                return true;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !camera.requestLog().waitForSize(entries.size() + 1, left)) {
            return false;
        }
    }
}

// An RTSP client over TCP with the given credentials (its rtspsrc named
// src), followed by `chain` (depayloader and parser) and the test's sink.
inline std::string rtspClient(const std::string& url, const std::string& chain, const std::string& password = kPassword) {
    return "rtspsrc name=src location=" + url + " user-id=" + kUser + " user-pw=" + password +
           " protocols=tcp latency=0 ! " + chain + " ! appsink name=sink";
}

// A multipart client of the camera's Motion JPEG over HTTP.
inline std::string multipartClient(const std::string& url, const std::string& password = kPassword) {
    return "souphttpsrc location=\"" + url + "\" user-id=" + kUser + " user-pw=" + password +
           " ! multipartdemux ! jpegparse ! appsink name=sink";
}

} // namespace test
} // namespace camsim
} // namespace kestrel
