// The first decoded frame of a live stream as a JPEG image: the sink a
// stream driver builds its streams with (MakeSnapshotSink) hands each
// frame here, and the first one is kept. `nvrhost snapshot` writes it to a
// file; the web server answers it.
//
// Threads: the sinks call in on streaming threads; taken() and jpeg() from
// any thread. The capture is shared with the sinks and outlives them.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kestrel {
namespace nvrhost {

class CSnapshotCapture : public std::enable_shared_from_this<CSnapshotCapture> {
public:
    // `onTaken` is called once, on a streaming thread, when the first frame
    // was kept.
    static std::shared_ptr<CSnapshotCapture> Create(std::function<void()> onTaken);

    // A new snapshot sink feeding this capture (for CStreamDriver::SOptions::sink).
    std::function<GstElement*()> sinkFactory();
    bool taken() const { return m_taken; }
    std::string jpeg() const;

private:
    explicit CSnapshotCapture(std::function<void()> onTaken) : m_onTaken(std::move(onTaken)) {}
    void keep(const guint8* data, gsize size);

    mutable std::mutex m_mutex;
    std::string m_jpeg;
    std::atomic<bool> m_taken{false};
    std::function<void()> m_onTaken;
};

} // namespace nvrhost
} // namespace kestrel
