// How nvrhost commands are made and run.
//
// A command is one source file (commandCatalog.cpp, ...) with one function
// that adds a CLI11 subcommand with its own options and registers what runs
// it:
//
//   void AddCatalogCommand(CLI::App& app, CCommandTable& table) {
//       auto json = std::make_shared<bool>(false);
//       CLI::App* command = app.add_subcommand("catalog", "...");
//       command->add_flag("--json", *json, "...");
//       table.add(command, [json](CCommandEnv& env) { return ...; });
//   }
//
// The function is declared in commands.h and called from AddCommands in
// commands.cpp, the one place that lists every command. The run function
// gets the parsed global options, the output streams and the host (loaded on
// first use); it returns the exit status (exitStatus.h). A CHostError it
// throws becomes "nvrhost: <message>" on the error stream and
// kExitHostError; a CUsageError "nvrhost COMMAND: <message>" and kExitUsage.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/nvrhost/exitStatus.h"
#include "tools/nvrhost/hostLogger.h"
#include "tools/nvrhost/pluginHost.h"

namespace CLI {
class App;
}

namespace kestrel {
namespace nvrhost {

// Options every command shares (before or after the command name).
struct SGlobalOptions {
    std::string pluginPath;
    std::string dataDirectory;
    std::string dbPath;
    int verbosity = 0;
};

// What a running command works with. Owns the logger and, once host() was
// called, the host.
class CCommandEnv {
public:
    CCommandEnv(const SGlobalOptions& options, std::ostream& out, std::ostream& err);
    ~CCommandEnv();

    const SGlobalOptions& options() const { return m_options; }
    std::ostream& out() { return m_out; }
    std::ostream& err() { return m_err; }
    CHostLogger& logger() { return *m_logger; }
    // For work that may report after the command ended.
    std::shared_ptr<CHostLogger> sharedLogger() const { return m_logger; }
    // Loads the plug-in at the first call; throws CHostError.
    CPluginHost& host();

private:
    SGlobalOptions m_options;
    std::ostream& m_out;
    std::ostream& m_err;
    std::shared_ptr<CHostLogger> m_logger;
    std::unique_ptr<CPluginHost> m_host;
};

class CCommandTable {
public:
    using RunFn = std::function<int(CCommandEnv&)>;

    void add(CLI::App* command, RunFn run) { m_commands.emplace_back(command, std::move(run)); }
    // The run function of the command given on the command line, or null.
    const RunFn* chosen() const;
    // The name of that command; empty when none was given.
    std::string chosenName() const;

private:
    std::vector<std::pair<CLI::App*, RunFn>> m_commands;
};

} // namespace nvrhost
} // namespace kestrel
