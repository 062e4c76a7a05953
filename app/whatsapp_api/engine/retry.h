#pragma once
// Decisions taken before a campaign exists: which failed rows a retry campaign may send again, the daily
// cap per sending number, and the phones the duplicate and overlap guards exclude or hold back.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/clock.h"
#include "app/common/pyjson.h"
#include "client/table.h"

namespace qv::whatsapp_api::engine {

// Error codes (and Meta codes, as text) of a refusal that a resend would meet again.
inline constexpr std::string_view PERMANENT_ERRORS[] = {
    "131021", "131026", "131047", "131048", "invalid_phone", "window_closed", "invalid_recipient",
    "not_in_24h_window", "idempotency_key_conflict"};
// Error codes of a send whose outcome is not known (besides those beginning "network" or "http_5").
inline constexpr std::string_view UNKNOWN_OUTCOME_ERRORS[] = {"unknown", "meta_outcome_unknown", "stale_inflight",
                                                              "ok_false", "conflict"};
// The daily cap when no sending number has a known tier.
inline constexpr std::int64_t DEFAULT_TIER_CAP = 250;
// How far back the duplicate guard looks, and the marketing guard.
inline constexpr int DUP_TEMPLATE_DAYS = 7;
inline constexpr int MARKETING_HOURS = 24;

// True for a failed row that was definitely refused, not permanently, so a new send cannot deliver twice.
bool retryable_failure(const Json& r);

// A paused retry campaign of the campaign's retryable failed rows not taken by an earlier retry, named
// "<name> (retry #<cid>)". Creating it and marking its source rows is one transaction. Nothing when the
// campaign does not exist or has no such row.
std::optional<std::int64_t> clone_failed(std::int64_t cid, const Clock& clock = system_clock());

// The daily cap per sending number: the smallest tier cap of the chosen numbers (DEFAULT_TIER_CAP when none
// is known), lowered to `user_cap` when that is above 0.
std::int64_t daily_cap_for(const client::Table& table, const Json& numbers, const std::vector<std::string>& pnids,
                           std::int64_t user_cap);

struct ProtectionSets {
    std::set<std::string> duplicate;                // got this template within 7 days
    std::set<std::string> overlap;                  // got another campaign's message within overlap_days
    std::map<std::string, std::string> marketing;   // phone -> local time of its latest marketing message (24 h)
};
// From the local send history of other campaigns of the same test or live kind.
ProtectionSets protection_sets(const Json& cs, std::string_view template_name, bool is_test,
                               std::optional<std::int64_t> exclude_cid = std::nullopt,
                               const Clock& clock = system_clock());

}  // namespace qv::whatsapp_api::engine
