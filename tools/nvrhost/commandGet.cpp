// nvrhost get ADDRESS PROPERTY[:param=value,...] ... | --all
//   [--user U] [--password P | --password-file F] [--json]
// Reads a batch of properties through a device controller, as a host does,
// and prints each property's value, default, range and information text or
// its error. --all reads every property the camera lists in its
// "...Properties" answers, with the first camera input, interface, codec
// and stream as parameters (a property such a choice does not suit answers
// "not supported", which --all shows without counting it as a failure; preset
// and pattern names are left to the lists of defined slots). Exit status 0
// only when every property was read; 1 when one failed, 2 for a name or parameter the interface does not
// have (refused before anything is sent).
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

struct SGetOptions {
    SDeviceOptions device;
    std::vector<std::string> properties;
    bool all = false;
};

// Every listed property of the camera: the lists themselves first, then
// the properties each names, in the camera's order. When not one list
// answered, the lists' answers say why.
CError readEverything(CDeviceSession& session, std::vector<SPropertyRow>& rows) {
    SCameraListing listing;
    const CError listed = ReadCameraListing(session, listing);
    rows = std::move(listing.lists);
    if (listed || listing.named.empty())
        return listed;
    return session.read(std::move(listing.named), rows);
}

int runGet(CCommandEnv& env, const SGetOptions& options) {
    if (options.all == !options.properties.empty())
        throw CUsageError("name the properties to read, or give --all");
    const std::vector<SPropertyArg> args = ParsePropertyArgs(options.properties, false);

    CError result;
    CDeviceSession session(env, options.device, result);
    std::vector<SPropertyRow> rows;
    if (!result)
        result = options.all ? readEverything(session, rows) : session.read(args, rows);
    return FinishPropertyCommand(env, "get", args, rows, result, options.device.json, options.all);
}

} // namespace

void AddGetCommand(CLI::App& app, CCommandTable& table) {
    auto options = std::make_shared<SGetOptions>();
    CLI::App* command = app.add_subcommand("get", "read camera properties through a device controller");
    AddDeviceOptions(*command, options->device);
    command->add_option("properties", options->properties, "PROPERTY[:param=value,...] to read");
    command->add_flag("--all", options->all,
                      "read every property the camera lists, for its first input, codec and stream");
    table.add(command, [options](CCommandEnv& env) { return runGet(env, *options); });
}

} // namespace nvrhost
} // namespace kestrel
