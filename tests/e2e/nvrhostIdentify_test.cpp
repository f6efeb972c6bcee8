// nvrhost identify, run in-process against the real plug-in, the shipped
// model list and a simulated camera of the family.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tempDir.h"
#include "tools/camsim/cameraSimulator.h"
#include "tools/nvrhost/cli.h"
#include "tools/nvrhost/commandTable.h"

using kestrel::camsim::CCameraSimulator;
using kestrel::camsim::EAuthScheme;
using kestrel::camsim::SFault;
using kestrel::camsim::SSimulatorOptions;
using kestrel::nvrhost::kExitFailure;
using kestrel::nvrhost::kExitSuccess;
using kestrel::nvrhost::RunCli;
using kestrel::test::CTempDir;

namespace {

// What one in-process call of RunCli leaves behind: its return value as the exit status, and the
// text it wrote to each of the two string streams.
struct SRun {
    int status;
    std::string out;
    std::string err;
};

// Each test gets its own simulated camera, started in the constructor, and its own temporary
// directory for the database, so no stored state passes from one test to another.
class NvrhostIdentify : public testing::Test {
protected:
    NvrhostIdentify() {
        SSimulatorOptions options;
        options.model = "BX-2120";
        options.user = "admin";
        options.password = "brisa1234";  // the shipped model list's defaults
        // The simulator challenges with the Digest scheme, so the cases that end identified only
        // pass if the handler completes that exchange.
        options.auth = EAuthScheme::Digest;
        m_camera = std::make_unique<CCameraSimulator>(options);
        m_camera->start();
    }

    // The global options go before the identify subcommand and the camera address, and the
    // caller's extra options go after the address; RunCli runs in this process with string
    // streams, so the output can be compared exactly.
    SRun run(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--plugin", BRISA_LIB_DIR "/libbrisahandler.so", "--data", BRISA_DATA_DIR,
                                         "--db", m_dir.path() + "/nvrhost.db", "identify", m_camera->address()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::ostringstream out, err;
        const int status = RunCli(args, out, err);
        return SRun{status, out.str(), err.str()};
    }

    CTempDir m_dir;
    std::unique_ptr<CCameraSimulator> m_camera;
};

} // namespace

TEST_F(NvrhostIdentify, JsonOutcomes) {
    struct SCase {
        std::string name;
        std::vector<std::string> options;
        bool cameraAnswersNothing;
        int status;
        std::string json;
    };
    // The second case gives no credentials at all and still ends identified, because the simulator
    // was set up with the model list's default user and password.
    const std::vector<SCase> cases = {
        {"given credentials", {"--user", "admin", "--password", "brisa1234"}, false, kExitSuccess,
         R"({"outcome": "identified",
             "query": {"code": 1, "origin": 0, "text": "", "family": "Brisa", "serial": "BR00A1C0FFEE",
                       "model": "BX-2120"},
             "auth": {"code": 1, "origin": 0, "text": ""}})"},
        {"handler's default credentials", {}, false, kExitSuccess,
         R"({"outcome": "identified",
             "query": {"code": 1, "origin": 0, "text": "", "family": "Brisa", "serial": "BR00A1C0FFEE",
                       "model": "BX-2120"},
             "auth": {"code": 1, "origin": 0, "text": ""}})"},
        {"wrong password", {"--password", "guess"}, false, kExitFailure,
         R"({"outcome": "credentials refused",
             "query": {"code": 10, "origin": 3, "text": "Bad Authentication", "family": null, "serial": null,
                       "model": null},
             "auth": {"code": 10, "origin": 4, "text": "CGI request failed !!"}})"},
        {"no device answers", {}, true, kExitFailure,
         R"({"outcome": "no supported device",
             "query": {"code": 1, "origin": 0, "text": "", "family": null, "serial": null, "model": null},
             "auth": {"code": 2, "origin": 4, "text": "CGI request failed !!"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing before every case keeps the 404 fault of the last case from reaching any other
        // case, whatever order the list is in.
        m_camera->faults().clear();
        if (c.cameraAnswersNothing)
            m_camera->faults().add("*", SFault::withStatus(404));
        std::vector<std::string> options = c.options;
        options.push_back("--json");
        const SRun r = run(options);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Both sides are parsed before they are compared, so key order and whitespace in the
        // expected literal do not matter, but every null field must be present.
        EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse(c.json)) << r.out;
    }
}

// Without --json the labels are padded to a fixed width, and the comparison is exact, so any
// change to that padding or to the line order fails this test.
TEST_F(NvrhostIdentify, ReadableOutput) {
    const SRun r = run({});
    ASSERT_EQ(r.status, kExitSuccess) << r.err;
    EXPECT_EQ(r.out, "Device      " + m_camera->address() +
                         "\nFamily      Brisa\nModel       BX-2120\nSerial      BR00A1C0FFEE\nCredentials accepted\n");
}
