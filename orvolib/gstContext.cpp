// CGstContext (see gstContext.h).
#include "orvolib/gstContext.h"

#include <gst/gst.h>

#include "krgst/krPlugin.h"

namespace kestrel {
namespace orvo_controller {

CGstContext::CGstContext() {
    // gst_init is a no-op once the host initialised GStreamer itself.
    gst_init(nullptr, nullptr);
}

CGstContext& CGstContext::Get() {
    // Created once, under the static-initialisation lock, and deliberately
    // leaked: no destructor runs at unload or exit.
    static CGstContext* const global = new CGstContext();
    // Every use until it succeeds: a failed registration is not final (the
    // media library logs each failure).
    gst::RegisterStaticPlugin();
    return *global;
}

GstElement* CreateEventSynthSrc(CGstContext* context, const char* name) {
    if (!context)
        return nullptr;
    return gst_element_factory_make("kr_eventsynthsrc", name);
}

} // namespace orvo_controller
} // namespace kestrel
