// Default base for device controllers: every optional operation answers
// "not supported" synchronously through its callback, so a concrete
// controller overrides only what its cameras can do.
#pragma once

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace device_handler {
inline namespace v1_0 {

// Reports (3, 3, "Not Supported.") through `cb` before returning.
CAsyncOp NotSupported(const CCallback& cb);

class CBaseController : public IDeviceController {
public:
    ~CBaseController() override = default;
    // Pure, with a body that answers "not supported" for derived classes.
    CAsyncOp queryFeature(CtlFunc func, bool& supported, const CCallback& cb) override = 0;
    IPtzController* createPtzController(int input, COptional<CError>& error) override;
    CAsyncOp initializeDevice(const CCallback& cb) override;
    CAsyncOp initializeInput(InputClass inputClass, int input, const CCallback& cb) override;
    CAsyncOp createVideoStream(IStreamController*& stream, const CString& streamId, const CCallback& cb) override;
    CAsyncOp createAudioStream(IStreamController*& stream, const CString& streamId, const CCallback& cb) override;
    CAsyncOp createEventStream(IStreamController*& stream, int input, const CCallback& cb) override;
    CAsyncOp resetToFactoryDefaults(const CCallback& cb) override;
    CAsyncOp rebootDevice(bool hard, const CCallback& cb) override;
    CAsyncOp powerOffDevice(const CCallback& cb) override;
    CAsyncOp getLog(CString& log, unsigned int maxSize, const CCallback& cb) override;
    CAsyncOp setRelayOutputPulse(int output, int durationMs, bool active, int* pulseId, const CCallback& cb) override;
    CAsyncOp createMultiEventStream(IEventStreamController*& stream, const CCallback& cb) override;
    CAsyncOp createVideoAnalyticsStream(IStreamController*& stream, const CString& streamId,
                                        const CCallback& cb) override;
};

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
