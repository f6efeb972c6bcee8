// Live video against the simulated camera (camsim in its own process, one
// 1080p25 H.264 stream with a key frame every second), three ways in one
// run: through the Brisa controller and the host's stream driver ("ours"),
// a plain rtspsrc ! rtph264depay ! h264parse ! fakesink pipeline ("raw"),
// and ffmpeg copying the stream to a null output ("ffmpeg").
//
//   stream=first-buffer ours=MS raw=MS ffmpeg=MS ratio=OURS/RAW
//     time from the request (createVideoStream, PLAYING, process start) to
//     the first buffer; ours includes the encoder comparison's requests.
//   streams=N ours=S raw=S ffmpeg=S ratio_raw=OURS/RAW ratio_ffmpeg=OURS/FFMPEG
//     CPU seconds per stream-minute with N streams at once.
//
// Targets: first buffer within 1.2 times raw's, CPU within 1.05 times raw's.
// Both GStreamer sides take RTP inside the RTSP connection (TCP), as ffmpeg
// is told to; ours starts from a controller whose camera is identified.
#include <gst/gst.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brisa/brisaController.h"
#include "tools/nvrhost/configDb.h"
#include "tools/nvrhost/hostDeviceContext.h"
#include "tools/nvrhost/streamDriver.h"
#include "tools/nvrhost/streamSinks.h"

namespace {

using namespace kestrel;
using Clock = std::chrono::steady_clock;

const char kUser[] = "admin";
const char kPassword[] = "brisa1234";
const char kStreamId[] = "0/H264/0";
constexpr int kFirstBufferTrials = 5;
constexpr double kCpuSeconds = 10.0;
const int kStreamCounts[] = {1, 8, 16};

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// camsim in its own process, so that its encoder's CPU is not counted.
struct SCamera {
    pid_t pid = -1;
    std::string address;  // HOST:PORT
    std::string host;
    ~SCamera() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

bool startCamera(SCamera& camera, const std::string& binDir) {
    int out[2];
    if (pipe(out) != 0)
        return false;
    camera.host = "127.77.0." + std::to_string(2 + getpid() % 200);
    camera.pid = fork();
    if (camera.pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        const std::string path = binDir + "/camsim";
        execl(path.c_str(), "camsim", "--host", camera.host.c_str(), "--model", "BX-2120", "--user", kUser,
              "--password", kPassword, "--auth", "digest", "--streams", "rtsp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[512] = {};
    if (!fgets(line, sizeof line, lines))
        return false;
    std::string base = line;  // http://HOST:PORT/
    const auto start = base.find("//") + 2;
    camera.address = base.substr(start, base.find('/', start) - start);
    return true;
}

struct SHost {
    std::shared_ptr<nvrhost::CConfigDb> db;
    std::shared_ptr<nvrhost::CHostDevice> device;
    std::shared_ptr<nvrhost::CHostLogger> logger;
    std::ostringstream logText;

    explicit SHost(const std::string& address) {
        device_handler::CError error;
        db = nvrhost::CConfigDb::Open(":memory:", error);
        device = std::make_shared<nvrhost::CHostDevice>(address);
        device->setAuthentication(device_handler::CAuthentication(kUser, kPassword));
        device->setFamily(device_handler::CFamilyId(std::string("Brisa")));
        logger = std::make_shared<nvrhost::CHostLogger>(logText, 0);
        const auto space = nvrhost::SKeySpace::Input(address, device_handler::InputClass_Video, 0);
        db->setString(space, "H264_0_video_res", "1920x1080");
        db->setString(space, "H264_0_video_fps", "25");
        db->setString(space, "H264_0_video_kfInterval", "25");
        db->setString(space, "H264_0_video_brate", "4096");
    }
    std::unique_ptr<device_handler::IDeviceController> controller() {
        return std::make_unique<brisa_controller::CBrisaController>(
            new nvrhost::CHostDeviceContext(device, db, logger), device->address().c_str(), BRISA_DATA_DIR,
            std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR));
    }
};

std::unique_ptr<nvrhost::CStreamDriver> drive(device_handler::IDeviceController& controller) {
    nvrhost::CStreamDriver::SOptions options;
    options.streamId = kStreamId;
    options.sink = nvrhost::MakeDiscardingSink;
    options.rebuild = false;
    auto driver = std::make_unique<nvrhost::CStreamDriver>(controller, options);
    driver->start();
    return driver;
}

// The plain pipeline; counts buffers at its sink.
struct SRawStream {
    GstElement* pipeline = nullptr;
    std::atomic<int> buffers{0};
    Clock::time_point first{};

    explicit SRawStream(const std::string& url) {
        // The same transport as ours: RTP inside the RTSP connection.
        pipeline = gst_parse_launch(
            "rtspsrc name=src protocols=tcp ! rtph264depay ! h264parse ! fakesink name=sink sync=false", nullptr);
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        g_object_set(src, "location", url.c_str(), "user-id", kUser, "user-pw", kPassword, nullptr);
        gst_object_unref(src);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        GstPad* pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, this, nullptr);
        gst_object_unref(pad);
        gst_object_unref(sink);
    }
    ~SRawStream() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer self) {
        auto* stream = static_cast<SRawStream*>(self);
        if (stream->buffers++ == 0)
            stream->first = Clock::now();
        return GST_PAD_PROBE_OK;
    }
};

pid_t spawnFfmpeg(const std::string& url, const std::vector<std::string>& limit) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp",
                                         "-i", url};
        args.insert(args.end(), limit.begin(), limit.end());
        for (const char* tail : {"-map", "0:v", "-c", "copy", "-f", "null", "-"})
            args.emplace_back(tail);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("ffmpeg", argv.data());
        _exit(127);
    }
    return pid;
}

void initialize(device_handler::IDeviceController& controller) {
    std::atomic<bool> done{false};
    controller.initializeDevice(device_handler::CCallback([&done](const device_handler::CError&) { done = true; }));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!done() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

} // namespace

int main() {
    gst_init(nullptr, nullptr);
    SCamera camera;
    if (!startCamera(camera, BRISA_BIN_DIR)) {
        std::cerr << "stream bench: camsim did not start\n";
        return 1;
    }
    SHost host(camera.address);
    const std::string rtspUrl = "rtsp://" + camera.host + ":554/stream1";
    const std::string ffmpegUrl = "rtsp://" + std::string(kUser) + ":" + kPassword + "@" + camera.host + ":554/stream1";

    // Warm-up: the first start brings the encoder to 1080p25, GOP 25.
    {
        auto controller = host.controller();
        auto driver = drive(*controller);
        if (!driver->waitFor([](const nvrhost::SStreamStats& s) { return s.frames > 0; }, std::chrono::seconds(30))) {
            std::cerr << "stream bench: no stream from the camera\n";
            return 1;
        }
        std::cerr << "warm-up: " << driver->stats().caps << "\n";
    }

    std::vector<double> ours, raw, ffmpeg;
    for (int trial = 0; trial < kFirstBufferTrials; ++trial) {
        // A controller the host has had for a while: its camera identified.
        auto controller = host.controller();
        initialize(*controller);
        auto driver = drive(*controller);
        if (driver->waitFor([](const nvrhost::SStreamStats& s) { return s.firstBufferMs.has_value(); },
                            std::chrono::seconds(30)))
            ours.push_back(*driver->stats().firstBufferMs);
        driver.reset();

        SRawStream plain(rtspUrl);
        const auto start = Clock::now();
        gst_element_set_state(plain.pipeline, GST_STATE_PLAYING);
        if (waitUntil([&] { return plain.buffers > 0; }, std::chrono::seconds(30)))
            raw.push_back(std::chrono::duration<double, std::milli>(plain.first - start).count());

        const auto spawned = Clock::now();
        const pid_t pid = spawnFfmpeg(ffmpegUrl, {"-frames:v", "1"});
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ffmpeg.push_back(std::chrono::duration<double, std::milli>(Clock::now() - spawned).count());
    }
    std::printf("stream=first-buffer ours=%.0fms raw=%.0fms ffmpeg=%.0fms ratio=%.2f\n", median(ours), median(raw),
                median(ffmpeg), median(raw) > 0 ? median(ours) / median(raw) : 0.0);
    std::fflush(stdout);

    const double minutes = kCpuSeconds / 60.0;
    for (int n : kStreamCounts) {
        // Ours: n controllers (cameras at one address), one stream each.
        std::vector<std::unique_ptr<device_handler::IDeviceController>> controllers;
        std::vector<std::unique_ptr<nvrhost::CStreamDriver>> drivers;
        for (int i = 0; i < n; ++i)
            controllers.push_back(host.controller());
        for (auto& controller : controllers)
            drivers.push_back(drive(*controller));
        for (auto& driver : drivers)
            driver->waitFor([](const nvrhost::SStreamStats& s) { return s.frames > 0; }, std::chrono::seconds(30));
        double before = cpuSeconds(RUSAGE_SELF);
        std::this_thread::sleep_for(std::chrono::duration<double>(kCpuSeconds));
        const double oursCpu = (cpuSeconds(RUSAGE_SELF) - before) / (n * minutes);
        drivers.clear();
        controllers.clear();

        std::vector<std::unique_ptr<SRawStream>> plains;
        for (int i = 0; i < n; ++i) {
            plains.push_back(std::make_unique<SRawStream>(rtspUrl));
            gst_element_set_state(plains.back()->pipeline, GST_STATE_PLAYING);
        }
        for (auto& plain : plains)
            waitUntil([&] { return plain->buffers > 0; }, std::chrono::seconds(30));
        before = cpuSeconds(RUSAGE_SELF);
        std::this_thread::sleep_for(std::chrono::duration<double>(kCpuSeconds));
        const double rawCpu = (cpuSeconds(RUSAGE_SELF) - before) / (n * minutes);
        plains.clear();

        // ffmpeg: its whole run, start-up included, over its own duration.
        before = cpuSeconds(RUSAGE_CHILDREN);
        std::vector<pid_t> pids;
        for (int i = 0; i < n; ++i)
            pids.push_back(spawnFfmpeg(ffmpegUrl, {"-t", std::to_string(kCpuSeconds)}));
        for (pid_t pid : pids)
            waitpid(pid, nullptr, 0);
        const double ffmpegCpu = (cpuSeconds(RUSAGE_CHILDREN) - before) / (n * minutes);

        std::printf("streams=%d ours=%.2f raw=%.2f ffmpeg=%.2f ratio_raw=%.2f ratio_ffmpeg=%.2f\n", n, oursCpu, rawCpu,
                    ffmpegCpu, rawCpu > 0 ? oursCpu / rawCpu : 0.0, ffmpegCpu > 0 ? oursCpu / ffmpegCpu : 0.0);
        std::fflush(stdout);
    }
    return 0;
}
