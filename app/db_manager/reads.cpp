#include "app/db_manager/reads.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <list>
#include <mutex>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "app/common/pytext.h"
#include "app/db_manager/change_watch.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/repair.h"
#include "app/db_manager/search_index.h"
#include "app/db_manager/search_term.h"

namespace qv::db_manager {

namespace {

// The search, whichever way the records are found: search_term.h decides which hold the text.
const std::string kSearchTerm = " AND " + std::string(search_term::SQL_FUNCTION) +
                                "(?, businesses.title, businesses.address, businesses.phone, businesses.website)";

// Which of a session's records a read takes: `from` and `where` after "SELECT ... FROM", with their
// parameters. `key` names the record id in them, the column rows are ordered and bounded by.
struct Filter {
    std::string from = "businesses";
    std::string where;
    Params params;
    std::string key = "id";
};

// Sessions of up to this many records are searched by reading their records: that read stops once a
// page is full and reads at most the session, while the index would first sort out the matches of
// every other session in the session's id range. Larger sessions read the index.
std::atomic<std::int64_t> scan_up_to{detail::kScanSessionsUpTo};

// Whether the session holds more records than a read of them all is worth: counted on its index, and
// only as far as the limit.
bool larger_than_scan(SQLite::Database& db, std::int64_t session_id) {
    const std::int64_t limit = scan_up_to.load();
    return query_value(db, "SELECT COUNT(*) FROM (SELECT 1 FROM businesses WHERE session_id = ? LIMIT ?)",
                       {session_id, limit + 1})
               .get<std::int64_t>() > limit;
}

// The session's records matching `search`: through the search index when the text allows, the session is
// large and the index holds every record, else by reading the session's records.
Filter session_filter(SQLite::Database& db, std::int64_t session_id, std::string_view typed) {
    Filter f;
    f.where = " WHERE businesses.session_id = ?";
    f.params = {session_id};
    const std::string_view search = search_term::searched(typed);
    if (search.empty()) return f;
    const std::optional<std::string> match = search_index::match_query(search);
    if (match && larger_than_scan(db, session_id) && search_index::answers_searches(db)) {
        // The index leads, in id order and only over the session's id range, so a page stops once it is
        // full. A found row of another session inside that range is dropped by the session index before
        // its record is read; the others are checked as every search checks them.
        const std::string index(search_index::TABLE);
        f.from = index + " CROSS JOIN businesses ON businesses.id = " + index + ".rowid";
        f.where = " WHERE " + index + " MATCH ? AND " + index + ".rowid >= (SELECT MIN(id) FROM businesses "
                  "WHERE session_id = ?) AND " + index + ".rowid <= (SELECT MAX(id) FROM businesses WHERE "
                  "session_id = ?) AND EXISTS (SELECT 1 FROM businesses AS own INDEXED BY "
                  "idx_businesses_session WHERE own.session_id = ? AND own.id = " + index + ".rowid)";
        f.params = {*match, session_id, session_id, session_id};
        f.key = index + ".rowid";
    }
    f.where += kSearchTerm;
    f.params.emplace_back(std::string(search));
    return f;
}

std::int64_t count(SQLite::Database& db, const std::string& where, const Params& params) {
    return query_value(db, "SELECT COUNT(*) FROM businesses" + where, params).get<std::int64_t>();
}

std::vector<Json> completed(std::vector<Json> records) {
    for (Json& r : records) r = enrich(std::move(r));
    return records;
}

// ---- what earlier reads learnt -------------------------------------------------------------------
//
// Counting a search, or skipping to a far page by OFFSET, reads every earlier match of the session (by
// the index or by reading the records). Reads therefore remember, per (session, search), the ids at some positions among
// the matching rows and how many rows match up to an id. New rows get higher ids than every row before
// them, so appends leave that knowledge true; any other change of a business row forgets all of it.

// Every this many matching rows, a count remembers the position's id.
constexpr std::int64_t kMarkEvery = 256;
constexpr std::size_t kLearntSearches = 16;

struct Learnt {
    std::uint64_t generation = 0;
    std::map<std::int64_t, std::int64_t> marks;  // position among the matching rows -> id of the row there
    std::int64_t counted = -1;                   // matching rows with an id up to counted_upto; -1: none
    std::int64_t counted_upto = 0;
};

struct LearntKey {
    std::string database;
    std::int64_t session_id = 0;
    std::string search;
    bool operator==(const LearntKey&) const = default;
};

struct LearntCache {
    std::mutex lock;
    std::list<std::pair<LearntKey, Learnt>> entries;  // most recently used first
};

// Page reads run on daemon workers that may still finish while the program exits, so the cache is never
// destroyed.
LearntCache& learnt_cache() {
    static auto* const cache = new LearntCache;
    return *cache;
}

// What is known for the key under `generation`, or nothing.
Learnt recall(const LearntKey& key, const detail::RewriteStamp& stamp) {
    if (!stamp.settled) return {};
    LearntCache& cache = learnt_cache();
    auto& learnt = cache.entries;
    std::lock_guard lock(cache.lock);
    for (auto it = learnt.begin(); it != learnt.end(); ++it) {
        if (it->first != key) continue;
        if (it->second.generation != stamp.generation) {
            learnt.erase(it);
            return {};
        }
        learnt.splice(learnt.begin(), learnt, it);
        return it->second;
    }
    return {};
}

// Keeps `found` when no business row was rewritten since `before` (the stamp taken before the read's
// snapshot began).
void remember(const LearntKey& key, const detail::RewriteStamp& before, Learnt found) {
    std::int64_t highest = found.counted_upto;
    if (!found.marks.empty()) highest = std::max(highest, found.marks.rbegin()->second);
    detail::note_learnt_id(highest);
    if (!before.settled || detail::rewrite_stamp().generation != before.generation) return;
    found.generation = before.generation;
    LearntCache& cache = learnt_cache();
    auto& learnt = cache.entries;
    std::lock_guard lock(cache.lock);
    for (auto it = learnt.begin(); it != learnt.end(); ++it) {
        if (it->first != key) continue;
        if (it->second.generation == found.generation) {
            found.marks.merge(it->second.marks);
            if (found.counted < 0) {
                found.counted = it->second.counted;
                found.counted_upto = it->second.counted_upto;
            }
        }
        learnt.erase(it);
        break;
    }
    learnt.emplace_front(key, std::move(found));
    if (learnt.size() > kLearntSearches) learnt.pop_back();
}

// The session's matching rows from position `offset` on, at most `limit`, starting from the nearest
// known position at or before it. Marks the page's first and last positions.
std::vector<Json> read_page(SQLite::Database& db, const Filter& filter, std::int64_t offset, std::int64_t limit,
                            Learnt& known) {
    std::string sql = "SELECT businesses.* FROM " + filter.from + filter.where;
    Params page_params = filter.params;
    std::int64_t skip = offset;
    auto mark = known.marks.upper_bound(offset);
    if (mark != known.marks.begin()) {
        --mark;
        sql += " AND " + filter.key + " >= ?";
        page_params.push_back(mark->second);
        skip = offset - mark->first;
    }
    page_params.push_back(limit);
    page_params.push_back(skip);
    std::vector<Json> rows = query_all(db, sql + " ORDER BY " + filter.key + " LIMIT ? OFFSET ?", page_params);
    if (!rows.empty()) {
        known.marks[offset] = rows.front()["id"].get<std::int64_t>();
        known.marks[offset + static_cast<std::int64_t>(rows.size()) - 1] = rows.back()["id"].get<std::int64_t>();
    }
    return rows;
}

// The number of matching rows, counting on from what is known; marks every kMarkEvery-th position.
std::int64_t count_matching(SQLite::Database& db, std::int64_t session_id, const Filter& filter, Learnt& known) {
    const Json highest = query_value(db, "SELECT MAX(id) FROM businesses WHERE session_id = ?", {session_id});
    const std::int64_t upto = highest.is_null() ? 0 : highest.get<std::int64_t>();
    std::int64_t position = known.counted < 0 ? 0 : known.counted;
    const std::int64_t after = known.counted < 0 ? 0 : known.counted_upto;
    if (upto > after) {
        SQLite::Statement ids(db, "SELECT businesses.id FROM " + filter.from + filter.where + " AND " + filter.key +
                                      " > ? AND " + filter.key + " <= ? ORDER BY " + filter.key);
        int index = 1;
        for (const Json& p : filter.params) bind_json(ids, index++, p);
        ids.bind(index++, after);
        ids.bind(index, upto);
        while (ids.executeStep()) {
            if (position % kMarkEvery == 0) known.marks[position] = ids.getColumn(0).getInt64();
            ++position;
        }
    }
    known.counted = position;
    known.counted_upto = std::max(upto, after);
    return position;
}

}  // namespace

namespace detail {

ScopedScanSessionsUpTo::ScopedScanSessionsUpTo(std::int64_t records) : previous_(scan_up_to.load()) {
    scan_up_to.store(records);
}

ScopedScanSessionsUpTo::~ScopedScanSessionsUpTo() { scan_up_to.store(previous_); }

std::int64_t to_id(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer() || value.is_number_unsigned()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            throw std::invalid_argument("id " + pyjson::text_form(value) + " is out of range");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            throw std::invalid_argument("id " + pyjson::text_form(value) + " is not a whole number");
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        std::string text = pytext::strip(value.get_ref<const std::string&>());
        if (!text.empty() && text.front() == '+') text.erase(0, 1);
        std::int64_t id = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        if (!text.empty() && ec == std::errc() && end == text.data() + text.size()) return id;
    }
    throw std::invalid_argument("invalid record id: " + pyjson::dumps(value));
}

}  // namespace detail

BusinessPage get_businesses_page(std::int64_t session_id, std::int64_t page, std::int64_t page_size,
                                 std::string_view search, bool with_total) {
    const LearntKey key{DB_PATH().string(), session_id, std::string(search)};
    const detail::RewriteStamp before = detail::rewrite_stamp();
    Learnt known = recall(key, before);
    BusinessPage result = run_read([&](SQLite::Database& db) {
        const Filter filter = session_filter(db, session_id, search);
        BusinessPage out;
        const std::int64_t offset = page * page_size;
        // SQLite reads a negative LIMIT as none and a negative OFFSET as 0: such pages are read as asked.
        if (page_size >= 0 && offset >= 0) out.records = read_page(db, filter, offset, page_size, known);
        else {
            Params page_params = filter.params;
            page_params.push_back(page_size);
            page_params.push_back(offset);
            out.records = query_all(db,
                                    "SELECT businesses.* FROM " + filter.from + filter.where + " ORDER BY " +
                                        filter.key + " LIMIT ? OFFSET ?",
                                    page_params);
        }
        if (with_total) out.total = count_matching(db, session_id, filter, known);
        return out;
    });
    remember(key, before, std::move(known));
    result.records = completed(std::move(result.records));
    return result;
}

std::int64_t get_businesses_total(std::int64_t session_id, std::string_view search) {
    const LearntKey key{DB_PATH().string(), session_id, std::string(search)};
    const detail::RewriteStamp before = detail::rewrite_stamp();
    Learnt known = recall(key, before);
    const std::int64_t total = run_read([&](SQLite::Database& db) {
        return count_matching(db, session_id, session_filter(db, session_id, search), known);
    });
    remember(key, before, std::move(known));
    return total;
}

std::vector<Json> get_all_businesses(std::int64_t session_id) {
    return run_read([&](SQLite::Database& db) {
        return completed(query_all(db, "SELECT * FROM businesses WHERE session_id = ? ORDER BY id", {session_id}));
    });
}

std::map<std::int64_t, Json> get_businesses_by_ids(const std::vector<Json>& ids, SQLite::Database* conn,
                                                   std::size_t batch) {
    std::vector<std::int64_t> wanted;
    for (const Json& id : ids)
        if (!id.is_null()) wanted.push_back(detail::to_id(id));
    batch = std::max<std::size_t>(batch, 1);
    auto read = [&](SQLite::Database& db) {
        std::map<std::int64_t, Json> out;
        for (std::size_t start = 0; start < wanted.size(); start += batch) {
            const std::size_t n = std::min(batch, wanted.size() - start);
            std::string sql = "SELECT * FROM businesses WHERE id IN (?";
            for (std::size_t i = 1; i < n; ++i) sql += ", ?";
            Params params(wanted.begin() + static_cast<std::ptrdiff_t>(start),
                          wanted.begin() + static_cast<std::ptrdiff_t>(start + n));
            for (Json& record : query_all(db, sql + ")", params)) {
                const std::int64_t id = record["id"].get<std::int64_t>();
                out.insert_or_assign(id, enrich(std::move(record)));
            }
        }
        return out;
    };
    if (conn) return read(*conn);
    return run_read(read);
}

std::vector<Json> get_businesses_with_phone(std::int64_t session_id) {
    return run_read([&](SQLite::Database& db) {
        return query_all(db, "SELECT * FROM businesses WHERE session_id = ? AND phone IS NOT NULL AND phone != '' ORDER BY id",
                         {session_id});
    });
}

std::vector<Json> get_businesses_with_email(std::int64_t session_id) {
    return run_read([&](SQLite::Database& db) {
        return query_all(db, "SELECT * FROM businesses WHERE session_id = ? AND email IS NOT NULL AND email != '' ORDER BY id",
                         {session_id});
    });
}

std::vector<Json> get_email_recipients(std::int64_t session_id) {
    return run_read([&](SQLite::Database& db) {
        return query_all(db,
                         "SELECT id, session_id, title, category, address, phone, website, rating, reviews_count, "
                         "email, latitude, longitude, google_maps_link, place_id FROM businesses "
                         "WHERE session_id = ? AND email IS NOT NULL AND email != '' ORDER BY id",
                         {session_id});
    });
}

std::int64_t get_session_count(std::int64_t session_id) {
    return run_read([&](SQLite::Database& db) { return count(db, " WHERE session_id = ?", {session_id}); });
}

std::int64_t get_phone_count(std::int64_t session_id) {
    return run_read([&](SQLite::Database& db) {
        return count(db, " WHERE session_id = ? AND phone IS NOT NULL AND phone != ''", {session_id});
    });
}

std::int64_t get_email_count(std::int64_t session_id, std::string_view source_type) {
    return run_read([&](SQLite::Database& db) {
        if (source_type == "scraper")
            return count(db, " WHERE session_id = ? AND email IS NOT NULL AND email != ''", {session_id});
        return query_value(db,
                           "SELECT COUNT(*) FROM imported_contacts WHERE dataset_id = ? AND excluded = 0 "
                           "AND email IS NOT NULL AND email != ''",
                           {session_id})
            .get<std::int64_t>();
    });
}

std::vector<std::int64_t> get_email_ids(std::int64_t session_id) {
    return run_read([&](SQLite::Database& db) {
        // Plain integers, not rows: a large session has hundreds of thousands.
        SQLite::Statement stmt(db, "SELECT id FROM businesses WHERE session_id = ? AND email IS NOT NULL AND "
                                   "email != '' ORDER BY id");
        stmt.bind(1, session_id);
        std::vector<std::int64_t> ids;
        while (stmt.executeStep()) ids.push_back(stmt.getColumn(0).getInt64());
        return ids;
    });
}

// ---- BusinessStream ------------------------------------------------------------------------------

BusinessStream::BusinessStream(const std::vector<Json>& session_ids, std::size_t batch)
    : batch_(std::max<std::size_t>(batch, 1)) {
    db_.emplace(get_connection());
    // The snapshot is fixed by the first read of this transaction: the counts below.
    db_->exec("BEGIN");
    for (const Json& given : session_ids) {
        try {
            const std::int64_t id = detail::to_id(given);
            total_ += count(*db_, " WHERE session_id = ?", {id});
            sessions_.push_back(id);
        } catch (const std::exception& e) {
            errors_.emplace_back(given, e.what());
        }
    }
}

BusinessStream::~BusinessStream() { close(); }

void BusinessStream::rewind() {
    query_.reset();
    buffer_.clear();
    buffer_pos_ = 0;
    session_index_ = 0;
}

bool BusinessStream::fill() {
    buffer_.clear();
    buffer_pos_ = 0;
    if (!db_) return false;
    while (session_index_ < sessions_.size()) {
        if (!query_) {
            query_ = std::make_unique<SQLite::Statement>(*db_, "SELECT * FROM businesses WHERE session_id = ? ORDER BY id");
            query_->bind(1, sessions_[session_index_]);
        }
        while (buffer_.size() < batch_ && query_->executeStep()) buffer_.push_back(row_to_json(*query_));
        if (buffer_.size() == batch_) return true;
        // The session is done: its query goes before the next one starts.
        query_.reset();
        ++session_index_;
        if (!buffer_.empty()) return true;
    }
    return false;
}

std::optional<Json> BusinessStream::next() {
    if (buffer_pos_ >= buffer_.size() && !fill()) return std::nullopt;
    return enrich(std::move(buffer_[buffer_pos_++]));
}

void BusinessStream::close() noexcept {
    if (!db_) return;
    query_.reset();
    try {
        db_->exec("ROLLBACK");
    } catch (...) {
    }
    db_.reset();
    buffer_.clear();
}

}  // namespace qv::db_manager
