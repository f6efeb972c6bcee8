// The PTZ head of a simulated camera: its position, the continuous speed it
// was last told and its presets. Commands arrive in the family's CGI
// dialect: "set" takes pt.preset.set and pt.preset.goto, "sdk-set" takes
// pt.action.speed, pt.action.nudge and pt.preset.clear, "get" reads
// pt.position and pt.action.speed. Position units are the camera's: pan
// 0 to 359 degrees (wrapping), tilt 0 to 90 degrees, zoom 0 to 1000 motor
// steps.
//
// A continuous move turns the head at its speed from the moment it was
// commanded until a stop, another command or, for tilt and zoom, the end of
// travel. Nothing ticks: the position is worked out from the time elapsed
// whenever it is read, on the clock the state was made with (tests give a
// clock they move by hand). Not thread-safe: the simulator holds its state
// lock.
#pragma once

#include <chrono>
#include <functional>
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
    bool operator!=(const SPtzTriple& other) const { return !(*this == other); }
};

class CPtzState {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int kPresetCount = 128;  // presets 1 to 128
    static constexpr int kMaxSpeed = 100;     // pan and tilt speed -100 to 100, zoom -1 to 1
    static constexpr int kMaxNudge = 200;     // step of each axis, -200 to 200
    static constexpr int kPanDegrees = 360;
    static constexpr int kMaxTilt = 90;
    static constexpr int kMaxZoom = 1000;
    // Travel per second: a pan or tilt speed of s turns s degrees a second
    // (full speed 100 degrees a second); zoom runs its whole travel in four
    // seconds.
    static constexpr double kDegreesPerSecondPerSpeed = 1.0;
    static constexpr double kZoomStepsPerSecond = 250.0;

    explicit CPtzState(Clock clock = &std::chrono::steady_clock::now);

    // "cgi-bin/get?KEY": pt.position and pt.action.speed as "PAN,TILT,ZOOM".
    std::optional<std::string> get(const std::string& key) const;
    // "cgi-bin/set?KEY=VALUE": the preset commands.
    ESetResult set(const std::string& key, const std::string& value);
    // "cgi-bin/sdk-set?KEY=VALUE": motion and preset clearing.
    ESetResult sdkSet(const std::string& key, const std::string& value);

    // Where the head is now (whole degrees and steps).
    SPtzTriple position() const;
    // Puts the head there; a continuous move goes on from there.
    void setPosition(const SPtzTriple& position);
    const SPtzTriple& speed() const { return m_speed; }
    bool isMoving() const;
    const std::map<int, SPtzTriple>& presets() const { return m_presets; }

private:
    struct SPlace {
        double pan = 0;
        double tilt = 0;
        double zoom = 0;
    };

    SPlace placeNow() const;
    // Makes the position reached so far the new starting point, so that a
    // command changes the motion from here on.
    void settle();
    ESetResult nudge(const std::string& value);
    ESetResult setSpeed(const std::string& value);

    Clock m_clock;
    // Where the head was at m_since, and the speed it has moved at since.
    SPlace m_origin;
    std::chrono::steady_clock::time_point m_since;
    SPtzTriple m_speed;
    std::map<int, SPtzTriple> m_presets;
};

} // namespace camsim
} // namespace kestrel
