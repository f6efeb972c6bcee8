// The Brisa family's handler.
#include "brisa/brisaHandler.h"

namespace kestrel {
namespace brisa_handler {

using orvo_handler::CError;

CBrisaHandler::CBrisaHandler(orvo_handler::IHandlerContext* context) : COrvoHandler(context) {}

CBrisaHandler::~CBrisaHandler() = default;

orvo_handler::IDeviceController* CBrisaHandler::createDeviceController(
    orvo_handler::IDeviceContext* /*context*/, const char* /*address*/,
    orvo_handler::COptional<CError>& error) {
    error = CError(3, 3, "Not Supported");
    return nullptr;
}

} // namespace brisa_handler
} // namespace kestrel
