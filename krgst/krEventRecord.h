// The event record of the alarm input event source ("kr_eventsynthsrc"):
// what each of its buffers carries, caps kEventCaps. Header-only, so that a
// host reads the records without linking the media library.
//
// kEventRecordSize bytes, little-endian:
//
//   offset size  field
//   0      4     magic "KREV"
//   4      2     version, 1
//   6      2     kind: 1 contact state changed, 2 ping
//   8      4     device index (signed): the camera's number of the input
//   12     4     state (signed): 1 inactive (open), 2 active (closed); a
//                ping carries the last known state
//   16     4     flags: bit 0 (KR_EVENT_FLAG_CAMERA_SILENT) the camera is
//                not answering now, so the state is the last one it gave
//   20     4     sequence: contact changes so far (a ping repeats the last)
//   24     8     time (signed): wall-clock microseconds since 1970, UTC,
//                when the change was seen or the ping made
#pragma once

#include <gst/gst.h>

#include <cstring>

namespace kestrel {
namespace gst {

constexpr const char* kEventCaps = "application/x-kr-event";
constexpr gsize kEventRecordSize = 32;
constexpr guint16 kEventRecordVersion = 1;

enum KrEventKind { KR_EVENT_CONTACT = 1, KR_EVENT_PING = 2 };
enum KrEventFlags { KR_EVENT_FLAG_CAMERA_SILENT = 1 };
enum KrContactState { KR_CONTACT_INACTIVE = 1, KR_CONTACT_ACTIVE = 2 };

struct KrEventRecord {
    guint16 kind = KR_EVENT_CONTACT;
    gint32 deviceIndex = 0;
    gint32 state = 0;
    guint32 flags = 0;
    guint32 sequence = 0;
    gint64 timeUs = 0;
};

// Writes `record` in the layout above into `data` (kEventRecordSize bytes).
inline void KrEventRecordWrite(const KrEventRecord& record, guint8* data) {
    std::memcpy(data, "KREV", 4);
    GST_WRITE_UINT16_LE(data + 4, kEventRecordVersion);
    GST_WRITE_UINT16_LE(data + 6, record.kind);
    GST_WRITE_UINT32_LE(data + 8, static_cast<guint32>(record.deviceIndex));
    GST_WRITE_UINT32_LE(data + 12, static_cast<guint32>(record.state));
    GST_WRITE_UINT32_LE(data + 16, record.flags);
    GST_WRITE_UINT32_LE(data + 20, record.sequence);
    GST_WRITE_UINT64_LE(data + 24, static_cast<guint64>(record.timeUs));
}

// Reads a record; false when `size` is short or the magic or version is
// not the layout's.
inline bool KrEventRecordRead(const guint8* data, gsize size, KrEventRecord& record) {
    if (size < kEventRecordSize || std::memcmp(data, "KREV", 4) != 0 ||
        GST_READ_UINT16_LE(data + 4) != kEventRecordVersion)
        return false;
    record.kind = GST_READ_UINT16_LE(data + 6);
    record.deviceIndex = static_cast<gint32>(GST_READ_UINT32_LE(data + 8));
    record.state = static_cast<gint32>(GST_READ_UINT32_LE(data + 12));
    record.flags = GST_READ_UINT32_LE(data + 16);
    record.sequence = GST_READ_UINT32_LE(data + 20);
    record.timeUs = static_cast<gint64>(GST_READ_UINT64_LE(data + 24));
    return true;
}

} // namespace gst
} // namespace kestrel
