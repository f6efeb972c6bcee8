// The stream controller of a pipeline that serves exactly one host stream.
// It moves the pipeline one GStreamer state at a time toward the state the
// host asked for, so that the host sees (and acknowledges) every
// intermediate state-changed message on the bus.
//
// Ownership: holds one reference to the pipeline and one to its bus; the
// pad is only stored (the pipeline keeps it). The host owns the controller
// and deletes it through IStreamController, on a thread that is not one of
// the pipeline's streaming threads.
//
// Threads: any host thread. requestState, lockState, unlockState and
// ackStateChange take the controller's (non-recursive) mutex and call
// gst_element_set_state with it held, so none of them may be called from a
// bus sync handler of this pipeline or from its streaming threads.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <mutex>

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
    // Takes one reference on `pipeline` and one on `bus` (transfer none for
    // all three); both state fields start at the pipeline's present state.
    CSimpleStreamController(GstPipeline* pipeline, GstBus* bus, GstPad* pad);
    // Sets the pipeline to NULL unless it is there already (then only sets
    // the bus flushing), and drops the two references.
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

private:
    // One state toward the target; the mutex is held.
    void changeState();

    GstPipeline* m_pipeline;
    GstBus* m_bus;
    GstPad* m_pad;
    std::mutex m_mutex;  // guards m_current and m_target
    StreamState m_current;
    StreamState m_target;
    std::atomic<TimestampSource> m_timestampSource{device_handler::TimestampSource_Default};
};

} // namespace handler_impl
} // namespace kestrel
