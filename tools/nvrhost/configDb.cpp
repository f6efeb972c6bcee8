#include "tools/nvrhost/configDb.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/nvrhost/configDbProxy.h"

namespace kestrel {
namespace nvrhost {

namespace {

constexpr device_handler::RtnCode kCodeUnreadable = 8;
constexpr device_handler::RtnCode kCodeTypeError = 13;
constexpr device_handler::Origin kOriginHost = 1;
constexpr int kSchemaVersion = 1;

const char* const kKindString = "string";
const char* const kKindScalar = "scalar";

// One table for every key space. Keys and string values are blobs so that
// any bytes round-trip; scalars are integers 0..255.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS config_values ("
    " device TEXT NOT NULL,"
    " input_class INTEGER NOT NULL,"
    " input INTEGER NOT NULL,"
    " key BLOB NOT NULL,"
    " kind TEXT NOT NULL,"
    " value NOT NULL,"
    " PRIMARY KEY (device, input_class, input, key)"
    ") WITHOUT ROWID";

const char* const kSelectSql =
    "SELECT kind, value FROM config_values WHERE device = ?1 AND input_class = ?2 AND input = ?3 AND key = ?4";
const char* const kUpsertSql =
    "INSERT OR REPLACE INTO config_values (device, input_class, input, key, kind, value)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// The checker for every SQLite call: names the call and gives SQLite's text.
// The caller holds the connection's mutex, so the message is this call's.
CError sqliteFailure(sqlite3* db, const char* call) {
    return CError(kCodeUnreadable, kOriginHost, std::string(call) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

CError exec(sqlite3* db, const char* sql, const char* call) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return sqliteFailure(db, call);
    return CError::Success();
}

CError prepare(sqlite3* db, const char* sql, CSqliteStatement& stmt) {
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    stmt.reset(raw);
    if (rc != SQLITE_OK) return sqliteFailure(db, "sqlite3_prepare_v2");
    return CError::Success();
}

int bindBlob(sqlite3_stmt* stmt, int index, const std::string& bytes) {
    // A null pointer would bind NULL; an empty string is an empty blob.
    static const char kEmpty = 0;
    const char* data = bytes.empty() ? &kEmpty : bytes.data();
    return sqlite3_bind_blob64(stmt, index, data, bytes.size(), SQLITE_TRANSIENT);
}

bool bindSpace(sqlite3_stmt* stmt, const SKeySpace& space, const std::string& key) {
    return sqlite3_bind_text64(stmt, 1, space.device.data(), space.device.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
               SQLITE_OK &&
           sqlite3_bind_int(stmt, 2, space.inputClass) == SQLITE_OK &&
           sqlite3_bind_int(stmt, 3, space.input) == SQLITE_OK && bindBlob(stmt, 4, key) == SQLITE_OK;
}

const char* kindName(bool scalar) { return scalar ? kKindScalar : kKindString; }

// Resets a kept statement when the use that stepped it ends, so it holds no
// read transaction open between uses.
class CStatementUse {
public:
    explicit CStatementUse(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~CStatementUse() {
        if (m_stmt) sqlite3_reset(m_stmt);
    }
    CStatementUse(const CStatementUse&) = delete;
    CStatementUse& operator=(const CStatementUse&) = delete;

private:
    sqlite3_stmt* m_stmt;
};

// Creates the table once per file and refuses files of another layout.
CError prepareSchema(sqlite3* db) {
    if (CError e = exec(db, "BEGIN IMMEDIATE", "begin schema transaction")) return e;
    CSqliteStatement version;
    CError error = prepare(db, "PRAGMA user_version", version);
    int found = 0;
    if (!error) {
        if (sqlite3_step(version.get()) == SQLITE_ROW)
            found = sqlite3_column_int(version.get(), 0);
        else
            error = sqliteFailure(db, "read schema version");
    }
    version.reset();
    if (!error && found != 0 && found != kSchemaVersion)
        error = CError(kCodeUnreadable, kOriginHost,
                       "configuration database has schema version " + std::to_string(found) + ", expected " +
                           std::to_string(kSchemaVersion));
    if (!error) error = exec(db, kSchema, "create table");
    if (!error && found == 0) error = exec(db, "PRAGMA user_version = 1", "write schema version");
    if (error) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return error;
    }
    return exec(db, "COMMIT", "commit schema transaction");
}

// Why a plain file path cannot hold the database, in words plainer than
// SQLite's "unable to open database file"; URIs and ":memory:" are SQLite's
// to judge.
CError checkPath(const std::string& path) {
    if (path.empty()) return CError(kCodeUnreadable, kOriginHost, "no file named");
    if (path == ":memory:" || path.rfind("file:", 0) == 0) return CError::Success();
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return CError(kCodeUnreadable, kOriginHost, "is a directory, not a database file");
        return CError::Success();
    }
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return CError(kCodeUnreadable, kOriginHost, "cannot be created: there is no folder " + folder);
    if (::access(folder.c_str(), W_OK) != 0)
        return CError(kCodeUnreadable, kOriginHost,
                      "cannot be created in " + folder + ": " + std::strerror(errno));
    return CError::Success();
}

// A read-only database must hold the layout already (it cannot be made).
CError checkReadOnlySchema(sqlite3* db) {
    CSqliteStatement version;
    if (CError e = prepare(db, "PRAGMA user_version", version)) return e;
    const int found = sqlite3_step(version.get()) == SQLITE_ROW ? sqlite3_column_int(version.get(), 0) : -1;
    if (found != kSchemaVersion)
        return CError(kCodeUnreadable, kOriginHost,
                      "is read-only and holds no configuration of this host (schema version " +
                          std::to_string(found) + ", expected " + std::to_string(kSchemaVersion) + ")");
    return CError::Success();
}

} // namespace

struct CConfigDb::SRow {
    Kind kind = Kind::String;
    std::string text;
    int scalar = 0;
};

std::string SKeySpace::describe() const {
    if (inputClass == kDeviceDatabase) return "device " + device;
    if (inputClass == kHostPresets) return device + " host presets of camera " + std::to_string(input);
    std::string cls = "class " + std::to_string(inputClass);
    if (inputClass == device_handler::InputClass_Video) cls = "video";
    if (inputClass == device_handler::InputClass_Audio) cls = "audio";
    return device + " " + cls + " input " + std::to_string(input);
}

std::shared_ptr<CConfigDb> CConfigDb::Open(const std::string& path, CError& error) {
    if (CError unusable = checkPath(path)) {
        error = unusable;
        return nullptr;
    }
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    CSqliteConnection db(raw);
    if (rc != SQLITE_OK) {
        error = sqliteFailure(raw, "open");
        return nullptr;
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // A file the process may not write (or a URI with mode=ro) opens
    // read-only: it serves reads as it is, and every write fails.
    const bool readOnly = sqlite3_db_readonly(raw, "main") == 1;
    if (readOnly) {
        error = checkReadOnlySchema(raw);
    } else {
        // Write-ahead logging lets readers go on while one connection
        // writes; a full sync makes every commit durable once the call
        // returns. An in-memory database answers "memory" to the journal
        // request, which is fine.
        error = exec(raw, "PRAGMA journal_mode = WAL", "enable write-ahead logging");
        if (!error) error = exec(raw, "PRAGMA synchronous = FULL", "set synchronous mode");
        if (!error) error = prepareSchema(raw);
    }
    // SQLite finds out at the first statement that the file is something
    // else; its own words for that are terse.
    if (error && sqlite3_errcode(raw) == SQLITE_NOTADB)
        error = CError(kCodeUnreadable, kOriginHost, "is not an SQLite database file");
    if (error) return nullptr;
    return std::shared_ptr<CConfigDb>(new CConfigDb(path, std::move(db), readOnly));
}

CError CConfigDb::statement(CSqliteStatement& slot, const char* sql, sqlite3_stmt*& stmt) {
    if (!slot) {
        if (CError e = prepare(m_db.get(), sql, slot)) return e;
    } else {
        sqlite3_clear_bindings(slot.get());
    }
    stmt = slot.get();
    return CError::Success();
}

bool CConfigDb::hasKey(const SKeySpace& space, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    sqlite3_stmt* stmt = nullptr;
    if (statement(m_select, kSelectSql, stmt)) return false;
    CStatementUse use(stmt);
    if (!bindSpace(stmt, space, key)) return false;
    return sqlite3_step(stmt) == SQLITE_ROW;
}

CError CConfigDb::readRow(const SKeySpace& space, const std::string& key, Kind wanted, SRow& row) {
    std::lock_guard<std::mutex> lock(m_mutex);
    sqlite3_stmt* stmt = nullptr;
    if (CError e = statement(m_select, kSelectSql, stmt)) return e;
    CStatementUse use(stmt);
    if (!bindSpace(stmt, space, key)) return sqliteFailure(m_db.get(), "sqlite3_bind");
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return CError(kCodeUnreadable, kOriginHost, "key not found: " + key);
    if (rc != SQLITE_ROW) return sqliteFailure(m_db.get(), "sqlite3_step (read)");

    const std::string kind(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    if (kind == kKindString) {
        row.kind = Kind::String;
        const void* data = sqlite3_column_blob(stmt, 1);
        const int size = sqlite3_column_bytes(stmt, 1);
        row.text.assign(data ? static_cast<const char*>(data) : "", static_cast<std::size_t>(size));
    } else if (kind == kKindScalar) {
        row.kind = Kind::Scalar;
        row.scalar = sqlite3_column_int(stmt, 1);
    } else {
        return CError(kCodeUnreadable, kOriginHost, "key " + key + " has an unknown kind '" + kind + "'");
    }
    if (row.kind != wanted) {
        const bool isScalar = row.kind == Kind::Scalar;
        return CError(kCodeTypeError, kOriginHost,
                      "key " + key + " holds a " + kindName(isScalar) + ", not a " + kindName(!isScalar));
    }
    return CError::Success();
}

CError CConfigDb::setValue(const SKeySpace& space, const std::string& key, Kind kind, const std::string* text,
                           int scalar) {
    std::lock_guard<std::mutex> lock(m_mutex);
    sqlite3_stmt* stmt = nullptr;
    if (CError e = statement(m_upsert, kUpsertSql, stmt)) return e;
    CStatementUse use(stmt);
    const bool isScalar = kind == Kind::Scalar;
    bool bound = bindSpace(stmt, space, key) &&
                 sqlite3_bind_text(stmt, 5, kindName(isScalar), -1, SQLITE_STATIC) == SQLITE_OK;
    if (bound)
        bound = isScalar ? sqlite3_bind_int(stmt, 6, scalar) == SQLITE_OK : bindBlob(stmt, 6, *text) == SQLITE_OK;
    if (!bound) return sqliteFailure(m_db.get(), "sqlite3_bind");
    if (sqlite3_step(stmt) != SQLITE_DONE) return sqliteFailure(m_db.get(), "sqlite3_step (write)");
    return CError::Success();
}

CError CConfigDb::getString(const SKeySpace& space, const std::string& key, std::string& value) {
    SRow row;
    if (CError e = readRow(space, key, Kind::String, row)) return e;
    value = std::move(row.text);
    return CError::Success();
}

CError CConfigDb::setString(const SKeySpace& space, const std::string& key, const std::string& value) {
    return setValue(space, key, Kind::String, &value, 0);
}

CError CConfigDb::getScalarChar(const SKeySpace& space, const std::string& key, char& value) {
    SRow row;
    if (CError e = readRow(space, key, Kind::Scalar, row)) return e;
    value = static_cast<char>(static_cast<unsigned char>(row.scalar));
    return CError::Success();
}

CError CConfigDb::setScalarChar(const SKeySpace& space, const std::string& key, char value) {
    // Stored as 0..255 whatever the signedness of char.
    return setValue(space, key, Kind::Scalar, nullptr, static_cast<unsigned char>(value));
}

device_handler::IConfigDbProxy* CConfigDb::createProxy(const SKeySpace& space) {
    // Proxies share ownership so that one outliving its creator stays usable.
    return new CConfigDbProxy(shared_from_this(), space);
}

} // namespace nvrhost
} // namespace kestrel
