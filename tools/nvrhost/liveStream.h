// One live video stream of a camera in the web server, received through
// the plug-in by a CStreamDriver (rebuilt after a stall, with its back-off)
// for as long as anyone wants it: the API's start, held until its stop, or
// viewers of the page.
//
// What the viewers get: for H.264, the stream remuxed without decoding into
// fragmented MP4 (an initialisation segment for every stream the driver
// builds, then media segments of about kFragmentMs); a viewer who joins
// gets the initialisation segment and the media segments since the last
// one that starts with a key frame. For Motion JPEG, each JPEG image as it
// comes. And the driver's phase ("connecting", "streaming", "waiting")
// whenever it changes.
//
// Threads: every member may be called from any thread; setHeld,
// removeViewer and the destructor may block while the stream is torn down
// (never call them on the web server's thread). Viewers are called on
// streaming and driver threads, one chunk at a time per stream.
#pragma once

#include <gst/gst.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/streamDriver.h"

namespace kestrel {
namespace nvrhost {

struct SLiveChunk {
    enum class EKind { Init, Media, Image };
    EKind kind = EKind::Media;
    bool keyFrame = false;
    std::shared_ptr<const std::string> data;
};

struct SLiveViewer {
    // Takes one chunk; false when the viewer is gone.
    std::function<bool(const SLiveChunk&)> chunk;
    // The driver's phase as a word, with the failure while it waits.
    std::function<void(const std::string& phase, const std::string& failure)> phase;
};

class CLiveStream {
public:
    // Media segments of about this length: short, so that the first
    // picture comes soon after the first key frame.
    static constexpr int kFragmentMs = 100;
    // Media segments kept for a viewer who joins (a long key frame interval
    // is cut at this many).
    static constexpr std::size_t kMaxKeptSegments = 150;

    // `controller` must outlive the stream. `streamId` is INPUT/CODEC/STREAM.
    CLiveStream(device_handler::IDeviceController& controller, std::string streamId);
    ~CLiveStream();
    CLiveStream(const CLiveStream&) = delete;
    CLiveStream& operator=(const CLiveStream&) = delete;

    const std::string& streamId() const { return m_streamId; }
    // Remuxed to fragmented MP4 (H.264) rather than sent as images.
    bool fragmented() const { return m_fragmented; }

    // The API's start (true) and stop (false).
    void setHeld(bool held);
    bool held() const;
    // Adds a viewer and starts the stream when it is the first want; the
    // viewer's number.
    int addViewer(SLiveViewer viewer);
    // Removes a viewer; stops the stream when nobody wants it any more.
    void removeViewer(int id);
    std::size_t viewers() const;

    // The driver's figures; empty when the stream does not run.
    std::optional<SStreamStats> stats() const;
    static const char* PhaseName(EStreamPhase phase);

private:
    struct SShared;
    struct SSinkLink;
    // Starts or stops the driver to match what is wanted.
    void reconcile();
    GstElement* makeSink();

    device_handler::IDeviceController& m_controller;
    const std::string m_streamId;
    const bool m_fragmented;
    std::shared_ptr<SShared> m_shared;
    std::mutex m_lifecycle;  // one start or stop at a time; taken before the shared state's lock
    std::unique_ptr<CStreamDriver> m_driver;
};

} // namespace nvrhost
} // namespace kestrel
