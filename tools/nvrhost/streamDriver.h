// Drives one live stream of a device controller as a host does:
//
// - asks the controller for the stream (createVideoStream) and waits, with a
//   bound, for its one report;
// - puts its own sink (made by the sink factory) into getPipeline() and links
//   getPad() to it while the pipeline is still below PAUSED;
// - steps the stream with requestState and acknowledges every
//   state-changed message whose source is the pipeline with ackStateChange,
//   from the driver's own thread, which pops the bus (never a bus sync
//   handler, never a streaming thread);
// - on an error or end-of-stream on the bus, or the no-longer-valid message
//   from the stream's source, tears the stream down (requestState(NULL) with
//   every step acknowledged, then deletes the controller) and creates it
//   again, after kRetryDelay when it failed;
// - on stop(), ends the stream with an end-of-stream sent down from the
//   streaming thread (so a recording file is finished), then tears it down
//   the same way.
//
// Counters are taken at the sink's pad on the streaming thread; stats() may
// be read from any thread while the driver runs.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
};

struct SStreamStats {
    std::string caps;  // of the last buffer's caps at the sink, as text
    int width = 0;
    int height = 0;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    // From the first create call to the first buffer at the sink's pad.
    std::optional<double> firstBufferMs;
    int streamsCreated = 0;  // successful creations (1 + rebuilds)
    int creationsFailed = 0;
    int noLongerValid = 0;   // no-longer-valid messages seen
    int busErrors = 0;
    std::optional<SStreamError> lastError;
};

class CStreamDriver {
public:
    // Makes the host's sink: a new floating element or bin with a "sink" pad.
    using SinkFactory = std::function<GstElement*()>;

    static constexpr std::chrono::milliseconds kRetryDelay{1000};
    static constexpr std::chrono::seconds kCreateBound{30};
    // Bound on each step of a teardown and on the end-of-stream at stop.
    static constexpr std::chrono::seconds kStepBound{5};

    struct SOptions {
        std::string streamId;
        SinkFactory sink;
        // Create the stream again after it failed or was dropped.
        bool rebuild = true;
    };

    // The controller must outlive the driver. Starts nothing yet.
    CStreamDriver(device_handler::IDeviceController& controller, SOptions options);
    // Stops (see stop()).
    ~CStreamDriver();
    CStreamDriver(const CStreamDriver&) = delete;
    CStreamDriver& operator=(const CStreamDriver&) = delete;

    // Starts the driver's thread.
    void start();
    // Ends the stream, tears it down and joins the thread. Idempotent.
    void stop();

    SStreamStats stats() const;
    // Waits until `done(stats)` holds or `timeout` passes; true when it held.
    bool waitFor(const std::function<bool(const SStreamStats&)>& done, std::chrono::milliseconds timeout) const;
    // True once the driver gave up (rebuild off and the stream ended or failed).
    bool finished() const;

private:
    class CActiveStream;
    enum class EEnd { Stopped, Dropped, Failed };

    void run();
    // One stream from creation to teardown.
    EEnd runOnce();
    device_handler::IStreamController* create();
    // Pops the bus until the stream should go; acknowledges state changes.
    EEnd pump(CActiveStream& stream);
    void recordError(const SStreamError& error);
    // The bus stop() wakes the pump through (a reference is held); null
    // when no stream runs.
    void setActiveBus(GstBus* bus);
    void recordBuffer(GstBuffer* buffer, GstPad* pad);
    void notify();
    // Waits for `delay` unless stop() comes first; false when stopping.
    bool pause(std::chrono::milliseconds delay);

    static GstPadProbeReturn onBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    device_handler::IDeviceController& m_controller;
    const SOptions m_options;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    // Set at stop: the streaming thread ends the stream with the next buffer.
    std::atomic<bool> m_endRequested{false};
    std::atomic<bool> m_endSent{false};
    std::chrono::steady_clock::time_point m_firstCreate{};

    mutable std::mutex m_mutex;  // guards the fields below
    mutable std::condition_variable m_changed;
    SStreamStats m_stats;
    // Identity only, never dereferenced: the caps the text in m_stats is of.
    const GstCaps* m_lastCaps = nullptr;
    bool m_finished = false;
    GstBus* m_activeBus = nullptr;
};

} // namespace nvrhost
} // namespace kestrel
