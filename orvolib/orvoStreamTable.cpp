/*
 * Posts the host's no-longer-valid message on pipeline elements, stamped with wall-clock
 * nanoseconds; the list form posts on each element, then clears the list, which drops its strong
 * references.
 */
#include "orvolib/orvoStreamTable.h"

#include <cstdint>
#include <ctime>

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace orvo_controller {

namespace {

std::uint64_t wallClockNs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Seconds scaled to nanoseconds plus the remainder: 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace

void postNoLongerValid(GstElement* element) {
    device_handler::CNoLongerValidMessage message(GST_OBJECT(element), wallClockNs());
    gst_element_post_message(element, message.refMessage());
}

void postEachNoLongerValid(LiveElements& live) {
    for (const auto& element : live)
        postNoLongerValid(element.get());
    live.clear();
}

} // namespace orvo_controller
} // namespace kestrel
