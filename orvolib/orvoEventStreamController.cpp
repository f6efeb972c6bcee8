/*
 * Reads and writes the event source's integer "ping-period" property. Each call locks the weak
 * reference first, so a source the pipeline has already released is skipped. Both operations
 * report success through the callback before returning and cannot be cancelled.
 */
#include "orvolib/orvoEventStreamController.h"

namespace kestrel {
namespace orvo_controller {

namespace {

constexpr const char* kPingPeriodProperty = "ping-period";

} // namespace

CEventStreamController::CEventStreamController(GstPipeline* pipeline, GstBus* bus, GstPad* pad, GstElement* source)
    : CSimpleStreamController(pipeline, bus, pad), m_source(source) {}

CEventStreamController::~CEventStreamController() {
    m_source = gst::weak_gptr<GstElement>();
}

CAsyncOp CEventStreamController::getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb) {
    int seconds = 0;
    if (gst::ref_gptr<GstElement> source = m_source.lock())
        g_object_get(source.get(), kPingPeriodProperty, &seconds, nullptr);
    // Zero, whether read from the source or left because the source is gone, reports an empty
    // period.
    if (seconds != 0)
        period = CTimeDiff::Seconds(seconds);
    else
        period.reset();
    device_handler::Call(cb, device_handler::CError::Success());
    return CAsyncOp::Noncancelable();
}

CAsyncOp CEventStreamController::setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb) {
    double seconds = 0;
    // Adding 0.5 before truncation rounds to the nearest second: 2.6 s gives 3.1, then 3.
    if (period && period->getSecs() >= 0)
        seconds = period->getSecs() + 0.5;
    if (gst::ref_gptr<GstElement> source = m_source.lock()) {
        // A period beyond what the source takes is its longest.
        GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(source.get()), kPingPeriodProperty);
        // Clamping to the property's maximum before the cast keeps a huge period from overflowing
        // int.
        const int longest = spec && G_IS_PARAM_SPEC_INT(spec) ? G_PARAM_SPEC_INT(spec)->maximum : G_MAXINT;
        const int whole = seconds >= longest ? longest : static_cast<int>(seconds);
        g_object_set(source.get(), kPingPeriodProperty, whole, nullptr);
    }
    device_handler::Call(cb, device_handler::CError::Success());
    return CAsyncOp::Noncancelable();
}

} // namespace orvo_controller
} // namespace kestrel
