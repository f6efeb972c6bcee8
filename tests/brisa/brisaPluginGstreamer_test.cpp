// GStreamer outlives the plug-in: a host that used the plug-in's streams and
// then closed it keeps an initialised GStreamer, its own running pipelines
// and the media library's elements. (GStreamer torn down when the plug-in's
// context went would stop the host's pipelines under it.)
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "hostapi/handlerapi.h"

namespace {

using namespace kestrel::device_handler;

// The path is joined from the BRISA_LIB_DIR macro at compile time, so the test loads the library
// built alongside it.
const char kPluginPath[] = BRISA_LIB_DIR "/libbrisahandler.so";

// The handler context does nothing on log, and post runs the function at once on the caller's
// thread, so the plug-in's posted work finishes inside its own calls.
class CHandlerContext : public IHandlerContext {
public:
    void log(int, const char*, ...) override {}
    void post(const CFunction& function) override { function(); }
    CString getDataDirectory() override { return CString(BRISA_DATA_DIR); }
};

// A device that answers nowhere, with credentials and no database.
class CDeviceContext : public IDeviceContext {
public:
    void log(int, const char*, ...) override {}
    CAuthentication getAuthentication() override { return CAuthentication("admin", "brisa1234"); }
    CFamilyId getFamily() override { return CFamilyId(std::string("Brisa")); }
    // No database proxy is given, so the controller works from the context's credentials and
    // family alone.
    IConfigDbProxy* createDeviceDbProxy() override { return nullptr; }
    IConfigDbProxy* createInputDbProxy(InputClass, int) override { return nullptr; }
};

// This probe runs on the pipeline's streaming thread, which is why the counter is atomic.
// Returning GST_PAD_PROBE_OK lets each buffer carry on to the sink.
GstPadProbeReturn countBuffer(GstPad*, GstPadProbeInfo*, gpointer count) {
    ++*static_cast<std::atomic<int>*>(count);
    return GST_PAD_PROBE_OK;
}

// This spins for up to 10 s until the count passes `than`, and it returns whether it did. For
// example, with than = 7 it returns true as soon as the eighth buffer is counted.
bool waitForMore(const std::atomic<int>& count, int than) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count <= than && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return count > than;
}

TEST(BrisaPluginGstreamer, HostPipelinesAndElementsOutliveTheClosedPlugin) {
    // GStreamer is initialised by the host before the plug-in is loaded, so the host's own
    // pipeline predates the plug-in.
    gst_init(nullptr, nullptr);
    GstElement* pipeline =
        gst_parse_launch("videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=10/1 ! "
                         "fakesink name=sink sync=false",
                         nullptr);
    ASSERT_TRUE(pipeline);
    std::atomic<int> buffers{0};
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    // The probe is attached before PLAYING so that no buffer is missed. The pad and sink
    // references are dropped straight after, because the probe stays on the pad inside the
    // pipeline.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, countBuffer, &buffers, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    // RTLD_LOCAL keeps the plug-in's symbols out of the global namespace, the way a host loads it.
    void* handle = dlopen(kPluginPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto create = reinterpret_cast<CreateDeviceHandlerFn>(dlsym(handle, "CreateDeviceHandler"));
    ASSERT_NE(create, nullptr);
    // The context is allocated with new and handed over to the handler.
    IDeviceHandler* handler = create(new CHandlerContext, 1, 0);
    ASSERT_NE(handler, nullptr);
    COptional<CError> error;
    IDeviceController* controller = handler->createDeviceController(new CDeviceContext, "127.0.0.1:1", error);
    ASSERT_NE(controller, nullptr);
    IStreamController* stream = nullptr;
    std::atomic<bool> reported{false};
    CError result;
    // The callback may run on another thread. It writes result before setting the atomic flag, so
    // once the loop below sees reported it can read result.
    controller->createVideoStream(stream, CString("0/H264/0"), CCallback([&](const CError& e) {
                                      result = e;
                                      reported = true;
                                  }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!reported && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(reported);
    EXPECT_TRUE(result.isSuccess()) << result;
    // Teardown goes from stream to controller to handler shutdown to delete to dlclose. Each
    // object is gone before the code that owns it is unloaded.
    delete stream;
    delete controller;
    handler->shutdownHandler();
    delete handler;
    dlclose(handle);

    EXPECT_TRUE(gst_is_initialized());
    // The current count is taken as a snapshot, and one more buffer must arrive after dlclose.
    // That shows the host's pipeline is still running.
    EXPECT_TRUE(waitForMore(buffers, buffers.load()));
    // This element must still be creatable from its factory after the plug-in has closed.
    GstElement* stamper = gst_element_factory_make("kr_timeeventgen", nullptr);
    EXPECT_NE(stamper, nullptr);
    if (stamper)
        gst_object_unref(gst_object_ref_sink(stamper));
    // The pipeline goes to NULL before its last reference is dropped, which stops its streaming
    // thread.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
}

} // namespace
