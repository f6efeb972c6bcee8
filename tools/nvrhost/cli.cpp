#include "tools/nvrhost/cli.h"

#include <CLI/CLI.hpp>

#include <ostream>

#include "tools/nvrhost/commands.h"
#include "tools/nvrhost/hostError.h"

namespace kestrel {
namespace nvrhost {

namespace {

const char* const kProgramName = "nvrhost";
const char* const kDefaultDbPath = "nvrhost.db";

// The handler appends "/<file>" to the data directory itself.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    SGlobalOptions options;
    options.pluginPath = NVRHOST_DEFAULT_PLUGIN;
    options.dataDirectory = NVRHOST_DEFAULT_DATA_DIR;
    options.dbPath = kDefaultDbPath;

    CLI::App app("Loads a camera handler plug-in the way an NVR host does and runs one command with it.",
                 kProgramName);
    app.require_subcommand(1);
    app.fallthrough();  // global options may follow the command name
    app.add_option("--plugin", options.pluginPath, "handler plug-in to load")->capture_default_str();
    app.add_option("--data", options.dataDirectory, "data directory handed to the handler (model list, profiles)")
        ->capture_default_str();
    app.add_option("--db", options.dbPath, "configuration database file")->capture_default_str();
    app.add_flag("-v,--verbose", options.verbosity, "log more (repeat for host tracing)");

    CCommandTable table;
    AddCommands(app, table);

    std::vector<std::string> argvText;
    argvText.reserve(args.size() + 1);
    argvText.emplace_back(kProgramName);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        return app.exit(e, out, err);
    }

    const CCommandTable::RunFn* run = table.chosen();
    if (!run) {
        err << kProgramName << ": no command given\n";
        return kExitFailure;
    }
    options.dataDirectory = withoutTrailingSlashes(options.dataDirectory);
    try {
        CCommandEnv env(options, out, err);
        return (*run)(env);
    } catch (const CHostError& e) {
        err << kProgramName << ": " << e.what() << '\n';
        return kExitHostError;
    } catch (const std::exception& e) {
        err << kProgramName << ": " << e.what() << '\n';
        return kExitFailure;
    }
}

} // namespace nvrhost
} // namespace kestrel
