/*
 * Decides which failed rows may be resent and builds a paused retry campaign from them, computes
 * the daily cap per sending number from tier caps, and gathers the phones the duplicate, marketing
 * and overlap guards act on from local send history. clone_failed reads the campaign and its
 * failed rows from the store and hands fields, entries and source row ids to store::create_clone;
 * the other functions only read and return values.
 */
#include "app/whatsapp_api/engine/retry.h"

#include <algorithm>
#include <chrono>

#include "app/common/pytext.h"
#include "app/whatsapp_api/engine/json_fields.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/store.h"

namespace qv::whatsapp_api::engine {

namespace {

using detail::member;

using detail::text;

// An empty code is never listed, so a row with no error or meta code falls through to the later
// checks.
template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view code) {
    return !code.empty() && std::find(std::begin(list), std::end(list), code) != std::end(list);
}

constexpr std::int64_t kClonePage = 1000;

// Whole days of `overlap_days`; 7 when empty or not a whole number.
int overlap_days(const Json& value) {
    // Numbers pass through truncated, e.g. 2.9 gives 2; text is stripped and must be all digits,
    // so " 14 " gives 14 while "-3" or "1.5" give 7, and fewer than six digits keep stoi within
    // int range.
    if (value.is_number_integer()) return static_cast<int>(value.get<std::int64_t>());
    if (value.is_number_float()) return static_cast<int>(value.get<double>());
    if (value.is_string()) {
        const std::string s = pytext::strip(value.get<std::string>());
        if (!s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }) && s.size() < 6)
            return std::stoi(s);
    }
    return 7;
}

}  // namespace

bool retryable_failure(const Json& r) {
    // Only rows in status failed qualify; any other status gives false at once.
    if (text(member(r, "status")) != "failed") return false;
    const std::string code = text(member(r, "error_code"));
    if (listed(PERMANENT_ERRORS, code) || listed(PERMANENT_ERRORS, text(member(r, "meta_code")))) return false;
    // Network errors, 5xx replies and the listed unknown outcomes may have been delivered, so
    // resending could send twice; e.g. "http_503" gives false.
    if (code.starts_with("network") || code.starts_with("http_5") || listed(UNKNOWN_OUTCOME_ERRORS, code))
        return false;
    // What remains is retryable only as the explicit meta_send_failed code or when the row carries
    // a message id; an unlisted code without wamid gives false.
    return code == "meta_send_failed" || pyjson::truthy(member(r, "wamid"));
}

std::optional<std::int64_t> clone_failed(std::int64_t cid, const Clock& clock) {
    const std::optional<Json> camp = store::get_campaign(cid);
    if (!camp) return std::nullopt;

    std::vector<Json> kept;
    // Pages 1000 rows at a time, advancing by each page's size, until an empty page; rows already
    // cloned (cloned_to set) are skipped.
    for (std::int64_t offset = 0;;) {
        const std::vector<Json> page = store::get_recipients(cid, offset, kClonePage, "failed");
        if (page.empty()) break;
        offset += static_cast<std::int64_t>(page.size());
        for (const Json& row : page)
            if (retryable_failure(row) && member(row, "cloned_to").is_null()) kept.push_back(row);
    }
    if (kept.empty()) return std::nullopt;

    std::vector<std::string> numbers;
    if (const Json& ids = member(*camp, "phone_number_ids"); ids.is_array())
        for (const Json& id : ids) numbers.push_back(text(id));

    std::vector<Json> entries;
    std::vector<std::int64_t> sources;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const Json& row = kept[i];
        Json params = member(row, "params").is_object() ? member(row, "params") : Json::object();
        params.erase("_media_id");  // the new campaign freezes its own
        const std::string own = text(member(row, "phone_number_id"));
        Json pnid = member(row, "phone_number_id");
        // A row keeps its own number when the campaign still lists it; otherwise numbers are dealt
        // round robin by position, e.g. with three numbers kept row i = 4 gets the second; with
        // none listed the row's value stays.
        if (std::find(numbers.begin(), numbers.end(), own) != numbers.end()) pnid = own;
        else if (!numbers.empty()) pnid = numbers[i % numbers.size()];
        entries.push_back(Json{{"contact_ref", member(row, "contact_ref")},
                               {"phone_e164", member(row, "phone_e164")},
                               {"display_name", member(row, "display_name")},
                               {"extra", member(row, "extra").is_object() ? member(row, "extra") : Json::object()},
                               {"params", std::move(params)},
                               {"phone_number_id", std::move(pnid)},
                               {"status", "queued"}});
        sources.push_back(member(row, "id").get<std::int64_t>());
    }

    Json fields = Json::object();
    for (const char* key : {"mode", "phone_number_ids", "template_name", "template_language", "template_id",
                            "template_json", "param_mapping", "header_media", "freeform_text", "source_type",
                            "source_id", "source_name", "rate_per_min", "daily_cap", "schedule_json", "is_test"})
        fields[key] = member(*camp, key);
    // Stripped after appending, so an empty name gives "(retry #12)" for campaign 12.
    fields["name"] = pytext::strip(text(member(*camp, "name")) + " (retry #" + std::to_string(cid) + ")");
    fields["status"] = "paused";
    return store::create_clone(fields, entries, sources, clock);
}

std::int64_t daily_cap_for(const client::Table& table, const Json& numbers, const std::vector<std::string>& pnids,
                           std::int64_t user_cap) {
    std::optional<std::int64_t> tier_cap;
    if (numbers.is_array()) {
        for (const Json& n : numbers) {
            const std::string id = text(member(n, "phone_number_id"));
            if (std::find(pnids.begin(), pnids.end(), id) == pnids.end()) continue;
            // Only chosen numbers count, and tiers giving no cap are ignored. Example: caps 1000
            // and 10000 give 1000; user_cap 500 then gives 500, user_cap 0 keeps 1000.
            if (const std::optional<std::int64_t> cap = table.tier_to_cap(member(n, "messaging_limit_tier")))
                tier_cap = tier_cap ? std::min(*tier_cap, *cap) : *cap;
        }
    }
    const std::int64_t cap = tier_cap.value_or(DEFAULT_TIER_CAP);
    return user_cap > 0 ? std::min(user_cap, cap) : cap;
}

ProtectionSets protection_sets(const Json& cs, std::string_view template_name, bool is_test,
                               std::optional<std::int64_t> exclude_cid, const Clock& clock) {
    const Json settings = pacing::normalize(cs);
    const bool dup_guard = pyjson::truthy(settings["dup_guard"]);
    const bool overlap_guard = pyjson::truthy(settings["overlap_guard"]);
    ProtectionSets out;
    // With both guards off no history is read and all three sets are empty.
    if (!dup_guard && !overlap_guard) return out;

    const int days = overlap_days(settings["overlap_days"]);
    const LocalTime now = local_now(clock);
    // Reads the longer of the 7-day duplicate look-back and overlap_days, e.g. overlap_days 3
    // still reads 7 days, 30 reads 30.
    const std::vector<Json> history =
        store::recent_history(std::max(DUP_TEMPLATE_DAYS, days), is_test, exclude_cid, std::nullopt, clock);
    for (const Json& entry : history) {
        const std::optional<LocalTime> at = parse_ts(member(entry, "sent_at"));
        // Entries without a readable send time are ignored by every guard.
        if (!at) continue;
        const auto age = now - *at;
        const std::string phone = text(member(entry, "phone_e164"));
        if (dup_guard) {
            // The duplicate guard needs a template name, so an empty name never fills this set.
            if (!template_name.empty() && text(member(entry, "template_name")) == template_name &&
                age <= std::chrono::days(DUP_TEMPLATE_DAYS))
                out.duplicate.insert(phone);
            // Marketing entries are gathered only under dup_guard; the category is compared
            // upper-cased and only the last 24 hours count.
            if (pytext::upper(text(member(entry, "category"))) == "MARKETING" &&
                age <= std::chrono::hours(MARKETING_HOURS)) {
                const std::string when = *fmt_local(at);
                std::string& latest = out.marketing[phone];
                // Keeps the greater formatted time text per phone.
                if (latest < when) latest = when;
            }
        }
        if (overlap_guard && age <= std::chrono::days(days)) out.overlap.insert(phone);
    }
    // A phone held as duplicate is removed from overlap, so it lands in at most one of the two
    // sets.
    for (const std::string& phone : out.duplicate) out.overlap.erase(phone);
    return out;
}

}  // namespace qv::whatsapp_api::engine
