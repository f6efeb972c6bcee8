// nvrhost stream ADDRESS STREAM_ID [--seconds N] [--record FILE] [--json]
//   [--retry-cap SECONDS] [--keep-trying] [--user U] [--password P]
// Receives a live video stream through a device controller as a host does
// (CStreamDriver), rebuilding it whenever it fails for as long as it runs:
// the stream identifier as the host gives it (0/H264/0), progress on the
// terminal while it runs, then a summary: caps, size, frames, bytes,
// seconds, the time from the request to the first buffer, stalls,
// restarts, the longest gap, the time without frames and the last error.
// A cause waiting cannot mend (refused credentials, a name that does not
// resolve, a stream the camera does not offer) ends the run at once unless
// --keep-trying (CStreamFailureCause). --record writes what arrived to a Matroska file (MP4 for ".mp4"), one
// segment per stream built (CSegmentedRecording). SIGINT and SIGTERM end
// the run as its end does: recording finished, summary printed. Exit
// status 0 when frames arrived and the stream was delivering at the end, 1
// when none arrived or none had come for longer than the stall bound.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <iomanip>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/nvrhost/commandGetSetCommon.h"
#include "tools/nvrhost/commands.h"
#include "tools/nvrhost/segmentedRecording.h"
#include "tools/nvrhost/stopSignals.h"
#include "tools/nvrhost/streamFailureCause.h"
#include "tools/nvrhost/streamOptions.h"
#include "tools/nvrhost/streamRun.h"
#include "tools/nvrhost/streamSinks.h"

namespace kestrel {
namespace nvrhost {

namespace {

using Json = nlohmann::ordered_json;

struct SStreamOptions {
    SDeviceOptions device;
    std::string streamId;
    double seconds = 10;
    std::string record;
    double retryCap = std::chrono::duration<double>(CStreamDriver::kDefaultRetryCap).count();
    bool keepTrying = false;
};

Json errorJson(const SStreamError& error) {
    return Json{{"code", error.code}, {"origin", error.origin}, {"text", error.text}};
}

// Frames arrived and none was missing for longer than the stall bound at
// the end.
bool succeeded(const SStreamStats& stats) { return stats.frames > 0 && stats.delivering; }

Json summaryJson(const SStreamOptions& options, const SStreamStats& stats, double seconds,
                 const std::vector<std::string>& files) {
    Json json;
    json["stream"] = options.streamId;
    json["caps"] = stats.caps;
    json["width"] = stats.width;
    json["height"] = stats.height;
    json["frames"] = stats.frames;
    json["bytes"] = stats.bytes;
    json["seconds"] = seconds;
    json["firstBufferMs"] = stats.firstBufferMs ? Json(*stats.firstBufferMs) : Json(nullptr);
    json["stalls"] = stats.stalls;
    json["restarts"] = stats.restarts;
    json["maxGapMs"] = stats.maxGapMs;
    json["downMs"] = stats.downMs;
    json["lastError"] = stats.lastError ? errorJson(*stats.lastError) : Json(nullptr);
    json["cause"] = stats.cause ? Json(*stats.cause) : Json(nullptr);
    if (!succeeded(stats))
        json["error"] = errorJson(stats.lastError.value_or(
            SStreamError{2, 0, stats.frames == 0 ? "no buffer arrived" : "the stream was not delivering at the end"}));
    if (!options.record.empty())
        json["files"] = files;
    return json;
}

void printSummary(std::ostream& out, const SStreamOptions& options, const SStreamStats& stats, double seconds,
                  const std::vector<std::string>& files) {
    out << "stream " << options.streamId << ": " << stats.frames << " frames, " << stats.bytes << " bytes in "
        << std::fixed << std::setprecision(1) << seconds << " s";
    if (stats.firstBufferMs)
        out << ", first buffer after " << std::setprecision(0) << *stats.firstBufferMs << " ms";
    out << '\n';
    out << std::setprecision(1) << stats.stalls << " stalls, " << stats.restarts << " restarts, longest gap "
        << stats.maxGapMs / 1000 << " s, without frames " << stats.downMs / 1000 << " s\n";
    if (!stats.caps.empty())
        out << "caps: " << stats.caps << '\n';
    if (stats.cause)
        out << "cause: " << *stats.cause << (stats.gaveUp ? " (not tried again)" : "") << '\n';
    if (stats.lastError)
        out << "last error: " << stats.lastError->text << " (" << stats.lastError->code << ", "
            << stats.lastError->origin << ")\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        out << (i == 0 ? "recorded to " : ", ") << files[i] << (i + 1 == files.size() ? "\n" : "");
}

int runStream(CCommandEnv& env, const SStreamOptions& options) {
    if (!options.record.empty()) {
        const std::string problem = WritableFolderProblem(options.record);
        if (!problem.empty()) {
            env.err() << "nvrhost stream: " << problem << '\n';
            return kExitFailure;
        }
    }
    CStreamRun run;
    // Installed first: a signal while the camera is reached ends the run
    // before it starts.
    CStopSignals signals([&run](int) { run.stop(); });
    CError made;
    CDeviceSession session(env, options.device, made);
    if (made) {
        PrintBatchFailure(env.err(), "stream", made);
        return kExitFailure;
    }
    std::shared_ptr<CSegmentedRecording> recording =
        options.record.empty() ? nullptr : std::make_shared<CSegmentedRecording>(options.record);
    CStreamDriver::SOptions driverOptions;
    driverOptions.streamId = options.streamId;
    driverOptions.stallBound = StallBoundFromEnvironment();
    driverOptions.retryCap = std::chrono::milliseconds(static_cast<long>(options.retryCap * 1000));
    driverOptions.onEvent = run.eventHook();
    const CStreamFailureCause causes(env.host().handler(), options.device.address,
                                     DeviceCredentials(options.device, env.host().handler()), env.sharedLogger(),
                                     options.keepTrying);
    driverOptions.explain = causes.explainer();
    driverOptions.sink = MakeDiscardingSink;
    if (recording) {
        driverOptions.sink = [recording] { return recording->makeSink(); };
        driverOptions.sinkDone = [recording](bool delivered) { recording->streamEnded(delivered); };
    }
    CStreamDriver driver(*session.controller(), driverOptions);
    run.add(driver, options.device.address + " " + options.streamId);
    const bool terminal = isatty(STDERR_FILENO);
    const double seconds = run.run(options.seconds, terminal ? &env.err() : nullptr, terminal ? nullptr : &env.err());
    const SStreamStats stats = driver.stats();
    const std::vector<std::string> files = recording ? recording->files() : std::vector<std::string>();
    if (options.device.json)
        PrintJson(env.out(), summaryJson(options, stats, seconds, files));
    else
        printSummary(env.out(), options, stats, seconds, files);
    return succeeded(stats) ? kExitSuccess : kExitFailure;
}

} // namespace

void AddStreamCommand(CLI::App& app, CCommandTable& table) {
    auto options = std::make_shared<SStreamOptions>();
    CLI::App* command = app.add_subcommand("stream", "receive a live video stream through a device controller");
    AddDeviceOptions(*command, options->device);
    command->add_option("stream", options->streamId, "stream identifier, INPUT/CODEC/STREAM (0/H264/0)")
        ->required()
        ->check(StreamIdValidator());
    command->add_option("--seconds", options->seconds, "how long to receive")
        ->capture_default_str()
        ->check(SecondsValidator());
    command->add_option("--record", options->record, "write the stream to FILE (.mkv, or .mp4)")
        ->check(RecordingNameValidator());
    command
        ->add_option("--retry-cap", options->retryCap,
                     "the longest wait between attempts while the camera stays away (they start at 1 s and double)")
        ->capture_default_str()
        ->check(SecondsValidator());
    AddKeepTryingFlag(*command, options->keepTrying);
    table.add(command, [options](CCommandEnv& env) { return runStream(env, *options); });
}

} // namespace nvrhost
} // namespace kestrel
