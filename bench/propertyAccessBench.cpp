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
//
// Then the same reads in this process, where neither side pays for starting
// a program: the plug-in loaded and its controller initialised once, the
// two batches of `get --all` (the lists, then what they name) repeated,
// taking turns with one kept libcurl handle that sends the same requests
// with its Digest state kept: batch=inprocess ... (medians and the range of
// the per-round ratios). A round runs each side kBatchesPerRound times and
// takes the mean: one batch lasts about a millisecond, less than the
// scheduler's noise on a shared machine. Then a further controller's
// capability initialisation in this process beside a new libcurl handle
// sending its requests: capability_init=inprocess ... Last, the cold costs
// apart, each the median over fresh processes: the program alone, loading
// the plug-in, the controller's capability initialisation and the first
// batch, beside curl starting for one URL and the initialisation's requests
// sent through a new libcurl handle.
//
// For profilers: `--repeat-batch SECONDS` or `--repeat-raw SECONDS` runs one
// side of batch=inprocess alone, again and again (under callgrind with
// --separate-threads=yes, instructions per batch compare the sides exactly).
#include <fcntl.h>
#include <time.h>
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

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "tools/camsim/cameraSimulator.h"
#include "tools/nvrhost/callbackWaiter.h"
#include "tools/nvrhost/commandGetSetCommon.h"
#include "tools/nvrhost/commandTable.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kestrel::camsim::CCameraSimulator;
using kestrel::camsim::SLoggedRequest;

constexpr int kRounds = 7;
constexpr int kBatchesPerRound = 50;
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

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread) in milliseconds: on a
// machine shared with other work this moves less than the wall time.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The simulator's log once every request it has answered is in it: an
// entry is written just after its answer went out.
std::vector<SLoggedRequest> settledLog(CCameraSimulator& camera) {
    camera.requestLog().waitSettled(std::chrono::seconds(5));
    return camera.requestLog().entries();
}

// The answered requests of a log, as URLs of the camera.
std::vector<std::string> answeredUrls(const CCameraSimulator& camera, const std::vector<SLoggedRequest>& log) {
    std::vector<std::string> urls;
    for (const SLoggedRequest& r : log)
        if (r.status != 401)
            urls.push_back(camera.baseUrl() + r.target().substr(1));
    return urls;
}

// CURLOPT_WRITEFUNCTION: the answer is dropped.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// One libcurl handle sending requests back to back, as the plug-in's
// transport could at best: connection and Digest state kept between them.
class CRawClient {
public:
    CRawClient() : m_handle(curl_easy_init()) {
        curl_easy_setopt(m_handle, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
        curl_easy_setopt(m_handle, CURLOPT_USERPWD, (std::string(kUser) + ":" + kPassword).c_str());
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    }
    ~CRawClient() { curl_easy_cleanup(m_handle); }
    CRawClient(const CRawClient&) = delete;
    CRawClient& operator=(const CRawClient&) = delete;

    // False when a request failed.
    bool send(const std::vector<std::string>& urls) {
        for (const std::string& url : urls) {
            curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
            long status = 0;
            if (curl_easy_perform(m_handle) != CURLE_OK ||
                curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
                return false;
        }
        return true;
    }

private:
    CURL* m_handle;
};

using kestrel::nvrhost::CCallbackWaiter;
using kestrel::nvrhost::CCommandEnv;
using kestrel::nvrhost::CDeviceSession;
using kestrel::nvrhost::SCameraListing;
using kestrel::nvrhost::SDeviceOptions;
using kestrel::nvrhost::SGlobalOptions;
using kestrel::nvrhost::SPropertyRow;

namespace device_handler = kestrel::device_handler;

const std::chrono::seconds kOperationBound(30);

// The host's side of the in-process runs: the plug-in loaded as nvrhost
// loads it, one device session, output thrown away.
class CInProcessHost {
public:
    CInProcessHost(const std::string& address, const std::string& dbPath)
        : m_env(SGlobalOptions{BRISA_LIB_DIR "/libbrisahandler.so", BRISA_DATA_DIR, dbPath, 0}, m_out, m_err) {
        m_device.address = address;
        m_device.user = kUser;
        m_device.password = kPassword;
    }

    void loadPlugin() { m_env.host(); }
    // Creates the controller and runs its capability initialisation.
    bool initialise() {
        device_handler::CError error;
        m_session = std::make_unique<CDeviceSession>(m_env, m_device, error);
        if (error || !m_session->controller())
            return false;
        CCallbackWaiter waiter;
        m_session->controller()->initializeDevice(waiter.callback());
        const auto outcome = waiter.wait(kOperationBound);
        return outcome && !*outcome;
    }
    // Drops the device session and its controller, outside any timing.
    void release() { m_session.reset(); }
    // The two batches of `get --all`; the number of properties read.
    std::size_t readAll() {
        SCameraListing listing;
        if (kestrel::nvrhost::ReadCameraListing(*m_session, listing))
            return 0;
        std::vector<SPropertyRow> rows;
        m_session->read(std::move(listing.named), rows);
        return listing.lists.size() + rows.size();
    }
    ~CInProcessHost() { m_session.reset(); }

private:
    std::ostringstream m_out, m_err;
    CCommandEnv m_env;
    SDeviceOptions m_device;
    std::unique_ptr<CDeviceSession> m_session;
};

// `--cold ADDRESS DB`: one fresh process's cold steps, printed for the
// parent as "PLUGIN_LOAD CAPABILITY_INIT FIRST_BATCH INIT_CPU" in
// milliseconds.
int coldChild(const std::string& address, const std::string& dbPath) {
    CInProcessHost host(address, dbPath);
    Clock::time_point start = Clock::now();
    host.loadPlugin();
    const double load = msSince(start);
    start = Clock::now();
    const double cpuStart = cpuMs();
    if (!host.initialise())
        return 1;
    const double init = msSince(start);
    const double initCpu = cpuMs() - cpuStart;
    start = Clock::now();
    if (host.readAll() == 0)
        return 1;
    std::printf("%.3f %.3f %.3f %.3f\n", load, init, msSince(start), initCpu);
    return 0;
}

std::string rangeText(const std::vector<double>& values) {
    const auto range = std::minmax_element(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2f-%.2f", *range.first, *range.second);
    return text;
}

// Batches of `get --all` in this process against the same requests through
// one kept libcurl handle, taking turns.
int inProcessComparison(CCameraSimulator& camera, const std::string& dbPath) {
    CInProcessHost host(camera.address(), dbPath);
    host.loadPlugin();
    if (!host.initialise()) {
        std::fprintf(stderr, "property_access_bench: in-process initialisation failed\n");
        return 1;
    }
    camera.requestLog().clear();
    const std::size_t properties = host.readAll();
    const std::vector<std::string> urls = answeredUrls(camera, settledLog(camera));
    CRawClient raw;
    if (properties == 0 || !raw.send(urls)) {
        std::fprintf(stderr, "property_access_bench: in-process warm-up failed\n");
        return 1;
    }
    std::vector<double> oursMs, rawMs, ratios, oursCpu, rawCpu;
    for (int round = 0; round < 3 * kRounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        double o = 0, r = 0;
        for (int side = 0; side < 2; ++side) {
            const Clock::time_point start = Clock::now();
            const double cpuStart = cpuMs();
            if ((side == 0) == oursFirst) {
                for (int batch = 0; batch < kBatchesPerRound; ++batch)
                    if (host.readAll() != properties)
                        return 1;
                o = msSince(start) / kBatchesPerRound;
                oursCpu.push_back((cpuMs() - cpuStart) / kBatchesPerRound);
            } else {
                for (int batch = 0; batch < kBatchesPerRound; ++batch)
                    if (!raw.send(urls))
                        return 1;
                r = msSince(start) / kBatchesPerRound;
                rawCpu.push_back((cpuMs() - cpuStart) / kBatchesPerRound);
            }
        }
        oursMs.push_back(o);
        rawMs.push_back(r);
        ratios.push_back(o / r);
    }
    std::printf("batch=inprocess properties=%zu requests=%zu ours=%.2f ms raw=%.2f ms ratio=%.2f range=%s "
                "cpu: ours=%.2f ms raw=%.2f ms (both with the simulator's share)\n",
                properties, urls.size(), median(oursMs), median(rawMs), median(ratios), rangeText(ratios).c_str(),
                median(oursCpu), median(rawCpu));
    return 0;
}

// A new controller's capability initialisation in this process (plug-in
// loaded, profile parsed and database open since an earlier controller),
// taking turns with a new libcurl handle sending the same requests: what
// each further camera of a running host costs.
int inProcessInitialisation(CCameraSimulator& camera, const std::string& dbPath,
                            const std::vector<std::string>& urls) {
    CInProcessHost host(camera.address(), dbPath);
    host.loadPlugin();
    std::vector<double> oursMs, rawMs, ratios, oursCpu, rawCpu;
    for (int round = 0; round < 3 * kRounds + 1; ++round) {
        const bool oursFirst = round % 2 == 0;
        double o = 0, r = 0, oc = 0, rc = 0;
        for (int side = 0; side < 2; ++side) {
            host.release();
            const Clock::time_point start = Clock::now();
            const double cpuStart = cpuMs();
            if ((side == 0) == oursFirst) {
                if (!host.initialise())
                    return 1;
                o = msSince(start);
                oc = cpuMs() - cpuStart;
            } else {
                CRawClient fresh;
                if (!fresh.send(urls))
                    return 1;
                r = msSince(start);
                rc = cpuMs() - cpuStart;
            }
        }
        // The first round warms both sides up.
        if (round == 0)
            continue;
        oursMs.push_back(o);
        rawMs.push_back(r);
        ratios.push_back(o / r);
        oursCpu.push_back(oc);
        rawCpu.push_back(rc);
    }
    std::printf("capability_init=inprocess requests=%zu ours=%.2f ms raw=%.2f ms ratio=%.2f range=%s "
                "cpu: ours=%.2f ms raw=%.2f ms (both with the simulator's share)\n",
                urls.size(), median(oursMs), median(rawMs), median(ratios), rangeText(ratios).c_str(),
                median(oursCpu), median(rawCpu));
    return 0;
}

// The capability initialisation's requests, as one host's first controller
// sends them.
std::vector<std::string> initialisationUrls(CCameraSimulator& camera, const std::string& dbPath) {
    CInProcessHost host(camera.address(), dbPath);
    host.loadPlugin();
    camera.requestLog().clear();
    if (!host.initialise())
        return {};
    return answeredUrls(camera, settledLog(camera));
}

} // namespace

// `--repeat-batch SECONDS` and `--repeat-raw SECONDS`: one side of
// batch=inprocess alone, again and again for SECONDS, for a profiler to
// look at; prints the batches run and the time of one.
int repeatSide(CCameraSimulator& camera, const std::string& dbPath, double seconds, bool raw) {
    CInProcessHost host(camera.address(), dbPath);
    host.loadPlugin();
    if (!host.initialise())
        return 1;
    camera.requestLog().clear();
    if (host.readAll() == 0)
        return 1;
    const std::vector<std::string> urls = answeredUrls(camera, settledLog(camera));
    CRawClient client;
    const Clock::time_point start = Clock::now();
    std::size_t batches = 0;
    for (; msSince(start) < seconds * 1000; ++batches)
        if (raw ? !client.send(urls) : host.readAll() == 0)
            return 1;
    std::printf("batches=%zu per batch=%.3f ms\n", batches, seconds * 1000 / static_cast<double>(batches));
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--cold")
        return coldChild(argv[2], argv[3]);
    curl_global_init(CURL_GLOBAL_ALL);
    char dirTemplate[] = "/tmp/property-bench-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate) ? dirTemplate : "/tmp";
    kestrel::camsim::SSimulatorOptions options;
    options.model = "BX-2120";
    options.user = kUser;
    options.password = kPassword;
    CCameraSimulator camera(options);
    camera.start();
    if (argc == 3 && (std::string(argv[1]) == "--repeat-batch" || std::string(argv[1]) == "--repeat-raw"))
        return repeatSide(camera, dir + "/host.db", std::atof(argv[2]), std::string(argv[1]) == "--repeat-raw");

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
        const std::vector<SLoggedRequest> asked = settledLog(camera);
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
        rawCounts = count(settledLog(camera));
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
    std::fflush(stdout);

    if (int failed = inProcessComparison(camera, dir + "/host.db"))
        return failed;

    // Cold costs, each step in fresh processes of this program.
    const std::vector<std::string> initUrls = initialisationUrls(camera, dir + "/host.db");
    if (initUrls.empty()) {
        std::fprintf(stderr, "property_access_bench: no initialisation requests seen\n");
        return 1;
    }
    if (int failed = inProcessInitialisation(camera, dir + "/host.db", initUrls))
        return failed;
    std::vector<double> loadMs, initMs, initCpuMs, batchMs, curlColdMs, initRawMs, initRawCpuMs;
    const std::vector<std::string> child = {argv[0], "--cold", camera.address(), dir + "/host.db"};
    for (int round = 0; round < kRounds; ++round) {
        const SRun cold = run(child, dir + "/cold.txt");
        double load = 0, init = 0, batch = 0, initCpu = 0;
        if (cold.status != 0 ||
            std::sscanf(cold.out.c_str(), "%lf %lf %lf %lf", &load, &init, &batch, &initCpu) != 4) {
            std::fprintf(stderr, "property_access_bench: cold run failed (%d)\n", cold.status);
            return 1;
        }
        loadMs.push_back(load);
        initMs.push_back(init);
        initCpuMs.push_back(initCpu);
        batchMs.push_back(batch);
        curlColdMs.push_back(run({"/usr/bin/curl", "--silent", "--digest", "--user",
                                  std::string(kUser) + ":" + kPassword, initUrls.front()})
                                 .ms);
        const Clock::time_point start = Clock::now();
        const double cpuStart = cpuMs();
        CRawClient fresh;
        if (!fresh.send(initUrls))
            return 1;
        initRawMs.push_back(msSince(start));
        // The simulator's share of this process's time is in it too.
        initRawCpuMs.push_back(cpuMs() - cpuStart);
    }
    std::printf("cold program=%.1f ms plugin_load=%.1f ms capability_init=%.1f ms first_batch=%.1f ms "
                "curl_cold=%.1f ms\n",
                median(helpMs), median(loadMs), median(initMs), median(batchMs), median(curlColdMs));
    std::printf("capability_init requests=%zu ours=%.2f ms raw=%.2f ms ratio=%.2f cpu: ours=%.2f ms raw=%.2f ms "
                "(raw: a new libcurl handle; its cpu includes the simulator)\n",
                initUrls.size(), median(initMs), median(initRawMs), median(initMs) / median(initRawMs),
                median(initCpuMs), median(initRawCpuMs));
    camera.stop();
    std::remove((dir + "/cold.txt").c_str());
    std::remove((dir + "/all.json").c_str());
    std::remove((dir + "/host.db").c_str());
    std::remove((dir + "/host.db-wal").c_str());
    std::remove((dir + "/host.db-shm").c_str());
    rmdir(dir.c_str());
    return 0;
}
