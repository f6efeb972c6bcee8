// The camera's alarm (dry-contact) inputs: how many the model has and
// whether each is active (its contact closed) now. Numbered from 1, as the
// camera's event CGI numbers them ("cgi-bin/event?alarm_input=1"). Plain
// value; the simulator keeps it in its state, under the state lock.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {
namespace camsim {

class CAlarmInputs {
public:
    explicit CAlarmInputs(int count = 0);

    int count() const { return static_cast<int>(m_active.size()); }
    // Whether input `input` is active; nothing for an input the camera
    // does not have.
    std::optional<bool> active(int input) const;
    // Sets input `input`; false (and nothing changed) when there is none.
    bool set(int input, bool active);

private:
    std::vector<bool> m_active;
};

// A state as a person or the control path writes it: "active", "on",
// "closed" or "1"; "inactive", "off", "open" or "0". Nothing for any other
// word.
std::optional<bool> parseAlarmState(const std::string& text);
// "active" or "inactive".
const char* alarmStateName(bool active);

// "INPUT=STATE" (--alarm 1=active); nothing, with `error` set, for another
// form. The input is not checked against a camera here.
std::optional<std::pair<int, bool>> parseAlarmSetting(const std::string& text, std::string& error);

} // namespace camsim
} // namespace kestrel
