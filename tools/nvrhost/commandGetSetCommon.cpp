/*
 * Turns command-line property arguments into handler requests, runs them against one camera and
 * prints the answers as an aligned table or as JSON. CDeviceSession prepares the host record
 * (database, credentials, family) before it creates the controller. Its read and write both go
 * through runBatch, which waits a bounded time for the controller's report and pairs each argument
 * with the answer at the same position. ReadCameraListing builds on read to find every property
 * the camera lists. FinishPropertyCommand prints the rows and turns the batch error and the
 * per-row errors into the exit status.
 */
#include "tools/nvrhost/commandGetSetCommon.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <ostream>

#include "tools/nvrhost/callbackWaiter.h"
#include "tools/nvrhost/hostError.h"
#include "tools/nvrhost/propertyCatalog.h"

namespace kestrel {
namespace nvrhost {

using device_handler::CAuthentication;
using device_handler::CDeviceId;
using device_handler::CError;
using device_handler::COptional;
using device_handler::CProperty;
using device_handler::CPropertyResponse;
using device_handler::CString;
using device_handler::CValueProperty;
using device_handler::CVector;
using Json = nlohmann::ordered_json;

namespace {

// A table cell longer than this is cut (the JSON answer has it whole).
constexpr std::size_t kMaxCellWidth = 60;
// The handler's return code for a property the camera does not support.
constexpr int kCodeNotSupported = 3;
const char kCutMark[] = "...";

// Longer text keeps its first 57 characters and gains the mark, so a cut cell is exactly 60 wide;
// sizeof counts the mark's terminator, hence the +1.
std::string cell(std::string text) {
    if (text.size() > kMaxCellWidth)
        text = text.substr(0, kMaxCellWidth - sizeof(kCutMark) + 1) + kCutMark;
    return text;
}

// The error given in place of an answer when a wait passes its bound; the text names the bound in
// whole seconds.
CError timedOut(std::chrono::seconds bound) {
    return CError(5, 1, "no answer from the handler within " + std::to_string(bound.count()) + " s");
}

// Waits for the operation behind `waiter`.
CError outcome(const CCallbackWaiter& waiter, std::chrono::seconds bound) {
    // An empty result means the bound passed before the operation reported.
    const std::optional<CError> result = waiter.wait(bound);
    return result ? *result : timedOut(bound);
}

// The wait grows with the batch: the base bound plus one per-request bound for each property, so
// three properties wait base + 3 × per-request.
std::chrono::seconds batchBound(std::size_t count) {
    return CDeviceSession::kBatchBaseBound + CDeviceSession::kPerRequestBound * static_cast<int>(count);
}

// "a=b,c=d" into pairs; false on a piece without '=' or with an empty name.
bool parseParams(const std::string& text, std::vector<std::pair<std::string, std::string>>& params) {
    // Each piece is split at its first '=', so "a=b=c" gives (a, "b=c") and "c=" gives an empty
    // value. The loop runs while start equals the size as well, so an empty text or a trailing
    // comma yields an empty piece, which fails.
    std::size_t start = 0;
    while (start <= text.size()) {
        // find gives npos when no comma is left; min turns that into the end of the text.
        const std::size_t end = std::min(text.find(',', start), text.size());
        const std::string piece = text.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        if (equals == std::string::npos || equals == 0)
            return false;
        params.emplace_back(piece.substr(0, equals), piece.substr(equals + 1));
        start = end + 1;
    }
    return true;
}

// The separator goes only between values; an empty vector gives an empty string.
std::string joined(const CVector<CString>& values, const char* separator) {
    std::string text;
    for (const CString& value : values) {
        if (!text.empty())
            text += separator;
        text += value.str();
    }
    return text;
}

// A stepped range of exactly min, max and step reads "0..100 step 5". Any other count is joined
// with spaces, and an empty range gives an empty cell.
std::string rangeText(const CPropertyResponse& response) {
    const CVector<CString>& values = response.getRangeValues();
    switch (response.getRangeKind()) {
    case device_handler::RangeKind_Stepped:
        if (values.size() == 3)
            return values[0].str() + ".." + values[1].str() + " step " + values[2].str();
        return joined(values, " ");
    case device_handler::RangeKind_List: return joined(values, "|");
    case device_handler::RangeKind_Empty: break;
    }
    return std::string();
}

// Reads like "error 3/1: details", code first, then origin.
std::string errorText(const CError& error) {
    return "error " + std::to_string(error.getCode()) + "/" + std::to_string(error.getOrigin()) + ": " +
           error.getDetails().str();
}

Json texts(const CVector<CString>& values) {
    Json list = Json::array();
    for (const CString& value : values)
        list.push_back(value.str());
    return list;
}

// Unlike rangeText, a stepped range without exactly three values is shown as empty here.
Json rangeJson(const CPropertyResponse& response) {
    const CVector<CString>& values = response.getRangeValues();
    switch (response.getRangeKind()) {
    case device_handler::RangeKind_Stepped:
        if (values.size() == 3)
            return Json{{"kind", "stepped"}, {"min", values[0].str()}, {"max", values[1].str()},
                        {"step", values[2].str()}};
        break;
    case device_handler::RangeKind_List: return Json{{"kind", "list"}, {"values", texts(values)}};
    case device_handler::RangeKind_Empty: break;
    }
    return Json{{"kind", "empty"}};
}

} // namespace

// ---------------------------------------------------------------------------
// Property arguments

std::string SPropertyArg::label() const {
    // Rebuilds the argument as typed, without its value: the first parameter follows ':' and the
    // others follow ',', as in "Name:camera=0,index=1".
    std::string text = name;
    for (std::size_t i = 0; i < params.size(); ++i)
        text += (i == 0 ? ":" : ",") + params[i].first + "=" + params[i].second;
    return text;
}

CProperty SPropertyArg::toProperty() const {
    CProperty property{CString(name)};
    for (const auto& param : params)
        property.addParam(CString(param.first), CString(param.second));
    return property;
}

// A value is added only when the argument had one, so arguments parsed for reading give properties
// without values.
CValueProperty SPropertyArg::toValueProperty() const {
    CValueProperty property(toProperty());
    if (value)
        property.addValue(CString(*value));
    return property;
}

// Parameters start at the first ':', so a value cannot hold one. The value starts after the first
// '=' of what precedes the colon, so "Name=1:camera=0" gives name Name, value 1 and one parameter.
// On failure the reason goes to `error` and nothing is returned.
std::optional<SPropertyArg> ParsePropertyArg(const std::string& text, bool withValue, std::string& error) {
    SPropertyArg arg;
    std::string head = text;
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        head = text.substr(0, colon);
        if (!parseParams(text.substr(colon + 1), arg.params)) {
            error = "'" + text + "': parameters must read name=value,name=value";
            return std::nullopt;
        }
    }
    if (withValue) {
        const std::size_t equals = head.find('=');
        if (equals == std::string::npos) {
            error = "'" + text + "': expected PROPERTY=VALUE[:param=value,...]";
            return std::nullopt;
        }
        arg.value = head.substr(equals + 1);
        head.resize(equals);
    }
    // Checked after the value is split off, so "=5" fails here as well as an empty text.
    if (head.empty()) {
        error = "'" + text + "': no property name";
        return std::nullopt;
    }
    arg.name = head;
    return arg;
}

// Stops at the first bad argument with a usage error. Each argument is checked against the
// property catalog before it is kept, so nothing is sent for a batch with an unknown name.
std::vector<SPropertyArg> ParsePropertyArgs(const std::vector<std::string>& texts, bool withValue) {
    std::vector<SPropertyArg> args;
    for (const std::string& text : texts) {
        std::string error;
        auto arg = ParsePropertyArg(text, withValue, error);
        if (!arg)
            throw CUsageError(error);
        CPropertyCatalog::check(arg->name, arg->params);
        args.push_back(*arg);
    }
    return args;
}

// ---------------------------------------------------------------------------
// Device session

CDeviceSession::CDeviceSession(CCommandEnv& env, const SDeviceOptions& options, CError& error)
    : m_env(env), m_address(options.address) {
    // The order matters: the database and the credentials are in place before the family is
    // learned, and the controller is made only once the family is known. On a failure m_controller
    // stays unset, and `error` says why.
    CPluginHost& host = env.host();
    // The controller keeps what it learns of the camera there: without it
    // every property would fail on its own.
    host.requireDatabase();
    const CAuthentication auth = DeviceCredentials(options, host.handler());
    host.device(m_address)->setAuthentication(auth);
    error = learnFamily(auth);
    if (error)
        return;
    m_controller = host.createController(m_address, error);
}

// The controller is released first, before the session's other members.
CDeviceSession::~CDeviceSession() { m_controller.reset(); }

// The handler asks the camera what it is by its family's queries, so the
// host's record needs the family. A handler of one family names it; else
// the device is identified first.
CError CDeviceSession::learnFamily(const CAuthentication& auth) {
    CPluginHost& host = m_env.host();
    std::shared_ptr<CHostDevice> device = host.device(m_address);
    // A family already on record means nothing is asked.
    if (device->family().length() > 0)
        return CError::Success();
    const CVector<device_handler::CFamilyId> families = host.handler().getSupportedFamilies();
    if (families.size() == 1) {
        device->setFamily(families[0]);
        return CError::Success();
    }
    // The identity lives in shared storage held by the callback, so the handler still has
    // somewhere to write if the wait gives up and this call returns.
    auto id = std::make_shared<COptional<CDeviceId>>();
    CCallbackWaiter queried;
    const device_handler::CCallback report = queried.callback();
    host.handler().queryDevice(m_address.c_str(), auth, *id,
                               device_handler::CCallback([id, report](const CError& err) { report(err); }));
    const CError result = outcome(queried, batchBound(2));
    if (result)
        return result;
    // The handler reported success without identifying anything.
    if (!id->isSet())
        return CError(2, 1, "the handler did not identify the device at " + m_address);
    device->setFamily((*id)->getFamily());
    return CError::Success();
}

// The arguments are taken by value because runBatch moves them into the rows.
CError CDeviceSession::read(std::vector<SPropertyArg> args, std::vector<SPropertyRow>& rows) {
    CVector<CProperty> request;
    for (const SPropertyArg& arg : args)
        request.push_back(arg.toProperty());
    return runBatch(args, rows, [&](CVector<CPropertyResponse>& responses, const device_handler::CCallback& cb) {
        m_controller->getProperties(device_handler::PropReq_All, request, responses, cb);
    });
}

CError CDeviceSession::write(std::vector<SPropertyArg> args, std::vector<SPropertyRow>& rows) {
    CVector<CValueProperty> request;
    for (const SPropertyArg& arg : args)
        request.push_back(arg.toValueProperty());
    return runBatch(args, rows, [&](CVector<CPropertyResponse>& responses, const device_handler::CCallback& cb) {
        m_controller->setProperties(request, responses, cb);
    });
}

// Rows are appended and not replaced: readEverything relies on this to keep the lists ahead of the
// properties they name. The arguments are moved from.
CError CDeviceSession::runBatch(std::vector<SPropertyArg>& args, std::vector<SPropertyRow>& rows,
                                const BatchStart& start) {
    // The controller writes the answers until it reports; the callback it
    // holds keeps them alive should the wait give up first.
    auto responses = std::make_shared<CVector<CPropertyResponse>>();
    CCallbackWaiter done;
    const device_handler::CCallback report = done.callback();
    start(*responses, device_handler::CCallback([responses, report](const CError& err) { report(err); }));
    const CError result = outcome(done, batchBound(args.size()));
    if (result)
        return result;
    // The controller has reported: the answers are this thread's to take.
    const std::size_t answered = std::min(args.size(), responses->size());
    rows.reserve(rows.size() + answered);
    for (std::size_t i = 0; i < answered; ++i)
        rows.push_back(SPropertyRow{std::move(args[i]), std::move((*responses)[i])});
    // Always success at this point; a failed or late report has already returned.
    return result;
}

// ---------------------------------------------------------------------------
// What a camera lists

namespace {

// The property lists of every group, with the parameters they take.
const std::vector<SPropertyArg>& groupLists() {
    // Groups that exist per camera or audio input are asked for the first one, numbered 0.
    static const std::vector<SPropertyArg> lists = {
        {"UnitProperties", {}, {}},
        {"InterfaceProperties", {}, {}},
        {"CameraProperties", {}, {}},
        {"LensProperties", {{"camera", "0"}}, {}},
        {"VpaProperties", {{"camera", "0"}}, {}},
        {"VideoCodecProperties", {{"camera", "0"}}, {}},
        {"AudioInputProperties", {{"input", "0"}}, {}},
        {"PtzProperties", {{"camera", "0"}}, {}},
        {"DryContactInputProperties", {}, {}},
    };
    return lists;
}

// Codec identifiers of the first camera input, read with the lists.
const SPropertyArg kVideoCodecId{"VideoCodecId", {{"camera", "0"}, {"index", "0"}}, {}};
const SPropertyArg kAudioCodecId{"AudioInputCodecId", {{"input", "0"}, {"index", "0"}}, {}};

// The codec rows share the batch with the lists but name no properties.
bool isCodecId(const SPropertyRow& row) {
    return row.arg.name == kVideoCodecId.name || row.arg.name == kAudioCodecId.name;
}

// Preset and pattern names are read per slot, and only a slot that was given
// a name has one: the lists of defined slots stand for them.
bool isPerSlotName(const std::string& name) {
    return name == "PtzPresetName" || name == "PtzPatternName";
}

// A listed property with the parameters of the first input, codec and
// stream; a name the host does not know is read without any.
SPropertyArg listedProperty(const std::string& name, const SFirstStreams& first) {
    const SCatalogEntry* entry = CPropertyCatalog::find(name);
    return SPropertyArg{name, entry ? CPropertyCatalog::firstParams(*entry, first) : Params{}, {}};
}

} // namespace

// One batch reads every list and both codec identifiers. The codecs are taken first, because
// listedProperty uses them as parameters for the listed names. A list's own name and the per-slot
// names are skipped.
CError ReadCameraListing(CDeviceSession& session, SCameraListing& listing) {
    std::vector<SPropertyArg> asked = groupLists();
    asked.push_back(kVideoCodecId);
    asked.push_back(kAudioCodecId);
    std::vector<SPropertyRow> answers;
    if (CError result = session.read(std::move(asked), answers))
        return result;

    for (const SPropertyRow& row : answers) {
        const auto& values = row.response.getProperty().getValues();
        if (row.response.hasError() || values.empty())
            continue;
        if (row.arg.name == kVideoCodecId.name)
            listing.first.videoCodec = values[0].str();
        else if (row.arg.name == kAudioCodecId.name)
            listing.first.audioCodec = values[0].str();
    }
    for (SPropertyRow& row : answers) {
        // A group the camera does not have answers its list with an error.
        if (isCodecId(row) || row.response.hasError())
            continue;
        for (const auto& value : row.response.getProperty().getValues())
            if (value.str() != row.arg.name && !isPerSlotName(value.str()))
                listing.named.push_back(listedProperty(value.str(), listing.first));
        // Only rows taken here are moved; the fallback below runs when none was.
        listing.lists.push_back(std::move(row));
    }
    // Success when at least one list answered, or when the batch returned no rows at all.
    if (!listing.lists.empty() || answers.empty())
        return CError::Success();
    for (const SPropertyRow& row : answers)
        if (!isCodecId(row))
            listing.lists.push_back(row);
    // Reached only when every list row carries an error. The first row is the first list asked,
    // since rows keep the request's order, so its error explains the failure.
    return answers.front().response.getError();
}

// ---------------------------------------------------------------------------
// Output

void PrintPropertyRows(std::ostream& out, const std::vector<SPropertyRow>& rows, bool json) {
    if (json)
        PrintJson(out, PropertyRowsJson(rows));
    else
        PrintPropertyTable(out, rows);
}

// Error rows leave the value, default and range cells blank. Column widths come from the widest
// cell, the header included. Columns are parted by at least two spaces, and trailing blanks are
// trimmed. Info and error texts are never cut.
void PrintPropertyTable(std::ostream& out, const std::vector<SPropertyRow>& rows) {
    std::vector<std::vector<std::string>> cells = {{"PROPERTY", "VALUE", "DEFAULT", "RANGE", "INFO / ERROR"}};
    for (const SPropertyRow& row : rows) {
        const CPropertyResponse& r = row.response;
        if (r.hasError()) {
            cells.push_back({row.arg.label(), "", "", "", errorText(r.getError())});
            continue;
        }
        cells.push_back({row.arg.label(), cell(joined(r.getProperty().getValues(), ", ")),
                         cell(joined(r.getDefaultValue(), ", ")), cell(rangeText(r)), r.getInfo().str()});
    }
    std::vector<std::size_t> widths(cells[0].size(), 0);
    for (const auto& line : cells)
        for (std::size_t i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    for (const auto& line : cells) {
        std::string text;
        for (std::size_t i = 0; i < line.size(); ++i) {
            text += line[i];
            if (i + 1 < line.size())
                text.append(widths[i] - line[i].size() + 2, ' ');
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        out << text << '\n';
    }
}

// Every row carries every field, error rows included, and nothing is cut. The error object appears
// only on rows that have one.
Json PropertyRowsJson(const std::vector<SPropertyRow>& rows) {
    Json list = Json::array();
    for (const SPropertyRow& row : rows) {
        const CPropertyResponse& r = row.response;
        Json params = Json::object();
        for (const auto& param : row.arg.params)
            params[param.first] = param.second;
        Json item{{"name", row.arg.name},
                  {"params", params},
                  {"values", texts(r.getProperty().getValues())},
                  {"default", texts(r.getDefaultValue())},
                  {"range", rangeJson(r)},
                  {"info", r.getInfo().str()}};
        if (r.hasError())
            item["error"] = Json{{"code", r.getError().getCode()},
                                 {"origin", r.getError().getOrigin()},
                                 {"text", r.getError().getDetails().str()}};
        list.push_back(item);
    }
    return list;
}

void PrintJson(std::ostream& out, const Json& json) {
    // Indented two spaces; bytes that are not valid UTF-8 are replaced rather than making dump
    // throw.
    out << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

void PrintBatchFailure(std::ostream& err, const char* command, const CError& error) {
    err << "nvrhost " << command << ": " << errorText(error) << '\n';
}

// A failed batch is reported on the error stream. A JSON reader still gets one row per asked
// property carrying that error, and the status is 1. With `exploring`, a "not supported" answer is
// not counted: of five rows with two errors, one of them unsupported, the message is "1 of 5
// properties failed".
int FinishPropertyCommand(CCommandEnv& env, const char* command, const std::vector<SPropertyArg>& args,
                          std::vector<SPropertyRow> rows, const CError& result, bool json, bool exploring) {
    if (result) {
        PrintBatchFailure(env.err(), command, result);
        // A JSON reader gets its answer: every asked property with the error.
        if (json && rows.empty())
            for (const SPropertyArg& arg : args)
                rows.push_back(SPropertyRow{arg, CPropertyResponse(arg.toValueProperty(), result)});
        if (!rows.empty())
            PrintPropertyRows(env.out(), rows, json);
        return kExitFailure;
    }
    PrintPropertyRows(env.out(), rows, json);
    const auto failed = std::count_if(rows.begin(), rows.end(), [exploring](const SPropertyRow& row) {
        return row.response.hasError() && !(exploring && row.response.getError().getCode() == kCodeNotSupported);
    });
    if (failed == 0)
        return kExitSuccess;
    env.err() << "nvrhost " << command << ": " << failed << " of " << rows.size()
              << (rows.size() == 1 ? " property" : " properties") << " failed"
              << (env.options().verbosity > 0 ? "" : " (-v shows why)") << '\n';
    return kExitFailure;
}

} // namespace nvrhost
} // namespace kestrel
