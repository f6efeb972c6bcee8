// The GStreamer pipeline of one host audio stream, and the pad callbacks it
// uses. Two shapes, by the stream URL's scheme:
//
//   RTSP: audio-pipeline( srcbin( source(RTSP, audio medium only) ~pad-added~>
//         time_event_gen_filter ! depayloader ! parser ) ghost "src" )
//   HTTP: audio-pipeline( srcbin( source(HTTP) ! time_event_gen_filter !
//         demux(multipart) ~pad-added~> parser ) ghost "src" )
//
// The shell, the credentials, the stall watch and the ghost pad:
// orvoPipelineBuilder.h.
//
// Threads: built on the controller's worker. The callbacks run on GStreamer
// streaming threads and touch only pads.
#pragma once

#include <gst/gst.h>

#include <string>

#include "handlerkit/dhiCodecs.h"
#include "orvolib/orvoPipelineBuilder.h"

namespace kestrel {
namespace orvo_controller {

// The G.726 bit rate a parser falls back on when the stored one is missing
// or no G.726 rate (the camera's encoder default).
constexpr int kFallbackG726BitRate = 32000;

// The parser's "default-bitrate" for the stored bit rate `kbits` (kbit/s as
// text): the rate in bit/s when it is one G.726 has, else
// kFallbackG726BitRate. Never 0.
int G726DefaultBitRate(const std::string& kbits);

class COrvoAudioPipeline : public COrvoPipelineBuilder {
public:
    // Builds the pipeline for `url`; `bitRateKbits` is the stored bit rate
    // (G.726 only). On failure error() tells which step failed (2, 3, the
    // step's message; 2, 0 for a link), or that the codec is not served on
    // that transport (13, 3), and nothing is kept.
    COrvoAudioPipeline(const std::string& url, handler_impl::AudioCodec codec, const std::string& bitRateKbits,
                       const device_handler::CAuthentication& auth);

private:
    bool build(handler_impl::AudioCodec codec);
    bool buildRtsp(handler_impl::AudioCodec codec);
    bool buildHttp(handler_impl::AudioCodec codec);
    GstElement* makeG726Parser();
    // Gives the AAC parser's frames their durations where they come without.
    static void stampAacDurations(GstElement* parser);

    const std::string m_bitRate;
};

// RTSP source "pad-added": links a pad whose caps name audio to `timeEvent`'s
// "sink" pad.
void on_RTSP_audio_pad_added(GstElement* source, GstPad* pad, gpointer timeEvent);
// RTSP source "sdp-media": TRUE only for the audio medium.
gboolean on_sdp_media_setup_audio_only(GstElement* element, gpointer mediaName, gpointer second);
// Multipart demultiplexer "pad-added", `parser` the pipeline's parser. By the
// name of the pad's caps (any case):
// - "audio/pcmu": relabelled audio/x-mulaw, 8000 Hz, one channel;
// - "audio/32kadpcm": relabelled audio/x-adpcm, layout g726, 8000 Hz, one
//   channel, 32 kbit/s;
// - "audio/x-adpcm" without a bit rate: the same without the bit rate, which
//   the parser then takes from its "default-bitrate";
// - audio/x-mulaw and audio/x-adpcm with a bit rate (GStreamer's own mapping
//   of "audio/basic" and "audio/G726-NN" parts) stay as they are;
// then linked to the parser's "sink" pad when the parser takes them
// (linkDemuxPad); anything else is dropped.
void on_audio_demux_pad_added(GstElement* demux, GstPad* pad, gpointer parser);

} // namespace orvo_controller
} // namespace kestrel
