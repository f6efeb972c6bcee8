#include "brisa/brisaController.h"

#include <cctype>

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

const char kAccepted[] = "\"ok\",";

// Configuration a newly initialised camera is brought to, in this order:
// the stream tables take the PAL rates and encoder profile 1. Each is read
// first and written only when the camera holds another value.
struct SStartSetting {
    const char* key;     // the camera's configuration key
    const char* wanted;  // the value the handler needs
    const char* what;    // for the log line
};
const SStartSetting kStartSettings[] = {
    {"system.configuration.camera_type", "pal", "video standard"},
    {"image.encode.current_profile_id", "1", "encoder profile"},
};

std::string shown(const std::string& key, const std::string& value) {
    if (key != kStartSettings[0].key)
        return value;
    std::string upper = value;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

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
    for (const SStartSetting& setting : kStartSettings)
        if (!configure(setting.key, setting.wanted, setting.what, auth))
            return false;
    return true;
}

bool CBrisaController::cgi(const std::string& path, const CAuthentication& auth, std::string& value) {
    SOrvoUrl request;
    request.protocol = "http";
    request.baseUrl = path;
    request.searchKeys = {kAccepted};
    return !camera()->getCamSingleValue(request, auth.getUsername().str(), auth.getPassword().str(), value);
}

bool CBrisaController::configure(const std::string& key, const std::string& wanted, const char* what,
                                 const CAuthentication& auth) {
    // A camera that cannot be read is written as before, its old value
    // unknown.
    std::string answer;
    const bool read = cgi("/cgi-bin/get?" + key, auth, answer);
    const std::string held = read ? unwrapAnswer(answer) : std::string();
    if (read && held == wanted)
        return true;
    std::string ignored;
    if (!cgi("/cgi-bin/set?" + key + "=" + wanted, auth, ignored))
        return false;
    if (read)
        context().log(kLogFailure, "camera %s changed from %s to %s", what, shown(key, held).c_str(),
                      shown(key, wanted).c_str());
    return true;
}

} // namespace brisa_controller
} // namespace kestrel
