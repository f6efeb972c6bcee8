#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "tools/nvrhost/cli.h"
#include "tools/nvrhost/commandTable.h"

using kestrel::nvrhost::kExitHostError;
using kestrel::nvrhost::kExitSuccess;
using kestrel::nvrhost::RunCli;

namespace {

struct SRun {
    int status;
    std::string out;
    std::string err;
};

SRun run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = RunCli(args, out, err);
    return SRun{status, out.str(), err.str()};
}

std::string fake(const std::string& name) { return std::string(NVRHOST_FAKE_DIR) + "/" + name + ".so"; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

TEST(NvrhostCatalog, JsonListsTheHandlersCatalogue) {
    const SRun r = run({"catalog", "--json", "--plugin", fake("fake_handler"), "--data", "/srv/data/"});
    ASSERT_EQ(r.status, kExitSuccess) << r.err;
    const nlohmann::json want = nlohmann::json::parse(R"({
        "families": ["fakefam", "other"],
        "oems": [{"id": "acme", "name": "Acme Corp"}, {"id": "zeta", "name": "Zeta \"Z\" Ltd"}],
        "models": [{"number": "Acme Corp X100", "oem": "acme", "deviceClass": "camera"},
                   {"number": "Zeta \"Z\" LtdE1", "oem": "zeta", "deviceClass": "encoder"}],
        "defaultAuth": {"user": "admin", "password": "s3cret"}
    })");
    EXPECT_EQ(nlohmann::json::parse(r.out), want) << r.out;
    EXPECT_EQ(r.err, "");  // notices only with -v
}

TEST(NvrhostCatalog, TableAndVerboseLog) {
    const SRun r = run({"-v", "--plugin", fake("fake_handler"), "--data", "/srv/data/", "catalog"});
    ASSERT_EQ(r.status, kExitSuccess) << r.err;
    for (const char* part : {"fakefam", "Acme Corp X100  acme  camera", "Zeta \"Z\" LtdE1  zeta  encoder",
                             "admin  s3cret", "version fake-1"})
        EXPECT_TRUE(contains(r.out, part)) << part << " missing from\n" << r.out;
    // The handler got the data directory without the trailing slash, and
    // work it posted ran before the host let it go.
    EXPECT_TRUE(contains(r.err, "nvrhost: notice: handler: fake handler reads /srv/data\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "nvrhost: notice: handler: posted work ran\n")) << r.err;
}

TEST(NvrhostCatalog, UnusablePluginsFailWithAClearMessage) {
    const struct {
        std::string plugin;
        std::string message;
    } cases[] = {
        {fake("no_such_plugin"), "cannot load plug-in " + fake("no_such_plugin")},
        {fake("fake_handler_v2"), "does not offer interface version 1.0 (it offers 2.0)"},
        {fake("fake_handler_refusing"), "refused interface version 1.0"},
        {fake("fake_handler_no_entry"), "does not export CreateDeviceHandler"},
    };
    for (const auto& c : cases) {
        const SRun r = run({"catalog", "--plugin", c.plugin});
        EXPECT_EQ(r.status, kExitHostError) << c.plugin;
        EXPECT_TRUE(contains(r.err, "nvrhost: ")) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(NvrhostCli, UsageErrorsAndHelp) {
    EXPECT_NE(run({}).status, kExitSuccess);
    EXPECT_NE(run({"catalog", "--bogus"}).status, kExitSuccess);
    const SRun help = run({"--help"});
    EXPECT_EQ(help.status, kExitSuccess);
    EXPECT_TRUE(contains(help.out, "catalog"));
}
