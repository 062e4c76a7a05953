#include "app/db_manager/repair.h"

#include <string>
#include <vector>

#include "app/db_manager/connection.h"
#include "app/db_manager/engine_record.h"

namespace qv::db_manager {

namespace {

constexpr int kRepairPage = 500;

bool column_empty(const Json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

// Cheap column tests first: raw_data is large and read only for rows that are candidates already.
std::string candidates_sql(bool one_session) {
    std::string sql = "SELECT id";
    for (std::string_view f : REPAIR_FIELDS) sql += ", " + std::string(f);
    sql += ", raw_data FROM businesses WHERE id > ?";
    if (one_session) sql += " AND session_id = ?";
    sql += " AND ((title IS NULL OR title = '') OR ((phone IS NULL OR phone = '') AND (website IS NULL OR website = '')))"
           " AND raw_data IS NOT NULL AND raw_data != '' ORDER BY id LIMIT ?";
    return sql;
}

// The row's missing values from its raw_data; empty when it names no place.
Json missing_values(const Json& row) {
    const Json parsed = parse_raw(row["raw_data"]);
    Json taken = Json::object();
    if (parsed.empty() || column_empty(parsed["title"])) return taken;
    for (std::string_view f : REPAIR_FIELDS) {
        const std::string name(f);
        if (!column_empty(row[name])) continue;
        const Json& value = parsed[name];
        if (column_empty(value)) continue;
        taken[name] = name == "category" ? translate_category(value) : value;
    }
    return taken;
}

}  // namespace

void repair_empty_records(std::optional<std::int64_t> session_id) {
    SQLite::Database db = get_connection();
    const std::string sql = candidates_sql(session_id.has_value());
    std::int64_t last_id = 0;
    for (;;) {
        // The page is read under the write lock, so no other writer fills a column between the read
        // and the update.
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        try {
            Params params{last_id};
            if (session_id) params.push_back(*session_id);
            params.push_back(kRepairPage);
            const std::vector<Json> page = query_all(db, sql, params);
            for (const Json& row : page) {
                const Json taken = missing_values(row);
                if (taken.empty()) continue;
                std::string update = "UPDATE businesses SET ";
                Params values;
                for (const auto& [name, value] : taken.items()) {
                    update += (values.empty() ? "" : ", ") + name + " = ?";
                    values.push_back(value);
                }
                values.push_back(row["id"]);
                execute(db, update + " WHERE id = ?", values);
            }
            tx.commit();
            if (page.size() < static_cast<std::size_t>(kRepairPage)) return;
            last_id = page.back()["id"].get<std::int64_t>();
        } catch (...) {
            // Keep the updates made so far, then report the failure.
            try {
                tx.commit();
            } catch (...) {
            }
            throw;
        }
    }
}

Json enrich(Json record) {
    static const Json kAbsent;
    auto get = [&](const char* key) -> const Json& {
        const auto it = record.find(key);
        return it == record.end() ? kAbsent : *it;
    };
    if (is_empty(get("title")) && !is_empty(get("raw_data"))) {
        const Json parsed = parse_raw(get("raw_data"));
        if (!parsed.empty() && !is_empty(parsed["title"])) {
            for (const auto& [name, value] : parsed.items()) {
                if (is_empty(value)) continue;
                Json& own = record[name];
                if (is_empty(own)) own = value;
            }
        }
    }
    if (auto it = record.find("category"); it != record.end() && !is_empty(*it)) *it = translate_category(*it);
    return record;
}

}  // namespace qv::db_manager
