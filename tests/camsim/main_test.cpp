// The camsim program: prints its base URL first, serves the camera it was
// told to be, prints its media counts on SIGUSR1 and at the stop, and exits
// cleanly on SIGTERM; bad options end it at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/camsim/curlClient.h"
#include "tests/camsim/eventStreamReader.h"
#include "tests/camsim/rtspWireClient.h"
#include "tests/camsim/streamClient.h"
#include "tests/support/tempDir.h"
#include "tools/camsim/loopbackAddress.h"

extern char** environ;

namespace kestrel {
namespace camsim {
namespace {

using test::CCurlClient;

const std::chrono::milliseconds kStartDeadline{10000};
const std::chrono::milliseconds kExitDeadline{10000};

// A camsim process with its standard output and error on pipes; killed if
// a test leaves it running.
class CCamsimProcess {
public:
    explicit CCamsimProcess(const std::vector<std::string>& arguments) {
        int fds[2];
        int errorFds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        if (pipe2(errorFds, O_CLOEXEC) != 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errorFds[1], STDERR_FILENO);
        std::vector<std::string> args = {BRISA_BIN_DIR "/camsim"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        close(errorFds[1]);
        m_stdout = fds[0];
        m_stderr = errorFds[0];
        // Standard error is read as it comes, so that a process writing
        // much there never blocks on a full pipe.
        m_errorReader = std::thread([this] {
            char buffer[256];
            ssize_t n = 0;
            while ((n = read(m_stderr, buffer, sizeof buffer)) > 0) {
                m_errorText.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }

    ~CCamsimProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_errorReader.joinable()) {
            m_errorReader.join();
        }
        if (m_stdout >= 0) {
            close(m_stdout);
        }
        if (m_stderr >= 0) {
            close(m_stderr);
        }
    }

    // Everything the process wrote to standard error; call after it ended.
    std::string errorOutput() {
        if (m_errorReader.joinable()) {
            m_errorReader.join();
        }
        return m_errorText;
    }

    bool spawned() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The next line of standard output, without its line end; nothing when
    // none came within the deadline or the output ended first.
    std::optional<std::string> readLine(std::chrono::milliseconds deadline) {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (m_pending.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd fd{m_stdout, POLLIN, 0};
            if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char buffer[256];
            ssize_t n = read(m_stdout, buffer, sizeof buffer);
            if (n <= 0) {
                return std::nullopt;
            }
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
        auto end = m_pending.find('\n');
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return line;
    }

    // The first line (the HTTP base URL); empty when none came.
    std::string firstLine(std::chrono::milliseconds deadline) { return readLine(deadline).value_or(""); }

    // Sends `signal` (0 for none) and waits for the exit; the wait status,
    // or -1 when the process did not end within the deadline.
    int waitForExit(int signal, std::chrono::milliseconds deadline) {
        if (signal != 0) {
            kill(m_pid, signal);
        }
        pid_t pid = m_pid;
        auto exited = std::async(std::launch::async, [pid] {
            int status = 0;
            return waitpid(pid, &status, 0) == pid ? status : -1;
        });
        if (exited.wait_for(deadline) != std::future_status::ready) {
            kill(m_pid, SIGKILL);
            exited.wait();
            m_pid = -1;
            return -1;
        }
        m_pid = -1;
        return exited.get();
    }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    std::thread m_errorReader;
    std::string m_errorText;
    std::string m_pending;  // read and not yet returned
};

TEST(CamsimProgramTest, PrintsItsUrlFirstServesAndExitsCleanlyOnSigterm) {
    CCamsimProcess process({"--host", "127.0.0.41", "--model", "DP-3320Z", "--serial", "BR55Q", "--user", "op",
                            "--password", "pw", "--auth", "basic"});
    ASSERT_TRUE(process.spawned());
    std::string url = process.firstLine(kStartDeadline);
    ASSERT_EQ(url.rfind("http://127.0.0.41:", 0), 0u) << url;
    ASSERT_EQ(url.back(), '/');

    CCurlClient client;
    client.setAuth(CURLAUTH_BASIC, "op", "pw");
    EXPECT_EQ(client.get(url + "cgi-bin/get?system.information.model_name").body, "\"ok\",\"DP-3320Z\",\n");
    EXPECT_EQ(client.get(url + "cgi-bin/get?system.information.serial_number").body, "\"ok\",\"BR55Q\",\n");
    // A dome answers PTZ commands.
    EXPECT_EQ(client.get(url + "cgi-bin/sdk-set?pt.action.speed=1,0,0").body, "\"ok\",\"1,0,0\",\n");

    int status = process.waitForExit(SIGTERM, kExitDeadline);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CamsimProgramTest, DefaultsComeFromTheModelListAndSigintStopsIt) {
    CCamsimProcess process({"--host", "127.0.0.42"});
    ASSERT_TRUE(process.spawned());
    std::string url = process.firstLine(kStartDeadline);
    ASSERT_FALSE(url.empty());

    CCurlClient client;
    client.setAuth(CURLAUTH_DIGEST, "admin", "brisa1234");
    auto result = client.get(url + "cgi-bin/get?system.information.model_name");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "\"ok\",\"BX-2120\",\n");

    int status = process.waitForExit(SIGINT, kExitDeadline);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A command line it cannot use ends it with status 2 and no URL; an
// address it cannot bind with status 1.
TEST(CamsimProgramTest, BadOptionsEndItWithoutAUrl) {
    const std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"--auth", "ntlm"}, 2},
        {{"--host", "not-an-address"}, 2},
        {{"--model-list", "/nonexistent/orvo_model_list.xml"}, 2},
        {{"--port", "70000"}, 2},
        {{"--port", "-1"}, 2},
        {{"--model", "BX-9999"}, 2},
        {{"--fault", "/cgi-bin/get=teapot"}, 2},
        {{"--fault", "/cgi-bin/get=freeze:100"}, 2},
        {{"--fault", "/stream1=drop"}, 2},
        {{"--log", "/nonexistent/folder/camsim.log"}, 2},
        {{"--host", "192.0.2.77"}, 1},  // a documentation address: not this machine's
        {{"--streams", "udp"}, 2},
        {{"--streams", ""}, 2},
        {{"--alarm", "1=ajar"}, 2},
        {{"--alarm", "5=active"}, 2},  // the first model has one alarm input
        {{"--alarm-toggle", "1=0"}, 2},
        {{"--alarm-events", "poll"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first[0] + " " + c.first[1]);
        CCamsimProcess process(c.first);
        ASSERT_TRUE(process.spawned());
        EXPECT_EQ(process.firstLine(kStartDeadline), "");
        int status = process.waitForExit(0, kExitDeadline);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.second);
    }
}

// Alarm inputs set at the start and flipped on a timer, as a person sets
// them up for a demonstration.
TEST(CamsimProgramTest, AlarmInputsStartAsToldAndFlipOnTheirTimer) {
    CCamsimProcess process({"--host", "127.0.0.44", "--no-rtsp", "--auth", "none", "--model", "VE-4101", "--alarm",
                            "2=active", "--alarm-toggle", "1=1"});
    ASSERT_TRUE(process.spawned());
    const std::string url = process.firstLine(kStartDeadline);
    ASSERT_FALSE(url.empty());
    CCurlClient client;
    EXPECT_EQ(client.get(url + "cgi-bin/event?alarm_input=2").body, "\"ok\",\"1\",\n");
    test::CEventStreamReader flipping(url + "cgi-bin/event?alarm_input=1&mode=push", "", "");
    EXPECT_TRUE(flipping.waitFor(
        [](const std::vector<test::CEventStreamReader::SPart>& parts, bool) {
            bool sawActive = false;
            bool sawInactive = false;
            for (const auto& part : parts) {
                sawActive = sawActive || part.state == '1';
                sawInactive = sawInactive || part.state == '0';
            }
            return sawActive && sawInactive;
        },
        std::chrono::milliseconds(5000)));
    EXPECT_EQ(WEXITSTATUS(process.waitForExit(SIGTERM, kExitDeadline)), 0);
}

// Models as the catalogue prints them, or the generic camera by name.
TEST(CamsimProgramTest, ModelNumbersAsTheCataloguePrintsThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Lumeo LC-212B", "LC-212B"},
        {"brisa dp-3320z", "DP-3320Z"},
        {"VE-4101", "VE-4101"},
        {"generic", "Generic"},
        {"Brisa --Generic", "Generic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        CCamsimProcess process({"--host", "127.0.0.43", "--no-rtsp", "--auth", "none", "--model", c.first});
        ASSERT_TRUE(process.spawned());
        const std::string url = process.firstLine(kStartDeadline);
        ASSERT_FALSE(url.empty());
        CCurlClient client;
        EXPECT_EQ(client.get(url + "cgi-bin/get?system.information.model_name").body,
                  "\"ok\",\"" + c.second + "\",\n");
        EXPECT_EQ(WEXITSTATUS(process.waitForExit(SIGTERM, kExitDeadline)), 0);
    }
}

// Faults from the command line, and the request log as JSON lines.
TEST(CamsimProgramTest, FaultsFromTheCommandLineAndTheLogFile) {
    const kestrel::test::CTempDir dir;
    const std::string logPath = dir.file("requests.log");
    {
        CCamsimProcess process({"--host", "127.0.0.44", "--no-rtsp", "--auth", "none", "--log", logPath, "--fault",
                                "/cgi-bin/get?image.color.hue=503", "--fault", "cgi-bin/set=drop"});
        ASSERT_TRUE(process.spawned());
        const std::string url = process.firstLine(kStartDeadline);
        ASSERT_FALSE(url.empty());
        // A client per request: libcurl sends a request again when a reused
        // connection closes before any answer.
        EXPECT_EQ(CCurlClient().get(url + "cgi-bin/get?image.color.hue").status, 503);
        EXPECT_EQ(CCurlClient().get(url + "cgi-bin/set?image.color.hue=5").code, CURLE_GOT_NOTHING);
        EXPECT_EQ(CCurlClient().get(url + "cgi-bin/get?image.color.contrast").body, "\"ok\",\"128\",\n");
        EXPECT_EQ(WEXITSTATUS(process.waitForExit(SIGTERM, kExitDeadline)), 0);
    }
    std::ifstream log(logPath);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    const char* const expected[] = {
        R"("method":"GET","path":"/cgi-bin/get","query":"image.color.hue","auth":"none","status":503})",
        R"("method":"GET","path":"/cgi-bin/set","query":"image.color.hue=5","auth":"none","status":0})",
        R"("method":"GET","path":"/cgi-bin/get","query":"image.color.contrast","auth":"none","status":200})",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("{\"time\":\"", 0), 0u) << lines[i];
        EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    }
}

// The number after `"KEY":` in a JSON line; nothing without the key.
std::optional<unsigned long> numberAfter(const std::string& line, const std::string& key) {
    const std::string quoted = "\"" + key + "\":";
    const auto at = line.find(quoted);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::stoul(line.substr(at + quoted.size()));
}

// The RTSP URL, a stream there, an RTSP fault from the command line, and
// the media counts on SIGUSR1 and at the stop.
TEST(CamsimProgramTest, PrintsItsRtspUrlSecondStreamsThereAndCountsWhatItSent) {
    const std::string host = nextLoopbackAddress();
    CCamsimProcess process({"--host", host, "--fault", "/stream1=503"});
    ASSERT_TRUE(process.spawned());
    std::string url = process.firstLine(kStartDeadline);
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(process.readLine(kStartDeadline), "rtsp://" + host + ":554/");

    // Small Motion JPEG on camera stream 2, then a client of its RTSP path.
    CCurlClient client;
    client.setAuth(CURLAUTH_DIGEST, "admin", "brisa1234");
    EXPECT_EQ(client.get(url + "cgi-bin/set?image.encode.profile1.encode=320x240/h264,320x240/mjpeg").status, 200);
    test::CStreamClient stream("rtspsrc location=rtsp://" + host +
                               ":554/stream2 user-id=admin user-pw=brisa1234 protocols=tcp ! rtpjpegdepay ! "
                               "jpegparse ! appsink name=sink");
    stream.start();
    EXPECT_TRUE(stream.waitForBuffers(1, kStartDeadline)) << stream.errorText();
    EXPECT_EQ(stream.width(), 320);
    stream.stop();

    test::CRtspWireClient faulted("rtsp://" + host + ":554/stream1");
    ASSERT_TRUE(faulted.connect(kStartDeadline));
    EXPECT_EQ(faulted.request(GST_RTSP_DESCRIBE, kStartDeadline).status, 503u);

    kill(process.pid(), SIGUSR1);
    const auto counts = process.readLine(kStartDeadline).value_or("");
    EXPECT_GE(numberAfter(counts, "/stream2").value_or(0), 1u) << counts;
    EXPECT_EQ(numberAfter(counts, "/stream1"), 0u) << counts;
    EXPECT_EQ(numberAfter(counts, "rtspSessionsFrozen"), 0u) << counts;

    int status = process.waitForExit(SIGTERM, kExitDeadline);
    ASSERT_TRUE(WIFEXITED(status)) << "camsim's standard error:\n" << process.errorOutput();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto atStop = process.readLine(kStartDeadline).value_or("");
    EXPECT_GE(numberAfter(atStop, "/stream2"), numberAfter(counts, "/stream2")) << atStop;
}

TEST(CamsimProgramTest, ATakenRtspAddressEndsItWithTheReason) {
    const std::string host = nextLoopbackAddress();
    // A first camera holds HOST:554.
    CCamsimProcess first({"--host", host, "--streams", "rtsp"});
    ASSERT_FALSE(first.firstLine(kStartDeadline).empty());
    CCamsimProcess second({"--host", host});
    EXPECT_EQ(second.firstLine(kStartDeadline), "");
    int status = second.waitForExit(0, kExitDeadline);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    std::string error = second.errorOutput();
    EXPECT_NE(error.find(host + ":554"), std::string::npos) << error;
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
}

TEST(CamsimProgramTest, ServesNoRtspWhenTheStreamsLeaveItOut) {
    for (const std::vector<std::string>& streams : {std::vector<std::string>{"--no-rtsp"},
                                                    std::vector<std::string>{"--streams", "none"}}) {
        const std::string host = nextLoopbackAddress();
        std::vector<std::string> arguments = {"--host", host};
        arguments.insert(arguments.end(), streams.begin(), streams.end());
        CCamsimProcess process(arguments);
        ASSERT_TRUE(process.spawned());
        EXPECT_FALSE(process.firstLine(kStartDeadline).empty()) << streams[0];
        EXPECT_EQ(process.readLine(kStartDeadline), "") << streams[0];

        test::CStreamClient stream("rtspsrc location=rtsp://" + host +
                                   ":554/stream1 user-id=admin user-pw=brisa1234 protocols=tcp ! appsink name=sink");
        stream.start();
        EXPECT_TRUE(stream.waitForEnd(kStartDeadline)) << streams[0];
        EXPECT_EQ(stream.errorDomain(), GST_RESOURCE_ERROR) << stream.errorText();
        stream.stop();
        EXPECT_EQ(WEXITSTATUS(process.waitForExit(SIGTERM, kExitDeadline)), 0);
    }
}

} // namespace
} // namespace camsim
} // namespace kestrel
