/*
 * Exercises CConfigDb, an SQLite store that holds string and single-char values per key space. A
 * key space is either a device address or one input of a device, given by class and index. Setters
 * and getters return a CError that is false on success, so EXPECT_FALSE marks a call that is
 * expected to work. The tests cover values surviving a reopen and a killed writer, type mismatches
 * and missing keys, arbitrary bytes through a key-space proxy, and the separation of the spaces
 * CHostDeviceContext hands out. They also cover concurrent connections and the files that Open or
 * writes must refuse.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/tempDir.h"
#include "tools/nvrhost/configDb.h"
#include "tools/nvrhost/hostDeviceContext.h"

using namespace kestrel::nvrhost;
using kestrel::test::CTempDir;
using kestrel::device_handler::CString;
using kestrel::device_handler::IConfigDbProxy;
using kestrel::device_handler::InputClass_Audio;
using kestrel::device_handler::InputClass_Video;

namespace {

// How long the parent waits for the writing child to report its commit.
constexpr int kChildReportTimeoutMs = 30000;

// Reports an open failure to the test but still returns the null pointer, so callers follow it
// with ASSERT_TRUE.
std::shared_ptr<CConfigDb> open(const std::string& path) {
    CError error;
    std::shared_ptr<CConfigDb> db = CConfigDb::Open(path, error);
    EXPECT_TRUE(db) << error;
    return db;
}

// Device key space shared by the tests that need only one.
const SKeySpace kCamera = SKeySpace::Device("10.0.0.5");

} // namespace

// The first connection lives in its own block, so it is closed before the file is opened again.
TEST(ConfigDb, KeepsValuesAcrossReopen) {
    CTempDir dir;
    const std::string path = dir.file("host.db");
    {
        std::shared_ptr<CConfigDb> db = open(path);
        ASSERT_TRUE(db);
        EXPECT_FALSE(db->setString(kCamera, "dhDevice_model", "X100"));
        EXPECT_FALSE(db->setScalarChar(SKeySpace::Input("10.0.0.5", InputClass_Video, 0), "ptz_enabled", 1));
        // Writing the same key again replaces its value, so the reopened file reads X200.
        EXPECT_FALSE(db->setString(kCamera, "dhDevice_model", "X200"));  // replaces
    }
    std::shared_ptr<CConfigDb> db = open(path);
    ASSERT_TRUE(db);
    std::string model;
    EXPECT_FALSE(db->getString(kCamera, "dhDevice_model", model));
    EXPECT_EQ(model, "X200");
    char ptz = 0;
    EXPECT_FALSE(db->getScalarChar(SKeySpace::Input("10.0.0.5", InputClass_Video, 0), "ptz_enabled", ptz));
    EXPECT_EQ(ptz, 1);
}

// The writes are committed in a child process, which is then killed with SIGKILL so that no
// destructor or close runs. Reopening the file in the parent must still find every one of them.
TEST(ConfigDb, KeepsCommittedWritesWhenTheWriterIsKilled) {
    CTempDir dir;
    const std::string path = dir.file("host.db");
    // The child reports success through this pipe as one byte, y or n.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The writer: commits, says so, then waits to be killed with its
        // connection still open and the log not checkpointed.
        close(report[0]);
        CError error;
        std::shared_ptr<CConfigDb> db = CConfigDb::Open(path, error);
        bool ok = static_cast<bool>(db);
        // Twenty string writes, stopping at the first failure.
        for (int i = 0; ok && i < 20; ++i) ok = !db->setString(kCamera, "preset_" + std::to_string(i), "name " + std::to_string(i));
        ok = ok && !db->setScalarChar(kCamera, "ptz_enabled", 1);
        const char verdict = ok ? 'y' : 'n';
        // _exit ends the child without running the exit handlers it inherited from the test
        // process.
        if (write(report[1], &verdict, 1) != 1) _exit(1);
        // Waits for the signal instead of exiting, which keeps the connection open.
        for (;;) pause();
    }
    // With the parent's write end closed, a child that dies before writing yields end of file.
    // read then returns 0, so verdict stays 0.
    close(report[1]);
    pollfd ready{report[0], POLLIN, 0};
    char verdict = 0;
    // If nothing arrives within the timeout, poll returns 0 and verdict stays 0.
    if (poll(&ready, 1, kChildReportTimeoutMs) == 1 && read(report[0], &verdict, 1) != 1) verdict = 0;
    close(report[0]);
    // The child is killed whatever it reported, so it never outlives the test.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Confirms that the child ended by the signal rather than by an exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(verdict, 'y') << "the writer did not report its commit";

    std::shared_ptr<CConfigDb> db = open(path);
    ASSERT_TRUE(db);
    for (int i = 0; i < 20; ++i) {
        std::string name;
        EXPECT_FALSE(db->getString(kCamera, "preset_" + std::to_string(i), name));
        EXPECT_EQ(name, "name " + std::to_string(i));
    }
    char ptz = 0;
    EXPECT_FALSE(db->getScalarChar(kCamera, "ptz_enabled", ptz));
    EXPECT_EQ(ptz, 1);
}

TEST(ConfigDb, RefusesReadsOfTheOtherTypeAndMissingKeys) {
    // An in-memory database, so no file is involved.
    std::shared_ptr<CConfigDb> db = open(":memory:");
    ASSERT_TRUE(db);
    ASSERT_FALSE(db->setString(kCamera, "text", "hello"));
    ASSERT_FALSE(db->setScalarChar(kCamera, "flag", 'x'));

    char scalar = 'u';
    // A type mismatch gives code 13 and a missing key gives code 8, both with origin 1. In both
    // cases the output variable keeps its old value.
    EXPECT_EQ(db->getScalarChar(kCamera, "text", scalar), CError(13, 1, "key text holds a string, not a scalar"));
    EXPECT_EQ(scalar, 'u');
    std::string text = "untouched";
    EXPECT_EQ(db->getString(kCamera, "flag", text), CError(13, 1, "key flag holds a scalar, not a string"));
    EXPECT_EQ(db->getString(kCamera, "nothing", text), CError(8, 1, "key not found: nothing"));
    EXPECT_EQ(db->getScalarChar(kCamera, "nothing", scalar), CError(8, 1, "key not found: nothing"));
    EXPECT_EQ(text, "untouched");

    // A write gives the key its new type.
    ASSERT_FALSE(db->setScalarChar(kCamera, "text", 3));
    EXPECT_FALSE(db->getScalarChar(kCamera, "text", scalar));
    EXPECT_EQ(scalar, 3);
    // After the scalar write, the key can no longer be read as a string.
    EXPECT_EQ(db->getString(kCamera, "text", text).getCode(), 13);
}

TEST(ConfigDb, OddKeysAndValuesRoundTripUnchanged) {
    std::shared_ptr<CConfigDb> db = open(":memory:");
    ASSERT_TRUE(db);
    // The proxy is bound to kCamera and takes its keys and values as CString.
    std::unique_ptr<IConfigDbProxy> proxy(db->createProxy(kCamera));

    std::string binary;
    // Holds the bytes 1 to 255.
    for (int i = 1; i < 256; ++i) binary += static_cast<char>(i);
    std::string longText;
    while (longText.size() < (1u << 20)) longText += "0123456789abcdef";
    // Quotes, SQL text, printf specifiers, UTF-8, nearly every byte value, a 10000-byte key with a
    // 1 MiB value, and empty keys and values must all come back byte for byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"it's", "\"double\" and 'single' quotes"},
        {"'; DROP TABLE config_values; --", "x'); DELETE FROM config_values; --"},
        {"%s%n%d", "%s%n"},
        {"\xC2\xB5-law/\xC3\xBC", "\xC2\xB5"},
        {binary, binary},
        {std::string(10000, 'k'), longText},
        {"empty value", ""},
        {"", "empty key"},
        {"trailing space ", " leading space"},
    };
    for (const auto& c : cases) ASSERT_FALSE(proxy->setString(CString(c.first), CString(c.second)));
    for (const auto& c : cases) {
        EXPECT_TRUE(proxy->hasKey(CString(c.first)));
        // Starting from a stale value means a read that leaves it untouched fails the comparison.
        CString back("stale");
        EXPECT_FALSE(proxy->getString(CString(c.first), back));
        EXPECT_EQ(back.str(), c.second) << "key of " << c.first.size() << " bytes";
    }
    // Keys match exactly, so without its trailing space the key is a different one.
    EXPECT_FALSE(proxy->hasKey(CString("trailing space")));

    // Every byte value survives as a scalar, whatever the signedness of char.
    for (int i = 0; i < 256; ++i) {
        // Values 128 to 255 become negative when char is signed.
        const char value = static_cast<char>(i);
        ASSERT_FALSE(proxy->setScalar<char>(CString("byte"), value));
        char back = 0;
        ASSERT_FALSE(proxy->getScalar<char>(CString("byte"), back));
        EXPECT_EQ(back, value);
    }
}

// Two devices share one database. Spaces with even indexes get a "name" and those with odd indexes
// must not see it. This keeps a device's own space apart from its inputs, input 1 apart from input
// 0, audio apart from video, and one device apart from the other.
TEST(ConfigDb, DeviceAndInputDatabasesAreSeparateKeySpaces) {
    std::shared_ptr<CConfigDb> db = open(":memory:");
    ASSERT_TRUE(db);
    std::ostringstream log;
    auto logger = std::make_shared<CHostLogger>(log, 0);
    CHostDeviceContext first(std::make_shared<CHostDevice>("10.0.0.5"), db, logger);
    CHostDeviceContext second(std::make_shared<CHostDevice>("10.0.0.6"), db, logger);

    std::vector<std::unique_ptr<IConfigDbProxy>> spaces;
    spaces.emplace_back(first.createDeviceDbProxy());
    spaces.emplace_back(first.createInputDbProxy(InputClass_Video, 0));
    spaces.emplace_back(first.createInputDbProxy(InputClass_Video, 1));
    spaces.emplace_back(first.createInputDbProxy(InputClass_Audio, 0));
    spaces.emplace_back(second.createDeviceDbProxy());
    spaces.emplace_back(second.createInputDbProxy(InputClass_Video, 0));
    for (std::size_t i = 0; i < spaces.size(); ++i) {
        ASSERT_TRUE(spaces[i]);
        if (i % 2 == 0) {
            ASSERT_FALSE(spaces[i]->setString("name", CString("space " + std::to_string(i))));
        }
    }
    for (std::size_t i = 0; i < spaces.size(); ++i) {
        EXPECT_EQ(spaces[i]->hasKey("name"), i % 2 == 0) << "space " << i;
        CString value;
        if (i % 2 == 0) {
            EXPECT_FALSE(spaces[i]->getString("name", value));
            EXPECT_EQ(value.str(), "space " + std::to_string(i));
        }
    }
    // Input class 5 gets no proxy.
    EXPECT_EQ(first.createInputDbProxy(kestrel::device_handler::InputClass(5), 0), nullptr);
}

// Four threads each write through a connection of their own and through one shared connection,
// each in a key space of its own. Any error is recorded, including a busy or locked database.
TEST(ConfigDb, ConcurrentWritersOnOneFileNeverSeeLockedFailures) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 25;
    CTempDir dir;
    const std::string path = dir.file("host.db");
    std::shared_ptr<CConfigDb> shared = open(path);
    ASSERT_TRUE(shared);

    std::mutex failuresMutex;
    std::vector<std::string> failures;
    // Only failed results are kept, and the mutex guards the list because the threads add to it at
    // the same time.
    auto check = [&](const CError& e, const std::string& what) {
        if (!e) return;
        std::lock_guard<std::mutex> lock(failuresMutex);
        failures.push_back(what + ": " + e.getDetails().str());
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread also has a connection of its own, as a second host
            // process would.
            CError error;
            std::shared_ptr<CConfigDb> own = CConfigDb::Open(path, error);
            check(error, "open");
            if (!own) return;
            // The space differs per thread, so no two threads write the same key.
            const SKeySpace space = SKeySpace::Input("cam" + std::to_string(t), InputClass_Video, t);
            for (int i = 0; i < kWrites; ++i) {
                const std::string key = "k" + std::to_string(i);
                check(own->setString(space, key, "v" + std::to_string(i)), "own write");
                check(shared->setScalarChar(space, key + "c", static_cast<char>(i)), "shared write");
                std::string back;
                check(shared->getString(space, key, back), "shared read");
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // The streamed message, and with it failures.front(), is evaluated only when the assertion
    // fails, which means the list is not empty.
    ASSERT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();

    // A connection opened after all threads have joined must find all 4 × 25 strings and chars.
    std::shared_ptr<CConfigDb> fresh = open(path);
    ASSERT_TRUE(fresh);
    for (int t = 0; t < kThreads; ++t) {
        const SKeySpace space = SKeySpace::Input("cam" + std::to_string(t), InputClass_Video, t);
        for (int i = 0; i < kWrites; ++i) {
            std::string text;
            char c = 0;
            EXPECT_FALSE(fresh->getString(space, "k" + std::to_string(i), text));
            EXPECT_EQ(text, "v" + std::to_string(i));
            EXPECT_FALSE(fresh->getScalarChar(space, "k" + std::to_string(i) + "c", c));
            EXPECT_EQ(c, static_cast<char>(i));
        }
    }
}

// Each unusable path must fail Open with code 8, origin 1 and a message naming the problem.
TEST(ConfigDb, OpenFailsClearlyOnUnusableFiles) {
    CTempDir dir;
    const std::string notADatabase = dir.file("notes.txt");
    std::ofstream(notADatabase) << "these are not the pages of a database, but text long enough to be read\n";
    const std::string otherLayout = dir.file("other.db");
    {
        std::shared_ptr<CConfigDb> db = open(otherLayout);
        ASSERT_TRUE(db);
    }
    {
        sqlite3* raw = nullptr;
        sqlite3_open(otherLayout.c_str(), &raw);
        CSqliteConnection holder(raw);
        // Setting user_version to 7 through a raw connection leaves the file holding a schema
        // version that Open refuses.
        ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    const struct {
        std::string path;
        std::string mentions;
    } cases[] = {
        {dir.file("missing-folder/host.db"), "cannot be created: there is no folder " + dir.file("missing-folder")},
        {notADatabase, "is not an SQLite database file"},
        {otherLayout, "schema version 7"},
        {dir.path(), "is a directory, not a database file"},
        {"file:" + dir.file("never-made.db") + "?mode=ro", "unable to open"},
    };
    for (const auto& c : cases) {
        CError error;
        EXPECT_FALSE(CConfigDb::Open(c.path, error)) << c.path;
        EXPECT_EQ(error.getCode(), 8);
        EXPECT_EQ(error.getOrigin(), 1);
        EXPECT_NE(error.getDetails().str().find(c.mentions), std::string::npos) << error;
    }
}

// A database the process may not write serves reads; every write fails.
TEST(ConfigDb, ReadOnlyDatabaseServesReadsAndRefusesWrites) {
    CTempDir dir;
    const std::string path = dir.file("host.db");
    const SKeySpace device = SKeySpace::Device("10.0.0.9");
    {
        std::shared_ptr<CConfigDb> db = open(path);
        ASSERT_TRUE(db);
        EXPECT_FALSE(db->readOnly());
        ASSERT_FALSE(db->setString(device, "dhDevice_model", "BX-2120"));
    }
    CError error;
    // The URI's mode=ro opens an existing file read-only, which readOnly() then reports.
    std::shared_ptr<CConfigDb> db = CConfigDb::Open("file:" + path + "?mode=ro", error);
    ASSERT_TRUE(db) << error;
    EXPECT_TRUE(db->readOnly());
    std::string model;
    EXPECT_FALSE(db->getString(device, "dhDevice_model", model));
    EXPECT_EQ(model, "BX-2120");
    // The write fails with code 8, and the message carries SQLite's readonly text.
    const CError written = db->setString(device, "dhDevice_model", "other");
    EXPECT_EQ(written.getCode(), 8);
    EXPECT_NE(written.getDetails().str().find("readonly"), std::string::npos) << written;

    // One that does not hold this host's layout cannot be made to.
    const std::string empty = dir.file("empty.db");
    // An empty file opened read-only cannot be given this host's tables, so Open refuses it.
    std::ofstream(empty).close();
    EXPECT_FALSE(CConfigDb::Open("file:" + empty + "?mode=ro", error));
    EXPECT_NE(error.getDetails().str().find("is read-only and holds no configuration"), std::string::npos) << error;
}
