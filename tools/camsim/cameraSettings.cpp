/*
 * Holds every setting as a string in a map seeded from a fixed table of rules, and checks each
 * write against its row. A row is read-only, one of a list of words, a decimal in a range, or a
 * host name. get answers from the map alone, while set looks the key up in the table, so only
 * names in the table can be written. The identity values come from the constructor and never
 * change after it, since their rows are read-only.
 */
#include "tools/camsim/cameraSettings.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kestrel {
namespace camsim {

namespace {

constexpr std::size_t kMaxHostNameLength = 63;

// How the camera checks a written value.
enum class ERule { ReadOnly, Words, Range, HostName };

// One row per setting: its key, its value before any write, and how a write is checked. words is
// read only by the Words rule, and low and high only by the Range rule.
struct SSettingRule {
    const char* key;
    const char* initial;
    ERule rule;
    std::vector<std::string> words;  // ERule::Words
    int low = 0;                     // ERule::Range
    int high = 0;
};

// Built once, on the first call. findRule hands out pointers into this table, and they stay valid
// for the life of the program.
const std::vector<SSettingRule>& settingRules() {
    static const std::vector<SSettingRule> rules = {
        {"network.host_name", "brisa-camera", ERule::HostName, {}},
        {"system.information.model_name", "", ERule::ReadOnly, {}},
        {"system.information.serial_number", "", ERule::ReadOnly, {}},
        {"system.information.fw_version", "V2.4.1 build 240812", ERule::ReadOnly, {}},
        {"system.information.mac_address", "00:1E:8C:4B:21:07", ERule::ReadOnly, {}},
        {"system.configuration.camera_type", "ntsc", ERule::Words, {"ntsc", "pal"}},
        {"image.exposure.day_night", "auto", ERule::Words, {"auto", "day", "night"}},
        {"image.exposure.mode", "auto", ERule::Words, {"auto", "manual"}},
        {"lens.focus_mode", "auto", ERule::Words, {"auto", "manual"}},
        {"image.color.brightness", "0", ERule::Range, {}, -255, 255},
        {"image.color.contrast", "128", ERule::Range, {}, 0, 255},
        {"image.color.hue", "0", ERule::Range, {}, -15, 15},
        {"image.color.white_balance.mode", "auto", ERule::Words, {"auto", "manual"}},
        {"image.color.white_balance.r_gain", "128", ERule::Range, {}, 0, 255},
        {"image.color.white_balance.g_gain", "128", ERule::Range, {}, 0, 255},
        {"image.color.white_balance.b_gain", "128", ERule::Range, {}, 0, 255},
    };
    return rules;
}

// A linear search over the rows. A key matches only when its text is exactly the same.
const SSettingRule* findRule(const std::string& key) {
    for (const auto& rule : settingRules()) {
        if (key == rule.key) {
            return &rule;
        }
    }
    return nullptr;
}

bool isHostName(const std::string& value) {
    // Refused when empty, when longer than 63 characters, or when it starts with '-'. Otherwise
    // every character must be a letter, a digit or '-', so "cam-01" passes while "cam_01" and
    // "cam.local" do not.
    if (value.empty() || value.size() > kMaxHostNameLength || value.front() == '-') {
        return false;
    }
    return std::all_of(value.begin(), value.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; });
}

// The value as the camera stores it, or nothing when the rule refuses it.
std::optional<std::string> checked(const SSettingRule& rule, const std::string& value) {
    switch (rule.rule) {
    case ERule::ReadOnly:
        return std::nullopt;
    case ERule::Words:
        if (std::find(rule.words.begin(), rule.words.end(), value) == rule.words.end()) {
            return std::nullopt;
        }
        return value;
    case ERule::Range: {
        // For brightness, with a range of -255 to 255, "300" is refused and "-20" is accepted.
        auto number = parseDecimalIn(value, rule.low, rule.high);
        if (!number) {
            return std::nullopt;
        }
        // The stored text is rebuilt from the parsed number, not copied from the typed value.
        return std::to_string(*number);
    }
    case ERule::HostName:
        if (!isHostName(value)) {
            return std::nullopt;
        }
        return value;
    }
    // Reached only for a rule value outside the enumeration, and then the write is refused.
    return std::nullopt;
}

} // namespace

CCameraSettings::CCameraSettings(const std::string& model, const std::string& serial) {
    for (const auto& rule : settingRules()) {
        // Every key in the table starts at its initial value. The model and serial rows are then
        // overwritten with the identity the camera was given.
        m_values[rule.key] = rule.initial;
    }
    m_values["system.information.model_name"] = model;
    m_values["system.information.serial_number"] = serial;
}

std::optional<std::string> CCameraSettings::get(const std::string& key) const {
    auto it = m_values.find(key);
    if (it == m_values.end()) {
        return std::nullopt;
    }
    return it->second;
}

ESetResult CCameraSettings::set(const std::string& key, const std::string& value) {
    const SSettingRule* rule = findRule(key);
    if (rule == nullptr) {
        return ESetResult::Unknown;
    }
    // Checked before checked() is called, so a read-only key answers ReadOnly rather than Invalid.
    if (rule->rule == ERule::ReadOnly) {
        return ESetResult::ReadOnly;
    }
    auto stored = checked(*rule, value);
    if (!stored) {
        return ESetResult::Invalid;
    }
    m_values[key] = *stored;
    return ESetResult::Ok;
}

bool CCameraSettings::isPal() const {
    // at() throws for a missing key, but the constructor seeds this key from the table, so it is
    // always present.
    return m_values.at("system.configuration.camera_type") == "pal";
}

} // namespace camsim
} // namespace kestrel
