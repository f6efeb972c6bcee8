// CJointRecording (see jointRecording.h).
#include "tools/nvrhost/jointRecording.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <cstdio>
#include <utility>

namespace kestrel {
namespace nvrhost {

namespace {

// Names both the element made and the factory whose pad templates muxerCaps() reads.
constexpr const char* kMuxer = "matroskamux";
// What a medium may queue while the muxer waits for the other one.
constexpr guint64 kMostQueuedBytes = 64ull << 20;
// The longest finish() waits for the end of the file after end of stream.
constexpr GstClockTime kFinishBound = 5 * GST_SECOND;
// Object data key that tags each sink with its medium, read back in onSample().
constexpr const char* kMediumKey = "kestrel-medium";

const char* padTemplateOf(CJointRecording::EMedium medium) {
    return medium == CJointRecording::EMedium::Video ? "video_%u" : "audio_%u";
}

// What the muxer takes on a pad of `medium`: the host's sink asks for it,
// so that the stream's parser hands over a form the muxer can store (H.264
// as "avc", AAC raw).
GstCaps* muxerCaps(CJointRecording::EMedium medium) {
    // Null when the muxer is not installed; the sink then takes any caps.
    GstElementFactory* factory = gst_element_factory_find(kMuxer);
    if (!factory)
        return nullptr;
    GstCaps* caps = nullptr;
    for (const GList* t = gst_element_factory_get_static_pad_templates(factory); t; t = t->next) {
        auto* padTemplate = static_cast<GstStaticPadTemplate*>(t->data);
        // Matches the request pad template "video_%u" or "audio_%u" by name; the caps returned
        // carry a reference the caller drops.
        if (g_strcmp0(padTemplate->name_template, padTemplateOf(medium)) == 0)
            caps = gst_static_caps_get(&padTemplate->static_caps);
    }
    gst_object_unref(factory);
    return caps;
}

// The clock time `time` of `sink`'s segment was due at in its pipeline.
GstClockTime dueTime(GstElement* sink, const GstSegment* segment, GstClockTime time) {
    // The segment turns the PTS into running time, and the sink's base time turns that into clock
    // time: running 3 s with base time 100 s is due at 103 s.
    if (!GST_CLOCK_TIME_IS_VALID(time) || !segment)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, time);
    if (!GST_CLOCK_TIME_IS_VALID(running))
        return GST_CLOCK_TIME_NONE;
    return running + gst_element_get_base_time(sink);
}

} // namespace

CJointRecording::CJointRecording(std::string path) : m_path(std::move(path)) {
    // Made before the plug-in's first stream, which would initialise it.
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    GstElement* pipeline = gst_pipeline_new("joint-recording");
    GstElement* mux = gst_element_factory_make(kMuxer, "mux");
    GstElement* file = gst_element_factory_make("filesink", "file");
    GstElement* video = gst_element_factory_make("appsrc", "video");
    GstElement* audio = gst_element_factory_make("appsrc", "audio");
    if (!pipeline || !mux || !file || !video || !audio) {
        // Elements not yet in a bin are floating, so each is sunk before it is dropped.
        for (GstElement* e : {pipeline, mux, file, video, audio})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return;
    }
    gst_bin_add_many(GST_BIN(pipeline), mux, file, video, audio, nullptr);
    // Without sync the file sink writes buffers as they come, instead of waiting on the clock.
    g_object_set(file, "location", m_path.c_str(), "sync", FALSE, "async", FALSE, nullptr);
    // The time format matches the PTS that take() sets. With max-bytes and a leaky type, a medium
    // whose buffers pile up loses buffers instead of blocking its stream's thread.
    for (GstElement* src : {video, audio})
        g_object_set(src, "format", GST_FORMAT_TIME, "max-bytes", kMostQueuedBytes, "leaky-type", 2 /* downstream */,
                     nullptr);
    // Linking to the template names requests one new muxer pad per medium.
    const bool linked = gst_element_link(mux, file) && gst_element_link_pads(video, "src", mux, "video_%u") &&
                        gst_element_link_pads(audio, "src", mux, "audio_%u");
    if (!linked || gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // Once the elements are added the pipeline owns them all, so one unref frees everything.
        // m_pipeline stays null, so failed() is true.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return;
    }
    m_pipeline = pipeline;
    m_video.appsrc = video;
    m_audio.appsrc = audio;
}

CJointRecording::~CJointRecording() {
    // finish() does nothing when already finished or failed; the caps references are dropped
    // either way.
    finish();
    for (SInput* in : {&m_video, &m_audio})
        if (in->caps)
            gst_caps_unref(in->caps);
}

GstElement* CJointRecording::makeSink(EMedium medium) {
    if (failed())
        return nullptr;
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!sink)
        return nullptr;
    GstCaps* caps = muxerCaps(medium);
    // The caps narrow what the stream's pipeline negotiates into this sink; emit-signals is needed
    // for "new-sample".
    g_object_set(sink, "sync", FALSE, "async", FALSE, "emit-signals", TRUE, "caps", caps, nullptr);
    if (caps)
        gst_caps_unref(caps);
    g_object_set_data(G_OBJECT(sink), kMediumKey, GINT_TO_POINTER(static_cast<int>(medium)));
    // The recording is passed as a raw pointer, so it must outlive every sink it makes.
    g_signal_connect(sink, "new-sample", G_CALLBACK(&CJointRecording::onSample), this);
    return sink;
}

// appsink "new-sample", on the stream's streaming thread.
GstFlowReturn CJointRecording::onSample(GstElement* sink, gpointer self) {
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    // The medium stored by makeSink() picks the appsrc.
    const auto medium = static_cast<EMedium>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(sink), kMediumKey)));
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstClockTime due = dueTime(sink, gst_sample_get_segment(sample), GST_BUFFER_PTS(buffer));
    const GstFlowReturn result = static_cast<CJointRecording*>(self)->take(medium, sample, due);
    gst_sample_unref(sample);
    return result;
}

GstFlowReturn CJointRecording::take(EMedium medium, GstSample* sample, GstClockTime due) {
    GstAppSrc* appsrc = nullptr;
    GstBuffer* out = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // After finish(), or for a buffer with no usable time, the sample is ignored.
        if (m_finished || !GST_CLOCK_TIME_IS_VALID(due))
            return GST_FLOW_OK;
        // The first timed buffer of either medium fixes the file's start. Example: video comes
        // first, due at 10 s, so the start is 10 s; an audio buffer due at 9.8 s is dropped, and a
        // video buffer due at 12 s gets PTS 2 s.
        if (!m_start)
            m_start = due;
        // Before the file's start (the other medium began it): left out, as
        // a file's tracks start together.
        if (due < *m_start)
            return GST_FLOW_OK;
        SInput& in = input(medium);
        GstCaps* caps = gst_sample_get_caps(sample);
        // Caps are set on the appsrc only when they change, e.g. after the stream was rebuilt.
        if (caps && (!in.caps || !gst_caps_is_equal(caps, in.caps))) {
            gst_caps_replace(&in.caps, caps);
            gst_app_src_set_caps(GST_APP_SRC(in.appsrc), caps);
        }
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        out = gst_buffer_copy(buffer);
        // DTS keeps its distance from PTS. With PTS 100 ms, DTS 60 ms, due 10.1 s and start 10 s,
        // the shift is 10 s; PTS becomes 100 ms and DTS 60 ms.
        const GstClockTime shift = due - GST_BUFFER_PTS(buffer);
        GST_BUFFER_PTS(out) = due - *m_start;
        // A DTS that would fall before the start is left unset rather than wrapping below zero.
        if (GST_BUFFER_DTS_IS_VALID(buffer) && GST_BUFFER_DTS(buffer) + shift >= *m_start)
            GST_BUFFER_DTS(out) = GST_BUFFER_DTS(buffer) + shift - *m_start;
        else
            GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
        m_wrote = true;
        // The reference keeps the appsrc alive for the push outside the lock; the push takes the
        // copied buffer.
        appsrc = GST_APP_SRC(gst_object_ref(in.appsrc));
    }
    gst_app_src_push_buffer(appsrc, out);
    gst_object_unref(appsrc);
    // The stream goes on whatever the file does.
    return GST_FLOW_OK;
}

void CJointRecording::finish() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_finished || failed())
            return;
        // take() calls that lock after this ignore their samples.
        m_finished = true;
    }
    gst_app_src_end_of_stream(GST_APP_SRC(m_video.appsrc));
    gst_app_src_end_of_stream(GST_APP_SRC(m_audio.appsrc));
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    // Waits for end of stream or an error, but no longer than kFinishBound.
    GstMessage* end = gst_bus_timed_pop_filtered(bus, kFinishBound,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (end)
        gst_message_unref(end);
    gst_object_unref(bus);
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    // Nothing was pushed, so the file at m_path is removed.
    if (!m_wrote)
        std::remove(m_path.c_str());
}

std::vector<std::string> CJointRecording::files() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Empty until a buffer has been pushed.
    return m_wrote ? std::vector<std::string>{m_path} : std::vector<std::string>();
}

} // namespace nvrhost
} // namespace kestrel
