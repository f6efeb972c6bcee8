// camsim: a camera of the Brisa family on a loopback address. Prints its
// base URL as the first line of standard output and its RTSP base URL as
// the second (an empty line when it serves no RTSP), then serves until
// SIGINT or SIGTERM. On SIGUSR1 and when it stops it prints its media
// counts (frames sent by stream, frames dropped, sessions frozen and cut)
// as one JSON line. Exit status 0 after a signal, 1 when it cannot serve,
// 2 for a command line it cannot use.
#include <glib.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/camsim/alarmInputs.h"
#include "tools/camsim/cameraSimulator.h"
#include "tools/camsim/cgiValues.h"
#include "tools/camsim/rtspService.h"

using kestrel::camsim::CCameraSimulator;
using kestrel::camsim::SSimulatorOptions;

namespace {

constexpr int kExitCannotServe = 1;
constexpr int kExitUsage = 2;
// How long the orderly stop after a signal may take before the program ends
// anyway: the RTSP server's client threads and the media libraries' own
// threads are not all ours to join, and a signal must end the program.
constexpr std::chrono::seconds kStopBound{5};
// How often the freed memory goes back to the system (see trimFreedMemory).
constexpr guint kTrimIntervalSeconds = 2;

// Writes `text` to `fd` (standard error by default) unless it cannot take
// it within 100 ms (a pipe nobody reads): neither the stop's bound nor the
// signal thread may wait on a message.
void sayUnlessBlocked(const std::string& text, int fd = STDERR_FILENO) {
    pollfd out{fd, POLLOUT, 0};
    if (poll(&out, 1, 100) == 1 && (out.revents & POLLOUT) != 0) {
        const ssize_t written = write(fd, text.data(), text.size());
        (void)written;
    }
}

// The simulator's media counts as a line of standard output.
void reportCounts(CCameraSimulator& simulator) {
    std::fflush(stdout);
    sayUnlessBlocked(kestrel::camsim::mediaCountsJsonLine(simulator.media()) + "\n", STDOUT_FILENO);
}

// GSourceFunc run by the main loop once a stop signal came.
gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// GSourceFunc run by the main loop every kTrimIntervalSeconds: hands the
// pages the simulator freed back to the system, so that its resident memory
// follows what it holds. Without it, each burst of sessions and requests (a
// client's retries answered at once after a SIGCONT, a held answer) leaves
// its peak mapped, and a soak that watches the resident memory of a camera
// for a leak sees it climb for minutes with nothing leaked.
gboolean trimFreedMemory(gpointer) {
    malloc_trim(0);
    return G_SOURCE_CONTINUE;
}

// Blocks SIGINT, SIGTERM and SIGUSR1 in this thread and so in every thread
// started after it: they reach only the thread of waitForSignals. Call
// first.
sigset_t blockSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// A thread of its own takes the signals: SIGUSR1 prints the media counts of
// `simulator`; a stop signal asks the main loop to end and from then on
// bounds the orderly stop: after kStopBound the program ends anyway, saying
// so. The bound starts at the signal, so a main loop or a stop held up by a
// library's thread cannot keep the program running. Started once the
// simulator serves, which it outlives while waiting: main ends only after a
// stop signal, and the thread takes no signal after that one.
void waitForSignals(sigset_t signals, GMainLoop* loop, CCameraSimulator& simulator) {
    // The thread's own reference: it outlives main's.
    g_main_loop_ref(loop);
    std::thread([signals, loop, &simulator] {
        int received = 0;
        do {
            if (sigwait(&signals, &received) != 0) {
                return;
            }
            if (received == SIGUSR1) {
                reportCounts(simulator);
            }
        } while (received == SIGUSR1);
        g_idle_add(&quitLoop, loop);
        std::this_thread::sleep_for(kStopBound);
        sayUnlessBlocked("camsim: the stop took longer than 5 s; ending without it\n");
        std::_Exit(0);
    }).detach();
}
const char* const kExitStatusHelp =
    "SIGUSR1 prints the media counts (frames sent by stream, frames dropped, RTSP sessions frozen and cut) as a "
    "JSON line; so does the stop.\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 when it cannot serve (the address is not this machine's, the "
    "port is taken), 2 for a command line it cannot use.";

// --alarm-toggle INPUT=SECONDS: the input flips every SECONDS on the main
// loop while camsim runs.
struct SAlarmToggle {
    int input = 0;
    unsigned seconds = 0;
    CCameraSimulator* simulator = nullptr;
};

std::optional<SAlarmToggle> parseAlarmToggle(const std::string& text) {
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        return std::nullopt;
    }
    const auto input = kestrel::camsim::parseDecimal(text.substr(0, equals));
    const auto seconds = kestrel::camsim::parseDecimalIn(text.substr(equals + 1), 1, 86400);
    if (!input || *input < 1 || !seconds) {
        return std::nullopt;
    }
    return SAlarmToggle{*input, static_cast<unsigned>(*seconds), nullptr};
}

// GSourceFunc of an --alarm-toggle timer.
gboolean flipAlarm(gpointer data) {
    auto* toggle = static_cast<SAlarmToggle*>(data);
    const std::optional<bool> active = toggle->simulator->alarmInput(toggle->input);
    toggle->simulator->setAlarmInput(toggle->input, !active.value_or(false));
    return G_SOURCE_CONTINUE;
}

struct SFileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, SFileClose>;

// --host as people type it: "localhost" is the loopback address.
std::string hostAddress(const std::string& typed) {
    return typed == "localhost" ? SSimulatorOptions::kDefaultHost : typed;
}

} // namespace

int main(int argc, char** argv) {
    const sigset_t signals = blockSignals();
    CLI::App app{"Simulated camera of the Brisa family: answers the family's CGI commands over HTTP and streams "
                 "video over RTSP and HTTP"};
    app.footer(kExitStatusHelp);
    SSimulatorOptions options;
    std::string auth = "digest";
    std::string modelList = CAMSIM_MODEL_LIST;
    std::string model;
    std::vector<std::string> faultSpecs;
    std::string logPath;
    std::string streams = "rtsp,http";
    std::vector<std::string> alarmSettings;
    std::vector<std::string> alarmToggles;
    std::string alarmEvents = "push";
    app.add_option("--host", options.host, "address of this machine to bind (numeric, or localhost)")
        ->capture_default_str();
    app.add_option("--port", options.port, "port to bind, 0 lets the system pick")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--model", model,
                   "model to be: its name (BX-2120) or number as the catalogue prints it (\"Brisa BX-2120\"), or "
                   "\"generic\" for a model the list does not name (default: the first listed model)");
    app.add_option("--serial", options.serial, "serial number to report")->capture_default_str();
    app.add_option("--user", options.user, "user name to accept (default: the model list's)");
    app.add_option("--password", options.password, "password to accept (default: the model list's)");
    app.add_option("--auth", auth, "authentication scheme")
        ->check(CLI::IsMember({"basic", "digest", "none"}))
        ->capture_default_str();
    app.add_option("--model-list", modelList, "model list file to take defaults from")->capture_default_str();
    app.add_option("--streams", streams, "streams to serve: rtsp and/or http (comma-separated), or none")
        ->check([](const std::string& text) {
            kestrel::camsim::SSimulatorOptions probe;
            return kestrel::camsim::parseStreamList(text, probe) ? std::string() : "expected rtsp, http or none";
        })
        ->capture_default_str();
    app.add_flag_callback("--no-rtsp", [&streams] { streams = "http"; }, "serve no RTSP (same as --streams http)");
    app.add_option("--rtsp-port", options.rtspPort, "RTSP port to bind, 0 lets the system pick")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    app.add_option("--fault", faultSpecs,
                   "PATH=FAULT, repeatable: answer requests for PATH (\"/cgi-bin/get?image.color.hue\", "
                   "\"/cgi-bin/set\", \"*\") with FAULT: an HTTP STATUS, delay:MS, drop, truncate or malformed; "
                   "RTSP paths (\"/stream1\", \"/stream2\", \"/mpeg4\", \"*\") take a STATUS, delay:MS, "
                   "freeze:MS, close:MS or blackhole");
    app.add_option("--log", logPath, "append one JSON line per request to FILE");
    app.add_option("--alarm", alarmSettings,
                   "INPUT=STATE, repeatable: alarm input INPUT (from 1) starts active or inactive; the control path "
                   "/camsim/alarm?input=N&state=active|inactive|toggle flips it while camsim runs");
    app.add_option("--alarm-toggle", alarmToggles,
                   "INPUT=SECONDS, repeatable: alarm input INPUT flips every SECONDS (a door opening and closing)");
    app.add_option("--alarm-events", alarmEvents,
                   "how cgi-bin/event answers: push (held open with mode=push, a part per change) or plain (one "
                   "answer per request, as an older camera)")
        ->check(CLI::IsMember({"push", "plain"}))
        ->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : kExitUsage;
    }
    options.auth = *kestrel::camsim::parseAuthScheme(auth);
    kestrel::camsim::parseStreamList(streams, options);
    options.host = hostAddress(options.host);
    if (!g_hostname_is_ip_address(options.host.c_str())) {
        std::cerr << "camsim: --host '" << options.host << "' is not a numeric address (or localhost)\n";
        return kExitUsage;
    }

    std::vector<std::pair<std::string, kestrel::camsim::SFault>> faults;
    for (const std::string& faultArg : faultSpecs) {
        std::string error;
        auto fault = kestrel::camsim::parseFaultSpec(faultArg, error);
        if (!fault || !kestrel::camsim::routeFault(fault->first, fault->second,
                                                  kestrel::camsim::CRtspService::pathNames(), error)) {
            std::cerr << "camsim: --fault " << error << "\n";
            return kExitUsage;
        }
        faults.push_back(*fault);
    }

    std::vector<std::pair<int, bool>> alarms;
    for (const std::string& text : alarmSettings) {
        std::string error;
        auto setting = kestrel::camsim::parseAlarmSetting(text, error);
        if (!setting) {
            std::cerr << "camsim: --alarm " << error << "\n";
            return kExitUsage;
        }
        alarms.push_back(*setting);
    }
    std::vector<SAlarmToggle> toggles;
    for (const std::string& text : alarmToggles) {
        auto toggle = parseAlarmToggle(text);
        if (!toggle) {
            std::cerr << "camsim: --alarm-toggle '" << text << "': expected INPUT=SECONDS, an input from 1 and "
                      << "seconds from 1 to 86400\n";
            return kExitUsage;
        }
        toggles.push_back(*toggle);
    }
    options.pushAlarmEvents = alarmEvents == "push";

    std::string error;
    if (auto list = kestrel::camsim::readModelListInfo(modelList, error)) {
        if (!model.empty()) {
            const std::string refused = kestrel::camsim::chooseModel(*list, model, options);
            if (!refused.empty()) {
                std::cerr << "camsim: " << refused << "\n";
                return kExitUsage;
            }
        }
        applyModelList(*list, options);
    } else if (model.empty() || options.user.empty()) {
        std::cerr << "camsim: " << error << "; give --model, --user and --password\n";
        return kExitUsage;
    } else {
        options.model = model;
    }

    FilePtr log;
    if (!logPath.empty()) {
        log.reset(std::fopen(logPath.c_str(), "a"));
        if (!log) {
            std::cerr << "camsim: cannot write the log " << logPath << ": " << std::strerror(errno) << "\n";
            return kExitUsage;
        }
    }

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    CCameraSimulator simulator(options);
    for (const auto& fault : faults) {
        simulator.addFault(fault.first, fault.second);
    }
    for (const auto& alarm : alarms) {
        if (!simulator.setAlarmInput(alarm.first, alarm.second)) {
            std::cerr << "camsim: --alarm " << alarm.first << ": the camera has " << options.alarmInputs
                      << " alarm inputs\n";
            g_main_loop_unref(loop);
            return kExitUsage;
        }
    }
    for (SAlarmToggle& toggle : toggles) {
        if (!simulator.alarmInput(toggle.input)) {
            std::cerr << "camsim: --alarm-toggle " << toggle.input << ": the camera has " << options.alarmInputs
                      << " alarm inputs\n";
            g_main_loop_unref(loop);
            return kExitUsage;
        }
        toggle.simulator = &simulator;
    }
    if (log) {
        FILE* file = log.get();
        simulator.requestLog().setSink([file](const kestrel::camsim::SLoggedRequest& request) {
            const std::string line =
                kestrel::camsim::requestJsonLine(request, std::chrono::system_clock::now()) + "\n";
            std::fputs(line.c_str(), file);
            std::fflush(file);
        });
    }
    try {
        simulator.start();
    } catch (const std::exception& e) {
        std::cerr << "camsim: " << e.what() << "\n";
        g_main_loop_unref(loop);
        return kExitCannotServe;
    }
    std::cout << simulator.baseUrl() << "\n" << simulator.rtspUrl() << std::endl;
    waitForSignals(signals, loop, simulator);
    for (SAlarmToggle& toggle : toggles) {
        g_timeout_add_seconds(toggle.seconds, &flipAlarm, &toggle);
    }

    const guint trimmer = g_timeout_add_seconds(kTrimIntervalSeconds, &trimFreedMemory, nullptr);
    g_main_loop_run(loop);
    g_source_remove(trimmer);
    simulator.stop();
    reportCounts(simulator);
    g_main_loop_unref(loop);
    return 0;
}
