#include "brisa/brisaController.h"

#include "brisa/brisaCamera.h"
#include "orvolib/orvoPropertyShapes.h"

namespace kestrel {
namespace brisa_controller {

using device_handler::CError;
using device_handler::CProperty;
using device_handler::CPropertyResponse;
using orvo_camera_base::COrvoCamera;
using orvo_utility::SOrvoUrl;

namespace {

constexpr int kLogFailure = 2;
constexpr int kLogNotice = 1;
const char kCapabilityFunction[] = "initializeCameraCapabilitySync";
const char kWhiteSpace[] = " \t\r\n";
// Quote before the value, quote and comma after it.
constexpr std::size_t kWrapperLength = 3;

// Configuration a newly initialised camera gets, in this order.
const char kPalRequest[] = "/cgi-bin/set?system.configuration.camera_type=pal";
const char kProfileRequest[] = "/cgi-bin/set?image.encode.current_profile_id=1";
const char kAccepted[] = "\"ok\",";

} // namespace

std::string unwrapAnswer(const std::string& answer) {
    const std::size_t first = answer.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = answer.find_last_not_of(kWhiteSpace);
    const std::string trimmed = answer.substr(first, last - first + 1);
    if (trimmed.size() <= kWrapperLength)
        return std::string();
    return trimmed.substr(1, trimmed.size() - kWrapperLength);
}

CBrisaController::CBrisaController(IDeviceContext* context, const char* address, const std::string& profileDirectory,
                                   const std::shared_ptr<orvo_utility::COrvoModelList>& modelList)
    : COrvoController(context, address, profileDirectory, modelList) {}

CBrisaController::~CBrisaController() { shutDown(); }

CPropertyResponse CBrisaController::getVpaProperty(const CProperty& property, CAuthentication auth,
                                                  orvo_handler_base::EP_PROPERTY_ID id) {
    if (id != orvo_handler_base::EP_VpaWhiteBalance)
        return COrvoController::getVpaProperty(property, auth, id);
    const int index = orvo_controller::GetIndexParam(property, "camera");
    orvo_controller::CStringList list;
    return orvo_controller::steppedResponse(property, camera()->getVpaWhiteBalance(index, list), list);
}

bool CBrisaController::initializeCameraCapabilitySync() {
    return runCapabilityInit(kCapabilityFunction, [this](const CAuthentication& auth, CError& refusal) {
        return initializeBrisaCapabilities(auth, refusal);
    });
}

bool CBrisaController::initializeBrisaCapabilities(const CAuthentication& auth, CError& refusal) {
    const std::string user = auth.getUsername().str();
    const std::string password = auth.getPassword().str();
    ProxyPtr proxy = deviceDbProxy();
    const std::pair<SOrvoUrl, SOrvoUrl> queries = familyQueries();
    std::unique_ptr<COrvoCamera> probe(createOrvoCamera(deviceContext(), address().c_str(), ""));

    // Unlike the generic controller, a camera that does not answer is not
    // taken for the model stored earlier.
    std::string answer;
    refusal = probe->getCamSingleValue(queries.first, user, password, answer);
    if (refusal)
        return false;
    std::string model = unwrapAnswer(answer);
    if (model.empty() && !storedModel(proxy.get(), model)) {
        context().log(kLogFailure, "%s:: device IP: %s, model query failed, Error: %s", kCapabilityFunction,
                      address().c_str(), "empty model");
        return false;
    }
    if (!proxy) {
        context().log(kLogNotice, "%s:: unable to create device DB proxy", kCapabilityFunction);
    } else {
        storeModel(*proxy, model);
        std::string serial;
        refusal = probe->getCamSingleValue(queries.second, user, password, serial);
        if (refusal)
            return false;
        storeSerial(*proxy, unwrapAnswer(serial), true);
    }
    const std::string profilePath = resolveProfile(model);
    if (profilePath.empty())
        return false;
    if (!adoptCamera(std::make_unique<brisa_camera::CBrisaCamera>(deviceContext(), address().c_str(),
                                                                  profilePath.c_str())))
        return false;
    // The capabilities stay initialised even when the camera refuses these;
    // only this first answer reports the refusal.
    return configure(kPalRequest, auth) && configure(kProfileRequest, auth);
}

bool CBrisaController::configure(const char* path, const CAuthentication& auth) {
    SOrvoUrl request;
    request.protocol = "http";
    request.baseUrl = path;
    request.searchKeys = {kAccepted};
    std::string ignored;
    return !camera()->getCamSingleValue(request, auth.getUsername().str(), auth.getPassword().str(), ignored);
}

} // namespace brisa_controller
} // namespace kestrel
