/*
 * Reads whole numbers for web API handlers, from the JSON body first and then the query string,
 * and throws CApiError 400 for text that is not a whole number within int range.
 */
#include "tools/nvrhost/apiCall.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kestrel {
namespace nvrhost {

int ParseInteger(const std::string& text, const std::string& what) {
    // strtol sets errno only when it fails, so the reset stops an older error from refusing a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // `end` must reach the terminator, so "12abc" is refused; the range test matters where long is
    // wider than int.
    if (text.empty() || *end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX)
        throw CApiError(400, what + " must be a whole number, not '" + text + "'");
    return static_cast<int>(value);
}

int SApiCall::integer(const std::string& key, std::optional<int> fallback) const {
    if (body.contains(key)) {
        const ApiJson& value = body[key];
        if (value.is_number_integer())
            return value.get<int>();
        if (value.is_string())
            return ParseInteger(value.get<std::string>(), "\"" + key + "\"");
        throw CApiError(400, "\"" + key + "\" must be a whole number");
    }
    // The query is consulted only when the body lacks the key.
    auto found = request.query.find(key);
    if (found != request.query.end())
        return ParseInteger(found->second, "\"" + key + "\"");
    if (!fallback)
        throw CApiError(400, "\"" + key + "\" is missing");
    return *fallback;
}

} // namespace nvrhost
} // namespace kestrel
