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
//     CPU seconds per stream-minute with N streams at once: the medians of
//     several rounds. In each round ours and raw run at the same time, N
//     streams each, in two processes of the bench's own, and each reports
//     its CPU over one window that opens once both carry frames and have
//     settled: both sides meet the same load of a shared machine.
//     ratio_raw is the median of the rounds' ratios. A round in which a
//     side's streams stalled is left out. A second line gives the rounds
//     counted and left out, the frames per stream-second ours received, the
//     ranges (lowest-highest) and the load average before and after.
//     ffmpeg runs after each round, N processes over the same duration.
//
// Options: --rounds R (default 5), --seconds S per window (default 10),
// --streams N,N,... (default 1,8,16), --no-first-buffer, --no-ffmpeg,
// --peer raw|nostall (default raw). With --peer nostall, the side beside
// ours in each round is ours again with the stall watch off
// (BRISA_STALL_TIMEOUT_MS=0) instead of the plain pipeline: the lines then
// read nostall= and ratio_nostall=, what the watch costs per stream.
// For a profiler, one side runs alone with
//   stream_bench --side ours|raw --streams N --camera HOST:PORT
// until its standard input ends.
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
#include <cstring>
#include <fstream>
#include <functional>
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
// Time the streams get after their first frames before a window opens:
// the last stream's start-up (requests, negotiation) stays outside it.
constexpr double kSettleSeconds = 1.0;

struct SOptions {
    int rounds = 5;
    double seconds = 10.0;
    std::vector<int> streamCounts = {1, 8, 16};
    bool firstBuffer = true;
    bool ffmpeg = true;
    std::string peer = "raw";  // the side measured beside ours: raw or nostall
    // Internal: a measured side, run by the bench itself in a process of
    // its own against the camera at `camera` (HOST:PORT).
    std::string side;
    std::string camera;
};

bool parseOptions(int argc, char** argv, SOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--rounds" && hasValue) {
            options.rounds = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--seconds" && hasValue) {
            options.seconds = std::max(1.0, std::atof(argv[++i]));
        } else if (arg == "--streams" && hasValue) {
            options.streamCounts.clear();
            std::istringstream list(argv[++i]);
            for (std::string item; std::getline(list, item, ',');)
                if (std::atoi(item.c_str()) > 0)
                    options.streamCounts.push_back(std::atoi(item.c_str()));
        } else if (arg == "--side" && hasValue && (std::strcmp(argv[i + 1], "ours") == 0 ||
                                                   std::strcmp(argv[i + 1], "raw") == 0 ||
                                                   std::strcmp(argv[i + 1], "nostall") == 0)) {
            options.side = argv[++i];
        } else if (arg == "--peer" && hasValue &&
                   (std::strcmp(argv[i + 1], "raw") == 0 || std::strcmp(argv[i + 1], "nostall") == 0)) {
            options.peer = argv[++i];
        } else if (arg == "--camera" && hasValue) {
            options.camera = argv[++i];
        } else if (arg == "--no-first-buffer") {
            options.firstBuffer = false;
        } else if (arg == "--no-ffmpeg") {
            options.ffmpeg = false;
        } else {
            std::cerr << "usage: stream_bench [--rounds R] [--seconds S] [--streams N,N,...] "
                         "[--no-first-buffer] [--no-ffmpeg] [--peer raw|nostall]\n";
            return false;
        }
    }
    return !options.streamCounts.empty();
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + "," + five + "," + fifteen;
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0;
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string range(const std::vector<double>& values) {
    if (values.empty())
        return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2f-%.2f", *low, *high);
    return text;
}

double ratio(double numerator, double denominator) { return denominator > 0 ? numerator / denominator : 0.0; }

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

std::string hostOf(const std::string& address) { return address.substr(0, address.rfind(':')); }

// One measured side in a process of its own: brings up n streams, says
// "ready" once all carry frames, then answers each "mark" line on standard
// input with the process's CPU seconds and the frames its streams received
// so far; ends its streams and exits at the end of the input.
int runSide(const SOptions& options) {
    const int n = options.streamCounts.front();
    const std::string rtspUrl = "rtsp://" + hostOf(options.camera) + ":554/stream1";
    SHost host(options.camera);
    std::vector<std::unique_ptr<device_handler::IDeviceController>> controllers;
    std::vector<std::unique_ptr<nvrhost::CStreamDriver>> drivers;
    std::vector<std::unique_ptr<SRawStream>> plains;
    if (options.side == "nostall")
        g_setenv("BRISA_STALL_TIMEOUT_MS", "0", TRUE);
    if (options.side == "ours" || options.side == "nostall") {
        for (int i = 0; i < n; ++i)
            controllers.push_back(host.controller());
        for (auto& controller : controllers)
            drivers.push_back(drive(*controller));
        for (auto& driver : drivers)
            driver->waitFor([](const nvrhost::SStreamStats& s) { return s.frames > 0; }, std::chrono::seconds(30));
    } else {
        for (int i = 0; i < n; ++i) {
            plains.push_back(std::make_unique<SRawStream>(rtspUrl));
            gst_element_set_state(plains.back()->pipeline, GST_STATE_PLAYING);
        }
        for (auto& plain : plains)
            waitUntil([&] { return plain->buffers > 0; }, std::chrono::seconds(30));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    auto frames = [&] {
        long total = 0;
        for (auto& driver : drivers)
            total += static_cast<long>(driver->stats().frames);
        for (auto& plain : plains)
            total += plain->buffers;
        return total;
    };
    for (std::string line; std::getline(std::cin, line);) {
        std::printf("%.6f %ld\n", cpuSeconds(RUSAGE_SELF), frames());
        std::fflush(stdout);
    }
    drivers.clear();
    controllers.clear();
    plains.clear();
    return 0;
}

// A side process (see runSide) and the pipes to it.
struct SSideProcess {
    pid_t pid = -1;
    FILE* input = nullptr;   // its standard input
    FILE* output = nullptr;  // its standard output

    SSideProcess(const std::string& self, const std::string& side, int n, const std::string& camera) {
        int in[2];
        int out[2];
        if (pipe(in) != 0)
            return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[1]);
            close(out[0]);
            const std::string count = std::to_string(n);
            execl(self.c_str(), "stream_bench", "--side", side.c_str(), "--streams", count.c_str(), "--camera",
                  camera.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input = fdopen(in[1], "w");
        output = fdopen(out[0], "r");
    }
    ~SSideProcess() {
        if (input)
            fclose(input);  // the side ends its streams and exits
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        if (output)
            fclose(output);
    }
    std::string readLine() {
        char line[128] = {};
        return output && fgets(line, sizeof line, output) ? std::string(line) : std::string();
    }
    bool ready() { return readLine() == "ready\n"; }
    // The side's CPU seconds and frames received now; CPU negative when it
    // did not answer.
    struct SMark {
        double cpu = -1;
        long frames = 0;
    };
    SMark mark() {
        SMark result;
        if (!input || std::fputs("mark\n", input) < 0 || std::fflush(input) != 0)
            return result;
        const std::string line = readLine();
        if (std::sscanf(line.c_str(), "%lf %ld", &result.cpu, &result.frames) != 2)
            result.cpu = -1;
        return result;
    }
};

// What one round measured of one side.
struct SSideResult {
    double cpu = 0;     // CPU seconds per stream-minute
    double frames = 0;  // frames per stream-second
};

// One round: ours and its peer (raw, or nostall) with n streams each, at
// the same time in processes of their own, so that both meet the same
// machine; the window
// opens once both carry frames and have settled. False when a side failed
// or its streams stalled in the window (fewer than 90 % of the frames the
// other side received: both receive one shared medium).
bool measureRound(const std::string& self, const std::string& camera, const std::string& peer, int n,
                  double seconds, bool oursFirst, SSideResult& ours, SSideResult& raw) {
    std::unique_ptr<SSideProcess> first =
        std::make_unique<SSideProcess>(self, oursFirst ? "ours" : peer, n, camera);
    std::unique_ptr<SSideProcess> second =
        std::make_unique<SSideProcess>(self, oursFirst ? peer : "ours", n, camera);
    if (!first->ready() || !second->ready())
        return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    const SSideProcess::SMark firstBefore = first->mark();
    const SSideProcess::SMark secondBefore = second->mark();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const SSideProcess::SMark firstAfter = first->mark();
    const SSideProcess::SMark secondAfter = second->mark();
    if (firstBefore.cpu < 0 || secondBefore.cpu < 0 || firstAfter.cpu < 0 || secondAfter.cpu < 0)
        return false;
    const long firstFrames = firstAfter.frames - firstBefore.frames;
    const long secondFrames = secondAfter.frames - secondBefore.frames;
    if (firstFrames <= 0 || secondFrames <= 0 || firstFrames < 0.9 * secondFrames || secondFrames < 0.9 * firstFrames)
        return false;
    const double minutes = n * seconds / 60.0;
    const SSideResult firstResult{(firstAfter.cpu - firstBefore.cpu) / minutes, firstFrames / (n * seconds)};
    const SSideResult secondResult{(secondAfter.cpu - secondBefore.cpu) / minutes, secondFrames / (n * seconds)};
    ours = oursFirst ? firstResult : secondResult;
    raw = oursFirst ? secondResult : firstResult;
    return true;
}

// ffmpeg: n processes, each over its whole run (start-up included) of
// `seconds`; CPU seconds per stream-minute.
double measureFfmpeg(const std::string& url, int n, double seconds) {
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i)
        pids.push_back(spawnFfmpeg(url, {"-t", std::to_string(seconds)}));
    double used = 0;
    for (pid_t pid : pids) {
        rusage usage{};
        int status = 0;
        wait4(pid, &status, 0, &usage);
        used += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return used / (n * seconds / 60.0);
}

} // namespace

int main(int argc, char** argv) {
    SOptions options;
    if (!parseOptions(argc, argv, options))
        return 2;
    gst_init(nullptr, nullptr);
    if (!options.side.empty())
        return runSide(options);
    const std::string self = "/proc/self/exe";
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

    std::printf("load=%s\n", loadAverage().c_str());
    std::fflush(stdout);
    if (options.firstBuffer) {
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

            if (!options.ffmpeg)
                continue;
            const auto spawned = Clock::now();
            const pid_t pid = spawnFfmpeg(ffmpegUrl, {"-frames:v", "1"});
            int status = 0;
            waitpid(pid, &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                ffmpeg.push_back(std::chrono::duration<double, std::milli>(Clock::now() - spawned).count());
        }
        std::printf("stream=first-buffer ours=%.0fms raw=%.0fms ffmpeg=%.0fms ratio=%.2f\n", median(ours),
                    median(raw), median(ffmpeg), ratio(median(ours), median(raw)));
        std::fflush(stdout);
    }

    for (int n : options.streamCounts) {
        std::vector<double> ours, raw, ffmpeg, ratios, fps;
        const std::string loadBefore = loadAverage();
        int failed = 0;
        for (int round = 0; round < options.rounds; ++round) {
            SSideResult oursResult;
            SSideResult rawResult;
            // The side started first alternates: neither always meets the
            // other's start-up.
            if (!measureRound(self, camera.address, options.peer, n, options.seconds, round % 2 == 0, oursResult,
                              rawResult)) {
                std::cerr << "stream bench: round " << round << " with " << n
                          << " streams left out: a side failed or its streams stalled\n";
                ++failed;
                continue;
            }
            ours.push_back(oursResult.cpu);
            raw.push_back(rawResult.cpu);
            ratios.push_back(oursResult.cpu / rawResult.cpu);
            fps.push_back(oursResult.frames);
            if (options.ffmpeg)
                ffmpeg.push_back(measureFfmpeg(ffmpegUrl, n, options.seconds));
        }
        const char* peer = options.peer.c_str();
        std::printf("streams=%d ours=%.2f %s=%.2f ffmpeg=%.2f ratio_%s=%.2f ratio_ffmpeg=%.2f\n", n, median(ours),
                    peer, median(raw), median(ffmpeg), peer, median(ratios), ratio(median(ours), median(ffmpeg)));
        std::printf("streams=%d rounds=%zu left_out=%d seconds=%.0f fps=%s ours_range=%s %s_range=%s "
                    "ratio_%s_range=%s ffmpeg_range=%s load_before=%s load_after=%s\n",
                    n, ratios.size(), failed, options.seconds, range(fps).c_str(), range(ours).c_str(), peer,
                    range(raw).c_str(), peer, range(ratios).c_str(), range(ffmpeg).c_str(), loadBefore.c_str(),
                    loadAverage().c_str());
        std::fflush(stdout);
    }
    return 0;
}
