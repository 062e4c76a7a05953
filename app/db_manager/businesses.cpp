#include "app/db_manager/businesses.h"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "app/common/logs.h"
#include "app/common/pytext.h"
#include "app/db_manager/change_watch.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/engine_record.h"

namespace qv::db_manager {

namespace {

using KeySet = std::unordered_set<std::string>;

constexpr std::size_t kMinPhoneDigits = 7;
constexpr std::size_t kKeyPhoneDigits = 10;
constexpr std::size_t kMaxEmailLength = 200;

// One lock for the map and every set in it: the check, the insert and the new key form one step, so two
// workers can never store the same key twice.
std::mutex dedup_lock;
std::unordered_map<std::int64_t, KeySet> dedup_cache;

// The database file the key sets were read from. Another DB_PATH() or another file at the same path
// (replaced, or made afresh) has other rows: its sessions start from its own keys.
struct DbFile {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t made = 0;  // files made afresh by this process, which may reuse a freed inode
    bool operator==(const DbFile&) const = default;
};
DbFile cache_file;

DbFile current_db_file() {
    DbFile file{DB_PATH().string(), 0, 0, detail::new_file_count()};
    struct stat st {};
    if (::stat(file.path.c_str(), &st) == 0) {
        file.device = static_cast<std::uint64_t>(st.st_dev);
        file.inode = static_cast<std::uint64_t>(st.st_ino);
    }
    return file;
}

void follow_db_file_locked() {
    DbFile now = current_db_file();
    if (now == cache_file) return;
    dedup_cache.clear();
    cache_file = std::move(now);
}

// Title, phone and place id as the TEXT columns keep them: SQLite's own text of a number or a boolean
// (true is kept as "1"). Keys of new records and of stored rows are both made from this form.
constexpr const char* kKeyedColumns[] = {"title", "phone", "place_id"};

Json stored_text(const detail::KeptConnectionUse& conn, const Json& value) {
    if (value.is_null() || value.is_string()) return value;
    SQLite::Statement& cast = conn->statement("SELECT CAST(? AS TEXT)");
    bind_json(cast, 1, value);
    Json out;
    if (cast.executeStep()) {
        const SQLite::Column text = cast.getColumn(0);
        if (!text.isNull()) out = text.getString();
    }
    cast.reset();
    return out;
}

std::string without_whitespace(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const char32_t cp = pytext::decode_next(s, i);
        if (!pytext::is_space(cp)) out.append(s.substr(start, i - start));
    }
    return out;
}

// Reads the session's rows and makes its key set. On a failure nothing is kept: a partial set would let
// duplicates of the unread rows in.
KeySet& seed_locked(std::int64_t session_id) {
    dedup_cache.erase(session_id);
    try {
        KeySet keys = run_read([&](SQLite::Database& db) {
            // Place ids come from the (session_id, place_id) index alone; the large rows are read only
            // for the records without one.
            KeySet out;
            std::vector<std::int64_t> without_place_id;
            SQLite::Statement ids(db, "SELECT id, place_id FROM businesses WHERE session_id = ?");
            ids.bind(1, session_id);
            while (ids.executeStep()) {
                const SQLite::Column place_id = ids.getColumn(1);
                const std::string pid =
                    place_id.isNull() ? std::string() : detail::norm_for_dedup(row_to_json(ids)["place_id"]);
                if (pid.empty()) without_place_id.push_back(ids.getColumn(0).getInt64());
                else out.insert("p:" + pid);
            }
            SQLite::Statement rows(db, "SELECT title, phone FROM businesses WHERE id = ?");
            for (const std::int64_t id : without_place_id) {
                rows.reset();
                rows.bind(1, id);
                if (!rows.executeStep()) continue;
                const Json row = row_to_json(rows);
                if (auto key = detail::dedup_keys("", row["title"], row["phone"])) out.insert(std::move(*key));
            }
            return out;
        });
        return dedup_cache.emplace(session_id, std::move(keys)).first->second;
    } catch (const std::exception& e) {
        logs::diag_block("DEDUP_SEED", "Session " + std::to_string(session_id) +
                                           ": the duplicate check could not read the stored records: " + e.what());
        throw;
    }
}

constexpr const char* kInsertSql =
    "INSERT INTO businesses (session_id, title, category, address, phone, website, rating, reviews_count, email, "
    "latitude, longitude, google_maps_link, place_id, raw_data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

}  // namespace

namespace detail {

std::string norm_for_dedup(const Json& place_id) { return without_whitespace(pytext::lower(text_of(place_id))); }

std::string dedup_fold(const Json& title) {
    const std::string bare = without_whitespace(text_of(title));
    std::string mapped;
    mapped.reserve(bare.size());
    for (std::size_t i = 0; i < bare.size();) {
        const std::size_t start = i;
        const char32_t cp = pytext::decode_next(bare, i);
        if (cp == U'\u0130') mapped += 'i';
        else if (cp == U'I') mapped += "\u0131";
        else mapped.append(bare, start, i - start);
    }
    return pytext::casefold(mapped);
}

std::optional<std::string> dedup_keys(const Json& place_id, const Json& title, const Json& phone) {
    if (std::string pid = norm_for_dedup(place_id); !pid.empty()) return "p:" + pid;
    const std::string text = text_of(phone);
    std::vector<std::string> digits;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (pytext::is_decimal(pytext::decode_next(text, i))) digits.push_back(text.substr(start, i - start));
    }
    if (digits.size() < kMinPhoneDigits) return std::nullopt;
    std::string key = "tp:" + dedup_fold(title) + "|";
    for (std::size_t i = digits.size() > kKeyPhoneDigits ? digits.size() - kKeyPhoneDigits : 0; i < digits.size(); ++i)
        key += digits[i];
    return key;
}

}  // namespace detail

bool insert_business(std::int64_t session_id, const Json& record, bool save_reviews) {
    Json row = map_engine_record(record);
    const std::string raw_data = pyjson::dumps(record_for_raw_data(record, save_reviews));

    std::lock_guard lock(dedup_lock);
    follow_db_file_locked();
    auto found = dedup_cache.find(session_id);
    KeySet& keys = found != dedup_cache.end() ? found->second : seed_locked(session_id);
    // The thread's kept connection: opening one per insert costs a WAL recovery whenever no other
    // connection holds the file open.
    const detail::KeptConnectionUse conn;
    for (const char* column : kKeyedColumns) row[column] = stored_text(conn, row[column]);
    const std::optional<std::string> key = detail::dedup_keys(row["place_id"], row["title"], row["phone"]);
    if (key && keys.contains(*key)) return false;
    SQLite::Transaction tx(conn->db(), SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement& stmt = conn->statement(kInsertSql);
    stmt.bind(1, session_id);
    int index = 2;
    for (const auto& [name, value] : row.items()) bind_json(stmt, index++, value);
    stmt.bind(index, raw_data);
    stmt.exec();
    tx.commit();
    if (key) keys.insert(*key);
    return true;
}

std::size_t seed_dedup_cache(std::int64_t session_id) {
    std::lock_guard lock(dedup_lock);
    follow_db_file_locked();
    try {
        return seed_locked(session_id).size();
    } catch (const std::exception&) {
        return 0;  // logged; the next insert seeds again
    }
}

void clear_dedup_cache(std::optional<std::int64_t> session_id) {
    std::lock_guard lock(dedup_lock);
    if (session_id) dedup_cache.erase(*session_id);
    else dedup_cache.clear();
}

namespace {

constexpr std::string_view kNeedsEmail =
    "SELECT id, website FROM businesses WHERE session_id = ? AND website IS NOT NULL AND TRIM(website) != '' "
    "AND (email IS NULL OR TRIM(email) = '')";

std::vector<std::pair<std::int64_t, std::string>> id_website_pairs(SQLite::Database& db, const std::string& sql,
                                                                   const Params& params) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const Json& row : query_all(db, sql, params)) out.emplace_back(row["id"].get<std::int64_t>(), text_of(row["website"]));
    return out;
}

}  // namespace

std::vector<std::pair<std::int64_t, std::string>> get_businesses_needing_email(std::int64_t session_id) {
    return run_read([&](SQLite::Database& db) { return id_website_pairs(db, std::string(kNeedsEmail), {session_id}); });
}

std::vector<std::pair<std::int64_t, std::string>> get_businesses_needing_email_after(std::int64_t session_id,
                                                                                     std::int64_t after_id,
                                                                                     std::int64_t limit) {
    return run_read([&](SQLite::Database& db) {
        return id_website_pairs(db, std::string(kNeedsEmail) + " AND id > ? ORDER BY id LIMIT ?",
                                {session_id, after_id, std::max<std::int64_t>(limit, 1)});
    });
}

bool update_business_email(std::int64_t business_id, const Json& email) {
    if (is_empty(email)) return false;
    const std::string value = pytext::left(pyjson::text_form(email), kMaxEmailLength);
    return run_write([&](SQLite::Database& db) {
        const detail::ColumnsUnsearched email_only;
        return execute(db, "UPDATE businesses SET email = ? WHERE id = ?", {value, business_id}) > 0;
    });
}

}  // namespace qv::db_manager
