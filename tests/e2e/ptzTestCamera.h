// A camera with a PTZ head that keeps everything in memory, for the PTZ
// controller's tests of what the Brisa family does not offer: patterns,
// absolute positions and a position the camera reports. It takes its
// capabilities from tests/data/ptz_head.xml, records every PTZ command it
// receives as text, and answers each with success unless the test set a
// refusal for it. Called on the PTZ controller's worker; read by the test
// thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "orvolib/orvoCamera.h"

namespace kestrel {
namespace test {

using device_handler::CError;
using device_handler::CString;

class CPtzTestCamera : public orvo_camera_base::COrvoCamera {
public:
    explicit CPtzTestCamera(const orvo_camera_base::DeviceContextPtr& context)
        : COrvoCamera(context, "192.0.2.20", (std::string(BRISA_TEST_DATA_DIR) + "/ptz_head.xml").c_str(), false) {}

    // The next command named `command` ("start", "stop", ...) answers `answer`.
    void refuse(const std::string& command, const CError& answer) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_refusals[command] = answer;
    }
    // Every command so far, "name a,b,..." in order.
    std::vector<std::string> commands() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_commands;
    }
    void setPosition(const std::vector<std::string>& texts) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_position = texts;
    }

    using COrvoCamera::getPtzPosition;
    bool isPtzPositionSupported() override { return true; }
    CError getPtzPosition(int, std::string& pan, std::string& tilt, std::string& zoom, std::string& iris,
                          std::string& focus) override {
        const CError answer = record("position", {});
        std::lock_guard<std::mutex> guard(m_mutex);
        pan = m_position[0];
        tilt = m_position[1];
        zoom = m_position[2];
        iris = m_position[3];
        focus = m_position[4];
        return answer;
    }
    CError setAbsolutePtz(int, int pan, int tilt, int zoom) override { return record("absolute", {pan, tilt, zoom}); }
    CError setRelativePtz(int, int pan, int tilt, int zoom, int focus, int iris) override {
        return record("relative", {pan, tilt, zoom, focus, iris});
    }
    CError setContinuousPtz(int, int pan, int tilt, int zoom) override {
        return record("continuous", {pan, tilt, zoom});
    }
    CError setPtzPresetPos(int, int preset) override { return record("preset-set", {preset}); }
    CError callPtzPresetPos(int, int preset) override { return record("preset-go", {preset}); }
    CError clearPtzPresetPos(int, int preset) override { return record("preset-clear", {preset}); }
    CError selectPtzPattern(int, int pattern) override { return record("pattern-go", {pattern}); }
    CError startPtzPatternRecord(int, int pattern) override { return record("start", {pattern}); }
    CError stopPtzPatternRecord(int) override { return record("stop", {}); }
    CError cancelPtzPatternRecord(int) override { return record("cancel", {}); }
    CError clearPtzPatternRecord(int, int pattern) override { return record("pattern-clear", {pattern}); }

private:
    CError record(const std::string& name, const std::vector<int>& values) {
        std::string line = name;
        for (std::size_t i = 0; i < values.size(); ++i)
            line += (i == 0 ? " " : ",") + std::to_string(values[i]);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_commands.push_back(line);
        auto refusal = m_refusals.find(name);
        if (refusal == m_refusals.end())
            return CError::Success();
        const CError answer = refusal->second;
        m_refusals.erase(refusal);
        return answer;
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::map<std::string, CError> m_refusals;
    std::vector<std::string> m_position{"10", "20", "1", "5", "7"};
};

} // namespace test
} // namespace kestrel
