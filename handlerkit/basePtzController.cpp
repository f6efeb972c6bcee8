/*
 * Defines every CBasePtzController operation as a one-line forward to NotSupported. That function
 * runs the callback with the not-supported error and then returns a noncancelable CAsyncOp. Out
 * parameters such as positions, movements and preset numbers are never written, so they keep
 * whatever the caller passed in.
 */
#include "handlerkit/basePtzController.h"

#include "handlerkit/baseController.h"

namespace kestrel {
namespace device_handler {
// The inline namespace must match the header's, so that these definitions bind to the members
// declared there.
inline namespace v1_0 {

using P = CBasePtzController;

// This reports an error instead of setting supported to false, so a caller learns the answer only
// from the error in the callback.
CAsyncOp P::queryMovement(PtzAxis, PtzMovement, bool&, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::queryAxisMovement(PtzAxis, PtzMovement&, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::getPosition(int&, int&, int&, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::getCodedPosition(CString&, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::getAxisPosition(PtzAxis, int&, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::moveTo(int, int, int, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::moveToCodedPosition(const CString&, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::moveAxisTo(PtzAxis, int, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::moveToFlipped(const CCallback& cb) { return NotSupported(cb); }
// All seven numbers are ignored, including the speeds and flags. Any range checks on them belong
// to an override.
CAsyncOp P::moveBy(int, int, int, int, int, int, int, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::moveAt(int, int, int, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::moveFocusAt(int, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::moveIrisAt(int, const CCallback& cb) { return NotSupported(cb); }
// preset is left unwritten, so no preset number is handed out.
CAsyncOp P::addPreset(int&, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::setPreset(int, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::selectPreset(int, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::clearPreset(int, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::selectPattern(int, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::beginPatternRecord(int, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::endPatternRecord(const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::cancelPatternRecord(const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::clearPattern(int, const CCallback& cb) { return NotSupported(cb); }
// The menu and lens calls take only the callback, so an override has no argument to check.
CAsyncOp P::EnterMenu(const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::ExitMenu(const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::MenuSelect(const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::MenuUp(const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::MenuDown(const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::MenuLeft(const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::MenuRight(const CCallback& cb) { return NotSupported(cb); }
CAsyncOp P::LensRefocus(const CCallback& cb) { return NotSupported(cb); }

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
