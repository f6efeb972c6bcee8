// The device controller's event streams: one pipeline per dry-contact
// input, built on the host's calling thread, remembered in the event
// stream table so that the contact state can be read from the running
// source and a configuration change can ask the host to rebuild it.
//
//   event-pipeline( srcbin( source(kr_eventsynthsrc) ) ghost "src" )
#include "krgst/refGptr.h"
#include "orvolib/gstContext.h"
#include "orvolib/orvoController.h"
#include "orvolib/orvoEventStreamController.h"
#include "orvolib/orvoPropertyShapes.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::Call;
using orvo_handler_base::EP_DryContactInputCount;

namespace {

constexpr int kLogPipelineFailure = 3;
constexpr const char* kFunction = "createEventStream";

// Settings of the event source that do not come from the camera.
constexpr int kEventMode = 1;
constexpr int kEventPeriodMs = 100;
constexpr int kPingPeriodSeconds = 1000;
constexpr int kContactInactive = 1;
constexpr int kContactActive = 2;

// What createEventStream learnt of the camera before building.
struct SEventInput {
    int count = 0;        // the camera's dry-contact inputs; 0 when not asked
    int contactState = kContactInactive;
    int deviceIndex = 0;  // the camera's own number of the input
    int indexBase = 0;
};

// The pipeline of one event stream, built step by step; on failure error()
// names the step and nothing is kept.
class CEventPipeline {
public:
    CEventPipeline(const SEventInput& input, const std::string& address, const CAuthentication& auth) {
        build(input, address, auth);
    }

    const CError& error() const { return m_error; }
    GstPipeline* pipeline() const { return m_pipeline.get(); }
    GstElement* source() const { return m_source.get(); }
    GstPad* ghostPad() const { return m_ghost; }

private:
    bool fail(const char* message) {
        m_error = CError(2, 3, message);
        m_pipeline.reset();
        m_source.reset();
        m_ghost = nullptr;
        return false;
    }

    bool build(const SEventInput& input, const std::string& address, const CAuthentication& auth) {
        CGstContext& context = CGstContext::Get();
        gst::ref_gptr<GstElement> bin = gst::ref_gptr<GstElement>::adopt(
            static_cast<GstElement*>(gst_object_ref_sink(gst_bin_new("srcbin"))));
        if (!bin)
            return fail("Event source bin could not be created.");
        GstElement* made = CreateEventSynthSrc(&context, "source");
        if (!made)
            return fail("Event source element could not be created.");
        m_source = gst::ref_gptr<GstElement>::adopt(static_cast<GstElement*>(gst_object_ref_sink(made)));
        g_object_set(made, "drycontact-state", input.contactState, "event-mode", kEventMode, "event-period",
                     kEventPeriodMs, "ping-period", kPingPeriodSeconds, "device-index", input.deviceIndex,
                     "device-index-base", input.indexBase, "max-device-index", input.indexBase + input.count,
                     "username", auth.getUsername().c_str(), "user-password", auth.getPassword().c_str(), "ipaddr",
                     address.c_str(), nullptr);
        gst::ref_gptr<GstPad> pad = gst::ref_gptr<GstPad>::adopt(gst_element_get_static_pad(made, "src"));
        if (!pad)
            return fail("Event source pad could not be created.");
        gst_bin_add(GST_BIN(bin.get()), made);
        m_ghost = gst_ghost_pad_new("src", pad.get());
        if (!m_ghost || !gst_element_add_pad(bin.get(), m_ghost))
            return fail("Event source ghostpad could not be created.");
        m_pipeline = gst::ref_gptr<GstPipeline>::adopt(
            static_cast<GstPipeline*>(gst_object_ref_sink(gst_pipeline_new("event-pipeline"))));
        if (!m_pipeline)
            return fail("Event pipeline could not be created.");
        gst_bin_add(GST_BIN(m_pipeline.get()), bin.get());
        return true;
    }

    CError m_error = CError::Success();
    gst::ref_gptr<GstPipeline> m_pipeline;
    gst::ref_gptr<GstElement> m_source;
    GstPad* m_ghost = nullptr;  // owned by the source bin
};

} // namespace

void COrvoController::invalidateEventStream(int input) {
    m_eventStreams.invalidate(input);
}

CAsyncOp COrvoController::createEventStream(IStreamController*& stream, int input, const CCallback& cb) {
    std::lock_guard<std::mutex> creation(m_eventCreationMutex);
    const CAuthentication auth = context().getAuthentication();
    if (!auth.isSet()) {
        Call(cb, CError(10, 3, "Unable to get Authentication data"));
        return CAsyncOp::Noncancelable();
    }
    invalidateEventStream(input);

    SEventInput event;
    const bool reached = initializeCameraCapabilitySync();
    if (!reached) {
        logNoCamera(kFunction);
    } else {
        CString count;
        if (camera()->getDryContactInputCount(count).isSuccess())
            event.count = DecimalOr(count, 0);
    }
    // An input the camera does not have would give a source watching
    // nothing: refused before anything is built. Without an answer from
    // the camera only a negative input is known to be wrong.
    if (input < 0 || (reached && input >= event.count)) {
        Call(cb, inputOutOfRange());
        return CAsyncOp::Noncancelable();
    }
    if (!camera()) {
        Call(cb, CError(7, 3, "unable to communicate with camera"));
        return CAsyncOp::Noncancelable();
    }
    CString state;
    if (CError asked = camera()->getDryContactInputState(input, state)) {
        Call(cb, asked);
        return CAsyncOp::Noncancelable();
    }
    event.contactState = state == "1" ? kContactActive : kContactInactive;
    event.deviceIndex = camera()->reIndex(input, EP_DryContactInputCount);
    event.indexBase = camera()->inputBase(EP_DryContactInputCount);

    CEventPipeline built(event, address(), auth);
    if (built.error()) {
        context().log(kLogPipelineFailure, "%s: %s", kFunction, built.error().getDetails().c_str());
        Call(cb, built.error());
        return CAsyncOp::Noncancelable();
    }
    GstBus* bus = gst_pipeline_get_bus(built.pipeline());
    stream = new CEventStreamController(built.pipeline(), bus, built.ghostPad(), built.source());
    gst_object_unref(bus);
    m_eventStreams.replace(input, built.source());
    Call(cb, CError::Success());
    return CAsyncOp::Noncancelable();
}

} // namespace orvo_controller
} // namespace kestrel
