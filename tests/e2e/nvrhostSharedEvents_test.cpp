// nvrhost events --subscribers, run in-process through the command line of
// nvrhost's library with the real plug-in, against a simulated camera: the
// readers of one input share one pipeline (one held-open event stream at the
// camera), each prints its own lines and its own summary, and each sees a
// change of the input.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tempDir.h"
#include "tools/camsim/cameraSimulator.h"
#include "tools/nvrhost/cli.h"

namespace kestrel {
namespace {

using Json = nlohmann::json;

constexpr std::chrono::seconds kBound{30};
constexpr int kReaders = 3;

// An output stream another thread may watch: every write is kept under a
// lock, and waitFor() wakes on each.
class CWatchedOutput : private std::streambuf, public std::ostream {
public:
    CWatchedOutput() : std::ostream(static_cast<std::streambuf*>(this)) {}

    // Waits until `done(text so far)` holds; false after `bound`.
    bool waitFor(const std::function<bool(const std::string&)>& done, std::chrono::seconds bound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_written.wait_for(lock, bound, [&] { return done(m_text); });
    }
    std::string text() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_text;
    }

private:
    int overflow(int c) override {
        if (c != std::char_traits<char>::eof()) {
            const char ch = static_cast<char>(c);
            xsputn(&ch, 1);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_text.append(s, static_cast<std::size_t>(n));
        }
        m_written.notify_all();
        return n;
    }

    std::mutex m_mutex;
    std::condition_variable m_written;
    std::string m_text;
};

std::vector<Json> jsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(Json::parse(line, nullptr, false));
    return lines;
}

// How many event lines of `text` are of `kind` (and `state`, when given),
// per subscriber 1 to kReaders (index 0 unused).
std::vector<int> linesPerReader(const std::string& text, const std::string& kind, const std::string& state = "") {
    std::vector<int> counts(kReaders + 1, 0);
    for (const Json& line : jsonLines(text)) {
        if (!line.is_object() || !line.contains("subscriber") || line["kind"] != kind ||
            (!state.empty() && line["state"] != state))
            continue;
        const int subscriber = line["subscriber"].get<int>();
        if (subscriber >= 1 && subscriber <= kReaders)
            ++counts[subscriber];
    }
    return counts;
}

bool everyReaderHas(const std::string& text, const std::string& kind, const std::string& state = "") {
    const std::vector<int> counts = linesPerReader(text, kind, state);
    for (int subscriber = 1; subscriber <= kReaders; ++subscriber)
        if (counts[subscriber] == 0)
            return false;
    return true;
}

TEST(NvrhostSharedEvents, ReadersOfOneInputShareOneStreamOfTheCamera) {
    camsim::SSimulatorOptions options;
    options.model = "VE-4101";
    options.user = "admin";
    options.password = "brisa1234";  // the model list's default credentials
    options.alarmInputs = 2;
    camsim::CCameraSimulator camera(options);
    camera.start();
    test::CTempDir dir;

    CWatchedOutput out;
    CWatchedOutput err;
    int status = -1;
    std::thread host([&] {
        status = nvrhost::RunCli({"--db", dir.file("host.db"), "events", camera.address(), "1", "--subscribers",
                                  std::to_string(kReaders), "--ping", "1", "--seconds", "60", "--json"},
                                 out, err);
    });
    // Every reader runs and has a ping before the input changes; then each
    // sees the change.
    const bool pinged = out.waitFor([](const std::string& t) { return everyReaderHas(t, "ping"); }, kBound);
    EXPECT_TRUE(pinged) << out.text() << err.text();
    if (pinged) {
        EXPECT_EQ(camera.alarmEventClients(), 1u);
        camera.setAlarmInput(2, true);
        EXPECT_TRUE(out.waitFor(
            [](const std::string& t) { return everyReaderHas(t, "state", "active"); }, kBound))
            << out.text();
    }
    // The run ends as it does on SIGINT.
    kill(getpid(), SIGINT);
    host.join();

    EXPECT_EQ(status, 0) << err.text();
    const std::string text = out.text();
    EXPECT_EQ(linesPerReader(text, "state", "active"), (std::vector<int>{0, 1, 1, 1})) << text;
    int summaries = 0;
    for (const Json& line : jsonLines(text)) {
        if (!line.is_object() || line["kind"] != "summary")
            continue;
        ++summaries;
        EXPECT_EQ(line["subscriber"], summaries);
        EXPECT_EQ(line["input"], 1);
        EXPECT_EQ(line["changes"], 1) << line.dump();
        EXPECT_EQ(line["state"], "active");
        EXPECT_EQ(line["following"], true) << line.dump();
        EXPECT_EQ(line["restarts"], 0);
    }
    EXPECT_EQ(summaries, kReaders) << text;
}

TEST(NvrhostSharedEvents, SubscribersTakeACountFromOne) {
    for (const char* count : {"0", "-2", "many"}) {
        SCOPED_TRACE(count);
        std::ostringstream out;
        std::ostringstream err;
        EXPECT_EQ(nvrhost::RunCli({"events", "127.0.0.1:1", "0", "--subscribers", count}, out, err), 2);
        EXPECT_EQ(out.str(), "");
    }
}

} // namespace
} // namespace kestrel
