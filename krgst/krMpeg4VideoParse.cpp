// "kr_mpeg4videoparse": mpeg4videoparse with the integer "default-profile"
// (default -1, none) and the boolean "send-user-data-event" (default FALSE),
// which callers set and read back. The 1.x parser takes profile and level
// from the stream's own headers and keeps user data in the stream, so the
// values are stored and do not change the processing.
#include "krgst/krMpeg4VideoParse.h"

#include "krgst/derivedElement.h"

namespace kestrel {
namespace gst {

namespace {

const SStoredProperty kProperties[] = {
    {"default-profile", "Profile assumed when the stream names none (-1: none)", G_TYPE_INT, -1, -1, 255},
    {"send-user-data-event", "Announce the stream's user data downstream", G_TYPE_BOOLEAN, FALSE, 0, 1},
};
const SStoredProperties kTable{kProperties, G_N_ELEMENTS(kProperties)};

} // namespace

GType RegisterMpeg4VideoParse(GstPlugin* plugin) {
    return RegisterStoredPropertyElement(plugin, "mpeg4videoparse", "KrMpeg4VideoParse", "kr_mpeg4videoparse", kTable);
}

} // namespace gst
} // namespace kestrel
