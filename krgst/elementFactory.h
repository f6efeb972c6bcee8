// Element factories of the media library. Each takes the new element's name
// and returns a new floating element (transfer floating, as
// gst_element_factory_make), or null when the element cannot be made (its
// plug-in is missing). The library's static plug-in must be registered first
// (RegisterStaticPlugin, krPlugin.h); the factories register it themselves
// when the caller did not.
//
// What callers rely on, beyond the wrapped element's own properties:
// - CreateRtspSource: "location", "user-id", "user-pw"; "pad-added" once per
//   stream that was set up; "sdp-media" (element, const gchar* media name,
//   GstCaps* of the medium; returns gboolean) once per medium of the
//   presentation before setup: a handler answering FALSE keeps that medium
//   from being set up. Without a handler every medium is set up. Transport is
//   RTP over the RTSP connection (TCP interleaved) with a short jitter
//   buffer.
// - CreateHttpSource: "location", "user-id", "user-pw"; a live source with
//   one "src" pad.
// - CreateRtpH264Depay: boolean "set-delta-unit" (default TRUE): when FALSE
//   the depayloader's output carries no delta-unit flags.
// - CreateH264Parse: booleans "passthru-delta-unit" (default FALSE) and
//   "access-unit" (default TRUE); see krH264Parse.cpp for what each does.
// - CreateMpeg4VideoParse: integer "default-profile" (default -1: none) and
//   boolean "send-user-data-event" (default FALSE); see krMpeg4VideoParse.cpp.
// - The other depayloaders: the 1.x elements as they are ("sink", "src").
#pragma once

#include <gst/gst.h>

namespace kestrel {
namespace gst {

GstElement* CreateRtspSource(const char* name);
GstElement* CreateHttpSource(const char* name);
GstElement* CreateRtpMp4vDepay(const char* name);
GstElement* CreateRtpJpegDepay(const char* name);
GstElement* CreateRtpH264Depay(const char* name);
GstElement* CreateRtpMp4gDepay(const char* name);
GstElement* CreateH264Parse(const char* name);
GstElement* CreateMpeg4VideoParse(const char* name);

// Jitter buffer of the RTSP source: TCP delivers in order, so it only has to
// absorb the camera's send jitter.
constexpr unsigned kRtspLatencyMs = 100;
// Seconds without data or an answer before a source gives up with an error.
constexpr unsigned kSourceTimeoutSeconds = 10;

} // namespace gst
} // namespace kestrel
