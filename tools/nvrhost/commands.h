// Every nvrhost command, one function per command file; AddCommands (in
// commands.cpp) calls them all. See commandTable.h for how to add one.
#pragma once

#include "tools/nvrhost/commandTable.h"

namespace kestrel {
namespace nvrhost {

void AddCommands(CLI::App& app, CCommandTable& table);

void AddCatalogCommand(CLI::App& app, CCommandTable& table);  // commandCatalog.cpp
void AddIdentifyCommand(CLI::App& app, CCommandTable& table);  // commandIdentify.cpp
void AddGetCommand(CLI::App& app, CCommandTable& table);       // commandGet.cpp
void AddSetCommand(CLI::App& app, CCommandTable& table);       // commandSet.cpp
void AddPropertiesCommand(CLI::App& app, CCommandTable& table);  // commandProperties.cpp
void AddStreamCommand(CLI::App& app, CCommandTable& table);    // commandStream.cpp
void AddSnapshotCommand(CLI::App& app, CCommandTable& table);  // commandSnapshot.cpp
void AddEventsCommand(CLI::App& app, CCommandTable& table);    // commandEvents.cpp
void AddPtzCommand(CLI::App& app, CCommandTable& table);       // commandPtz.cpp
void AddServeCommand(CLI::App& app, CCommandTable& table);     // commandServe.cpp

} // namespace nvrhost
} // namespace kestrel
