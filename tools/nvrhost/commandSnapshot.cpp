// nvrhost snapshot ADDRESS STREAM_ID --out FILE.jpg [--seconds N]
//   [--keep-trying] [--user U] [--password P]
// Receives a live video stream as `stream` does, decodes it and writes its
// first decoded frame as a JPEG image. Exit status non-zero when no frame was
// decoded within the time given, or at once for a cause waiting cannot mend
// (see CStreamFailureCause) unless --keep-trying.
#include <CLI/CLI.hpp>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "tools/nvrhost/commandGetSetCommon.h"
#include "tools/nvrhost/commands.h"
#include "tools/nvrhost/snapshotCapture.h"
#include "tools/nvrhost/stopSignals.h"
#include "tools/nvrhost/streamFailureCause.h"
#include "tools/nvrhost/streamOptions.h"
#include "tools/nvrhost/streamRun.h"

namespace kestrel {
namespace nvrhost {

namespace {

// Options of `snapshot`. `seconds` is the longest wait for a frame, 20 unless given.
struct SSnapshotOptions {
    SDeviceOptions device;
    std::string streamId;
    std::string out;
    double seconds = 20;
    bool keepTrying = false;
};

int runSnapshot(CCommandEnv& env, const SSnapshotOptions& options) {
    // The output's folder is checked before any camera is reached, so a bad path fails without
    // opening a stream.
    const std::string problem = WritableFolderProblem(options.out);
    if (!problem.empty()) {
        env.err() << "nvrhost snapshot: " << problem << '\n';
        return kExitFailure;
    }
    CStreamRun run;
    // The signal handler and the capture both end the run through run.stop, so the run can finish
    // before `seconds` have passed.
    CStopSignals signals([&run](int) { run.stop(); });
    CError made;
    CDeviceSession session(env, options.device, made);
    // A session that could not be made is reported as a batch failure, and no stream is requested.
    if (made) {
        PrintBatchFailure(env.err(), "snapshot", made);
        return kExitFailure;
    }
    // The callback handed to the capture stops the run.
    auto capture = CSnapshotCapture::Create([&run] { run.stop(); });
    CStreamDriver::SOptions driverOptions;
    driverOptions.streamId = options.streamId;
    driverOptions.onEvent = run.eventHook();
    const CStreamFailureCause causes(env.host().handler(), options.device.address,
                                     DeviceCredentials(options.device, env.host().handler()), env.sharedLogger(),
                                     options.keepTrying);
    driverOptions.explain = causes.explainer();
    driverOptions.sink = capture->sinkFactory();
    // Declared after the session, capture and causes, so the driver is destroyed before the
    // objects its options were built from.
    CStreamDriver driver(*session.controller(), driverOptions);
    run.add(driver, options.device.address + " " + options.streamId);
    // No progress is printed: both output pointers are null.
    run.run(options.seconds, nullptr, nullptr);
    // No frame is taken when the time ran out, a cause ended the stream, or a signal stopped the
    // run.
    if (!capture->taken()) {
        const SStreamStats stats = driver.stats();
        env.err() << "nvrhost snapshot: no frame decoded"
                  << (stats.lastError || stats.cause ? ": " + FailureText(stats) : std::string()) << '\n';
        return kExitFailure;
    }
    // The file is opened only after a frame was taken, so a failed run leaves any existing file
    // untouched; a successful one replaces it.
    std::ofstream file(options.out, std::ios::binary | std::ios::trunc);
    const std::string jpeg = capture->jpeg();
    file.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    // One check covers both a failed open and a failed write, because writing to a stream that
    // failed to open leaves it in a failed state.
    if (!file) {
        env.err() << "nvrhost snapshot: cannot write " << options.out << '\n';
        return kExitFailure;
    }
    env.out() << "wrote " << options.out << '\n';
    return kExitSuccess;
}

} // namespace

void AddSnapshotCommand(CLI::App& app, CCommandTable& table) {
    // Shared for the same reason as in the other commands: the parser fills the options, and the
    // lambda reads them later.
    auto options = std::make_shared<SSnapshotOptions>();
    CLI::App* command = app.add_subcommand("snapshot", "write one decoded frame of a live video stream as JPEG");
    AddDeviceOptions(*command, options->device);
    command->add_option("stream", options->streamId, "stream identifier, INPUT/CODEC/STREAM (0/H264/0)")
        ->required()
        ->check(StreamIdValidator());
    command->add_option("--out", options->out, "the JPEG file to write")->required();
    command->add_option("--seconds", options->seconds, "how long to wait for a frame")
        ->capture_default_str()
        ->check(SecondsValidator());
    // The keep-trying flag is registered on this command and stored in options->keepTrying.
    AddKeepTryingFlag(*command, options->keepTrying);
    table.add(command, [options](CCommandEnv& env) { return runSnapshot(env, *options); });
}

} // namespace nvrhost
} // namespace kestrel
