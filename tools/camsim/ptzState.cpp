#include "tools/camsim/ptzState.h"

#include <algorithm>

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

} // namespace

std::optional<std::string> CPtzState::get(const std::string& key) const {
    if (key == "pt.position") {
        return tripleText(m_position);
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
        m_presets[*preset] = m_position;
        return ESetResult::Ok;
    }
    // Going to a preset that was never stored leaves the head where it is,
    // as the cameras do.
    auto it = m_presets.find(*preset);
    if (it != m_presets.end()) {
        m_speed = SPtzTriple{};
        m_position = it->second;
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

ESetResult CPtzState::setSpeed(const std::string& value) {
    auto speed = parseTriple(value, kMaxSpeed, kMaxSpeed, 1);
    if (!speed) {
        return ESetResult::Invalid;
    }
    m_speed = *speed;
    return ESetResult::Ok;
}

ESetResult CPtzState::nudge(const std::string& value) {
    auto step = parseTriple(value, kMaxNudge, kMaxNudge, kMaxNudge);
    if (!step) {
        return ESetResult::Invalid;
    }
    m_position.pan = ((m_position.pan + step->pan) % kPanDegrees + kPanDegrees) % kPanDegrees;
    m_position.tilt = std::clamp(m_position.tilt + step->tilt, 0, kMaxTilt);
    m_position.zoom = std::clamp(m_position.zoom + step->zoom, 0, kMaxZoom);
    return ESetResult::Ok;
}

} // namespace camsim
} // namespace kestrel
