// "kr_h264parse": h264parse with the booleans "passthru-delta-unit"
// (default FALSE) and "access-unit" (default TRUE), which callers set and
// read back. The 1.x parser already does what they ask for by itself: it
// marks delta units from the slices it parses, and outputs whole access
// units unless downstream caps ask for single NAL units, so the values are
// stored and do not change the processing.
#include "krgst/krH264Parse.h"

#include "krgst/derivedElement.h"

namespace kestrel {
namespace gst {

namespace {

const SStoredProperty kProperties[] = {
    {"passthru-delta-unit", "Keep the delta-unit flags of the input", G_TYPE_BOOLEAN, FALSE, 0, 1},
    {"access-unit", "Output whole access units", G_TYPE_BOOLEAN, TRUE, 0, 1},
};
const SStoredProperties kTable{kProperties, G_N_ELEMENTS(kProperties)};

} // namespace

GType RegisterH264Parse(GstPlugin* plugin) {
    return RegisterStoredPropertyElement(plugin, "h264parse", "KrH264Parse", "kr_h264parse", kTable);
}

} // namespace gst
} // namespace kestrel
