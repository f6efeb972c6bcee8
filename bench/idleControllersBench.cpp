// CPU spent by idle device controllers: 256 controllers whose worker
// threads wait for commands that never come, as a share of one core. Each
// worker wakes at most five times a second to check whether it should stop.
// Beside them, 256 bare threads doing nothing but the same timed waits: the
// floor of this design on this machine.
//
// The two sides take turns over kRounds rounds of kMeasured each (the one
// to go first alternating), each side set up afresh per round; one sample
// per side moves more with the machine's other work than the two differ.
//
// Prints: idle_controllers=256 cpu=P% range=A-B%, bare_waits=256 cpu=P%
// range=A-B%, then ratio=R (the medians' ratio).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "orvolib/orvoController.h"

namespace {

using namespace kestrel;
using namespace kestrel::device_handler;

constexpr int kControllers = 256;
constexpr int kRounds = 5;
constexpr std::chrono::seconds kMeasured{3};
// Lets every worker reach its first wait before the measurement starts.
constexpr std::chrono::milliseconds kSettle{500};

// A device context that never reaches a camera or a database.
class CIdleContext : public IDeviceContext {
public:
    void log(int, const char*, ...) override {}
    CAuthentication getAuthentication() override { return CAuthentication("admin", "admin"); }
    CFamilyId getFamily() override { return CFamilyId(std::string("Brisa")); }
    IConfigDbProxy* createDeviceDbProxy() override { return nullptr; }
    IConfigDbProxy* createInputDbProxy(InputClass, int) override { return nullptr; }
};

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Share of one core the process spends over kMeasured.
double measureCpuPercent() {
    const double before = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasured);
    const double cpu = processCpuSeconds() - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return 100.0 * cpu / wall;
}

// kControllers threads doing only the workers' idle wait.
double bareWaitsCpuPercent() {
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < kControllers; ++i) {
        threads.emplace_back([&running] {
            std::mutex mutex;
            std::condition_variable idle;
            while (running.load()) {
                std::unique_lock<std::mutex> lock(mutex);
                idle.wait_until(lock, std::chrono::steady_clock::now() + orvo_utility::kCmdIdleWait);
            }
        });
    }
    std::this_thread::sleep_for(kSettle);
    const double percent = measureCpuPercent();
    running.store(false);
    for (std::thread& thread : threads)
        thread.join();
    return percent;
}

// kControllers controllers with nothing to do.
double idleControllersCpuPercent(const std::shared_ptr<orvo_utility::COrvoModelList>& modelList) {
    std::vector<std::unique_ptr<orvo_controller::COrvoController>> controllers;
    for (int i = 0; i < kControllers; ++i)
        controllers.push_back(std::make_unique<orvo_controller::COrvoController>(new CIdleContext, "127.0.0.1:9",
                                                                                  BRISA_DATA_DIR, modelList));
    std::this_thread::sleep_for(kSettle);
    return measureCpuPercent();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void print(const char* name, const std::vector<double>& percents) {
    const auto range = std::minmax_element(percents.begin(), percents.end());
    std::printf("%s=%d cpu=%.2f%% range=%.2f-%.2f%%\n", name, kControllers, median(percents), *range.first,
                *range.second);
}

} // namespace

int main() {
    auto modelList = std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR);
    std::vector<double> controllers, bare;
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            controllers.push_back(idleControllersCpuPercent(modelList));
            bare.push_back(bareWaitsCpuPercent());
        } else {
            bare.push_back(bareWaitsCpuPercent());
            controllers.push_back(idleControllersCpuPercent(modelList));
        }
    }
    print("idle_controllers", controllers);
    print("bare_waits", bare);
    std::printf("ratio=%.2f\n", median(controllers) / median(bare));
    return 0;
}
