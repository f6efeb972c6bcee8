// COrvoPipelineBuilder and linkDemuxPad (see orvoPipelineBuilder.h).
#include "orvolib/orvoPipelineBuilder.h"

#include "krgst/krTimeEventGen.h"
#include "orvolib/streamSettings.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::CError;

// The "rtsp:" prefix is tested case-sensitively and only at position 0.
COrvoPipelineBuilder::COrvoPipelineBuilder(const std::string& url) : m_url(url), m_rtsp(url.rfind("rtsp:", 0) == 0) {}

bool COrvoPipelineBuilder::fail(const char* message) { return fail(CError(2, 3, message)); }

// Only the latest failure is kept; a later call overwrites an earlier one.
bool COrvoPipelineBuilder::fail(const CError& error) {
    m_error = error;
    return false;
}

// ref_sink turns the floating reference into a real one, which the adopted pointer then owns.
bool COrvoPipelineBuilder::makeShell(const SShellTexts& texts) {
    m_pipeline = gst::ref_gptr<GstPipeline>::adopt(
        GST_PIPELINE(gst_object_ref_sink(gst_pipeline_new(texts.pipelineName))));
    if (!m_pipeline)
        return fail(texts.pipelineMissing);
    // The pipeline takes the bin's floating reference, so m_bin only borrows it.
    m_bin = gst_bin_new("srcbin");
    if (!m_bin)
        return fail(texts.binMissing);
    gst_bin_add(GST_BIN(m_pipeline.get()), m_bin);
    m_timeEvent = add(gst_element_factory_make("kr_timeeventgen", "time_event_gen_filter"));
    if (!m_timeEvent)
        return fail(texts.timeEventMissing);
    // The element right after the source watches for a camera that stops
    // sending while its connection stays open.
    g_object_set(m_timeEvent, "event_subtype", gst::kReceptionTimeSubtype, "stall-timeout", StreamStallTimeoutMs(),
                 nullptr);
    return true;
}

// A null element passes through unchanged, so a caller checks the factory's result only once,
// after adding.
GstElement* COrvoPipelineBuilder::add(GstElement* element) {
    if (element)
        gst_bin_add(GST_BIN(m_bin), element);
    return element;
}

bool COrvoPipelineBuilder::addSource(GstElement* source, const char* missing) {
    if (!source)
        return fail(missing);
    m_source = gst::ref_gptr<GstElement>::share(add(source));
    return true;
}

bool COrvoPipelineBuilder::ghost(GstElement* parser, const char* padMissing, const char* ghostMissing) {
    // The reference that gst_element_get_static_pad returns is dropped once the ghost pad has its
    // target.
    GstPad* target = gst_element_get_static_pad(parser, "src");
    if (!target)
        return fail(padMissing);
    m_ghost = gst_ghost_pad_new("src", target);
    gst_object_unref(target);
    if (!m_ghost)
        return fail(ghostMissing);
    // The ghost pad is activated before it is added to the bin.
    gst_pad_set_active(m_ghost, TRUE);
    if (!gst_element_add_pad(m_bin, m_ghost))
        return fail(ghostMissing);
    return true;
}

void COrvoPipelineBuilder::finish(bool built, const device_handler::CAuthentication& auth) {
    // Dropping the pipeline reference releases the bin and its elements. m_ghost is cleared
    // because the bin owned it.
    if (!built) {
        m_ghost = nullptr;
        m_source.reset();
        m_pipeline.reset();
        return;
    }
    g_object_set(m_source.get(), "location", m_url.c_str(), nullptr);
    // Credentials are set only when a username is present; the URL never carries them.
    if (auth.isSet() && !auth.getUsername().str().empty())
        g_object_set(m_source.get(), "user-id", auth.getUsername().c_str(), "user-pw", auth.getPassword().c_str(),
                     nullptr);
}

handler_impl::CSimpleStreamController* COrvoPipelineBuilder::newStreamController() const {
    // The reference from gst_pipeline_get_bus is dropped after the controller has been constructed
    // with the bus.
    GstBus* bus = gst_pipeline_get_bus(m_pipeline.get());
    if (!bus)
        return nullptr;
    auto* controller = new handler_impl::CSimpleStreamController(m_pipeline.get(), bus, m_ghost);
    gst_object_unref(bus);
    return controller;
}

namespace {

// The probe returns GST_PAD_PROBE_DROP, so each buffer is discarded and the push still counts as
// handled.
GstPadProbeReturn dropData(GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_DROP; }

} // namespace

void linkDemuxPad(GstPad* pad, GstPad* sink, const char* function) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A pad that has no caps yet counts as not fitting, so its data is dropped.
    const bool fits = caps && !gst_pad_is_linked(sink) && gst_pad_query_accept_caps(sink, caps);
    if (caps)
        gst_caps_unref(caps);
    if (fits && gst_pad_link(pad, sink) == GST_PAD_LINK_OK)
        return;
    // The error is logged only when the caps fit but the link still failed; pads of another medium
    // are dropped without a log.
    if (fits)
        gst_debug_log(GST_CAT_DEFAULT, GST_LEVEL_ERROR, "orvolib/orvoController", function, __LINE__, nullptr,
                      "orvo handler: link pad failed!");
    // The probe is never removed, so everything this pad sends is dropped from then on.
    gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                      dropData, nullptr, nullptr);
}

} // namespace orvo_controller
} // namespace kestrel
