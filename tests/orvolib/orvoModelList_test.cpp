// Model list reader: catalogue contents, key rules, query requests, lazy
// section loading and unreadable files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "orvolib/orvoModelList.h"
#include "tests/support/tempDir.h"

using kestrel::orvo_utility::COrvoModelList;
using kestrel::orvo_utility::getOrvoModelListFileName;
using kestrel::orvo_utility::OrvoFamilyName;
using kestrel::orvo_utility::OrvoModelEntry;
using kestrel::orvo_utility::SOrvoUrl;
using kestrel::test::CTempDir;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;

namespace {

// The directory macro and the file name join into one string literal at compile time.
const char kCatalogue[] = BRISA_TEST_DATA_DIR "/model_list_catalogue.xml";

// Built from data and size, so the zero fill of a short family name is kept and not cut at the
// first NUL.
std::string familyText(const OrvoFamilyName& name) { return std::string(name.data(), name.size()); }

// A fresh model list over a copy of the catalogue fixture.
class ModelListCatalogue : public testing::Test {
protected:
    // The catalogue is copied in the constructor body, after list has already been built over the
    // directory, so the list must not read the file until it is first queried.
    ModelListCatalogue() { dir.copy(kCatalogue, "orvo_model_list.xml"); }
    CTempDir dir;
    COrvoModelList list{dir.path()};
};

// The directory is joined with "/" as given, so a trailing slash yields two slashes.
TEST(ModelListFileName, JoinsDirectoryAndFileWithOneSlash) {
    EXPECT_EQ(getOrvoModelListFileName("/data"), "/data/orvo_model_list.xml");
    EXPECT_EQ(getOrvoModelListFileName("/data/"), "/data//orvo_model_list.xml");
    EXPECT_EQ(COrvoModelList("/x").getFileName(), "/x/orvo_model_list.xml");
}

// Each family name is 16 bytes: "Brisa" is 5 bytes plus 11 NULs, "Vela" is 4 plus 12, and a longer
// name keeps its first 16 characters.
TEST_F(ModelListCatalogue, FamiliesAreSortedZeroFilledAndCutTo16) {
    std::vector<std::string> names;
    for (const OrvoFamilyName& name : list.getSupportedFamilies()) names.push_back(familyText(name));
    EXPECT_THAT(names, ElementsAre(std::string("Brisa") + std::string(11, '\0'), "LongFamilyNameOf",
                                   "SixteenCharsName", std::string("Vela") + std::string(12, '\0')));
}

// Keyed by OEM short name. The full name keeps its trailing space, and an OEM without one has an
// empty name.
TEST_F(ModelListCatalogue, FirstOemWithAShortNameCounts) {
    auto oems = list.getSupportedOems();
    ASSERT_EQ(oems.size(), 3u);
    EXPECT_EQ(oems.at("acme").getName(), "Acme ");
    EXPECT_EQ(oems.at("acme").getId(), "acme");
    EXPECT_EQ(oems.at("plain").getName(), "");
    EXPECT_EQ(oems.at("vela").getName(), "Vela ");
}

// A number is the OEM full name followed by the model name, so "Acme " plus "E4" gives "Acme E4",
// and the empty name of plain gives "AX100". The order follows the model names, and the device
// type keeps its case as written.
TEST_F(ModelListCatalogue, ModelNumbersJoinOemFullNameAndModelName) {
    auto entry = [](const char* oem, const char* number, const char* type) {
        return OrvoModelEntry(oem, {number, type});
    };
    EXPECT_THAT(list.getOrvoModelList(),
                ElementsAre(entry("plain", "AX100", "encoder"), entry("acme", "Acme E4", "encoder"),
                            entry("acme", "Acme E5", "Encoder"), entry("acme", "Acme N1", ""),
                            entry("vela", "Vela V1", ""), entry("plain", "X100", "camera"),
                            entry("acme", "Acme Z200", "camera")));
}

TEST_F(ModelListCatalogue, ModelFieldsComeFromTheFirstModelOfAName) {
    // X100 also appears under the Vela family; the first one stays, with its own parents.
    EXPECT_EQ(list.getModelFamiyName("X100"), "Brisa");
    EXPECT_EQ(list.getModelOemShortName("X100"), "plain");
    EXPECT_EQ(list.getModelDeviceType("X100"), "camera");
    EXPECT_EQ(list.getModelProfileName("X100"), "plain_x100.xml");
    EXPECT_EQ(list.getModelFamiyName("V1"), "Vela");
    EXPECT_EQ(list.getModelProfileName("N1"), "");
    // Names match exactly and case-sensitively; misspelt elements are not models.
    for (const char* absent : {"x100", "Acme Z200", "Z20", "lower", ""}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(list.getModelProfileName(absent), "");
        EXPECT_EQ(list.getModelFamiyName(absent), "");
    }
}

// The pair holds the model request first and the serial request second. Parameters keep their file
// order even when empty, and absent protocol and port are empty strings.
TEST_F(ModelListCatalogue, QueryRequestsTakeTheLastElementAndKeepPartsInOrder) {
    auto query = list.getQueryDevice("Brisa");
    const SOrvoUrl& model = query.first;
    EXPECT_EQ(model.baseUrl, "cgi-bin/sdk-get");
    EXPECT_THAT(model.params, ElementsAre(Pair("p1", "model"), Pair("p2", "")));
    EXPECT_THAT(model.searchKeys, ElementsAre("model=", "R=root,T=serial"));
    EXPECT_EQ(model.protocol, "");
    EXPECT_EQ(model.port, "");
    EXPECT_EQ(query.second.baseUrl, "cgi-bin/serial");
    EXPECT_THAT(query.second.searchKeys, ElementsAre("serial="));
}

// A lookup matches the stored 16-character cut, so both the cut and the full 20-character name
// find the family. A shorter prefix or a different case does not.
TEST_F(ModelListCatalogue, QueryRequestsByFamilyName) {
    struct Case {
        const char* family;
        const char* baseUrl;
    } cases[] = {
        {"SixteenCharsName", "cgi-bin/sixteen"},
        {"LongFamilyNameOf", "cgi-bin/long"},  // the 20-character family as the host keeps it
        {"LongFamilyNameOf20Ch", "cgi-bin/long"},
        {"LongFamilyName", ""},  // a shorter prefix is not a cut name
        {"brisa", ""},
        {"Nope", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        EXPECT_EQ(list.getQueryDevice(c.family).first.baseUrl, c.baseUrl);
    }
}

TEST_F(ModelListCatalogue, CredentialsComeFromTheLastElements) {
    EXPECT_EQ(list.getDefaultAuthentication(), std::make_pair(std::string("admin"), std::string("secret")));
    SOrvoUrl test = list.getTestAuthentication();
    EXPECT_EQ(test.baseUrl, "cgi-bin/auth");
    EXPECT_THAT(test.searchKeys, ElementsAre("ok="));
}

// Four threads make their first queries at the same time, and each must see all 7 models of the
// catalogue.
TEST_F(ModelListCatalogue, ConcurrentFirstQueriesAgree) {
    std::vector<std::thread> threads;
    std::vector<std::size_t> modelCounts(4);
    for (std::size_t i = 0; i < modelCounts.size(); ++i) {
        threads.emplace_back([&, i] {
            list.getSupportedFamilies();
            list.getDefaultAuthentication();
            modelCounts[i] = list.getOrvoModelList().size();
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_THAT(modelCounts, testing::Each(7u));
}

// Every query of a model list that cannot be read answers empty and says why
// on standard error.
void expectEmptyWithMessage(COrvoModelList& list, const std::string& message) {
    auto expectMessage = [&](auto query) {
        testing::internal::CaptureStderr();
        const bool empty = query();
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(message));
        EXPECT_TRUE(empty);
    };
    expectMessage([&] { return list.getSupportedFamilies().empty(); });
    expectMessage([&] { return list.getSupportedOems().empty(); });
    expectMessage([&] { return list.getOrvoModelList().empty(); });
    expectMessage([&] { return list.getModelProfileName("X100").empty(); });
    expectMessage([&] { return list.getQueryDevice("Brisa").first.baseUrl.empty(); });
    expectMessage([&] { return list.getDefaultAuthentication().first.empty(); });
    expectMessage([&] { return list.getTestAuthentication().baseUrl.empty(); });
}

// A missing file, text that is not XML, a truncated document and a wrong root element all leave
// every query empty.
TEST(ModelListUnreadable, EveryQueryIsEmptyAndReported) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        const char* message;
    } cases[] = {
        {"missing", nullptr, "model list not found: "},
        {"not xml", "Family name=Brisa\n", "Document not parsed successfully. \n"},
        {"truncated", "<ModelList><Family name=\"Brisa\">", "Document not parsed successfully. \n"},
        {"wrong root", "<modellist><Family name=\"Brisa\"/></modellist>",
         "document of the wrong type, root node != ModelList"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        // A null content leaves the directory without the file.
        if (c.content) dir.write("orvo_model_list.xml", c.content);
        COrvoModelList list(dir.path());
        expectEmptyWithMessage(list, c.message);
    }
}

// With a report set, the failure goes there with libxml2's own words, and
// nothing reaches standard error.
TEST(ModelListUnreadable, AReportTakesTheMessages) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        const char* line;     // after the file name
    } cases[] = {
        {"missing", nullptr, "model list not found: "},
        {"truncated", "<ModelList><Family name=\"Brisa\">",
         " unreadable: Document not parsed successfully. (Premature end of data in tag Family line 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        if (c.content) dir.write("orvo_model_list.xml", c.content);
        COrvoModelList list(dir.path());
        std::vector<std::string> lines;
        // Collects each reported line in place of standard error.
        list.setReport([&lines](const std::string& line) { lines.push_back(line); });
        testing::internal::CaptureStderr();
        EXPECT_TRUE(list.getSupportedFamilies().empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // One query of an unreadable file reports exactly one line, which names the full file
        // path.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr(c.line));
        EXPECT_THAT(lines[0], HasSubstr(dir.path() + "/orvo_model_list.xml"));
    }
}

TEST(ModelListLoading, LoadedSectionsStayAndEmptySectionsAreReadAgain) {
    CTempDir dir;
    dir.write("orvo_model_list.xml",
              "<ModelList><Family name=\"Brisa\"><OEM short_name=\"a\" full_name=\"A\">"
              "<Model name=\"M1\"/></OEM></Family></ModelList>");
    COrvoModelList list(dir.path());
    EXPECT_EQ(list.getOrvoModelList().size(), 1u);
    EXPECT_EQ(list.getDefaultAuthentication().first, "");

    dir.write("orvo_model_list.xml",
              "<ModelList><Family name=\"Other\"><OEM short_name=\"b\" full_name=\"B\">"
              "<Model name=\"M2\"/><Model name=\"M3\"/></OEM></Family>"
              "<DefaultAuth uid=\"root\" passwd=\"pw\"/></ModelList>");
    // The model section was loaded from the first file, so rewriting the file does not change it,
    // and M1 stays in the Brisa family.
    EXPECT_EQ(list.getOrvoModelList().size(), 1u);  // loaded before: kept
    EXPECT_EQ(list.getModelFamiyName("M1"), "Brisa");
    // This section was empty on the first read, so it is read again from the new file.
    EXPECT_EQ(list.getDefaultAuthentication().first, "root");  // empty before: read again
    // c_str stops at the first zero-fill byte, so the 16-byte name compares as "Other". Families
    // were never read before, so they come from the new file.
    EXPECT_EQ(familyText(list.getSupportedFamilies().at(0)).c_str(), std::string("Other"));  // never read before
}

} // namespace
