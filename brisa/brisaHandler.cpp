// The Brisa family's handler.
#include "brisa/brisaHandler.h"

#include "brisa/brisaController.h"
#include "orvolib/orvoCamera.h"
#include "orvolib/orvoDeviceQuery.h"

namespace kestrel {
namespace brisa_handler {

using orvo_handler::CError;

CBrisaHandler::CBrisaHandler(orvo_handler::IHandlerContext* context) : COrvoHandler(context) {}

CBrisaHandler::~CBrisaHandler() = default;

// The controller owns the context from here on; `error` is not touched.
orvo_handler::IDeviceController* CBrisaHandler::createDeviceController(
    orvo_handler::IDeviceContext* context, const char* address, orvo_handler::COptional<CError>& /*error*/) {
    const std::string dataDirectory = getHandlerContext() ? getHandlerContext()->getDataDirectory().str() : "";
    return new brisa_controller::CBrisaController(context, address, dataDirectory, getModelList());
}

int CBrisaHandler::queryOrvoDevice(const std::string& address, orvo_handler::COptional<orvo_handler::CDeviceId>& id,
                                   const orvo_handler::CAuthentication& auth) {
    // After the "ok", key the camera answers "VALUE", often with white space
    // or a line end around it: the value is what lies inside the quotes. An
    // answer too short to hold one is no answer.
    auto unwrap = [](std::string& answer) {
        answer = brisa_controller::unwrapAnswer(answer);
        return answer.empty() ? CError(2, 3, "Response content length from the camera is Invalid!")
                              : CError::Success();
    };
    orvo_handler::COrvoDeviceQuery query(
        getHandlerContext(), *getModelList(), getDefaultAuthentication(""),
        [this](const char* target) {
            return std::unique_ptr<orvo_camera_base::COrvoCamera>(createOrvoCamera(target));
        },
        unwrap);
    return query.run(address, getSupportedFamilies(), auth, id);
}

} // namespace brisa_handler
} // namespace kestrel
