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
#include "tools/nvrhost/deviceIdentity.h"

namespace kestrel {
namespace nvrhost {

namespace {

using device_handler::CError;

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

std::string describe(const CError& err) {
    return "code " + std::to_string(err.getCode()) + ", origin " + std::to_string(err.getOrigin()) + ": " +
           err.getDetails().str();
}

void printReadable(std::ostream& out, const std::string& address, const SIdentifyOutcome& outcome) {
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
    SIdentifyOutcome outcome = IdentifyDevice(env.host().handler(), options);
    if (outcome.identified())
        outcome.identity->model = readModel(env, options);
    if (options.json)
        PrintJson(env.out(), IdentifyJson(outcome));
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
