// nvrhost identify ADDRESS [--user U] [--password P | --password-file F]
// [--json]: asks the handler which device is at ADDRESS (queryDevice) and
// whether the credentials are accepted (testAuthentication), as a host does
// before it adds a camera, and for an identified device the model the
// handler sees (UnitModelName through a device controller). Credentials not
// given default to the handler's default authentication. The outcome tells
// refused credentials from a camera that cannot be reached and from a
// device the handler does not serve. Exit status 0 only when a device was
// identified and the credentials accepted.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tools/nvrhost/callbackWaiter.h"
#include "tools/nvrhost/commandGetSetCommon.h"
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

// Return codes of the handler's answers that tell the cause.
constexpr int kCodeUnreachable = 7;
constexpr int kCodeCredentialsRefused = 10;

struct SIdentity {
    std::string family;
    std::string serial;
    std::string model;  // empty when the controller could not read it
};

struct SOutcome {
    CError query;
    std::optional<SIdentity> identity;
    CError auth;

    bool refused() const {
        return query.getCode() == kCodeCredentialsRefused || auth.getCode() == kCodeCredentialsRefused;
    }
    bool unreachable() const { return !identity && auth.getCode() == kCodeUnreachable; }
    bool identified() const { return query.isSuccess() && identity && auth.isSuccess(); }
    // One word for what happened, in the JSON answer.
    const char* summary() const {
        if (identified()) return "identified";
        if (refused()) return "credentials refused";
        if (unreachable()) return "unreachable";
        if (identity) return "credentials failed";
        return "no supported device";
    }
};

CError noAnswer() {
    return CError(5, 1, "no answer from the handler within " + std::to_string(kIdentifyTimeout.count()) + " s");
}

CError waitFor(const CCallbackWaiter& waiter) {
    const std::optional<CError> result = waiter.wait(kIdentifyTimeout);
    return result ? *result : noAnswer();
}

SOutcome identify(IDeviceHandler& handler, const SDeviceOptions& options) {
    const CAuthentication auth = DeviceCredentials(options, handler);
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
        outcome.identity = SIdentity{(*id)->getFamily().str(), (*id)->getSerial().str(), std::string()};

    CCallbackWaiter tested;
    handler.testAuthentication(options.address.c_str(), auth, tested.callback());
    outcome.auth = waitFor(tested);
    return outcome;
}

// The model as the handler's controller reports it ("BX-2120", or
// "XYZ(Generic)" for a model the handler serves with its generic profile);
// empty when it cannot be read.
std::string readModel(CCommandEnv& env, const SDeviceOptions& options) {
    CError made;
    CDeviceSession session(env, options, made);
    std::vector<SPropertyRow> rows;
    if (made || session.read({SPropertyArg{"UnitModelName", {}, {}}}, rows) || rows.empty() ||
        rows[0].response.hasError() || rows[0].response.getProperty().getValues().empty())
        return std::string();
    return rows[0].response.getProperty().getValues()[0].str();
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
    query["model"] = outcome.identity && !outcome.identity->model.empty() ? Json(outcome.identity->model) : Json(nullptr);
    return Json{{"outcome", outcome.summary()}, {"query", query}, {"auth", errorJson(outcome.auth)}};
}

std::string describe(const CError& err) {
    return "code " + std::to_string(err.getCode()) + ", origin " + std::to_string(err.getOrigin()) + ": " +
           err.getDetails().str();
}

void printReadable(std::ostream& out, const std::string& address, const SOutcome& outcome) {
    out << "Device      " << address << '\n';
    if (outcome.identity) {
        out << "Family      " << outcome.identity->family << '\n';
        if (!outcome.identity->model.empty())
            out << "Model       " << outcome.identity->model << '\n';
        out << "Serial      " << outcome.identity->serial << '\n';
    }
    if (outcome.refused()) {
        out << "Credentials refused: the camera turned the user name and password away ("
            << describe(outcome.auth.getCode() == kCodeCredentialsRefused ? outcome.auth : outcome.query) << ")\n";
        return;
    }
    if (outcome.unreachable()) {
        out << "Unreachable no answer from a camera at this address (" << describe(outcome.auth) << ")\n";
        return;
    }
    if (!outcome.query.isSuccess())
        out << "Query       failed (" << describe(outcome.query) << ")\n";
    else if (!outcome.identity)
        out << "Query       no supported device answered\n";
    if (outcome.auth.isSuccess())
        out << "Credentials accepted\n";
    else
        out << "Credentials failed (" << describe(outcome.auth) << ")\n";
}

int runIdentify(CCommandEnv& env, const SDeviceOptions& options) {
    SOutcome outcome = identify(env.host().handler(), options);
    if (outcome.identified())
        outcome.identity->model = readModel(env, options);
    if (options.json)
        PrintJson(env.out(), toJson(outcome));
    else
        printReadable(env.out(), options.address, outcome);
    if (outcome.identified())
        return kExitSuccess;
    if (!options.json && env.options().verbosity == 0)
        env.err() << "nvrhost identify: " << outcome.summary() << " (-v shows why)\n";
    return kExitFailure;
}

} // namespace

void AddIdentifyCommand(CLI::App& app, CCommandTable& table) {
    auto options = std::make_shared<SDeviceOptions>();
    CLI::App* command =
        app.add_subcommand("identify", "ask which device is at an address and whether the credentials are accepted");
    AddDeviceOptions(*command, *options);
    table.add(command, [options](CCommandEnv& env) { return runIdentify(env, *options); });
}

} // namespace nvrhost
} // namespace kestrel
