// The PTZ head of a simulated camera: its position, the continuous speed it
// was last told and its presets. Commands arrive in the family's CGI
// dialect: "set" takes pt.preset.set and pt.preset.goto, "sdk-set" takes
// pt.action.speed, pt.action.nudge and pt.preset.clear, "get" reads
// pt.position and pt.action.speed. Position units are the camera's: pan
// 0 to 359 degrees (wrapping), tilt 0 to 90 degrees, zoom 0 to 1000 motor
// steps. Not thread-safe: the simulator holds its state lock.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "tools/camsim/cgiValues.h"

namespace kestrel {
namespace camsim {

struct SPtzTriple {
    int pan = 0;
    int tilt = 0;
    int zoom = 0;
    bool operator==(const SPtzTriple& other) const {
        return pan == other.pan && tilt == other.tilt && zoom == other.zoom;
    }
};

class CPtzState {
public:
    static constexpr int kPresetCount = 128;  // presets 1 to 128
    static constexpr int kMaxSpeed = 100;     // pan and tilt speed -100 to 100, zoom -1 to 1
    static constexpr int kMaxNudge = 200;     // step of each axis, -200 to 200
    static constexpr int kPanDegrees = 360;
    static constexpr int kMaxTilt = 90;
    static constexpr int kMaxZoom = 1000;

    // "cgi-bin/get?KEY": pt.position and pt.action.speed as "PAN,TILT,ZOOM".
    std::optional<std::string> get(const std::string& key) const;
    // "cgi-bin/set?KEY=VALUE": the preset commands.
    ESetResult set(const std::string& key, const std::string& value);
    // "cgi-bin/sdk-set?KEY=VALUE": motion and preset clearing.
    ESetResult sdkSet(const std::string& key, const std::string& value);

    const SPtzTriple& position() const { return m_position; }
    void setPosition(const SPtzTriple& position) { m_position = position; }
    const SPtzTriple& speed() const { return m_speed; }
    const std::map<int, SPtzTriple>& presets() const { return m_presets; }

private:
    ESetResult nudge(const std::string& value);
    ESetResult setSpeed(const std::string& value);

    SPtzTriple m_position;
    SPtzTriple m_speed;
    std::map<int, SPtzTriple> m_presets;
};

} // namespace camsim
} // namespace kestrel
