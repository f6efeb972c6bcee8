// The static plug-in "krgst" (see krPlugin.h).
#include "krgst/krPlugin.h"

#include <gst/gst.h>

#include <atomic>
#include <mutex>

#include "krgst/krEventSynthSrc.h"
#include "krgst/krG711Parse.h"
#include "krgst/krG726Parse.h"
#include "krgst/krH264Parse.h"
#include "krgst/krJpegParse.h"
#include "krgst/krMpeg4VideoParse.h"
#include "krgst/krRtpH264Depay.h"
#include "krgst/krRtspClientSrc.h"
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
           gst_element_register(plugin, "kr_jpegparse", GST_RANK_NONE, KrJpegParseGetType()) &&
           gst_element_register(plugin, "kr_g711parse", GST_RANK_NONE, KrG711ParseGetType()) &&
           gst_element_register(plugin, "kr_g726parse", GST_RANK_NONE, KrG726ParseGetType()) &&
           gst_element_register(plugin, "kr_eventsynthsrc", GST_RANK_NONE, KrEventSynthSrcGetType()) &&
           RegisterRtspClientSrc(plugin);
}

// One attempt; the caller holds the registration mutex. GStreamer's debug
// log may not be up yet, so a failure goes to GLib's log.
bool registerOnce() {
    if (!gst_is_initialized()) {
        g_log(kPluginLogDomain, G_LOG_LEVEL_WARNING,
              "the static plug-in krgst cannot be registered before GStreamer is initialised; "
              "its elements are missing until a later use registers it");
        return false;
    }
    if (!gst_plugin_register_static(GST_VERSION_MAJOR, GST_VERSION_MINOR, "krgst",
                                    "Media helpers of the camera device handlers", pluginInit, "1.0", "Proprietary",
                                    "krgst", "krgst", "https://kestrel.invalid/")) {
        g_log(kPluginLogDomain, G_LOG_LEVEL_WARNING,
              "registering the static plug-in krgst failed; its elements are missing until a later use "
              "registers it");
        return false;
    }
    return true;
}

} // namespace

bool RegisterStaticPlugin() {
    // Only a success is remembered: a failed attempt (GStreamer not up yet,
    // an element that did not register) is made again by the next caller.
    static std::atomic<bool> registered{false};
    static std::mutex mutex;
    if (registered.load(std::memory_order_acquire))
        return true;
    std::lock_guard<std::mutex> guard(mutex);
    if (registered.load(std::memory_order_relaxed))
        return true;
    if (!registerOnce())
        return false;
    registered.store(true, std::memory_order_release);
    return true;
}

} // namespace gst
} // namespace kestrel
