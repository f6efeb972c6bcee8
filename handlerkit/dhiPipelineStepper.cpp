// CPipelineStepper and StopPipelineAside (see dhiPipelineStepper.h).
#include "handlerkit/dhiPipelineStepper.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace kestrel {
namespace handler_impl {

// What the clock entry of an asynchronous step needs once the stepper may
// be gone: the pipeline, weakly, and the number of the step the stepper is
// at. Every step and forget() advance the number, so the entry of a step
// that is over does nothing.
struct CPipelineStepper::SStepWatch {
    explicit SStepWatch(GstPipeline* pipeline) { g_weak_ref_init(&pipeline_, pipeline); }
    ~SStepWatch() { g_weak_ref_clear(&pipeline_); }
    SStepWatch(const SStepWatch&) = delete;
    SStepWatch& operator=(const SStepWatch&) = delete;

    GWeakRef pipeline_;
    std::atomic<unsigned> step{0};
};

namespace {

using SStepWatch = CPipelineStepper::SStepWatch;

// One asynchronous step being timed: the user data of its clock entry.
struct SPendingStep {
    std::shared_ptr<SStepWatch> watch;
    unsigned step;
    GstState state;
    std::chrono::milliseconds bound;
};

void postStateError(GstElement* pipeline, GstBus* bus, const std::string& text, GstState state) {
    GError* error = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE, text.c_str());
    gchar* debug = g_strdup_printf("stream controller: step to %s", gst_element_state_get_name(state));
    gst_bus_post(bus, gst_message_new_error(GST_OBJECT(pipeline), error, debug));
    g_free(debug);
    g_error_free(error);
}

// GstClockCallback, on the system clock's thread: the bound of an
// asynchronous step has passed. A step the pipeline completed, or one the
// stepper has moved on from, needs nothing.
gboolean onStepDeadline(GstClock*, GstClockTime, GstClockID, gpointer data) {
    const auto* pending = static_cast<const SPendingStep*>(data);
    if (pending->watch->step.load() != pending->step)
        return TRUE;
    auto* pipeline = static_cast<GstElement*>(g_weak_ref_get(&pending->watch->pipeline_));
    if (!pipeline)
        return TRUE;
    GstState current = GST_STATE_VOID_PENDING;
    GstState next = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn settled = gst_element_get_state(pipeline, &current, &next, 0);
    const bool reached = settled != GST_STATE_CHANGE_ASYNC && settled != GST_STATE_CHANGE_FAILURE &&
                         current == pending->state;
    if (!reached) {
        if (GstBus* bus = gst_element_get_bus(pipeline)) {
            postStateError(pipeline, bus,
                           std::string("The stream did not reach ") + gst_element_state_get_name(pending->state) +
                               " within " + std::to_string(pending->bound.count()) + " ms",
                           pending->state);
            gst_object_unref(bus);
        }
    }
    gst_object_unref(pipeline);
    return TRUE;
}

// A teardown on a thread of its own, and who drops the pipeline reference
// StopPipelineAside hands it: the caller when it saw the teardown over, the
// thread when the caller stopped waiting first.
struct STeardown {
    std::mutex mutex;
    std::condition_variable over;
    bool done = false;
    bool abandoned = false;
};

void stopPipeline(GstElement* pipeline, const std::shared_ptr<STeardown>& teardown) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    bool drop = false;
    {
        std::lock_guard<std::mutex> guard(teardown->mutex);
        teardown->done = true;
        drop = teardown->abandoned;
    }
    teardown->over.notify_all();
    if (drop)
        gst_object_unref(pipeline);
}

} // namespace

CPipelineStepper::CPipelineStepper(GstPipeline* pipeline, GstBus* bus, const char* logSource,
                                   const char* logFunction)
    : m_pipeline(pipeline),
      m_bus(bus),
      m_logSource(logSource),
      m_logFunction(logFunction),
      m_watch(std::make_shared<SStepWatch>(pipeline)) {}

CPipelineStepper::~CPipelineStepper() { forget(); }

void CPipelineStepper::setBound(std::chrono::milliseconds bound) { m_bound = bound; }

void CPipelineStepper::step(GstState state) {
    forget();
    const GstStateChangeReturn changed = gst_element_set_state(GST_ELEMENT(m_pipeline), state);
    if (changed == GST_STATE_CHANGE_FAILURE) {
        gst_debug_log(GST_CAT_DEFAULT, GST_LEVEL_ERROR, m_logSource, m_logFunction, __LINE__, nullptr,
                      "gst_element_set_state( %d ) failed!", static_cast<int>(state));
        // The host waits for this step's message: it gets the failure instead.
        postStateError(GST_ELEMENT(m_pipeline), m_bus,
                       std::string("Could not change the stream to ") + gst_element_state_get_name(state), state);
        return;
    }
    if (changed == GST_STATE_CHANGE_ASYNC) {
        // Its message comes when the pipeline completes it, which a camera
        // that sends nothing may never let it do.
        watchAsyncStep(state);
        return;
    }
    if (state != GST_STATE_NULL)
        return;
    // A pipeline entering NULL posts nothing and leaves its bus flushing: the
    // host would never see this last step. Post it on its behalf.
    gst_bus_set_flushing(m_bus, FALSE);
    gst_bus_post(m_bus, gst_message_new_state_changed(GST_OBJECT(m_pipeline), GST_STATE_READY, GST_STATE_NULL,
                                                      GST_STATE_VOID_PENDING));
}

void CPipelineStepper::watchAsyncStep(GstState state) {
    GstClock* clock = gst_system_clock_obtain();
    const std::chrono::nanoseconds bound = m_bound;
    m_deadline = gst_clock_new_single_shot_id(clock, gst_clock_get_time(clock) + bound.count());
    gst_object_unref(clock);
    auto* pending = new SPendingStep{m_watch, m_watch->step.load(), state, m_bound};
    const GstClockReturn waiting = gst_clock_id_wait_async(
        m_deadline, onStepDeadline, pending, [](gpointer data) { delete static_cast<SPendingStep*>(data); });
    if (waiting != GST_CLOCK_OK)
        gst_debug_log(GST_CAT_DEFAULT, GST_LEVEL_ERROR, m_logSource, "watchAsyncStep", __LINE__, nullptr,
                      "the bound of the step to %s could not be timed", gst_element_state_get_name(state));
}

void CPipelineStepper::forget() {
    ++m_watch->step;
    if (!m_deadline)
        return;
    gst_clock_id_unschedule(m_deadline);
    gst_clock_id_unref(m_deadline);
    m_deadline = nullptr;
}

void StopPipelineAside(GstElement* pipeline, std::chrono::milliseconds wait) {
    auto teardown = std::make_shared<STeardown>();
    try {
        std::thread(stopPipeline, pipeline, teardown).detach();
    } catch (const std::system_error&) {
        // No thread to be had: here, then.
        stopPipeline(pipeline, teardown);
    }
    bool stopped = false;
    {
        std::unique_lock<std::mutex> lock(teardown->mutex);
        stopped = teardown->over.wait_for(lock, wait, [&] { return teardown->done; });
        teardown->abandoned = !stopped;
    }
    if (stopped)
        gst_object_unref(pipeline);
}

void ReleasePipeline(GstPipeline* pipeline, GstBus* bus, bool inNull, std::chrono::milliseconds wait) {
    if (inNull)
        gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);
    // Setting NULL joins the pipeline's streaming threads, so it cannot run
    // on one of them, nor in a bus sync handler called there: it runs on a
    // thread of its own, and a caller that is not in its way waits for it.
    if (inNull)
        gst_object_unref(pipeline);
    else
        StopPipelineAside(GST_ELEMENT(pipeline), wait);
}

} // namespace handler_impl
} // namespace kestrel
