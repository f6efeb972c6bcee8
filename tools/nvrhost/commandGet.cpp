// nvrhost get ADDRESS PROPERTY[:param=value,...] ... | --all
//   [--user U] [--password P] [--json]
// Reads a batch of properties through a device controller, as a host does,
// and prints each property's value, default, range and information text or
// its error. --all reads every property the camera lists in its
// "...Properties" answers, with the first camera input, interface, codec
// and stream as parameters. Exit status 0 when the batch ran, even if some
// properties failed; non-zero when it failed as a whole.
#include <CLI/CLI.hpp>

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
using Params = std::vector<std::pair<std::string, std::string>>;

struct SGetOptions {
    SDeviceOptions device;
    std::vector<std::string> properties;
    bool all = false;
};

// The property lists of every group, with the parameters they take.
const std::vector<SPropertyArg>& groupLists() {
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
// Used when the camera names none.
const char kFallbackVideoCodec[] = "H264";
const char kFallbackAudioCodec[] = "G711mulaw";

// The first input's codecs and streams, for the parameters of --all.
struct SFirstStreams {
    std::string videoCodec = kFallbackVideoCodec;
    std::string audioCodec = kFallbackAudioCodec;
    std::string videoStream() const { return "0/" + videoCodec + "/0"; }
    std::string audioStream() const { return "0/" + audioCodec; }
};

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

// The parameters a property needs for the first input, interface, codec
// and stream of the camera.
Params paramsFor(const std::string& name, const SFirstStreams& first) {
    if (startsWith(name, "Interface"))
        return isOneOf(name, {"InterfaceProperties", "InterfaceCount"}) ? Params{} : Params{{"interface", "0"}};
    if (startsWith(name, "Camera"))
        return isOneOf(name, {"CameraProperties", "CameraCount"}) ? Params{} : Params{{"camera", "0"}};
    if (startsWith(name, "Lens") || startsWith(name, "Vpa"))
        return {{"camera", "0"}};
    if (startsWith(name, "Ptz")) {
        if (name == "PtzPresetName")
            return {{"camera", "0"}, {"preset", "0"}};
        if (name == "PtzPatternName")
            return {{"camera", "0"}, {"pattern", "0"}};
        return {{"camera", "0"}};
    }
    if (startsWith(name, "VideoCodec")) {
        if (name == "VideoCodecId")
            return {{"camera", "0"}, {"index", "0"}};
        if (isOneOf(name, {"VideoCodecName", "VideoCodecMime", "VideoCodecResolutionList", "VideoCodecMaxStreams",
                           "VideoCodecStreams"}))
            return {{"camera", "0"}, {"codec", first.videoCodec}};
        if (isOneOf(name, {"VideoCodecResolution", "VideoCodecBitRate", "VideoCodecQuality", "VideoCodecFrameRate",
                           "VideoCodecKeyFrameInterval"}))
            return {{"camera", "0"}, {"stream", first.videoStream()}};
        return {{"camera", "0"}};
    }
    if (startsWith(name, "AudioInput")) {
        if (name == "AudioInputCount")
            return {};
        if (name == "AudioInputCodecId")
            return {{"input", "0"}, {"index", "0"}};
        if (isOneOf(name, {"AudioInputCodecName", "AudioInputCodecMime", "AudioInputStream"}))
            return {{"input", "0"}, {"codec", first.audioCodec}};
        if (isOneOf(name, {"AudioInputCodecBitRate", "AudioInputCodecQuality"}))
            return {{"input", "0"}, {"stream", first.audioStream()}};
        return {{"input", "0"}};
    }
    if (isOneOf(name, {"DryContactInputState", "DryContactInputDeBounce", "DryContactInputActiveState"}))
        return {{"input", "0"}};
    return {};
}

// Every listed property of the camera: the lists themselves first, then
// the properties each names, in the camera's order.
CError readEverything(CDeviceSession& session, std::vector<SPropertyRow>& rows) {
    std::vector<SPropertyArg> first = groupLists();
    first.push_back(kVideoCodecId);
    first.push_back(kAudioCodecId);
    std::vector<SPropertyRow> lists;
    if (CError result = session.read(first, lists))
        return result;

    SFirstStreams streams;
    std::vector<SPropertyArg> named;
    for (const SPropertyRow& row : lists) {
        const auto& values = row.response.getProperty().getValues();
        if (row.response.hasError() || values.empty())
            continue;
        if (row.arg.name == kVideoCodecId.name)
            streams.videoCodec = values[0].str();
        else if (row.arg.name == kAudioCodecId.name)
            streams.audioCodec = values[0].str();
    }
    for (const SPropertyRow& row : lists) {
        if (row.arg.name == kVideoCodecId.name || row.arg.name == kAudioCodecId.name)
            continue;
        // A group the camera does not have answers its list with an error.
        if (row.response.hasError())
            continue;
        rows.push_back(row);
        for (const auto& value : row.response.getProperty().getValues()) {
            const std::string name = value.str();
            if (name != row.arg.name)
                named.push_back(SPropertyArg{name, paramsFor(name, streams), {}});
        }
    }
    // Not one list answered: nothing of the camera could be read.
    if (rows.empty() && !lists.empty())
        return lists.front().response.getError();
    return named.empty() ? CError::Success() : session.read(named, rows);
}

int runGet(CCommandEnv& env, const SGetOptions& options) {
    if (options.all == !options.properties.empty()) {
        env.err() << "nvrhost get: name the properties to read, or give --all\n";
        return kExitFailure;
    }
    std::vector<SPropertyArg> args;
    if (!ParsePropertyArgs(options.properties, false, "get", env.err(), args))
        return kExitFailure;

    CError made;
    CDeviceSession session(env, options.device, made);
    if (made) {
        PrintBatchFailure(env.err(), "get", made);
        return kExitFailure;
    }
    std::vector<SPropertyRow> rows;
    const CError result = options.all ? readEverything(session, rows) : session.read(args, rows);
    if (result) {
        PrintBatchFailure(env.err(), "get", result);
        return kExitFailure;
    }
    PrintPropertyRows(env.out(), rows, options.device.json);
    return kExitSuccess;
}

} // namespace

void AddGetCommand(CLI::App& app, CCommandTable& table) {
    auto options = std::make_shared<SGetOptions>();
    CLI::App* command = app.add_subcommand("get", "read camera properties through a device controller");
    AddDeviceOptions(*command, options->device);
    command->add_option("properties", options->properties, "PROPERTY[:param=value,...] to read");
    command->add_flag("--all", options->all, "read every property the camera lists");
    table.add(command, [options](CCommandEnv& env) { return runGet(env, *options); });
}

} // namespace nvrhost
} // namespace kestrel
