// Drives one live stream of a device controller as a host does, and keeps it
// running for as long as the driver runs:
//
// - asks the controller for the stream (createVideoStream, or the request
//   its owner gives: an event stream) and waits, with a bound, for its one
//   report; a request the driver gives up on (the bound
//   passed, or stop()) is cancelled, so it does not stay queued;
// - puts its own sink (made by the sink factory) into getPipeline(), links
//   getPad() to it and brings it to the pipeline's state (a pipeline shared
//   with other host streams may run already), and takes it out again after
//   the teardown;
// - steps the stream with requestState and acknowledges every
//   state-changed message whose source is the pipeline with ackStateChange,
//   from the driver's own thread, which pops the bus (never a bus sync
//   handler, never a streaming thread);
// - on a stall (the pipeline's error of the stream-error domain, posted when
//   no data came from the camera for a while), any other error, an
//   end-of-stream, or the no-longer-valid message from the stream's source,
//   ends what the sink holds with an end-of-stream (so a recording is a
//   complete file), tears the stream down (requestState(NULL) with every
//   step acknowledged, then deletes the controller) and creates it again:
//   at once after a no-longer-valid message on a stream that delivered,
//   otherwise after a back-off of 1, 2, 4, ... seconds up to the retry cap
//   between failed attempts, which starts again from 1 s once a stream has
//   delivered for kHealthyRun;
// - on stop(), ends the stream the same way and tears it down.
//
// Counters and times are taken at the sink's pad on the streaming thread;
// stats() may be read from any thread while the driver runs.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace nvrhost {

struct SStreamError {
    int code = 0;
    int origin = 0;
    std::string text;
    // True when the stream request reported it, false for the pipeline's.
    bool request = false;
    // The pipeline's error: its GLib domain and code (0 otherwise).
    GQuark domain = 0;
    int domainCode = 0;
};

// Why a stream fails, as far as its owner can tell (see SOptions::explain).
struct SFailureCause {
    std::string text;        // "credentials refused", "connection refused", ...
    bool permanent = false;  // waiting cannot mend it: the driver gives up
};

// What the driver is doing.
enum class EStreamPhase {
    Connecting,  // asking for the stream, or waiting for its first frame
    Streaming,   // the stream delivered a frame
    Waiting,     // waiting to ask again after a failure
    Stopped,     // stop() was called, or the driver gave up
};

struct SStreamStats {
    std::string caps;  // of the last buffer's caps at the sink, as text
    int width = 0;
    int height = 0;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    // From the start to the first buffer at the sink's pad.
    std::optional<double> firstBufferMs;
    int streamsCreated = 0;  // successful creations (1 + rebuilds)
    int creationsFailed = 0;
    int noLongerValid = 0;   // no-longer-valid messages seen
    int busErrors = 0;       // errors on the bus other than stalls
    int stalls = 0;          // the pipeline reported no data from the camera
    int restarts = 0;        // requests for the stream after the first
    // The longest time without a buffer at the sink after the first one,
    // the time since the last one included.
    double maxGapMs = 0;
    // The time without buffers at the sink: from the start to the first one
    // (or to now, when none came) plus every gap between two buffers, or
    // since the last one, that lasted longer than the stall bound, each
    // counted whole.
    double downMs = 0;
    // Since the last buffer at the sink; empty before the first.
    std::optional<double> sinceLastFrameMs;
    // True when a buffer came and none was missing for longer than the
    // stall bound at the time of the snapshot (or of stop()).
    bool delivering = false;
    std::optional<SStreamError> lastError;
    // Why the stream fails, once explained; cleared when it delivers again.
    std::optional<std::string> cause;
    // The driver stopped on a cause that waiting cannot mend.
    bool gaveUp = false;

    EStreamPhase phase = EStreamPhase::Connecting;
    // The number of the attempt in progress or waited for, counted from the
    // last stream that ran for kHealthyRun (1 for the first).
    int attempt = 1;
    // While Waiting: the time until the next attempt.
    double retryInMs = 0;
};

// The stall bound the plug-in's pipelines use: the environment variable
// BRISA_STALL_TIMEOUT_MS in milliseconds when it holds a whole number above
// 0, else kDefaultStallBound.
std::chrono::milliseconds StallBoundFromEnvironment();

class CStreamDriver {
public:
    // Makes the host's sink: a new floating element or bin with a "sink" pad.
    using SinkFactory = std::function<GstElement*()>;

    static constexpr std::chrono::milliseconds kDefaultStallBound{5000};
    static constexpr std::chrono::seconds kDefaultRetryCap{5};
    // A stream that delivered this long resets the back-off.
    static constexpr std::chrono::seconds kHealthyRun{30};
    static constexpr std::chrono::seconds kCreateBound{20};
    // Bound on each step of a teardown and on the end-of-stream before it.
    static constexpr std::chrono::seconds kStepBound{5};
    // How long the driver waits for an explanation before it goes on.
    static constexpr std::chrono::seconds kExplainBound{5};

    // Tells why a stream failed before it delivered: called on the driver's
    // thread with the failure; must call `report` once, on any thread, at
    // once or later, with the cause or nothing when it cannot tell. The
    // driver waits for it up to kExplainBound before it goes on (a late
    // answer still counts).
    using Explain = std::function<void(const SStreamError& failure,
                                       std::function<void(std::optional<SFailureCause>)> report)>;

    // Asks `controller` for a stream into `stream`, reporting through `cb`.
    using Request = std::function<device_handler::CAsyncOp(
        device_handler::IDeviceController& controller, device_handler::IStreamController*& stream,
        const device_handler::CCallback& cb)>;

    struct SOptions {
        // The video stream asked for, unless `request` is given.
        std::string streamId;
        Request request;
        // Called on the driver's thread with each stream created, before it
        // is started (an event stream's ping period).
        std::function<void(device_handler::IStreamController& stream)> prepare;
        // Called on the driver's thread with each warning and info message
        // of a running stream (an event source's word on its camera).
        std::function<void(GstMessage* message)> onMessage;
        SinkFactory sink;
        // Create the stream again after it failed or was dropped.
        bool rebuild = true;
        // The longest gap between buffers that counts as delivering.
        std::chrono::milliseconds stallBound = kDefaultStallBound;
        // The first back-off; it doubles up to retryCap.
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds retryCap = kDefaultRetryCap;
        // Called after each stream whose sink was made is torn down, on the
        // driver's thread: whether the sink got a buffer.
        std::function<void(bool delivered)> sinkDone;
        // Called when the phase or the attempt changes or an error is
        // recorded, on the driver's or a streaming thread, with no lock of
        // the driver held: a run waiting for several drivers wakes on it.
        std::function<void()> onEvent;
        Explain explain;
    };

    // The controller must outlive the driver. Starts nothing yet.
    CStreamDriver(device_handler::IDeviceController& controller, SOptions options);
    // Stops (see stop()).
    ~CStreamDriver();
    CStreamDriver(const CStreamDriver&) = delete;
    CStreamDriver& operator=(const CStreamDriver&) = delete;

    // Starts the driver's thread.
    void start();
    // Ends the stream (a request in flight is cancelled), tears it down and
    // joins the thread. The statistics keep the time of the first call (or
    // of requestStop()) as their end. Idempotent.
    void stop();
    // What stop() starts, without waiting: several drivers end together.
    void requestStop();

    SStreamStats stats() const;
    // Waits until `done(stats)` holds or `timeout` passes; true when it held.
    bool waitFor(const std::function<bool(const SStreamStats&)>& done, std::chrono::milliseconds timeout) const;
    // True once the driver's thread ended (stop(), or rebuild off and the
    // stream ended or failed).
    bool finished() const;

private:
    class CActiveStream;
    struct SCreation;
    struct SCauseInbox;
    enum class EEnd { Stopped, Dropped, Failed };

    void run();
    // Ends the driver's thread: the stream ends, a request in flight is
    // cancelled, waits end.
    void endThread();
    // One stream from creation to teardown.
    EEnd runOnce();
    device_handler::IStreamController* create();
    // Pops the bus until the stream should go; acknowledges state changes.
    // `sinkEnded` tells an end-of-stream that reached the sink.
    EEnd pump(CActiveStream& stream, bool& sinkEnded);
    EEnd onBusError(GstMessage* message);
    // The back-off before the next attempt, once `failures` attempts failed
    // in a row.
    std::chrono::milliseconds retryDelay(int failures) const;
    void recordError(const SStreamError& error);
    // Asks the owner why the last attempt failed and waits for the answer,
    // with a bound.
    void explainFailure();
    // The answer to explanation `id`.
    void onCause(int id, const std::optional<SFailureCause>& cause);
    // The bus stop() wakes the pump through (a reference is held); null
    // when no stream runs.
    void setActiveBus(GstBus* bus);
    void recordBuffer(GstBuffer* buffer, GstPad* pad);
    // With m_mutex held: the statistics as of `now`.
    SStreamStats snapshot(std::chrono::steady_clock::time_point now) const;
    void notify();
    // notify(), and the owner's onEvent.
    void event();
    // Waits until `until` unless stop() comes first; false when stopping.
    bool pause(std::chrono::steady_clock::time_point until);

    static GstPadProbeReturn onBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    device_handler::IDeviceController& m_controller;
    const SOptions m_options;
    std::thread m_thread;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopping{false};
    // Set to end the stream: the streaming thread sends the end-of-stream
    // with the next buffer, or the driver's thread when none comes.
    std::atomic<bool> m_endRequested{false};
    std::atomic<bool> m_endSent{false};

    mutable std::mutex m_mutex;  // guards the fields below
    mutable std::condition_variable m_changed;
    SStreamStats m_stats;
    std::chrono::steady_clock::time_point m_start{};
    std::optional<std::chrono::steady_clock::time_point> m_end;
    std::optional<std::chrono::steady_clock::time_point> m_lastFrame;
    // The first buffer of the stream now running.
    std::optional<std::chrono::steady_clock::time_point> m_streamFirstFrame;
    std::chrono::steady_clock::time_point m_retryAt{};
    // The caps the text in m_stats is of (a reference is held).
    GstCaps* m_lastCaps = nullptr;
    bool m_finished = false;
    GstBus* m_activeBus = nullptr;
    // The request in flight, so that stop() can end its wait.
    std::shared_ptr<SCreation> m_creation;
    // The explanation waited for, and whether it came.
    int m_explainId = 0;
    bool m_explained = false;
    // Where reports of explanations go; outlives the driver.
    std::shared_ptr<SCauseInbox> m_inbox;
};

} // namespace nvrhost
} // namespace kestrel
