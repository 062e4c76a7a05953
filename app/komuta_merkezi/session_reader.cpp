/*
 * Builds the globe's records from one session's rows in the businesses table and counts them for
 * the push loop. Every query shares where_clause: it keeps rows with a non-zero latitude and drops
 * rejected rows when has_filter_status finds that column. Each call opens its own read-only
 * connection. fetch_session_businesses takes a longitude from its column or from raw_data, shapes
 * each row with globe_record and regroups the rows by city. growth and SessionCounter count the
 * same rows incrementally by id.
 */
#include "app/komuta_merkezi/session_reader.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <map>
#include <string>

#include "app/common/pytext.h"
#include "app/komuta_merkezi/geo.h"

namespace qv::komuta_merkezi {

namespace fs = std::filesystem;

namespace {

// Read-only without URI parsing: an absolute path is never taken for a "file:" URI, so nothing in the
// path (such as "?mode=rwc") can change how the file is opened.
SQLite::Database open_read_only(const fs::path& db) {
    return SQLite::Database(fs::absolute(db).string(), SQLite::OPEN_READONLY,
                            static_cast<int>(DB_BUSY_TIMEOUT.count()));
}

// The session id is always the first bound parameter, and callers bind their appended conditions
// after it. A NULL filter_status counts as not rejected.
std::string where_clause(bool filter_status) {
    std::string sql = " WHERE session_id = ? AND latitude IS NOT NULL AND latitude != 0";
    if (filter_status) sql += " AND (filter_status IS NULL OR filter_status != 'rejected')";
    return sql;
}

// Integer and float columns keep their kind; any other non-null value, a blob included, is read as
// text.
Json column_json(const SQLite::Column& column) {
    if (column.isNull()) return nullptr;
    if (column.isInteger()) return column.getInt64();
    if (column.isFloat()) return column.getDouble();
    return column.getString();
}

// A value that is neither text nor null, such as a number, is written in its JSON text form; an
// empty result gives the fallback.
std::string text_or(const Json& value, std::string_view fallback) {
    std::string text = value.is_string() ? value.get<std::string>() : value.is_null() ? std::string() : pyjson::text_form(value);
    return text.empty() ? std::string(fallback) : text;
}

// A number, or a text that reads whole as one.
std::optional<double> number_of(const Json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    // Stripped first, then the whole rest must be consumed. " 12.5 " gives 12.5, while "12.5km"
    // stops after four characters and gives none. Text that stod cannot read throws and also gives
    // none.
    const std::string text = pytext::strip(value.get<std::string>());
    if (text.empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        const double number = std::stod(text, &used);
        if (used == text.size()) return number;
    } catch (...) {
    }
    return std::nullopt;
}

// The longitude the map engine left in the raw data: "longtitude" (its spelling), "longitude", "lng".
std::optional<double> raw_longitude(const Json& raw_data) {
    if (!raw_data.is_string()) return std::nullopt;
    const std::optional<Json> raw = pyjson::try_loads(raw_data.get<std::string>());
    if (!raw || !raw->is_object()) return std::nullopt;
    // Keys are tried in this order; a missing, zero or unreadable value moves on to the next key.
    for (const char* key : {"longtitude", "longitude", "lng"}) {
        const auto it = raw->find(key);
        if (it == raw->end()) continue;
        if (const auto lon = number_of(*it); lon && *lon != 0) return lon;
    }
    return std::nullopt;
}

}  // namespace

Json globe_record(const Json& title, const Json& category, const Json& address, double lat, double lon) {
    // A non-text address counts as empty; an empty city is shown as "—".
    const std::string address_text = address.is_string() ? address.get<std::string>() : std::string();
    std::string city = city_of(address_text);
    Json record = Json::object();
    record["name"] = pytext::left(text_or(title, "—"), 80);
    record["category"] = pytext::left(text_or(category, "GENEL"), 40);
    record["city"] = city.empty() ? std::string("—") : std::move(city);
    record["country"] = country_of(address_text, lat, lon);
    record["lat"] = lat;
    record["lon"] = lon;
    record["address"] = pytext::left(address_text, 120);
    return record;
}

SessionReader::SessionReader(fs::path db, Log& log) : db_(std::move(db)), log_(log) {}

bool SessionReader::has_filter_status() {
    {
        const std::lock_guard lock(mu_);
        // The cached answer is read under the lock, but the query runs unlocked. When two threads
        // both query, the first to store its answer wins and both return it. A failed query is
        // cached as no and is not asked again.
        if (filter_status_) return *filter_status_;
    }
    bool found = false;
    try {
        SQLite::Database db = open_read_only(db_);
        SQLite::Statement columns(db, "PRAGMA table_info(businesses)");
        while (columns.executeStep())
            if (columns.getColumn(1).getString() == "filter_status") found = true;
    } catch (...) {
        found = false;
    }
    const std::lock_guard lock(mu_);
    if (!filter_status_) filter_status_ = found;
    return *filter_status_;
}

std::vector<Json> SessionReader::fetch_session_businesses(std::int64_t session_id, int limit) {
    try {
        const bool filter_status = has_filter_status();
        SQLite::Database db = open_read_only(db_);
        SQLite::Statement rows(db, "SELECT title, category, address, latitude, longitude, raw_data FROM businesses" +
                                       where_clause(filter_status) + " ORDER BY id DESC LIMIT ?");
        rows.bind(1, session_id);
        rows.bind(2, limit);
        std::vector<std::string> city_order;
        std::map<std::string, std::vector<Json>> by_city;
        std::size_t count = 0;
        int skipped = 0;
        while (rows.executeStep()) {
            // The WHERE clause already excludes NULL and zero latitudes.
            const double lat = rows.getColumn(3).getDouble();
            std::optional<double> lon;
            // A NULL or zero longitude column falls back to raw_data, and rows with neither are
            // skipped. LIMIT applies before this, so fewer than limit records can come back.
            if (!rows.getColumn(4).isNull() && rows.getColumn(4).getDouble() != 0) lon = rows.getColumn(4).getDouble();
            if (!lon) lon = raw_longitude(column_json(rows.getColumn(5)));
            if (!lon) {
                ++skipped;
                continue;
            }
            Json record = globe_record(column_json(rows.getColumn(0)), column_json(rows.getColumn(1)),
                                       column_json(rows.getColumn(2)), lat, *lon);
            const std::string city = record["city"].get<std::string>();
            // Cities keep the order of their first row, which under ORDER BY id DESC is their
            // newest: rows Ankara, İzmir, Ankara come out as Ankara, Ankara, İzmir.
            auto [it, fresh] = by_city.try_emplace(city);
            if (fresh) city_order.push_back(city);
            it->second.push_back(std::move(record));
            ++count;
        }
        std::vector<Json> records;
        records.reserve(count);
        for (const std::string& city : city_order)
            for (Json& record : by_city[city]) records.push_back(std::move(record));
        log_("Session " + std::to_string(session_id) + " → " + std::to_string(count) + " işletme (" +
             std::to_string(city_order.size()) + " şehir, " + std::to_string(skipped) + " lon-eksik atlandı)");
        return records;
    } catch (...) {
        log_("Session fetch error: " + current_error(), "ERROR");
        return {};
    }
}

std::int64_t SessionReader::count_session_records(std::int64_t session_id) {
    try {
        const bool filter_status = has_filter_status();
        SQLite::Database db = open_read_only(db_);
        SQLite::Statement count(db, "SELECT COUNT(*) FROM businesses" + where_clause(filter_status));
        count.bind(1, session_id);
        if (!count.executeStep()) return -1;
        return count.getColumn(0).getInt64();
    } catch (...) {
        return -1;
    }
}

std::optional<SessionReader::Growth> SessionReader::growth(std::int64_t session_id, std::int64_t after_id, bool full) {
    try {
        const bool filter_status = has_filter_status();
        SQLite::Database db = open_read_only(db_);
        // Never committed: SQLiteCpp rolls the transaction back when it leaves scope, which only
        // ends the read snapshot.
        SQLite::Transaction snapshot(db);  // one read snapshot for every answer
        Growth g;
        // max_id covers every row of the session, displayable or not, so later rounds start above
        // excluded rows too.
        SQLite::Statement top(db, "SELECT COALESCE(MAX(id), 0) FROM businesses WHERE session_id = ?");
        top.bind(1, session_id);
        if (!top.executeStep()) return std::nullopt;
        g.max_id = top.getColumn(0).getInt64();
        SQLite::Statement fresh(db, "SELECT COUNT(*) FROM businesses" + where_clause(filter_status) +
                                        " AND id > ? AND id <= ?");
        fresh.bind(1, session_id);
        fresh.bind(2, after_id);
        fresh.bind(3, g.max_id);
        if (!fresh.executeStep()) return std::nullopt;
        g.new_displayable = fresh.getColumn(0).getInt64();
        if (full) {
            SQLite::Statement count(db, "SELECT COUNT(*) FROM businesses" + where_clause(filter_status) + " AND id <= ?");
            count.bind(1, session_id);
            count.bind(2, g.max_id);
            if (!count.executeStep()) return std::nullopt;
            g.displayable = count.getColumn(0).getInt64();
        }
        return g;
    } catch (...) {
        return std::nullopt;
    }
}

std::int64_t SessionCounter::count() {
    // The first round, any round after a failure and every full_every-th round count in full from
    // id 0; while known_ is false the increment is skipped. With full_every 20, a full count is
    // followed by 19 incremental rounds, and the next increment reaches 20 and counts in full.
    const bool full = !known_ || ++rounds_ >= full_every_;
    const auto g = reader_.growth(session_id_, full ? 0 : max_id_, full);
    if (!g) {
        // Clearing known_ makes the next call count in full.
        known_ = false;
        return -1;
    }
    if (full) {
        displayable_ = g->displayable;
        rounds_ = 0;
    } else {
        // Only rows above the previous max_id are added; rows deleted or changed below it stay
        // counted as before until the next full round.
        displayable_ += g->new_displayable;
    }
    max_id_ = g->max_id;
    known_ = true;
    return displayable_;
}

}  // namespace qv::komuta_merkezi
