// nvrhost set ADDRESS PROPERTY=VALUE[:param=value,...] ...
//   [--user U] [--password P] [--json]
// Writes one or more properties through a device controller in one batch,
// then reads them back and prints the camera's state after the write, with
// each write's error where it failed. Exit status 0 when the batch ran,
// even if some writes failed; non-zero when it failed as a whole.
#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/nvrhost/commandGetSetCommon.h"
#include "tools/nvrhost/commands.h"

namespace kestrel {
namespace nvrhost {

namespace {

using device_handler::CError;

struct SSetOptions {
    SDeviceOptions device;
    std::vector<std::string> assignments;
};

int runSet(CCommandEnv& env, const SSetOptions& options) {
    std::vector<SPropertyArg> args;
    if (!ParsePropertyArgs(options.assignments, true, "set", env.err(), args))
        return kExitFailure;

    CError made;
    CDeviceSession session(env, options.device, made);
    if (made) {
        PrintBatchFailure(env.err(), "set", made);
        return kExitFailure;
    }
    std::vector<SPropertyRow> written;
    if (CError result = session.write(args, written)) {
        PrintBatchFailure(env.err(), "set", result);
        return kExitFailure;
    }
    // The state after the write; a failed write shows its own error.
    std::vector<SPropertyRow> state;
    if (CError result = session.read(args, state)) {
        PrintBatchFailure(env.err(), "set", result);
        return kExitFailure;
    }
    for (std::size_t i = 0; i < written.size() && i < state.size(); ++i)
        if (written[i].response.hasError())
            state[i].response = written[i].response;
    PrintPropertyRows(env.out(), state, options.device.json);
    return kExitSuccess;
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
