// COrvoVideoPipeline and its pad callbacks (see orvoVideoPipeline.h).
#include "orvolib/orvoVideoPipeline.h"

#include "krgst/elementFactory.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::CError;
using handler_impl::VideoCodec;

namespace {

// Caps a camera's multipart parts may carry that the parsers know under
// other names.
constexpr gint kMpeg4DecodeBuffer = 76800;

} // namespace

COrvoVideoPipeline::COrvoVideoPipeline(const std::string& url, VideoCodec codec,
                                       const device_handler::CAuthentication& auth)
    : COrvoPipelineBuilder(url) {
    // The shell and the codec's elements are built first; finish gets whether every step
    // succeeded, together with the credentials.
    finish(build(codec), auth);
}

bool COrvoVideoPipeline::build(VideoCodec codec) {
    static const SShellTexts kTexts = {"video-pipeline", "Pipeline could not be created.",
                                       "source bin could not be created.",
                                       "timeeventgen element could not be created."};
    // makeShell gets the pipeline's name and the failure texts for the pipeline, the source bin
    // and the time-event element; a false return stops the build.
    if (!makeShell(kTexts))
        return false;
    return isRtsp() ? buildRtsp(codec) : buildHttp(codec);
}

bool COrvoVideoPipeline::buildRtsp(VideoCodec codec) {
    GstElement* source = gst::CreateRtspSource("source");
    if (!addSource(source, "RTSP source element could not be created."))
        return false;
    GstElement* depay = nullptr;
    GstElement* parse = nullptr;
    // The parser is made only when the depayloader exists, so a missing depayloader leaves both
    // null and the check below reports the depayload failure, not the parser's.
    switch (codec) {
    case handler_impl::VideoCodec_MJPEG:
        depay = gst::CreateRtpJpegDepay("videodepay");
        parse = depay ? gst_element_factory_make("kr_jpegparse", "videoparse") : nullptr;
        break;
    case handler_impl::VideoCodec_MPEG4:
        depay = gst::CreateRtpMp4vDepay("videodepay");
        parse = depay ? gst::CreateMpeg4VideoParse("videoparse") : nullptr;
        break;
    case handler_impl::VideoCodec_H264:
        depay = gst::CreateRtpH264Depay("videodepay");
        if (depay)
            g_object_set(depay, "set-delta-unit", TRUE, nullptr);
        parse = depay ? gst::CreateH264Parse("videoparse") : nullptr;
        if (parse)
            g_object_set(parse, "passthru-delta-unit", TRUE, nullptr);
        break;
    default:
        // Any other codec is refused with (13, 3) before any depayloader or parser is made.
        return fail(CError(13, 3, "Unknown Codec Type"));
    }
    if (!add(depay))
        return fail("video depayload element could not be created.");
    if (!add(parse))
        return fail("video parse element could not be created.");
    // The RTSP source's pads appear only at run time, so pad-added links each new one to the
    // time-event element's sink; each sdp-media signal is answered by
    // on_sdp_media_setup_video_only.
    g_signal_connect(source, "pad-added", G_CALLBACK(on_pad_added), timeEvent());
    g_signal_connect(source, "sdp-media", G_CALLBACK(on_sdp_media_setup_video_only), nullptr);
    // The static chain runs time-event element, depayloader, parser; the source joins it through
    // pad-added.
    if (!gst_element_link_many(timeEvent(), depay, parse, nullptr))
        return fail("video elements could not be linked.");
    // The parser's output is exposed through a ghost pad, with a failure text for each of the two
    // steps.
    return ghost(parse, "source pad for parse element could not be created.",
                 "ghost pad for parse element could not be created.");
}

bool COrvoVideoPipeline::buildHttp(VideoCodec codec) {
    GstElement* source = gst::CreateHttpSource("source");
    if (!addSource(source, "HTTP source element could not be created."))
        return false;
    GstElement* parse = nullptr;
    switch (codec) {
    case handler_impl::VideoCodec_MPEG4:
        parse = gst::CreateMpeg4VideoParse("videoparse");
        if (!parse)
            return fail("MPEG4 parse element could not be created.");
        g_object_set(parse, "default-profile", 3, "send-user-data-event", TRUE, nullptr);
        break;
    case handler_impl::VideoCodec_H264:
        parse = gst::CreateH264Parse("videoparse");
        if (!parse)
            return fail("H264 parse element could not be created.");
        g_object_set(parse, "access-unit", FALSE, nullptr);
        break;
    case handler_impl::VideoCodec_MJPEG:
        parse = gst_element_factory_make("kr_jpegparse", "parser");
        if (!parse)
            return fail("MJPEG parser element could not be created.");
        break;
    default:
        return fail(CError(13, 3, "Unknown Codec Type"));
    }
    add(parse);
    GstElement* demux = add(gst_element_factory_make("multipartdemux", "demux"));
    if (!demux)
        return fail("demux element could not be created.");
    GstPad* parserSink = gst_element_get_static_pad(parse, "sink");
    if (!parserSink)
        return fail("sink pad for parse element could not be created.");
    // The parser (in the bin) keeps its pad alive as long as the handler can
    // run.
    gst_object_unref(parserSink);
    g_signal_connect(demux, "pad-added", G_CALLBACK(on_demux_pad_added), parserSink);
    // The parser is not linked here: multipartdemux creates its pads at run time, and
    // on_demux_pad_added links each one toward the parser's sink.
    if (!gst_element_link_many(source, timeEvent(), demux, nullptr))
        return fail("source elements could not be linked.");
    return ghost(parse, "source pad for parser element could not be created.",
                 "ghost pad for parser element could not be created.");
}

// Links a new pad to the sink of the element passed as user data only while that sink is unlinked,
// so a later pad stays unlinked; a missing sink is ignored.
void on_pad_added(GstElement*, GstPad* pad, gpointer next) {
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(next), "sink");
    if (!sink)
        return;
    if (!gst_pad_is_linked(sink))
        gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

// Answers TRUE only for a media name equal to video, case included; g_strcmp0 treats a null name
// as unequal, so it gets FALSE.
gboolean on_sdp_media_setup_video_only(GstElement*, gpointer mediaName, gpointer) {
    return g_strcmp0(static_cast<const char*>(mediaName), "video") == 0;
}

void on_demux_pad_added(GstElement*, GstPad* pad, gpointer parserSink) {
    // No current caps gives an empty text, which matches neither name, so the pad keeps its caps.
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gchar* text = caps ? gst_caps_to_string(caps) : g_strdup("");
    if (caps)
        gst_caps_unref(caps);
    GstCaps* relabelled = nullptr;
    // The whole caps text is compared ignoring case: VIDEO/H264 matches, but a text with fields
    // after the media type does not.
    if (g_ascii_strcasecmp(text, "video/mpeg4") == 0)
        relabelled = gst_caps_new_simple("video/mpeg", "mpegversion", G_TYPE_INT, 4, "systemstream", G_TYPE_BOOLEAN,
                                         FALSE, "decode_buf", G_TYPE_INT, kMpeg4DecodeBuffer, nullptr);
    else if (g_ascii_strcasecmp(text, "video/h264") == 0)
        relabelled = gst_caps_new_empty_simple("video/x-h264");
    g_free(text);
    if (relabelled) {
        // gst_pad_set_caps does not take the caller's reference, so it is dropped here.
        gst_pad_set_caps(pad, relabelled);
        gst_caps_unref(relabelled);
    }
    // The pad, relabelled or not, is handed to linkDemuxPad with the parser's sink; the last
    // argument names this handler.
    linkDemuxPad(pad, GST_PAD(parserSink), "on_demux_pad_added");
}

} // namespace orvo_controller
} // namespace kestrel
