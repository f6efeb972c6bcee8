// nvrhost stream and snapshot, started as separate processes with the real
// plug-in, against a simulated camera with RTSP in this process: the JSON
// summary of a live stream, a recording ffprobe reads, sound beside the
// picture in one recording and alone, a JPEG snapshot, a camera that is not
// there, one that goes away while the host streams (back
// again: the host streams again and records a second segment; gone at the
// end: exit status 1), a session that goes silent (one stall, one
// restart, every segment playable), SIGINT ending a recording as its end would, the
// causes of a stream that fails named as identify names them (those waiting
// cannot mend ending the run at once), and command lines refused before
// anything is sent; several cameras in one host, with a summary each and
// the totals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/nvrhostRun.h"
#include "tests/support/tempDir.h"
#include "tools/camsim/cameraSimulator.h"
#include "tools/camsim/loopbackAddress.h"

namespace kestrel {
namespace test {
namespace {

using Json = nlohmann::json;

// The stall bound the host and the plug-in use in these tests.
constexpr int kStallBoundMs = 1000;
const std::string kStallBound = "BRISA_STALL_TIMEOUT_MS=" + std::to_string(kStallBoundMs);
constexpr std::chrono::seconds kEventBound{20};

class NvrhostStream : public testing::Test {
protected:
    NvrhostStream() {
        camsim::SSimulatorOptions options;
        options.host = camsim::nextLoopbackAddress();
        options.model = "BX-2120";
        options.user = "admin";
        options.password = "brisa1234";  // the model list's default credentials
        options.serveRtsp = true;
        m_camera = std::make_unique<camsim::CCameraSimulator>(options);
        m_camera->start();
    }
    std::string address() const { return m_camera->address(); }
    std::string db() const { return m_dir.file("host.db"); }
    SNvrhostRun run(const std::vector<std::string>& arguments) {
        return RunNvrhost(db(), arguments, EnvironmentWith({kStallBound}));
    }
    // Streams of 320x240, as the tests keep them small.
    void smallStream() {
        ASSERT_EQ(run({"set", address(), "VideoCodecResolution=320x240:camera=0,stream=0/H264/0"}).status, 0);
    }

    CTempDir m_dir;
    std::unique_ptr<camsim::CCameraSimulator> m_camera;
};

Json summaryOf(const SNvrhostRun& run) { return Json::parse(run.out, nullptr, false); }

// What ffprobe reads of a media file: "codec,width" of its first stream and
// its duration in seconds; empty when it cannot read the file (an MP4
// without its index, say).
std::string probe(const std::string& file) {
    FILE* pipe = popen(("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width:format=duration "
                        "-of csv=p=0 '" + file + "' 2>/dev/null")
                           .c_str(),
                       "r");
    if (!pipe) return std::string();
    std::string text;
    char line[256];
    while (fgets(line, sizeof line, pipe)) text += line;
    pclose(pipe);
    return text;
}

// The duration ffprobe reads in a media file; 0 when it cannot read it.
double playableSeconds(const std::string& file) {
    const std::string text = probe(file);
    const std::size_t newline = text.find('\n');
    return newline == std::string::npos ? 0 : std::atof(text.c_str() + newline + 1);
}

TEST_F(NvrhostStream, JsonSummaryOfALiveStreamAndARecordingFfprobeReads) {
    smallStream();
    const std::string file = m_dir.file("clip.mkv");
    const auto r = run({"stream", address(), "0/H264/0", "--seconds", "2", "--json", "--record", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const Json json = summaryOf(r);
    ASSERT_TRUE(json.is_object()) << r.out;
    EXPECT_EQ(json["stream"], "0/H264/0");
    EXPECT_EQ(json["caps"].get<std::string>().rfind("video/x-h264", 0), 0u);
    EXPECT_EQ(json["width"], 320);
    EXPECT_EQ(json["height"], 240);
    EXPECT_GT(json["frames"].get<int>(), 0);
    EXPECT_GT(json["bytes"].get<int>(), 0);
    EXPECT_GT(json["firstBufferMs"].get<double>(), 0);
    EXPECT_EQ(json["stalls"], 0);
    EXPECT_EQ(json["restarts"], 0);
    EXPECT_LT(json["maxGapMs"].get<double>(), kStallBoundMs);
    EXPECT_EQ(json["downMs"], json["firstBufferMs"]);
    EXPECT_TRUE(json["lastError"].is_null());
    EXPECT_FALSE(json.contains("error"));

    EXPECT_EQ(json["files"], Json::array({file}));
    EXPECT_EQ(probe(file).substr(0, 9), "h264,320\n");
}

// The codecs ffprobe lists in a media file, one per stream in order
// ("h264,pcm_mulaw"); empty when it cannot read the file.
std::string probeCodecs(const std::string& file) {
    const std::string command = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::string();
    std::string text;
    char line[256];
    while (fgets(line, sizeof line, pipe)) {
        std::string codec(line);
        codec.erase(codec.find_last_not_of("\n,") + 1);
        text += (text.empty() ? "" : ",") + codec;
    }
    pclose(pipe);
    return text;
}

// Sound: --audio drives the camera's audio stream beside its video and
// records both into one Matroska file; an audio stream alone is recorded
// as Matroska audio (.mka, whatever the name's extension). ffprobe lists
// what each file holds.
TEST_F(NvrhostStream, RecordsSoundBesideThePictureAndSoundAlone) {
    smallStream();
    const struct {
        std::vector<std::string> streams;
        std::string record;
        std::string written;
        std::vector<std::string> caps;  // of each stream's summary
        std::string codecs;
    } cases[] = {
        {{"0/H264/0", "--audio", "0/G711mulaw"}, "cam.mkv", "cam.mkv", {"video/x-h264", "audio/x-mulaw"},
         "h264,pcm_mulaw"},
        {{"0/G711alaw"}, "sound.mkv", "sound.mka", {"audio/x-alaw"}, "pcm_alaw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        std::vector<std::string> arguments = {"stream", address()};
        arguments.insert(arguments.end(), c.streams.begin(), c.streams.end());
        for (const char* more : {"--seconds", "2", "--json", "--record"})
            arguments.push_back(more);
        arguments.push_back(m_dir.file(c.record));
        const auto r = run(arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        const Json json = summaryOf(r);
        ASSERT_TRUE(c.caps.size() == 1 ? json.is_object() : json.contains("streams")) << r.out;
        const Json streams = c.caps.size() == 1 ? Json::array({json}) : json["streams"];
        ASSERT_EQ(streams.size(), c.caps.size()) << r.out;
        for (std::size_t i = 0; i < c.caps.size(); ++i) {
            EXPECT_EQ(streams[i]["caps"].get<std::string>().rfind(c.caps[i], 0), 0u) << streams[i]["caps"];
            EXPECT_GT(streams[i]["frames"].get<int>(), 10);
            EXPECT_EQ(streams[i]["files"], Json::array({m_dir.file(c.written)}));
        }
        EXPECT_EQ(probeCodecs(m_dir.file(c.written)), c.codecs);
    }
}

TEST_F(NvrhostStream, SnapshotWritesAJpegImage) {
    const std::string file = m_dir.file("frame.jpg");
    const auto r = run({"snapshot", address(), "0/MJPEG/0", "--out", file});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream image(file, std::ios::binary);
    unsigned char start[2] = {};
    image.read(reinterpret_cast<char*>(start), 2);
    EXPECT_EQ(start[0], 0xFF);
    EXPECT_EQ(start[1], 0xD8);
}

TEST_F(NvrhostStream, CameraThatIsNotThereFailsWithItsError) {
    const std::string gone = address();
    m_camera->stop();
    const auto r = run({"stream", gone, "0/H264/0", "--seconds", "2", "--json"});
    EXPECT_EQ(r.status, 1);
    const Json json = summaryOf(r);
    ASSERT_TRUE(json.is_object()) << r.out;
    EXPECT_EQ(json["frames"], 0);
    ASSERT_TRUE(json.contains("error"));
    EXPECT_FALSE(json["error"]["text"].get<std::string>().empty());
}

// The camera goes away while the host streams. Back again, it streams
// again after the first back-off, and what came after is a segment of its
// own beside the first (the name an earlier run left is skipped); still
// away at the end, the summary holds what arrived and the exit status says
// the stream was down. SIGINT ends the first run as its end would.
TEST_F(NvrhostStream, CameraThatGoesAwayIsStreamedAgainWhenItIsBack) {
    smallStream();
    const std::string label = address() + " 0/H264/0: ";
    const std::string file = m_dir.file("cam.mp4");
    std::ofstream(m_dir.file("cam.001.mp4")) << "an earlier run's";
    for (const bool back : {true, false}) {
        SCOPED_TRACE(back ? "back" : "still away");
        m_camera->start();
        CRunningProcess host(NvrhostCommand(db(), {"stream", address(), "0/H264/0", "--seconds", back ? "60" : "4",
                                                   "--json", "--record", file}),
                             EnvironmentWith({kStallBound}));
        ASSERT_TRUE(host.waitForError(label + "streaming", kEventBound)) << host.run().err;
        m_camera->stop();
        ASSERT_TRUE(host.waitForError("; reconnecting in 1 s, attempt 2", kEventBound)) << host.run().err;
        if (back) {
            m_camera->start();
            ASSERT_TRUE(host.waitForError(label + "streaming", kEventBound)) << host.run().err;
            host.signal(SIGINT);
        }
        const SNvrhostRun& r = host.finish();
        const Json json = summaryOf(r);
        ASSERT_TRUE(json.is_object()) << r.out << r.err;
        EXPECT_GT(json["frames"].get<int>(), 0);
        EXPECT_GE(json["restarts"].get<int>(), 1);
        EXPECT_FALSE(json["lastError"].is_null());
        EXPECT_GT(playableSeconds(file), 0);
        if (back) {
            EXPECT_EQ(r.status, 0) << r.err;
            // The first back-off, the camera's start and the stream's.
            EXPECT_GE(json["maxGapMs"].get<double>(), 1000);
            EXPECT_LT(json["maxGapMs"].get<double>(), 4000);
            EXPECT_FALSE(json.contains("error"));
            const std::string second = m_dir.file("cam.002.mp4");
            EXPECT_EQ(json["files"], Json::array({file, second}));
            EXPECT_GT(playableSeconds(second), 0);
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_GT(json["downMs"].get<double>(), kStallBoundMs);
            EXPECT_TRUE(json.contains("error"));
            // The attempts while the camera was away wrote nothing.
            EXPECT_EQ(json["files"], Json::array({file}));
        }
    }
    std::ifstream earlier(m_dir.file("cam.001.mp4"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier run's");
}

// The camera's session goes silent while its connection stays open: the
// pipeline's stall watch reports it after the stall bound, and the host
// builds the stream again after the first back-off; what was recorded
// before is a complete file, what came after a segment of its own.
TEST_F(NvrhostStream, FrozenSessionIsOneStallAndOneRestart) {
    smallStream();
    m_camera->rtspFaults().add("*", camsim::SFault::frozenAfter(std::chrono::milliseconds(1500)).once());
    const std::string label = address() + " 0/H264/0: ";
    const std::string file = m_dir.file("cam.mp4");
    CRunningProcess host(NvrhostCommand(db(), {"stream", address(), "0/H264/0", "--seconds", "60", "--json",
                                               "--record", file}),
                         EnvironmentWith({kStallBound}));
    ASSERT_TRUE(host.waitForError(label + "streaming", kEventBound)) << host.run().err;
    ASSERT_TRUE(host.waitForError(label + "no data from the camera for 1 s; reconnecting in 1 s, attempt 2",
                                  kEventBound))
        << host.run().err;
    ASSERT_TRUE(host.waitForError(label + "streaming", kEventBound)) << host.run().err;
    host.signal(SIGINT);
    const SNvrhostRun& r = host.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    const Json json = summaryOf(r);
    ASSERT_TRUE(json.is_object()) << r.out << r.err;
    EXPECT_EQ(json["stalls"], 1);
    EXPECT_EQ(json["restarts"], 1);
    EXPECT_EQ(json["lastError"]["text"], "no data from the camera for 1 s");
    // The stall bound, the first back-off, and the new stream's start.
    EXPECT_GE(json["maxGapMs"].get<double>(), kStallBoundMs);
    EXPECT_LT(json["maxGapMs"].get<double>(), kStallBoundMs + 1000 + 1500);
    EXPECT_GE(json["downMs"].get<double>(), json["maxGapMs"].get<double>());
    const std::string second = m_dir.file("cam.001.mp4");
    EXPECT_EQ(json["files"], Json::array({file, second}));
    EXPECT_GT(playableSeconds(file), 1.0);
    EXPECT_GT(playableSeconds(second), 0);
}

// What the progress and the summary name, and whether the run ends at once
// (a cause waiting cannot mend) or keeps trying for its --seconds.
TEST_F(NvrhostStream, FailingStreamsNameTheirCause) {
    smallStream();
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* cause;
        bool atOnce;
    } cases[] = {
        {"wrong password", {"stream", address(), "0/H264/0", "--password", "guess"}, "credentials refused", true},
        {"name that does not resolve", {"stream", "camera.invalid:8080", "0/H264/0"}, "name not resolved", true},
        {"stream the camera lacks", {"stream", address(), "0/H264/7"}, "the camera does not offer that stream", true},
        {"input the camera lacks", {"stream", address(), "3/H264/0"}, "the camera does not offer that stream", true},
        {"closed port", {"stream", ClosedAddress(), "0/H264/0"}, "connection refused", false},
        {"wrong password, trying", {"stream", address(), "0/H264/0", "--password", "guess", "--keep-trying"},
         "credentials refused", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.arguments;
        for (const char* more : {"--seconds", "3", "--json"}) arguments.push_back(more);
        const SNvrhostRun r = run(arguments);
        EXPECT_EQ(r.status, 1) << r.err;
        const Json json = summaryOf(r);
        ASSERT_TRUE(json.is_object()) << r.out << r.err;
        EXPECT_EQ(json["cause"], c.cause);
        EXPECT_EQ(json["frames"], 0);
        EXPECT_NE(r.err.find(std::string(c.cause) + (c.atOnce ? "; not trying again" : "; reconnecting in 1 s")),
                  std::string::npos)
            << r.err;
        if (c.atOnce) {
            EXPECT_LT(json["seconds"].get<double>(), 2.0);
            EXPECT_EQ(json["restarts"], 0);
        } else {
            EXPECT_GE(json["seconds"].get<double>(), 3.0);
            EXPECT_GE(json["restarts"].get<int>(), 1);
        }
    }
    const SNvrhostRun snapshot =
        run({"snapshot", address(), "0/MJPEG/0", "--out", m_dir.file("f.jpg"), "--password", "guess"});
    EXPECT_EQ(snapshot.status, 1);
    EXPECT_EQ(snapshot.err, "nvrhost snapshot: no frame decoded: credentials refused\n");
}

// Command lines that cannot work are refused before the camera hears of
// them: a stream identifier that does not parse (on the line, in a list or
// as --audio), a recording with sound that is not Matroska,
// an address without one, a recording format that is not written, seconds
// that are none, a folder that is not there.
TEST_F(NvrhostStream, CommandLinesRefusedBeforeAnythingIsSent) {
    const std::string missing = m_dir.file("none/clip.mkv");
    const std::string list = m_dir.file("streams.txt");
    std::ofstream(list) << address() << " 0/H264/0\n" << address() << " 0/JPEG/0\n";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"stream", address(), "abc"}, 2, "'abc' is not a stream identifier: give INPUT/CODEC/STREAM"},
        {{"stream", address(), "0/H264"}, 2, "'0/H264' is not a stream identifier"},
        {{"stream", address(), "0/h264/0"}, 2, "'0/h264/0' is not a stream identifier"},
        {{"snapshot", address(), "0/MJPEG/x", "--out", m_dir.file("f.jpg")}, 2, "'0/MJPEG/x' is not a stream"},
        {{"stream", address(), "0/H264/0", "--record", "x.avi"}, 2,
         "'x.avi': recordings are written as Matroska (.mkv) or MP4 (.mp4)"},
        {{"stream", address(), "0/H264/0", "--seconds", "0"}, 2,
         "--seconds: give a number of seconds above 0 (10, 0.5), not '0'"},
        {{"snapshot", address(), "0/MJPEG/0", "--out", m_dir.file("f.jpg"), "--seconds", "-1"}, 2,
         "give a number of seconds above 0"},
        {{"stream", address(), "0/H264/0", address()}, 2,
         "'" + address() + "' has no stream identifier: give ADDRESS STREAM_ID pairs"},
        {{"stream", "--list", list}, 2, list + ":2: '0/JPEG/0' is not a stream identifier"},
        {{"stream", address(), "0/H264/0", "--audio", "0/H264/0"}, 2,
         "'0/H264/0' is not an audio stream identifier: give INPUT/CODEC"},
        {{"stream", address(), "0/G711"}, 2, "'0/G711' is not a stream identifier"},
        {{"stream", address(), "0/H264/0", "--audio", "0/G711mulaw", "--record", "x.mp4"}, 2,
         "'x.mp4': a recording with sound (--audio) is Matroska; name it FILE.mkv"},
        {{"stream", address(), "0/H264/0", "--record", missing}, 1,
         "cannot write " + missing + ": the folder " + m_dir.file("none") + " does not exist"},
    };
    const std::size_t requests = m_camera->requestLog().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1] + " " + c.arguments.back());
        const SNvrhostRun r = run(c.arguments);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(m_camera->requestLog().size(), requests);
}

// Several streams of two cameras in one host, given on the command line
// and in a list: a summary each and the totals; one stream the camera lacks
// fails alone and makes the exit status 1. SIGTERM ends a run of the
// streams that work, each recorded to a file of its own.
TEST_F(NvrhostStream, SeveralCamerasInOneHost) {
    smallStream();
    camsim::SSimulatorOptions options = m_camera->options();
    options.host = camsim::nextLoopbackAddress();
    camsim::CCameraSimulator other(options);
    other.start();
    const std::string list = m_dir.file("streams.txt");
    std::ofstream(list) << "# the second camera\n" << other.address() << " 0/MJPEG/0\n\n";

    const SNvrhostRun mixed =
        run({"stream", address(), "0/H264/0", address(), "0/H264/7", "--list", list, "--seconds", "2", "--json"});
    EXPECT_EQ(mixed.status, 1) << mixed.err;
    Json json = summaryOf(mixed);
    ASSERT_TRUE(json.is_object()) << mixed.out << mixed.err;
    ASSERT_EQ(json["streams"].size(), 3u);
    EXPECT_EQ(json["streams"][0]["address"], address());
    EXPECT_EQ(json["streams"][1]["cause"], "the camera does not offer that stream");
    EXPECT_EQ(json["streams"][2]["address"], other.address());
    EXPECT_EQ(json["streams"][2]["stream"], "0/MJPEG/0");
    EXPECT_EQ(json["totals"]["streams"], 3);
    EXPECT_EQ(json["totals"]["delivering"], 2);
    EXPECT_EQ(json["totals"]["frames"],
              json["streams"][0]["frames"].get<int>() + json["streams"][2]["frames"].get<int>());
    EXPECT_GT(json["streams"][2]["frames"].get<int>(), 0);

    const std::string file = m_dir.file("cam.mkv");
    CRunningProcess host(
        NvrhostCommand(db(), {"stream", address(), "0/H264/0", "--list", list, "--record", file, "--json"}),
        EnvironmentWith({kStallBound}));
    // Both streaming, in either order.
    const std::string second = other.address() + " 0/MJPEG/0: streaming";
    ASSERT_TRUE(host.waitForError(address() + " 0/H264/0: streaming", kEventBound)) << host.run().err;
    ASSERT_TRUE(host.run().err.find(second) != std::string::npos || host.waitForError(second, kEventBound))
        << host.run().err;
    host.signal(SIGTERM);
    const SNvrhostRun& both = host.finish();
    EXPECT_EQ(both.status, 0) << both.err;
    json = summaryOf(both);
    ASSERT_TRUE(json.is_object()) << both.out << both.err;
    EXPECT_EQ(json["totals"]["delivering"], 2);
    EXPECT_EQ(json["streams"][0]["files"], Json::array({m_dir.file("cam-1.mkv")}));
    EXPECT_EQ(json["streams"][1]["files"], Json::array({m_dir.file("cam-2.mkv")}));
    EXPECT_EQ(probe(m_dir.file("cam-1.mkv")).substr(0, 9), "h264,320\n");
    EXPECT_GT(playableSeconds(m_dir.file("cam-2.mkv")), 0);
}

} // namespace
} // namespace test
} // namespace kestrel
