// CPU spent by idle device controllers: 256 controllers whose worker
// threads wait for commands that never come, measured over 10 seconds as a
// share of one core. Each worker wakes at most five times a second to check
// whether it should stop.
//
// Prints: idle_controllers=256 cpu=P%, then the same measure for 256 bare
// threads doing nothing but the same timed waits (the floor of this design
// on this machine).
#include <time.h>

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
constexpr std::chrono::seconds kMeasured{10};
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

} // namespace

int main() {
    auto modelList = std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR);
    std::vector<std::unique_ptr<orvo_controller::COrvoController>> controllers;
    for (int i = 0; i < kControllers; ++i)
        controllers.push_back(std::make_unique<orvo_controller::COrvoController>(new CIdleContext, "127.0.0.1:9",
                                                                                  BRISA_DATA_DIR, modelList));
    std::this_thread::sleep_for(kSettle);
    std::printf("idle_controllers=%d cpu=%.2f%%\n", kControllers, measureCpuPercent());
    controllers.clear();
    std::printf("bare_waits=%d cpu=%.2f%%\n", kControllers, bareWaitsCpuPercent());
    return 0;
}
