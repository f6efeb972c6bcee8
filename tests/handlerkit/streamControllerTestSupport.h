// Test helpers of the stream controllers: the pipeline's own state changes
// on a host's bus, a host's bus thread that acknowledges them, a bounded
// wait for a controller's state, and a watch on a pipeline being freed.
#pragma once

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace test {

using PipelineChange = std::pair<GstState, GstState>;  // (old, new)

// The next state change of `pipeline` itself on `bus`; fails the test when
// none comes within `timeout`.
inline PipelineChange NextPipelineChange(GstBus* bus, GstPipeline* pipeline, GstClockTime timeout) {
    while (GstMessage* message = gst_bus_timed_pop_filtered(bus, timeout, GST_MESSAGE_STATE_CHANGED)) {
        const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline);
        GstState oldState;
        GstState newState;
        gst_message_parse_state_changed(message, &oldState, &newState, nullptr);
        gst_message_unref(message);
        if (fromPipeline)
            return {oldState, newState};
    }
    ADD_FAILURE() << "no state change of the pipeline";
    return {GST_STATE_VOID_PENDING, GST_STATE_VOID_PENDING};
}

// Whether a state change of `pipeline` itself is queued on `bus`; takes the
// queued state changes off it.
inline bool PipelineChangePending(GstBus* bus, GstPipeline* pipeline) {
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_STATE_CHANGED)) {
        const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline);
        gst_message_unref(message);
        if (fromPipeline)
            return true;
    }
    return false;
}

// Pops `bus` on a thread of its own and acknowledges each state change of
// `pipeline` through `controller`, until it goes.
class CAckingBusThread {
public:
    CAckingBusThread(GstBus* bus, GstPipeline* pipeline, device_handler::IStreamController& controller)
        : m_thread([this, bus, pipeline, &controller] {
              while (!m_done) {
                  GstMessage* message = gst_bus_timed_pop_filtered(bus, 20 * GST_MSECOND, GST_MESSAGE_STATE_CHANGED);
                  if (!message)
                      continue;
                  if (GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline))
                      controller.ackStateChange();
                  gst_message_unref(message);
              }
          }) {}
    ~CAckingBusThread() {
        m_done = true;
        m_thread.join();
    }
    CAckingBusThread(const CAckingBusThread&) = delete;
    CAckingBusThread& operator=(const CAckingBusThread&) = delete;

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Waits up to `timeout` for `controller` to be at `state`.
inline bool WaitForState(device_handler::IStreamController& controller, device_handler::StreamState state,
                         std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (controller.lockState() != state && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return controller.lockState() == state;
}

// Tells when a pipeline is freed, and in which state it was then.
class CFreeWatch {
public:
    explicit CFreeWatch(GstElement* pipeline) { g_object_weak_ref(G_OBJECT(pipeline), onFreed, this); }
    CFreeWatch(const CFreeWatch&) = delete;
    CFreeWatch& operator=(const CFreeWatch&) = delete;

    bool waitFreed(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_freed; });
    }
    GstState stateAtFree() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_stateAtFree;
    }

private:
    static void onFreed(gpointer self, GObject* pipeline) {
        auto* watch = static_cast<CFreeWatch*>(self);
        std::lock_guard<std::mutex> guard(watch->m_mutex);
        watch->m_freed = true;
        watch->m_stateAtFree = GST_STATE(pipeline);
        watch->m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_freed = false;
    GstState m_stateAtFree = GST_STATE_VOID_PENDING;
};

} // namespace test
} // namespace kestrel
