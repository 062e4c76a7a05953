#pragma once
// The sending side's tables: single WhatsApp sends, WhatsApp and e-mail templates, bulk-send and
// e-mail checkpoints, phone slots, proxies and SMTP accounts.
//
// Reads by name sort byte-wise; "newest first" is descending created_at (updated_at for checkpoints).
// Field-map updates use only the table's allowed fields and do nothing when none is given.
//
// Passwords are kept encrypted (qv::protect). Reads return them decrypted; a legacy clear-text
// password passes through, and one that no longer decrypts comes back as "" with
// "password_unreadable": true added to the row, so the caller can ask for it again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::db_manager {

// ---- single WhatsApp sends ----
std::int64_t create_whatsapp_send(std::optional<std::int64_t> business_id, std::optional<std::int64_t> session_id,
                                  std::string_view phone, std::string_view message);
// "sent" stamps sent_at with the current time; any other status clears it.
void update_send_status(std::int64_t send_id, std::string_view status);
// The session's sends by ascending id, each with the business's `title` (null when it is gone).
std::vector<Json> get_sends_for_session(std::int64_t session_id);

// ---- WhatsApp templates ----
std::vector<Json> get_all_templates();
// Inserts, or replaces the content of the template with that name (its id and created_at stay).
void save_template(std::string_view name, std::string_view content);
void delete_template(std::string_view name);

// ---- WhatsApp bulk-send checkpoints ----
// Status "running", started_at now, excluded_ids as a JSON list ([] for null).
std::int64_t create_checkpoint(std::string_view session_type, std::int64_t session_id,
                               std::string_view template_content, std::int64_t total_contacts,
                               std::int64_t delay_base = 10, std::int64_t delay_random = 5,
                               const Json& excluded_ids = nullptr,
                               std::optional<std::string> attachment_path = std::nullopt,
                               std::string_view send_mode = "caption");
// Allowed: status, send_mode, sent_count, excluded_ids, failed_count, last_sent_index. An excluded_ids
// value that is not text is stored as a JSON list. Also stamps updated_at.
void update_checkpoint(std::int64_t cp_id, const Json& fields);
// Checkpoints "running" or "paused", newest first.
std::vector<Json> get_active_checkpoints();
void complete_checkpoint(std::int64_t cp_id);

// ---- phone slots (slot_index is the slot's identity) ----
std::vector<Json> get_phone_slots();
// Updates the slot's row or makes one; no display name (or "") gives "Telefon <slot_index + 1>".
void upsert_phone_slot(std::int64_t slot_index, std::string_view profile_dir,
                       std::optional<std::string> display_name = std::nullopt,
                       std::string_view status = "disconnected");
// "connected" stamps last_connected; other statuses leave it.
void update_phone_slot_status(std::int64_t slot_index, std::string_view status);
void clear_phone_slots();
void update_phone_slot_proxy(std::int64_t slot_index, std::optional<std::int64_t> proxy_id);

// ---- proxies ----
// The password is stored encrypted ("" stays ""); throws, storing nothing, when encryption fails.
std::int64_t create_proxy(std::string_view name, std::string_view proxy_type, std::string_view host,
                          std::int64_t port, std::string_view username = "", std::string_view password = "");
std::vector<Json> get_all_proxies();
std::optional<Json> get_proxy(std::int64_t proxy_id);
// Allowed: host, name, port, status, password, username, proxy_type, last_tested.
void update_proxy(std::int64_t proxy_id, const Json& fields);
void delete_proxy(std::int64_t proxy_id);

// ---- SMTP accounts ----
std::int64_t create_smtp_account(std::string_view name, std::string_view provider, std::string_view smtp_host,
                                 std::int64_t smtp_port, bool use_tls, bool use_ssl, std::string_view email_addr,
                                 std::string_view password, std::string_view display_name = "");
// Updates the newest row with this address (password protected anew, status kept) or adds one; returns
// the row's id.
std::int64_t upsert_smtp_account(std::string_view name, std::string_view provider, std::string_view smtp_host,
                                 std::int64_t smtp_port, bool use_tls, bool use_ssl, std::string_view email_addr,
                                 std::string_view password, std::string_view display_name = "");
std::vector<Json> get_all_smtp_accounts();
std::optional<Json> get_smtp_account(std::int64_t account_id);
void delete_smtp_account(std::int64_t account_id);
void update_smtp_account_status(std::int64_t account_id, std::string_view status);

// ---- e-mail templates ----
// Inserts, or replaces subject and content of the template with that name.
void save_email_template(std::string_view name, std::string_view subject, std::string_view content);
std::vector<Json> get_all_email_templates();
void delete_email_template(std::string_view name);

// ---- e-mail checkpoints ----
// Status "running", started_at now, excluded_ids and attachment_paths as JSON lists ([] for null).
// `recipient_ids`: the run's record ids in send order, stored as a JSON list; null leaves the column null.
std::int64_t create_email_checkpoint(std::string_view session_type, std::int64_t session_id,
                                     std::int64_t smtp_account_id, std::string_view subject_template,
                                     std::string_view body_template, std::int64_t total_contacts,
                                     std::int64_t delay_base = 10, std::int64_t delay_random = 5,
                                     const Json& excluded_ids = nullptr, const Json& attachment_paths = nullptr,
                                     const Json& recipient_ids = nullptr);
// Allowed: status, sent_count, failed_count, last_sent_index (not excluded_ids). Also stamps updated_at.
void update_email_checkpoint(std::int64_t cp_id, const Json& fields);
// The account a campaign's mails go through, when a resume sends them through another connection than the one
// it was made with. Also stamps updated_at.
void set_email_checkpoint_account(std::int64_t cp_id, std::int64_t smtp_account_id);
std::vector<Json> get_active_email_checkpoints();
void complete_email_checkpoint(std::int64_t cp_id);

}  // namespace qv::db_manager
