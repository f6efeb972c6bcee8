// "kr_g726parse" (see krG726Parse.h): 2 to 5 bits per sample at 8000 Hz;
// a block is 8 samples, as many bytes as bits per sample.
#include "krgst/krG726Parse.h"

#include "krgst/krCbrAudioParse.h"

GST_DEBUG_CATEGORY_STATIC(kr_g726parse_debug);
#define GST_CAT_DEFAULT kr_g726parse_debug

namespace kestrel {
namespace gst {

namespace {

// GObject property ids start at 1, so PROP_0 is a placeholder.
enum { PROP_0, PROP_DEFAULT_BITRATE };

constexpr gint kRate = 8000;
constexpr gint kChannels = 1;
// Together with kRate, these bounds admit only 2 to 5 bits per sample.
constexpr gint kMinBitRate = 16000;
constexpr gint kMaxBitRate = 40000;

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-adpcm, layout = (string) g726"));
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-adpcm, layout = (string) g726, rate = (int) 8000, channels = (int) 1, "
                    "bitrate = (int) { 16000, 24000, 32000, 40000 }, block_align = (int) { 2, 3, 4, 5 }"));

struct KrG726Parse {
    KrCbrAudioParse parent;
    // Written by setProperty on the application's thread and read by bitRateOf on the streaming
    // thread.
    gint defaultBitRate;  // guarded by the object lock
};

struct KrG726ParseClass {
    KrCbrAudioParseClass parent_class;
};

// The cast works because the parent struct is the first member.
KrG726Parse* self(gpointer object) {
    return reinterpret_cast<KrG726Parse*>(object);
}

// 16, 24, 32 and 40 kbit/s: 2 to 5 bits per sample.
bool isG726BitRate(gint bitsPerSecond) {
    // For example, 24000 passes (24000 % 8000 is 0). 20000 fails the modulo, and 48000 is above
    // the maximum. 0 fails the minimum, which is why a "default-bitrate" of 0 means none.
    return bitsPerSecond >= kMinBitRate && bitsPerSecond <= kMaxBitRate && bitsPerSecond % kRate == 0;
}

// Whether the optional integer `field` of `s`, when present, is `expected`.
bool fieldIsOrAbsent(const GstStructure* s, const char* field, gint expected) {
    gint value = 0;
    // A present field that is not an integer fails gst_structure_get_int and counts as a mismatch.
    return !gst_structure_has_field(s, field) || (gst_structure_get_int(s, field, &value) && value == expected);
}

// The stream's bit rate: the caps' own, else "default-bitrate"; 0 (with an
// element error posted) when neither gives a G.726 bit rate.
gint bitRateOf(KrCbrAudioParse* parse, const GstStructure* s, GstCaps* caps) {
    gint bitRate = 0;
    // A bit rate in the caps takes precedence: an invalid one is refused outright and never falls
    // back to "default-bitrate".
    if (gst_structure_has_field(s, "bitrate")) {
        if (gst_structure_get_int(s, "bitrate", &bitRate) && isG726BitRate(bitRate))
            return bitRate;
        GST_ELEMENT_ERROR(parse, STREAM, FORMAT, ("G.726 audio with a bit rate G.726 does not have"),
                          ("caps %" GST_PTR_FORMAT, caps));
        return 0;
    }
    // The lock is held only for the read; the element error below is posted after it is released.
    GST_OBJECT_LOCK(parse);
    bitRate = self(parse)->defaultBitRate;
    GST_OBJECT_UNLOCK(parse);
    if (isG726BitRate(bitRate)) {
        GST_DEBUG_OBJECT(parse, "no bit rate in the caps, default-bitrate %d", bitRate);
        return bitRate;
    }
    GST_ELEMENT_ERROR(parse, STREAM, FORMAT, ("G.726 audio without a bit rate"),
                      ("the caps carry none and default-bitrate %d is no G.726 bit rate; caps %" GST_PTR_FORMAT,
                       bitRate, caps));
    return 0;
}

// KrCbrAudioParseClass::configure
gboolean configure(KrCbrAudioParse* parse, GstCaps* caps, SCbrAudioFormat* format) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    // "rate" and "channels" may be absent, but when present they must be exactly 8000 and 1.
    if (!fieldIsOrAbsent(s, "rate", kRate) || !fieldIsOrAbsent(s, "channels", kChannels)) {
        GST_ELEMENT_ERROR(parse, STREAM, FORMAT, ("G.726 audio other than 8000 Hz and one channel"),
                          ("caps %" GST_PTR_FORMAT, caps));
        return FALSE;
    }
    const gint bitRate = bitRateOf(parse, s, caps);
    // bitRateOf has already posted the element error, so this only reports the failure.
    if (bitRate == 0)
        return FALSE;
    // This is the bits per sample, which is also the bytes in 8 samples. For example, 32000 / 8000
    // = 4 bytes hold eight 4-bit samples.
    const gint blockAlign = bitRate / kRate;
    format->srcCaps = gst_caps_new_simple("audio/x-adpcm", "layout", G_TYPE_STRING, "g726", "rate", G_TYPE_INT, kRate,
                                          "channels", G_TYPE_INT, kChannels, "bitrate", G_TYPE_INT, bitRate,
                                          "block_align", G_TYPE_INT, blockAlign, nullptr);
    format->bitsPerSecond = static_cast<guint>(bitRate);
    format->blockBytes = static_cast<guint>(blockAlign);
    return TRUE;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    if (id != PROP_DEFAULT_BITRATE) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    const gint bitRate = g_value_get_int(value);
    // An invalid value is still stored after the warning. It is checked again, and refused, only
    // when caps without a bit rate arrive; 0 is stored without a warning.
    if (bitRate != 0 && !isG726BitRate(bitRate))
        GST_WARNING_OBJECT(object, "default-bitrate %d is no G.726 bit rate (16000, 24000, 32000 or 40000): "
                                   "caps without a bit rate will be refused", bitRate);
    GST_OBJECT_LOCK(object);
    self(object)->defaultBitRate = bitRate;
    GST_OBJECT_UNLOCK(object);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    if (id != PROP_DEFAULT_BITRATE) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        return;
    }
    GST_OBJECT_LOCK(object);
    g_value_set_int(value, self(object)->defaultBitRate);
    GST_OBJECT_UNLOCK(object);
}

void classInit(gpointer klass, gpointer) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    // The range 0 to G_MAXINT accepts any non-negative value, so setProperty rather than the param
    // spec reports non-G.726 rates.
    g_object_class_install_property(
        objectClass, PROP_DEFAULT_BITRATE,
        g_param_spec_int("default-bitrate", "Default bit rate",
                         "Bit rate in bits per second for input caps without one (0: none)", 0, G_MAXINT, 0,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    reinterpret_cast<KrCbrAudioParseClass*>(klass)->configure = configure;
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "G.726 parser", "Codec/Parser/Audio",
                                          "Frames G.726 audio into 20 ms buffers", "kestrel");
}

} // namespace

GType KrG726ParseGetType() {
    static GType type = [] {
        GST_DEBUG_CATEGORY_INIT(kr_g726parse_debug, "kr_g726parse", 0, "G.726 parser");
        GTypeInfo info{};
        info.class_size = sizeof(KrG726ParseClass);
        info.class_init = classInit;
        info.instance_size = sizeof(KrG726Parse);
        // The type derives from KrCbrAudioParse, whose type function registers that base first;
        // the framing comes from there and configure supplies only the format.
        return g_type_register_static(KrCbrAudioParseGetType(), "KrG726Parse", &info, GTypeFlags(0));
    }();
    return type;
}

} // namespace gst
} // namespace kestrel
