// Reading every property of a camera through the host tool and the plug-in
// (`nvrhost get ADDRESS --all`, a process of its own) beside the same CGI
// requests sent back to back by the curl program over one keep-alive
// connection: the floor any handler reaching the camera over HTTP sits on.
// The camera is the simulator, in this process, with Digest authentication.
//
// Each side runs kRounds times; the figure is each side's median. The
// requests curl sends are the ones the simulator answered for nvrhost in
// the same round, so both sides ask the camera the same things.
//
// Prints: properties=N ours=X ms raw=Y ms ratio=R, then where the requests
// went (answered, refused with 401, connections).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/camsim/cameraSimulator.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kestrel::camsim::CCameraSimulator;
using kestrel::camsim::SLoggedRequest;

constexpr int kRounds = 7;
const char kUser[] = "admin";
const char kPassword[] = "brisa1234";

struct SRun {
    int status = -1;
    double ms = 0;
    std::string out;
};

// Runs argv[0] with the arguments; standard output to `outFile` (or
// /dev/null), standard error to /dev/null.
SRun run(const std::vector<std::string>& args, const std::string& outFile = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    SRun result;
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (outFile != "/dev/null") {
        std::ifstream in(outFile);
        std::stringstream text;
        text << in.rdbuf();
        result.out = text.str();
    }
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct SRequestCounts {
    std::size_t answered = 0;
    std::size_t refused = 0;
};

SRequestCounts count(const std::vector<SLoggedRequest>& log) {
    SRequestCounts counts;
    for (const SLoggedRequest& r : log)
        (r.status == 401 ? counts.refused : counts.answered)++;
    return counts;
}

} // namespace

int main() {
    char dirTemplate[] = "/tmp/property-bench-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate) ? dirTemplate : "/tmp";
    kestrel::camsim::SSimulatorOptions options;
    options.model = "BX-2120";
    options.user = kUser;
    options.password = kPassword;
    CCameraSimulator camera(options);
    camera.start();

    const std::vector<std::string> ours = {BRISA_BIN_DIR "/nvrhost",
                                           "--plugin",
                                           BRISA_LIB_DIR "/libbrisahandler.so",
                                           "--data",
                                           BRISA_DATA_DIR,
                                           "--db",
                                           dir + "/host.db",
                                           "get",
                                           camera.address(),
                                           "--all"};
    // One run to count the properties (and to warm the caches).
    std::vector<std::string> jsonRun = ours;
    jsonRun.push_back("--json");
    const SRun first = run(jsonRun, dir + "/all.json");
    const nlohmann::json all = nlohmann::json::parse(first.out, nullptr, false);
    if (first.status != 0 || !all.is_array()) {
        std::fprintf(stderr, "property_access_bench: nvrhost get --all failed (%d)\n", first.status);
        return 1;
    }

    std::vector<double> oursMs, rawMs;
    SRequestCounts oursCounts, rawCounts;
    for (int round = 0; round < kRounds; ++round) {
        camera.requestLog().clear();
        const SRun mine = run(ours);
        const std::vector<SLoggedRequest> asked = camera.requestLog().entries();
        oursMs.push_back(mine.ms);
        oursCounts = count(asked);

        std::vector<std::string> curl = {"/usr/bin/curl", "--silent", "--digest", "--user",
                                         std::string(kUser) + ":" + kPassword};
        for (const SLoggedRequest& r : asked)
            if (r.status != 401)
                curl.push_back(camera.baseUrl() + r.target().substr(1));
        camera.requestLog().clear();
        const SRun raw = run(curl);
        rawMs.push_back(raw.ms);
        rawCounts = count(camera.requestLog().entries());
        if (mine.status != 0 || raw.status != 0) {
            std::fprintf(stderr, "property_access_bench: a run failed (nvrhost %d, curl %d)\n", mine.status,
                         raw.status);
            return 1;
        }
    }
    const double o = median(oursMs), r = median(rawMs);
    std::printf("properties=%zu ours=%.1f ms raw=%.1f ms ratio=%.2f\n", all.size(), o, r, o / r);
    std::printf("requests: ours answered=%zu refused=%zu, raw answered=%zu refused=%zu\n", oursCounts.answered,
                oursCounts.refused, rawCounts.answered, rawCounts.refused);

    // Where the time of one nvrhost run goes: the program alone, loading the
    // plug-in and its model list, then one property (controller, database,
    // the camera's identification), then the rest.
    std::vector<std::string> help = {ours[0], "--help"};
    std::vector<std::string> catalog(ours.begin(), ours.begin() + 7);
    catalog.push_back("catalog");
    std::vector<std::string> one(ours.begin(), ours.end() - 1);
    one.push_back("UnitOemName");
    std::vector<double> helpMs, catalogMs, oneMs;
    for (int round = 0; round < kRounds; ++round) {
        helpMs.push_back(run(help).ms);
        catalogMs.push_back(run(catalog).ms);
        oneMs.push_back(run(one).ms);
    }
    std::printf("breakdown: program=%.1f ms +plug-in=%.1f ms +first property=%.1f ms +the rest=%.1f ms\n",
                median(helpMs), median(catalogMs) - median(helpMs), median(oneMs) - median(catalogMs),
                o - median(oneMs));
    camera.stop();
    std::remove((dir + "/all.json").c_str());
    std::remove((dir + "/host.db").c_str());
    std::remove((dir + "/host.db-wal").c_str());
    std::remove((dir + "/host.db-shm").c_str());
    rmdir(dir.c_str());
    return 0;
}
