// The GStreamer pipeline of one host video stream, and the pad callbacks it
// uses. Two shapes, by the stream URL's scheme:
//
//   RTSP: video-pipeline( srcbin( source(RTSP, video medium only) ~pad-added~>
//         time_event_gen_filter ! videodepay ! videoparse ) ghost "src" )
//   HTTP: video-pipeline( srcbin( source(HTTP) ! time_event_gen_filter !
//         demux(multipart) ~pad-added~> videoparse ) ghost "src" )
//
// The shell, the credentials and the ghost pad: orvoPipelineBuilder.h.
//
// Threads: built on the controller's worker. The callbacks run on GStreamer
// streaming threads and touch only pads.
#pragma once

#include <gst/gst.h>

#include <string>

#include "handlerkit/dhiCodecs.h"
#include "hostapi/handlerapi.h"
#include "orvolib/orvoPipelineBuilder.h"

namespace kestrel {
namespace orvo_controller {

class COrvoVideoPipeline : public COrvoPipelineBuilder {
public:
    // Builds the pipeline for `url`; on failure error() tells which step
    // failed (2, 3, the step's message) or that the codec is unknown
    // (13, 3, "Unknown Codec Type"), and nothing is kept.
    COrvoVideoPipeline(const std::string& url, handler_impl::VideoCodec codec,
                       const device_handler::CAuthentication& auth);

private:
    bool build(handler_impl::VideoCodec codec);
    bool buildRtsp(handler_impl::VideoCodec codec);
    bool buildHttp(handler_impl::VideoCodec codec);
};

// RTSP source "pad-added": links the new pad to `next`'s "sink" pad.
void on_pad_added(GstElement* source, GstPad* pad, gpointer next);
// Multipart demultiplexer "pad-added": relabels "video/mpeg4" and
// "video/h264" parts with the caps the parsers know, then links the pad to
// `parserSink` when the parser takes its caps (linkDemuxPad).
void on_demux_pad_added(GstElement* demux, GstPad* pad, gpointer parserSink);
// RTSP source "sdp-media": TRUE only for the video medium.
gboolean on_sdp_media_setup_video_only(GstElement* element, gpointer mediaName, gpointer second);

} // namespace orvo_controller
} // namespace kestrel
