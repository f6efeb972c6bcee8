// The plug-in as a host uses it: opened with dlopen, its exported version
// data and entry point, its dynamic symbol table, and the handler's
// catalogue built from a model list in the host's data directory.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <cstdarg>
#include <cstdio>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hostapi/handlerapi.h"
#include "tests/support/tempDir.h"

using namespace kestrel::device_handler;
using kestrel::test::CTempDir;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

const char kPluginPath[] = BRISA_LIB_DIR "/libbrisahandler.so";
const char kCatalogue[] = BRISA_TEST_DATA_DIR "/model_list_catalogue.xml";

// A host's handler context: a data directory, a counter that tells when
// the handler deleted the context, and the failures the handler logged.
class CTestHandlerContext : public IHandlerContext {
public:
    // The deleted and failures pointers are borrowed from the test and must outlive the context.
    // When failures is null, logging is dropped.
    CTestHandlerContext(std::string directory, int* deleted, std::vector<std::string>* failures = nullptr)
        : m_directory(std::move(directory)), m_deleted(deleted), m_failures(failures) {}
    // Each destruction bumps the test's counter, which shows who deleted the context and when.
    ~CTestHandlerContext() override { ++*m_deleted; }
    void log(int level, const char* format, ...) override {
        // Only levels 2 and above are kept. The message is formatted into 1024 bytes, and
        // vsnprintf truncates anything longer.
        if (!m_failures || level < 2) return;
        char line[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        m_failures->push_back(line);
    }
    void post(const CFunction& function) override { function(); }
    CString getDataDirectory() override { return CString(m_directory); }

private:
    std::string m_directory;
    int* m_deleted;
    std::vector<std::string>* m_failures;
};

class BrisaPlugin : public testing::Test {
protected:
    // The library is opened once for the whole suite. If dlsym fails, s_create stays null, and
    // ExportsItsVersionData reports it.
    static void SetUpTestSuite() {
        s_handle = dlopen(kPluginPath, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_handle, nullptr) << dlerror();
        s_create = reinterpret_cast<CreateDeviceHandlerFn>(dlsym(s_handle, "CreateDeviceHandler"));
    }
    static void TearDownTestSuite() {
        if (s_handle) dlclose(s_handle);
    }

    // The exported symbol is a `const char*` variable, so dlsym returns the address of that
    // pointer, which is then dereferenced. An absent symbol gives null.
    static const char* stringSymbol(const char* name) {
        const auto* slot = static_cast<const char* const*>(dlsym(s_handle, name));
        return slot ? *slot : nullptr;
    }

    // A handler over a data directory holding the catalogue fixture.
    std::unique_ptr<IDeviceHandler> catalogueHandler() {
        // The fixture is copied under the file name the handler reads from the data directory,
        // which is the name quoted in the missing-list failure. m_dir is new for each test.
        m_dir.copy(kCatalogue, "orvo_model_list.xml");
        // The unique_ptr deletes the handler, and the handler deletes the context it owns.
        return std::unique_ptr<IDeviceHandler>(s_create(new CTestHandlerContext(m_dir.path(), &m_deleted), 1, 0));
    }

    static void* s_handle;
    static CreateDeviceHandlerFn s_create;
    CTempDir m_dir;
    int m_deleted = 0;
};
void* BrisaPlugin::s_handle = nullptr;
CreateDeviceHandlerFn BrisaPlugin::s_create = nullptr;

std::vector<std::string> strings(const CVector<CString>& list) {
    std::vector<std::string> out;
    for (const CString& s : list) out.push_back(s.str());
    return out;
}

TEST_F(BrisaPlugin, ExportsItsVersionData) {
    EXPECT_STREQ(stringSymbol("Handler_Version"), "1.0.0/0");
    EXPECT_STREQ(stringSymbol("Handler_Build_Date"), "1383737945");
    EXPECT_STREQ(stringSymbol("Handler_Build_Id"), "4.4.0.2001004");
    // The interface versions form a null-terminated array of strings. Here that is one entry
    // followed by a null.
    const auto* versions = static_cast<const char* const*>(dlsym(s_handle, "Handler_Interface_Versions"));
    ASSERT_NE(versions, nullptr);
    EXPECT_STREQ(versions[0], "1.0");
    EXPECT_EQ(versions[1], nullptr);
    EXPECT_NE(s_create, nullptr);
}

TEST_F(BrisaPlugin, ExportsNoOtherDefinedSymbol) {
    // nm -D --defined-only lists only the dynamic symbols the library defines, each as address,
    // type and name, so the set must be exactly the five exports.
    const std::string command = std::string(BRISA_NM) + " -D --defined-only " + kPluginPath;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    // A non-zero exit status from nm fails the test, and its output is printed.
    ASSERT_EQ(pclose(pipe), 0) << output;
    std::set<std::string> names;
    std::istringstream lines(output);
    std::string address, type, name;
    while (lines >> address >> type >> name) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"CreateDeviceHandler", "Handler_Build_Date", "Handler_Build_Id",
                                            "Handler_Interface_Versions", "Handler_Version"}));
}

TEST_F(BrisaPlugin, CreatesAHandlerForInterface10Only) {
    struct Version {
        int major;
        int minor;
    } refused[] = {{1, 1}, {2, 0}, {0, 0}, {0, 1}};
    for (const Version& v : refused) {
        SCOPED_TRACE(std::to_string(v.major) + "." + std::to_string(v.minor));
        // These contexts live on the stack, and their destructors run at the end of each
        // iteration. A count of 4 therefore means each was destroyed exactly once.
        CTestHandlerContext context(m_dir.path(), &m_deleted);
        EXPECT_EQ(s_create(&context, v.major, v.minor), nullptr);
    }
    EXPECT_EQ(m_deleted, static_cast<int>(std::size(refused)));  // only by this test

    m_deleted = 0;
    IDeviceHandler* handler = s_create(new CTestHandlerContext(m_dir.path(), &m_deleted), 1, 0);
    ASSERT_NE(handler, nullptr);
    // An accepted handler keeps its context alive until it is itself deleted.
    EXPECT_EQ(m_deleted, 0);
    delete handler;
    EXPECT_EQ(m_deleted, 1);  // the handler owned the context
}

TEST_F(BrisaPlugin, FamiliesAreCutTo16Characters) {
    auto handler = catalogueHandler();
    std::vector<std::pair<std::string, unsigned>> families;
    // length() is recorded next to the text, so a cut name shows as 16 characters. For example, a
    // longer family name comes back as "LongFamilyNameOf".
    for (const CFamilyId& family : handler->getSupportedFamilies()) families.emplace_back(family.str(), family.length());
    EXPECT_THAT(families, ElementsAre(std::make_pair("Brisa", 5u), std::make_pair("LongFamilyNameOf", 16u),
                                      std::make_pair("SixteenCharsName", 16u), std::make_pair("Vela", 4u)));
}

TEST_F(BrisaPlugin, OemsAndModelNumbers) {
    auto handler = catalogueHandler();
    EXPECT_THAT(strings(handler->getSupportedOemIds()), ElementsAre("acme", "plain", "vela"));
    const COemInfo* acme = handler->getOemInfo("acme");
    ASSERT_NE(acme, nullptr);
    // The name keeps its trailing space as it stands in the catalogue.
    EXPECT_EQ(acme->getName(), "Acme ");
    // Repeated lookups return the same pointer. Ids are matched case-sensitively, so "Acme" finds
    // nothing.
    EXPECT_EQ(handler->getOemInfo("acme"), acme);
    EXPECT_EQ(handler->getOemInfo("Acme"), nullptr);
    EXPECT_THAT(strings(handler->getSupportedModelNums()),
                ElementsAre("AX100", "Acme E4", "Acme E5", "Acme N1", "Vela V1", "X100", "Acme Z200"));
}

TEST_F(BrisaPlugin, ModelInfoByNumberOrName) {
    auto handler = catalogueHandler();
    struct Case {
        const char* asked;
        const char* modelNum;  // null: no model
        const char* oem;
        DeviceClass deviceClass;
    } cases[] = {
        {"X100", "X100", "plain", DeviceClass_Camera},  // exact, although AX100 contains it
        {"AX100", "AX100", "plain", DeviceClass_Encoder},
        {"Acme E4", "Acme E4", "acme", DeviceClass_Encoder},
        {"E5", "Acme E5", "acme", DeviceClass_Camera},  // "Encoder" is not "encoder"
        {"Z200", "Acme Z200", "acme", DeviceClass_Camera},
        {"Acme Z200", "Acme Z200", "acme", DeviceClass_Camera},
        {"V1", "Vela V1", "vela", DeviceClass_Camera},
        {"", "AX100", "plain", DeviceClass_Encoder},  // the first model number
        {"Z300", nullptr, nullptr, DeviceClass_Camera},
        {"acme z200", nullptr, nullptr, DeviceClass_Camera},
    };
    // An exact model number wins. Otherwise a model whose number contains the asked text is taken:
    // "E5" gives "Acme E5". An empty name gives the first model, and matching is case-sensitive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const CModelInfo* info = handler->getModelInfo(c.asked);
        if (!c.modelNum) {
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->getModelNum(), c.modelNum);
        EXPECT_EQ(info->getOem().getId(), c.oem);
        EXPECT_EQ(info->getDeviceClass(), c.deviceClass);
    }
}

TEST_F(BrisaPlugin, DefaultCredentialsForEveryModel) {
    auto handler = catalogueHandler();
    // Known, unknown and empty model names all get the same default credentials.
    for (const char* model : {"X100", "Acme Z200", "unknown", ""}) {
        SCOPED_TRACE(model);
        CAuthentication auth = handler->getDefaultAuthentication(model);
        EXPECT_TRUE(auth.isSet());
        EXPECT_EQ(auth.getUsername(), "admin");
        EXPECT_EQ(auth.getPassword(), "secret");
    }
}

// The handler says so through the host's log, and nothing reaches the
// terminal: neither its own words nor libxml2's.
TEST_F(BrisaPlugin, MissingModelListGivesAnEmptyCatalogue) {
    std::vector<std::string> failures;
    // stderr is captured only around creation, so any print from the handler or from libxml2 while
    // loading would show up here.
    testing::internal::CaptureStderr();
    std::unique_ptr<IDeviceHandler> handler(
        s_create(new CTestHandlerContext(m_dir.path(), &m_deleted, &failures), 1, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(failures.empty());
    // Each logged failure must be this one message naming the expected file path.
    EXPECT_THAT(failures, testing::Each("COrvoModelList: model list not found: " + m_dir.path() +
                                        "/orvo_model_list.xml"));
    ASSERT_NE(handler, nullptr);
    EXPECT_THAT(handler->getSupportedFamilies().toStd(), IsEmpty());
    EXPECT_THAT(strings(handler->getSupportedOemIds()), IsEmpty());
    EXPECT_THAT(strings(handler->getSupportedModelNums()), IsEmpty());
    EXPECT_EQ(handler->getModelInfo(""), nullptr);
    // Even with no catalogue, the credentials come back set, with an empty username and password.
    CAuthentication auth = handler->getDefaultAuthentication("X100");
    EXPECT_TRUE(auth.isSet());
    EXPECT_EQ(auth.getUsername(), "");
    EXPECT_EQ(auth.getPassword(), "");
}

TEST_F(BrisaPlugin, RefusalsAnswerOnceBeforeReturning) {
    auto handler = catalogueHandler();
    std::vector<CError> answers;
    CCallback record = [&](const CError& e) { answers.push_back(e); };
    CVector<CDiscovered> found;
    // Both calls are refusals. Their answers are checked right away with no waiting, so each
    // callback must have run once before its call returned.
    handler->findDevices(CTime(), CAuthentication("u", "p"), found, record);
    handler->testAuthentication("127.0.0.1", CAuthentication(), record);
    EXPECT_THAT(answers, ElementsAre(CError(3, 3, "Feature not supported yet"), CError(11, 3, "No auth set!")));
    handler->shutdownHandler();
    // A second shutdownHandler is called on an already shut-down handler before the unique_ptr
    // deletes it.
    handler->shutdownHandler();
}

} // namespace
