// "kr_eventsynthsrc": a live push source that follows one alarm
// (dry-contact) input of a camera and turns it into event buffers.
//
// It reaches the camera itself (CAlarmEventClient: the event CGI held open
// when the camera offers it, polled every "event-period" otherwise) at
// "ipaddr" (HOST or HOST:PORT) with "username" and "user-password", for
// the input "device-index" (the camera's own number of it). When
// "max-device-index" is above "device-index-base", an index outside
// [base, max) is refused at the start with an error (GST_RESOURCE_ERROR_
// NOT_FOUND), as is a missing "ipaddr".
//
// Output, caps kEventCaps: one buffer per change of the contact state, and
// one ping buffer every "ping-period" seconds while PLAYING when that is
// not 0 (changing it takes effect at once). Buffers carry the pipeline's
// running time (the source is live and timestamps what it makes) and one
// event record (krEventRecord.h).
//
// "drycontact-state" reads back the last known state (1 inactive, 2
// active); writing it sets the state the source starts from (no buffer).
// "event-mode" 1 (the only mode) follows the contact state.
//
// A camera that stops answering never blocks a thread: the streaming
// thread waits on the source's own condition with a bound, pings go on
// (flagged silent) with the last known state, the source posts one warning
// per outage naming the cause (domain GST_RESOURCE_ERROR: NOT_AUTHORIZED
// for refused credentials, NOT_FOUND for an input the camera lacks,
// OPEN_READ when it cannot be reached, READ when it went silent or answered
// nonsense) and an info message when events come again, and the client
// retries with a back-off. The first answer of the camera is told by an
// info message too ("following alarm input N of the camera at A (a
// held-open stream)", or "(polling)").
#pragma once

#include <gst/gst.h>

#include "krgst/krEventRecord.h"

namespace kestrel {
namespace gst {

GType KrEventSynthSrcGetType();

} // namespace gst
} // namespace kestrel
