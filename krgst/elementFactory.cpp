// Element factories of the media library (see elementFactory.h).
#include "krgst/elementFactory.h"

#include "krgst/krPlugin.h"

namespace kestrel {
namespace gst {

namespace {

GstElement* make(const char* factory, const char* name) {
    RegisterStaticPlugin();
    return gst_element_factory_make(factory, name);
}

} // namespace

GstElement* CreateRtspSource(const char* name) {
    GstElement* source = make("kr_rtspsrc", name);
    if (!source)
        return nullptr;
    // RTP inside the RTSP connection: no UDP ports to open, and no wait for
    // UDP data that a camera behind a firewall never sends.
    gst_util_set_object_arg(G_OBJECT(source), "protocols", "tcp");
    g_object_set(source, "latency", kRtspLatencyMs, "tcp-timeout",
                 static_cast<guint64>(kSourceTimeoutSeconds) * G_USEC_PER_SEC, nullptr);
    return source;
}

GstElement* CreateHttpSource(const char* name) {
    GstElement* source = make("souphttpsrc", name);
    if (!source)
        return nullptr;
    // Timestamps from the pipeline clock on arrival: a multipart stream
    // carries none of its own.
    g_object_set(source, "is-live", TRUE, "do-timestamp", TRUE, "timeout", kSourceTimeoutSeconds, nullptr);
    return source;
}

GstElement* CreateRtpMp4vDepay(const char* name) { return make("rtpmp4vdepay", name); }
GstElement* CreateRtpJpegDepay(const char* name) { return make("rtpjpegdepay", name); }
GstElement* CreateRtpH264Depay(const char* name) { return make("kr_rtph264depay", name); }
GstElement* CreateRtpMp4gDepay(const char* name) { return make("rtpmp4gdepay", name); }
GstElement* CreateH264Parse(const char* name) { return make("kr_h264parse", name); }
GstElement* CreateMpeg4VideoParse(const char* name) { return make("kr_mpeg4videoparse", name); }

} // namespace gst
} // namespace kestrel
