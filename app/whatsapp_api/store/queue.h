#pragma once
// The recipient queue of a campaign and the status changes of its rows.
//
// Recipient statuses: "queued", "sending", "sent", "delivered", "read", "failed", "unknown", "skipped",
// "retry". The engine takes rows through next_recipient and marks each one "sending" before its request; the
// status sync moves rows forward only (sent < delivered < read) through update_by_wamid. A row in a CONSUMED
// status has used up a send: the daily count and the send history count it at its send time (sent_at, else
// its last attempt).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/clock.h"
#include "app/common/pyjson.h"

namespace qv::whatsapp_api::store {

inline constexpr int DEFAULT_MAX_ATTEMPTS = 6;

// The next row to send: the first due "queued" row (no defer_until, or not later than now) in list order;
// when none is due, the first "retry" row with attempts below `max_attempts`. Nothing when neither exists.
std::optional<Json> next_recipient(std::int64_t cid, int max_attempts = DEFAULT_MAX_ATTEMPTS,
                                   const Clock& clock = system_clock());
// The earliest defer_until in the future among the campaign's queued rows, or nothing.
std::optional<std::string> earliest_deferred(std::int64_t cid, const Clock& clock = system_clock());
// Sets or (nothing) clears a row's defer_until.
void set_defer(std::int64_t rid, const std::optional<std::string>& until);
// The campaign's rows in "sending", in list order.
std::vector<Json> in_flight(std::int64_t cid);
// Status "sending", one more attempt, last_attempt_at now.
void mark_sending(std::int64_t rid, const Clock& clock = system_clock());
// Gives back one attempt (never below 0).
void unconsume_attempt(std::int64_t rid);
// Fails the "retry" rows with no attempt left ("retries exhausted" where no error message is kept); gives
// their number.
int exhausted_retries_to_failed(std::int64_t cid, int max_attempts = DEFAULT_MAX_ATTEMPTS,
                                const Clock& clock = system_clock());
// Skips the queued rows after the first `limit` in list order; gives their number.
int skip_beyond(std::int64_t cid, std::int64_t limit, std::string_view reason = "credit_limit");

// Applies one delivery status to the rows with that message id; gives the number of rows changed.
// "failed" fails every row not failed yet (failed_at = ts; each error field given replaces the old one,
// one not given keeps it). "sent", "delivered" and "read" move a row forward only, never a failed or skipped
// row, and write a step's time only where it is empty ("read" also fills delivered_at). Any other status
// changes nothing. `ts` defaults to now.
int update_by_wamid(std::string_view wamid, std::string_view status, const std::optional<std::string>& ts = std::nullopt,
                    const std::optional<std::string>& error_code = std::nullopt,
                    const std::optional<std::string>& error_message = std::nullopt,
                    const std::optional<std::int64_t>& meta_code = std::nullopt, const Clock& clock = system_clock());
// One pass of delivery reports, applied in one write transaction (see apply_delivery).
struct InboundSeen {
    std::string phone;  // the customer who wrote
    std::string pnid;   // the sending number written to
    std::string ts;     // local time of the message
};
struct SettleCandidate {
    std::string wamid;
    std::optional<std::string> sent_at;  // nothing: now
};
// A row in flight without a message id and the messages to its phone that may be its send, in order.
struct Settlement {
    std::int64_t rid = 0;
    std::vector<SettleCandidate> candidates;
};
// One update_by_wamid; `counted` false applies it without counting it.
struct StatusChange {
    std::string wamid;
    std::string status;
    std::optional<std::string> ts{};
    std::optional<std::string> error_code{};
    std::optional<std::string> error_message{};
    std::optional<std::int64_t> meta_code{};
    bool counted = true;
};
struct DeliveryBatch {
    std::vector<InboundSeen> inbound;
    std::vector<Settlement> settle;
    std::vector<StatusChange> changes;
};
// Records the inbound messages (as upsert_inbound), settles rows, then applies the status changes (as
// update_by_wamid, forward only), all in one transaction. A row is settled ("sent" with the message id and
// its time, error code and message cleared) only while it is still in flight without a message id, by its
// first candidate whose message id is on no row yet. Gives the rows settled plus the counted changes.
int apply_delivery(const DeliveryBatch& batch, const Clock& clock = system_clock());

// The campaign's rows in "unknown" or "sending" without a message id.
std::vector<Json> unresolved_for_reconcile(std::int64_t cid);

// Sends used today by one sending number: consumed rows whose send time falls on today's local date; rows
// of test campaigns only with `include_test`.
std::int64_t count_consumed_today(std::string_view phone_number_id, bool include_test = false,
                                  const Clock& clock = system_clock());
// History entries {phone_e164, campaign_id, template_name, category, sent_at} of the consumed rows sent in
// the last `days` days (at least one), of live or of test campaigns, optionally leaving out one campaign
// and keeping one number. No particular order.
std::vector<Json> recent_history(int days, bool is_test = false, std::optional<std::int64_t> exclude_cid = std::nullopt,
                                 const std::optional<std::string>& phone = std::nullopt,
                                 const Clock& clock = system_clock());
// The numbers of live campaigns' consumed rows with a sent_at within the last `days` days; none for days <= 0.
std::set<std::string> recent_sent_phones(int days, const Clock& clock = system_clock());

}  // namespace qv::whatsapp_api::store
