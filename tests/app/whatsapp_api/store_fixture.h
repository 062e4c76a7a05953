#pragma once
// Campaign store tests: Istanbul time, raw access to bot.db beside the store's operations, and small builders.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <vector>

#include "app/db_manager/connection.h"
#include "app/whatsapp_api/store/store.h"
#include "istanbul_time.h"

namespace qv::whatsapp_api::store::test {

using whatsapp_api::test::istanbul;

inline Json raw_row(const std::string& sql, const db_manager::Params& params = {}) {
    SQLite::Database db = db_manager::get_connection();
    return db_manager::query_one(db, sql, params).value_or(Json());
}

inline Json raw_value(const std::string& sql, const db_manager::Params& params = {}) {
    SQLite::Database db = db_manager::get_connection();
    return db_manager::query_value(db, sql, params);
}

inline void raw_exec(const std::string& sql, const db_manager::Params& params = {}) {
    SQLite::Database db = db_manager::get_connection();
    if (params.empty()) db.exec(sql);
    else db_manager::execute(db, sql, params);
}

// Recipient entries {phone_e164, status, ...} from a list of statuses ("" for none given).
inline std::vector<Json> entries(const std::vector<std::string>& statuses) {
    std::vector<Json> out;
    int n = 0;
    for (const std::string& status : statuses) {
        Json e = {{"contact_ref", ++n}, {"phone_e164", "90532000000" + std::to_string(n)}};
        if (!status.empty()) e["status"] = status;
        out.push_back(std::move(e));
    }
    return out;
}

class StoreTest : public ::testing::Test {
protected:
    whatsapp_api::test::ScopedIstanbulTime tz_;
};

}  // namespace qv::whatsapp_api::store::test
