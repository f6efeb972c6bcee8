// The nvrhost command line: global options (--plugin, --data, --db, -v),
// then one command. main() and the tests call RunCli the same way.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kestrel {
namespace nvrhost {

// `args` are the arguments after the program name. Returns the exit status.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace nvrhost
} // namespace kestrel
