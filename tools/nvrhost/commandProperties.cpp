// nvrhost properties ADDRESS [--user U] [--password P | --password-file F]
// [--json]: what the camera supports, as its "...Properties" lists name it,
// with the parameters each property takes and whether a host may write it.
// Exit status 0 when the camera answered its lists, 1 when it answered
// none.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/nvrhost/commandGetSetCommon.h"
#include "tools/nvrhost/commands.h"

namespace kestrel {
namespace nvrhost {

namespace {

using device_handler::CError;
using Json = nlohmann::ordered_json;

// One property the camera lists.
struct SListed {
    std::string name;
    std::string list;                  // the group list that names it
    const SCatalogEntry* entry;        // null for a name the host does not know
};

// Flattens the answered lists into one entry per listed value, in list order and then value order;
// a name two lists both give appears twice. The catalog lookup decides the entry, null when the
// host's catalog lacks the name.
std::vector<SListed> listedProperties(const SCameraListing& listing) {
    std::vector<SListed> listed;
    for (const SPropertyRow& row : listing.lists)
        for (const auto& value : row.response.getProperty().getValues())
            listed.push_back(SListed{value.str(), row.arg.name, CPropertyCatalog::find(value.str())});
    return listed;
}

// JSON null for an unknown property, so a reader can tell it from a known property that takes no
// parameters, which gives an empty array.
Json paramsJson(const SCatalogEntry* entry) {
    if (!entry)
        return Json(nullptr);
    Json params = Json::array();
    for (EParam param : entry->params)
        params.push_back(CPropertyCatalog::paramName(param));
    return params;
}

void printJson(std::ostream& out, const std::vector<SListed>& listed) {
    Json list = Json::array();
    for (const SListed& property : listed)
        list.push_back(Json{{"name", property.name},
                            {"list", property.list},
                            {"params", paramsJson(property.entry)},
                            {"writable", property.entry && property.entry->writable}});
    PrintJson(out, list);
}

// Each column is as wide as its widest text, header included, plus two spaces. For example, names
// "CameraName" (10) and "Pan" give width 10, so "PROPERTY" gets 4 spaces.
void printTable(std::ostream& out, const std::vector<SListed>& listed) {
    std::size_t width = std::string("PROPERTY").size();
    for (const SListed& property : listed)
        width = std::max(width, property.name.size());
    std::size_t paramsWidth = std::string("PARAMETERS").size();
    for (const SListed& property : listed)
        if (property.entry)
            paramsWidth = std::max(paramsWidth, CPropertyCatalog::paramList(*property.entry).size());
    // The subtractions cannot wrap, because the widths are maxima over every text printed in those
    // columns; "?" is shorter than the "PARAMETERS" header.
    auto line = [&](const std::string& name, const std::string& params, const std::string& access) {
        out << name << std::string(width - name.size() + 2, ' ') << params
            << std::string(paramsWidth - params.size() + 2, ' ') << access << '\n';
    };
    line("PROPERTY", "PARAMETERS", "ACCESS");
    for (const SListed& property : listed) {
        if (!property.entry) {
            line(property.name, "?", "unknown to this host");
            continue;
        }
        line(property.name, CPropertyCatalog::paramList(*property.entry),
             property.entry->writable ? "read, write" : "read");
    }
}

// A session that made no controller skips the listing read, and `listing` then stays empty.
int runProperties(CCommandEnv& env, const SDeviceOptions& options) {
    CError result;
    CDeviceSession session(env, options, result);
    SCameraListing listing;
    if (!result)
        result = ReadCameraListing(session, listing);
    // With --json the failed lists' answers still go to standard output, so a script gets JSON
    // either way, while the failure goes to the error stream.
    if (result) {
        PrintBatchFailure(env.err(), "properties", result);
        if (options.json)
            PrintPropertyRows(env.out(), listing.lists, true);
        return kExitFailure;
    }
    const std::vector<SListed> listed = listedProperties(listing);
    if (options.json)
        printJson(env.out(), listed);
    else
        printTable(env.out(), listed);
    return kExitSuccess;
}

} // namespace

void AddPropertiesCommand(CLI::App& app, CCommandTable& table) {
    // Shared because the parser fills the options while parsing, and the table's closure reads
    // them when the command runs, after this function has returned.
    auto options = std::make_shared<SDeviceOptions>();
    CLI::App* command = app.add_subcommand(
        "properties", "list the properties the camera supports, their parameters and which are writable");
    AddDeviceOptions(*command, *options);
    table.add(command, [options](CCommandEnv& env) { return runProperties(env, *options); });
}

} // namespace nvrhost
} // namespace kestrel
