// The host program against the real plug-in and the shipped data directory,
// started as a separate process with its built-in defaults.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/tempDir.h"

namespace {

using kestrel::test::CTempDir;

struct SProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `command` through the shell with standard error sent to a file.
SProcessResult runCommand(const std::string& command, const CTempDir& dir) {
    SProcessResult result;
    const std::string errFile = dir.file("stderr.txt");
    FILE* pipe = popen((command + " 2>'" + errFile + "'").c_str(), "r");
    if (!pipe) return result;
    char buf[4096];
    std::size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
    result.status = pclose(pipe);
    std::ifstream errStream(errFile);
    std::stringstream text;
    text << errStream.rdbuf();
    result.err = text.str();
    return result;
}

} // namespace

TEST(NvrhostEndToEnd, CatalogOfTheShippedModelList) {
    CTempDir dir;
    const SProcessResult r = runCommand("cd '" + dir.path() + "' && '" BRISA_BIN_DIR "/nvrhost' catalog --json", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json catalog = nlohmann::json::parse(r.out);

    EXPECT_EQ(catalog["families"], nlohmann::json::parse(R"(["Brisa"])"));
    EXPECT_EQ(catalog["oems"],
              nlohmann::json::parse(R"([{"id": "brisa", "name": "Brisa "}, {"id": "lumeo", "name": "Lumeo "}])"));
    EXPECT_EQ(catalog["defaultAuth"], nlohmann::json::parse(R"({"user": "admin", "password": "brisa1234"})"));

    std::set<std::string> oems;
    for (const auto& oem : catalog["oems"]) oems.insert(oem["id"].get<std::string>());
    std::set<std::string> seen;
    for (const auto& model : catalog["models"]) {
        const std::string number = model["number"].get<std::string>();
        seen.insert(number);
        EXPECT_EQ(oems.count(model["oem"].get<std::string>()), 1u) << number;
        // Only the exact type "encoder" makes an encoder; "ptz" is a camera.
        EXPECT_EQ(model["deviceClass"], number == "Brisa VE-4101" ? "encoder" : "camera") << number;
    }
    for (const char* number : {"Brisa BX-2120", "Brisa DP-3320Z", "Brisa VE-4101", "Lumeo LC-212B"})
        EXPECT_EQ(seen.count(number), 1u) << number << " missing from " << r.out;
}
