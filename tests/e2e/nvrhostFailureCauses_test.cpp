// Why a command failed, as a user of nvrhost meets it: for each cause the
// exit status, the error code of the JSON answer and the line under -v that
// says why. nvrhost runs as a process with the real plug-in and the shipped
// data against a simulated camera in this process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/nvrhostRun.h"
#include "tests/support/tempDir.h"
#include "tools/camsim/cameraSimulator.h"

namespace kestrel {
namespace test {
namespace {

using camsim::CCameraSimulator;
using camsim::SFault;
using Json = nlohmann::json;

class NvrhostFailureCauses : public testing::Test {
protected:
    NvrhostFailureCauses() {
        camsim::SSimulatorOptions options;
        options.model = "BX-2120";
        options.user = "admin";
        options.password = "brisa1234";  // the model list's default credentials
        m_camera = std::make_unique<CCameraSimulator>(options);
        m_camera->start();
    }

    std::string db() const { return m_dir.file("host.db"); }

    CTempDir m_dir;
    std::unique_ptr<CCameraSimulator> m_camera;
};

struct SCause {
    const char* name;
    // Sets the camera up and gives nvrhost's arguments after the global ones.
    std::function<std::vector<std::string>(CCameraSimulator&)> command;
    int status;
    int code;           // of the first answer's error; 0 when no answer is printed
    std::string cause;  // on the error stream with -v
    std::string data;   // empty: the shipped data folder
    std::string db;     // empty: the test's own
};

TEST_F(NvrhostFailureCauses, EachCauseHasItsStatusCodeAndReason) {
    const std::string address = m_camera->address();
    const std::vector<SCause> cases = {
        {"no answer in time",
         [](CCameraSimulator& camera) {
             camera.faults().add("*", SFault::delayed(std::chrono::seconds(30)));
             return std::vector<std::string>{"get", camera.address(), "UnitSerial"};
         },
         1, 7, "no answer: Timeout was reached (libcurl error 28)", "", ""},
        {"refused connection",
         [](CCameraSimulator&) { return std::vector<std::string>{"get", ClosedAddress(), "UnitSerial"}; }, 1, 7,
         "no answer: Couldn't connect to server (libcurl error 7)", "", ""},
        {"unresolvable name",
         [](CCameraSimulator&) { return std::vector<std::string>{"get", "camera.invalid:8080", "UnitSerial"}; }, 1, 7,
         "GET http://camera.invalid:8080/cgi-bin/get?system.information.model_name: no answer: Couldn't resolve", "",
         ""},
        {"wrong password",
         [](CCameraSimulator& camera) {
             return std::vector<std::string>{"get", camera.address(), "UnitSerial", "--password", "guess"};
         },
         1, 7, "HTTP 401 (credentials refused)", "", ""},
        {"camera failure",
         [](CCameraSimulator& camera) {
             camera.faults().add("/cgi-bin/get?image.color.brightness", SFault::withStatus(500));
             return std::vector<std::string>{"get", camera.address(), "VpaBrightness:camera=0"};
         },
         1, 2, "GET http://" + address + "/cgi-bin/get?image.color.brightness: HTTP 500 (camera failure)", "", ""},
        {"malformed answer",
         [](CCameraSimulator& camera) {
             camera.faults().add("/cgi-bin/get?image.color.brightness", SFault::malformed());
             return std::vector<std::string>{"get", camera.address(), "VpaBrightness:camera=0"};
         },
         1, 7, "HTTP 200 without \"ok\", in the answer \"<html><body>Internal error</body></html>\\n\"", "", ""},
        {"bad value",
         [](CCameraSimulator& camera) {
             return std::vector<std::string>{"set", camera.address(), "VpaBrightness=abc:camera=0"};
         },
         1, 12, "1 of 1 property failed", "", ""},
        {"value outside the range",
         [](CCameraSimulator& camera) {
             return std::vector<std::string>{"set", camera.address(), "VpaBrightness=999:camera=0"};
         },
         1, 15, "1 of 1 property failed", "", ""},
        {"unknown property",
         [](CCameraSimulator& camera) { return std::vector<std::string>{"get", camera.address(), "vpabrightness"}; },
         2, 0, "unknown property 'vpabrightness'; did you mean VpaBrightness?", "", ""},
        {"unknown parameter",
         [](CCameraSimulator& camera) {
             return std::vector<std::string>{"get", camera.address(), "VpaBrightness:camra=0"};
         },
         2, 0, "unknown parameter 'camra' for VpaBrightness; did you mean camera?", "", ""},
        {"database is a directory",
         [](CCameraSimulator& camera) { return std::vector<std::string>{"get", camera.address(), "UnitSerial"}; }, 3,
         0, "is a directory, not a database file", "", m_dir.path()},
        {"data folder without a model list",
         [](CCameraSimulator& camera) { return std::vector<std::string>{"get", camera.address(), "UnitSerial"}; }, 3,
         0, "model list not found: " + m_dir.path() + "/orvo_model_list.xml", m_dir.path(), ""},
    };
    for (const SCause& c : cases) {
        SCOPED_TRACE(c.name);
        m_camera->faults().clear();
        std::vector<std::string> arguments = {"-v"};
        for (const std::string& argument : c.command(*m_camera)) arguments.push_back(argument);
        arguments.push_back("--json");
        const SNvrhostRun run =
            RunNvrhost(c.db.empty() ? db() : c.db, arguments, {}, c.data.empty() ? BRISA_DATA_DIR : c.data);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        if (c.code == 0) {
            EXPECT_EQ(run.out, "");
            // Stopped at once: no property was asked for.
            EXPECT_EQ(run.err.find("getProperty"), std::string::npos) << run.err;
            continue;
        }
        const Json answer = Json::parse(run.out, nullptr, false);
        ASSERT_TRUE(answer.is_array() && !answer.empty()) << run.out;
        EXPECT_EQ(answer[0]["error"]["code"], c.code) << run.out;
    }
}

// Without -v the answer says what failed and the exit status that it did;
// the handler's reasons stay out of the way.
TEST_F(NvrhostFailureCauses, ReasonsOnlyWithVerbose) {
    const SNvrhostRun quiet = RunNvrhost(db(), {"get", m_camera->address(), "UnitSerial", "--password", "guess"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_NE(quiet.out.find("error 7/3: unable to communicate with camera"), std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.err, "nvrhost get: 1 of 1 property failed (-v shows why)\n");

    const SNvrhostRun noData = RunNvrhost(db(), {"get", m_camera->address(), "UnitSerial"}, {}, m_dir.path());
    EXPECT_EQ(noData.status, 3);
    EXPECT_EQ(noData.err, "nvrhost: the handler serves no camera family: model list not found: " + m_dir.path() +
                              "/orvo_model_list.xml\n");
}

// identify tells refused credentials from a camera that is not there, and
// names the model it found.
TEST_F(NvrhostFailureCauses, IdentifyTellsTheCauseApart) {
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* line;
    } cases[] = {
        {{"identify", m_camera->address(), "--password", "guess"}, 1, "Credentials refused: the camera turned"},
        {{"identify", ClosedAddress()}, 1, "Unreachable no answer from a camera at this address"},
        {{"identify", "http://" + m_camera->address() + "/"}, 0, "Model       BX-2120\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const SNvrhostRun run = RunNvrhost(db(), c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    }
}

// The password can stay out of the process list: a file's first line, or
// the environment; an option given on the line comes first.
TEST_F(NvrhostFailureCauses, PasswordFromAFileOrTheEnvironment) {
    const std::string right = m_dir.file("right.txt");
    const std::string wrong = m_dir.file("wrong.txt");
    std::ofstream(right) << "brisa1234\n";
    std::ofstream(wrong) << "guess\r\n";
    const std::vector<std::string> env = {"NVRHOST_PASSWORD=guess", "PATH=/usr/bin:/bin"};
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> environment;
        int status;
    } cases[] = {
        {{"--password-file", right}, {}, 0},
        {{"--password-file", wrong}, {}, 1},
        {{}, env, 1},
        {{"--password-file", right}, env, 0},
        {{"--password", "brisa1234"}, env, 0},
        {{"--password-file", m_dir.file("missing.txt")}, {}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.options.empty() ? std::string("environment") : c.options[1]) + (c.environment.empty() ? "" : " +env"));
        std::vector<std::string> arguments = {"get", m_camera->address(), "UnitSerial"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const SNvrhostRun run = RunNvrhost(db(), arguments, c.environment);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
    }
}

// A database the host may only read serves get, answering defaults it
// cannot store, and refuses set before anything is sent.
TEST_F(NvrhostFailureCauses, ReadOnlyDatabaseServesGetAndRefusesSet) {
    ASSERT_EQ(RunNvrhost(db(), {"get", m_camera->address(), "UnitSerial"}).status, 0);
    const std::string readOnly = "file:" + db() + "?mode=ro";
    const SNvrhostRun get = RunNvrhost(
        readOnly, {"get", m_camera->address(), "UnitSerial", "VideoCodecBitRate:camera=0,stream=0/H264/0", "--json"});
    EXPECT_EQ(get.status, 0) << get.err;
    const Json answer = Json::parse(get.out, nullptr, false);
    ASSERT_TRUE(answer.is_array() && answer.size() == 2) << get.out;
    EXPECT_EQ(answer[1]["values"], Json::array({"4096"}));  // the profile's default, not stored

    const std::size_t before = m_camera->requestLog().size();
    const SNvrhostRun set = RunNvrhost(readOnly, {"set", m_camera->address(), "VpaBrightness=60:camera=0"});
    EXPECT_EQ(set.status, 3);
    EXPECT_EQ(set.err, "nvrhost: configuration database " + readOnly +
                           " is read-only: set keeps the settings it writes there\n");
    EXPECT_EQ(m_camera->requestLog().size(), before);
}

// A failed --all still answers JSON: the lists with the error that stopped it.
TEST_F(NvrhostFailureCauses, FailedReadOfEverythingStillAnswersJson) {
    const SNvrhostRun run = RunNvrhost(db(), {"get", ClosedAddress(), "--all", "--json"});
    EXPECT_EQ(run.status, 1);
    const Json answer = Json::parse(run.out, nullptr, false);
    ASSERT_TRUE(answer.is_array() && !answer.empty()) << run.out;
    EXPECT_EQ(answer[0]["name"], "UnitProperties");
    EXPECT_EQ(answer[0]["error"]["code"], 7);
    EXPECT_NE(run.err.find("nvrhost get: error 7/3: unable to communicate with camera"), std::string::npos) << run.err;
}

} // namespace
} // namespace test
} // namespace kestrel
