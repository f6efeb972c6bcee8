// Registration of the media library's static plug-in: a failed attempt is
// reported each time and tried again by the next use, and a success is made
// once. The failure here is the one a host meets: an element made before
// GStreamer is initialised. This binary must not initialise GStreamer before
// the test does.
#include "krgst/krPlugin.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <string>
#include <vector>

#include "krgst/elementFactory.h"

namespace kestrel {
namespace {

struct SWarnings {
    std::vector<std::string> texts;
    static void record(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
        static_cast<SWarnings*>(self)->texts.emplace_back(message);
    }
};

int registeredCopies(const char* name) {
    int copies = 0;
    GList* plugins = gst_registry_get_plugin_list(gst_registry_get());
    for (GList* p = plugins; p; p = p->next)
        copies += g_strcmp0(gst_plugin_get_name(GST_PLUGIN(p->data)), name) == 0;
    gst_plugin_list_free(plugins);
    return copies;
}

TEST(KrPluginTest, FailedRegistrationIsReportedEachTimeAndTriedAgainUntilItSucceeds) {
    ASSERT_FALSE(gst_is_initialized());
    SWarnings warnings;
    const guint handler = g_log_set_handler(gst::kPluginLogDomain, G_LOG_LEVEL_WARNING, SWarnings::record, &warnings);

    EXPECT_FALSE(gst::RegisterStaticPlugin());
    EXPECT_FALSE(gst::RegisterStaticPlugin());
    ASSERT_EQ(warnings.texts.size(), 2u);
    EXPECT_NE(warnings.texts[0].find("before GStreamer is initialised"), std::string::npos) << warnings.texts[0];

    gst_init(nullptr, nullptr);
    // The next use, through a factory, registers it after all.
    GstElement* parser = gst::CreateH264Parse("parser");
    ASSERT_NE(parser, nullptr);
    EXPECT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(parser)), "kr_h264parse");
    gst_object_unref(gst_object_ref_sink(parser));
    GstElement* stamper = gst_element_factory_make("kr_timeeventgen", nullptr);
    ASSERT_NE(stamper, nullptr);
    gst_object_unref(gst_object_ref_sink(stamper));

    // Made once: later uses neither register it again nor warn.
    EXPECT_TRUE(gst::RegisterStaticPlugin());
    EXPECT_EQ(registeredCopies("krgst"), 1);
    EXPECT_EQ(warnings.texts.size(), 2u);
    g_log_remove_handler(gst::kPluginLogDomain, handler);
}

} // namespace
} // namespace kestrel
