/*
 * Keeps each alarm input's state in a vector indexed from zero, while callers number inputs from
 * 1, and turns typed text into a state or an input setting. A number outside the camera's range
 * gives nothing or false, and the vector is left untouched.
 */
#include "tools/camsim/alarmInputs.h"

#include "tools/camsim/cgiValues.h"

namespace kestrel {
namespace camsim {

// A zero or negative count gives a camera with no inputs, so every later lookup falls outside the
// range.
CAlarmInputs::CAlarmInputs(int count) : m_active(count > 0 ? static_cast<std::size_t>(count) : 0, false) {}

std::optional<bool> CAlarmInputs::active(int input) const {
    if (input < 1 || input > count()) {
        return std::nullopt;
    }
    // Input 1 is element 0, so input 3 of a four-input camera reads element 2.
    return m_active[static_cast<std::size_t>(input - 1)];
}

bool CAlarmInputs::set(int input, bool active) {
    if (input < 1 || input > count()) {
        return false;
    }
    m_active[static_cast<std::size_t>(input - 1)] = active;
    return true;
}

std::optional<bool> parseAlarmState(const std::string& text) {
    if (text == "active" || text == "on" || text == "closed" || text == "1") {
        return true;
    }
    if (text == "inactive" || text == "off" || text == "open" || text == "0") {
        return false;
    }
    return std::nullopt;
}

const char* alarmStateName(bool active) {
    return active ? "active" : "inactive";
}

std::optional<std::pair<int, bool>> parseAlarmSetting(const std::string& text, std::string& error) {
    const auto equals = text.find('=');
    // Without an '=' both parts stay empty, so "1active" is refused, while "2=on" gives input 2
    // active. The input is only checked to be at least 1.
    const auto input = equals == std::string::npos ? std::nullopt : parseDecimal(text.substr(0, equals));
    const auto state = equals == std::string::npos ? std::nullopt : parseAlarmState(text.substr(equals + 1));
    if (!input || *input < 1 || !state) {
        error = "'" + text + "': expected INPUT=STATE, an input from 1 and active or inactive";
        return std::nullopt;
    }
    return std::make_pair(*input, *state);
}

} // namespace camsim
} // namespace kestrel
