// Live video against the simulated camera (camsim in its own process, one
// 1080p25 H.264 stream with a key frame every second), three ways in one
// run: through the Brisa controller and the host's stream driver ("ours"),
// a plain rtspsrc ! rtph264depay ! h264parse ! fakesink pipeline ("raw"),
// and ffmpeg copying the stream to a null output, a process per stream as
// it is run for a camera ("ffmpeg").
//
//   stream=first-buffer ours=MS raw=MS ffmpeg=MS ratio=OURS/RAW
//     time from the request (createVideoStream, PLAYING, process start) to
//     the first buffer; ours includes the encoder comparison's requests,
//     ffmpeg its process start, probing and exit (-frames:v 1).
//   streams=N ours=S raw=S ffmpeg=S ratio_raw=OURS/RAW ratio_ffmpeg=OURS/FFMPEG
//     CPU seconds per stream-minute at steady state with N streams a side:
//     the medians of several rounds. In each round every side runs at the
//     same time, N streams each, in a process of its own (ffmpeg: N
//     processes under one of the bench's), against the same camera stream,
//     and each side's CPU is read over one window that opens once every
//     side carries frames and has settled: every side meets the same load
//     of a shared machine, and none is charged its start-up or its end.
//     ffmpeg's CPU is read from /proc/PID/stat of its processes and its
//     frames from its -progress reports. The ratios are the medians of the
//     rounds' ratios. A second line gives the rounds counted and left out,
//     the frames per stream-second each side received, the ranges
//     (lowest-highest) and the load average before and after. The side
//     started first turns from round to round.
//
//   audio_streams=N ours=S raw=S ratio_raw=OURS/RAW
//     the same for the camera's G.711 µ-law audio (/audio/pcmu): ours
//     through the controller's audio stream (createAudioStream 0/G711mulaw,
//     20 ms frames out of kr_g711parse), raw a plain rtspsrc !
//     rtppcmudepay ! fakesink setting up the audio medium only; a second
//     line as for video.
//
// Options: --rounds R (default 5), --seconds S per window (default 10),
// --streams N,N,... (default 1,8,16), --no-first-buffer, --no-ffmpeg,
// --no-audio, --no-video (the audio lines alone),
// --peer raw|nostall (default raw). With --peer nostall, the side beside
// ours in each round is ours again with the stall watch off
// (BRISA_STALL_TIMEOUT_MS=0) instead of the plain pipeline: the lines then
// read nostall= and ratio_nostall=, what the watch costs per stream.
// For a profiler, one side runs alone with
//   stream_bench --side ours|raw|nostall|ffmpeg|ours-audio|raw-audio --streams N --camera HOST:PORT
// until its standard input ends.
//
// Targets: first buffer within 1.2 times raw's, CPU within 1.05 times raw's.
// Every side takes RTP inside the RTSP connection (TCP); ours starts from a
// controller whose camera is identified.
#include <gst/gst.h>
#include <fcntl.h>
#include <signal.h>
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
const char kAudioStreamId[] = "0/G711mulaw";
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
    bool audio = true;
    bool video = true;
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
                                                   std::strcmp(argv[i + 1], "nostall") == 0 ||
                                                   std::strcmp(argv[i + 1], "ffmpeg") == 0 ||
                                                   std::strcmp(argv[i + 1], "ours-audio") == 0 ||
                                                   std::strcmp(argv[i + 1], "raw-audio") == 0)) {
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
        } else if (arg == "--no-audio") {
            options.audio = false;
        } else if (arg == "--no-video") {
            options.video = false;
        } else {
            std::cerr << "usage: stream_bench [--rounds R] [--seconds S] [--streams N,N,...] "
                         "[--no-first-buffer] [--no-ffmpeg] [--no-audio] [--no-video] [--peer raw|nostall]\n";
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

// Drives the video stream, or the audio stream when `audio`.
std::unique_ptr<nvrhost::CStreamDriver> drive(device_handler::IDeviceController& controller, bool audio = false) {
    nvrhost::CStreamDriver::SOptions options;
    options.streamId = kStreamId;
    if (audio)
        options.request = [](device_handler::IDeviceController& c, device_handler::IStreamController*& stream,
                             const device_handler::CCallback& cb) {
            return c.createAudioStream(stream, device_handler::CString(kAudioStreamId), cb);
        };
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

    // The video, or with `audio` the G.711 µ-law audio medium alone.
    explicit SRawStream(const std::string& url, bool audio = false) {
        // The same transport as ours: RTP inside the RTSP connection.
        pipeline = gst_parse_launch(
            audio ? "rtspsrc name=src protocols=tcp ! rtppcmudepay ! fakesink name=sink sync=false"
                  : "rtspsrc name=src protocols=tcp ! rtph264depay ! h264parse ! fakesink name=sink sync=false",
            nullptr);
        GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline), "src");
        g_object_set(src, "location", url.c_str(), "user-id", kUser, "user-pw", kPassword, nullptr);
        if (audio)
            g_signal_connect(src, "select-stream", G_CALLBACK(onSelectStream), nullptr);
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
    // rtspsrc "select-stream": the audio medium only, as ours sets up.
    static gboolean onSelectStream(GstElement*, guint, GstCaps* caps, gpointer) {
        const GstStructure* s = gst_caps_get_structure(caps, 0);
        return g_strcmp0(gst_structure_get_string(s, "media"), "audio") == 0;
    }
    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer self) {
        auto* stream = static_cast<SRawStream*>(self);
        if (stream->buffers++ == 0)
            stream->first = Clock::now();
        return GST_PAD_PROBE_OK;
    }
};

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!done() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

// ffmpeg copying `url` to a null output; `extra` goes before the output.
// With a `progress` descriptor, ffmpeg writes its -progress reports there.
pid_t spawnFfmpeg(const std::string& url, const std::vector<std::string>& extra, int progress = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-rtsp_transport", "tcp",
                                         "-i", url};
        if (progress >= 0) {
            // Its per-key-frame complaint about the simulator's packets
            // (a key frame comes as two packets of one time) stays off the
            // bench's output; its frame count shows it streaming.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            dup2(progress, STDOUT_FILENO);
            for (const char* option : {"-nostats", "-progress", "pipe:1"})
                args.emplace_back(option);
        }
        args.insert(args.end(), extra.begin(), extra.end());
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

// One ffmpeg process of the ffmpeg side: its CPU from /proc, its frames
// from its progress reports (every half second).
struct SFfmpegStream {
    pid_t pid = -1;
    int reports = -1;  // read end of its progress pipe, not blocking
    std::string pending;
    std::atomic<long> frames{0};

    explicit SFfmpegStream(const std::string& url) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid = spawnFfmpeg(url, {}, fds[1]);
        close(fds[1]);
        reports = fds[0];
        fcntl(reports, F_SETFL, fcntl(reports, F_GETFL) | O_NONBLOCK);
    }
    ~SFfmpegStream() {
        if (pid > 0) {
            kill(pid, SIGINT);  // ffmpeg ends its session and exits
            if (!waitUntil([this] { return waitpid(pid, nullptr, WNOHANG) != 0; }, std::chrono::seconds(5))) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (reports >= 0)
            close(reports);
    }
    // Reads the reports written so far (one thread only); returns the
    // frames copied.
    long poll() {
        char chunk[4096];
        for (ssize_t got; (got = read(reports, chunk, sizeof chunk)) > 0;)
            pending.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
            if (pending.compare(0, 6, "frame=") == 0)
                frames = std::atol(pending.c_str() + 6);
        return frames;
    }
    // CPU seconds of the process so far (user and system).
    double cpu() const {
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const auto name = text.rfind(')');  // the command name may hold spaces
        if (name == std::string::npos)
            return 0;
        std::istringstream fields(text.substr(name + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14)  // utime and stime
                ticks += std::atof(field.c_str());
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
};

void initialize(device_handler::IDeviceController& controller) {
    std::atomic<bool> done{false};
    controller.initializeDevice(device_handler::CCallback([&done](const device_handler::CError&) { done = true; }));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
    std::vector<std::unique_ptr<SFfmpegStream>> ffmpegs;
    if (options.side == "nostall")
        g_setenv("BRISA_STALL_TIMEOUT_MS", "0", TRUE);
    // Long enough for a side under valgrind (bench/instructions.sh).
    const auto firstFrameBound = std::chrono::seconds(90);
    bool started = true;
    const bool audio = options.side == "ours-audio" || options.side == "raw-audio";
    if (options.side == "ours" || options.side == "nostall" || options.side == "ours-audio") {
        for (int i = 0; i < n; ++i)
            controllers.push_back(host.controller());
        for (auto& controller : controllers)
            drivers.push_back(drive(*controller, audio));
        for (auto& driver : drivers)
            started = driver->waitFor([](const nvrhost::SStreamStats& s) { return s.frames > 0; }, firstFrameBound) &&
                      started;
    } else if (options.side == "ffmpeg") {
        const std::string url = "rtsp://" + std::string(kUser) + ":" + kPassword + "@" + hostOf(options.camera) +
                                ":554/stream1";
        for (int i = 0; i < n; ++i)
            ffmpegs.push_back(std::make_unique<SFfmpegStream>(url));
    } else {
        const std::string url = audio ? "rtsp://" + hostOf(options.camera) + ":554/audio/pcmu" : rtspUrl;
        for (int i = 0; i < n; ++i) {
            plains.push_back(std::make_unique<SRawStream>(url, audio));
            gst_element_set_state(plains.back()->pipeline, GST_STATE_PLAYING);
        }
        for (auto& plain : plains)
            started = waitUntil([&] { return plain->buffers > 0; }, firstFrameBound) && started;
    }
    // ffmpeg's reports are read all the time, so that it never waits on a
    // full pipe.
    std::atomic<bool> reading{!ffmpegs.empty()};
    std::thread reader([&] {
        while (reading) {
            for (auto& ffmpeg : ffmpegs)
                ffmpeg->poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    for (auto& ffmpeg : ffmpegs)
        started = waitUntil([&] { return ffmpeg->frames > 0; }, firstFrameBound) && started;
    // A side whose streams carry nothing would be measured idle: it says so
    // instead of "ready".
    if (!started) {
        std::fprintf(stderr, "stream_bench: %s: a stream carried no frame within %lld s\n", options.side.c_str(),
                     static_cast<long long>(firstFrameBound.count()));
        reading = false;
        reader.join();
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    auto frames = [&] {
        long total = 0;
        for (auto& driver : drivers)
            total += static_cast<long>(driver->stats().frames);
        for (auto& plain : plains)
            total += plain->buffers;
        for (auto& ffmpeg : ffmpegs)
            total += ffmpeg->frames;
        return total;
    };
    // The ffmpeg side counts its processes' CPU, not its own reading of
    // their reports.
    auto cpu = [&] {
        if (ffmpegs.empty())
            return cpuSeconds(RUSAGE_SELF);
        double total = 0;
        for (auto& ffmpeg : ffmpegs)
            total += ffmpeg->cpu();
        return total;
    };
    for (std::string line; std::getline(std::cin, line);) {
        std::printf("%.6f %ld\n", cpu(), frames());
        std::fflush(stdout);
    }
    reading = false;
    reader.join();
    ffmpegs.clear();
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
        // Close-on-exec: a side started later must not hold this one's
        // standard input open, or it never sees its end.
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        if (pipe2(out, O_CLOEXEC) != 0) {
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

// One round: every side in `sides` with n streams, at the same time in
// processes of their own, so that all meet the same machine; the one
// started first is sides[first]. The window opens once all carry frames and
// have settled. False when a side failed or its streams stalled in the
// window (fewer than 90 % of the frames of the side that received most:
// all receive one shared medium).
bool measureRound(const std::string& self, const std::string& camera, const std::vector<std::string>& sides, int n,
                  double seconds, std::size_t first, std::vector<SSideResult>& results) {
    std::vector<std::unique_ptr<SSideProcess>> processes(sides.size());
    for (std::size_t k = 0; k < sides.size(); ++k) {
        const std::size_t i = (first + k) % sides.size();
        processes[i] = std::make_unique<SSideProcess>(self, sides[i], n, camera);
    }
    for (auto& process : processes)
        if (!process->ready())
            return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
    std::vector<SSideProcess::SMark> before;
    for (auto& process : processes)
        before.push_back(process->mark());
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::vector<SSideProcess::SMark> after;
    for (auto& process : processes)
        after.push_back(process->mark());
    long most = 0;
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (before[i].cpu < 0 || after[i].cpu < 0)
            return false;
        most = std::max(most, after[i].frames - before[i].frames);
    }
    const double minutes = n * seconds / 60.0;
    results.clear();
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const long frames = after[i].frames - before[i].frames;
        if (frames <= 0 || frames < 0.9 * most)
            return false;
        results.push_back({(after[i].cpu - before[i].cpu) / minutes, frames / (n * seconds)});
    }
    return true;
}

// The audio lines: ours and the plain pipeline, n streams a side.
void measureAudio(const std::string& self, const std::string& camera, const SOptions& options) {
    const std::vector<std::string> sides = {"ours-audio", "raw-audio"};
    for (int n : options.streamCounts) {
        std::vector<double> ours, raw, ratios, fps;
        const std::string loadBefore = loadAverage();
        int failed = 0;
        for (int round = 0; round < options.rounds; ++round) {
            std::vector<SSideResult> results;
            if (!measureRound(self, camera, sides, n, options.seconds, static_cast<std::size_t>(round) % 2,
                              results)) {
                std::cerr << "stream bench: audio round " << round << " with " << n
                          << " streams left out: a side failed or its streams stalled\n";
                ++failed;
                continue;
            }
            ours.push_back(results[0].cpu);
            raw.push_back(results[1].cpu);
            ratios.push_back(ratio(results[0].cpu, results[1].cpu));
            fps.push_back(results[0].frames);
        }
        std::printf("audio_streams=%d ours=%.2f raw=%.2f ratio_raw=%.2f\n", n, median(ours), median(raw),
                    median(ratios));
        std::printf("audio_streams=%d rounds=%zu left_out=%d seconds=%.0f buffers_per_s=%s ours_range=%s "
                    "raw_range=%s ratio_raw_range=%s load_before=%s load_after=%s\n",
                    n, ours.size(), failed, options.seconds, range(fps).c_str(), range(ours).c_str(),
                    range(raw).c_str(), range(ratios).c_str(), loadBefore.c_str(), loadAverage().c_str());
        std::fflush(stdout);
    }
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

    std::printf("load=%s\n", loadAverage().c_str());
    std::fflush(stdout);
    if (!options.video) {
        if (options.audio)
            measureAudio(self, camera.address, options);
        return 0;
    }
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

    std::vector<std::string> sides = {"ours", options.peer};
    if (options.ffmpeg)
        sides.push_back("ffmpeg");
    for (int n : options.streamCounts) {
        // Per side: CPU per stream-minute of each round counted, and the
        // rounds' ratios of ours to it.
        std::vector<std::vector<double>> cpu(sides.size()), ratios(sides.size());
        std::vector<double> fps;
        const std::string loadBefore = loadAverage();
        int failed = 0;
        for (int round = 0; round < options.rounds; ++round) {
            std::vector<SSideResult> results;
            if (!measureRound(self, camera.address, sides, n, options.seconds,
                              static_cast<std::size_t>(round) % sides.size(), results)) {
                std::cerr << "stream bench: round " << round << " with " << n
                          << " streams left out: a side failed or its streams stalled\n";
                ++failed;
                continue;
            }
            for (std::size_t i = 0; i < sides.size(); ++i) {
                cpu[i].push_back(results[i].cpu);
                ratios[i].push_back(ratio(results[0].cpu, results[i].cpu));
            }
            fps.push_back(results[0].frames);
        }
        const char* peer = options.peer.c_str();
        const bool withFfmpeg = sides.size() > 2;
        auto ffmpegOf = [&](const std::vector<std::vector<double>>& values) {
            return withFfmpeg ? values[2] : std::vector<double>{};
        };
        std::printf("streams=%d ours=%.2f %s=%.2f ffmpeg=%.2f ratio_%s=%.2f ratio_ffmpeg=%.2f\n", n, median(cpu[0]),
                    peer, median(cpu[1]), median(ffmpegOf(cpu)), peer, median(ratios[1]),
                    median(ffmpegOf(ratios)));
        std::printf("streams=%d rounds=%zu left_out=%d seconds=%.0f fps=%s ours_range=%s %s_range=%s "
                    "ratio_%s_range=%s ffmpeg_range=%s ratio_ffmpeg_range=%s load_before=%s load_after=%s\n",
                    n, cpu[0].size(), failed, options.seconds, range(fps).c_str(), range(cpu[0]).c_str(), peer,
                    range(cpu[1]).c_str(), peer, range(ratios[1]).c_str(), range(ffmpegOf(cpu)).c_str(),
                    range(ffmpegOf(ratios)).c_str(), loadBefore.c_str(), loadAverage().c_str());
        std::fflush(stdout);
    }
    if (options.audio)
        measureAudio(self, camera.address, options);
    return 0;
}
