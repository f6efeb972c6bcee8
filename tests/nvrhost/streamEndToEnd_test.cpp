// nvrhost stream and snapshot, started as separate processes with the real
// plug-in, against a simulated camera with RTSP in this process: the JSON
// summary of a live stream, a recording ffprobe reads, a JPEG snapshot, a
// camera that is not there, one that goes away while the host streams (back
// again: the host streams again and records a second segment; gone at the
// end: exit status 1), and SIGINT ending a recording as its end would.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "nvrhostRun.h"
#include "tempDir.h"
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

} // namespace
} // namespace test
} // namespace kestrel
