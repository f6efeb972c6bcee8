// CStreamDriver (see streamDriver.h).
#include "tools/nvrhost/streamDriver.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace kestrel {
namespace nvrhost {

using device_handler::CAsyncOp;
using device_handler::CCallback;
using device_handler::CError;
using device_handler::CNoLongerValidMessage;
using device_handler::CString;
using device_handler::IStreamController;
using device_handler::StreamState_Null;
using device_handler::StreamState_Paused;
using device_handler::StreamState_Playing;
using device_handler::StreamState_ToGst;
using Clock = std::chrono::steady_clock;

namespace {

// How long one pop of the bus waits while a stream is torn down.
constexpr GstClockTime kBusPoll = 100 * GST_MSECOND;
// How long one pop waits while the stream runs: stop() wakes the pop with a
// message of its own, so this bound only keeps an idle driver from waking
// up more often than it needs to.
constexpr GstClockTime kBusIdle = GST_SECOND;
// How long the streaming thread is given to send the end-of-stream with its
// next buffer before the driver's thread sends it.
constexpr std::chrono::milliseconds kEndByStreamingThread{300};
// How long a teardown step waits for its state-changed message before the
// driver steps on.
constexpr std::chrono::milliseconds kStepNudge{500};
// The application message stop() posts on the running stream's bus.
const char kWakeMessage[] = "nvrhost-stream-driver-stop";
// The error the plug-in's pipelines post when no data came from the camera
// for the stall bound: its domain and code.
const char kStreamErrorDomain[] = "kr-stream-error-quark";
constexpr int kStreamErrorStalled = 1;
const char kStallVariable[] = "BRISA_STALL_TIMEOUT_MS";

struct SMessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using MessagePtr = std::unique_ptr<GstMessage, SMessageUnref>;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::max(0.0, std::chrono::duration<double, std::milli>(to - from).count());
}

GstClockTime remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<GstClockTime>(left) : 0;
}

bool isType(const MessagePtr& message, GstMessageType type) {
    return message && GST_MESSAGE_TYPE(message.get()) == type;
}

} // namespace

std::chrono::milliseconds StallBoundFromEnvironment() {
    const char* text = std::getenv(kStallVariable);
    if (!text || !*text)
        return CStreamDriver::kDefaultStallBound;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (*end != '\0' || value <= 0)
        return CStreamDriver::kDefaultStallBound;
    return std::chrono::milliseconds(value);
}

// The outcome of one stream request. The controller writes `stream` on its
// worker before it reports; a report that comes after the driver gave up
// deletes what it brings.
struct CStreamDriver::SCreation {
    std::mutex mutex;
    std::condition_variable reported;
    IStreamController* stream = nullptr;
    std::optional<CError> result;
    bool abandoned = false;
    bool stopping = false;  // stop() ends the wait
};

// Where a report of an explanation finds its driver: null once the driver
// is gone, as a report may come after it.
struct CStreamDriver::SCauseInbox {
    std::mutex mutex;
    CStreamDriver* driver = nullptr;
};

// One stream handed out by the controller, with the host's sink in its
// pipeline. Owns the stream controller.
class CStreamDriver::CActiveStream {
public:
    explicit CActiveStream(IStreamController* stream) : m_stream(stream) {}
    ~CActiveStream() {
        if (m_sinkPad)
            gst_object_unref(m_sinkPad);
        delete m_stream;
    }
    CActiveStream(const CActiveStream&) = delete;
    CActiveStream& operator=(const CActiveStream&) = delete;

    IStreamController& stream() { return *m_stream; }
    GstElement* pipeline() { return m_stream->getPipeline(); }
    GstBus* bus() { return m_stream->getBus(); }

    // Adds the sink to the pipeline and links the stream's pad to it; a
    // failure's text otherwise.
    std::optional<std::string> attach(GstElement* sink, GstPadProbeCallback probe, gpointer data) {
        if (!sink)
            return std::string("the host's sink could not be made");
        if (!gst_bin_add(GST_BIN(pipeline()), sink))
            return std::string("the host's sink could not be added to the pipeline");
        m_sink = sink;
        m_sinkPad = gst_element_get_static_pad(sink, "sink");
        if (!m_sinkPad)
            return std::string("the host's sink has no sink pad");
        const GstPadLinkReturn linked = gst_pad_link(m_stream->getPad(), m_sinkPad);
        if (linked != GST_PAD_LINK_OK)
            return std::string("the stream's pad could not be linked to the host's sink: ") +
                   gst_pad_link_get_name(linked);
        gst_pad_add_probe(m_sinkPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          probe, data, nullptr);
        // A pipeline shared with other host streams may run already: the
        // sink takes its state, as any element added to a running pipeline.
        gst_element_sync_state_with_parent(sink);
        return std::nullopt;
    }

    // Takes the sink out of the pipeline, which may run on for other host
    // streams: unlinked first, so that nothing pushes to it while it stops.
    void detach() {
        if (!m_sink)
            return;
        if (m_sinkPad && m_stream->getPad())
            gst_pad_unlink(m_stream->getPad(), m_sinkPad);
        gst_element_set_state(m_sink, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline()), m_sink);
        m_sink = nullptr;
    }

    // Pops one message; acknowledges it when it is the pipeline's state
    // change. Null when none came in time.
    MessagePtr pop(GstClockTime timeout) {
        MessagePtr message(gst_bus_timed_pop(bus(), timeout));
        if (message && GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_STATE_CHANGED &&
            GST_MESSAGE_SRC(message.get()) == GST_OBJECT(pipeline())) {
            GstState oldState;
            GstState newState;
            gst_message_parse_state_changed(message.get(), &oldState, &newState, nullptr);
            if (newState == GST_STATE_NULL)
                m_sawNull = true;
            m_stream->ackStateChange();
        }
        return message;
    }

    // Ends what the sink holds with an end-of-stream, so that a sink writing
    // a file finishes it. `requestEnd` makes the streaming thread send it
    // with the next buffer, in order with the data; when no buffer comes
    // (a stalled or failed stream) this thread sends it to the sink's pad,
    // which nothing else pushes to then, when the pipeline plays. Waits for the pipeline's
    // end-of-stream with a bound; errors that follow the one that ended the
    // stream do not cut the wait short.
    void finish(std::atomic<bool>& requestEnd, std::atomic<bool>& endSent, Clock::time_point deadline) {
        if (!m_sinkPad || m_stream->lockState() < StreamState_Paused)
            return;
        requestEnd = true;
        const Clock::time_point byStreamingThread = std::min(deadline, Clock::now() + kEndByStreamingThread);
        if (waitForEnd(byStreamingThread))
            return;
        if (playing() && !endSent.exchange(true))
            gst_pad_send_event(m_sinkPad, gst_event_new_eos());
        waitForEnd(deadline);
    }

    // Steps the stream down to NULL, acknowledging each step, with a bound.
    // A step whose message does not come is acknowledged all the same once
    // the pipeline is seen settled in that state (a pipeline interrupted in
    // an asynchronous change may fold two changes into one message) or
    // after kStepNudge (a pipeline left in an asynchronous change that will
    // not finish, its source having failed: the next step down ends it).
    void tearDown(Clock::time_point deadline) {
        m_sawNull = false;
        m_stream->requestState(StreamState_Null);
        auto step = m_stream->lockState();
        auto stepStart = Clock::now();
        while (!(m_stream->lockState() == StreamState_Null && m_sawNull) && Clock::now() < deadline) {
            if (pop(kBusPoll) || m_stream->lockState() == StreamState_Null)
                continue;
            if (m_stream->lockState() != step) {
                step = m_stream->lockState();
                stepStart = Clock::now();
                continue;
            }
            if (settledIn(step) || Clock::now() - stepStart >= kStepNudge)
                m_stream->ackStateChange();
        }
    }

private:
    // The pipeline settled in PLAYING: a sink there holds no buffer while it
    // waits (a sink waiting for preroll in PAUSED does, with its pad's
    // stream lock, which an event sent from this thread would wait for).
    // What the state query returns besides does not count: a live source
    // answers NO_PREROLL, and a bin answers FAILURE in PLAYING once a child
    // posted an error, such as the stall that ended the stream.
    bool playing() {
        GstState state = GST_STATE_VOID_PENDING;
        GstState pending = GST_STATE_VOID_PENDING;
        return gst_element_get_state(pipeline(), &state, &pending, 0) != GST_STATE_CHANGE_ASYNC &&
               state == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING;
    }

    bool settledIn(device_handler::StreamState step) {
        GstState state = GST_STATE_VOID_PENDING;
        GstState pending = GST_STATE_VOID_PENDING;
        const GstStateChangeReturn settled = gst_element_get_state(pipeline(), &state, &pending, 0);
        return settled != GST_STATE_CHANGE_ASYNC && settled != GST_STATE_CHANGE_FAILURE &&
               pending == GST_STATE_VOID_PENDING && state == StreamState_ToGst(step);
    }

    bool waitForEnd(Clock::time_point deadline) {
        while (Clock::now() < deadline)
            if (isType(pop(remaining(deadline)), GST_MESSAGE_EOS))
                return true;
        return false;
    }

    IStreamController* m_stream;
    GstElement* m_sink = nullptr;  // in the pipeline (it holds it)
    GstPad* m_sinkPad = nullptr;
    bool m_sawNull = false;
};

CStreamDriver::CStreamDriver(device_handler::IDeviceController& controller, SOptions options)
    : m_controller(controller), m_options(std::move(options)), m_inbox(std::make_shared<SCauseInbox>()) {
    gst_init(nullptr, nullptr);
    m_inbox->driver = this;
}

CStreamDriver::~CStreamDriver() {
    stop();
    {
        std::lock_guard<std::mutex> guard(m_inbox->mutex);
        m_inbox->driver = nullptr;
    }
    if (m_lastCaps)
        gst_caps_unref(m_lastCaps);
}

void CStreamDriver::start() {
    if (m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_start = Clock::now();
    }
    m_started = true;
    m_thread = std::thread(&CStreamDriver::run, this);
}

void CStreamDriver::stop() {
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void CStreamDriver::requestStop() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_end && m_started)
            m_end = Clock::now();
    }
    endThread();
}

void CStreamDriver::endThread() {
    std::shared_ptr<SCreation> creation;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        if (m_activeBus)
            gst_bus_post(m_activeBus, gst_message_new_application(nullptr, gst_structure_new_empty(kWakeMessage)));
        creation = m_creation;
    }
    if (creation) {
        std::lock_guard<std::mutex> guard(creation->mutex);
        creation->stopping = true;
        creation->reported.notify_all();
    }
    m_changed.notify_all();
}

SStreamStats CStreamDriver::snapshot(Clock::time_point now) const {
    SStreamStats stats = m_stats;
    const Clock::time_point end = m_end.value_or(now);
    const double bound = std::chrono::duration<double, std::milli>(m_options.stallBound).count();
    if (m_lastFrame) {
        const double gap = millisecondsBetween(*m_lastFrame, end);
        stats.sinceLastFrameMs = gap;
        stats.maxGapMs = std::max(stats.maxGapMs, gap);
        if (gap > bound)
            stats.downMs += gap;
        stats.delivering = gap <= bound;
    } else {
        stats.downMs = millisecondsBetween(m_start, end);
    }
    if (stats.phase == EStreamPhase::Waiting)
        stats.retryInMs = millisecondsBetween(now, m_retryAt);
    return stats;
}

SStreamStats CStreamDriver::stats() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return snapshot(Clock::now());
}

bool CStreamDriver::finished() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_finished;
}

bool CStreamDriver::waitFor(const std::function<bool(const SStreamStats&)>& done,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return done(snapshot(Clock::now())); });
}

void CStreamDriver::notify() { m_changed.notify_all(); }

void CStreamDriver::event() {
    notify();
    if (m_options.onEvent)
        m_options.onEvent();
}

bool CStreamDriver::pause(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_until(lock, until, [this] { return m_stopping.load(); });
}

void CStreamDriver::recordError(const SStreamError& error) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stats.lastError = error;
    }
    event();
}

std::chrono::milliseconds CStreamDriver::retryDelay(int failures) const {
    std::chrono::milliseconds delay = m_options.firstRetry;
    for (int i = 1; i < failures && delay < m_options.retryCap; ++i)
        delay *= 2;
    return std::min(delay, m_options.retryCap);
}

void CStreamDriver::run() {
    int failures = 0;  // attempts that failed in a row
    for (bool first = true; !m_stopping; first = false) {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (!first)
                ++m_stats.restarts;
            m_stats.phase = EStreamPhase::Connecting;
            m_stats.attempt = failures + 1;
            m_streamFirstFrame.reset();
        }
        event();
        const EEnd end = runOnce();
        if (end == EEnd::Stopped || !m_options.rebuild)
            break;
        std::chrono::milliseconds delay{0};
        bool explain = false;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            const bool delivered = m_streamFirstFrame.has_value();
            if (delivered && Clock::now() - *m_streamFirstFrame >= kHealthyRun)
                failures = 0;
            // A stream asked to go after it delivered (its settings changed)
            // is built again at once.
            if (end == EEnd::Dropped && delivered)
                continue;
            delay = retryDelay(++failures);
            m_retryAt = Clock::now() + delay;
            explain = !delivered && m_options.explain;
        }
        if (explain)
            explainFailure();
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            if (m_stats.gaveUp)
                break;
            m_stats.phase = EStreamPhase::Waiting;
            m_stats.attempt = failures + 1;
        }
        event();
        if (!pause(m_retryAt))
            break;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_finished = true;
        m_stats.phase = EStreamPhase::Stopped;
    }
    event();
}

void CStreamDriver::explainFailure() {
    SStreamError failure;
    int id = 0;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        failure = m_stats.lastError.value_or(SStreamError{2, 0, "the stream failed"});
        id = ++m_explainId;
        m_explained = false;
    }
    m_options.explain(failure, [inbox = m_inbox, id](std::optional<SFailureCause> cause) {
        std::lock_guard<std::mutex> guard(inbox->mutex);
        if (inbox->driver)
            inbox->driver->onCause(id, cause);
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, kExplainBound, [this] { return m_explained || m_stopping; });
}

// Any thread, with the inbox's lock held.
void CStreamDriver::onCause(int id, const std::optional<SFailureCause>& cause) {
    bool gaveUp = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (id != m_explainId)
            return;
        m_explained = true;
        // An answer without a cause replaces an older one: the camera
        // answers now, and the stream's own error says more.
        m_stats.cause = cause ? std::optional<std::string>(cause->text) : std::nullopt;
        gaveUp = cause && cause->permanent && !m_stats.gaveUp;
        m_stats.gaveUp = m_stats.gaveUp || gaveUp;
    }
    m_changed.notify_all();
    // The statistics run on to the end of the run: the stream stays down.
    if (gaveUp)
        endThread();
    event();
}

IStreamController* CStreamDriver::create() {
    auto creation = std::make_shared<SCreation>();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_stopping)
            return nullptr;
        m_creation = creation;
    }
    CCallback reported([creation](const CError& result) {
        std::lock_guard<std::mutex> guard(creation->mutex);
        creation->result = result;
        if (creation->abandoned) {
            delete creation->stream;
            creation->stream = nullptr;
        }
        creation->reported.notify_all();
    });
    const CAsyncOp operation =
        m_options.request ? m_options.request(m_controller, creation->stream, reported)
                          : m_controller.createVideoStream(creation->stream, CString(m_options.streamId), reported);

    std::unique_lock<std::mutex> lock(creation->mutex);
    creation->reported.wait_for(lock, kCreateBound, [&] { return creation->result || creation->stopping; });
    const bool answered = creation->result.has_value();
    const bool stopping = creation->stopping;
    creation->abandoned = !answered;
    const std::optional<CError> result = creation->result;
    IStreamController* stream = answered ? std::exchange(creation->stream, nullptr) : nullptr;
    lock.unlock();
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_creation.reset();
    }
    if (!answered) {
        // Not left queued: a request still waiting for the controller's
        // worker is dropped (it reports its cancellation, which deletes
        // nothing), one already running reports later and its stream is
        // deleted then.
        operation.cancel();
        if (!stopping)
            recordError({2, 0, "the stream request was not answered within " +
                                   std::to_string(kCreateBound.count()) + " s"});
        return nullptr;
    }
    if (result->isSuccess() && stream)
        return stream;
    delete stream;
    SStreamError error{result->isSuccess() ? 2 : static_cast<int>(result->getCode()),
                       result->isSuccess() ? 0 : static_cast<int>(result->getOrigin()),
                       result->isSuccess() ? std::string("success reported without a stream")
                                           : result->getDetails().str()};
    error.request = true;
    recordError(error);
    return nullptr;
}

CStreamDriver::EEnd CStreamDriver::runOnce() {
    IStreamController* created = create();
    if (!created) {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_stopping)
            return EEnd::Stopped;
        ++m_stats.creationsFailed;
        return EEnd::Failed;
    }
    CActiveStream stream(created);
    m_endRequested = false;
    m_endSent = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_stats.streamsCreated;
    }
    notify();
    if (m_options.prepare)
        m_options.prepare(stream.stream());
    EEnd end = EEnd::Failed;
    bool sinkEnded = false;
    GstElement* sink = m_options.sink ? m_options.sink() : nullptr;
    if (auto failure = stream.attach(sink, &CStreamDriver::onBuffer, this)) {
        recordError({2, 0, *failure});
    } else {
        stream.stream().requestState(StreamState_Playing);
        setActiveBus(stream.bus());
        end = pump(stream, sinkEnded);
        setActiveBus(nullptr);
    }
    bool delivered = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        delivered = m_streamFirstFrame.has_value();
    }
    // A sink that got no data has nothing to finish; one that ended with
    // the stream has finished.
    if (delivered && !sinkEnded)
        stream.finish(m_endRequested, m_endSent, Clock::now() + kStepBound);
    stream.tearDown(Clock::now() + kStepBound);
    stream.detach();
    if (sink && m_options.sinkDone)
        m_options.sinkDone(delivered);
    return end;
}

CStreamDriver::EEnd CStreamDriver::onBusError(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const bool stalled = error && error->domain == g_quark_from_static_string(kStreamErrorDomain) &&
                         error->code == kStreamErrorStalled;
    // A stall says what happened in its own words; other errors name the
    // element that posted them.
    const std::string text = error ? error->message : "stream error";
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (stalled)
            ++m_stats.stalls;
        else
            ++m_stats.busErrors;
        SStreamError recorded{2, 0, stalled ? text : std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " + text};
        recorded.domain = error ? error->domain : 0;
        recorded.domainCode = error ? error->code : 0;
        m_stats.lastError = recorded;
    }
    g_clear_error(&error);
    g_free(debug);
    event();
    return EEnd::Failed;
}

CStreamDriver::EEnd CStreamDriver::pump(CActiveStream& stream, bool& sinkEnded) {
    while (!m_stopping) {
        MessagePtr message = stream.pop(kBusIdle);
        if (!message)
            continue;
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_ERROR:
            return onBusError(message.get());
        case GST_MESSAGE_WARNING:
        case GST_MESSAGE_INFO:
            if (m_options.onMessage)
                m_options.onMessage(message.get());
            break;
        case GST_MESSAGE_EOS:
            sinkEnded = true;
            recordError({2, 0, "the stream ended"});
            return EEnd::Failed;
        case GST_MESSAGE_ELEMENT:
            if (CNoLongerValidMessage::Is(message.get())) {
                {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    ++m_stats.noLongerValid;
                }
                notify();
                return EEnd::Dropped;
            }
            break;
        default:
            break;
        }
    }
    return EEnd::Stopped;
}

void CStreamDriver::setActiveBus(GstBus* bus) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_activeBus)
        gst_object_unref(m_activeBus);
    m_activeBus = bus ? GST_BUS(gst_object_ref(bus)) : nullptr;
}

void CStreamDriver::recordBuffer(GstBuffer* buffer, GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const Clock::time_point now = Clock::now();
        const double bound = std::chrono::duration<double, std::milli>(m_options.stallBound).count();
        if (!m_lastFrame) {
            m_stats.firstBufferMs = millisecondsBetween(m_start, now);
            m_stats.downMs += *m_stats.firstBufferMs;
        } else {
            const double gap = millisecondsBetween(*m_lastFrame, now);
            m_stats.maxGapMs = std::max(m_stats.maxGapMs, gap);
            if (gap > bound)
                m_stats.downMs += gap;
        }
        m_lastFrame = now;
        if (!m_streamFirstFrame) {
            m_streamFirstFrame = now;
            m_stats.phase = EStreamPhase::Streaming;
            m_stats.cause.reset();
            started = true;
        }
        ++m_stats.frames;
        m_stats.bytes += gst_buffer_get_size(buffer);
        // The caps text only when the caps changed: a buffer costs a counter.
        // Compared by value: a rebuilt stream brings new caps objects of the
        // same caps.
        if (caps && !(m_lastCaps && gst_caps_is_equal(caps, m_lastCaps))) {
            gchar* text = gst_caps_to_string(caps);
            m_stats.caps = text;
            g_free(text);
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(s, "width", &m_stats.width);
            gst_structure_get_int(s, "height", &m_stats.height);
            gst_caps_replace(&m_lastCaps, caps);
        }
    }
    if (caps)
        gst_caps_unref(caps);
    if (started)
        event();
    else
        notify();
}

GstPadProbeReturn CStreamDriver::onBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self) {
    auto* driver = static_cast<CStreamDriver*>(self);
    if (driver->m_endRequested) {
        // Streaming thread: the end-of-stream goes down in order, and nothing
        // follows it.
        if (!driver->m_endSent.exchange(true))
            gst_pad_send_event(pad, gst_event_new_eos());
        return GST_PAD_PROBE_DROP;
    }
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        driver->recordBuffer(GST_PAD_PROBE_INFO_BUFFER(info), pad);
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            driver->recordBuffer(gst_buffer_list_get(list, i), pad);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace nvrhost
} // namespace kestrel
