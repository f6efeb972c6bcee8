// The device controller's event streams: one pipeline per dry-contact
// input, built on the host's calling thread, remembered in the event
// stream table so that the contact state can be read from the running
// source and a configuration change can ask the host to rebuild it.
#include "orvolib/orvoController.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::Call;

void COrvoController::invalidateEventStream(int input) {
    m_eventStreams.invalidate(input);
}

CAsyncOp COrvoController::createEventStream(IStreamController*&, int, const CCallback& cb) {
    Call(cb, CError(3, 3, "streams not supported"));
    return CAsyncOp::Noncancelable();
}

} // namespace orvo_controller
} // namespace kestrel
