// Profiles kept per process: one parse while the file is unchanged, a new
// one when its text changes, and nothing kept from a failure.
#include <gtest/gtest.h>

#include <string>

#include "orvolib/orvoProfileCache.h"
#include "tests/support/tempDir.h"

using kestrel::orvo_utility::COrvoProfileCache;
using kestrel::test::CTempDir;

namespace {

std::string profileNaming(const std::string& oem) {
    return "<Camera><UnitProperties><UnitOemName><DefaultValue>" + oem +
           "</DefaultValue></UnitOemName></UnitProperties></Camera>";
}

} // namespace

TEST(ProfileCache, ReadsAgainOnlyWhenTheTextChanges) {
    CTempDir dir;
    COrvoProfileCache cache;
    std::string err;
    const std::string path = dir.write("model.xml", profileNaming("Brisa"));
    auto first = cache.get(path, err);
    ASSERT_TRUE(first) << err;
    EXPECT_EQ(cache.get(path, err), first) << "an unchanged profile is not parsed again";

    // Same length, written at once: only the text tells the versions apart.
    dir.write("model.xml", profileNaming("Brism"));
    auto second = cache.get(path, err);
    ASSERT_TRUE(second) << err;
    EXPECT_NE(second, first);
    EXPECT_EQ(second->unitOemName, "Brism");
    EXPECT_EQ(first->unitOemName, "Brisa") << "a record handed out never changes";
}

TEST(ProfileCache, FailuresAreReportedAndNotKept) {
    CTempDir dir;
    COrvoProfileCache cache;
    const std::string path = dir.path() + "/model.xml";
    std::string err;
    EXPECT_FALSE(cache.get(path, err));
    EXPECT_FALSE(err.empty());

    dir.write("model.xml", "<Camera><UnitProperties>");
    err.clear();
    EXPECT_FALSE(cache.get(path, err));
    EXPECT_FALSE(err.empty());

    dir.write("model.xml", profileNaming("Fixed"));
    auto fixed = cache.get(path, err);
    ASSERT_TRUE(fixed) << err;
    EXPECT_EQ(fixed->unitOemName, "Fixed");
}
