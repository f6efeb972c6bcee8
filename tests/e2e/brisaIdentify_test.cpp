// Identification and the credential test as a host performs them: the
// plug-in opened with dlopen, its handler created through the entry point,
// asked about a simulated camera of the family (Basic or Digest
// authentication) whose request log shows what crossed the wire.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "hostapi/handlerapi.h"
#include "tests/support/tempDir.h"
#include "tests/orvolib/testContexts.h"
#include "tools/camsim/cameraSimulator.h"

using namespace kestrel::device_handler;
using kestrel::camsim::CCameraSimulator;
using kestrel::camsim::EAuthScheme;
using kestrel::camsim::SFault;
using kestrel::camsim::SSimulatorOptions;
using kestrel::test::CCallbackProbe;
using kestrel::test::CTempDir;
using kestrel::test::CTestHandlerContext;
using kestrel::test::requestCauses;
using kestrel::test::withoutRequestCauses;

namespace {

const char kPluginPath[] = BRISA_LIB_DIR "/libbrisahandler.so";
const char kModelQuery[] = "/cgi-bin/get?system.information.model_name";
const char kSerialQuery[] = "/cgi-bin/get?system.information.serial_number";
const char kUser[] = "admin";
const char kPassword[] = "brisa1234";  // the shipped model list's default credentials
const CError kBadAuth(10, 3, "Bad Authentication");

class BrisaIdentify : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_plugin = dlopen(kPluginPath, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_plugin, nullptr) << dlerror();
        s_create = reinterpret_cast<CreateDeviceHandlerFn>(dlsym(s_plugin, "CreateDeviceHandler"));
        ASSERT_NE(s_create, nullptr);
    }
    static void TearDownTestSuite() {
        if (s_plugin)
            dlclose(s_plugin);
    }

    // A handler reading the model list in dataDirectory.
    void createHandler(const std::string& dataDirectory = BRISA_DATA_DIR) {
        m_context = new CTestHandlerContext(dataDirectory);
        m_handler.reset(s_create(m_context, 1, 0));
        ASSERT_NE(m_handler, nullptr);
    }

    void startCamera(EAuthScheme scheme, const std::string& model = "BX-2120") {
        SSimulatorOptions options;
        options.model = model;
        options.user = kUser;
        options.password = kPassword;
        options.auth = scheme;
        m_camera = std::make_unique<CCameraSimulator>(options);
        m_camera->start();
    }

    // Runs queryDevice; the id when one was set.
    std::optional<std::pair<std::string, std::string>> query(const CAuthentication& auth, CError& result) {
        COptional<CDeviceId> id;
        CCallbackProbe probe;
        m_handler->queryDevice(m_camera->address().c_str(), auth, id, probe.callback());
        result = probe.wait();
        if (!id)
            return std::nullopt;
        return std::make_pair(id->getFamily().str(), id->getSerial().str());
    }

    CError testAuth(const CAuthentication& auth) {
        CCallbackProbe probe;
        m_handler->testAuthentication(m_camera->address().c_str(), auth, probe.callback());
        return probe.wait();
    }

    // The scheme of the credentials the camera received: every query first
    // draws the camera's challenge, then answers it.
    std::string answeredScheme() const {
        m_camera->requestLog().waitForSize(2, std::chrono::seconds(10));
        for (const auto& entry : m_camera->requestLog().entries())
            if (entry.authScheme != "none")
                return entry.authScheme;
        return "none";
    }

    static void* s_plugin;
    static CreateDeviceHandlerFn s_create;
    // The camera outlives the handler, whose destruction joins the host
    // threads that ran its posted work.
    std::unique_ptr<CCameraSimulator> m_camera;
    CTestHandlerContext* m_context = nullptr;  // owned by the handler
    std::unique_ptr<IDeviceHandler> m_handler;
};
void* BrisaIdentify::s_plugin = nullptr;
CreateDeviceHandlerFn BrisaIdentify::s_create = nullptr;

const auto kIdentified = std::make_optional(std::make_pair(std::string("Brisa"), std::string("BR00A1C0FFEE")));

} // namespace

// Right, wrong and missing credentials under both schemes: the model and
// serial number arrive unwrapped from the family's answer form.
TEST_F(BrisaIdentify, CredentialsUnderBasicAndDigest) {
    struct SCase {
        std::string name;
        CAuthentication auth;
        CError queryResult;
        std::optional<std::pair<std::string, std::string>> id;
        CError testResult;
    };
    const std::vector<SCase> cases = {
        {"right", CAuthentication(kUser, kPassword), CError(), kIdentified, CError()},
        {"wrong", CAuthentication(kUser, "guess"), kBadAuth, std::nullopt, CError(10, 4, "CGI request failed !!")},
        {"missing: defaults for the query, refused for the test", CAuthentication(), CError(), kIdentified,
         CError(11, 3, "No auth set!")},
    };
    for (const auto scheme : {EAuthScheme::Basic, EAuthScheme::Digest}) {
        const std::string schemeName = scheme == EAuthScheme::Basic ? "basic" : "digest";
        startCamera(scheme);
        createHandler();
        for (const auto& c : cases) {
            SCOPED_TRACE(schemeName + ", " + c.name);
            m_camera->requestLog().clear();
            CError result;
            EXPECT_EQ(query(c.auth, result), c.id);
            EXPECT_EQ(result, c.queryResult);
            EXPECT_EQ(answeredScheme(), schemeName);
            EXPECT_EQ(testAuth(c.auth), c.testResult);
        }
        m_handler.reset();
        m_camera.reset();
    }
}

// Camera answers with white space and line ends around the value, or too
// short to hold one.
TEST_F(BrisaIdentify, AnswerForms) {
    startCamera(EAuthScheme::Digest);
    createHandler();
    const CAuthentication auth(kUser, kPassword);
    CError result;

    m_camera->faults().add(kModelQuery, SFault::withBody("\"ok\", \"BX-2120\",  \r\n"));
    m_camera->faults().add(kSerialQuery, SFault::withBody("\"ok\",\t\"SN 77\",   \r\n"));
    EXPECT_EQ(query(auth, result), std::make_optional(std::make_pair(std::string("Brisa"), std::string("SN 77"))));
    EXPECT_EQ(result, CError());

    m_camera->faults().add(kSerialQuery, SFault::tooShort());
    EXPECT_EQ(query(auth, result), std::nullopt);
    EXPECT_EQ(result, CError());
    EXPECT_EQ(withoutRequestCauses(m_context->logLines()),
              std::vector<std::string>{"2: queryOrvoDevice:: device IP: " + m_camera->address() +
                                       ", Query Error: Response content length from the camera is Invalid!"});
}

// 401 to the model query or to the serial query means the credentials were
// rejected.
TEST_F(BrisaIdentify, RejectedAtModelOrSerialQuery) {
    startCamera(EAuthScheme::Basic);
    createHandler();
    for (const char* target : {kModelQuery, kSerialQuery}) {
        SCOPED_TRACE(target);
        m_camera->faults().clear();
        m_camera->faults().add(target, SFault::withStatus(401));
        CError result;
        EXPECT_EQ(query(CAuthentication(kUser, kPassword), result), std::nullopt);
        EXPECT_EQ(result, kBadAuth);
    }
}

// Three families: one whose script the camera lacks, then two asking the
// real commands. The model read through the second is listed only under the
// third, so the third names the camera; a camera answering nothing leaves
// one log line per family and an empty id.
TEST_F(BrisaIdentify, FamiliesInTurn) {
    CTempDir dir;
    dir.copy(BRISA_TEST_DATA_DIR "/identify_three_families.xml", "orvo_model_list.xml");
    startCamera(EAuthScheme::Digest);
    createHandler(dir.path());
    const CAuthentication auth(kUser, kPassword);
    const std::string prefix = "2: queryOrvoDevice:: device IP: " + m_camera->address() + ", Query: ";

    CError result;
    const auto zephyr = std::make_optional(std::make_pair(std::string("Zephyr"), std::string("BR00A1C0FFEE")));
    EXPECT_EQ(query(auth, result), zephyr);
    EXPECT_EQ(result, CError());
    EXPECT_EQ(withoutRequestCauses(m_context->logLines()),
              std::vector<std::string>{prefix + "0/3, Error: CGI request failed !!"});
    EXPECT_EQ(requestCauses(m_context->logLines()).size(), 1u);

    m_camera->faults().add("*", SFault::withStatus(404));
    EXPECT_EQ(query(auth, result), std::nullopt);
    EXPECT_EQ(result, CError());
    const auto lines = withoutRequestCauses(m_context->logLines());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], prefix + "0/3, Error: CGI request failed !!");
    EXPECT_EQ(lines[2], prefix + "1/3, Error: CGI request failed !!");
    EXPECT_EQ(lines[3], prefix + "2/3, Error: CGI request failed !!");
}
