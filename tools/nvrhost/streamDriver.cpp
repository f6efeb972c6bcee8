// CStreamDriver (see streamDriver.h).
#include "tools/nvrhost/streamDriver.h"

#include <memory>
#include <utility>

namespace kestrel {
namespace nvrhost {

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
// The application message stop() posts on the running stream's bus.
const char kWakeMessage[] = "nvrhost-stream-driver-stop";

struct SMessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using MessagePtr = std::unique_ptr<GstMessage, SMessageUnref>;

// The text of an error message on the bus: the element and what it said.
SStreamError busError(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    SStreamError result{2, 0, std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " +
                                  (error ? error->message : "stream error")};
    g_clear_error(&error);
    g_free(debug);
    return result;
}

GstClockTime remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<GstClockTime>(left) : 0;
}

// The outcome of one stream request. The controller writes `stream` on its
// worker before it reports; a report that comes after the driver gave up
// deletes what it brings.
struct SCreation {
    std::mutex mutex;
    std::condition_variable reported;
    IStreamController* stream = nullptr;
    std::optional<CError> result;
    bool abandoned = false;
};

} // namespace

// One stream handed out by the controller, with the host's sink in its
// pipeline. Owns the stream controller.
class CStreamDriver::CActiveStream {
public:
    explicit CActiveStream(IStreamController* stream) : m_stream(stream) {}
    ~CActiveStream() { delete m_stream; }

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
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        if (!sinkPad)
            return std::string("the host's sink has no sink pad");
        const GstPadLinkReturn linked = gst_pad_link(m_stream->getPad(), sinkPad);
        if (linked == GST_PAD_LINK_OK)
            gst_pad_add_probe(sinkPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                              probe, data, nullptr);
        gst_object_unref(sinkPad);
        if (linked != GST_PAD_LINK_OK)
            return std::string("the stream's pad could not be linked to the host's sink: ") +
                   gst_pad_link_get_name(linked);
        return std::nullopt;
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

    // Ends the stream with an end-of-stream so that a sink writing a file
    // finishes it: `requestEnd` makes the streaming thread send it with the
    // next buffer (an end-of-stream sent from here could block on a
    // streaming thread that waits in the sink). Waits for it, or an error,
    // with a bound; a stream that sends nothing more just ends there.
    void finish(std::atomic<bool>& requestEnd, Clock::time_point deadline) {
        if (m_stream->lockState() < StreamState_Paused)
            return;
        requestEnd = true;
        while (Clock::now() < deadline) {
            MessagePtr message = pop(remaining(deadline));
            if (message && (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS ||
                            GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR))
                return;
        }
    }

    // Steps the stream down to NULL, acknowledging each step, with a bound.
    // A step whose message does not come (a pipeline interrupted in an
    // asynchronous change may fold two changes into one message) is
    // acknowledged once the pipeline is seen settled in that state.
    void tearDown(Clock::time_point deadline) {
        m_sawNull = false;
        m_stream->requestState(StreamState_Null);
        while (!(m_stream->lockState() == StreamState_Null && m_sawNull) && Clock::now() < deadline) {
            if (pop(kBusPoll) || m_stream->lockState() == StreamState_Null)
                continue;
            GstState state = GST_STATE_VOID_PENDING;
            GstState pending = GST_STATE_VOID_PENDING;
            const GstStateChangeReturn settled = gst_element_get_state(pipeline(), &state, &pending, 0);
            if (settled != GST_STATE_CHANGE_ASYNC && settled != GST_STATE_CHANGE_FAILURE &&
                pending == GST_STATE_VOID_PENDING && state == StreamState_ToGst(m_stream->lockState()))
                m_stream->ackStateChange();
        }
    }

private:
    IStreamController* m_stream;
    bool m_sawNull = false;
};

CStreamDriver::CStreamDriver(device_handler::IDeviceController& controller, SOptions options)
    : m_controller(controller), m_options(std::move(options)) {
    gst_init(nullptr, nullptr);
}

CStreamDriver::~CStreamDriver() { stop(); }

void CStreamDriver::start() {
    if (!m_thread.joinable())
        m_thread = std::thread(&CStreamDriver::run, this);
}

void CStreamDriver::stop() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stopping = true;
        if (m_activeBus)
            gst_bus_post(m_activeBus, gst_message_new_application(nullptr, gst_structure_new_empty(kWakeMessage)));
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

SStreamStats CStreamDriver::stats() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_stats;
}

bool CStreamDriver::finished() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_finished;
}

bool CStreamDriver::waitFor(const std::function<bool(const SStreamStats&)>& done,
                            std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return done(m_stats); });
}

void CStreamDriver::notify() { m_changed.notify_all(); }

bool CStreamDriver::pause(std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_for(lock, delay, [this] { return m_stopping.load(); });
}

void CStreamDriver::recordError(const SStreamError& error) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stats.lastError = error;
    }
    notify();
}

void CStreamDriver::run() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_firstCreate = Clock::now();
    }
    while (!m_stopping) {
        const EEnd end = runOnce();
        if (end == EEnd::Stopped || !m_options.rebuild)
            break;
        if (end == EEnd::Failed && !pause(kRetryDelay))
            break;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_finished = true;
    }
    notify();
}

IStreamController* CStreamDriver::create() {
    auto creation = std::make_shared<SCreation>();
    CCallback reported([creation](const CError& result) {
        std::lock_guard<std::mutex> guard(creation->mutex);
        creation->result = result;
        if (creation->abandoned) {
            delete creation->stream;
            creation->stream = nullptr;
        }
        creation->reported.notify_all();
    });
    m_controller.createVideoStream(creation->stream, CString(m_options.streamId), reported);

    std::unique_lock<std::mutex> lock(creation->mutex);
    if (!creation->reported.wait_for(lock, kCreateBound, [&] { return creation->result.has_value(); })) {
        creation->abandoned = true;
        lock.unlock();
        recordError({2, 0, "the stream request was not answered in time"});
        return nullptr;
    }
    const CError& result = *creation->result;
    IStreamController* stream = std::exchange(creation->stream, nullptr);
    lock.unlock();
    if (result.isSuccess() && stream)
        return stream;
    delete stream;
    recordError({result.isSuccess() ? 2 : static_cast<int>(result.getCode()),
                 result.isSuccess() ? 0 : static_cast<int>(result.getOrigin()),
                 result.isSuccess() ? std::string("success reported without a stream") : result.getDetails().str()});
    return nullptr;
}

CStreamDriver::EEnd CStreamDriver::runOnce() {
    IStreamController* created = create();
    if (!created) {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_stats.creationsFailed;
        return EEnd::Failed;
    }
    CActiveStream stream(created);
    m_endRequested = false;
    m_endSent = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lastCaps = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_stats.streamsCreated;
    }
    notify();
    EEnd end = EEnd::Failed;
    if (auto failure = stream.attach(m_options.sink ? m_options.sink() : nullptr, &CStreamDriver::onBuffer, this)) {
        recordError({2, 0, *failure});
    } else {
        stream.stream().requestState(StreamState_Playing);
        setActiveBus(stream.bus());
        end = pump(stream);
        setActiveBus(nullptr);
    }
    if (end == EEnd::Stopped)
        stream.finish(m_endRequested, Clock::now() + kStepBound);
    stream.tearDown(Clock::now() + kStepBound);
    return end;
}

CStreamDriver::EEnd CStreamDriver::pump(CActiveStream& stream) {
    while (!m_stopping) {
        MessagePtr message = stream.pop(kBusIdle);
        if (!message)
            continue;
        switch (GST_MESSAGE_TYPE(message.get())) {
        case GST_MESSAGE_ERROR: {
            const SStreamError error = busError(message.get());
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                ++m_stats.busErrors;
            }
            recordError(error);
            return EEnd::Failed;
        }
        case GST_MESSAGE_EOS:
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
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_stats.frames == 0)
            m_stats.firstBufferMs = std::chrono::duration<double, std::milli>(Clock::now() - m_firstCreate).count();
        ++m_stats.frames;
        m_stats.bytes += gst_buffer_get_size(buffer);
        // The caps text only when the caps changed: a buffer costs a counter.
        if (caps && caps != m_lastCaps) {
            gchar* text = gst_caps_to_string(caps);
            m_stats.caps = text;
            g_free(text);
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(s, "width", &m_stats.width);
            gst_structure_get_int(s, "height", &m_stats.height);
            m_lastCaps = caps;
        }
    }
    if (caps)
        gst_caps_unref(caps);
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
