// nvrhost set ADDRESS PROPERTY=VALUE[:param=value,...] ...
//   [--user U] [--password P | --password-file F] [--json]
// Writes one or more properties through a device controller in one batch,
// then reads them back and prints the camera's state after the write, with
// each write's error where it failed. Exit status 0 only when every write
// succeeded and was read back; 1 when one failed, 2 for a name or parameter
// the interface does not have (refused before anything is sent), 3 when the
// configuration database is unusable or read-only.
#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/nvrhost/commandGetSetCommon.h"
#include "tools/nvrhost/commands.h"
#include "tools/nvrhost/hostError.h"

namespace kestrel {
namespace nvrhost {

namespace {

using device_handler::CError;

struct SSetOptions {
    SDeviceOptions device;
    std::vector<std::string> assignments;
};

int runSet(CCommandEnv& env, const SSetOptions& options) {
    const std::vector<SPropertyArg> args = ParsePropertyArgs(options.assignments, true);
    const std::shared_ptr<CConfigDb> db = env.host().requireDatabase();
    if (db->readOnly())
        throw CHostError("configuration database " + db->path() +
                         " is read-only: set keeps the settings it writes there");

    CError result;
    CDeviceSession session(env, options.device, result);
    std::vector<SPropertyRow> written;
    if (!result)
        result = session.write(args, written);
    // The state after the write; a failed write shows its own error.
    std::vector<SPropertyRow> state;
    if (!result)
        result = session.read(args, state);
    for (std::size_t i = 0; i < written.size() && i < state.size(); ++i)
        if (written[i].response.hasError())
            state[i].response = written[i].response;
    return FinishPropertyCommand(env, "set", args, result ? written : state, result, options.device.json);
}

} // namespace

void AddSetCommand(CLI::App& app, CCommandTable& table) {
    auto options = std::make_shared<SSetOptions>();
    CLI::App* command = app.add_subcommand("set", "write camera properties through a device controller");
    AddDeviceOptions(*command, options->device);
    command->add_option("assignments", options->assignments, "PROPERTY=VALUE[:param=value,...] to write")
        ->required();
    table.add(command, [options](CCommandEnv& env) { return runSet(env, *options); });
}

} // namespace nvrhost
} // namespace kestrel
