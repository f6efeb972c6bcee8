/*
 * Shares one stream of a device with live viewers. On every change of viewers or hold, reconcile()
 * starts a CStreamDriver when one is wanted and stops it when none is. The driver gets each
 * stream's sink from makeSink(). For H.264 the sink muxes fragmented MP4 that CMp4BoxSplitter cuts
 * into segments; for anything else each buffer is a whole image. SShared, reached by weak pointer
 * from the driver's callbacks and the sinks, keeps the init segment, segments since the last key
 * frame, the last image and the phase. A viewer who joins later thus gets a start, and viewers are
 * called with its mutex held.
 */
#include "tools/nvrhost/liveStream.h"

#include <gst/app/gstappsink.h>

#include "tools/nvrhost/mp4BoxSplitter.h"

namespace kestrel {
namespace nvrhost {

namespace {

const char kSinkName[] = "live";

// Reads the second '/'-separated field: "cam/H264/main" is fragmented, while "cam/MJPEG/main" and
// "cam/H264" are not.
bool isFragmentedCodec(const std::string& streamId) {
    const std::size_t first = streamId.find('/');
    const std::size_t second = streamId.find('/', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return false;
    return streamId.compare(first + 1, second - first - 1, "H264") == 0;
}

} // namespace

struct CLiveStream::SShared {
    std::mutex mutex;  // guards everything below
    std::map<int, SLiveViewer> viewers;
    // Ids start at 1 and are never reused.
    int nextId = 1;
    // setHeld() keeps the driver running with no viewer.
    bool held = false;
    // Cleared by reconcile() under the mutex before the driver stops, so the hooks and stats()
    // never reach a driver being torn down.
    CStreamDriver* driver = nullptr;  // the running driver, read by the hooks
    std::shared_ptr<const std::string> init;
    std::vector<SLiveChunk> kept;  // media segments since the last key frame
    std::shared_ptr<const std::string> lastImage;
    std::string phase;    // as last told to the viewers
    std::string failure;

    // With the mutex held: hands the chunk to every viewer.
    void deliver(const SLiveChunk& chunk) {
        // A viewer that is gone answers false; its owner removes it.
        for (auto& viewer : viewers)
            viewer.second.chunk(chunk);
    }

    void take(SMp4Segment segment) {
        // Wrapped once, so every viewer and kept chunk share one copy.
        auto data = std::make_shared<const std::string>(std::move(segment.data));
        std::lock_guard<std::mutex> lock(mutex);
        // A new init segment starts a new stream, so the old kept segments no longer fit.
        if (segment.init) {
            init = data;
            kept.clear();
            deliver(SLiveChunk{SLiveChunk::EKind::Init, false, data});
            return;
        }
        SLiveChunk chunk{SLiveChunk::EKind::Media, segment.keyFrame, data};
        // A key frame restarts the kept run. Later segments join it only once it has begun and
        // while it is below kMaxKeptSegments; after that they are delivered but not kept until the
        // next key frame.
        if (segment.keyFrame)
            kept.clear();
        if ((!kept.empty() || segment.keyFrame) && kept.size() < kMaxKeptSegments)
            kept.push_back(chunk);
        deliver(chunk);
    }

    void takeImage(std::shared_ptr<const std::string> image) {
        std::lock_guard<std::mutex> lock(mutex);
        // Each image stands alone, so it is marked as a key and only the latest is kept.
        lastImage = image;
        deliver(SLiveChunk{SLiveChunk::EKind::Image, true, image});
    }

    // The driver's onEvent: tells the viewers a change of phase.
    void driverEvent() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!driver)
            return;
        const SStreamStats stats = driver->stats();
        const std::string now = PhaseName(stats.phase);
        // The reason is empty while streaming. Otherwise it is the driver's cause, else its last
        // error's text, else empty.
        const std::string why = stats.phase == EStreamPhase::Streaming ? std::string()
                                : stats.cause                          ? *stats.cause
                                : stats.lastError                      ? stats.lastError->text
                                                                       : std::string();
        // Viewers hear only changes of phase or reason.
        if (now == phase && why == failure)
            return;
        phase = now;
        failure = why;
        for (auto& viewer : viewers)
            if (viewer.second.phase)
                viewer.second.phase(phase, failure);
    }

    // A stream of the driver was torn down: what it sent is no start for
    // a viewer who joins now.
    void streamGone() {
        std::lock_guard<std::mutex> lock(mutex);
        // Clears every start a joining viewer would be sent.
        init.reset();
        kept.clear();
        lastImage.reset();
    }
};

// What an appsink knows of its live stream; deleted with the sink.
struct CLiveStream::SSinkLink {
    // Weak, so a sink that outlives the live stream touches nothing once SShared is gone.
    std::weak_ptr<SShared> shared;
    bool fragmented = false;
    // One per sink, so each stream the driver builds is split from its own start.
    std::unique_ptr<CMp4BoxSplitter> splitter;

    // GstAppSinkCallbacks::new_sample, on the streaming thread.
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
        auto* link = static_cast<SSinkLink*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        // No sample means the sink has ended or stopped, so the flow ends.
        if (!sample)
            return GST_FLOW_EOS;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // The splitter's callback feeds SShared::take(); in image mode each buffer goes
            // straight to takeImage().
            if (link->fragmented)
                link->splitter->feed(reinterpret_cast<const char*>(map.data), map.size);
            else if (auto shared = link->shared.lock())
                shared->takeImage(std::make_shared<const std::string>(reinterpret_cast<const char*>(map.data),
                                                                      map.size));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    // Destroy notifier of the callbacks' user data, so the link goes with the sink.
    static void destroy(gpointer data) { delete static_cast<SSinkLink*>(data); }
};

CLiveStream::CLiveStream(device_handler::IDeviceController& controller, std::string streamId)
    : m_controller(controller),
      m_streamId(std::move(streamId)),
      m_fragmented(isFragmentedCodec(m_streamId)),
      m_shared(std::make_shared<SShared>()) {}

CLiveStream::~CLiveStream() {
    {
        // With no viewer and no hold, reconcile() stops and drops the driver.
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->viewers.clear();
        m_shared->held = false;
    }
    reconcile();
}

const char* CLiveStream::PhaseName(EStreamPhase phase) {
    switch (phase) {
    case EStreamPhase::Connecting: return "connecting";
    case EStreamPhase::Streaming: return "streaming";
    case EStreamPhase::Waiting: return "waiting";
    case EStreamPhase::Stopped: return "stopped";
    }
    // Reached only for values outside the enum.
    return "stopped";
}

void CLiveStream::setHeld(bool held) {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->held = held;
    }
    reconcile();
}

bool CLiveStream::held() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->held;
}

int CLiveStream::addViewer(SLiveViewer viewer) {
    int id = 0;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        id = m_shared->nextId++;
        // A viewer who joins a running stream starts from its last key frame.
        bool alive = true;
        // With no init segment, no media segment is replayed.
        if (m_shared->init) {
            alive = viewer.chunk(SLiveChunk{SLiveChunk::EKind::Init, false, m_shared->init});
            for (const SLiveChunk& chunk : m_shared->kept)
                alive = alive && viewer.chunk(chunk);
        }
        if (alive && m_shared->lastImage)
            alive = viewer.chunk(SLiveChunk{SLiveChunk::EKind::Image, true, m_shared->lastImage});
        // A phase is sent only once one is known; reconcile() clears it for each new driver.
        if (alive && viewer.phase && !m_shared->phase.empty())
            viewer.phase(m_shared->phase, m_shared->failure);
        // Added even if it answered false; its owner removes it.
        m_shared->viewers.emplace(id, std::move(viewer));
    }
    // Called after releasing SShared's lock, which reconcile() takes itself.
    reconcile();
    return id;
}

void CLiveStream::removeViewer(int id) {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->viewers.erase(id);
    }
    reconcile();
}

std::size_t CLiveStream::viewers() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->viewers.size();
}

std::optional<SStreamStats> CLiveStream::stats() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (!m_shared->driver)
        return std::nullopt;
    return m_shared->driver->stats();
}

void CLiveStream::reconcile() {
    // Serializes starts and stops; SShared's lock is released before the driver is made, started
    // or stopped.
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    bool wanted = false;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        wanted = m_shared->held || !m_shared->viewers.empty();
    }
    if (wanted && !m_driver) {
        CStreamDriver::SOptions options;
        options.streamId = m_streamId;
        options.stallBound = StallBoundFromEnvironment();
        std::weak_ptr<SShared> weak = m_shared;
        options.onEvent = [weak] {
            if (auto shared = weak.lock())
                shared->driverEvent();
        };
        options.sinkDone = [weak](bool) {
            if (auto shared = weak.lock())
                shared->streamGone();
        };
        // Captures this; the destructor's reconcile() stops and drops the driver before this
        // object goes.
        options.sink = [this] { return makeSink(); };
        m_driver = std::make_unique<CStreamDriver>(m_controller, options);
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->driver = m_driver.get();
            // Cleared so that the new driver's first event reaches the viewers, even if it repeats
            // the last phase.
            m_shared->phase.clear();
        }
        m_driver->start();
        return;
    }
    if (!wanted && m_driver) {
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            // Cleared before stop(), so the hooks stop using the driver first.
            m_shared->driver = nullptr;
        }
        m_driver->stop();
        m_driver.reset();
        // What the torn-down stream sent is no start for a later viewer.
        m_shared->streamGone();
    }
}

// The driver's sink factory, on the driver's thread: a new sink and its
// splitter for each stream the driver builds.
GstElement* CLiveStream::makeSink() {
    // The muxer's video pad is asked for by name, so that the parser in
    // the stream's pipeline hands it H.264 as "avc".
    const std::string description =
        m_fragmented ? "queue ! mux.video_%u mp4mux name=mux streamable=true fragment-duration=" +
                           std::to_string(kFragmentMs) + " ! appsink name=" + kSinkName +
                           " sync=false async=false"
                     : std::string("queue ! appsink name=") + kSinkName + " sync=false async=false";
    GError* error = nullptr;
    // TRUE ghosts the bin's unlinked pads, so the queue's sink pad becomes the bin's input.
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (error) {
        g_error_free(error);
        // A parse error may still leave a partial bin, which is dropped.
        if (bin)
            gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    // Owned by the appsink's callbacks and deleted through SSinkLink::destroy.
    auto* link = new SSinkLink;
    link->shared = m_shared;
    link->fragmented = m_fragmented;
    if (m_fragmented) {
        std::weak_ptr<SShared> weak = m_shared;
        link->splitter = std::make_unique<CMp4BoxSplitter>([weak](SMp4Segment segment) {
            if (auto shared = weak.lock())
                shared->take(std::move(segment));
        });
    }
    // Returns a reference, dropped once the callbacks are set.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), kSinkName);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &SSinkLink::onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, link, &SSinkLink::destroy);
    gst_object_unref(sink);
    return bin;
}

} // namespace nvrhost
} // namespace kestrel
