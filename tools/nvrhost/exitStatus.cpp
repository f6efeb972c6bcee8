/*
 * Holds the exit-status help text and maps the outcome of a CLI11 parse onto those statuses.
 */
#include "tools/nvrhost/exitStatus.h"

#include <CLI/CLI.hpp>

namespace kestrel {
namespace nvrhost {

const char* const kExitStatusHelp =
    "Exit status:\n"
    "  0  everything asked for succeeded\n"
    "  1  some property or operation failed (each failure is shown; -v shows why)\n"
    "  2  usage error: unknown command, option, property or parameter, or a malformed argument\n"
    "  3  the plug-in, its data folder or the configuration database is unusable\n";

int ExitStatusOf(const CLI::ParseError& error) {
    // Help and version requests end the parse with CLI11's success code and give 0; every other
    // parse error, failed validators included, gives 2.
    return error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success) ? kExitSuccess : kExitUsage;
}

} // namespace nvrhost
} // namespace kestrel
