/*
 * Builds the environment a command runs in and finds the command CLI11 parsed. CCommandEnv makes
 * the logger at once but the plug-in host only on the first host() call; CCommandTable scans
 * subcommands in the order added and takes the first marked parsed.
 */
#include "tools/nvrhost/commandTable.h"

#include <CLI/CLI.hpp>

namespace kestrel {
namespace nvrhost {

CCommandEnv::CCommandEnv(const SGlobalOptions& options, std::ostream& out, std::ostream& err)
    : m_options(options), m_out(out), m_err(err), m_logger(std::make_shared<CHostLogger>(err, options.verbosity)) {}

// The host goes first: it still logs while it shuts the handler down.
CCommandEnv::~CCommandEnv() { m_host.reset(); }

CPluginHost& CCommandEnv::host() {
    if (!m_host) {
        SHostOptions hostOptions{m_options.pluginPath, m_options.dataDirectory, m_options.dbPath};
        // If the constructor throws, m_host stays empty, so a later call tries again.
        m_host = std::make_unique<CPluginHost>(hostOptions, m_logger);
    }
    return *m_host;
}

const CCommandTable::RunFn* CCommandTable::chosen() const {
    for (const auto& command : m_commands)
        if (command.first->parsed()) return &command.second;
    return nullptr;
}

std::string CCommandTable::chosenName() const {
    for (const auto& command : m_commands)
        if (command.first->parsed()) return command.first->get_name();
    return std::string();
}

} // namespace nvrhost
} // namespace kestrel
