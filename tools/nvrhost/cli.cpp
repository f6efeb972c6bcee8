/*
 * Parses the nvrhost command line with CLI11 and runs the one command chosen. AddCommands
 * registers each command's subcommand and run function in a CCommandTable, and after parsing the
 * table gives the one that was chosen. RunCli builds the command environment from the global
 * options and calls it. A word that names no command is caught before parsing, and each exception
 * a command throws becomes an exit status and a one-line message.
 */
#include "tools/nvrhost/cli.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <ostream>

#include "tools/nvrhost/commands.h"
#include "tools/nvrhost/hostError.h"

namespace kestrel {
namespace nvrhost {

namespace {

const char* const kProgramName = "nvrhost";
const char* const kDefaultDbPath = "nvrhost.db";
// Global options that take a value: the word after them is not a command.
const char* const kValueOptions[] = {"--plugin", "--data", "--db"};

// The handler appends "/<file>" to the data directory itself.
std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Keeps a lone "/", so "/" stays "/" while "data//" becomes "data".
    return path;
}

bool takesValue(const std::string& arg) {
    for (const char* option : kValueOptions)
        if (arg == option) return true;
    return false;
}

// The first argument that is neither an option nor an option's value: the
// command's name, if the line names one.
std::optional<std::string> commandWord(const std::vector<std::string>& args) {
    // Skips each option, and the word after a value-taking one: "--db x.db serve" gives serve,
    // while "-v" alone gives none. After "--", the next word is taken as it is. An option written
    // as --db=x.db is one word and is skipped whole.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") return i + 1 < args.size() ? std::optional<std::string>(args[i + 1]) : std::nullopt;
        if (takesValue(arg)) {
            ++i;
            continue;
        }
        if (!arg.empty() && arg[0] == '-') continue;
        return arg;
    }
    return std::nullopt;
}

std::string commandNames(CLI::App& app) {
    std::string names;
    for (const CLI::App* command : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + command->get_name();
    return names;
}

// A word in the command's place that names no command: CLI11 would only
// say that a command is required.
bool isUnknownCommand(CLI::App& app, const std::vector<std::string>& args, std::ostream& err) {
    // Only a word that matches no command is reported; with no word at all, the error is left to
    // CLI11's own message.
    const std::optional<std::string> word = commandWord(args);
    if (!word) return false;
    for (const CLI::App* command : app.get_subcommands({}))
        if (command->check_name(*word)) return false;
    err << kProgramName << ": unknown command '" << *word << "'; the commands are " << commandNames(app)
        << "\nRun with --help for more information.\n";
    return true;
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
    app.footer(kExitStatusHelp);
    app.add_option("--plugin", options.pluginPath, "handler plug-in to load")->capture_default_str();
    app.add_option("--data", options.dataDirectory, "data directory handed to the handler (model list, profiles)")
        ->capture_default_str();
    app.add_option("--db", options.dbPath, "configuration database file")->capture_default_str();
    app.add_flag("-v,--verbose", options.verbosity,
                 "show the handler's log: why a camera request failed (-vv adds host tracing)");

    CCommandTable table;
    AddCommands(app, table);
    // Checked before parsing, so the message lists the commands instead of CLI11's
    // required-command error.
    if (isUnknownCommand(app, args, err)) return kExitUsage;

    // CLI11 wants argc/argv with the program name first; the pointers point into argvText, which
    // lives until parse returns.
    std::vector<std::string> argvText;
    argvText.reserve(args.size() + 1);
    argvText.emplace_back(kProgramName);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argvText) argv.push_back(a.data());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the help or the parse error to out or err, and ExitStatusOf maps it to this
        // tool's status.
        app.exit(e, out, err);
        return ExitStatusOf(e);
    }

    // Null when parsing chose no command the table knows.
    const CCommandTable::RunFn* run = table.chosen();
    if (!run) {
        err << kProgramName << ": no command given\n";
        return kExitUsage;
    }
    // Normalized only after parsing, so the default and a given directory alike lose their
    // trailing slashes.
    options.dataDirectory = withoutTrailingSlashes(options.dataDirectory);
    try {
        // Each kind of error has its own status: usage, host, and any other failure. A usage error
        // also names the command.
        CCommandEnv env(options, out, err);
        return (*run)(env);
    } catch (const CUsageError& e) {
        err << kProgramName << ' ' << table.chosenName() << ": " << e.what() << '\n';
        return kExitUsage;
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
