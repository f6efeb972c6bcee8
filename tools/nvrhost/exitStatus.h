// The exit statuses of nvrhost, shared by every command, and the CLI11
// parse errors mapped onto them.
#pragma once

namespace CLI {
class ParseError;
}

namespace kestrel {
namespace nvrhost {

constexpr int kExitSuccess = 0;    // everything asked for succeeded
constexpr int kExitFailure = 1;    // some property or operation failed; each failure is shown
constexpr int kExitUsage = 2;      // the command line asks for something that does not exist
constexpr int kExitHostError = 3;  // the plug-in, its data folder or the configuration database is unusable

// The statuses as `--help` and the README list them.
extern const char* const kExitStatusHelp;

// CLI11 ends a parse with its own codes (105 a value that does not
// validate, 106 a missing argument, 109 extra arguments, 114 a wrong number
// of values, ...): help and version requests are 0, everything else a usage
// error.
int ExitStatusOf(const CLI::ParseError& error);

} // namespace nvrhost
} // namespace kestrel
