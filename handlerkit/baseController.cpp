/*
 * Defines the shared not-supported fallback and the defaults of CBaseController. Each default
 * passes its callback to NotSupported and returns what it returns. createPtzController is the one
 * exception: it reports through an out parameter and takes no callback.
 */
#include "handlerkit/baseController.h"

namespace kestrel {
namespace device_handler {
inline namespace v1_0 {

// The callback has already run by the time the op is returned, so nothing is left to cancel.
// Callers must be ready for cb to run inside the call itself.
CAsyncOp NotSupported(const CCallback& cb) {
    Call(cb, CError(3, 3, "Not Supported."));
    return CAsyncOp::Noncancelable();
}

// It is defined although it is declared pure, so an override can call
// CBaseController::queryFeature explicitly to fall back to the default answer.
CAsyncOp CBaseController::queryFeature(CtlFunc, bool&, const CCallback& cb) { return NotSupported(cb); }

IPtzController* CBaseController::createPtzController(int, COptional<CError>& error) {
    // This message has no trailing period, unlike the one NotSupported sends, so the two texts
    // differ.
    error = CError(3, 3, "Not Supported");
    return nullptr;
}

CAsyncOp CBaseController::initializeDevice(const CCallback& cb) { return NotSupported(cb); }
CAsyncOp CBaseController::initializeInput(InputClass, int, const CCallback& cb) { return NotSupported(cb); }
// The stream out parameter is never written here, so it keeps whatever value the caller put in it.
CAsyncOp CBaseController::createVideoStream(IStreamController*&, const CString&, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp CBaseController::createAudioStream(IStreamController*&, const CString&, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp CBaseController::createEventStream(IStreamController*&, int, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp CBaseController::resetToFactoryDefaults(const CCallback& cb) { return NotSupported(cb); }
CAsyncOp CBaseController::rebootDevice(bool, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp CBaseController::powerOffDevice(const CCallback& cb) { return NotSupported(cb); }
CAsyncOp CBaseController::getLog(CString&, unsigned int, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp CBaseController::setRelayOutputPulse(int, int, bool, int*, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp CBaseController::createMultiEventStream(IEventStreamController*&, const CCallback& cb) { return NotSupported(cb); }
CAsyncOp CBaseController::createVideoAnalyticsStream(IStreamController*&, const CString&, const CCallback& cb) {
    return NotSupported(cb);
}

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
