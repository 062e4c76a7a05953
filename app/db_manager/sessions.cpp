/*
 * Stores scraping sessions and keeps the bookkeeping of their push: pushed_records holds the keys
 * of the records already sent for each session, and push_progress holds the highest record id
 * counted as pushed plus the last refusal. Each function is one run_read or run_write call of its
 * own. get_sessions_needing_push picks the sessions with unpushed records, PushPages walks those
 * records page by page, and add_pushed_keys and set_push_upto record what went out. The
 * pushed-up-to mark only rises: set_push_upto never lowers it.
 */
#include "app/db_manager/sessions.h"

#include <algorithm>

#include "app/common/clock.h"
#include "app/common/pytext.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/repair.h"

namespace qv::db_manager {

namespace {

constexpr std::size_t kMaxRejectReason = 300;
// Upper id bound of a push without one: beyond any id SQLite will hand out in practice.
constexpr std::int64_t kNoMaxId = std::int64_t{1} << 62;

// Optional JSON is stored as its serialized text; an absent value becomes SQL NULL rather than the
// text "null".
Json json_or_null(const std::optional<Json>& value) {
    return value ? Json(pyjson::dumps(*value)) : Json();
}

Json text_or_null(std::string_view text) { return text.empty() ? Json() : Json(text); }

}  // namespace

std::int64_t create_session(std::string_view name, std::int64_t total_queries, const Json& keywords,
                            const Json& countries, const Json& cities, const std::optional<Json>& queries,
                            std::string_view grid_bbox, std::string_view grid_cell,
                            const std::optional<Json>& form_state) {
    return run_write([&](SQLite::Database& db) {
        return insert(db,
                      "INSERT INTO sessions (name, status, total_queries, keywords, countries, cities, queries_json, "
                      "grid_bbox, grid_cell, form_state) VALUES (?, 'running', ?, ?, ?, ?, ?, ?, ?, ?)",
                      {name, total_queries, pyjson::dumps(keywords), pyjson::dumps(countries), pyjson::dumps(cities),
                       json_or_null(queries), text_or_null(grid_bbox), text_or_null(grid_cell),
                       json_or_null(form_state)});
    });
}

// Two sessions can share a created_at; id DESC then puts the later insert first.
std::vector<Json> get_all_sessions() {
    return run_read(
        [](SQLite::Database& db) { return query_all(db, "SELECT * FROM sessions ORDER BY created_at DESC, id DESC"); });
}

std::optional<Json> get_session(std::int64_t session_id) {
    return run_read([&](SQLite::Database& db) { return query_one(db, "SELECT * FROM sessions WHERE id = ?", {session_id}); });
}

void update_session_status(std::int64_t session_id, std::string_view status) {
    run_write([&](SQLite::Database& db) { execute(db, "UPDATE sessions SET status = ? WHERE id = ?", {status, session_id}); });
}

void update_session_progress(std::int64_t session_id, std::int64_t completed_queries) {
    run_write([&](SQLite::Database& db) {
        execute(db, "UPDATE sessions SET completed_queries = ? WHERE id = ?", {completed_queries, session_id});
    });
}

void increment_completed_queries(std::int64_t session_id) {
    run_write([&](SQLite::Database& db) {
        execute(db, "UPDATE sessions SET completed_queries = completed_queries + 1 WHERE id = ?", {session_id});
    });
}

void update_session_skipped(std::int64_t session_id, const std::vector<std::string>& skipped) {
    const std::string text = pyjson::dumps(Json(skipped));
    run_write([&](SQLite::Database& db) {
        execute(db, "UPDATE sessions SET skipped_queries = ? WHERE id = ?", {text, session_id});
    });
}

void update_session_resume_point(std::int64_t session_id, std::int64_t completed_queries,
                                 const std::vector<std::string>& skipped) {
    const std::string text = pyjson::dumps(Json(skipped));
    run_write([&](SQLite::Database& db) {
        execute(db, "UPDATE sessions SET completed_queries = ?, skipped_queries = ? WHERE id = ?",
                {completed_queries, text, session_id});
    });
}

std::vector<std::string> get_session_skipped(std::int64_t session_id) {
    const Json stored = run_read([&](SQLite::Database& db) {
        return query_value(db, "SELECT skipped_queries FROM sessions WHERE id = ?", {session_id});
    });
    std::vector<std::string> out;
    if (!stored.is_string()) return out;
    const std::optional<Json> list = pyjson::try_loads(stored.get_ref<const std::string&>());
    if (!list || !list->is_array()) return out;
    for (const Json& item : *list) out.push_back(pyjson::text_form(item));
    return out;
}

void delete_session(std::int64_t session_id) {
    run_write([&](SQLite::Database& db) { execute(db, "DELETE FROM sessions WHERE id = ?", {session_id}); });
}

std::string push_key(const Json& record) {
    auto get = [&](const char* key) -> std::string {
        const auto it = record.find(key);
        return it == record.end() ? std::string() : text_of(*it);
    };
    // A place id, once trimmed, is the whole key; the title and phone fallback is used only when
    // it is absent or blank.
    if (std::string pid = pytext::strip(get("place_id")); !pid.empty()) return pid;
    const std::string title = pytext::lower(pytext::strip(get("title")));
    const std::string phone = get("phone");
    std::string digits;
    // Walks the phone one character at a time: decode_next moves i past the character, and the
    // bytes from start to i are kept only when it is a decimal digit. Example: title " Cafe Roma "
    // and phone "+1 (555) 010-0199" give "fb:cafe roma|15550100199".
    for (std::size_t i = 0; i < phone.size();) {
        const std::size_t start = i;
        if (pytext::is_decimal(pytext::decode_next(phone, i))) digits.append(phone, start, i - start);
    }
    if (title.empty() && digits.empty()) return {};
    return "fb:" + title + "|" + digits;
}

std::unordered_set<std::string> get_pushed_keys(std::int64_t session_id) {
    return run_read([&](SQLite::Database& db) {
        std::unordered_set<std::string> keys;
        SQLite::Statement stmt(db, "SELECT push_key FROM pushed_records WHERE session_id = ?");
        stmt.bind(1, session_id);
        while (stmt.executeStep()) keys.insert(stmt.getColumn(0).getString());
        return keys;
    });
}

void add_pushed_keys(std::int64_t session_id, const std::vector<std::string>& keys) {
    if (std::all_of(keys.begin(), keys.end(), [](const std::string& k) { return k.empty(); })) return;
    run_write([&](SQLite::Database& db) {
        SQLite::Statement stmt(db, "INSERT OR IGNORE INTO pushed_records (session_id, push_key) VALUES (?, ?)");
        for (const std::string& key : keys) {
            if (key.empty()) continue;
            // reset lets the one prepared statement run again for the next key; INSERT OR IGNORE
            // turns a key the session already has into a no-op.
            stmt.reset();
            stmt.bind(1, session_id);
            stmt.bind(2, key);
            stmt.exec();
        }
    });
}

std::int64_t count_unpushed(std::int64_t session_id, std::optional<std::int64_t> max_id) {
    return run_read([&](SQLite::Database& db) {
        // Only the place_id column is compared with the pushed keys, so a record whose place_id is
        // NULL never finds a match and is always counted.
        return query_value(db,
                           "SELECT COUNT(*) FROM businesses b WHERE b.session_id = ? AND b.id <= ? AND NOT EXISTS "
                           "(SELECT 1 FROM pushed_records p WHERE p.session_id = b.session_id AND p.push_key = b.place_id)",
                           {session_id, max_id.value_or(0)})
            .get<std::int64_t>();
    });
}

void set_push_upto(std::int64_t session_id, std::optional<std::int64_t> upto_id) {
    run_write([&](SQLite::Database& db) {
        // In the DO UPDATE clause the bare upto_id is the stored value, so MAX keeps the higher
        // mark: a stored 120 and a call with 90 leave 120, and the rejection is cleared either
        // way.
        execute(db,
                "INSERT INTO push_progress (session_id, upto_id, rejected_at, reject_reason) VALUES (?, ?, NULL, NULL) "
                "ON CONFLICT(session_id) DO UPDATE SET upto_id = MAX(upto_id, excluded.upto_id), "
                "rejected_at = NULL, reject_reason = NULL",
                {session_id, upto_id.value_or(0)});
    });
}

void mark_push_rejected(std::int64_t session_id, std::string_view reason) {
    const std::string text = pytext::left(reason, kMaxRejectReason);
    // The time is taken before run_write starts, so it is the moment of the call.
    const double now = unix_time();
    run_write([&](SQLite::Database& db) {
        // A new row gets upto_id 0; an existing row keeps its upto_id, and only the refusal time
        // and reason change.
        execute(db,
                "INSERT INTO push_progress (session_id, upto_id, rejected_at, reject_reason) VALUES (?, 0, ?, ?) "
                "ON CONFLICT(session_id) DO UPDATE SET rejected_at = excluded.rejected_at, "
                "reject_reason = excluded.reject_reason",
                {session_id, now, text});
    });
}

std::vector<std::int64_t> get_sessions_needing_push(double rejected_backoff) {
    // A negative backoff counts as 0. Example: a backoff of 600 at now 10000 gives a cutoff of
    // 9400, so a refusal at 9500 still waits and one at 9300 is due again.
    const double cutoff = unix_time() - std::max(rejected_backoff, 0.0);
    // This is a write, not a read, because the first call seeds push_progress and sets the flag
    // inside this same run_write call.
    return run_write([&](SQLite::Database& db) {
        const Json seeded = query_value(db, "SELECT value FROM app_settings WHERE key = 'push_progress_seeded'");
        // Any stored value other than "1", or no row at all, means the seeding has not run yet.
        if (seeded != "1") {
            // Finished sessions from before the push bookkeeping count as pushed.
            execute(db,
                    "INSERT OR IGNORE INTO push_progress (session_id, upto_id) "
                    "SELECT s.id, COALESCE((SELECT MAX(b.id) FROM businesses b WHERE b.session_id = s.id), 0) "
                    "FROM sessions s WHERE COALESCE(s.status, '') NOT IN ('running', 'paused', 'interrupted') "
                    "AND NOT EXISTS (SELECT 1 FROM pushed_records r WHERE r.session_id = s.id)");
            // Setting the flag in the same call as the seeding makes the seeding run once per
            // database. In the seeding, INSERT OR IGNORE leaves existing progress rows alone, a
            // NULL status counts as finished, and sessions that already have pushed keys are
            // skipped.
            execute(db,
                    "INSERT INTO app_settings (key, value) VALUES ('push_progress_seeded', '1') "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
        }
        std::vector<std::int64_t> ids;
        // A session needs a push when its highest record id is above its mark, with a missing
        // progress row counting as 0; a session with no records never qualifies.
        SQLite::Statement stmt(db,
                               "SELECT s.id FROM sessions s LEFT JOIN push_progress p ON p.session_id = s.id "
                               "WHERE COALESCE((SELECT MAX(b.id) FROM businesses b WHERE b.session_id = s.id), 0) "
                               "> COALESCE(p.upto_id, 0) AND (p.rejected_at IS NULL OR p.rejected_at <= ?) "
                               "ORDER BY s.id");
        stmt.bind(1, cutoff);
        while (stmt.executeStep()) ids.push_back(stmt.getColumn(0).getInt64());
        return ids;
    });
}

std::int64_t get_max_business_id(std::int64_t session_id) {
    return run_read([&](SQLite::Database& db) {
        return query_value(db, "SELECT COALESCE(MAX(id), 0) FROM businesses WHERE session_id = ?", {session_id})
            .get<std::int64_t>();
    });
}

// A batch size under 1 becomes 1, so each page can move forward; with no max_id there is no upper
// bound.
PushPages::PushPages(std::int64_t session_id, std::int64_t batch_size, std::optional<std::int64_t> max_id)
    : session_id_(session_id), batch_size_(std::max<std::int64_t>(batch_size, 1)), max_id_(max_id.value_or(kNoMaxId)) {}

std::vector<Json> PushPages::next() {
    // last_id_ is -1 only after the last page, so every later call returns empty without running a
    // query.
    if (last_id_ < 0) return {};
    // The connection is opened on the first call, not at construction.
    if (!db_) db_.emplace(get_connection());
    // Keyset paging: each page starts after the last id seen and is a fresh query, so keys pushed
    // between calls drop those records from later pages.
    std::vector<Json> page = query_all(
        *db_,
        "SELECT id, session_id, title, category, address, phone, website, rating, reviews_count, email, latitude, "
        "longitude, google_maps_link, place_id, CASE WHEN title IS NULL OR title = '' THEN raw_data END AS raw_data "
        "FROM businesses b WHERE b.session_id = ? AND b.id > ? AND b.id <= ? AND NOT EXISTS "
        "(SELECT 1 FROM pushed_records p WHERE p.session_id = b.session_id AND p.push_key = b.place_id) "
        "ORDER BY b.id LIMIT ?",
        {session_id_, last_id_, max_id_, batch_size_});
    // A short page is the last one. Example: a batch of 200 and 450 records give pages of 200, 200
    // and 50; with exactly 400 records, the third call finds no rows and ends the walk.
    const bool last_page = page.size() < static_cast<std::size_t>(batch_size_);
    // The id is read before enrich, from the row as the query returned it.
    if (!page.empty()) last_id_ = page.back()["id"].get<std::int64_t>();
    for (Json& record : page) {
        const Json& title = record["title"];
        // The CASE left raw_data NULL for titled records; the key is removed from those records,
        // so only untitled records carry it.
        if (!title.is_null() && !(title.is_string() && title.get_ref<const std::string&>().empty()))
            record.erase("raw_data");
        record = enrich(std::move(record));
    }
    if (last_page) {
        last_id_ = -1;  // done: the connection goes now, not with the object
        db_.reset();
    }
    return page;
}

PushPages iter_businesses_for_push(std::int64_t session_id, std::int64_t batch_size, std::optional<std::int64_t> max_id) {
    return PushPages(session_id, batch_size, max_id);
}

}  // namespace qv::db_manager
