/*
 * Stores campaigns and their recipient rows in the wa_campaigns and wa_campaign_recipients tables.
 * insert_campaign backs both create_campaign and create_clone, writing the campaign, its numbered
 * recipient rows and any clone marks in one write transaction. Updates go through column_update,
 * which takes only whitelisted column names, so a caller's keys never reach the SQL text unless
 * the list names them. Reads pass each row through detail::campaign_record or
 * detail::recipient_row to decode the JSON columns. Status counts come from one GROUP BY query and
 * feed both campaign_counts and the cached totals on the campaign row.
 */
#include "app/whatsapp_api/store/campaigns.h"

#include <cmath>
#include <optional>
#include <utility>

#include "app/common/crypto.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/store/detail.h"

namespace qv::whatsapp_api::store {

namespace db = qv::db_manager;

// The campaign columns a caller may set. Column names are pasted into SQL text, so only names in
// this list are ever written; id, uuid and created_at are missing, so no update can change them.
const std::vector<std::string_view> CAMPAIGN_COLUMNS = {
    "name",         "mode",          "phone_number_ids", "template_name", "template_language", "template_id",
    "template_json", "param_mapping", "header_media",     "freeform_text", "source_type",       "source_id",
    "source_name",  "rate_per_min",  "daily_cap",        "schedule_json", "status",            "pause_reason",
    "is_test",      "started_at",    "finished_at",      "last_sync_at",  "total",             "sent",
    "delivered",    "read_count",    "failed",           "skipped",       "credits_used",
};

// The recipient columns update_recipient may set. campaign_id, seq, phone_e164, idempotency_key,
// defer_until and cloned_to are missing, so they change only through the dedicated operations.
const std::vector<std::string_view> RECIPIENT_COLUMNS = {
    "status",     "skip_reason",   "wamid",           "phone_number_id", "http_status",
    "error_code", "error_message", "meta_code",       "attempts",        "params_json",
    "last_attempt_at", "sent_at",  "delivered_at",    "read_at",         "failed_at",
};

namespace {

// Campaign columns that hold JSON text: written as text by campaign_value and parsed back by
// campaign_record.
constexpr std::string_view kJsonColumns[] = {"phone_number_ids", "template_json", "param_mapping", "header_media",
                                             "schedule_json"};

bool is_json_column(std::string_view column) {
    for (std::string_view c : kJsonColumns)
        if (c == column) return true;
    return false;
}

// A campaign column's value as stored: JSON columns given as values become JSON text.
Json campaign_value(std::string_view column, const Json& value) {
    // A string is kept as given, taken to be JSON text already, and null becomes NULL; a map or
    // list such as {"a": 1} is turned into its JSON text.
    if (is_json_column(column) && !value.is_string() && !value.is_null()) return detail::json_text(value);
    return detail::scalar(value);
}

// Only params_json turns a non-string value into JSON text here; any other structured value still
// becomes JSON text through detail::scalar.
Json recipient_value(std::string_view column, const Json& value) {
    if (column == "params_json" && !value.is_string() && !value.is_null()) return detail::json_text(value);
    return detail::scalar(value);
}

// The first 16 hex digits of a random (version 4) UUID.
std::string new_uuid16() {
    // Sixteen random bytes; the high nibble of byte 6 is forced to 4, so the 13th hex digit of the
    // result is always '4'.
    std::string bytes = crypto::random_bytes(16);
    bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0f) | 0x40);
    bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3f) | 0x80);
    return crypto::to_hex(bytes).substr(0, 16);
}

// UPDATE <table> SET <given whitelisted columns> WHERE id = ?, with its parameters; nothing when no column
// was given.
template <class ValueOf>
std::optional<std::pair<std::string, db::Params>> column_update(std::string_view table,
                                                                const std::vector<std::string_view>& whitelist,
                                                                std::int64_t id, const Json& fields, ValueOf value_of) {
    // A fields value that is not a map gives no update at all.
    if (!fields.is_object()) return std::nullopt;
    std::string sql;
    db::Params params;
    for (std::string_view column : whitelist) {
        const auto it = fields.find(std::string(column));
        if (it == fields.end()) continue;
        // Columns are taken in whitelist order, not in the order of `fields`: {"sent": 3,
        // "status": "paused"} gives "status = ?, sent = ?" with "paused" and 3 in that order.
        sql += (sql.empty() ? "" : ", ") + std::string(column) + " = ?";
        params.push_back(value_of(column, *it));
    }
    if (params.empty()) return std::nullopt;
    // The id goes last to match the trailing "WHERE id = ?".
    params.push_back(id);
    return std::pair{"UPDATE " + std::string(table) + " SET " + sql + " WHERE id = ?", std::move(params)};
}

template <class ValueOf>
bool update_columns(std::string_view table, const std::vector<std::string_view>& whitelist, std::int64_t id,
                    const Json& fields, ValueOf value_of) {
    const auto update = column_update(table, whitelist, id, fields, value_of);
    if (!update) return false;
    // Returns false without opening a transaction when no column matched.
    detail::write([&](SQLite::Database& conn) { db::execute(conn, update->first, update->second); });
    return true;
}

// No amount, 0, NaN and infinities are not charged; any other value, negative ones included, is.
bool countable_credit(std::optional<double> amount) { return amount && *amount != 0.0 && std::isfinite(*amount); }

// `tail` is appended to the SELECT as it stands and its "?" marks are bound from `params`.
std::vector<Json> campaigns_where(const std::string& tail, const db::Params& params) {
    std::vector<Json> rows = detail::read(
        [&](SQLite::Database& conn) { return db::query_all(conn, "SELECT * FROM wa_campaigns " + tail, params); });
    for (Json& row : rows) row = detail::campaign_record(std::move(row));
    return rows;
}

}  // namespace

namespace detail {

Json campaign_record(Json row) {
    // A column that is not text, is empty or does not parse stays as stored. operator[] also adds
    // a null for a column the row lacks.
    for (std::string_view column : kJsonColumns) {
        Json& value = row[std::string(column)];
        if (std::optional<Json> decoded = parsed(value)) value = std::move(*decoded);
    }
    return row;
}

Json recipient_row(Json row) {
    // The raw extra_json and params_json columns stay in the row next to the decoded `extra` and
    // `params`.
    for (const auto& [column, key] : {std::pair{"extra_json", "extra"}, std::pair{"params_json", "params"}}) {
        std::optional<Json> decoded = parsed(member(row, column));
        row[key] = decoded && decoded->is_object() ? std::move(*decoded) : Json::object();
    }
    return row;
}

}  // namespace detail

// Built only from the campaign uuid and the row's seq, so the same row always gives the same key:
// seq 3 of uuid "ab12" gives "qv7-ab12-3".
std::string idem_key(std::string_view campaign_uuid, std::int64_t seq) {
    return "qv7-" + std::string(campaign_uuid) + "-" + std::to_string(seq);
}

namespace {

std::int64_t insert_campaign(const Json& fields, const std::vector<Json>& recipients, const Clock& clock,
                             const std::vector<std::int64_t>& clone_of) {
    // A missing, non-string or empty uuid falls back to a random one.
    const Json& given_uuid = detail::member(fields, "uuid");
    const std::string uuid =
        given_uuid.is_string() && !given_uuid.get_ref<const std::string&>().empty() ? given_uuid.get<std::string>()
                                                                                   : new_uuid16();
    const std::string now = now_iso(clock);

    Json row = Json::object();
    if (fields.is_object()) {
        for (std::string_view column : CAMPAIGN_COLUMNS) {
            const auto it = fields.find(std::string(column));
            if (it != fields.end()) row[std::string(column)] = campaign_value(column, *it);
        }
    }
    // An absent status or a given null both become "running"; started_at likewise becomes the
    // creation time.
    if (row.value("status", Json()).is_null()) row["status"] = "running";
    if (row.value("started_at", Json()).is_null()) row["started_at"] = now;
    std::int64_t skipped = 0;
    // total counts every entry, skipped ones included; skipped counts only entries whose status is
    // exactly "skipped".
    for (const Json& entry : recipients)
        if (detail::member(entry, "status") == "skipped") ++skipped;
    row["total"] = static_cast<std::int64_t>(recipients.size());
    row["skipped"] = skipped;

    // total and skipped are always set in `row`, so any values given in `fields` for them are
    // overwritten by the counts.
    std::string columns = "uuid, created_at";
    std::string marks = "?, ?";
    db::Params params{uuid, now};
    for (const auto& [column, value] : row.items()) {
        columns += ", " + column;
        marks += ", ?";
        params.push_back(value);
    }
    const std::string insert_campaign = "INSERT INTO wa_campaigns (" + columns + ") VALUES (" + marks + ")";

    // The campaign, every recipient row and the clone marks share one write transaction, so a
    // throw from any insert undoes the campaign as well.
    return detail::write([&](SQLite::Database& conn) {
        const std::int64_t cid = db::insert(conn, insert_campaign, params);
        SQLite::Statement insert_row(conn,
                                     "INSERT INTO wa_campaign_recipients (campaign_id, seq, contact_ref, phone_e164, "
                                     "display_name, extra_json, params_json, status, skip_reason, idempotency_key, "
                                     "phone_number_id, queued_at, defer_until) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // seq starts at 1 and follows list order, so the third entry gets seq 3 and the key
        // idem_key(uuid, 3).
        std::int64_t seq = 0;
        for (const Json& entry : recipients) {
            ++seq;
            const Json& extra = detail::member(entry, "extra");
            const Json& params_value = detail::member(entry, "params");
            const std::string status = detail::text_of(detail::member(entry, "status"));
            // The values follow the order of the 13 placeholders in the INSERT above.
            const Json values[] = {
                cid,
                seq,
                detail::text_of(detail::member(entry, "contact_ref")),
                detail::text_of(detail::member(entry, "phone_e164")),
                detail::text_of(detail::member(entry, "display_name")),
                pyjson::truthy(extra) ? detail::json_text(extra) : std::string("{}"),
                pyjson::truthy(params_value) ? detail::json_text(params_value) : std::string("{}"),
                status.empty() ? std::string("queued") : status,
                detail::scalar(detail::member(entry, "skip_reason")),
                idem_key(uuid, seq),
                detail::scalar(detail::member(entry, "phone_number_id")),
                now,
                detail::scalar(detail::member(entry, "defer_until")),
            };
            // Placeholders are 1-based, hence the pre-increment.
            int index = 0;
            for (const Json& value : values) db::bind_json(insert_row, ++index, value);
            insert_row.exec();
            // Resetting lets the one prepared statement serve every recipient.
            insert_row.reset();
        }
        // Marks are written in the same transaction as the new campaign, so a clone never exists
        // without them.
        if (!clone_of.empty()) {
            SQLite::Statement mark(conn, "UPDATE wa_campaign_recipients SET cloned_to = ? WHERE id = ?");
            for (std::int64_t rid : clone_of) {
                mark.bind(1, static_cast<std::int64_t>(cid));
                mark.bind(2, static_cast<std::int64_t>(rid));
                mark.exec();
                mark.reset();
            }
        }
        return cid;
    });
}

}  // namespace

std::int64_t create_campaign(const Json& fields, const std::vector<Json>& recipients, const Clock& clock) {
    return insert_campaign(fields, recipients, clock, {});
}

std::int64_t create_clone(const Json& fields, const std::vector<Json>& recipients,
                          const std::vector<std::int64_t>& source_rids, const Clock& clock) {
    return insert_campaign(fields, recipients, clock, source_rids);
}

std::optional<Json> get_campaign(std::int64_t cid) {
    std::vector<Json> rows = campaigns_where("WHERE id = ?", {cid});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

std::vector<Json> list_campaigns(std::int64_t limit) {
    // A negative limit becomes 0 and gives no rows.
    return campaigns_where("ORDER BY id DESC LIMIT ?", {std::max<std::int64_t>(limit, 0)});
}

std::vector<Json> active_campaigns() {
    return campaigns_where("WHERE status IN ('running', 'paused') ORDER BY id DESC", {});
}

std::vector<Json> recent_campaigns(int days, const Clock& clock) {
    // The cutoff is local time formatted as stored text; started_at is compared with it as text.
    const std::string since =
        *engine::fmt_local(engine::local_now(clock) - std::chrono::days(days));
    return campaigns_where("WHERE started_at >= ? ORDER BY id DESC", {since});
}

void update_campaign(std::int64_t cid, const Json& fields) {
    update_columns("wa_campaigns", CAMPAIGN_COLUMNS, cid, fields, campaign_value);
}

void mark_cloned(const std::vector<std::int64_t>& rids, std::int64_t new_cid) {
    // An empty list opens no transaction.
    if (rids.empty()) return;
    detail::write([&](SQLite::Database& conn) {
        SQLite::Statement mark(conn, "UPDATE wa_campaign_recipients SET cloned_to = ? WHERE id = ?");
        for (std::int64_t rid : rids) {
            mark.bind(1, static_cast<std::int64_t>(new_cid));
            mark.bind(2, static_cast<std::int64_t>(rid));
            mark.exec();
            mark.reset();
        }
    });
}

namespace {
// Runs inside the caller's transaction, so the rows and the campaign disappear together.
void delete_rows(SQLite::Database& conn, std::int64_t cid) {
    db::execute(conn, "DELETE FROM wa_campaign_recipients WHERE campaign_id = ?", {cid});
    db::execute(conn, "DELETE FROM wa_campaigns WHERE id = ?", {cid});
}
}  // namespace

void discard_clone(std::int64_t cid) {
    detail::write([&](SQLite::Database& conn) {
        // Clearing the marks first frees the source rows for a later retry in the same transaction
        // that deletes the clone.
        db::execute(conn, "UPDATE wa_campaign_recipients SET cloned_to = NULL WHERE cloned_to = ?", {cid});
        delete_rows(conn, cid);
    });
}

void delete_campaign(std::int64_t cid) {
    detail::write([&](SQLite::Database& conn) { delete_rows(conn, cid); });
}

namespace {

Json counts_of(SQLite::Database& conn, std::int64_t cid) {
    Json counts = Json::object();
    // Every listed status starts at 0, so a status with no rows still reads 0.
    for (const char* status : {"queued", "sending", "sent", "delivered", "read", "failed", "unknown", "skipped", "retry"})
        counts[status] = 0;
    std::int64_t total = 0;
    for (const Json& row : db::query_all(conn,
                                         "SELECT status, COUNT(*) AS n FROM wa_campaign_recipients "
                                         "WHERE campaign_id = ? GROUP BY status",
                                         {cid})) {
        const std::int64_t n = row["n"].get<std::int64_t>();
        total += n;
        // A status outside the nine still adds to total. With 5 queued, 3 sent, 2 read and 1 of
        // another status: total 11, sent_total 5, delivered_total 2, remaining 5.
        if (row["status"].is_string() && counts.contains(row["status"].get<std::string>()))
            counts[row["status"].get<std::string>()] = n;
    }
    auto n = [&](const char* key) { return counts[key].get<std::int64_t>(); };
    counts["total"] = total;
    counts["sent_total"] = n("sent") + n("delivered") + n("read");
    counts["delivered_total"] = n("delivered") + n("read");
    counts["remaining"] = n("queued") + n("retry") + n("sending");
    return counts;
}

}  // namespace

Json campaign_counts(std::int64_t cid) {
    return detail::read([&](SQLite::Database& conn) { return counts_of(conn, cid); });
}

std::vector<Json> campaign_counts(const std::vector<std::int64_t>& cids) {
    // All campaigns are counted in one read transaction, so they come from the same snapshot.
    return detail::read([&](SQLite::Database& conn) {
        std::vector<Json> out;
        out.reserve(cids.size());
        for (const std::int64_t cid : cids) out.push_back(counts_of(conn, cid));
        return out;
    });
}

Json refresh_campaign_totals(std::int64_t cid) {
    // The counts are read and written in one write transaction, so no send can land between them.
    // The sent column gets sent_total, delivered gets delivered_total and read_count gets read.
    return detail::write([&](SQLite::Database& conn) {
        Json counts = counts_of(conn, cid);
        db::execute(conn,
                    "UPDATE wa_campaigns SET total = ?, sent = ?, delivered = ?, read_count = ?, failed = ?, "
                    "skipped = ? WHERE id = ?",
                    {counts["total"], counts["sent_total"], counts["delivered_total"], counts["read"],
                     counts["failed"], counts["skipped"], cid});
        return counts;
    });
}

std::optional<Json> get_recipient(std::int64_t rid) {
    std::optional<Json> row = detail::read([&](SQLite::Database& conn) {
        return db::query_one(conn, "SELECT * FROM wa_campaign_recipients WHERE id = ?", {rid});
    });
    if (!row) return std::nullopt;
    return detail::recipient_row(std::move(*row));
}

std::vector<Json> get_recipients(std::int64_t cid, std::int64_t offset, std::int64_t limit,
                                 const std::optional<std::string>& status) {
    // The parameter order must match the placeholders: campaign id, the status when given, then
    // limit and offset. Negative values become 0.
    const db::Params params = status ? db::Params{cid, *status, std::max<std::int64_t>(limit, 0),
                                                  std::max<std::int64_t>(offset, 0)}
                                     : db::Params{cid, std::max<std::int64_t>(limit, 0),
                                                  std::max<std::int64_t>(offset, 0)};
    const std::string sql = std::string("SELECT * FROM wa_campaign_recipients WHERE campaign_id = ?") +
                            (status ? " AND status = ?" : "") + " ORDER BY seq LIMIT ? OFFSET ?";
    std::vector<Json> rows = detail::read([&](SQLite::Database& conn) { return db::query_all(conn, sql, params); });
    for (Json& row : rows) row = detail::recipient_row(std::move(row));
    return rows;
}

void update_recipient(std::int64_t rid, const Json& fields) {
    update_columns("wa_campaign_recipients", RECIPIENT_COLUMNS, rid, fields, recipient_value);
}

void update_recipient_charged(std::int64_t rid, const Json& fields, std::int64_t cid, std::optional<double> amount) {
    // The SQL is built before the transaction opens; when there are neither columns nor a charge,
    // nothing is opened.
    const auto update = column_update("wa_campaign_recipients", RECIPIENT_COLUMNS, rid, fields, recipient_value);
    const bool charged = countable_credit(amount);
    if (!update && !charged) return;
    detail::write([&](SQLite::Database& conn) {
        if (update) db::execute(conn, update->first, update->second);
        if (charged)
            db::execute(conn, "UPDATE wa_campaigns SET credits_used = COALESCE(credits_used, 0) + ? WHERE id = ?",
                        {*amount, cid});
    });
}

}  // namespace qv::whatsapp_api::store
