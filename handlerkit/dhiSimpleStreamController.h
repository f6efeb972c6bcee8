// The stream controller of a pipeline that serves exactly one host stream.
// It moves the pipeline one GStreamer state at a time toward the state the
// host asked for, so that the host sees (and acknowledges) every
// intermediate state-changed message on the bus.
//
// Every step ends on the bus within a bound: in the pipeline's
// state-changed message (the controller posts the READY-to-NULL one, which
// GStreamer leaves out), or in an error message from the pipeline
// (GST_CORE_ERROR, GST_CORE_ERROR_STATE_CHANGE) when the change failed or
// when an asynchronous change has not completed within the state-change
// bound (see CPipelineStepper).
//
// Ownership: holds one reference to the pipeline and one to its bus; the
// pad is only stored (the pipeline keeps it). The host owns the controller
// and deletes it through IStreamController, from any thread, including a
// streaming thread of the pipeline and a bus sync handler.
//
// Threads: any host thread. requestState, lockState, unlockState and
// ackStateChange take the controller's (non-recursive) mutex and call
// gst_element_set_state with it held, so none of them may be called from a
// bus sync handler of this pipeline or from its streaming threads.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "handlerkit/dhiPipelineStepper.h"
#include "hostapi/handlerapi.h"

namespace kestrel {
namespace handler_impl {

using device_handler::CAsyncOp;
using device_handler::CCallback;
using device_handler::COptional;
using device_handler::CTimeDiff;
using device_handler::IStreamController;
using device_handler::StreamState;
using device_handler::TimestampSource;

class CSimpleStreamController : public virtual IStreamController {
public:
    // How long an asynchronous state change may take before the controller
    // reports it as failed on the bus.
    static constexpr std::chrono::milliseconds kStateChangeBound = CPipelineStepper::kStateChangeBound;
    // How long the destructor waits for the pipeline to reach NULL on a
    // thread of its own before it leaves the rest to that thread.
    static constexpr std::chrono::milliseconds kTeardownWait{2000};

    // Takes one reference on `pipeline` and one on `bus` (transfer none for
    // all three); both state fields start at the pipeline's present state.
    CSimpleStreamController(GstPipeline* pipeline, GstBus* bus, GstPad* pad);
    // A pipeline the controller left in NULL: sets the bus flushing. Any
    // other: sets it to NULL on a thread of its own and waits up to
    // kTeardownWait for that, so a host thread gets the pipeline back
    // stopped, with the controller's references gone. Called on a streaming
    // thread of the pipeline or in its bus sync handler, where the change
    // cannot complete before the caller returns, it returns after that wait;
    // the change completes once the caller has returned, and that thread
    // then drops the pipeline reference. The pipeline is freed once stopped.
    ~CSimpleStreamController() override;
    CSimpleStreamController(const CSimpleStreamController&) = delete;
    CSimpleStreamController& operator=(const CSimpleStreamController&) = delete;

    // No references added (transfer none).
    GstElement* getPipeline() override;
    GstBus* getBus() override;
    GstPad* getPad() override;
    // Sets the target; makes the first step toward it when it differs from
    // the current state.
    void requestState(StreamState state) override;
    // The state last applied to the pipeline.
    StreamState lockState() override;
    // The same as ackStateChange (through the virtual table).
    void unlockState() override;
    // One more step toward the target, if it is not reached yet. The host
    // calls it for each state-changed message whose source is the pipeline.
    void ackStateChange() override;
    // A simple stream never pings: no period, and a period is refused.
    CAsyncOp getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb) override;
    CAsyncOp setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb) override;
    TimestampSource getTimestampSource() const override;
    void setTimestampSource(TimestampSource source) override;

    // Replaces kStateChangeBound for the steps that follow (tests, hosts
    // with slower cameras).
    void setStateChangeBound(std::chrono::milliseconds bound);

private:
    // One state toward the target; the mutex is held.
    void changeState();

    GstPipeline* m_pipeline;
    GstBus* m_bus;
    GstPad* m_pad;
    std::mutex m_mutex;  // guards the fields below
    StreamState m_current;
    StreamState m_target;
    CPipelineStepper m_stepper;
    std::atomic<TimestampSource> m_timestampSource{device_handler::TimestampSource_Default};
};

} // namespace handler_impl
} // namespace kestrel
