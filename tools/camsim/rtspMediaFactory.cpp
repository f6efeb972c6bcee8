#include "tools/camsim/rtspMediaFactory.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <string>

GST_DEBUG_CATEGORY_STATIC(camsim_media_factory_debug);
#define GST_CAT_DEFAULT camsim_media_factory_debug

namespace kestrel {
namespace camsim {

namespace {

// What a factory keeps beside its GObject part.
struct SFactoryData {
    SMediumRoute route;
    const MediumLookup* lookup = nullptr;
    CMediaCounters* counters = nullptr;
    FrameCounter frames;  // the path's frames sent
};

// The payloader that carries `codec` as the medium's first stream; config
// goes with every key frame so that a client joining a shared medium can
// decode from the next one.
std::string payloaderOf(EMediumCodec codec) {
    switch (codec) {
    case EMediumCodec::H264:
        return "rtph264pay name=pay0 pt=96 config-interval=-1";
    case EMediumCodec::Mjpeg:
        return "rtpjpegpay name=pay0 pt=26";
    case EMediumCodec::Mpeg4:
        return "rtpmp4vpay name=pay0 pt=96 config-interval=-1 max-ptime=1";
    }
    return "";
}

// GstPadProbeCallback on the payloader's source pad: a camera's live
// picture cannot be sought, so the medium says so. Left to the test
// source, the medium would count as seekable, and the RTSP server would
// answer each PLAY that carries a Range header (as most clients send) with
// a flushing seek of the shared pipeline: every viewer of the medium loses
// its data in flight, and a PLAY the server finishes in the gap before the
// next frame reaches the RTP session (under client churn on a loaded
// machine) finds no segment there and aborts the process (gst-rtsp-server
// 1.22 asserts in gst_rtsp_media_get_rates).
GstPadProbeReturn answerNotSeekable(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(query) != GST_QUERY_SEEKING) {
        return GST_PAD_PROBE_OK;
    }
    GstFormat format = GST_FORMAT_TIME;
    gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
    gst_query_set_seeking(query, format, FALSE, 0, -1);
    return GST_PAD_PROBE_HANDLED;
}

// GstPadProbeCallback on the payloader's sink pad: each buffer is one
// encoded frame.
GstPadProbeReturn countFrame(GstPad*, GstPadProbeInfo*, gpointer counter) {
    static_cast<FrameCounter*>(counter)->get()->fetch_add(1, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

void freeCounter(gpointer counter) {
    delete static_cast<FrameCounter*>(counter);
}

// Makes the medium of `bin` (with its payloader pay0) answer that it
// cannot seek, and count its frames in `frames`.
void watchPayloader(GstElement* bin, const FrameCounter& frames) {
    GstElement* payloader = gst_bin_get_by_name(GST_BIN(bin), "pay0");
    if (payloader == nullptr) {
        return;
    }
    GstPad* pad = gst_element_get_static_pad(payloader, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_UPSTREAM, &answerNotSeekable, nullptr, nullptr);
    gst_object_unref(pad);
    pad = gst_element_get_static_pad(payloader, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &countFrame, new FrameCounter(frames), &freeCounter);
    gst_object_unref(pad);
    gst_object_unref(payloader);
}

} // namespace

} // namespace camsim
} // namespace kestrel

extern "C" {

struct CamsimMediaFactory {
    GstRTSPMediaFactory parent;
    kestrel::camsim::SFactoryData* data;
};

struct CamsimMediaFactoryClass {
    GstRTSPMediaFactoryClass parent_class;
};

G_DEFINE_TYPE(CamsimMediaFactory, camsim_media_factory, GST_TYPE_RTSP_MEDIA_FACTORY)

static void camsim_media_factory_init(CamsimMediaFactory* self) {
    self->data = new kestrel::camsim::SFactoryData();
}

static void camsim_media_factory_finalize(GObject* object) {
    delete reinterpret_cast<CamsimMediaFactory*>(object)->data;
    G_OBJECT_CLASS(camsim_media_factory_parent_class)->finalize(object);
}

// GstRTSPMediaFactoryClass::gen_key: the cache is per factory, so the
// encoder generation alone tells media apart.
static gchar* camsim_media_factory_gen_key(GstRTSPMediaFactory* factory, const GstRTSPUrl*) {
    auto* data = reinterpret_cast<CamsimMediaFactory*>(factory)->data;
    return g_strdup_printf("generation-%u", (*data->lookup)(data->route).generation);
}

// GstRTSPMediaFactoryClass::create_element: the encoder's settings of now,
// as a bin with the payloader pay0. Null when the encoder carries no such
// stream, which the client answers with an error status.
static GstElement* camsim_media_factory_create_element(GstRTSPMediaFactory* factory, const GstRTSPUrl* url) {
    using namespace kestrel::camsim;
    auto* data = reinterpret_cast<CamsimMediaFactory*>(factory)->data;
    SMediumSnapshot snapshot = (*data->lookup)(data->route);
    if (!snapshot.settings) {
        GST_INFO("no encoder stream %d for %s", data->route.cameraStream, url->abspath);
        return nullptr;
    }
    std::string error;
    GstElement* bin = buildEncoderBin(*snapshot.settings, payloaderOf(snapshot.settings->codec), error);
    if (bin == nullptr) {
        GST_ERROR("%s", error.c_str());
        return nullptr;
    }
    watchPayloader(bin, data->frames);
    GST_INFO("%s: %s (generation %u)", url->abspath, snapshot.settings->describe().c_str(), snapshot.generation);
    data->counters->trackEncoder(G_OBJECT(bin));
    return bin;
}

static void camsim_media_factory_class_init(CamsimMediaFactoryClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = camsim_media_factory_finalize;
    GstRTSPMediaFactoryClass* factoryClass = GST_RTSP_MEDIA_FACTORY_CLASS(klass);
    factoryClass->gen_key = camsim_media_factory_gen_key;
    factoryClass->create_element = camsim_media_factory_create_element;
    GST_DEBUG_CATEGORY_INIT(camsim_media_factory_debug, "camsim_media_factory", 0,
                            "camera simulator's RTSP media");
}

} // extern "C"

namespace kestrel {
namespace camsim {

GstRTSPMediaFactory* CRtspMediaFactory::create(const SMediumRoute& route, const std::string& path,
                                               const MediumLookup& lookup, CMediaCounters& counters) {
    auto* factory = static_cast<CamsimMediaFactory*>(g_object_new(camsim_media_factory_get_type(), nullptr));
    factory->data->route = route;
    factory->data->lookup = &lookup;
    factory->data->counters = &counters;
    factory->data->frames = counters.frameCounter(path);
    GstRTSPMediaFactory* base = GST_RTSP_MEDIA_FACTORY(factory);
    gst_rtsp_media_factory_set_shared(base, TRUE);
    return base;
}

} // namespace camsim
} // namespace kestrel
