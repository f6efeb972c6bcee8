/*
 * Parses and splits CGI value text the way the camera does: strict decimal integers, optionally
 * bounded, and comma lists that keep empty items so callers can refuse them.
 */
#include "tools/camsim/cgiValues.h"

#include <charconv>

namespace kestrel {
namespace camsim {

std::optional<int> parseDecimal(const std::string& text) {
    if (text.empty() || text[0] == '+') {
        return std::nullopt;
    }
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // A partial parse is refused: "12a" stops at 'a', so ptr falls short of end; a value past int
    // range sets ec instead.
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<int> parseDecimalIn(const std::string& text, int low, int high) {
    auto value = parseDecimal(text);
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> items;
    std::string::size_type start = 0;
    while (true) {
        auto comma = text.find(',', start);
        // "a," gives {"a", ""} and empty text gives one empty item, so the result always holds at
        // least one entry.
        items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) {
            return items;
        }
        start = comma + 1;
    }
}

} // namespace camsim
} // namespace kestrel
