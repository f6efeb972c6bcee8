// nvrhost identify ADDRESS [--user U] [--password P] [--json]: asks the
// handler which device is at ADDRESS (queryDevice) and whether the
// credentials are accepted (testAuthentication), as a host does before it
// adds a camera. Credentials not given default to the handler's default
// authentication. Exit status 0 only when a device was identified and the
// credentials accepted.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tools/nvrhost/callbackWaiter.h"
#include "tools/nvrhost/commands.h"

namespace kestrel {
namespace nvrhost {

namespace {

using device_handler::CAuthentication;
using device_handler::CDeviceId;
using device_handler::CError;
using device_handler::COptional;
using device_handler::IDeviceHandler;

// Each camera request may take the handler's 4-second CGI time-out, and the
// device query asks one family after another.
constexpr std::chrono::seconds kIdentifyTimeout{60};

struct SIdentifyOptions {
    std::string address;
    std::optional<std::string> user;
    std::optional<std::string> password;
    bool json = false;
};

struct SIdentity {
    std::string family;
    std::string serial;
};

struct SOutcome {
    CError query;
    std::optional<SIdentity> identity;
    CError auth;
};

CError noAnswer() {
    return CError(5, 1, "no answer from the handler within " + std::to_string(kIdentifyTimeout.count()) + " s");
}

CError waitFor(const CCallbackWaiter& waiter) {
    const std::optional<CError> result = waiter.wait(kIdentifyTimeout);
    return result ? *result : noAnswer();
}

SOutcome identify(IDeviceHandler& handler, const SIdentifyOptions& options) {
    const CAuthentication defaults = handler.getDefaultAuthentication("");
    const CAuthentication auth(options.user ? device_handler::CString(*options.user) : defaults.getUsername(),
                               options.password ? device_handler::CString(*options.password) : defaults.getPassword());
    SOutcome outcome;

    // The handler writes the id through a reference until it reports; the
    // callback it holds keeps the id alive even if the wait gives up first.
    auto id = std::make_shared<COptional<CDeviceId>>();
    CCallbackWaiter queried;
    const device_handler::CCallback report = queried.callback();
    handler.queryDevice(options.address.c_str(), auth, *id,
                        device_handler::CCallback([id, report](const CError& err) { report(err); }));
    outcome.query = waitFor(queried);
    if (queried.calls() > 0 && id->isSet())
        outcome.identity = SIdentity{(*id)->getFamily().str(), (*id)->getSerial().str()};

    CCallbackWaiter tested;
    handler.testAuthentication(options.address.c_str(), auth, tested.callback());
    outcome.auth = waitFor(tested);
    return outcome;
}

using Json = nlohmann::ordered_json;

Json errorJson(const CError& err) {
    return Json{{"code", err.getCode()}, {"origin", err.getOrigin()}, {"text", err.getDetails().str()}};
}

// Keys in the documented order; family and serial null when no device answered.
Json toJson(const SOutcome& outcome) {
    Json query = errorJson(outcome.query);
    query["family"] = outcome.identity ? Json(outcome.identity->family) : Json(nullptr);
    query["serial"] = outcome.identity ? Json(outcome.identity->serial) : Json(nullptr);
    return Json{{"query", query}, {"auth", errorJson(outcome.auth)}};
}

std::string describe(const CError& err) {
    return "code " + std::to_string(err.getCode()) + ", origin " + std::to_string(err.getOrigin()) + ": " +
           err.getDetails().str();
}

void printReadable(std::ostream& out, const std::string& address, const SOutcome& outcome) {
    out << "Device      " << address << '\n';
    if (!outcome.query.isSuccess())
        out << "Query       failed (" << describe(outcome.query) << ")\n";
    else if (outcome.identity)
        out << "Family      " << outcome.identity->family << '\n' << "Serial      " << outcome.identity->serial << '\n';
    else
        out << "Query       no supported device answered\n";
    if (outcome.auth.isSuccess())
        out << "Credentials accepted\n";
    else
        out << "Credentials failed (" << describe(outcome.auth) << ")\n";
}

int runIdentify(CCommandEnv& env, const SIdentifyOptions& options) {
    const SOutcome outcome = identify(env.host().handler(), options);
    if (options.json)
        env.out() << toJson(outcome).dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    else
        printReadable(env.out(), options.address, outcome);
    const bool identified = outcome.query.isSuccess() && outcome.identity;
    return identified && outcome.auth.isSuccess() ? kExitSuccess : kExitFailure;
}

} // namespace

void AddIdentifyCommand(CLI::App& app, CCommandTable& table) {
    auto options = std::make_shared<SIdentifyOptions>();
    CLI::App* command =
        app.add_subcommand("identify", "ask which device is at an address and whether the credentials are accepted");
    command->add_option("address", options->address, "camera address (host or IP, optionally :port)")->required();
    command->add_option("--user", options->user, "user name (default: the handler's default)");
    command->add_option("--password", options->password, "password (default: the handler's default)");
    command->add_flag("--json", options->json, "print one JSON object");
    table.add(command, [options](CCommandEnv& env) { return runIdentify(env, *options); });
}

} // namespace nvrhost
} // namespace kestrel
