// The host's configuration database: one SQLite file per host holding the
// device database of every device and the input database of every
// (device, input class, input number) as separate key spaces.
//
// Values keep their type: a key holds either a string (any bytes, stored as
// a blob) or a one-byte scalar. Reading a key with the other type fails
// instead of converting; writing a key replaces its value and its type.
//
// Errors (all with origin 1, the host):
//   code 8   "key not found: <key>"
//   code 13  "key <key> holds a string, not a scalar" (or the reverse)
//   code 8   "<sqlite call>: <sqlite3_errmsg>" when SQLite fails
//
// Threads: every member may be called from any thread; one connection per
// CConfigDb, serialised by a mutex. Several CConfigDb objects (or processes)
// may open the same file at once: the file uses write-ahead logging and a
// busy time-out, so writers wait for each other instead of failing with
// "database is locked". A commit is on disk before the call returns, so a
// crash of the writing process loses nothing that was reported written.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/sqliteHolder.h"

namespace kestrel {
namespace nvrhost {

using device_handler::CError;
using device_handler::InputClass;

// Which key space a key lives in: the device database of `device` (input
// class kDeviceDatabase), the input database of one input, or the presets
// the host keeps itself for one camera input of the device (kHostPresets,
// apart from the handler's own records).
struct SKeySpace {
    static constexpr int kDeviceDatabase = -1;
    static constexpr int kHostPresets = -2;

    std::string device;  // the device's address
    int inputClass = kDeviceDatabase;
    int input = 0;

    static SKeySpace Device(const std::string& address) { return SKeySpace{address, kDeviceDatabase, 0}; }
    static SKeySpace Input(const std::string& address, InputClass inputClass, int input) {
        return SKeySpace{address, static_cast<int>(inputClass), input};
    }
    static SKeySpace HostPresets(const std::string& address, int input) {
        return SKeySpace{address, kHostPresets, input};
    }
    // For messages: "device 10.0.0.5", "10.0.0.5 video input 1" or
    // "10.0.0.5 host presets of camera 0".
    std::string describe() const;
};

class CConfigDb : public std::enable_shared_from_this<CConfigDb> {
public:
    // Busy time-out: how long a writer waits for another connection's lock.
    static constexpr int kBusyTimeoutMs = 10000;

    // Opens or creates the database at `path` (a file name, ":memory:" or an
    // SQLite URI such as "file::memory:?cache=shared" or
    // "file:host.db?mode=ro"). Null on failure, with the reason in `error`:
    // "is a directory, not a database file", "cannot be created: there is no
    // folder ...", "file is not a database" (SQLite's words for a file of
    // another kind), a schema of another version. A database the process may
    // not write opens read-only when it already holds the layout.
    static std::shared_ptr<CConfigDb> Open(const std::string& path, CError& error);

    const std::string& path() const { return m_path; }
    // Opened read-only: reads work, every write fails.
    bool readOnly() const { return m_readOnly; }

    // False also when the database cannot be read (the interface has no
    // way to report that); the getters then report the failure.
    bool hasKey(const SKeySpace& space, const std::string& key);
    CError getString(const SKeySpace& space, const std::string& key, std::string& value);
    CError setString(const SKeySpace& space, const std::string& key, const std::string& value);
    CError getScalarChar(const SKeySpace& space, const std::string& key, char& value);
    CError setScalarChar(const SKeySpace& space, const std::string& key, char value);

    // A new proxy for one key space, sharing ownership of this database; the
    // caller deletes it.
    device_handler::IConfigDbProxy* createProxy(const SKeySpace& space);

private:
    enum class Kind { String, Scalar };
    struct SRow;

    CConfigDb(std::string path, CSqliteConnection db, bool readOnly)
        : m_path(std::move(path)), m_readOnly(readOnly), m_db(std::move(db)) {}
    CError setValue(const SKeySpace& space, const std::string& key, Kind kind, const std::string* text, int scalar);
    CError readRow(const SKeySpace& space, const std::string& key, Kind wanted, SRow& row);
    // The statement for `sql`, prepared on first use and kept (`slot`),
    // with the bindings of its last use cleared; the caller holds m_mutex
    // and resets it after stepping.
    CError statement(CSqliteStatement& slot, const char* sql, sqlite3_stmt*& stmt);

    std::string m_path;
    const bool m_readOnly;
    std::mutex m_mutex;  // guards m_db, its statements and its per-connection error state
    CSqliteConnection m_db;
    // Declared after the connection, so finalised before it closes.
    CSqliteStatement m_select;
    CSqliteStatement m_upsert;
};

} // namespace nvrhost
} // namespace kestrel
