// "kr_g711parse" (see krG711Parse.h): one byte per sample and channel, so
// the bit rate is eight times the rate times the channels, and a block is
// one sample of every channel.
#include "krgst/krG711Parse.h"

#include "krgst/krCbrAudioParse.h"

GST_DEBUG_CATEGORY_STATIC(kr_g711parse_debug);
#define GST_CAT_DEFAULT kr_g711parse_debug

namespace kestrel {
namespace gst {

namespace {

// Used when the input caps leave "rate" or "channels" out, so bare "audio/x-alaw" caps are framed
// as 8000 Hz, one channel.
constexpr gint kDefaultRate = 8000;
constexpr gint kDefaultChannels = 1;
// Each G.711 sample and channel takes one byte.
constexpr guint kBitsPerSample = 8;

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-alaw; audio/x-mulaw"));
// The source template requires rate and channels, which configure always writes into the output
// caps.
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-alaw, rate = (int) [ 1, MAX ], channels = (int) [ 1, MAX ]; "
                    "audio/x-mulaw, rate = (int) [ 1, MAX ], channels = (int) [ 1, MAX ]"));

struct KrG711Parse {
    KrCbrAudioParse parent;
};

struct KrG711ParseClass {
    KrCbrAudioParseClass parent_class;
};

// KrCbrAudioParseClass::configure
gboolean configure(KrCbrAudioParse* parse, GstCaps* caps, SCbrAudioFormat* format) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gint rate = kDefaultRate;
    gint channels = kDefaultChannels;
    // A field that is present but not an integer leaves the default in place, because
    // gst_structure_get_int then returns FALSE without writing.
    if (gst_structure_has_field(s, "rate"))
        gst_structure_get_int(s, "rate", &rate);
    if (gst_structure_has_field(s, "channels"))
        gst_structure_get_int(s, "channels", &channels);
    if (rate <= 0 || channels <= 0) {
        GST_ELEMENT_ERROR(parse, STREAM, FORMAT, ("G.711 audio with a rate or channels of 0 or less"),
                          ("caps %" GST_PTR_FORMAT, caps));
        return FALSE;
    }
    // The output keeps the input's media type name, so A-law stays audio/x-alaw and µ-law stays
    // audio/x-mulaw.
    format->srcCaps = gst_caps_new_simple(gst_structure_get_name(s), "rate", G_TYPE_INT, rate, "channels", G_TYPE_INT,
                                          channels, nullptr);
    // Both factors are cast to unsigned before multiplying; for example 8000 Hz and 2 channels
    // give 8000 × 2 × 8 = 128000 bits per second.
    format->bitsPerSecond = static_cast<guint>(rate) * static_cast<guint>(channels) * kBitsPerSample;
    // A block is one sample of each channel, so frames are cut on whole sample frames: 2 bytes for
    // stereo.
    format->blockBytes = static_cast<guint>(channels);
    GST_DEBUG_OBJECT(parse, "%s, %d Hz, %d channels", gst_structure_get_name(s), rate, channels);
    return TRUE;
}

void classInit(gpointer klass, gpointer) {
    reinterpret_cast<KrCbrAudioParseClass*>(klass)->configure = configure;
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "G.711 parser", "Codec/Parser/Audio",
                                          "Frames A-law and µ-law audio into 20 ms buffers", "kestrel");
}

} // namespace

GType KrG711ParseGetType() {
    // The static initialiser runs once, so the debug category and the type are registered a single
    // time even with concurrent callers.
    static GType type = [] {
        GST_DEBUG_CATEGORY_INIT(kr_g711parse_debug, "kr_g711parse", 0, "G.711 parser");
        GTypeInfo info{};
        info.class_size = sizeof(KrG711ParseClass);
        info.class_init = classInit;
        info.instance_size = sizeof(KrG711Parse);
        return g_type_register_static(KrCbrAudioParseGetType(), "KrG711Parse", &info, GTypeFlags(0));
    }();
    return type;
}

} // namespace gst
} // namespace kestrel
