// The stream settings taken from the environment (see streamSettings.h).
#include "orvolib/streamSettings.h"

#include <gst/gst.h>

namespace kestrel {
namespace orvo_controller {

namespace {

// One day in milliseconds (86,400,000), the largest bound accepted; it fits in unsigned, so the
// cast at the end keeps the value.
constexpr guint64 kLongestStallTimeoutMs = 24ull * 60 * 60 * 1000;

} // namespace

unsigned StreamStallTimeoutMs() {
    const char* text = g_getenv(kStallTimeoutVariable);
    // An unset or empty variable gives the default without a warning.
    if (!text || !*text)
        return kDefaultStallTimeoutMs;
    guint64 value = 0;
    GError* error = nullptr;
    // Base 10 within 0 to one day; text that is not a plain decimal number, or is out of range
    // (e.g. "90000000"), fails here, logs a warning and keeps the default.
    if (!g_ascii_string_to_unsigned(text, 10, 0, kLongestStallTimeoutMs, &value, &error)) {
        GST_WARNING("%s=\"%s\" is not used (%s); the stall bound stays %u ms", kStallTimeoutVariable, text,
                    error->message, kDefaultStallTimeoutMs);
        g_error_free(error);
        return kDefaultStallTimeoutMs;
    }
    return static_cast<unsigned>(value);
}

} // namespace orvo_controller
} // namespace kestrel
