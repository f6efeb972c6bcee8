// nvrhost catalog [--json]: what the handler supports, asked through the
// host interface: families, OEMs, model numbers with their device class and
// the default credentials.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tools/nvrhost/commands.h"

namespace kestrel {
namespace nvrhost {

namespace {

using device_handler::IDeviceHandler;

// An OEM as the handler lists it; the name is empty when the handler has no info for the id.
struct SOem {
    std::string id;
    std::string name;
};

// A model number with its OEM id and class name. For a number the handler has no info on, the OEM
// is empty and the class is "unknown".
struct SModel {
    std::string number;
    std::string oem;
    std::string deviceClass;
};

// Everything the catalog prints, read once, so the JSON and the tables show the same data.
struct SCatalog {
    std::vector<std::string> families;
    std::vector<SOem> oems;
    std::vector<SModel> models;
    std::string user;
    std::string password;
};

// Unnamed values print as their number, as "class 7", rather than failing.
std::string deviceClassName(device_handler::DeviceClass deviceClass) {
    switch (deviceClass) {
    case device_handler::DeviceClass_Camera: return "camera";
    case device_handler::DeviceClass_Encoder: return "encoder";
    }
    return "class " + std::to_string(static_cast<int>(deviceClass));
}

// Asks the handler in three passes, for families, OEM ids and then model numbers, keeping the
// handler's order. A missing info entry leaves a placeholder rather than dropping the row.
SCatalog readCatalog(const IDeviceHandler& handler) {
    SCatalog catalog;
    for (const device_handler::CFamilyId& family : handler.getSupportedFamilies())
        catalog.families.push_back(family.str());
    for (const device_handler::CString& id : handler.getSupportedOemIds()) {
        const device_handler::COemInfo* info = handler.getOemInfo(id);
        catalog.oems.push_back(SOem{id.str(), info ? info->getName().str() : std::string()});
    }
    for (const device_handler::CString& number : handler.getSupportedModelNums()) {
        const device_handler::CModelInfo* info = handler.getModelInfo(number);
        if (!info) {
            catalog.models.push_back(SModel{number.str(), std::string(), "unknown"});
            continue;
        }
        catalog.models.push_back(
            SModel{number.str(), info->getOem().getId().str(), deviceClassName(info->getDeviceClass())});
    }
    // The handler gives the same credentials for every model.
    const device_handler::CAuthentication auth = handler.getDefaultAuthentication("");
    catalog.user = auth.getUsername().str();
    catalog.password = auth.getPassword().str();
    return catalog;
}

// ordered_json keeps keys in insertion order, so the output reads families, oems, models,
// defaultAuth.
nlohmann::ordered_json toJson(const SCatalog& catalog) {
    nlohmann::ordered_json oems = nlohmann::ordered_json::array();
    for (const SOem& oem : catalog.oems) oems.push_back({{"id", oem.id}, {"name", oem.name}});
    nlohmann::ordered_json models = nlohmann::ordered_json::array();
    for (const SModel& m : catalog.models)
        models.push_back({{"number", m.number}, {"oem", m.oem}, {"deviceClass", m.deviceClass}});
    return nlohmann::ordered_json{{"families", catalog.families},
                          {"oems", oems},
                          {"models", models},
                          {"defaultAuth", {{"user", catalog.user}, {"password", catalog.password}}}};
}

// Rows of cells printed as left-aligned columns under a heading.
void printTable(std::ostream& out, const std::string& heading, const std::vector<std::vector<std::string>>& rows) {
    out << heading << '\n';
    // The first row is the heading row, so one row or none means an empty table.
    if (rows.size() <= 1) {
        out << "  (none)\n";
        return;
    }
    // Each column's width is its longest cell, heading included.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Each line starts two spaces in, and each cell is padded to its column's width plus
            // one, so columns sit at least two spaces apart; the last cell is not padded. With
            // widths 2 and 5, ID and NAME print as "  ID  NAME".
            line += ' ' + row[i];
            if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 1, ' ');
        }
        out << line << '\n';
    }
}

void printReadable(std::ostream& out, const SPluginInfo& plugin, const std::string& dataDirectory,
                   const SCatalog& catalog) {
    // Two lines name the plug-in and the data directory before the tables.
    out << "Plug-in " << plugin.path << " (version " << plugin.version << ", build " << plugin.buildId << ")\n"
        << "Data    " << dataDirectory << "\n\n";
    std::vector<std::vector<std::string>> families = {{"FAMILY"}};
    for (const std::string& f : catalog.families) families.push_back({f});
    printTable(out, "Families", families);
    out << '\n';
    std::vector<std::vector<std::string>> oems = {{"ID", "NAME"}};
    for (const SOem& o : catalog.oems) oems.push_back({o.id, o.name});
    printTable(out, "OEMs", oems);
    out << '\n';
    std::vector<std::vector<std::string>> models = {{"MODEL NUMBER", "OEM", "CLASS"}};
    for (const SModel& m : catalog.models) models.push_back({m.number, m.oem, m.deviceClass});
    printTable(out, "Models", models);
    out << '\n';
    // Always one row of credentials, so this table prints even when both are empty.
    printTable(out, "Default credentials",
               {{"USER", "PASSWORD"}, {catalog.user, catalog.password}});
}

// Reads the catalog once, then prints it either as JSON or as tables.
int runCatalog(CCommandEnv& env, bool json) {
    CPluginHost& host = env.host();
    const SCatalog catalog = readCatalog(host.handler());
    if (json) {
        // Texts from the plug-in may not be valid UTF-8: replace, never throw.
        env.out() << toJson(catalog).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
    } else {
        printReadable(env.out(), host.pluginInfo(), host.options().dataDirectory, catalog);
    }
    return kExitSuccess;
}

} // namespace

void AddCatalogCommand(CLI::App& app, CCommandTable& table) {
    // The flag's bool lives in a shared pointer because CLI11 writes it while parsing, after this
    // function has returned, and the run function reads it later through its own copy.
    auto json = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand("catalog", "list the families, OEMs, models and default credentials");
    command->add_flag("--json", *json, "print one JSON object instead of tables");
    table.add(command, [json](CCommandEnv& env) { return runCatalog(env, *json); });
}

} // namespace nvrhost
} // namespace kestrel
