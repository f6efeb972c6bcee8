// The handler the plug-in's entry point creates: the generic handler with
// the Brisa family's device controller.
#pragma once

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
};

} // namespace brisa_handler
} // namespace kestrel
