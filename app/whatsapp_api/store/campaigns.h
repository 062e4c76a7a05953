#pragma once
// Campaigns with their frozen recipient lists: creation, reads, writes, counts, credits and clone marks.
//
// Campaign record: every column of wa_campaigns, the JSON columns (phone_number_ids, template_json,
// param_mapping, header_media, schedule_json) parsed where they hold JSON text, else as stored.
// Recipient row: every column of wa_campaign_recipients plus `extra` and `params`, the parsed extra_json and
// params_json (an empty map when empty, not JSON or not a map).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/clock.h"
#include "app/common/pyjson.h"

namespace qv::whatsapp_api::store {

// The columns that update_campaign and create_campaign write: every column but id, uuid and created_at.
extern const std::vector<std::string_view> CAMPAIGN_COLUMNS;
// The recipient columns that update_recipient writes.
extern const std::vector<std::string_view> RECIPIENT_COLUMNS;

// "qv7-<uuid>-<seq>": one key per row for its whole life, so a repeated send carries the first one's key.
std::string idem_key(std::string_view campaign_uuid, std::int64_t seq);

// Stores a campaign and its recipients in one transaction and gives its id. `fields` holds campaign columns
// (others are ignored) and optionally `uuid` (else a random one); status defaults to "running", started_at to
// the creation time; total and skipped are counted from the entries. Each recipient entry may hold
// contact_ref, phone_e164, display_name, extra, params, phone_number_id, status ("queued" when missing),
// skip_reason and defer_until; rows get seq 1.. in list order. Nothing is stored when any insert fails (a
// used uuid, for one).
std::int64_t create_campaign(const Json& fields, const std::vector<Json>& recipients,
                             const Clock& clock = system_clock());

// create_campaign for a retry campaign that also marks its source rows with the new id (as mark_cloned), in
// the same transaction: a clone without its marks would let a second retry send those rows again.
std::int64_t create_clone(const Json& fields, const std::vector<Json>& recipients,
                          const std::vector<std::int64_t>& source_rids, const Clock& clock = system_clock());

std::optional<Json> get_campaign(std::int64_t cid);
// Newest (highest id) first.
std::vector<Json> list_campaigns(std::int64_t limit = 200);
// Campaigns "running" or "paused", newest first.
std::vector<Json> active_campaigns();
// Campaigns started within the last `days` days, newest first.
std::vector<Json> recent_campaigns(int days = 7, const Clock& clock = system_clock());

// Writes the given writable columns (others ignored; JSON columns given as values are stored as JSON text;
// null writes NULL). Nothing is written when no writable column is given.
void update_campaign(std::int64_t cid, const Json& fields);

// Marks recipient rows as taken over by the retry campaign `new_cid`; a marked row is never cloned again.
void mark_cloned(const std::vector<std::int64_t>& rids, std::int64_t new_cid);
// Takes back a retry campaign that never started: clears the marks that name it and deletes it, in one
// transaction, so its source rows can be retried again only when the clone is really gone.
void discard_clone(std::int64_t cid);
// Deletes a campaign with its recipient rows. Marks naming it stay: it may have sent already.
void delete_campaign(std::int64_t cid);

// Per-status counts (queued, sending, sent, delivered, read, failed, unknown, skipped, retry), total,
// sent_total (sent + delivered + read), delivered_total (delivered + read), remaining (queued + retry +
// sending).
Json campaign_counts(std::int64_t cid);
// campaign_counts of several campaigns, in the order given, read on one connection (a list of hundreds
// would otherwise open one connection each).
std::vector<Json> campaign_counts(const std::vector<std::int64_t>& cids);
// Writes the cached totals of the campaign row from its counts and gives the counts.
Json refresh_campaign_totals(std::int64_t cid);

std::optional<Json> get_recipient(std::int64_t rid);
// A page of the campaign's rows in seq order, of one status when given.
std::vector<Json> get_recipients(std::int64_t cid, std::int64_t offset = 0, std::int64_t limit = 200,
                                 const std::optional<std::string>& status = std::nullopt);
// Writes the given writable recipient columns (others ignored; params_json given as a value is stored as
// JSON text; null writes NULL). Nothing is written when none is given.
void update_recipient(std::int64_t rid, const Json& fields);
// update_recipient and, in the same transaction, `amount` added to the campaign's credits_used (nothing
// added for no amount, 0 or a value that is not finite): a row's outcome and its charge are stored together
// or not at all, so a crash between them can neither lose the charge nor let a resend count it again.
void update_recipient_charged(std::int64_t rid, const Json& fields, std::int64_t cid, std::optional<double> amount);

namespace detail {
Json campaign_record(Json row);
Json recipient_row(Json row);
}  // namespace detail

}  // namespace qv::whatsapp_api::store
