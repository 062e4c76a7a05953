#include "app/db_manager/repair.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/db_manager/connection.h"
#include "app/db_manager/engine_record.h"

namespace qv::db_manager {

namespace {

constexpr int kRepairPage = 500;

bool column_empty(const Json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

constexpr std::string_view kCandidate =
    "((title IS NULL OR title = '') OR ((phone IS NULL OR phone = '') AND (website IS NULL OR website = '')))"
    " AND raw_data IS NOT NULL AND raw_data != ''";

// Reading every row to find the few candidates would read the whole table, raw_data and all, at every
// start. Candidates are found through the indexes instead: an empty phone in idx_businesses_phone, an
// empty title (NULL or '') through the title expression of idx_businesses_dup_lookup, which is NULL or ''
// for it. Both give more rows than the candidates; the page query checks each row in full.
class CandidateIds {
public:
    CandidateIds(SQLite::Database& db, std::optional<std::int64_t> session_id) : db_(db) {
        std::vector<std::int64_t> sessions;
        if (session_id) {
            sessions.push_back(*session_id);
        } else {
            SQLite::Statement next(db, "SELECT MIN(session_id) FROM businesses WHERE session_id > ?");
            for (std::int64_t after = std::numeric_limits<std::int64_t>::min();;) {
                next.reset();
                next.bind(1, after);
                if (!next.executeStep() || next.getColumn(0).isNull()) break;
                after = next.getColumn(0).getInt64();
                sessions.push_back(after);
            }
        }
        const std::string in_session = session_id ? " AND +session_id = ?" : "";
        for (const char* phone : {"phone IS NULL", "phone = ''"})
            add(std::string("SELECT id FROM businesses WHERE ") + phone + " AND id > ?" + in_session, session_id);
        for (const std::int64_t s : sessions)
            for (const char* title : {"IS NULL", "= ''"})
                add(std::string("SELECT id FROM businesses WHERE session_id = ? AND LOWER(REPLACE(title,' ','')) ") +
                        title + " AND id > ?",
                    s, true);
    }

    // Up to `limit` ids above `after`, ascending, that may be candidates; every candidate among them.
    std::vector<std::int64_t> after(std::int64_t after, int limit) {
        std::vector<std::int64_t> ids;
        for (Query& q : queries_) {
            q.stmt->reset();
            int index = 1;
            if (q.session_first) q.stmt->bind(index++, q.session);
            q.stmt->bind(index++, after);
            if (!q.session_first && q.has_session) q.stmt->bind(index++, q.session);
            q.stmt->bind(index, limit);
            while (q.stmt->executeStep()) ids.push_back(q.stmt->getColumn(0).getInt64());
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        if (ids.size() > static_cast<std::size_t>(limit)) ids.resize(static_cast<std::size_t>(limit));
        return ids;
    }

private:
    struct Query {
        std::unique_ptr<SQLite::Statement> stmt;
        std::int64_t session = 0;
        bool has_session = false;
        bool session_first = false;
    };
    void add(const std::string& sql, std::optional<std::int64_t> session, bool session_first = false) {
        queries_.push_back({std::make_unique<SQLite::Statement>(db_, sql + " ORDER BY id LIMIT ?"), session.value_or(0),
                            session.has_value(), session_first});
    }

    SQLite::Database& db_;
    std::vector<Query> queries_;
};

// The first `limit` candidates above `after`, ascending, as the rows are now.
std::vector<Json> candidates_after(SQLite::Database& db, CandidateIds& ids, std::int64_t after, int limit) {
    std::string select = "SELECT id";
    for (std::string_view f : REPAIR_FIELDS) select += ", " + std::string(f);
    select += ", raw_data FROM businesses WHERE " + std::string(kCandidate) + " AND id IN (";
    std::vector<Json> page;
    while (page.size() < static_cast<std::size_t>(limit)) {
        const std::vector<std::int64_t> batch = ids.after(after, limit);
        if (batch.empty()) break;
        std::string sql = select;
        Params params;
        for (const std::int64_t id : batch) {
            sql += params.empty() ? "?" : ", ?";
            params.push_back(id);
        }
        for (Json& row : query_all(db, sql + ") ORDER BY id", params)) {
            if (page.size() == static_cast<std::size_t>(limit)) break;
            page.push_back(std::move(row));
        }
        after = batch.back();
    }
    return page;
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
    std::optional<CandidateIds> ids;
    std::int64_t last_id = 0;
    for (;;) {
        // The page is read under the write lock, so no other writer fills a column between the read
        // and the update.
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        try {
            if (!ids) ids.emplace(db, session_id);
            const std::vector<Json> page = candidates_after(db, *ids, last_id, kRepairPage);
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
