/*
 * Stores and reads the export history kept in the export_history and export_items tables of
 * bot.db. Every public call first runs ensure(), which creates the tables once per database path.
 * Writes and list reads go through db_manager::run_write and run_read. Rows are turned into entry
 * maps by entry_of, and business keys are gathered into a KeyMap by load_items. Failures come back
 * as nullopt, an empty list or false, except in load_items, which lets database exceptions reach
 * its caller.
 */
#include "app/export_history/export_history.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "app/biz_key/biz_key.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/schema.h"

namespace qv::export_history {

namespace {

// The lock is held across the schema step, so a second thread waits and then finds the path cached
// instead of creating the tables again.
std::mutex g_ensure_lock;
// It is compared with the current DB_PATH, so pointing at another database file runs the schema
// step again.
std::string g_ensured_path;  // the bot.db whose tables are known to exist

// A NULL or non-text column, or text that does not decode to a JSON array, gives [], so callers
// can always iterate the list fields.
Json list_or_empty(const Json& column) {
    if (!column.is_string()) return Json::array();
    std::optional<Json> decoded = pyjson::try_loads(column.get<std::string>());
    return decoded && decoded->is_array() ? *decoded : Json::array();
}

// NULL, an empty string, undecodable text, a non-object or {} all give null, so `options` is
// either a non-empty map or null.
Json options_or_null(const Json& column) {
    if (!column.is_string() || column.get<std::string>().empty()) return nullptr;
    std::optional<Json> decoded = pyjson::try_loads(column.get<std::string>());
    return decoded && decoded->is_object() && !decoded->empty() ? *decoded : Json();
}

// The kinds a filter keeps: none for all; an empty result matches nothing.
std::optional<std::vector<std::string>> kind_filter(const std::optional<std::vector<std::string>>& kinds) {
    // An empty list counts as no filter. Otherwise only known kinds survive, so a list of only
    // unknown kinds becomes an empty vector, which list_exports treats as matching nothing.
    if (!kinds || kinds->empty()) return std::nullopt;
    std::vector<std::string> known;
    for (const std::string& kind : *kinds)
        if (is_kind(kind)) known.push_back(kind);
    return known;
}

// session_names runs parallel to session_ids. For example, ids [3, 9] where only 3 has a name give
// ["<name of 3>", null], and a non-integer id also gives null.
Json entry_of(const Json& row, const std::map<std::int64_t, std::string>& names) {
    Json entry = Json::object();
    for (const auto& [field, value] : row.items()) {
        if (field == "session_ids" || field == "formats" || field == "files") {
            entry[field] = list_or_empty(value);
        } else if (field == "options_json") {
            entry["options"] = options_or_null(value);
        } else {
            entry[field] = value;
        }
    }
    Json session_names = Json::array();
    for (const Json& id : entry["session_ids"]) {
        const auto found = id.is_number_integer() ? names.find(id.get<std::int64_t>()) : names.end();
        session_names.push_back(found == names.end() ? Json() : Json(found->second));
    }
    entry["session_names"] = std::move(session_names);
    return entry;
}

}  // namespace

bool is_kind(std::string_view kind) { return std::ranges::find(KINDS, kind) != KINDS.end(); }

std::string_view kind_label(std::string_view kind) {
    for (const auto& [value, label] : KIND_LABELS)
        if (value == kind) return label;
    return kind;
}

// The path is read before the lock is taken. Any exception, including one from DB_PATH, returns
// false and leaves the cache unchanged, so the next call tries again.
bool ensure() {
    try {
        const std::string path = db_manager::DB_PATH().string();
        std::lock_guard lock(g_ensure_lock);
        if (g_ensured_path == path) return true;
        db_manager::run_write([](SQLite::Database& db) { db_manager::ensure_export_history_schema(db); });
        g_ensured_path = path;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The next ensure() then repeats the schema step even for the same path.
void detail::reset_ensured() {
    std::lock_guard lock(g_ensure_lock);
    g_ensured_path.clear();
}

std::optional<std::int64_t> record_export(const ExportRecord& record) {
    // An unknown kind or missing tables return before anything is written.
    if (!is_kind(record.kind) || !ensure()) return std::nullopt;
    // The first pair of a key decides its business id; key 0 is no key.
    KeyMap seen;
    seen.reserve(record.items.size());
    std::vector<const Item*> rows;
    rows.reserve(record.items.size());
    for (const Item& item : record.items) {
        // For example, items (5,1), (5,2), (0,7) leave one row, key 5 with id 1. key_count
        // therefore counts distinct non-zero keys, not the items passed in.
        if (item.first == 0 || seen.contains(item.first)) continue;
        seen.merge(item.first, std::nullopt);
        rows.push_back(&item);
    }
    Json session_ids = Json::array();
    for (std::int64_t id : record.session_ids) session_ids.push_back(id);
    try {
        // An exception from either insert leaves the lambda and becomes nullopt below.
        return db_manager::run_write([&](SQLite::Database& db) {
            const std::int64_t id = db_manager::insert(
                db,
                "INSERT INTO export_history (kind, session_ids, formats, files, record_count, key_count, "
                "keyless_count, summary, options_json, options_ver) VALUES (?,?,?,?,?,?,?,?,?,?)",
                {record.kind, pyjson::dumps(session_ids), pyjson::dumps(Json(record.formats)),
                 pyjson::dumps(Json(record.files)), record.record_count, static_cast<std::int64_t>(rows.size()),
                 record.keyless_count, record.summary,
                 record.options ? Json(pyjson::dumps(*record.options)) : Json(),
                 record.options ? OPTIONS_VERSION : 0});
            // The statement is prepared once and rebound for each row. bind(3) with no value binds
            // NULL for an item without a business id.
            SQLite::Statement insert_item(
                db, "INSERT OR IGNORE INTO export_items (export_id, biz_key, business_id) VALUES (?,?,?)");
            for (const Item* item : rows) {
                insert_item.bind(1, id);
                // Keys are written through biz_key::to_db and read back through biz_key::from_db
                // in load_items.
                insert_item.bind(2, biz_key::to_db(item->first));
                if (item->second)
                    insert_item.bind(3, *item->second);
                else
                    insert_item.bind(3);
                insert_item.exec();
                // The reset is needed before the statement can be bound and executed for the next
                // row.
                insert_item.reset();
            }
            return std::optional<std::int64_t>(id);
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<Json> list_exports(const std::optional<std::vector<std::string>>& kinds) {
    if (!ensure()) return {};
    const std::optional<std::vector<std::string>> filter = kind_filter(kinds);
    if (filter && filter->empty()) return {};
    try {
        return db_manager::run_read([&](SQLite::Database& db) {
            std::map<std::int64_t, std::string> names;
            // All session names are loaded once, so entry_of can resolve names without a query per
            // entry.
            SQLite::Statement sessions(db, "SELECT id, name FROM sessions");
            while (sessions.executeStep()) names[sessions.getColumn(0).getInt64()] = sessions.getColumn(1).getString();

            std::string sql = "SELECT * FROM export_history";
            db_manager::Params params;
            if (filter) {
                // There is one placeholder per kept kind, with values passed in params; two kinds
                // give "WHERE kind IN (?,?)".
                sql += " WHERE kind IN (";
                for (std::size_t i = 0; i < filter->size(); ++i) {
                    sql += i ? ",?" : "?";
                    params.emplace_back((*filter)[i]);
                }
                sql += ")";
            }
            sql += " ORDER BY id DESC";
            std::vector<Json> entries;
            for (const Json& row : db_manager::query_all(db, sql, params)) entries.push_back(entry_of(row, names));
            return entries;
        });
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<Json> get_export(std::int64_t export_id) {
    // The whole list of every kind is built and scanned for a matching id, so a failure there also
    // gives none.
    for (Json& entry : list_exports())
        if (entry["id"] == export_id) return std::move(entry);
    return std::nullopt;
}

std::int64_t count(const std::optional<std::vector<std::string>>& kinds) {
    // The full entry list is built only to be counted; a failure counts as 0.
    return static_cast<std::int64_t>(list_exports(kinds).size());
}

KeyMap load_items(const std::optional<std::vector<std::int64_t>>& export_ids, const std::function<bool()>& cancelled) {
    KeyMap result;
    if (!ensure()) return result;
    // This has no try block, so errors from get_connection or either query propagate.
    SQLite::Database db = db_manager::get_connection();
    std::vector<std::int64_t> ids;
    if (export_ids) {
        ids = *export_ids;
    } else {
        // With no ids given, only entries of the two file kinds are compared.
        SQLite::Statement entries(db, "SELECT id FROM export_history WHERE kind IN (?, ?)");
        entries.bind(1, std::string(FILE_KINDS[0]));
        entries.bind(2, std::string(FILE_KINDS[1]));
        while (entries.executeStep()) ids.push_back(entries.getColumn(0).getInt64());
    }
    SQLite::Statement items(db, "SELECT biz_key, business_id FROM export_items WHERE export_id = ?");
    for (std::int64_t id : ids) {
        // A stop keeps the keys already merged from earlier entries.
        if (cancelled && cancelled()) break;
        items.bind(1, id);
        while (items.executeStep()) {
            const SQLite::Column business_id = items.getColumn(1);
            // Merging across entries keeps first-met order and, for a repeated key, the largest
            // non-null business id.
            result.merge(biz_key::from_db(items.getColumn(0).getInt64()),
                         business_id.isNull() ? std::nullopt : std::optional<std::int64_t>(business_id.getInt64()));
        }
        items.reset();
    }
    result.shrink_to_fit();
    return result;
}

bool delete_export(std::int64_t export_id) {
    if (!ensure()) return false;
    try {
        return db_manager::run_write([&](SQLite::Database& db) {
            // Items are removed first. The result reflects only whether the history row existed,
            // and both deletes run inside one run_write call.
            db_manager::execute(db, "DELETE FROM export_items WHERE export_id = ?", {export_id});
            return db_manager::execute(db, "DELETE FROM export_history WHERE id = ?", {export_id}) > 0;
        });
    } catch (const std::exception&) {
        return false;
    }
}

bool clear_all() {
    if (!ensure()) return false;
    try {
        db_manager::run_write([](SQLite::Database& db) {
            db_manager::execute(db, "DELETE FROM export_items");
            db_manager::execute(db, "DELETE FROM export_history");
        });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace qv::export_history
