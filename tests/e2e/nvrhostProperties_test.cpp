// nvrhost get and set, started as separate processes with the real plug-in
// and the shipped data, against a simulated camera in this process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/e2e/nvrhostProcess.h"
#include "tests/support/tempDir.h"
#include "tools/camsim/cameraSimulator.h"

namespace {

using kestrel::test::CTempDir;

using Json = nlohmann::json;

class NvrhostProperties : public testing::Test {
protected:
    NvrhostProperties() {
        kestrel::camsim::SSimulatorOptions options;
        options.model = "BX-2120";
        options.user = "admin";
        options.password = "brisa1234";  // the model list's default credentials
        m_camera = std::make_unique<kestrel::camsim::CCameraSimulator>(options);
        m_camera->start();
    }

    // nvrhost with the test's database, the command and its arguments.
    SProcessResult run(const std::string& arguments) {
        return RunProcess("'" BRISA_BIN_DIR "/nvrhost' --plugin '" BRISA_LIB_DIR "/libbrisahandler.so' --data '"
                          BRISA_DATA_DIR "' --db '" + m_dir.file("host.db") + "' " + arguments,
                          m_dir);
    }

    // The JSON answer of a command, keyed by name; `status` is the exit
    // status it must end with.
    std::map<std::string, Json> runJson(const std::string& arguments, int status = 0) {
        const SProcessResult r = run(arguments + " --json");
        EXPECT_EQ(r.status, status) << r.err;
        std::map<std::string, Json> byName;
        const Json list = Json::parse(r.out, nullptr, false);
        EXPECT_TRUE(list.is_array()) << r.out;
        for (const Json& item : list)
            byName[item["name"].get<std::string>()] = item;
        return byName;
    }

    std::string address() const { return m_camera->address(); }

    CTempDir m_dir;
    std::unique_ptr<kestrel::camsim::CCameraSimulator> m_camera;
};

TEST_F(NvrhostProperties, GetAnswersEachPropertyWithItsRangeOrItsError) {
    // One property fails: exit status 1.
    auto props = runJson("get " + address() +
                             " UnitModelName VpaBrightness:camera=0 InterfaceBandwidthCap:interface=0 UnitSerial"
                             " CameraName:camera=-1",
                         1 << 8);
    EXPECT_EQ(props["UnitModelName"]["values"], Json::parse(R"(["BX-2120"])"));
    EXPECT_EQ(props["UnitModelName"]["range"], Json::parse(R"({"kind": "empty"})"));
    EXPECT_FALSE(props["UnitModelName"].contains("error"));
    EXPECT_EQ(props["VpaBrightness"]["params"], Json::parse(R"({"camera": "0"})"));
    EXPECT_EQ(props["VpaBrightness"]["range"]["kind"], "stepped");
    EXPECT_EQ(props["InterfaceBandwidthCap"]["range"]["kind"], "list");
    EXPECT_FALSE(props["UnitSerial"].contains("error"));
    EXPECT_EQ(props["CameraName"]["error"]["code"], 15);

    const SProcessResult table = run("get " + address() + " UnitModelName VideoCodecProfile:camera=0");
    EXPECT_EQ(table.status, 1 << 8) << table.err;
    EXPECT_NE(table.out.find("BX-2120"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("error 3/3: property not supported"), std::string::npos) << table.out;
    EXPECT_NE(table.err.find("1 of 2 properties failed"), std::string::npos) << table.err;
}

TEST_F(NvrhostProperties, SetWritesAndShowsTheCamerasNewState) {
    auto written = runJson("set " + address() + " VpaBrightness=70:camera=0 UnitOemName=Acme", 1 << 8);
    EXPECT_EQ(written["VpaBrightness"]["values"], Json::parse(R"(["70"])"));
    EXPECT_EQ(written["UnitOemName"]["error"]["text"], "Unsupported operation");

    auto read = runJson("get " + address() + " VpaBrightness:camera=0");
    EXPECT_EQ(read["VpaBrightness"]["values"], Json::parse(R"(["70"])"));
}

TEST_F(NvrhostProperties, AllReadsEveryListedProperty) {
    auto props = runJson("get " + address() + " --all");
    for (const char* name : {"UnitProperties", "UnitSerial", "CameraName", "VpaBrightness", "LensAutoFocus",
                             "DryContactInputState"})
        EXPECT_EQ(props.count(name), 1u) << name;
    // The camera has no PTZ head: its list is left out, not shown failed.
    EXPECT_EQ(props.count("PtzProperties"), 0u);
}

TEST_F(NvrhostProperties, BatchesThatCannotRunFailAsAWhole) {
    const std::string cases[] = {
        "set " + address() + " VpaBrightness",           // no value
        "get " + address(),                               // nothing to read
        "get " + address() + " --all --password wrong",  // the camera refuses everything
        "get " + address() + " Unit:camera",              // parameter without a value
    };
    for (const std::string& arguments : cases) {
        const SProcessResult r = run(arguments);
        EXPECT_NE(r.status, 0) << arguments;
        EXPECT_FALSE(r.err.empty()) << arguments;
    }
}

} // namespace
