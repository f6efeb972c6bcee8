// COrvoAudioPipeline and its pad callbacks (see orvoAudioPipeline.h).
#include "orvolib/orvoAudioPipeline.h"

#include <cstdlib>

#include "krgst/elementFactory.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::CError;
using handler_impl::AudioCodec;

namespace {

constexpr int kG726BitRates[] = {16000, 24000, 32000, 40000};
constexpr int kNarrowbandRate = 8000;
constexpr int kBitsPerKbit = 1000;
constexpr int kG726Bits32k = 32000;
constexpr guint64 kHttpResyncTolerance = GST_SECOND;  // the rate of an "audio/32kadpcm" part

// The samples of one AAC frame (AAC-LC, as cameras send it).
constexpr guint64 kAacFrameSamples = 1024;

// Buffer probe on the AAC parser's output: a frame without a duration (the
// parser passes the depayloader's frames on as they are) gets one frame's
// worth at the stream's rate, so that the host can tell where each ends.
GstPadProbeReturn stampAacDuration(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = gst_pad_probe_info_get_buffer(info);
    if (!buffer || GST_BUFFER_DURATION_IS_VALID(buffer))
        return GST_PAD_PROBE_OK;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gint rate = 0;
    if (caps)
        gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &rate);
    if (caps)
        gst_caps_unref(caps);
    if (rate <= 0)
        return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale_int(kAacFrameSamples, GST_SECOND, rate);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

} // namespace

void COrvoAudioPipeline::stampAacDurations(GstElement* parser) {
    GstPad* pad = gst_element_get_static_pad(parser, "src");
    if (!pad)
        return;
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, stampAacDuration, nullptr, nullptr);
    gst_object_unref(pad);
}

int G726DefaultBitRate(const std::string& kbits) {
    char* end = nullptr;
    const long value = std::strtol(kbits.c_str(), &end, 10);
    if (kbits.empty() || *end != '\0')
        return kFallbackG726BitRate;
    for (int rate : kG726BitRates)
        if (value * kBitsPerKbit == rate)
            return rate;
    return kFallbackG726BitRate;
}

COrvoAudioPipeline::COrvoAudioPipeline(const std::string& url, AudioCodec codec, const std::string& bitRateKbits,
                                       const device_handler::CAuthentication& auth)
    : COrvoPipelineBuilder(url), m_bitRate(bitRateKbits) {
    finish(build(codec), auth);
}

bool COrvoAudioPipeline::build(AudioCodec codec) {
    static const SShellTexts kTexts = {"audio-pipeline", "audio pipeline could not be created.",
                                       "audio source bin could not be created.",
                                       "audio timeeventgen element could not be created."};
    if (!makeShell(kTexts))
        return false;
    return isRtsp() ? buildRtsp(codec) : buildHttp(codec);
}

GstElement* COrvoAudioPipeline::makeG726Parser() {
    GstElement* parser = gst_element_factory_make("kr_g726parse", "g726parser");
    if (parser)
        g_object_set(parser, "default-bitrate", G726DefaultBitRate(m_bitRate), nullptr);
    return parser;
}

bool COrvoAudioPipeline::buildRtsp(AudioCodec codec) {
    static const char* const kG711Missing = "audio kr_g711parse element could not be created.";
    if (!addSource(gst::CreateRtspSource("source"), "audio source element could not be created."))
        return false;
    // Times from the camera's RTP clock alone: a camera that sends its sound
    // in bursts (G.726 in 256 ms blocks) makes times from the arrival jitter
    // by more than a parser takes for jitter, and the sound would jump.
    gst_util_set_object_arg(G_OBJECT(source()), "buffer-mode", "none");
    GstElement* depay = nullptr;
    GstElement* parse = nullptr;
    const char* depayMissing = nullptr;
    const char* parseMissing = nullptr;
    switch (codec) {
    case handler_impl::AudioCodec_G711ALaw:
        depay = gst_element_factory_make("rtppcmadepay", "audiodepay");
        depayMissing = "audio rtppcmadepay element could not be created.";
        parse = gst_element_factory_make("kr_g711parse", "g711parser");
        parseMissing = kG711Missing;
        break;
    case handler_impl::AudioCodec_G711MuLaw:
        depay = gst_element_factory_make("rtppcmudepay", "audiodepay");
        depayMissing = "audio rtppcmudepay element could not be created.";
        parse = gst_element_factory_make("kr_g711parse", "g711parser");
        parseMissing = kG711Missing;
        break;
    case handler_impl::AudioCodec_G726:
        depay = gst_element_factory_make("rtpg726depay", "audiodepay");
        depayMissing = "audio rtpg726depay element could not be created.";
        parse = makeG726Parser();
        parseMissing = "audio kr_g726parse element could not be created.";
        break;
    case handler_impl::AudioCodec_AAC:
        depay = gst::CreateRtpMp4gDepay("depay");
        depayMissing = "rtpmp4gdepay element could not be created.";
        parse = gst_element_factory_make("aacparse", "parse");
        parseMissing = "aacparser element could not be created.";
        break;
    default:
        return fail(CError(13, 3, "Audio codec is not supported"));
    }
    // Whatever was made goes into the bin, so that a failure releases it.
    add(depay);
    add(parse);
    if (!depay)
        return fail(depayMissing);
    if (!parse)
        return fail(parseMissing);
    g_signal_connect(source(), "pad-added", G_CALLBACK(on_RTSP_audio_pad_added), timeEvent());
    g_signal_connect(source(), "sdp-media", G_CALLBACK(on_sdp_media_setup_audio_only), nullptr);
    if (!gst_element_link_many(timeEvent(), depay, parse, nullptr))
        return fail(CError(2, 0, "error encountered linking pipeline elements."));
    if (codec == handler_impl::AudioCodec_AAC)
        stampAacDurations(parse);
    return ghost(parse, "source pad for parse element could not be created.",
                 "ghost pad for parse element could not be created.");
}

bool COrvoAudioPipeline::buildHttp(AudioCodec codec) {
    if (!addSource(gst::CreateHttpSource("source"), "HTTP source element could not be created."))
        return false;
    GstElement* parse = nullptr;
    switch (codec) {
    case handler_impl::AudioCodec_G711MuLaw:
        parse = add(gst_element_factory_make("kr_g711parse", "g711parser"));
        if (!parse)
            return fail("audio kr_g711parse element could not be created.");
        break;
    case handler_impl::AudioCodec_G726:
        parse = add(makeG726Parser());
        if (!parse)
            return fail("audio kr_g726parse element could not be created.");
        break;
    default:
        return fail(CError(13, 3, "Unknown audio codec Type"));
    }
    // The parts carry their arrival times: they come in bursts of up to a
    // part's length (256 ms of G.726), later still on a busy host, so within
    // kHttpResyncTolerance that is jitter and only a longer silence a gap.
    g_object_set(parse, "resync-tolerance", kHttpResyncTolerance, nullptr);
    GstElement* demux = add(gst_element_factory_make("multipartdemux", "demux"));
    if (!demux)
        return fail("demux element could not be created.");
    g_signal_connect(demux, "pad-added", G_CALLBACK(on_audio_demux_pad_added), parse);
    if (!gst_element_link_many(source(), timeEvent(), demux, nullptr))
        return fail(CError(2, 0, "error encountered linking pipeline elements."));
    return ghost(parse, "source pad for parse element could not be created.",
                 "ghost pad for parse element could not be created.");
}

void on_RTSP_audio_pad_added(GstElement*, GstPad* pad, gpointer timeEvent) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    gchar* text = gst_caps_to_string(caps);
    gst_caps_unref(caps);
    const bool audio = g_strrstr(text, "audio") != nullptr;
    g_free(text);
    if (!audio)
        return;
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(timeEvent), "sink");
    if (!sink)
        return;
    if (!gst_pad_is_linked(sink))
        gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

gboolean on_sdp_media_setup_audio_only(GstElement*, gpointer mediaName, gpointer) {
    return g_strcmp0(static_cast<const char*>(mediaName), "audio") == 0;
}

namespace {

// The caps a multipart part's own type stands for, null when the pad's caps
// are to stay as they are.
GstCaps* relabelledAudioCaps(const GstStructure* part) {
    const char* name = gst_structure_get_name(part);
    if (g_ascii_strcasecmp(name, "audio/pcmu") == 0)
        return gst_caps_new_simple("audio/x-mulaw", "rate", G_TYPE_INT, kNarrowbandRate, "channels", G_TYPE_INT, 1,
                                   nullptr);
    if (g_ascii_strcasecmp(name, "audio/32kadpcm") == 0)
        return gst_caps_new_simple("audio/x-adpcm", "rate", G_TYPE_INT, kNarrowbandRate, "channels", G_TYPE_INT, 1,
                                   "layout", G_TYPE_STRING, "g726", "bitrate", G_TYPE_INT, kG726Bits32k, nullptr);
    // A bare G.726 part: its bit rate is the one the parser was given.
    if (g_ascii_strcasecmp(name, "audio/x-adpcm") == 0 && !gst_structure_has_field(part, "bitrate"))
        return gst_caps_new_simple("audio/x-adpcm", "rate", G_TYPE_INT, kNarrowbandRate, "channels", G_TYPE_INT, 1,
                                   "layout", G_TYPE_STRING, "g726", nullptr);
    return nullptr;
}

} // namespace

void on_audio_demux_pad_added(GstElement*, GstPad* pad, gpointer parser) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstCaps* relabelled = caps && !gst_caps_is_empty(caps) ? relabelledAudioCaps(gst_caps_get_structure(caps, 0))
                                                            : nullptr;
    if (caps)
        gst_caps_unref(caps);
    if (relabelled) {
        gst_pad_set_caps(pad, relabelled);
        gst_caps_unref(relabelled);
    }
    GstPad* sink = gst_element_get_static_pad(GST_ELEMENT(parser), "sink");
    if (!sink)
        return;
    linkDemuxPad(pad, sink, "on_audio_demux_pad_added");
    gst_object_unref(sink);
}

} // namespace orvo_controller
} // namespace kestrel
