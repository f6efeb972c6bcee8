// nvrhost stream ADDRESS STREAM_ID [ADDRESS STREAM_ID ...] [--list FILE]
//   [--audio INPUT/CODEC] [--seconds N] [--record FILE] [--json]
//   [--retry-cap SECONDS] [--keep-trying] [--user U] [--password P]
// Receives live video and audio streams through device controllers as a
// host does,
// each with its own CStreamDriver in this one process (one controller per
// camera), rebuilding each whenever it fails for as long as the run lasts:
// the stream identifier as the host gives it (0/H264/0 for video,
// 0/G711mulaw for audio; --audio adds that audio stream of each camera
// beside its video, on a driver of its own), progress while it
// runs (CStreamRun), then a summary per stream (caps, size, frames, bytes,
// seconds, the time from the request to the first buffer, stalls,
// restarts, the longest gap, the time without frames, the cause and the
// last error) and, for several streams, the totals. A cause waiting cannot
// mend (refused credentials, a name that does not resolve, a stream the
// camera does not offer) ends a stream at once unless --keep-trying
// (CStreamFailureCause). --record writes what arrived to a Matroska file
// (MP4 for ".mp4"), one segment per stream built (CSegmentedRecording),
// one file name per stream when there are several (RecordingPathOf); an
// audio stream alone goes to Matroska audio (".mka"), a camera's video
// with its --audio stream to one Matroska file for the run
// (CJointRecording).
// SIGINT and SIGTERM end the run as its end does: recordings finished,
// summaries printed. Exit status 0 when every stream delivered and was
// delivering at the end, 1 when one got no frame or had none for longer
// than the stall bound at the end.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iomanip>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/nvrhost/commandGetSetCommon.h"
#include "tools/nvrhost/commands.h"
#include "tools/nvrhost/hostError.h"
#include "tools/nvrhost/jointRecording.h"
#include "tools/nvrhost/segmentedRecording.h"
#include "tools/nvrhost/stopSignals.h"
#include "tools/nvrhost/streamFailureCause.h"
#include "tools/nvrhost/streamOptions.h"
#include "tools/nvrhost/streamRun.h"
#include "tools/nvrhost/streamSinks.h"
#include "tools/nvrhost/streamTargets.h"

namespace kestrel {
namespace nvrhost {

namespace {

using Json = nlohmann::ordered_json;

struct SStreamOptions {
    SDeviceOptions device;
    std::vector<std::string> pairs;  // ADDRESS STREAM_ID ...
    std::string list;
    double seconds = 10;
    std::string record;
    std::string audio;  // the audio stream of each camera beside its video
    double retryCap = std::chrono::duration<double>(CStreamDriver::kDefaultRetryCap).count();
    bool keepTrying = false;
};

// One stream of the run and what it is driven with. Made and torn down on
// the command's thread; the driver goes first.
struct SStreamJob {
    SStreamTarget target;
    std::shared_ptr<CSegmentedRecording> recording;
    // The camera's video and audio in one file (--audio with --record).
    std::shared_ptr<CJointRecording> joint;
    std::unique_ptr<CStreamFailureCause> causes;
    std::unique_ptr<CStreamDriver> driver;

    ~SStreamJob() { driver.reset(); }
    std::vector<std::string> files() const {
        if (joint)
            return joint->files();
        return recording ? recording->files() : std::vector<std::string>();
    }
};

// The streams of the run: the targets given, and with --audio the audio
// stream of each camera that has a video stream among them, right after
// the camera's first one.
std::vector<SStreamTarget> withAudio(const std::vector<SStreamTarget>& targets, const std::string& audio) {
    if (audio.empty())
        return targets;
    std::vector<SStreamTarget> all;
    std::vector<std::string> cameras;
    for (const SStreamTarget& target : targets) {
        all.push_back(target);
        const bool seen = std::find(cameras.begin(), cameras.end(), target.address) != cameras.end();
        if (IsAudioStreamId(target.streamId) || seen)
            continue;
        cameras.push_back(target.address);
        all.push_back(SStreamTarget{target.address, audio});
    }
    return all;
}

// Asks the controller for the audio stream `id`.
CStreamDriver::Request audioRequest(const std::string& id) {
    return [id](device_handler::IDeviceController& controller, device_handler::IStreamController*& stream,
                const device_handler::CCallback& cb) {
        return controller.createAudioStream(stream, device_handler::CString(id), cb);
    };
}

// A recording of its own for a stream: segments of the file, an audio
// stream alone to Matroska audio.
void recordAlone(SStreamJob& job, CStreamDriver::SOptions& driverOptions, const std::string& path) {
    auto recording = std::make_shared<CSegmentedRecording>(
        IsAudioStreamId(job.target.streamId) ? AudioRecordingPath(path) : path);
    driverOptions.sink = [recording] { return recording->makeSink(); };
    driverOptions.sinkDone = [recording](bool delivered) { recording->streamEnded(delivered); };
    job.recording = recording;
}

Json errorJson(const SStreamError& error) {
    return Json{{"code", error.code}, {"origin", error.origin}, {"text", error.text}};
}

// Frames arrived and none was missing for longer than the stall bound at
// the end.
bool succeeded(const SStreamStats& stats) { return stats.frames > 0 && stats.delivering; }

Json summaryJson(const SStreamJob& job, const SStreamStats& stats, double seconds) {
    Json json;
    json["address"] = job.target.address;
    json["stream"] = job.target.streamId;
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
    if (job.recording || job.joint)
        json["files"] = job.files();
    return json;
}

// What the streams of a run add up to.
Json totalsJson(const std::vector<SStreamStats>& all) {
    Json totals;
    int delivering = 0;
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    int stalls = 0;
    int restarts = 0;
    double maxGap = 0;
    double down = 0;
    for (const SStreamStats& stats : all) {
        delivering += succeeded(stats) ? 1 : 0;
        frames += stats.frames;
        bytes += stats.bytes;
        stalls += stats.stalls;
        restarts += stats.restarts;
        maxGap = std::max(maxGap, stats.maxGapMs);
        down += stats.downMs;
    }
    totals["streams"] = all.size();
    totals["delivering"] = delivering;
    totals["frames"] = frames;
    totals["bytes"] = bytes;
    totals["stalls"] = stalls;
    totals["restarts"] = restarts;
    totals["maxGapMs"] = maxGap;
    totals["downMs"] = down;
    return totals;
}

void printSummary(std::ostream& out, const SStreamJob& job, const SStreamStats& stats, double seconds) {
    const std::vector<std::string> files = job.files();
    out << "stream " << job.target.label() << ": " << stats.frames << " frames, " << stats.bytes << " bytes in "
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

void printTotals(std::ostream& out, const Json& totals) {
    out << "totals: " << totals["delivering"].get<int>() << " of " << totals["streams"].get<std::size_t>()
        << " streams delivering, " << totals["frames"].get<std::uint64_t>() << " frames, "
        << totals["bytes"].get<std::uint64_t>() << " bytes, " << totals["stalls"].get<int>() << " stalls, "
        << totals["restarts"].get<int>() << " restarts, longest gap " << std::fixed << std::setprecision(1)
        << totals["maxGapMs"].get<double>() / 1000 << " s\n";
}

int runStream(CCommandEnv& env, const SStreamOptions& options) {
    const std::vector<SStreamTarget> given = StreamTargets(options.pairs, options.list);
    const std::vector<SStreamTarget> targets = withAudio(given, options.audio);
    if (!options.audio.empty() && !options.record.empty() &&
        std::filesystem::path(options.record).extension() != ".mkv")
        throw CUsageError("'" + options.record + "': a recording with sound (--audio) is Matroska; name it FILE.mkv");
    if (!options.record.empty()) {
        const std::string problem = WritableFolderProblem(options.record);
        if (!problem.empty()) {
            env.err() << "nvrhost stream: " << problem << '\n';
            return kExitFailure;
        }
    }
    CStreamRun run;
    // Installed first: a signal while the cameras are reached ends the run
    // before it starts.
    CStopSignals signals([&run](int) { run.stop(); });
    // One controller per camera, shared by its streams.
    std::map<std::string, std::unique_ptr<CDeviceSession>> sessions;
    for (const SStreamTarget& target : targets) {
        if (sessions.count(target.address))
            continue;
        SDeviceOptions device = options.device;
        device.address = target.address;
        CError made;
        auto session = std::make_unique<CDeviceSession>(env, device, made);
        if (made) {
            PrintBatchFailure(env.err(), "stream", made);
            return kExitFailure;
        }
        sessions.emplace(target.address, std::move(session));
    }
    // A camera whose video is recorded with its --audio stream: one file for
    // both, named as its video's would be.
    std::map<std::string, std::shared_ptr<CJointRecording>> joints;
    if (!options.record.empty() && !options.audio.empty()) {
        for (std::size_t i = 0; i < given.size(); ++i) {
            if (IsAudioStreamId(given[i].streamId) || joints.count(given[i].address))
                continue;
            auto recording = std::make_shared<CJointRecording>(RecordingPathOf(options.record, i, given.size()));
            if (recording->failed()) {
                env.err() << "nvrhost stream: cannot record sound and picture to one file: matroskamux missing\n";
                return kExitFailure;
            }
            joints.emplace(given[i].address, recording);
        }
    }
    const device_handler::CAuthentication auth = DeviceCredentials(options.device, env.host().handler());
    std::vector<SStreamJob> jobs(targets.size());
    std::set<std::string> jointVideo;  // cameras whose video records with its sound
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SStreamJob& job = jobs[i];
        job.target = targets[i];
        job.causes = std::make_unique<CStreamFailureCause>(env.host().handler(), job.target.address, auth,
                                                            env.sharedLogger(), options.keepTrying);
        CStreamDriver::SOptions driverOptions;
        driverOptions.streamId = job.target.streamId;
        driverOptions.stallBound = StallBoundFromEnvironment();
        driverOptions.retryCap = std::chrono::milliseconds(static_cast<long>(options.retryCap * 1000));
        driverOptions.onEvent = run.eventHook();
        driverOptions.explain = job.causes->explainer();
        driverOptions.sink = MakeDiscardingSink;
        const bool audio = IsAudioStreamId(job.target.streamId);
        if (audio)
            driverOptions.request = audioRequest(job.target.streamId);
        if (!options.record.empty()) {
            const auto joint = joints.find(job.target.address);
            // A camera's first video stream and its audio share the file;
            // another video stream of it records alone.
            if (joint == joints.end() || (!audio && !jointVideo.insert(job.target.address).second)) {
                recordAlone(job, driverOptions, RecordingPathOf(options.record, i, targets.size()));
            } else {
                const auto medium = audio ? CJointRecording::EMedium::Audio : CJointRecording::EMedium::Video;
                std::shared_ptr<CJointRecording> recording = joint->second;
                driverOptions.sink = [recording, medium] { return recording->makeSink(medium); };
                job.joint = recording;
            }
        }
        job.driver = std::make_unique<CStreamDriver>(*sessions.at(job.target.address)->controller(), driverOptions);
        run.add(*job.driver, job.target.label());
    }
    const bool terminal = isatty(STDERR_FILENO);
    const double seconds = run.run(options.seconds, terminal ? &env.err() : nullptr, terminal ? nullptr : &env.err());
    for (auto& joint : joints)
        joint.second->finish();

    std::vector<SStreamStats> all;
    Json summaries = Json::array();
    for (const SStreamJob& job : jobs) {
        all.push_back(job.driver->stats());
        if (options.device.json)
            summaries.push_back(summaryJson(job, all.back(), seconds));
        else
            printSummary(env.out(), job, all.back(), seconds);
    }
    const Json totals = totalsJson(all);
    // One stream answers as it always did; several, with their totals.
    if (options.device.json)
        PrintJson(env.out(), jobs.size() == 1 ? summaries[0] : Json{{"streams", summaries}, {"totals", totals}});
    else if (jobs.size() > 1)
        printTotals(env.out(), totals);
    return totals["delivering"].get<std::size_t>() == jobs.size() ? kExitSuccess : kExitFailure;
}

} // namespace

void AddStreamCommand(CLI::App& app, CCommandTable& table) {
    auto options = std::make_shared<SStreamOptions>();
    CLI::App* command =
        app.add_subcommand("stream", "receive live video and audio streams through device controllers, one or several "
                                     "at once");
    command->add_option("streams", options->pairs,
                        "ADDRESS STREAM_ID pairs: the camera's address (HOST, HOST:PORT or http://HOST:PORT/) and "
                        "its stream, INPUT/CODEC/STREAM (0/H264/0) for video or INPUT/CODEC (0/G711mulaw) for audio");
    command->add_option("--list", options->list, "read further ADDRESS STREAM_ID pairs from FILE, one a line");
    command
        ->add_option("--audio", options->audio,
                     "also receive this audio stream of each camera, INPUT/CODEC (0/G711mulaw), beside its video; "
                     "with --record both go to one Matroska file")
        ->check(AudioStreamIdValidator());
    AddCredentialOptions(*command, options->device);
    command->add_option("--seconds", options->seconds, "how long to receive")
        ->capture_default_str()
        ->check(SecondsValidator());
    command->add_option("--record", options->record,
                        "write the stream to FILE (.mkv, or .mp4; an audio stream alone to .mka); with several streams "
                     "to FILE-1.mkv, FILE-2.mkv, ...; with --audio a camera's picture and sound to one .mkv")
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
