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

// RTP payload types of the dynamic payloads: the video's, the audio's.
constexpr int kVideoPayloadType = 96;
constexpr int kAudioPayloadType = 97;
// Audio per RTP packet.
constexpr int kAudioPacketMs = 20;

// The payloader named `name` that carries `codec`; config goes with every
// key frame so that a client joining a shared medium can decode from the
// next one.
std::string payloaderOf(EMediumCodec codec, const std::string& name) {
    const std::string pt = " pt=" + std::to_string(kVideoPayloadType);
    switch (codec) {
    case EMediumCodec::H264:
        return "rtph264pay name=" + name + pt + " config-interval=-1";
    case EMediumCodec::Mjpeg:
        return "rtpjpegpay name=" + name + " pt=26";
    case EMediumCodec::Mpeg4:
        return "rtpmp4vpay name=" + name + pt + " config-interval=-1 max-ptime=1";
    }
    return "";
}

std::string audioChainOf(EAudioCodec codec) {
    return audioEncoderDescription(codec, kAudioPacketMs) + " ! " +
           audioPayloaderDescription(codec, "pay0", kAudioPayloadType);
}

// The medium's bin: the video encoder of `video` with its payloader and,
// on a path of the audio input, the audio encoder and payloader beside it
// (or alone, when the encoder carries no such video stream). The path's
// own stream is pay0: the video, or the audio on an audio path.
GstElement* mediumBin(const SMediumRoute& route, const std::optional<SMediumSettings>& video, std::string& error) {
    if (!route.audio) {
        return buildEncoderBin(*video, payloaderOf(video->codec, "pay0"), error);
    }
    if (!video) {
        return buildBin(audioChainOf(*route.audio), error);
    }
    return buildEncoderBin(*video, payloaderOf(video->codec, "pay1") + "  " + audioChainOf(*route.audio), error);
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

// GstPadProbeCallback on rtpbin's send_rtp_src_N of a medium, the RTP
// session's way out, which the RTSP server links to the transports of the
// clients that set the stream up. A stream of the presentation that no
// client set up (a host that asked for the audio alone) has none; once the
// medium stops holding its streams back for preparing, its packets go
// nowhere, as on a camera, rather than failing the whole medium with
// not-linked.
GstPadProbeReturn dropWhenNoClientSetItUp(GstPad* pad, GstPadProbeInfo*, gpointer) {
    return gst_pad_is_linked(pad) || gst_pad_is_blocked(pad) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

// rtpbin's GstElement::pad-added.
void onSessionPadAdded(GstElement*, GstPad* pad, gpointer) {
    gchar* name = gst_pad_get_name(pad);
    if (g_str_has_prefix(name, "send_rtp_src_")) {
        gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &dropWhenNoClientSetItUp, nullptr, nullptr);
    }
    g_free(name);
}

// GstBin::deep-element-added of a medium's pipeline: its rtpbin.
void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr && g_strcmp0(GST_OBJECT_NAME(factory), "rtpbin") == 0) {
        g_signal_connect(element, "pad-added", G_CALLBACK(&onSessionPadAdded), nullptr);
    }
}

// GstRTSPMediaFactory::media-configure: the pipeline holds the medium's
// bin and gets the RTP sessions when the medium is prepared.
void onMediaConfigure(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer) {
    GstElement* element = gst_rtsp_media_get_element(media);
    GstObject* pipeline = gst_object_get_parent(GST_OBJECT(element));
    if (pipeline != nullptr) {
        g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&onElementAdded), nullptr);
        gst_object_unref(pipeline);
    }
    gst_object_unref(element);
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

// Makes the medium of `bin` (its payloaders pay0, pay1, ...) answer that
// it cannot seek, and count the frames of pay0 in `frames`.
void watchPayloaders(GstElement* bin, const FrameCounter& frames) {
    for (int index = 0;; ++index) {
        const std::string name = "pay" + std::to_string(index);
        GstElement* payloader = gst_bin_get_by_name(GST_BIN(bin), name.c_str());
        if (payloader == nullptr) {
            return;
        }
        GstPad* pad = gst_element_get_static_pad(payloader, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_UPSTREAM, &answerNotSeekable, nullptr, nullptr);
        gst_object_unref(pad);
        if (index == 0) {
            pad = gst_element_get_static_pad(payloader, "sink");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &countFrame, new FrameCounter(frames), &freeCounter);
            gst_object_unref(pad);
        }
        gst_object_unref(payloader);
    }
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
    if (!snapshot.settings && !data->route.audio) {
        GST_INFO("no encoder stream %d for %s", data->route.cameraStream, url->abspath);
        return nullptr;
    }
    std::string error;
    GstElement* bin = mediumBin(data->route, snapshot.settings, error);
    if (bin == nullptr) {
        GST_ERROR("%s", error.c_str());
        return nullptr;
    }
    watchPayloaders(bin, data->frames);
    GST_INFO("%s: %s%s%s (generation %u)", url->abspath,
             snapshot.settings ? snapshot.settings->describe().c_str() : "no video",
             data->route.audio ? ", audio " : "", data->route.audio ? audioCodecName(*data->route.audio) : "",
             snapshot.generation);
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
    g_signal_connect(base, "media-configure", G_CALLBACK(&onMediaConfigure), nullptr);
    return base;
}

} // namespace camsim
} // namespace kestrel
