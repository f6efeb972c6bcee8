// nvrhost stream ADDRESS STREAM_ID [--seconds N] [--record FILE] [--json]
//   [--user U] [--password P]
// Receives a live video stream through a device controller as a host does
// (CStreamDriver): the stream identifier as the host gives it (0/H264/0),
// progress on the terminal while it runs, then a summary: caps, size,
// frames, bytes, seconds and the time from the request to the first buffer.
// --record writes what arrived to a Matroska file (MP4 for ".mp4"). Exit
// status non-zero when no buffer arrived.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <iomanip>
#include <memory>
#include <ostream>
#include <string>

#include "tools/nvrhost/commandGetSetCommon.h"
#include "tools/nvrhost/commandStreamCommon.h"
#include "tools/nvrhost/commands.h"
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
};

Json summaryJson(const SStreamOptions& options, const SStreamStats& stats, double seconds) {
    Json json;
    json["stream"] = options.streamId;
    json["caps"] = stats.caps;
    json["width"] = stats.width;
    json["height"] = stats.height;
    json["frames"] = stats.frames;
    json["bytes"] = stats.bytes;
    json["seconds"] = seconds;
    json["firstBufferMs"] = stats.firstBufferMs ? Json(*stats.firstBufferMs) : Json(nullptr);
    if (stats.frames == 0) {
        const SStreamError error = stats.lastError.value_or(SStreamError{2, 0, "no buffer arrived"});
        json["error"] = {{"code", error.code}, {"origin", error.origin}, {"text", error.text}};
    }
    return json;
}

void printSummary(std::ostream& out, const SStreamOptions& options, const SStreamStats& stats, double seconds) {
    out << "stream " << options.streamId << ": " << stats.frames << " frames, " << stats.bytes << " bytes in "
        << std::fixed << std::setprecision(1) << seconds << " s";
    if (stats.firstBufferMs)
        out << ", first buffer after " << std::setprecision(0) << *stats.firstBufferMs << " ms";
    out << '\n';
    if (!stats.caps.empty())
        out << "caps: " << stats.caps << '\n';
    if (stats.lastError)
        out << "last error: " << stats.lastError->text << " (" << stats.lastError->code << ", "
            << stats.lastError->origin << ")\n";
    if (!options.record.empty() && stats.frames > 0)
        out << "recorded to " << options.record << '\n';
}

int runStream(CCommandEnv& env, const SStreamOptions& options) {
    CError made;
    CDeviceSession session(env, options.device, made);
    if (made) {
        PrintBatchFailure(env.err(), "stream", made);
        return kExitFailure;
    }
    CStreamDriver::SOptions driverOptions;
    driverOptions.streamId = options.streamId;
    const std::string record = options.record;
    driverOptions.sink = record.empty() ? CStreamDriver::SinkFactory(MakeDiscardingSink)
                                        : CStreamDriver::SinkFactory([record] { return MakeRecordingSink(record); });
    CStreamDriver driver(*session.controller(), driverOptions);
    const double seconds = RunForSeconds(driver, options.seconds, isatty(STDERR_FILENO) ? &env.err() : nullptr);
    const SStreamStats stats = driver.stats();
    if (options.device.json)
        PrintJson(env.out(), summaryJson(options, stats, seconds));
    else
        printSummary(env.out(), options, stats, seconds);
    return stats.frames > 0 ? kExitSuccess : kExitFailure;
}

} // namespace

void AddStreamCommand(CLI::App& app, CCommandTable& table) {
    auto options = std::make_shared<SStreamOptions>();
    CLI::App* command = app.add_subcommand("stream", "receive a live video stream through a device controller");
    AddDeviceOptions(*command, options->device);
    command->add_option("stream", options->streamId, "stream identifier, INPUT/CODEC/STREAM (0/H264/0)")->required();
    command->add_option("--seconds", options->seconds, "how long to receive")->capture_default_str()->check(
        CLI::PositiveNumber);
    command->add_option("--record", options->record, "write the stream to FILE (.mkv, or .mp4)");
    table.add(command, [options](CCommandEnv& env) { return runStream(env, *options); });
}

} // namespace nvrhost
} // namespace kestrel
