// CEventStreamController: the stream controller of an event pipeline. It
// drives the pipeline as a simple stream controller does, and lets the host
// read and change the ping period of the pipeline's event source (its
// "ping-period" property, whole seconds, 0 for no pings).
//
// Ownership: as CSimpleStreamController; the event source is known through
// a weak reference only (the pipeline owns it).
//
// Threads: any host thread. The ping operations touch only the source's
// properties and report through the callback before they return.
#pragma once

#include <gst/gst.h>

#include "handlerkit/dhiSimpleStreamController.h"
#include "krgst/weakGptr.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::CAsyncOp;
using device_handler::CCallback;
using device_handler::COptional;
using device_handler::CTimeDiff;

class CEventStreamController : public handler_impl::CSimpleStreamController {
public:
    // `source` is the pipeline's event source (transfer none).
    CEventStreamController(GstPipeline* pipeline, GstBus* bus, GstPad* pad, GstElement* source);
    ~CEventStreamController() override;

    // The source's period in whole seconds; empty when it does not ping or
    // is gone.
    CAsyncOp getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb) override;
    // The period rounded to whole seconds (2.6 s pings every 3 s); an empty
    // or negative period turns pings off.
    CAsyncOp setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb) override;

private:
    gst::weak_gptr<GstElement> m_source;
};

} // namespace orvo_controller
} // namespace kestrel
