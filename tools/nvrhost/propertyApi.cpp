/*
 * Serves the camera property routes. Each handler resolves the property name against the
 * catalogue, fills in and validates its parameters, and then reads or writes through the camera's
 * session. The returned rows are reshaped into JSON with a type, writability and current value. An
 * unknown name answers 404, and a bad parameter or value answers 400, all before the session is
 * used. A session failure or an empty answer is 502, and a refusal carried in the row is 400.
 * Writes are logged to the camera log whether they are accepted or refused.
 */
#include "tools/nvrhost/propertyApi.h"

#include "tools/nvrhost/commandGetSetCommon.h"
#include "tools/nvrhost/hostError.h"
#include "tools/nvrhost/propertyCatalog.h"

namespace kestrel {
namespace nvrhost {

using device_handler::CError;

namespace {

// Query parameters that are the server's, not the property's.
const char* const kServerParams[] = {"token"};

// readOne uses this so that a query parameter the server consumes is not handed to the catalogue
// check, which would refuse it as unknown.
bool isServerParam(const std::string& name) {
    for (const char* param : kServerParams)
        if (name == param)
            return true;
    return false;
}

// The catalogue's entry of `name`; CApiError 404 with a suggestion when the
// interface has no such property.
const SCatalogEntry& knownProperty(const std::string& name) {
    const SCatalogEntry* entry = CPropertyCatalog::find(name);
    if (entry)
        return *entry;
    // The hint is added only when the catalogue found a name within its edit limit. Otherwise the
    // message ends after the quoted name.
    const std::string suggestion = CPropertyCatalog::suggest(name);
    throw CApiError(404, "unknown property '" + name + "'" +
                             (suggestion.empty() ? std::string() : "; did you mean " + suggestion + "?"));
}

// The parameters as given, or the first input's when none are; CApiError
// 400 for one the property does not take.
Params checkedParams(const SCatalogEntry& entry, Params params) {
    // Default SFirstStreams values apply here. For example, VideoCodecBitRate with no parameters
    // gets camera=0 and stream=0/H264/0.
    if (params.empty())
        params = CPropertyCatalog::firstParams(entry, SFirstStreams());
    // The catalogue's usage error keeps its text and is answered as 400.
    try {
        CPropertyCatalog::check(entry.name, params);
    } catch (const CUsageError& error) {
        throw CApiError(400, error.what());
    }
    return params;
}

// The kind of control a property makes: "number" for a stepped range,
// "list" for a list of values, "text" for anything else.
const char* typeOf(const ApiJson& row) {
    // Any kind other than the two named, including an empty one, maps to "text".
    const std::string kind = row["range"]["kind"].get<std::string>();
    if (kind == "stepped")
        return "number";
    if (kind == "list")
        return "list";
    return "text";
}

ApiJson rowsJson(const std::vector<SPropertyRow>& rows) {
    ApiJson list = PropertyRowsJson(rows);
    for (ApiJson& row : list) {
        // A row the camera lists whose name the catalogue lacks gets a null entry. It is reported
        // as not writable rather than failing.
        const SCatalogEntry* entry = CPropertyCatalog::find(row["name"].get<std::string>());
        row["type"] = typeOf(row);
        row["writable"] = entry && entry->writable;
        // The first of the row's values is taken as the current value. A row with no values gets
        // JSON null.
        row["value"] = row["values"].empty() ? ApiJson(nullptr) : row["values"][0];
    }
    return list;
}

// Turns a JSON scalar into the text sent to the session. An integer goes through to_string, so 5
// becomes "5". Other numbers use dump, so 2.5 becomes "2.5". Arrays, objects and null answer 400.
std::string valueText(const ApiJson& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<long long>());
    if (value.is_number())
        return value.dump();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : "false";
    throw CApiError(400, "\"value\" must be text, a number or true/false");
}

} // namespace

// PUT and POST both map to write. In each pattern the second "{}" is segment 3, which readOne and
// write read as the property name. The lambdas capture this.
void CPropertyApi::addRoutes(CApiRouter& router) {
    router.add({"GET", {"cameras", "{}", "properties"}, [this](SApiCall& call) { return readAll(call); }});
    router.add({"GET", {"cameras", "{}", "properties", "{}"}, [this](SApiCall& call) { return readOne(call); }});
    router.add({"PUT", {"cameras", "{}", "properties", "{}"}, [this](SApiCall& call) { return write(call); }});
    router.add({"POST", {"cameras", "{}", "properties", "{}"}, [this](SApiCall& call) { return write(call); }});
}

std::optional<SHttpReply> CPropertyApi::readAll(SApiCall& call) {
    CDeviceSession& session = call.camera->session();
    SCameraListing listing;
    // The listing comes first, and only the names it reports in listing.named are then read.
    if (CError error = ReadCameraListing(session, listing))
        throw CApiError(502, error);
    std::vector<SPropertyRow> rows;
    // When nothing is listed the session is not called and rows stays empty.
    if (!listing.named.empty())
        if (CError error = session.read(listing.named, rows))
            throw CApiError(502, error);
    return JsonReply(ApiJson{{"properties", rowsJson(rows)}});
}

std::optional<SHttpReply> CPropertyApi::readOne(SApiCall& call) {
    const SCatalogEntry& entry = knownProperty(call.segment(3));
    Params params;
    // Every remaining query parameter becomes a property parameter, in query order. A query
    // holding only server parameters falls back to the first input's parameters.
    for (const auto& param : call.request.query)
        if (!isServerParam(param.first))
            params.emplace_back(param.first, param.second);
    params = checkedParams(entry, params);
    std::vector<SPropertyRow> rows;
    if (CError error = call.camera->session().read({SPropertyArg{entry.name, params, {}}}, rows))
        throw CApiError(502, error);
    if (rows.empty())
        throw CApiError(502, "the handler answered nothing");
    // The session can succeed overall while the handler refuses this one property. That refusal
    // travels in the row and answers 400 with the handler's error.
    if (rows[0].response.hasError())
        throw CApiError(400, rows[0].response.getError());
    return JsonReply(rowsJson(rows)[0]);
}

std::optional<SHttpReply> CPropertyApi::write(SApiCall& call) {
    const SCatalogEntry& entry = knownProperty(call.segment(3));
    // Checked before the body is looked at, so a read-only name answers 400 even when it is given
    // a valid value.
    if (!entry.writable)
        throw CApiError(400, std::string("property ") + entry.name + " is read-only");
    if (!call.body.contains("value"))
        throw CApiError(400, "\"value\" is missing");
    const std::string value = valueText(call.body["value"]);
    Params params;
    if (call.body.contains("params")) {
        const ApiJson& given = call.body["params"];
        if (!given.is_object())
            throw CApiError(400, "\"params\" must be an object of names and values");
        // Each parameter value passes through valueText too, so {"camera": 1} becomes camera=1,
        // while a nested object or array answers 400.
        for (const auto& param : given.items())
            params.emplace_back(param.key(), valueText(param.value()));
    }
    params = checkedParams(entry, params);
    SPropertyArg arg{entry.name, params, value};
    std::vector<SPropertyRow> rows;
    if (CError error = call.camera->session().write({arg}, rows))
        throw CApiError(502, error);
    if (rows.empty())
        throw CApiError(502, "the handler answered nothing");
    // The label is built before the row is inspected, so the refusal and the success log lines
    // both name the property and the value.
    const std::string label = arg.label() + "=" + value;
    if (rows[0].response.hasError()) {
        // The refusal is logged before throwing, so the camera log records it even though the
        // request fails.
        call.camera->log().add(CCameraLog::kHostLevel, "set " + label + " refused: " +
                                                           rows[0].response.getError().getDetails().str());
        throw CApiError(400, rows[0].response.getError());
    }
    call.camera->log().add(CCameraLog::kHostLevel, "set " + label);
    return JsonReply(rowsJson(rows)[0]);
}

} // namespace nvrhost
} // namespace kestrel
