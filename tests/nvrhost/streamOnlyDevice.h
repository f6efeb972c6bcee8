// Test helper: a device controller that serves streams only. Every other
// operation a host may ask of a device answers "not supported", so a test's
// device overrides createVideoStream (or another stream request) and
// nothing else.
#pragma once

#include "handlerkit/baseController.h"

namespace kestrel {
namespace test {

class CStreamOnlyDevice : public device_handler::CBaseController {
public:
    device_handler::CAsyncOp queryFeature(device_handler::CtlFunc, bool& supported,
                                          const device_handler::CCallback& cb) override {
        supported = false;
        Call(cb, device_handler::CError::Success());
        return device_handler::CAsyncOp::Noncancelable();
    }
    device_handler::CAsyncOp getSerialNum(device_handler::COptional<device_handler::CSerialId>&,
                                          const device_handler::CCallback& cb) override {
        return device_handler::NotSupported(cb);
    }
    device_handler::CAsyncOp getProperties(device_handler::PropReq,
                                           const device_handler::CVector<device_handler::CProperty>&,
                                           device_handler::CVector<device_handler::CPropertyResponse>&,
                                           const device_handler::CCallback& cb) override {
        return device_handler::NotSupported(cb);
    }
    device_handler::CAsyncOp setProperties(const device_handler::CVector<device_handler::CValueProperty>&,
                                           device_handler::CVector<device_handler::CPropertyResponse>&,
                                           const device_handler::CCallback& cb) override {
        return device_handler::NotSupported(cb);
    }
};

} // namespace test
} // namespace kestrel
