// The GStreamer pipeline of one host video stream, and the pad callbacks it
// uses. Two shapes, by the stream URL's scheme:
//
//   RTSP: video-pipeline( srcbin( source(RTSP, video medium only) ~pad-added~>
//         time_event_gen_filter ! videodepay ! videoparse ) ghost "src" )
//   HTTP: video-pipeline( srcbin( source(HTTP) ! time_event_gen_filter !
//         demux(multipart) ~pad-added~> videoparse ) ghost "src" )
//
// The source gets the camera's credentials as its "user-id" and "user-pw"
// properties; the URL carries none.
//
// Threads: built on the controller's worker. The callbacks run on GStreamer
// streaming threads and touch only pads.
#pragma once

#include <gst/gst.h>

#include <string>

#include "handlerkit/dhiCodecs.h"
#include "hostapi/handlerapi.h"
#include "krgst/refGptr.h"

namespace kestrel {
namespace orvo_controller {

class COrvoVideoPipeline {
public:
    // Builds the pipeline for `url`; on failure error() tells which step
    // failed (2, 3, the step's message) or that the codec is unknown
    // (13, 3, "Unknown Codec Type"), and nothing is kept.
    COrvoVideoPipeline(const std::string& url, handler_impl::VideoCodec codec, const std::string& user,
                       const std::string& password);

    const device_handler::CError& error() const { return m_error; }
    GstPipeline* pipeline() const { return m_pipeline.get(); }
    GstElement* source() const { return m_source.get(); }
    GstPad* ghostPad() const { return m_ghost; }  // owned by the source bin
    bool isRtsp() const { return m_rtsp; }

private:
    bool fail(const char* message);
    bool fail(const device_handler::CError& error);
    bool build(handler_impl::VideoCodec codec);
    bool buildRtsp(handler_impl::VideoCodec codec);
    bool buildHttp(handler_impl::VideoCodec codec);
    bool ghost(GstElement* parser, const char* padMissing, const char* ghostMissing);
    // Adds `element` to the source bin (which takes the floating reference).
    GstElement* add(GstElement* element);

    const std::string m_url;
    const bool m_rtsp;
    device_handler::CError m_error;
    gst::ref_gptr<GstPipeline> m_pipeline;
    gst::ref_gptr<GstElement> m_source;
    GstElement* m_bin = nullptr;       // owned by the pipeline
    GstElement* m_timeEvent = nullptr;  // owned by the bin
    GstPad* m_ghost = nullptr;
};

// RTSP source "pad-added": links the new pad to `next`'s "sink" pad.
void on_pad_added(GstElement* source, GstPad* pad, gpointer next);
// Multipart demultiplexer "pad-added": relabels "video/mpeg4" and
// "video/h264" parts with the caps the parsers know, then links the pad to
// `parserSink`.
void on_demux_pad_added(GstElement* demux, GstPad* pad, gpointer parserSink);
// RTSP source "sdp-media": TRUE only for the video medium.
gboolean on_sdp_media_setup_video_only(GstElement* element, gpointer mediaName, gpointer second);

} // namespace orvo_controller
} // namespace kestrel
