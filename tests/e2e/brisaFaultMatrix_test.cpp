// Every camera-facing operation against every fault the simulated camera
// injects: identification and the credential test through the handler, a
// property read and a property write through the device controller, and the
// encoder comparison of a stream start through the camera object. Each fault
// must end the operation with a clear error, reported once and within the
// operation's bound; nothing may be stored in the host's database, no thread
// or connection may stay behind, and once the camera behaves again the same
// operation works on the same objects.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brisa/brisaCamera.h"
#include "brisa/brisaController.h"
#include "brisa/brisaHandler.h"
#include "orvolib/httpHandlePool.h"
#include "orvolib/orvoCgiLib.h"
#include "tests/e2e/hostCamera.h"
#include "tests/e2e/propertyRequests.h"
#include "tools/nvrhost/hostHandlerContext.h"
#include "tools/nvrhost/hostThreadPool.h"

namespace kestrel {
namespace {

using namespace device_handler;
using camsim::SFault;
using Clock = std::chrono::steady_clock;
using http_utility::CHttpHandlePool;

constexpr std::size_t kTenMegabytes = 10 * 1024 * 1024;
// Each operation ends at its first failing request: that request's
// time-out, and room for a loaded machine.
const std::chrono::seconds kBound(orvo_utility::kCgiTimeoutSeconds + 4);
// Slower than any answer of the family can arrive within the time-out.
const std::chrono::seconds kTrickleInterval(1);
// How long a report may take before the test gives up on it.
const std::chrono::seconds kReportWait(60);

struct SFaultRow {
    const char* name;
    SFault fault;
    // The camera's own answer, only labelled wrongly: an operation that does
    // not read the answer (the credential test) rightly succeeds.
    bool onlyTheLabel = false;
};

const SFaultRow kFaults[] = {
    {"401", SFault::withStatus(401)},
    {"403", SFault::withStatus(403)},
    {"404", SFault::withStatus(404)},
    {"500", SFault::withStatus(500)},
    {"204 without a body", SFault::withStatus(204)},
    {"cut short", SFault::cutShort()},
    {"malformed", SFault::malformed()},
    {"wrong content type", SFault::withContentType("text/xml"), true},
    {"stall past the time-out", SFault::delayed(std::chrono::seconds(30))},
    {"dropped connection", SFault::dropped()},
    {"10 MB answer", SFault::bigBody(kTenMegabytes)},
    {"10 MB answer without a length", SFault::bigBody(kTenMegabytes, true)},
    {"trickled a byte at a time", SFault::trickled(kTrickleInterval)},
};

// GLib's process-wide helpers: its worker context ("gmain") and the thread
// pool of its tasks ("pool"). The simulator's HTTP server in this process
// starts them on first need (closing a connection the client dropped in the
// middle of a large answer does), and GLib keeps them for later use; the
// handler neither starts nor owns them.
bool isGlibHelper(const std::string& name) {
    return name == "gmain" || name == "pool" || name.rfind("pool-", 0) == 0;
}

// The threads of this process ("ID name"), but the transport's
// idle-connection thread, which comes and goes with the handles it keeps
// (a cleared pool has joined it, though it may still show for a moment),
// and GLib's helpers.
std::vector<std::string> threads() {
    std::vector<std::string> threads;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name != CHttpHandlePool::kExpiryThreadName && !isGlibHelper(name))
            threads.push_back(task.path().filename().string() + " " + name);
    }
    std::sort(threads.begin(), threads.end());
    return threads;
}

// Connections to `port` on this machine that the connecting side has not
// closed (established, connecting, or closed only by the server).
std::size_t openConnectionsTo(unsigned port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::size_t count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const unsigned remotePort = std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16);
        count += remotePort == port && (state == "01" || state == "02" || state == "08") ? 1 : 0;
    }
    return count;
}

// Every row of the host's configuration database, as text.
std::vector<std::string> databaseRows(const std::string& path) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << path;
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT device || '|' || input_class || '|' || input || '|' || hex(key) || '|' || kind"
                       " || '|' || hex(value) FROM config_values ORDER BY 1",
                       -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW)
        rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The handler, a device controller and a camera object of the family, all
// for one simulated camera, with the host's pieces around them.
class CFaultRig {
public:
    CFaultRig()
        : m_camera(test::startSimulator()),
          m_host(m_camera->address()),
          m_hostThreads(std::make_shared<nvrhost::CHostThreadPool>(2, nullptr)),
          m_logger(std::make_shared<nvrhost::CHostLogger>(m_handlerLog, 1)),
          m_handler(std::make_unique<brisa_handler::CBrisaHandler>(
              new nvrhost::CHostHandlerContext(m_logger, m_hostThreads, BRISA_DATA_DIR))),
          m_controller(std::make_unique<brisa_controller::CBrisaController>(
              m_host.newContext(), m_camera->address().c_str(), BRISA_DATA_DIR,
              std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR))),
          m_streamCamera(std::make_unique<brisa_camera::CBrisaCamera>(
              std::shared_ptr<IDeviceContext>(m_host.newContext()), m_camera->address().c_str(),
              (std::string(BRISA_DATA_DIR) + "/brisa_bx2120.xml").c_str())) {
        EXPECT_TRUE(m_streamCamera->initCaps());
    }

    camsim::CCameraSimulator& camera() { return *m_camera; }
    const std::string& dbPath() const { return m_host.dbPath(); }
    // Reports the operations made so far; one per operation.
    std::size_t reports() const { return m_outcomes.reports().size(); }
    std::size_t operations() const { return m_operations; }

    // A camera that cannot be identified is reported as no device (success
    // with no identifier, as hosts expect) unless it refused the
    // credentials; the handler logs why, and that line is the error here.
    CError identify() {
        const std::size_t logged = handlerLog().size();
        const CError result = await([this](const CCallback& cb) {
            m_handler->queryDevice(m_camera->address().c_str(), credentials(), m_id, cb);
        });
        if (result || m_id)
            return result;
        return CError(2, 0, handlerLog().substr(logged));
    }

    CError testCredentials() {
        return await([this](const CCallback& cb) {
            m_handler->testAuthentication(m_camera->address().c_str(), credentials(), cb);
        });
    }

    CError readProperty() {
        m_responses.clear();
        const CError result = await([this](const CCallback& cb) {
            m_controller->getProperties(PropReq_Current, CVector<CProperty>{test::property("VpaBrightness", kCamera0)},
                                        m_responses, cb);
        });
        return result ? result : onlyResponse();
    }

    // Writes another brightness each time, so every write changes the camera.
    CError writeProperty() {
        m_responses.clear();
        m_flip = !m_flip;
        const CValueProperty brightness = test::valueProperty("VpaBrightness", kCamera0, {m_flip ? "60" : "70"});
        const CError result = await([this, &brightness](const CCallback& cb) {
            m_controller->setProperties(CVector<CValueProperty>{brightness}, m_responses, cb);
        });
        return result ? result : onlyResponse();
    }

    // A stream start's comparison, wanting another frame rate each time, so
    // that every comparison writes to the camera.
    CError compareEncoder() {
        m_flip = !m_flip;
        orvo_camera_base::SOrvoVidValsInDb values{m_flip ? "25" : "30", "1920x1080", "50", "30", "4096"};
        std::string url;
        return m_streamCamera->getVideoStreamUrl(
            values, handler_impl::SVideoStreamId(0, handler_impl::VideoCodec_H264, 0), 0, url);
    }

private:
    static const test::Params kCamera0;

    // Read once the operation reported: its log lines are written by then.
    std::string handlerLog() const { return m_handlerLog.str(); }

    CAuthentication credentials() const { return CAuthentication(test::kCameraUser, test::kCameraPassword); }

    CError onlyResponse() const {
        if (m_responses.size() != 1)
            return CError(2, 0, "the operation answered " + std::to_string(m_responses.size()) + " properties");
        return m_responses[0].getError();
    }

    CError await(const std::function<void(const CCallback&)>& start) {
        const std::size_t expected = ++m_operations;
        start(m_outcomes.callback("operation"));
        if (!m_outcomes.waitFor(expected, kReportWait))
            return CError(2, 0, "no report");
        return m_outcomes.reports().back().second;
    }

    // The camera outlives everything that talks to it.
    std::unique_ptr<camsim::CCameraSimulator> m_camera;
    test::CHostCamera m_host;
    std::ostringstream m_handlerLog;
    std::shared_ptr<nvrhost::CHostThreadPool> m_hostThreads;
    std::shared_ptr<nvrhost::CHostLogger> m_logger;
    std::unique_ptr<brisa_handler::CBrisaHandler> m_handler;
    std::unique_ptr<brisa_controller::CBrisaController> m_controller;
    std::unique_ptr<brisa_camera::CBrisaCamera> m_streamCamera;
    test::COutcomes m_outcomes;
    std::size_t m_operations = 0;
    COptional<CDeviceId> m_id;
    CVector<CPropertyResponse> m_responses;
    bool m_flip = false;
};

const test::Params CFaultRig::kCamera0 = {{"camera", "0"}};

struct SOperation {
    const char* name;
    CError (CFaultRig::*run)();
    bool readsTheAnswer;
};

class FaultMatrix : public ::testing::TestWithParam<SOperation> {};

TEST_P(FaultMatrix, EveryFaultEndsInAClearErrorAndLeavesTheCameraUsable) {
    const SOperation& operation = GetParam();
    CFaultRig rig;
    // The first run initialises what stays: the controller's capabilities,
    // the worker and host threads.
    const CError first = (rig.*operation.run)();
    ASSERT_TRUE(first.isSuccess()) << first;
    CHttpHandlePool::instance().clear();
    const std::vector<std::string> rows = databaseRows(rig.dbPath());
    const std::vector<std::string> running = threads();

    std::ostringstream outcomes;
    for (const SFaultRow& row : kFaults) {
        SCOPED_TRACE(row.name);
        rig.camera().faults().add("*", row.fault);
        const Clock::time_point start = Clock::now();
        const CError failed = (rig.*operation.run)();
        const Clock::duration took = Clock::now() - start;
        rig.camera().faults().clear();
        rig.camera().releaseHeldAnswers();
        outcomes << "  " << row.name << ": " << failed << "\n";

        if (row.onlyTheLabel && !operation.readsTheAnswer) {
            EXPECT_TRUE(failed.isSuccess()) << failed;
        } else {
            EXPECT_FALSE(failed.isSuccess());
            EXPECT_FALSE(failed.getDetails().empty()) << failed;
            EXPECT_NE(failed.getDetails().str(), "Operation resulted in a problem")
                << "an exception reached the worker";
        }
        EXPECT_LE(took, kBound);

        const CError next = (rig.*operation.run)();
        EXPECT_TRUE(next.isSuccess()) << next;
        EXPECT_EQ(rig.reports(), rig.operations());
        EXPECT_EQ(databaseRows(rig.dbPath()), rows);
        CHttpHandlePool::instance().clear();
        EXPECT_EQ(openConnectionsTo(rig.camera().port()), 0u);
        EXPECT_EQ(threads(), running);
    }
    std::cout << operation.name << ":\n" << outcomes.str();
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrix,
                         ::testing::Values(SOperation{"Identify", &CFaultRig::identify, true},
                                           SOperation{"CredentialTest", &CFaultRig::testCredentials, false},
                                           SOperation{"PropertyRead", &CFaultRig::readProperty, true},
                                           SOperation{"PropertyWrite", &CFaultRig::writeProperty, true},
                                           SOperation{"EncoderComparison", &CFaultRig::compareEncoder, true}),
                         [](const ::testing::TestParamInfo<SOperation>& info) { return std::string(info.param.name); });

} // namespace
} // namespace kestrel
