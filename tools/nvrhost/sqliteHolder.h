// Owning holders for SQLite handles: a connection is closed and a prepared
// statement finalised when its holder goes out of scope.
#pragma once

#include <sqlite3.h>

#include <memory>

namespace kestrel {
namespace nvrhost {

struct SSqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

struct SSqliteFinalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

using CSqliteConnection = std::unique_ptr<sqlite3, SSqliteClose>;
using CSqliteStatement = std::unique_ptr<sqlite3_stmt, SSqliteFinalize>;

} // namespace nvrhost
} // namespace kestrel
