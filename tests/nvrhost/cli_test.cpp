/*
 * Drives the nvrhost command line through RunCli with lists of arguments, captures what it writes
 * and the exit status it returns, and checks that text. The catalog command runs against fake
 * handler plug-ins built for the tests. Other cases cover usage errors and the statuses that CLI11
 * failures map to. The address normaliser and the property catalogue are called directly with
 * inputs each must accept or refuse. Refusals arrive as CUsageError, whose message is matched
 * either by a fragment or in full.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "tools/nvrhost/cli.h"
#include "tools/nvrhost/commandTable.h"
#include "tools/nvrhost/deviceOptions.h"
#include "tools/nvrhost/hostError.h"
#include "tools/nvrhost/propertyCatalog.h"

using kestrel::nvrhost::kExitHostError;
using kestrel::nvrhost::kExitSuccess;
using kestrel::nvrhost::RunCli;

namespace {

struct SRun {
    int status;
    std::string out;
    std::string err;
};

// RunCli writes into the streams it is given rather than into the process's own, so each run's
// output can be compared as plain strings.
SRun run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = RunCli(args, out, err);
    return SRun{status, out.str(), err.str()};
}

// Builds the path of a fake plug-in under NVRHOST_FAKE_DIR; the load test expects no file to exist
// for the "no_such_plugin" name.
std::string fake(const std::string& name) { return std::string(NVRHOST_FAKE_DIR) + "/" + name + ".so"; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

} // namespace

// The output is compared as parsed JSON, so spacing and key order do not count; the OEM name with
// quotes checks that they are escaped.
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

// Global options may come before the command. Table rows separate their columns with two spaces,
// and -v sends notices to the error stream.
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

// Each plug-in here must end the run with the host-error status, an "nvrhost: " message naming the
// cause and nothing on standard output. They are a missing file, one offering or refusing another
// interface version, and one without the entry point.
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

// Running with no arguments and running with an unknown option both fail, while --help succeeds
// and lists the catalog command.
TEST(NvrhostCli, UsageErrorsAndHelp) {
    EXPECT_NE(run({}).status, kExitSuccess);
    EXPECT_NE(run({"catalog", "--bogus"}).status, kExitSuccess);
    const SRun help = run({"--help"});
    EXPECT_EQ(help.status, kExitSuccess);
    EXPECT_TRUE(contains(help.out, "catalog"));
}

// CLI11 ends a parse with codes of its own; nvrhost's callers see the
// documented ones.
TEST(NvrhostCli, ExitStatusesAreTheDocumentedOnes) {
    // Every kind of usage error here ends with status 2, and the help text must list what status 3
    // means.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "3  the plug-in, its data folder or the configuration database is unusable"},
        {{"bogus"}, 2, "unknown command 'bogus'; the commands are catalog, identify, get, set, properties"},
        {{"--plugin", fake("fake_handler"), "frobnicate", "x"}, 2, "unknown command 'frobnicate'"},
        {{}, 2, "A subcommand is required"},
        {{"get"}, 2, "address is required"},                          // CLI11 106
        {{"catalog", "extra"}, 2, "The following argument was not expected: extra"},  // 109
        {{"get", "127.0.0.1:0", "UnitSerial"}, 2, "port '0' is not a number from 1 to 65535"},  // 105
        {{"get", "10.0.0.1", "UnitSerial", "--user"}, 2, "--user"},  // 114: no value
        {{"get", "10.0.0.1", "UnitSerial", "--password", "a", "--password-file", "/f"}, 2, "excludes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(nothing)") : c.args[0]);
        const SRun r = run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Help goes to standard output and errors go to the error stream, so both are searched for
        // the expected text.
        EXPECT_TRUE(contains(r.out + r.err, c.says)) << r.out << r.err;
    }
}

// Accepted forms: a scheme written in any case is dropped along with a trailing slash, surrounding
// spaces are trimmed, a port loses its leading zeros (080 becomes 80), and IPv6 hosts keep their
// brackets.
TEST(NvrhostCli, AddressesAsPeopleTypeThem) {
    const std::pair<const char*, const char*> taken[] = {
        {"10.0.0.5", "10.0.0.5"},
        {"10.0.0.5:8080", "10.0.0.5:8080"},
        {"http://127.0.0.1:34567/", "127.0.0.1:34567"},
        {"HTTP://camera.local", "camera.local"},
        {" cam-7:080 ", "cam-7:80"},
        {"[::1]:8080", "[::1]:8080"},
        {"http://[fe80::1]/", "[fe80::1]"},
    };
    for (const auto& t : taken) EXPECT_EQ(kestrel::nvrhost::NormalizeDeviceAddress(t.first), t.second) << t.first;

    // Each refused address must throw a CUsageError whose message holds the given fragment.
    const std::pair<const char*, const char*> refused[] = {
        {"", "no camera address given"},
        {"10.0.0.5:0", "not a number from 1 to 65535"},
        {"10.0.0.5:65536", "not a number from 1 to 65535"},
        {"10.0.0.5:http", "not a number from 1 to 65535"},
        {"10.0.0.5:", "not a number from 1 to 65535"},
        {"https://10.0.0.5/", "plain HTTP"},
        {"rtsp://10.0.0.5/", "plain HTTP"},
        {"http://10.0.0.5/cgi-bin/get", "has a path"},
        {"http://admin:pw@10.0.0.5/", "not in the address"},
        {"::1", "in brackets"},
        {"[::1", "never closes"},
        {":8080", "names no host"},
        {"cam era", "not a host name or address"},
    };
    for (const auto& r : refused) {
        try {
            kestrel::nvrhost::NormalizeDeviceAddress(r.first);
            // Reached only when normalising did not throw.
            ADD_FAILURE() << "'" << r.first << "' taken";
        } catch (const kestrel::nvrhost::CUsageError& e) {
            EXPECT_TRUE(contains(e.what(), r.second)) << r.first << ": " << e.what();
        }
    }
}

// suggest() matches names regardless of case and corrects a swapped pair of letters. It returns an
// empty string when no name is close, as for "Zoom".
TEST(NvrhostCli, PropertyNamesAndParametersAreThoseOfTheInterface) {
    using kestrel::nvrhost::CPropertyCatalog;
    EXPECT_EQ(CPropertyCatalog::suggest("vpabrightness"), "VpaBrightness");
    EXPECT_EQ(CPropertyCatalog::suggest("CameraNmae"), "CameraName");
    EXPECT_EQ(CPropertyCatalog::suggest("Zoom"), "");
    const struct {
        std::string name;
        kestrel::nvrhost::Params params;
        const char* refusal;  // null: taken
    } cases[] = {
        {"VideoCodecBitRate", {{"camera", "0"}, {"stream", "0/H264/0"}}, nullptr},
        {"UnitSerial", {}, nullptr},
        {"unitserial", {}, "unknown property 'unitserial'; did you mean UnitSerial?"},
        {"Brightness", {}, "unknown property 'Brightness'; did you mean VpaBrightness?"},
        {"Xyzzy", {}, "unknown property 'Xyzzy'"},
        {"UnitSerial", {{"camera", "0"}}, "unknown parameter 'camera': UnitSerial takes no parameters"},
        {"VideoCodecBitRate", {{"camera", "0"}, {"steam", "0/H264/0"}},
         "unknown parameter 'steam' for VideoCodecBitRate; did you mean stream? (it takes camera,stream)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // check() throws CUsageError on refusal. The message is compared whole, including the
            // suggestions for misspelt names and parameters.
            CPropertyCatalog::check(c.name, c.params);
            // Reaching this line means the name and parameters were accepted, which only the cases
            // without a refusal expect.
            EXPECT_EQ(c.refusal, nullptr);
        } catch (const kestrel::nvrhost::CUsageError& e) {
            ASSERT_NE(c.refusal, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()), c.refusal);
        }
    }
}
