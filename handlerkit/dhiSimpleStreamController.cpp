// CSimpleStreamController (see dhiSimpleStreamController.h).
#include "handlerkit/dhiSimpleStreamController.h"

namespace kestrel {
namespace handler_impl {

using device_handler::CError;
using device_handler::StreamState_FromGst;
using device_handler::StreamState_Next;
using device_handler::StreamState_Null;
using device_handler::StreamState_Prev;
using device_handler::StreamState_ToGst;

CSimpleStreamController::CSimpleStreamController(GstPipeline* pipeline, GstBus* bus, GstPad* pad)
    : m_pipeline(pipeline),
      m_bus(bus),
      m_pad(pad),
      m_current(StreamState_FromGst(GST_STATE(pipeline))),
      m_target(m_current),
      m_stepper(pipeline, bus, "dhiSimpleStreamController", "changeState") {
    // These are the two references the destructor later hands to ReleasePipeline; the pad gets
    // none.
    gst_object_ref(m_pipeline);
    gst_object_ref(m_bus);
}

CSimpleStreamController::~CSimpleStreamController() {
    {
        // Taken like every other stepper call, so forget cannot overlap a step that requestState
        // or ackStateChange makes on another thread.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_stepper.forget();
    }
    // m_current is the last state the controller applied, so only a pipeline it stepped down to
    // NULL itself takes the flush-only path.
    ReleasePipeline(m_pipeline, m_bus, m_current == StreamState_Null, kTeardownWait);
    m_bus = nullptr;
    m_pipeline = nullptr;
    m_pad = nullptr;
}

GstElement* CSimpleStreamController::getPipeline() { return GST_ELEMENT(m_pipeline); }
GstBus* CSimpleStreamController::getBus() { return m_bus; }
GstPad* CSimpleStreamController::getPad() { return m_pad; }

void CSimpleStreamController::requestState(StreamState state) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only one step is made here; the remaining ones come from the host's ackStateChange calls.
    // From NULL to PLAYING, this makes READY, and two acknowledgements then make PAUSED and
    // PLAYING.
    m_target = state;
    if (m_target != m_current)
        changeState();
}

StreamState CSimpleStreamController::lockState() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_current;
}

void CSimpleStreamController::unlockState() { ackStateChange(); }

void CSimpleStreamController::ackStateChange() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_target != m_current)
        changeState();
}

void CSimpleStreamController::setStateChangeBound(std::chrono::milliseconds bound) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stepper.setBound(bound);
}

void CSimpleStreamController::changeState() {
    if (m_current == m_target)
        return;
    // The order of StreamState values picks the direction. From PLAYING to NULL, successive calls
    // go to PAUSED, READY and NULL.
    m_current = m_target < m_current ? StreamState_Prev(m_current) : StreamState_Next(m_current);
    m_stepper.step(StreamState_ToGst(m_current));
}

CAsyncOp CSimpleStreamController::getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb) {
    // Clears whatever the caller passed in, so the answer is always "no period".
    period.reset();
    Call(cb, CError::Success());
    return CAsyncOp::Noncancelable();
}

CAsyncOp CSimpleStreamController::setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb) {
    // Any period is refused, zero included; clearing the period always succeeds.
    if (period)
        Call(cb, CError(3, 3, "Ping events aren't supported by this stream type"));
    else
        Call(cb, CError::Success());
    return CAsyncOp::Noncancelable();
}

// The field is atomic, so these two need no mutex.
TimestampSource CSimpleStreamController::getTimestampSource() const { return m_timestampSource; }
void CSimpleStreamController::setTimestampSource(TimestampSource source) { m_timestampSource = source; }

} // namespace handler_impl
} // namespace kestrel
