/*
 * Caches WhatsApp-side data in SQLite: opt-out numbers, the last inbound time per phone and
 * sending number, message templates, and per-source contact exclusions. Every change runs inside
 * detail::write and every lookup inside detail::read. The lookups return sorted sets of text for
 * membership checks. Sync times come from now_iso on the given clock, taken once per batch so all
 * rows of one call share the same synced_at.
 */
#include "app/whatsapp_api/store/caches.h"

#include "app/whatsapp_api/store/detail.h"

namespace qv::whatsapp_api::store {

namespace db = qv::db_manager;

namespace {

// Both statements are prepared once and reset after each run, so one pair serves the whole batch.
int apply_optouts(SQLite::Database& conn, const std::vector<Json>& items, const std::string& synced_at) {
    SQLite::Statement remove(conn, "DELETE FROM wa_optout_cache WHERE phone_e164 = ?");
    SQLite::Statement store(conn,
                            "INSERT INTO wa_optout_cache (phone_e164, opted_out_at, reason, synced_at) "
                            "VALUES (?, ?, ?, ?) ON CONFLICT(phone_e164) DO UPDATE SET "
                            "opted_out_at = excluded.opted_out_at, reason = excluded.reason, "
                            "synced_at = excluded.synced_at");
    int applied = 0;
    for (const Json& item : items) {
        const Json& phone_value = detail::member(item, "phone_e164");
        // Items without a truthy phone are skipped and not counted.
        if (!pyjson::truthy(phone_value)) continue;
        const std::string phone = detail::text_of(phone_value);
        const Json& opted_out = detail::member(item, "opted_out");
        // Only an explicit false removes the number. A missing or non-boolean opted_out stores it
        // as opted out.
        if (opted_out.is_boolean() && !opted_out.get<bool>()) {
            remove.bind(1, phone);
            remove.exec();
            remove.reset();
        } else {
            db::bind_json(store, 1, phone);
            db::bind_json(store, 2, detail::scalar(detail::member(item, "opted_out_at")));
            db::bind_json(store, 3, detail::scalar(detail::member(item, "reason")));
            db::bind_json(store, 4, synced_at);
            store.exec();
            store.reset();
        }
        // Counts removals and stores alike, including a removal of a number that was not cached.
        ++applied;
    }
    return applied;
}

// Collects one column of the query rows as text; duplicates collapse and the result is sorted.
std::set<std::string> text_set(const std::vector<Json>& rows, const char* column) {
    std::set<std::string> out;
    for (const Json& row : rows) out.insert(detail::text_of(row[column]));
    return out;
}

}  // namespace

int upsert_optouts(const std::vector<Json>& items, const Clock& clock) {
    const std::string synced_at = now_iso(clock);
    return detail::write([&](SQLite::Database& conn) { return apply_optouts(conn, items, synced_at); });
}

// Empties the cache and applies the items within the same write call, so numbers missing from
// items no longer count as opted out.
int replace_optouts(const std::vector<Json>& items, const Clock& clock) {
    const std::string synced_at = now_iso(clock);
    return detail::write([&](SQLite::Database& conn) {
        db::execute(conn, "DELETE FROM wa_optout_cache");
        return apply_optouts(conn, items, synced_at);
    });
}

void clear_optouts() {
    detail::write([](SQLite::Database& conn) { db::execute(conn, "DELETE FROM wa_optout_cache"); });
}

std::set<std::string> optout_set() {
    return text_set(detail::read([](SQLite::Database& conn) {
                        return db::query_all(conn, "SELECT phone_e164 FROM wa_optout_cache");
                    }),
                    "phone_e164");
}

void upsert_inbound(std::string_view phone, const Json& pnid, std::string_view ts) {
    detail::write([&](SQLite::Database& conn) {
        // On a repeat (phone, sending number) pair the stored time only moves forward. The
        // comparison is textual with NULL read as '', so it relies on timestamps that sort as
        // text.
        db::execute(conn,
                    "INSERT INTO wa_inbound_last_seen (phone_e164, phone_number_id, last_inbound_at) VALUES (?, ?, ?) "
                    "ON CONFLICT(phone_e164, phone_number_id) DO UPDATE SET last_inbound_at = CASE "
                    "WHEN COALESCE(last_inbound_at, '') < COALESCE(excluded.last_inbound_at, '') "
                    "THEN excluded.last_inbound_at ELSE last_inbound_at END",
                    {phone, detail::text_of(pnid), ts});
    });
}

// A null or empty pnid means any sending number. DISTINCT is needed then because one phone can
// have a row per sending number.
std::set<std::string> inbound_since(const std::optional<std::string>& pnid, std::string_view since) {
    const bool any_number = !pnid || pnid->empty();
    return text_set(detail::read([&](SQLite::Database& conn) {
                        return any_number
                                   ? db::query_all(conn,
                                                   "SELECT DISTINCT phone_e164 FROM wa_inbound_last_seen "
                                                   "WHERE last_inbound_at >= ?",
                                                   {since})
                                   : db::query_all(conn,
                                                   "SELECT phone_e164 FROM wa_inbound_last_seen "
                                                   "WHERE phone_number_id = ? AND last_inbound_at >= ?",
                                                   {*pnid, since});
                    }),
                    "phone_e164");
}

// Upserts each object template by id and skips non-objects. Existing components survive a sync
// that sends none, because of the COALESCE, while header media is always overwritten.
void save_templates(const std::vector<Json>& items, const Clock& clock) {
    const std::string synced_at = now_iso(clock);
    detail::write([&](SQLite::Database& conn) {
        SQLite::Statement store(conn,
                                "INSERT INTO wa_templates_cache (id, name, language, category, status, waba_id, "
                                "quality_score, rejected_reason, components_json, header_media_json, synced_at) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET "
                                "name = excluded.name, language = excluded.language, category = excluded.category, "
                                "status = excluded.status, waba_id = excluded.waba_id, "
                                "quality_score = excluded.quality_score, rejected_reason = excluded.rejected_reason, "
                                "components_json = COALESCE(excluded.components_json, components_json), "
                                "header_media_json = excluded.header_media_json, synced_at = excluded.synced_at");
        for (const Json& t : items) {
            if (!t.is_object()) continue;
            std::string id;
            // The id falls back to meta_template_id, then to name and language joined by ":", such
            // as "welcome:en", so templates without an id still get a stable key.
            if (pyjson::truthy(detail::member(t, "id"))) id = detail::text_of(t["id"]);
            else if (pyjson::truthy(detail::member(t, "meta_template_id"))) id = detail::text_of(t["meta_template_id"]);
            else id = detail::text_of(detail::member(t, "name")) + ":" + detail::text_of(detail::member(t, "language"));

            Json quality = detail::member(t, "quality_score");
            // An object quality score is reduced to its score or quality_score member, or else
            // kept as its JSON text.
            if (quality.is_object()) {
                if (quality.contains("score")) quality = quality["score"];
                else if (quality.contains("quality_score")) quality = quality["quality_score"];
                else quality = detail::json_text(quality);
            }
            const Json& components = detail::member(t, "components");
            const Json& header_media = detail::member(t, "header_media");
            // The eleven values follow the column order of the INSERT, and index is bound from 1
            // to 11 to match the placeholders.
            const Json values[] = {
                id,
                detail::scalar(detail::member(t, "name")),
                detail::scalar(detail::member(t, "language")),
                detail::scalar(detail::member(t, "category")),
                detail::scalar(detail::member(t, "status")),
                detail::text_of(detail::member(t, "waba_id")),
                detail::scalar(quality),
                detail::scalar(detail::member(t, "rejected_reason")),
                pyjson::truthy(components) ? Json(detail::json_text(components)) : Json(),
                header_media.is_object() ? Json(detail::json_text(header_media)) : Json(),
                synced_at,
            };
            int index = 0;
            for (const Json& value : values) db::bind_json(store, ++index, value);
            store.exec();
            store.reset();
        }
    });
}

void clear_templates_cache() {
    detail::write([](SQLite::Database& conn) { db::execute(conn, "DELETE FROM wa_templates_cache"); });
}

std::vector<Json> cached_templates() {
    std::vector<Json> rows = detail::read([](SQLite::Database& conn) {
        return db::query_all(conn, "SELECT * FROM wa_templates_cache ORDER BY name, language");
    });
    // Each row gains a parsed components array, [] when absent or not an array, and header_media
    // only when it parses to an object. The raw *_json columns stay in the row.
    for (Json& row : rows) {
        std::optional<Json> components = detail::parsed(row["components_json"]);
        row["components"] = components && components->is_array() ? std::move(*components) : Json::array();
        if (std::optional<Json> media = detail::parsed(row["header_media_json"]); media && media->is_object())
            row["header_media"] = std::move(*media);
    }
    return rows;
}

// Contact ids are returned as text, the same form prepare matches as row references.
std::set<std::string> exclusions(std::string_view source_type, std::int64_t source_id) {
    return text_set(detail::read([&](SQLite::Database& conn) {
                        return db::query_all(conn,
                                             "SELECT contact_id FROM wa_exclusions WHERE source_type = ? AND "
                                             "source_id = ?",
                                             {source_type, source_id});
                    }),
                    "contact_id");
}

void set_excluded(std::string_view source_type, std::int64_t source_id, const std::vector<std::string>& contact_ids,
                  bool excluded) {
    // An empty list returns before any write is opened.
    if (contact_ids.empty()) return;
    detail::write([&](SQLite::Database& conn) {
        // INSERT OR IGNORE makes excluding an id twice harmless. Deleting an id that is not
        // excluded is likewise a no-op.
        SQLite::Statement stmt(conn, excluded ? "INSERT OR IGNORE INTO wa_exclusions (source_type, source_id, "
                                                "contact_id) VALUES (?, ?, ?)"
                                              : "DELETE FROM wa_exclusions WHERE source_type = ? AND source_id = ? "
                                                "AND contact_id = ?");
        for (const std::string& id : contact_ids) {
            stmt.bind(1, std::string(source_type));
            stmt.bind(2, static_cast<std::int64_t>(source_id));
            stmt.bind(3, id);
            stmt.exec();
            stmt.reset();
        }
    });
}

// Removes every exclusion for this one source; other sources keep theirs.
void clear_exclusions(std::string_view source_type, std::int64_t source_id) {
    detail::write([&](SQLite::Database& conn) {
        db::execute(conn, "DELETE FROM wa_exclusions WHERE source_type = ? AND source_id = ?",
                    {source_type, source_id});
    });
}

}  // namespace qv::whatsapp_api::store
