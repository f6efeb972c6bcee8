// camsim: a camera of the Brisa family on a loopback address. Prints its
// base URL as the first line of standard output and its RTSP base URL as
// the second (an empty line when it serves no RTSP), then serves until
// SIGINT or SIGTERM.
#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/camsim/cameraSimulator.h"

using kestrel::camsim::CCameraSimulator;
using kestrel::camsim::SSimulatorOptions;

namespace {

// GSourceFunc of the SIGINT and SIGTERM sources.
gboolean quitOnSignal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated camera of the Brisa family: answers the family's CGI commands over HTTP and streams "
                 "video over RTSP and HTTP"};
    SSimulatorOptions options;
    std::string auth = "digest";
    std::string modelList = CAMSIM_MODEL_LIST;
    std::string streams = "rtsp,http";
    app.add_option("--host", options.host, "loopback address to bind")->capture_default_str();
    app.add_option("--port", options.port, "port to bind, 0 lets the system pick")->capture_default_str();
    app.add_option("--model", options.model, "model name to report (default: the first listed model)");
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
    app.add_option("--rtsp-port", options.rtspPort, "RTSP port to bind, 0 lets the system pick")->capture_default_str();
    CLI11_PARSE(app, argc, argv);
    options.auth = *kestrel::camsim::parseAuthScheme(auth);
    kestrel::camsim::parseStreamList(streams, options);

    std::string error;
    if (auto list = kestrel::camsim::readModelListInfo(modelList, error)) {
        applyModelList(*list, options);
    } else if (options.model.empty() || options.user.empty()) {
        std::cerr << "camsim: " << error << "; give --model, --user and --password\n";
        return 1;
    }

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, &quitOnSignal, loop);
    g_unix_signal_add(SIGTERM, &quitOnSignal, loop);

    CCameraSimulator simulator(options);
    try {
        simulator.start();
    } catch (const std::exception& e) {
        std::cerr << "camsim: " << e.what() << "\n";
        g_main_loop_unref(loop);
        return 1;
    }
    std::cout << simulator.baseUrl() << "\n" << simulator.rtspUrl() << std::endl;

    g_main_loop_run(loop);
    simulator.stop();
    g_main_loop_unref(loop);
    return 0;
}
