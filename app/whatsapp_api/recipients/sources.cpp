// Recipient sources (scraping sessions, imported contact lists) and the preparation of their rows.
#include "app/common/pytext.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/sessions.h"
#include "app/file_importer/file_importer.h"
#include "app/whatsapp_api/recipients/recipients.h"

namespace qv::whatsapp_api::recipients {

namespace {

// Null becomes "", a string is returned as is, and any other value takes its Python text form, so
// numbers and booleans read the way the stored data printed them.
std::string text_of(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return pyjson::text_form(value);
}

// Falls back to "#" plus the id when the name is missing, null or empty; a list with id 42 and no
// name shows as "#42".
std::string name_or_id(const Json& record, std::int64_t id) {
    const std::string name = text_of(record.value("name", Json()));
    return name.empty() ? "#" + std::to_string(id) : name;
}

// A missing or non-integer id reads as 0, so such records all share the reference "0" in
// source_row.
std::int64_t id_of(const Json& record) {
    const Json id = record.value("id", Json());
    return id.is_number_integer() ? id.get<std::int64_t>() : 0;
}

// A source row: the record spread by flatten, without the fields no template or free text can use (the
// raw data text above all, which would keep every record's whole engine output in memory).
Json source_row(const Json& record, const Json& raw_phone, bool excluded) {
    // flatten copies the row and fills empty fields from the raw data JSON; the loop then drops
    // every name is_skipped lists, raw_data included.
    const Json flat = flatten(record);
    Json row = Json::object();
    for (const auto& [name, value] : flat.items())
        if (!is_skipped(name)) row[name] = value;
    // The record id as text is the reference that prepare matches against its excluded set and
    // reports back in Prepared::ref.
    row["_ref"] = std::to_string(id_of(record));
    // A null phone is stored as "" so the field is always a string.
    row["_raw_phone"] = raw_phone.is_null() ? Json("") : raw_phone;
    row["_excluded"] = excluded;
    return row;
}

// A null set means that check is off, so nothing matches it.
bool contains(const PhoneSet* set, const std::string& value) { return set && set->contains(value); }

}  // namespace

// Each session gets its record count and phone count from the store; a failing count query does
// not drop the session from the list.
std::vector<Json> list_sessions() {
    std::vector<Json> out;
    for (const Json& session : db_manager::get_all_sessions()) {
        const std::int64_t id = id_of(session);
        std::int64_t count = 0, phones = 0;
        try {
            count = db_manager::get_session_count(id);
            phones = db_manager::get_phone_count(id);
        } catch (...) {
            // Both are reset because count may already be set when the phone count throws, and a
            // half-filled pair would be misleading.
            count = phones = 0;
        }
        out.push_back(Json{{"id", id}, {"name", name_or_id(session, id)}, {"count", count}, {"phones", phones},
                           {"created_at", session.value("created_at", Json())}});
    }
    return out;
}

// Built with the same keys as list_sessions, so callers can show both kinds of source alike.
std::vector<Json> list_datasets() {
    std::vector<Json> out;
    for (const Json& list : db_manager::get_all_imported_datasets()) {
        const std::int64_t id = id_of(list);
        std::int64_t phones = 0;
        try {
            phones = db_manager::get_imported_phone_count(id);
        } catch (...) {
            phones = 0;
        }
        // row_count comes from the list record itself; a null or non-integer value shows as 0.
        const Json count = list.value("row_count", Json());
        out.push_back(Json{{"id", id},
                           {"name", name_or_id(list, id)},
                           {"count", count.is_number_integer() ? count.get<std::int64_t>() : 0},
                           {"phones", phones},
                           {"created_at", list.value("import_date", Json())}});
    }
    return out;
}

// An unknown source_type returns a Source with no rows and its default name.
Source load_source(std::string_view source_type, std::int64_t source_id) {
    Source source;
    if (source_type == "scraper") {
        const std::optional<Json> session = db_manager::get_session(source_id);
        source.name = name_or_id(session.value_or(Json::object()), source_id);
        // The records with a phone as the store reads them, one at a time: a large session's engine data
        // would not fit in memory all at once.
        db_manager::run_read([&](SQLite::Database& db) {
            // Rows without a usable phone are left out in SQL, and ORDER BY id keeps the row
            // order, and so each row's seq in prepare, stable across loads.
            SQLite::Statement stmt(db, "SELECT * FROM businesses WHERE session_id = ? AND phone IS NOT NULL AND phone != '' "
                                       "ORDER BY id");
            stmt.bind(1, source_id);
            while (stmt.executeStep()) {
                const Json record = db_manager::row_to_json(stmt);
                // Scraped records carry no exclusion flag of their own, so _excluded is always
                // false here.
                source.rows.push_back(source_row(record, record.value("phone", Json()), false));
            }
        });
    } else if (source_type == "imported") {
        // The name stays at its default when no list has this id.
        for (const Json& list : db_manager::get_all_imported_datasets())
            if (id_of(list) == source_id) source.name = name_or_id(list, source_id);
        std::vector<Json> contacts = db_manager::get_imported_contacts(source_id, true);
        source.rows.reserve(contacts.size());
        for (Json& contact : contacts) {
            // Imported contacts keep their phone under "telefon" and their own excluded flag,
            // which prepare reads back through _excluded.
            source.rows.push_back(source_row(contact, contact.value("telefon", Json()),
                                             pyjson::truthy(contact.value("excluded", Json()))));
            // Each contact is released as soon as its row is built, so the full contact list and
            // the rows are never both held at once.
            contact = Json();
        }
    }
    return source;
}

// The file is read, mapped to contacts and saved as a new list before anything is counted, so a
// failure in reading or mapping stores nothing.
ImportResult import_file(const std::filesystem::path& path, const Json& mapping, const std::optional<std::string>& name) {
    const file_importer::Table table = file_importer::read_file(path);
    const std::vector<Json> contacts = file_importer::apply_mapping(table, mapping);
    // An empty or absent name falls back to the file stem: "leads.xlsx" becomes "leads".
    const std::string list_name = name && !name->empty() ? *name : path.stem().string();
    ImportResult result;
    result.id = file_importer::save_contact_list(list_name, path.string(), mapping, contacts);
    result.count = static_cast<std::int64_t>(contacts.size());
    for (const Json& contact : contacts)
        if (!pytext::strip(text_of(contact.value("telefon", Json()))).empty()) ++result.phones;
    return result;
}

// Rows are judged in order. The first check that fails gives the row its single reason, and a
// number taken by an earlier row blocks later rows with the same number.
Preparation prepare(const std::vector<Json>& rows, const PrepareOptions& options) {
    Preparation out;
    out.summary = Json{{"total", 0}, {"valid", 0}};
    // Every reason starts at zero so the summary has a key for each reason even when no row hits
    // it.
    for (std::string_view reason : REASONS) out.summary[std::string(reason)] = 0;
    std::int64_t total = 0, valid = 0;
    // Index std::size(REASONS) means "no reason", so it is one past the last slot of counts and is
    // never counted there.
    std::vector<std::int64_t> counts(std::size(REASONS), 0);

    PhoneSet claimed;
    claimed.reserve(rows.size());
    out.records.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Json& row = rows[i];
        ++total;
        Prepared p;
        // seq is 1-based, but the fallback ref below is the 0-based index, so a row without _ref
        // at position 0 has seq 1 and ref "0".
        p.seq = static_cast<std::int64_t>(i) + 1;
        p.row = row;
        const auto ref = row.is_object() ? row.find("_ref") : row.end();
        p.ref = row.is_object() && ref != row.end() ? text_of(*ref) : std::to_string(i);
        std::string raw_phone;
        // The first truthy field wins, so a set _raw_phone hides phone and telefon; an empty
        // _raw_phone falls through to them.
        for (const char* field : {"_raw_phone", "phone", "telefon"}) {
            if (!row.is_object()) break;
            const auto it = row.find(field);
            if (it != row.end() && pyjson::truthy(*it)) {
                raw_phone = text_of(*it);
                break;
            }
        }
        p.phone = normalize(raw_phone, options.default_cc);
        p.name = display_name(row);

        const std::string& e164 = p.phone.e164;
        std::size_t reason = std::size(REASONS);
        const bool row_excluded = row.is_object() && pyjson::truthy(row.value("_excluded", Json()));
        // The order fixes which reason is reported. A row that is both opted out and seen before
        // reports the earlier check (index 3), not the opt-out (index 4).
        if (row_excluded || contains(options.excluded, p.ref)) reason = 0;
        else if (!p.phone.valid) reason = 1;
        else if (options.mobile_only && p.phone.mobile == false) reason = 2;
        else if (claimed.contains(e164)) reason = 3;
        else if (contains(options.optout, e164)) reason = 4;
        else if (contains(options.dup_template, e164)) reason = 5;
        else if (contains(options.overlap, e164)) reason = 6;
        else if (contains(options.recent, e164)) reason = 7;
        else if (options.window_open && !options.window_open->contains(e164)) reason = 8;

        // Parameters are resolved only for rows that passed every other check, so skipped rows
        // never call param_fn and keep empty params.
        if (reason == std::size(REASONS) && options.param_fn) {
            ResolvedParams resolved = options.param_fn(row);
            p.params = std::move(resolved.params);
            if (resolved.missing) reason = 9;
        }
        if (reason != std::size(REASONS)) {
            p.ok = false;
            p.reason = REASONS[reason];
        }
        // Rows skipped for the row itself leave the number free for a later row.
        if (p.phone.valid && reason != 0 && reason != 2 && reason != 8 && reason != 9) claimed.insert(e164);
        if (p.ok) ++valid;
        else ++counts[reason];
        out.records.push_back(std::move(p));
    }
    out.summary["total"] = total;
    out.summary["valid"] = valid;
    for (std::size_t r = 0; r < std::size(REASONS); ++r) out.summary[std::string(REASONS[r])] = counts[r];
    return out;
}

}  // namespace qv::whatsapp_api::recipients
