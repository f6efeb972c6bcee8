#include "tools/camsim/timestampRepair.h"

#include <gst/gst.h>

#include <deque>
#include <memory>
#include <mutex>

namespace kestrel {
namespace camsim {

namespace {

// Input frames the encoder may hold before the oldest is dropped from the
// queue (an encoder that swallows frames must not grow it for ever).
constexpr std::size_t kMaxQueuedFrames = 64;

struct SRepairState {
    std::mutex mutex;
    GstSegment inputSegment;
    GstSegment outputSegment;
    std::deque<GstClockTime> runningTimes;  // of inputs not yet matched, oldest first

    SRepairState() {
        gst_segment_init(&inputSegment, GST_FORMAT_TIME);
        gst_segment_init(&outputSegment, GST_FORMAT_TIME);
    }
};

void freeState(gpointer data) {
    // Each pad's probe holds one shared reference.
    delete static_cast<std::shared_ptr<SRepairState>*>(data);
}

SRepairState& stateOf(gpointer data) {
    return **static_cast<std::shared_ptr<SRepairState>*>(data);
}

// Copies a time segment event into `segment`; other events pass untouched.
void noteSegment(GstPadProbeInfo* info, GstSegment& segment) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) {
        return;
    }
    const GstSegment* received = nullptr;
    gst_event_parse_segment(event, &received);
    if (received->format == GST_FORMAT_TIME) {
        gst_segment_copy_into(received, &segment);
    }
}

// GstPadProbeCallback on the encoder's sink pad.
GstPadProbeReturn onInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    SRepairState& state = stateOf(data);
    std::lock_guard<std::mutex> lock(state.mutex);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        noteSegment(info, state.inputSegment);
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    state.runningTimes.push_back(
        gst_segment_to_running_time(&state.inputSegment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer)));
    if (state.runningTimes.size() > kMaxQueuedFrames) {
        state.runningTimes.pop_front();
    }
    return GST_PAD_PROBE_OK;
}

// GstPadProbeCallback on the encoder's source pad.
GstPadProbeReturn onOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    SRepairState& state = stateOf(data);
    std::lock_guard<std::mutex> lock(state.mutex);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        noteSegment(info, state.outputSegment);
        return GST_PAD_PROBE_OK;
    }
    if (state.runningTimes.empty()) {
        return GST_PAD_PROBE_OK;
    }
    GstClockTime runningTime = state.runningTimes.front();
    state.runningTimes.pop_front();
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GstClockTime time = gst_segment_position_from_running_time(&state.outputSegment, GST_FORMAT_TIME, runningTime);
    GST_BUFFER_PTS(buffer) = time;
    GST_BUFFER_DTS(buffer) = time;
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

void addProbe(GstElement* encoder, const char* padName, GstPadProbeCallback callback,
              const std::shared_ptr<SRepairState>& state) {
    GstPad* pad = gst_element_get_static_pad(encoder, padName);
    if (pad == nullptr) {
        return;
    }
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      callback, new std::shared_ptr<SRepairState>(state), &freeState);
    gst_object_unref(pad);
}

} // namespace

void repairEncoderTimestamps(GstElement* encoder) {
    auto state = std::make_shared<SRepairState>();
    addProbe(encoder, "sink", &onInput, state);
    addProbe(encoder, "src", &onOutput, state);
}

} // namespace camsim
} // namespace kestrel
