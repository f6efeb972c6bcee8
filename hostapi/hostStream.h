// Host stream vocabulary: the host's stream states, timestamp sources and the
// message a handler posts on a stream's source to ask the host to drop it.
#pragma once

#include <cstdint>
#include <gst/gst.h>

namespace kestrel {
namespace device_handler {
inline namespace v1_0 {

// 0 is the GStreamer NULL state; the others follow GStreamer's order.
enum StreamState : int {
    StreamState_Null = 0,
    StreamState_Ready = 1,
    StreamState_Paused = 2,
    StreamState_Playing = 3,
};

StreamState StreamState_Next(StreamState s);  // Playing stays Playing
StreamState StreamState_Prev(StreamState s);  // Null stays Null
GstState StreamState_ToGst(StreamState s);
StreamState StreamState_FromGst(GstState g);  // VOID_PENDING maps to Null

enum TimestampSource : int {
    TimestampSource_Default = 0,
    TimestampSource_Device = 1,
    TimestampSource_Reception = 2,
};

// An element message with a structure named "no-longer-valid" holding the
// uint64 field "time" (nanoseconds). The host drops the stream whose source
// posts it.
class CNoLongerValidMessage {
public:
    static constexpr const char* kStructureName = "no-longer-valid";
    CNoLongerValidMessage(GstObject* source, std::uint64_t timeNs);
    ~CNoLongerValidMessage();
    CNoLongerValidMessage(const CNoLongerValidMessage&) = delete;
    CNoLongerValidMessage& operator=(const CNoLongerValidMessage&) = delete;
    // A new reference to the message, for gst_element_post_message.
    GstMessage* refMessage() const;
    static bool Is(GstMessage* message);
private:
    GstMessage* m_message;
};

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
