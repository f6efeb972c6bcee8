#include "tools/camsim/ptzState.h"

#include <algorithm>
#include <cmath>

namespace kestrel {
namespace camsim {

namespace {

std::string tripleText(const SPtzTriple& triple) {
    return std::to_string(triple.pan) + "," + std::to_string(triple.tilt) + "," + std::to_string(triple.zoom);
}

// "A,B,C" with each number within its limit, or nothing.
std::optional<SPtzTriple> parseTriple(const std::string& text, int panLimit, int tiltLimit, int zoomLimit) {
    auto items = splitAtCommas(text);
    if (items.size() != 3) {
        return std::nullopt;
    }
    auto pan = parseDecimalIn(items[0], -panLimit, panLimit);
    auto tilt = parseDecimalIn(items[1], -tiltLimit, tiltLimit);
    auto zoom = parseDecimalIn(items[2], -zoomLimit, zoomLimit);
    if (!pan || !tilt || !zoom) {
        return std::nullopt;
    }
    return SPtzTriple{*pan, *tilt, *zoom};
}

std::optional<int> parsePreset(const std::string& value) {
    return parseDecimalIn(value, 1, CPtzState::kPresetCount);
}

// Pan turns without end: any angle as 0 up to (not including) 360.
double wrapPan(double pan) {
    double wrapped = std::fmod(pan, CPtzState::kPanDegrees);
    return wrapped < 0 ? wrapped + CPtzState::kPanDegrees : wrapped;
}

double clampTilt(double tilt) { return std::clamp(tilt, 0.0, static_cast<double>(CPtzState::kMaxTilt)); }
double clampZoom(double zoom) { return std::clamp(zoom, 0.0, static_cast<double>(CPtzState::kMaxZoom)); }

// Whole units reached so far; a head on its way from 10 to 11 is still at 10.
int wholeUnits(double value) { return static_cast<int>(std::floor(value)); }

} // namespace

CPtzState::CPtzState(Clock clock) : m_clock(std::move(clock)), m_since(m_clock()) {}

std::optional<std::string> CPtzState::get(const std::string& key) const {
    if (key == "pt.position") {
        return tripleText(position());
    }
    if (key == "pt.action.speed") {
        return tripleText(m_speed);
    }
    return std::nullopt;
}

ESetResult CPtzState::set(const std::string& key, const std::string& value) {
    if (key != "pt.preset.set" && key != "pt.preset.goto") {
        return ESetResult::Unknown;
    }
    auto preset = parsePreset(value);
    if (!preset) {
        return ESetResult::Invalid;
    }
    if (key == "pt.preset.set") {
        m_presets[*preset] = position();
        return ESetResult::Ok;
    }
    // Going to a preset that was never stored leaves the head where it is,
    // as the cameras do; going to one ends a continuous move.
    auto it = m_presets.find(*preset);
    if (it != m_presets.end()) {
        m_speed = SPtzTriple{};
        setPosition(it->second);
    }
    return ESetResult::Ok;
}

ESetResult CPtzState::sdkSet(const std::string& key, const std::string& value) {
    if (key == "pt.action.speed") {
        return setSpeed(value);
    }
    if (key == "pt.action.nudge") {
        return nudge(value);
    }
    if (key == "pt.preset.clear") {
        auto preset = parsePreset(value);
        if (!preset) {
            return ESetResult::Invalid;
        }
        m_presets.erase(*preset);
        return ESetResult::Ok;
    }
    return ESetResult::Unknown;
}

SPtzTriple CPtzState::position() const {
    const SPlace now = placeNow();
    // A pan a hair below 360 still reads as a whole degree below it.
    return SPtzTriple{wholeUnits(now.pan) % kPanDegrees, wholeUnits(now.tilt), wholeUnits(now.zoom)};
}

void CPtzState::setPosition(const SPtzTriple& position) {
    m_origin = SPlace{wrapPan(position.pan), clampTilt(position.tilt), clampZoom(position.zoom)};
    m_since = m_clock();
}

bool CPtzState::isMoving() const { return !(m_speed == SPtzTriple{}); }

CPtzState::SPlace CPtzState::placeNow() const {
    const double seconds = std::chrono::duration<double>(m_clock() - m_since).count();
    const double degrees = kDegreesPerSecondPerSpeed * seconds;
    // Travel is linear in time, so limiting the end point stops the head at
    // the end of its travel and keeps it there.
    return SPlace{wrapPan(m_origin.pan + m_speed.pan * degrees), clampTilt(m_origin.tilt + m_speed.tilt * degrees),
                  clampZoom(m_origin.zoom + m_speed.zoom * kZoomStepsPerSecond * seconds)};
}

void CPtzState::settle() {
    m_origin = placeNow();
    m_since = m_clock();
}

ESetResult CPtzState::setSpeed(const std::string& value) {
    auto speed = parseTriple(value, kMaxSpeed, kMaxSpeed, 1);
    if (!speed) {
        return ESetResult::Invalid;
    }
    settle();
    m_speed = *speed;
    return ESetResult::Ok;
}

ESetResult CPtzState::nudge(const std::string& value) {
    auto step = parseTriple(value, kMaxNudge, kMaxNudge, kMaxNudge);
    if (!step) {
        return ESetResult::Invalid;
    }
    settle();
    m_origin = SPlace{wrapPan(m_origin.pan + step->pan), clampTilt(m_origin.tilt + step->tilt),
                      clampZoom(m_origin.zoom + step->zoom)};
    return ESetResult::Ok;
}

} // namespace camsim
} // namespace kestrel
