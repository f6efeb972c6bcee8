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
      m_target(m_current) {
    gst_object_ref(m_pipeline);
    gst_object_ref(m_bus);
}

CSimpleStreamController::~CSimpleStreamController() {
    if (m_current != StreamState_Null)
        gst_element_set_state(GST_ELEMENT(m_pipeline), GST_STATE_NULL);
    else
        gst_bus_set_flushing(m_bus, TRUE);
    gst_object_unref(m_bus);
    gst_object_unref(m_pipeline);
    m_bus = nullptr;
    m_pipeline = nullptr;
    m_pad = nullptr;
}

GstElement* CSimpleStreamController::getPipeline() { return GST_ELEMENT(m_pipeline); }
GstBus* CSimpleStreamController::getBus() { return m_bus; }
GstPad* CSimpleStreamController::getPad() { return m_pad; }

void CSimpleStreamController::requestState(StreamState state) {
    std::lock_guard<std::mutex> guard(m_mutex);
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

void CSimpleStreamController::changeState() {
    if (m_current == m_target)
        return;
    m_current = m_target < m_current ? StreamState_Prev(m_current) : StreamState_Next(m_current);
    const GstState state = StreamState_ToGst(m_current);
    if (gst_element_set_state(GST_ELEMENT(m_pipeline), state) == GST_STATE_CHANGE_FAILURE) {
        gst_debug_log(GST_CAT_DEFAULT, GST_LEVEL_ERROR, "dhiSimpleStreamController", "changeState", __LINE__, nullptr,
                      "gst_element_set_state( %d ) failed!", static_cast<int>(state));
        return;
    }
    if (m_current != StreamState_Null)
        return;
    // A pipeline entering NULL posts nothing and leaves its bus flushing: the
    // host would never see this last step. Post it on its behalf.
    gst_bus_set_flushing(m_bus, FALSE);
    gst_bus_post(m_bus, gst_message_new_state_changed(GST_OBJECT(m_pipeline), GST_STATE_READY, GST_STATE_NULL,
                                                      GST_STATE_VOID_PENDING));
}

CAsyncOp CSimpleStreamController::getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb) {
    period.reset();
    Call(cb, CError::Success());
    return CAsyncOp::Noncancelable();
}

CAsyncOp CSimpleStreamController::setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb) {
    if (period)
        Call(cb, CError(3, 3, "Ping events aren't supported by this stream type"));
    else
        Call(cb, CError::Success());
    return CAsyncOp::Noncancelable();
}

TimestampSource CSimpleStreamController::getTimestampSource() const { return m_timestampSource; }
void CSimpleStreamController::setTimestampSource(TimestampSource source) { m_timestampSource = source; }

} // namespace handler_impl
} // namespace kestrel
