#include "tools/nvrhost/deviceIdentity.h"

#include <memory>

#include "tools/nvrhost/callbackWaiter.h"

namespace kestrel {
namespace nvrhost {

using device_handler::CAuthentication;
using device_handler::CDeviceId;
using device_handler::COptional;
using device_handler::IDeviceHandler;

namespace {

CError noAnswer() {
    return CError(5, 1, "no answer from the handler within " + std::to_string(kIdentifyTimeout.count()) + " s");
}

CError waitFor(const CCallbackWaiter& waiter) {
    const std::optional<CError> result = waiter.wait(kIdentifyTimeout);
    return result ? *result : noAnswer();
}

} // namespace

SIdentifyOutcome IdentifyDevice(IDeviceHandler& handler, const SDeviceOptions& options) {
    const CAuthentication auth = DeviceCredentials(options, handler);
    SIdentifyOutcome outcome;

    // The handler writes the id through a reference until it reports; the
    // callback it holds keeps the id alive even if the wait gives up first.
    auto id = std::make_shared<COptional<CDeviceId>>();
    CCallbackWaiter queried;
    const device_handler::CCallback report = queried.callback();
    handler.queryDevice(options.address.c_str(), auth, *id,
                        device_handler::CCallback([id, report](const CError& err) { report(err); }));
    outcome.query = waitFor(queried);
    if (queried.calls() > 0 && id->isSet())
        outcome.identity = SIdentity{(*id)->getFamily().str(), (*id)->getSerial().str(), std::string()};

    CCallbackWaiter tested;
    handler.testAuthentication(options.address.c_str(), auth, tested.callback());
    outcome.auth = waitFor(tested);
    return outcome;
}

using Json = nlohmann::ordered_json;

namespace {

Json errorJson(const CError& err) {
    return Json{{"code", err.getCode()}, {"origin", err.getOrigin()}, {"text", err.getDetails().str()}};
}

} // namespace

// Keys in the documented order; family and serial null when no device answered.
Json IdentifyJson(const SIdentifyOutcome& outcome) {
    Json query = errorJson(outcome.query);
    query["family"] = outcome.identity ? Json(outcome.identity->family) : Json(nullptr);
    query["serial"] = outcome.identity ? Json(outcome.identity->serial) : Json(nullptr);
    query["model"] = outcome.identity && !outcome.identity->model.empty() ? Json(outcome.identity->model) : Json(nullptr);
    return Json{{"outcome", outcome.summary()}, {"query", query}, {"auth", errorJson(outcome.auth)}};
}

} // namespace nvrhost
} // namespace kestrel
