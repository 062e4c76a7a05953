/*
 * Turns the gateway's message listings into store changes for one campaign. sync_campaign_status
 * reads, for each of the campaign's sending numbers, all pages since a start point and passes them
 * to apply_records, then stamps last_sync_at and refreshes the totals. apply_records normalises
 * each record with the rec_ helpers, collects inbound senders, settlements of rows left in flight
 * without a message id, and status changes by message id into one store::DeliveryBatch, and
 * applies it in a single store::apply_delivery call whose count it returns.
 */
#include "app/whatsapp_api/engine/statuses.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <vector>

#include "app/common/pytext.h"
#include "app/whatsapp_api/engine/json_fields.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/store/store.h"

namespace qv::whatsapp_api::engine {

namespace {

using detail::member;

using detail::text;

// The optional local text of an optional time, used for the times of settle candidates and status
// changes.
std::optional<std::string> local_text(const std::optional<LocalTime>& t) { return fmt_local(t); }

// A whole number in decimal text (blanks and a sign allowed), or an integral JSON number.
std::optional<std::int64_t> whole_number(const Json& value) {
    if (value.is_number_integer()) {
        // An unsigned value above INT64_MAX gives nothing rather than wrapping; floats and other
        // kinds give nothing.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (!value.is_string()) return std::nullopt;
    std::string s = pytext::strip(value.get<std::string>());
    // from_chars rejects a leading plus, so it is dropped first; e.g. " +131026 " gives 131026,
    // "-5" gives -5, "12a" or "" give nothing.
    if (!s.empty() && s.front() == '+') s.erase(0, 1);
    std::int64_t out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return out;
}

}  // namespace

std::optional<LocalTime> first_time(const Json& rec, std::initializer_list<std::string_view> keys) {
    // Keys are tried in order and an unreadable value falls through, e.g. a bad created_at then
    // tries timestamp.
    for (std::string_view key : keys)
        if (std::optional<LocalTime> t = parse_ts(member(rec, key))) return t;
    return std::nullopt;
}

std::string rec_wamid(const Json& rec) {
    for (std::string_view key : {"wamid", "message_id"})
        if (const Json& v = member(rec, key); pyjson::truthy(v)) return text(v);
    // A plain id counts only with a "wamid." or "test." prefix, so other record ids are never
    // taken as message ids.
    if (const Json& id = member(rec, "id"); id.is_string()) {
        const std::string& s = id.get_ref<const std::string&>();
        if (s.starts_with("wamid.") || s.starts_with("test.")) return s;
    }
    return {};
}

std::string rec_direction(const Json& rec) {
    const std::string direction = pytext::lower(text(member(rec, "direction")));
    for (std::string_view in : {"inbound", "in", "incoming", "received"})
        if (direction == in) return "in";
    for (std::string_view out : {"outbound", "out", "outgoing", "echo", "sent"})
        if (direction == out) return "out";
    // Without a known direction, only a status of received marks a record inbound; everything
    // else, missing fields included, counts as outbound.
    return pytext::lower(text(member(rec, "status"))) == "received" ? "in" : "out";
}

std::optional<std::string> rec_status(const Json& rec) {
    static const std::map<std::string, std::string, std::less<>> kMap = {
        {"sent", "sent"},           {"accepted", "sent"}, {"queued", "sent"},    {"pending", "sent"},
        {"submitted", "sent"},      {"delivered", "delivered"},                  {"read", "read"},
        {"seen", "read"},           {"played", "read"},   {"failed", "failed"},  {"undelivered", "failed"},
        {"error", "failed"},        {"rejected", "failed"},
    };
    // Matching is case-insensitive, e.g. "Seen" gives read; a status outside the table gives
    // nothing and the record changes no status.
    const auto it = kMap.find(pytext::lower(text(member(rec, "status"))));
    if (it == kMap.end()) return std::nullopt;
    return it->second;
}

RecError rec_error(const Json& rec) {
    const Json* error = nullptr;
    // Reads the first object of an errors array, else a single error object; with neither, every
    // field of the result stays empty.
    if (const Json& errors = member(rec, "errors");
        errors.is_array() && !errors.empty() && errors.front().is_object())
        error = &errors.front();
    else if (const Json& single = member(rec, "error"); single.is_object())
        error = &single;
    if (!error) return {};

    RecError out;
    if (const Json& code = member(*error, "code"); !code.is_null()) {
        out.code = text(code);
        // The code is kept as text and also as a number when whole, e.g. "131026" sets both,
        // "rate_limit" only the text.
        out.meta_code = whole_number(code);
    }
    const Json& message = member(*error, "message");
    // An empty message falls back to title; details, when present, follow after an em dash.
    out.message = pyjson::truthy(message) ? text(message) : text(member(*error, "title"));
    if (const Json& details = member(member(*error, "error_data"), "details"); pyjson::truthy(details))
        out.message += " \u2014 " + text(details);
    return out;
}

int apply_records(std::int64_t cid, [[maybe_unused]] const Json& camp, const Json& records, std::string_view pnid,
                  const Clock& clock, double stale_hours) {
    // Anything but an array applies nothing and returns 0 without touching the store.
    if (!records.is_array()) return 0;
    store::DeliveryBatch batch;

    // Inbound messages open the free-text window; they change no row.
    for (const Json& rec : records) {
        if (!rec.is_object() || rec_direction(rec) != "in") continue;
        const std::string sender = digits(member(rec, "from"));
        const std::optional<LocalTime> at = first_time(rec, {"created_at", "timestamp"});
        // Records without a sender or a readable time are dropped; the number being read is
        // recorded as the one written to.
        if (!sender.empty() && at) batch.inbound.push_back({sender, std::string(pnid), *fmt_local(at)});
    }

    // Rows left in flight without a message id. A record names its row by its tag (the row's key); a record
    // without a tag is only a message to the row's phone, which may be another send (a test send, one made
    // by hand), so it settles only a row too old to be resent under its key. Of two rows with one phone the
    // later wins.
    const std::vector<Json> unresolved = store::unresolved_for_reconcile(cid);
    // Skips reconciliation when the store has no in-flight row without a message id for this
    // campaign.
    if (!unresolved.empty()) {
        const LocalTime now = local_now(clock);
        const auto stale_after = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::duration<double>(std::max(0.0, stale_hours) * 3600.0));
        std::map<std::string, const Json*, std::less<>> by_key;
        std::map<std::string, const Json*, std::less<>> by_phone;
        for (const Json& row : unresolved) {
            std::string row_pnid = text(member(row, "phone_number_id"));
            // A row without a number is taken as this number's; rows of another number are left to
            // that number's listing.
            if (row_pnid.empty()) row_pnid = pnid;
            if (row_pnid != pnid) continue;
            if (std::string key = text(member(row, "idempotency_key")); !key.empty()) by_key[key] = &row;
            const std::optional<LocalTime> attempt = parse_ts(member(row, "last_attempt_at"));
            if (attempt && now - *attempt >= stale_after) by_phone[text(member(row, "phone_e164"))] = &row;
        }
        // per row: the records that carry its tag first, then those that only match its phone
        struct Found {
            std::vector<store::SettleCandidate> tagged, untagged;
        };
        std::map<std::int64_t, Found> found;
        std::vector<std::int64_t> order;
        // Creates a row's candidate lists on first use and remembers that order, so settlements
        // follow the order rows first matched.
        const auto candidates_of = [&](const Json& row) -> Found& {
            const std::int64_t rid = member(row, "id").get<std::int64_t>();
            auto [it, added] = found.try_emplace(rid);
            if (added) order.push_back(rid);
            return it->second;
        };
        for (const Json& rec : records) {
            if (!rec.is_object() || rec_direction(rec) != "out") continue;
            const std::string wamid = rec_wamid(rec);
            if (wamid.empty()) continue;
            const std::optional<LocalTime> at = first_time(rec, {"created_at", "timestamp"});

            if (const Json& tag = member(rec, "biz_opaque_callback_data"); !tag.is_null()) {
                // A tagged record is matched only by its tag: one naming no in-flight row is
                // skipped and never falls back to phone matching.
                if (const auto row = by_key.find(text(tag)); row != by_key.end())
                    candidates_of(*row->second).tagged.push_back({wamid, local_text(at)});
                continue;
            }
            std::string to = digits(member(rec, "to"));
            if (to.empty()) to = digits(member(rec, "recipient"));
            const auto row = by_phone.find(to);
            if (to.empty() || row == by_phone.end()) continue;
            const std::optional<LocalTime> attempt = parse_ts(member(*row->second, "last_attempt_at"));
            // The record must be timed and no earlier than the row's last attempt less
            // SETTLE_SLACK_SECONDS, so a message sent before that attempt cannot settle it.
            if (!at || !attempt || *at < *attempt - std::chrono::seconds(SETTLE_SLACK_SECONDS)) continue;
            candidates_of(*row->second).untagged.push_back({wamid, local_text(at)});
        }
        for (const std::int64_t rid : order) {
            Found& f = found[rid];
            // Tagged candidates come first, untagged after, in the order the store receives them.
            store::Settlement settle{rid, std::move(f.tagged)};
            for (store::SettleCandidate& c : f.untagged) settle.candidates.push_back(std::move(c));
            batch.settle.push_back(std::move(settle));
        }
    }

    // Status changes by message id, forward only.
    for (const Json& rec : records) {
        if (!rec.is_object() || rec_direction(rec) != "out") continue;
        const std::string wamid = rec_wamid(rec);
        const std::optional<std::string> status = rec_status(rec);
        // Only outbound records with a message id and a known status produce changes.
        if (wamid.empty() || !status) continue;
        if (*status == "failed") {
            RecError error = rec_error(rec);
            batch.changes.push_back({wamid, "failed",
                                     local_text(first_time(rec, {"failed_at", "status_updated_at", "updated_at"})),
                                     std::move(error.code), std::move(error.message), error.meta_code});
        } else if (*status == "read") {
            // A read record with a delivery time first adds a delivered change marked not counted,
            // so a row going straight from sent to read also gets its delivery time.
            if (std::optional<LocalTime> delivered = parse_ts(member(rec, "delivered_at"))) {
                store::StatusChange first{wamid, "delivered", local_text(delivered)};
                first.counted = false;
                batch.changes.push_back(std::move(first));
            }
            batch.changes.push_back(
                {wamid, "read", local_text(first_time(rec, {"read_at", "status_updated_at", "updated_at"}))});
        } else if (*status == "delivered") {
            batch.changes.push_back(
                {wamid, "delivered", local_text(first_time(rec, {"delivered_at", "status_updated_at", "updated_at"}))});
        } else {
            // The remaining state, sent, takes its time from created_at only.
            batch.changes.push_back({wamid, "sent", local_text(parse_ts(member(rec, "created_at")))});
        }
    }
    return store::apply_delivery(batch, clock);
}

std::pair<int, std::string> sync_campaign_status(const Gateway& gw, std::int64_t cid, const Clock& clock,
                                                 std::stop_token stop) {
    const std::optional<Json> camp = store::get_campaign(cid);
    // Gives (records applied, the last read error or ""); a missing campaign gives 0 and "no
    // campaign".
    if (!camp) return {0, "no campaign"};

    // A null start leaves the listing unbounded; it stays null when the campaign has no start time
    // or that time has no ISO form.
    Json since = nullptr;
    if (std::optional<LocalTime> from = parse_ts(member(*camp, "started_at"))) {
        const std::optional<LocalTime> last = parse_ts(member(*camp, "last_sync_at"));
        // The start becomes the later of the campaign start and a day before the last sync; e.g.
        // start Monday 09:00 and last sync Thursday 12:00 read from Wednesday 12:00.
        if (last && *last - *from > std::chrono::hours(24)) from = *last - std::chrono::hours(24);
        if (std::optional<std::string> iso = to_iso(*fmt_local(from))) since = *iso;
    }

    int total = 0;
    std::string error;
    const Json& numbers = member(*camp, "phone_number_ids");
    if (numbers.is_array()) {
        for (const Json& number : numbers) {
            // A stop before a number returns what was applied so far, without stamping the sync.
            if (stop.stop_requested()) return {total, error};
            const std::string pnid = text(number);
            if (pnid.empty()) continue;
            const client::Paged paged = gw.api->messages_all(pnid, since, SYNC_MAX_PAGES, stop);
            // A failed read counts as an error only when it yielded no items; partial pages are
            // still applied, and only the last such error is returned.
            if (paged.last && !gw.ok(*paged.last) && paged.items.empty()) {
                error = gw.describe(*paged.last);
                continue;
            }
            total += apply_records(cid, *camp, paged.items, pnid, clock);
        }
    }
    // a stopped read may have missed pages: the next one must start from the same point
    if (stop.stop_requested()) return {total, error};
    // Stamped even when some number's read failed; the next read then starts from the later of the
    // campaign start and a day before this stamp.
    store::update_campaign(cid, Json{{"last_sync_at", store::now_iso(clock)}});
    store::refresh_campaign_totals(cid);
    return {total, error};
}

}  // namespace qv::whatsapp_api::engine
