// Default base for device handlers: only shutdownHandler has a default, and
// it does nothing.
#pragma once

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace device_handler {
inline namespace v1_0 {

class CBaseHandler : public IDeviceHandler {
public:
    ~CBaseHandler() override = default;
    void shutdownHandler() override {}
};

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
