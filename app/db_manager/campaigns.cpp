/*
 * Stores and reads the messaging side of the database: single sends, message and e-mail templates,
 * bulk-send checkpoints, phone slots, proxies and SMTP accounts. Each function runs its SQL inside
 * one run_read or run_write call, including the check-then-write pairs. Partial updates of
 * checkpoints and proxies go through update_fields, which writes only columns from a fixed
 * allow-list. Proxy and SMTP passwords pass protect_password on the way in and reveal_password on
 * the way out, so the tables hold the encrypted form while readers get plain text or an unreadable
 * flag. Id and path lists are stored as ASCII-escaped JSON text.
 */
#include "app/db_manager/campaigns.h"

#include <span>
#include <stdexcept>
#include <utility>

#include "app/common/protect.h"
#include "app/db_manager/connection.h"

namespace qv::db_manager {

namespace {

// SQL expression spliced into statements to stamp local time.
constexpr std::string_view kNow = "datetime('now','localtime')";

// "a = ?, b = ?" for the allowed fields present in `fields`, in the map's order, with their values.
// Column names come from `allowed`, never from the caller's map.
template <class ValueOf>
std::pair<std::string, Params> assignments(const Json& fields, std::span<const std::string_view> allowed,
                                           ValueOf&& value_of) {
    // Walks the caller's map in its own order and keeps only keys found in `allowed`. Unknown keys
    // are ignored, and a non-object gives an empty result. E.g.
    // {"status":"paused","foo":1,"sent_count":5} gives "status = ?, sent_count = ?" with
    // ["paused", 5], each value passed through value_of.
    std::string set;
    Params params;
    if (!fields.is_object()) return {set, params};
    for (const auto& [key, value] : fields.items()) {
        for (std::string_view column : allowed) {
            if (key != column) continue;
            if (!set.empty()) set += ", ";
            set += std::string(column) + " = ?";
            params.push_back(value_of(column, value));
        }
    }
    return {set, params};
}

// Value mapper for tables whose fields need no conversion.
Json as_is(std::string_view, const Json& value) { return value; }

// A JSON list of ids or paths, non-ASCII escaped; none is the empty list.
std::string json_list(const Json& value) { return pyjson::dumps_ascii(value.is_null() ? Json::array() : value); }

// Only the encrypted form of a password is ever stored; "" stays "" without touching the key.
Json protect_password(const Json& password) {
    // Null stays null, so the column is stored as NULL.
    if (password.is_null()) return password;
    // A non-string, such as a number, is encrypted in its text form.
    const std::string text = password.is_string() ? password.get<std::string>() : pyjson::text_form(password);
    if (text.empty()) return "";
    return protect::encrypt_string(text);
}

// A null or non-string stored password is left untouched.
Json& reveal_password(Json& row) {
    const Json& stored = row["password"];
    if (!stored.is_string()) return row;
    protect::Revealed revealed = protect::reveal(stored.get_ref<const std::string&>());
    // An unreadable secret is blanked and flagged with password_unreadable, so the caller can ask
    // for it again instead of showing ciphertext.
    if (revealed.needs_reentry()) {
        row["password"] = "";
        row["password_unreadable"] = true;
    } else if (revealed.state == protect::Revealed::State::Decrypted) {
        row["password"] = std::move(revealed.text);
    }
    return row;
}

// Reveals each row of a list result in place and returns the list.
std::vector<Json> reveal_passwords(std::vector<Json> rows) {
    for (Json& row : rows) reveal_password(row);
    return rows;
}

// Overload for query_one results; no row passes through as no row.
std::optional<Json> reveal_password(std::optional<Json> row) {
    if (row) reveal_password(*row);
    return row;
}

// Applies a field-map update with updated_at stamped; nothing at all when no allowed field is given.
template <class ValueOf>
void update_fields(std::string_view table, std::int64_t id, const Json& fields,
                   std::span<const std::string_view> allowed, ValueOf&& value_of, bool stamp_updated_at) {
    // With no allowed field present, no statement runs and updated_at is not stamped either.
    auto [set, params] = assignments(fields, allowed, std::forward<ValueOf>(value_of));
    if (set.empty()) return;
    // The timestamp is appended after the caller's fields, so it is always set last.
    if (stamp_updated_at) set += ", updated_at = " + std::string(kNow);
    // The id is pushed last because it binds the trailing "WHERE id = ?".
    params.push_back(id);
    // The table name is spliced in, so callers pass only the fixed names used in this file.
    const std::string sql = "UPDATE " + std::string(table) + " SET " + set + " WHERE id = ?";
    run_write([&](SQLite::Database& db) { execute(db, sql, params); });
}

// Columns update_checkpoint may write; excluded_ids is converted to JSON text there.
constexpr std::string_view kCheckpointFields[] = {"status",       "send_mode",    "sent_count",
                                                  "excluded_ids", "failed_count", "last_sent_index"};
// E-mail checkpoints allow a smaller set: no send_mode and no excluded_ids.
constexpr std::string_view kEmailCheckpointFields[] = {"status", "sent_count", "failed_count", "last_sent_index"};
// Proxy columns open to update_proxy; password is encrypted on the way.
constexpr std::string_view kProxyFields[] = {"host",     "name",     "port",       "status",
                                             "password", "username", "proxy_type", "last_tested"};

}  // namespace

// ---- single WhatsApp sends ----

std::int64_t create_whatsapp_send(std::optional<std::int64_t> business_id, std::optional<std::int64_t> session_id,
                                  std::string_view phone, std::string_view message) {
    // Missing business or session ids become NULL. Each send starts as 'pending', and the id that
    // insert returns is passed on.
    return run_write([&](SQLite::Database& db) {
        return insert(db,
                      "INSERT INTO whatsapp_sends (business_id, session_id, phone, message, status) "
                      "VALUES (?, ?, ?, ?, 'pending')",
                      {business_id ? Json(*business_id) : Json(), session_id ? Json(*session_id) : Json(), phone,
                       message});
    });
}

// Status is bound twice because the CASE compares it as well. sent_at is stamped only for 'sent'
// and is cleared to NULL for any other status.
void update_send_status(std::int64_t send_id, std::string_view status) {
    run_write([&](SQLite::Database& db) {
        execute(db,
                "UPDATE whatsapp_sends SET status = ?, "
                "sent_at = CASE WHEN ? = 'sent' THEN datetime('now','localtime') ELSE NULL END WHERE id = ?",
                {status, status, send_id});
    });
}

// LEFT JOIN keeps sends whose business row is gone, with a NULL title. Rows come in creation order
// by id.
std::vector<Json> get_sends_for_session(std::int64_t session_id) {
    return run_read([&](SQLite::Database& db) {
        return query_all(db,
                         "SELECT ws.*, b.title FROM whatsapp_sends ws "
                         "LEFT JOIN businesses b ON b.id = ws.business_id "
                         "WHERE ws.session_id = ? ORDER BY ws.id",
                         {session_id});
    });
}

// ---- WhatsApp templates ----

std::vector<Json> get_all_templates() {
    // Sorted by name.
    return run_read([](SQLite::Database& db) { return query_all(db, "SELECT * FROM templates ORDER BY name"); });
}

// Upsert on name: an existing template's content is replaced. ON CONFLICT(name) needs a unique
// constraint on that column.
void save_template(std::string_view name, std::string_view content) {
    run_write([&](SQLite::Database& db) {
        execute(db,
                "INSERT INTO templates (name, content) VALUES (?, ?) "
                "ON CONFLICT(name) DO UPDATE SET content = excluded.content",
                {name, content});
    });
}

void delete_template(std::string_view name) {
    run_write([&](SQLite::Database& db) { execute(db, "DELETE FROM templates WHERE name = ?", {name}); });
}

// ---- WhatsApp bulk-send checkpoints ----

std::int64_t create_checkpoint(std::string_view session_type, std::int64_t session_id,
                               std::string_view template_content, std::int64_t total_contacts,
                               std::int64_t delay_base, std::int64_t delay_random, const Json& excluded_ids,
                               std::optional<std::string> attachment_path, std::string_view send_mode) {
    // Serialized before the write; null ids are stored as "[]".
    const std::string excluded = json_list(excluded_ids);
    return run_write([&](SQLite::Database& db) {
        // New checkpoints start as 'running' with started_at set to now.
        return insert(db,
                      "INSERT INTO send_checkpoints (session_type, session_id, template_content, total_contacts, "
                      "delay_base, delay_random, excluded_ids, attachment_path, send_mode, status, started_at) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'running', datetime('now','localtime'))",
                      {session_type, session_id, template_content, total_contacts, delay_base, delay_random,
                       excluded, attachment_path ? Json(*attachment_path) : Json(), send_mode});
    });
}

// An excluded_ids array is stored as JSON text; a string is taken to be JSON text already and is
// stored unchanged. updated_at is stamped.
void update_checkpoint(std::int64_t cp_id, const Json& fields) {
    const auto value_of = [](std::string_view column, const Json& value) -> Json {
        if (column == "excluded_ids" && !value.is_string()) return json_list(value);
        return value;
    };
    update_fields("send_checkpoints", cp_id, fields, kCheckpointFields, value_of, true);
}

// Active means running or paused. The most recently updated comes first, and id breaks ties.
std::vector<Json> get_active_checkpoints() {
    return run_read([](SQLite::Database& db) {
        return query_all(db,
                         "SELECT * FROM send_checkpoints WHERE status IN ('running', 'paused') "
                         "ORDER BY updated_at DESC, id DESC");
    });
}

// Goes through update_checkpoint, so updated_at is stamped too.
void complete_checkpoint(std::int64_t cp_id) { update_checkpoint(cp_id, {{"status", "completed"}}); }

// ---- phone slots ----

std::vector<Json> get_phone_slots() {
    // Sorted by slot index, with id as the tie-break.
    return run_read(
        [](SQLite::Database& db) { return query_all(db, "SELECT * FROM phone_slots ORDER BY slot_index, id"); });
}

// Missing or empty display names default to "Telefon " plus the one-based slot, so slot 0 becomes
// "Telefon 1".
void upsert_phone_slot(std::int64_t slot_index, std::string_view profile_dir, std::optional<std::string> display_name,
                       std::string_view status) {
    const std::string name = display_name && !display_name->empty()
                                 ? *display_name
                                 : "Telefon " + std::to_string(slot_index + 1);
    run_write([&](SQLite::Database& db) {
        // Updates every row with this slot index first; the insert runs only when nothing changed.
        // Both steps share one run_write.
        const int changed = execute(db,
                                    "UPDATE phone_slots SET profile_dir = ?, display_name = ?, status = ? "
                                    "WHERE slot_index = ?",
                                    {profile_dir, name, status, slot_index});
        if (changed == 0)
            execute(db,
                    "INSERT INTO phone_slots (slot_index, profile_dir, display_name, status) VALUES (?, ?, ?, ?)",
                    {slot_index, profile_dir, name, status});
    });
}

// last_connected is stamped only on "connected"; any other status keeps the previous value.
void update_phone_slot_status(std::int64_t slot_index, std::string_view status) {
    run_write([&](SQLite::Database& db) {
        if (status == "connected")
            execute(db,
                    "UPDATE phone_slots SET status = ?, last_connected = datetime('now','localtime') "
                    "WHERE slot_index = ?",
                    {status, slot_index});
        else
            execute(db, "UPDATE phone_slots SET status = ? WHERE slot_index = ?", {status, slot_index});
    });
}

// Removes every slot row.
void clear_phone_slots() {
    run_write([](SQLite::Database& db) { execute(db, "DELETE FROM phone_slots"); });
}

// No proxy id clears the column to NULL.
void update_phone_slot_proxy(std::int64_t slot_index, std::optional<std::int64_t> proxy_id) {
    run_write([&](SQLite::Database& db) {
        execute(db, "UPDATE phone_slots SET proxy_id = ? WHERE slot_index = ?",
                {proxy_id ? Json(*proxy_id) : Json(), slot_index});
    });
}

// ---- proxies ----

std::int64_t create_proxy(std::string_view name, std::string_view proxy_type, std::string_view host,
                          std::int64_t port, std::string_view username, std::string_view password) {
    // Encrypted before the write callback runs.
    const Json stored = protect_password(password);
    return run_write([&](SQLite::Database& db) {
        return insert(db,
                      "INSERT INTO proxies (name, proxy_type, host, port, username, password) "
                      "VALUES (?, ?, ?, ?, ?, ?)",
                      {name, proxy_type, host, port, username, stored});
    });
}

std::vector<Json> get_all_proxies() {
    // Newest first; each row's password is revealed after reading.
    return reveal_passwords(run_read([](SQLite::Database& db) {
        return query_all(db, "SELECT * FROM proxies ORDER BY created_at DESC, id DESC");
    }));
}

// Returns no row when the id is unknown, otherwise the row with its password revealed.
std::optional<Json> get_proxy(std::int64_t proxy_id) {
    return reveal_password(run_read(
        [&](SQLite::Database& db) { return query_one(db, "SELECT * FROM proxies WHERE id = ?", {proxy_id}); }));
}

// The password goes through protect_password. No updated_at is stamped for proxies.
void update_proxy(std::int64_t proxy_id, const Json& fields) {
    const auto value_of = [](std::string_view column, const Json& value) -> Json {
        return column == "password" ? protect_password(value) : value;
    };
    update_fields("proxies", proxy_id, fields, kProxyFields, value_of, false);
}

// Deletes only the proxy row; phone_slots.proxy_id values are not touched here.
void delete_proxy(std::int64_t proxy_id) {
    run_write([&](SQLite::Database& db) { execute(db, "DELETE FROM proxies WHERE id = ?", {proxy_id}); });
}

// ---- SMTP accounts ----

std::int64_t create_smtp_account(std::string_view name, std::string_view provider, std::string_view smtp_host,
                                 std::int64_t smtp_port, bool use_tls, bool use_ssl, std::string_view email_addr,
                                 std::string_view password, std::string_view display_name) {
    // Booleans are stored as 1 and 0.
    const Json stored = protect_password(password);
    return run_write([&](SQLite::Database& db) {
        return insert(db,
                      "INSERT INTO smtp_accounts (name, provider, smtp_host, smtp_port, use_tls, use_ssl, "
                      "email_addr, password, display_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      {name, provider, smtp_host, smtp_port, use_tls ? 1 : 0, use_ssl ? 1 : 0, email_addr, stored,
                       display_name});
    });
}

// Finds the most recent account with the same address. If one exists, every other field, password
// included, is overwritten and its id returned; otherwise a new row is inserted.
std::int64_t upsert_smtp_account(std::string_view name, std::string_view provider, std::string_view smtp_host,
                                 std::int64_t smtp_port, bool use_tls, bool use_ssl, std::string_view email_addr,
                                 std::string_view password, std::string_view display_name) {
    const Json stored = protect_password(password);
    return run_write([&](SQLite::Database& db) -> std::int64_t {
        // A missing row gives a non-integer value, which leads to the insert path.
        const Json existing = query_value(db,
                                          "SELECT id FROM smtp_accounts WHERE email_addr = ? "
                                          "ORDER BY created_at DESC, id DESC LIMIT 1",
                                          {email_addr});
        if (existing.is_number_integer()) {
            const std::int64_t id = existing.get<std::int64_t>();
            execute(db,
                    "UPDATE smtp_accounts SET name = ?, provider = ?, smtp_host = ?, smtp_port = ?, use_tls = ?, "
                    "use_ssl = ?, password = ?, display_name = ? WHERE id = ?",
                    {name, provider, smtp_host, smtp_port, use_tls ? 1 : 0, use_ssl ? 1 : 0, stored, display_name,
                     id});
            return id;
        }
        return insert(db,
                      "INSERT INTO smtp_accounts (name, provider, smtp_host, smtp_port, use_tls, use_ssl, "
                      "email_addr, password, display_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      {name, provider, smtp_host, smtp_port, use_tls ? 1 : 0, use_ssl ? 1 : 0, email_addr, stored,
                       display_name});
    });
}

// Newest first, with passwords revealed.
std::vector<Json> get_all_smtp_accounts() {
    return reveal_passwords(run_read([](SQLite::Database& db) {
        return query_all(db, "SELECT * FROM smtp_accounts ORDER BY created_at DESC, id DESC");
    }));
}

// Returns no row when the id is unknown, otherwise the account with its password revealed.
std::optional<Json> get_smtp_account(std::int64_t account_id) {
    return reveal_password(run_read([&](SQLite::Database& db) {
        return query_one(db, "SELECT * FROM smtp_accounts WHERE id = ?", {account_id});
    }));
}

void delete_smtp_account(std::int64_t account_id) {
    run_write([&](SQLite::Database& db) { execute(db, "DELETE FROM smtp_accounts WHERE id = ?", {account_id}); });
}

// Sets only the status column; nothing is stamped.
void update_smtp_account_status(std::int64_t account_id, std::string_view status) {
    run_write([&](SQLite::Database& db) {
        execute(db, "UPDATE smtp_accounts SET status = ? WHERE id = ?", {status, account_id});
    });
}

// ---- e-mail templates ----

void save_email_template(std::string_view name, std::string_view subject, std::string_view content) {
    // Upsert on name replaces both subject and content.
    run_write([&](SQLite::Database& db) {
        execute(db,
                "INSERT INTO email_templates (name, subject, content) VALUES (?, ?, ?) "
                "ON CONFLICT(name) DO UPDATE SET subject = excluded.subject, content = excluded.content",
                {name, subject, content});
    });
}

std::vector<Json> get_all_email_templates() {
    return run_read(
        [](SQLite::Database& db) { return query_all(db, "SELECT * FROM email_templates ORDER BY name"); });
}

void delete_email_template(std::string_view name) {
    run_write([&](SQLite::Database& db) { execute(db, "DELETE FROM email_templates WHERE name = ?", {name}); });
}

// ---- e-mail checkpoints ----

std::int64_t create_email_checkpoint(std::string_view session_type, std::int64_t session_id,
                                     std::int64_t smtp_account_id, std::string_view subject_template,
                                     std::string_view body_template, std::int64_t total_contacts,
                                     std::int64_t delay_base, std::int64_t delay_random, const Json& excluded_ids,
                                     const Json& attachment_paths, const Json& recipient_ids) {
    // Null ids or paths become "[]", but null recipient_ids stays NULL. A caller can tell "no list
    // given" from an empty list only for recipients.
    const std::string excluded = json_list(excluded_ids);
    const std::string attachments = json_list(attachment_paths);
    const Json recipients = recipient_ids.is_null() ? Json() : Json(json_list(recipient_ids));
    return run_write([&](SQLite::Database& db) {
        return insert(db,
                      "INSERT INTO email_send_checkpoints (session_type, session_id, smtp_account_id, "
                      "subject_template, body_template, total_contacts, delay_base, delay_random, excluded_ids, "
                      "attachment_paths, recipient_ids, status, started_at) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'running', datetime('now','localtime'))",
                      {session_type, session_id, smtp_account_id, subject_template, body_template, total_contacts,
                       delay_base, delay_random, excluded, attachments, recipients});
    });
}

// Values are written as given, with no JSON conversion; updated_at is stamped.
void update_email_checkpoint(std::int64_t cp_id, const Json& fields) {
    update_fields("email_send_checkpoints", cp_id, fields, kEmailCheckpointFields, as_is, true);
}

// Switches the sending account and stamps updated_at.
void set_email_checkpoint_account(std::int64_t cp_id, std::int64_t smtp_account_id) {
    run_write([&](SQLite::Database& db) {
        execute(db,
                "UPDATE email_send_checkpoints SET smtp_account_id = ?, updated_at = " + std::string(kNow) +
                    " WHERE id = ?",
                {smtp_account_id, cp_id});
    });
}

// Same active rule and order as the message checkpoints.
std::vector<Json> get_active_email_checkpoints() {
    return run_read([](SQLite::Database& db) {
        return query_all(db,
                         "SELECT * FROM email_send_checkpoints WHERE status IN ('running', 'paused') "
                         "ORDER BY updated_at DESC, id DESC");
    });
}

// Marks completion through update_email_checkpoint, which also stamps updated_at.
void complete_email_checkpoint(std::int64_t cp_id) { update_email_checkpoint(cp_id, {{"status", "completed"}}); }

}  // namespace qv::db_manager
