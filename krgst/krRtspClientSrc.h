// "kr_rtspclientsrc": an RTSP client source with the interface of the RTSP
// source the factories hand out (elementFactory.h), built on GStreamer's RTSP
// and SDP libraries, with RTP carried inside the RTSP connection (TCP
// interleaved) and no jitter buffer, session manager or queue between the
// socket and the pads.
//
// Properties: "location" (rtsp:// URL; credentials in it are ignored),
// "user-id" and "user-pw" (Digest or Basic, as the camera asks),
// "stall-timeout" (milliseconds without an RTP packet while PLAYING before
// the stall error of krStreamError.h is posted once; 0: never),
// "tcp-timeout" (microseconds to wait for the connection and each answer).
// Signals: "sdp-media" (element, const gchar* media name, GstCaps* of the
// medium, transfer none for both; returns gboolean) once per medium of the
// presentation before setup, on the streaming thread: FALSE keeps the medium
// from being set up (without a handler every medium is set up);
// "pad-added" once per medium set up ("stream_%u", caps application/x-rtp
// with "media", "clock-rate", "encoding-name" and the SDP's attributes),
// then "no-more-pads".
//
// States: READY->PAUSED starts the element's task, which connects, sends
// DESCRIBE and SETUP and adds the pads, and answers NO_PREROLL (a live
// source); PLAYING sends PLAY and the task then reads the connection in
// large blocking reads and pushes each read's packets per pad as one buffer
// list, timed by their unwrapped RTP timestamps (camera time, starting at
// the running time of the first packet's arrival). Keep-alives
// (GET_PARAMETER, or OPTIONS where the camera does not list GET_PARAMETER)
// go out every half session time-out. PAUSED->READY stops the task and
// sends TEARDOWN. A closed connection is a GST_RESOURCE_ERROR_READ error; a
// refused request an error of GST_RESOURCE_ERROR (NOT_AUTHORIZED for 401,
// NOT_FOUND for 404, OPEN_READ otherwise).
//
// A camera that answers SETUP with 461 (it will not carry RTP in the RTSP
// connection) gets the library's rtspsrc-based source ("kr_rtspsrc", any
// transport) as a child of this element (a bin for that reason), whose
// pads are ghosted here; its address (host:port) is remembered for the
// process, so later sources for it start with the child at once.
//
// Ownership: the element owns its task, connection and pads; the caps
// handed to "sdp-media" live for the emission only. Properties may be set
// from any thread; "location" and the credentials are read when the task
// starts.
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

// Registers "kr_rtspclientsrc" in `plugin`; the static plug-in calls it.
gboolean RegisterRtspClientSrc(GstPlugin* plugin);

} // namespace gst
} // namespace kestrel
