#pragma once
// Helpers for store tests: raw access to bot.db beside the store's own operations.
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>

#include "app/db_manager/connection.h"

namespace qv::db_manager::test {

// The first row of a raw query on a fresh connection (null when there is none).
inline Json raw_row(const std::string& sql, const Params& params = {}) {
    SQLite::Database db = get_connection();
    return query_one(db, sql, params).value_or(Json());
}

inline Json raw_value(const std::string& sql, const Params& params = {}) {
    SQLite::Database db = get_connection();
    return query_value(db, sql, params);
}

inline void raw_exec(const std::string& sql, const Params& params = {}) {
    SQLite::Database db = get_connection();
    execute(db, sql, params);
}

}  // namespace qv::db_manager::test
