// nvrhost stream and snapshot, started as separate processes with the real
// plug-in, against a simulated camera with RTSP in this process: the JSON
// summary of a live stream, a recording ffprobe reads, a JPEG snapshot, and
// a camera that is not there.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "nvrhostProcess.h"
#include "tools/camsim/cameraSimulator.h"
#include "tools/camsim/loopbackAddress.h"

namespace {

using Json = nlohmann::json;

class NvrhostStream : public testing::Test {
protected:
    NvrhostStream() {
        kestrel::camsim::SSimulatorOptions options;
        options.host = kestrel::camsim::nextLoopbackAddress();
        options.model = "BX-2120";
        options.user = "admin";
        options.password = "brisa1234";  // the model list's default credentials
        options.serveRtsp = true;
        m_camera = std::make_unique<kestrel::camsim::CCameraSimulator>(options);
        m_camera->start();
    }
    std::string address() const { return m_camera->address(); }
    SProcessResult run(const std::string& arguments) { return RunNvrhost(arguments, m_dir.file("host.db"), m_dir); }

    CTempDir m_dir;
    std::unique_ptr<kestrel::camsim::CCameraSimulator> m_camera;
};

TEST_F(NvrhostStream, JsonSummaryOfALiveStreamAndARecordingFfprobeReads) {
    ASSERT_EQ(run("set " + address() + " VideoCodecResolution=320x240:camera=0,stream=0/H264/0").status,
              0);
    const std::string file = m_dir.file("clip.mkv");
    const auto r = run("stream " + address() + " 0/H264/0 --seconds 2 --json --record '" + file + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json json = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << r.out;
    EXPECT_EQ(json["stream"], "0/H264/0");
    EXPECT_EQ(json["caps"].get<std::string>().rfind("video/x-h264", 0), 0u);
    EXPECT_EQ(json["width"], 320);
    EXPECT_EQ(json["height"], 240);
    EXPECT_GT(json["frames"].get<int>(), 0);
    EXPECT_GT(json["bytes"].get<int>(), 0);
    EXPECT_GT(json["firstBufferMs"].get<double>(), 0);
    EXPECT_FALSE(json.contains("error"));

    FILE* probe = popen(("ffprobe -v error -show_entries stream=codec_name,width -of csv=p=0 '" + file + "'").c_str(),
                        "r");
    ASSERT_TRUE(probe);
    char line[256] = {};
    const bool read = fgets(line, sizeof line, probe) != nullptr;
    pclose(probe);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "h264,320\n");
}

TEST_F(NvrhostStream, SnapshotWritesAJpegImage) {
    const std::string file = m_dir.file("frame.jpg");
    const auto r = run("snapshot " + address() + " 0/MJPEG/0 --out '" + file + "'");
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
    const auto r = run("stream " + gone + " 0/H264/0 --seconds 2 --json");
    EXPECT_NE(r.status, 0);
    const Json json = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(json.is_object()) << r.out;
    EXPECT_EQ(json["frames"], 0);
    ASSERT_TRUE(json.contains("error"));
    EXPECT_FALSE(json["error"]["text"].get<std::string>().empty());
}

} // namespace
