#include "tools/nvrhost/commands.h"

namespace kestrel {
namespace nvrhost {

// The one list of commands, in the order `nvrhost --help` shows them.
void AddCommands(CLI::App& app, CCommandTable& table) {
    AddCatalogCommand(app, table);
    AddIdentifyCommand(app, table);
    AddGetCommand(app, table);
    AddSetCommand(app, table);
    AddPropertiesCommand(app, table);
    AddStreamCommand(app, table);
    AddSnapshotCommand(app, table);
    AddEventsCommand(app, table);
    AddPtzCommand(app, table);
    AddServeCommand(app, table);
}

} // namespace nvrhost
} // namespace kestrel
