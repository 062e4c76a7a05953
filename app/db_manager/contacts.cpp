/*
 * Stores imported contact lists and the app settings in bot.db, with each function running as one
 * transaction on its own connection through run_write or run_read. Writes commit when their lambda
 * returns and roll back when it throws. The import, list, count and toggle functions let
 * SQLite::Exception reach the caller. get_setting and set_setting catch every exception and return
 * the default or false instead.
 */
#include "app/db_manager/contacts.h"

#include "app/db_manager/connection.h"

namespace qv::db_manager {

std::int64_t create_imported_dataset(std::string_view name, std::string_view source_file, const Json& mapping,
                                     std::int64_t row_count) {
    // SQLite sets import_date in local time at insert, and get_all_imported_datasets sorts by it;
    // the mapping is kept as its JSON text.
    return run_write([&](SQLite::Database& db) {
        return insert(db,
                      "INSERT INTO imported_datasets (name, source_file, column_mapping, row_count, import_date) "
                      "VALUES (?, ?, ?, ?, datetime('now','localtime'))",
                      {name, source_file, pyjson::dumps(mapping), row_count});
    });
}

void insert_imported_contacts(std::int64_t dataset_id, const std::vector<Json>& contacts) {
    run_write([&](SQLite::Database& db) {
        // One statement serves every contact. The loop runs inside a single write transaction, so
        // an exception on any contact rolls back all the rows inserted before it. excluded always
        // starts at 0.
        SQLite::Statement stmt(db,
                               "INSERT INTO imported_contacts (dataset_id, telefon, firma, isim, adres, website, "
                               "kategori, puan, yorum, email, raw_data, excluded) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)");
        for (const Json& contact : contacts) {
            stmt.reset();
            stmt.bind(1, dataset_id);
            // Parameters 2 to 10 follow CONTACT_FIELDS, whose order must match the column list
            // above. After the nine fields, index is 11, which is raw_data.
            int index = 2;
            for (std::string_view field : CONTACT_FIELDS) {
                const auto it = contact.find(field);
                // bind_json throws for a list, an object or an integer beyond int64, and that
                // rolls back the whole batch.
                bind_json(stmt, index++, it != contact.end() ? *it : Json(""));
            }
            const auto raw = contact.find("_raw");
            stmt.bind(index, pyjson::dumps(raw != contact.end() ? *raw : Json::object()));
            stmt.exec();
        }
    });
}

std::vector<Json> get_imported_contacts(std::int64_t dataset_id, bool include_excluded) {
    return run_read([&](SQLite::Database& db) {
        return query_all(db,
                         include_excluded
                             ? "SELECT * FROM imported_contacts WHERE dataset_id = ? ORDER BY id"
                             : "SELECT * FROM imported_contacts WHERE dataset_id = ? AND excluded = 0 ORDER BY id",
                         {dataset_id});
    });
}

std::vector<Json> get_imported_recipients(std::int64_t dataset_id) {
    return run_read([&](SQLite::Database& db) {
        return query_all(db,
                         "SELECT id, dataset_id, telefon, firma, isim, adres, website, kategori, puan, yorum, email, "
                         "excluded FROM imported_contacts WHERE dataset_id = ? ORDER BY id",
                         {dataset_id});
    });
}

std::vector<Json> get_all_imported_datasets() {
    return run_read([](SQLite::Database& db) {
        return query_all(db, "SELECT * FROM imported_datasets ORDER BY import_date DESC, id DESC");
    });
}

void delete_imported_dataset(std::int64_t dataset_id) {
    run_write([&](SQLite::Database& db) { execute(db, "DELETE FROM imported_datasets WHERE id = ?", {dataset_id}); });
}

void toggle_contact_excluded(std::int64_t contact_id, bool excluded) {
    run_write([&](SQLite::Database& db) {
        execute(db, "UPDATE imported_contacts SET excluded = ? WHERE id = ?", {excluded ? 1 : 0, contact_id});
    });
}

std::int64_t get_imported_phone_count(std::int64_t dataset_id) {
    return run_read([&](SQLite::Database& db) {
        // COUNT(*) always returns one row, so the value is never null here.
        return query_value(db,
                           "SELECT COUNT(*) FROM imported_contacts WHERE dataset_id = ? AND excluded = 0 "
                           "AND telefon IS NOT NULL AND telefon != ''",
                           {dataset_id})
            .get<std::int64_t>();
    });
}

std::optional<std::string> get_setting(std::string_view key, std::optional<std::string> default_) noexcept {
    try {
        std::optional<Json> row = run_read([&](SQLite::Database& db) {
            return query_one(db, "SELECT value FROM app_settings WHERE key = ?", {key});
        });
        // A missing row gives the default, but an existing row whose value is NULL gives nullopt.
        // Callers can tell the two apart unless the default is nullopt.
        if (!row) return default_;
        const Json& value = (*row)["value"];
        if (value.is_null()) return std::nullopt;
        return value.is_string() ? value.get<std::string>() : pyjson::text_form(value);
    } catch (...) {
        return default_;
    }
}

bool set_setting(std::string_view key, const Json& value) noexcept {
    try {
        const std::string text = pyjson::text_form(value);
        run_write([&](SQLite::Database& db) {
            // Inside DO UPDATE, excluded.value is SQLite's name for the value the INSERT proposed.
            execute(db,
                    "INSERT INTO app_settings (key, value) VALUES (?, ?) "
                    "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    {key, text});
        });
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace qv::db_manager
