// What the stream controllers share when they move a pipeline one GStreamer
// state: every step ends on the pipeline's bus within a bound, in the
// pipeline's state-changed message (the stepper posts the READY-to-NULL one,
// which GStreamer leaves out), or in an error message from the pipeline
// (GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE) when the change failed or
// when an asynchronous change has not completed within the bound. The bound
// is timed on the GStreamer system clock's thread, so a host that only
// reads its bus is never left waiting.
//
// Ownership: the stepper holds no reference; its owner keeps the pipeline
// and the bus alive for as long as the stepper lives. The clock entry of a
// pending step holds the pipeline weakly and may fire after the owner and
// the stepper are gone: it then does nothing.
//
// Threads: step(), forget() and setBound() are called with the owner's
// mutex held (the owner serialises them); the clock entry runs on the
// clock's thread.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <memory>

namespace kestrel {
namespace handler_impl {

class CPipelineStepper {
public:
    // How long an asynchronous state change may take before the stepper
    // reports it as failed on the bus.
    static constexpr std::chrono::milliseconds kStateChangeBound{15000};

    // `logSource` and `logFunction` name the caller in the GStreamer debug
    // log's line for a failed change (static strings).
    CPipelineStepper(GstPipeline* pipeline, GstBus* bus, const char* logSource, const char* logFunction);
    // Forgets the pending step.
    ~CPipelineStepper();
    CPipelineStepper(const CPipelineStepper&) = delete;
    CPipelineStepper& operator=(const CPipelineStepper&) = delete;

    // Sets the pipeline to `state` (one step from where it is) and makes
    // sure the step ends on the bus.
    void step(GstState state);
    // Drops the timing of the pending step (before a teardown).
    void forget();
    // Replaces kStateChangeBound for the steps that follow.
    void setBound(std::chrono::milliseconds bound);

    // Shared with the clock entry that times an asynchronous step.
    struct SStepWatch;

private:
    void watchAsyncStep(GstState state);

    GstPipeline* m_pipeline;
    GstBus* m_bus;
    const char* m_logSource;
    const char* m_logFunction;
    std::chrono::milliseconds m_bound = kStateChangeBound;
    std::shared_ptr<SStepWatch> m_watch;
    GstClockID m_deadline = nullptr;
};

// Sets `pipeline` to NULL on a thread of its own and waits up to `wait`
// for it, so that a caller on one of the pipeline's streaming threads, or
// in a bus sync handler called there, does not wait for itself. Takes over
// the caller's reference (transfer full): the caller drops it when the
// pipeline stopped within `wait`, the thread once it stopped otherwise.
void StopPipelineAside(GstElement* pipeline, std::chrono::milliseconds wait);

// What a stream controller's owner does when it goes: drops its references
// to `pipeline` and `bus` (transfer full for both). A pipeline the owner
// left in NULL (`inNull`) gets its bus flushing, as the pipeline would on
// entering NULL; any other is stopped aside, waited for up to `wait`.
void ReleasePipeline(GstPipeline* pipeline, GstBus* bus, bool inNull, std::chrono::milliseconds wait);

} // namespace handler_impl
} // namespace kestrel
