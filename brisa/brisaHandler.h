// The handler the plug-in's entry point creates: the generic handler with
// the Brisa family's device controller.
#pragma once

#include <string>

#include "orvolib/orvoHandler.h"

namespace kestrel {
namespace brisa_handler {

class CBrisaHandler : public orvo_handler::COrvoHandler {
public:
    // Takes ownership of context, as COrvoHandler does.
    explicit CBrisaHandler(orvo_handler::IHandlerContext* context);
    ~CBrisaHandler() override;

    orvo_handler::IDeviceController* createDeviceController(orvo_handler::IDeviceContext* context,
                                                            const char* address,
                                                            orvo_handler::COptional<orvo_handler::CError>& error)
        override;

    // The family's cameras wrap the model name and serial number in their
    // own answer form ("VALUE",): the device query unwraps both before the
    // model is looked up and the serial number handed to the host.
    int queryOrvoDevice(const std::string& address, orvo_handler::COptional<orvo_handler::CDeviceId>& id,
                        const orvo_handler::CAuthentication& auth) override;
};

} // namespace brisa_handler
} // namespace kestrel
