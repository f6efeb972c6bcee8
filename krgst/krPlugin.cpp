// The static plug-in "krgst" (see krPlugin.h).
#include "krgst/krPlugin.h"

#include <gst/gst.h>

#include <mutex>

#include "krgst/krH264Parse.h"
#include "krgst/krJpegParse.h"
#include "krgst/krMpeg4VideoParse.h"
#include "krgst/krRtpH264Depay.h"
#include "krgst/krRtspSrc.h"
#include "krgst/krTimeEventGen.h"

namespace kestrel {
namespace gst {

namespace {

// GstPluginInitFunc. The derived elements are left out, with a warning, when
// the 1.x element they derive from is not installed; the factories then
// answer null for them.
gboolean pluginInit(GstPlugin* plugin) {
    RegisterRtspSrc(plugin);
    RegisterRtpH264Depay(plugin);
    RegisterH264Parse(plugin);
    RegisterMpeg4VideoParse(plugin);
    return gst_element_register(plugin, "kr_timeeventgen", GST_RANK_NONE, KrTimeEventGenGetType()) &&
           gst_element_register(plugin, "kr_jpegparse", GST_RANK_NONE, KrJpegParseGetType());
}

} // namespace

bool RegisterStaticPlugin() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        registered = gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "krgst",
                                                "Media helpers of the camera device handlers", pluginInit, "1.0",
                                                "Proprietary", "krgst", "krgst", "https://kestrel.invalid/");
    });
    return registered;
}

} // namespace gst
} // namespace kestrel
