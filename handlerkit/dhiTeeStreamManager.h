// CTeeStreamManager: the shared-pipeline manager of a live pipeline whose
// stream leaves through a "tee" element, the way a handler shares one camera
// stream among several host streams (a recording and a live view) instead
// of opening the camera twice.
//
// - Each host stream is a branch of the tee: createStream() hands the host a
//   controller whose pad is the source pad of a queue of its own behind a
//   new pad of the tee, which the host links to its sink (and brings to the
//   pipeline's state, as any element added to a running pipeline). The
//   queue keeps one branch from waiting for another (a sink prerolling
//   blocks its thread), and leaks its oldest buffers when its host stops
//   reading rather than hold the others; what its host's sink answers (an
//   end of stream after the host ended its recording, flushing while the
//   host stops its sink) stays in the branch. The branch leaves the
//   pipeline when the controller goes.
// - The device's ping is the "ping-period" property (an integer, whole
//   seconds, 0 for none) of the first element of the pipeline that has one,
//   such as an event source; a pipeline without one cannot ping, as the
//   base manager says. A period is written as whole seconds, rounded down
//   (the device pings at least as often as asked).
// - failed() tells that the pipeline posted an error (a stall of its
//   source, a refused connection, a step that did not complete): the
//   handler builds a new pipeline for the next host stream, and the host
//   streams of the spent one, which saw the error on their buses, come back
//   on it.
//
// Ownership and threads: as CMultiStreamManager. createStream() and
// failed() may be called from any thread.
#pragma once

#include <gst/gst.h>

#include <memory>

#include "handlerkit/dhiMultiStreamController.h"

namespace kestrel {
namespace handler_impl {

class CTeeStreamManager : public CMultiStreamManager {
public:
    // The manager of `pipeline`, whose stream leaves through `tee` (transfer
    // none for both). The tee is set to let the stream run without branches.
    static std::shared_ptr<CTeeStreamManager> Create(GstPipeline* pipeline, GstElement* tee);
    ~CTeeStreamManager() override;

    // A new host stream (transfer full: the host deletes it); null when the
    // tee gives no more pads.
    IStreamController* createStream();
    // True once an error was posted on the pipeline's bus.
    bool failed() const;

    using CMultiStreamManager::getPingPeriod;
    using CMultiStreamManager::setPingPeriod;
    // The ping source's "ping-period"; empty when it is 0.
    CAsyncOp getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb) override;
    // Writes the ping source's "ping-period" (0 for an empty period). A
    // period below 1 s or above the property's maximum is refused (15, 3).
    CAsyncOp setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb) override;

    struct SWatch;

private:
    CTeeStreamManager(GstPipeline* pipeline, GstBus* bus, GstElement* tee);

    GstElement* m_tee;         // one reference
    GstElement* m_pingSource;  // one reference, or null
    GstBus* m_watchBus;        // a branch of the bus of our own
    std::shared_ptr<SWatch> m_watch;
};

} // namespace handler_impl
} // namespace kestrel
