/*
 * Keeps the first JPEG frame of a stream. sinkFactory() returns a function that builds a snapshot
 * sink bin and hooks its appsink to this object through a weak pointer. The first sample is copied
 * by keep(), which then calls onTaken. Objects must be made through Create(), because
 * sinkFactory() uses shared_from_this().
 */
#include "tools/nvrhost/snapshotCapture.h"

#include <gst/app/gstappsink.h>

#include "tools/nvrhost/streamSinks.h"

namespace kestrel {
namespace nvrhost {

namespace {

using WeakCapture = std::weak_ptr<CSnapshotCapture>;

} // namespace

std::shared_ptr<CSnapshotCapture> CSnapshotCapture::Create(std::function<void()> onTaken) {
    return std::shared_ptr<CSnapshotCapture>(new CSnapshotCapture(std::move(onTaken)));
}

std::string CSnapshotCapture::jpeg() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_jpeg;
}

void CSnapshotCapture::keep(const guint8* data, gsize size) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Only the first frame is kept; later ones are ignored.
        if (m_taken)
            return;
        m_jpeg.assign(reinterpret_cast<const char*>(data), size);
        m_taken = true;
    }
    // Called after the lock is released, so the callback may call jpeg(), which takes the same
    // mutex.
    if (m_onTaken)
        m_onTaken();
}

std::function<GstElement*()> CSnapshotCapture::sinkFactory() {
    WeakCapture weak = shared_from_this();
    // The weak pointer keeps the sinks from holding this object alive; each call builds a new bin.
    return [weak]() -> GstElement* {
        GstElement* bin = MakeSnapshotSink();
        if (!bin)
            return nullptr;
        GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), kSnapshotSinkName);
        GstAppSinkCallbacks callbacks{};
        // GstAppSinkCallbacks::new_sample, on the streaming thread.
        callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
            GstSample* sample = gst_app_sink_pull_sample(appsink);
            if (!sample)
                return GST_FLOW_OK;
            // Null once the capture is gone; the sample is still pulled and released.
            auto capture = static_cast<WeakCapture*>(data)->lock();
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (capture && !capture->taken() && buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                capture->keep(map.data, map.size);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
            return GST_FLOW_OK;
        };
        // Each sink owns a heap copy of the weak pointer, which the destroy notify deletes.
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new WeakCapture(weak),
                                   [](gpointer data) { delete static_cast<WeakCapture*>(data); });
        // gst_bin_get_by_name returned a reference; the bin keeps the sink.
        gst_object_unref(sink);
        return bin;
    };
}

} // namespace nvrhost
} // namespace kestrel
