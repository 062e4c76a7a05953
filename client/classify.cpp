/*
 * Turns the gateway's reply to one send into a Verdict: an Action, a reason word and, for
 * wait_retry only, a wait in seconds. classify walks a fixed ladder of checks and returns at the
 * first match. The ladder runs from no reply (status 0) and 2xx success, through rate limits,
 * credit and 409 conflicts, then account, template and media codes, then refusals for one
 * recipient, and ends at server errors. The code sets below are searched linearly by `in`.
 * action_name gives each Action its word, which operator<< also uses to print a verdict.
 */
#include "client/classify.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>

#include "client/values.h"

namespace qv::client {

namespace {

// Codes on which every later send would fail the same way, so classify aborts on them whatever the
// status.
constexpr std::array<std::string_view, 7> AUTH_ABORT = {
    "invalid_api_key", "expired_api_key", "insufficient_scope", "ip_not_allowed",
    "invalid_host",    "account_suspended", "test_mode_unsupported",
};
constexpr std::array<std::string_view, 4> TEMPLATE_ABORT = {
    "template_not_approved", "template_not_in_waba", "template_not_found", "waba_required",
};
constexpr std::array<std::string_view, 6> MEDIA_ERR = {
    "invalid_media",  "invalid_media_id",       "media_invalid_format",
    "media_too_large", "unsupported_media_type", "meta_upload_failed",
};
// Meta codes for bad template parameters. They abort as "template_params" before the
// META_PERMANENT test is reached.
constexpr std::array<std::int64_t, 3> TEMPLATE_PARAM_META = {132000, 132001, 132012};
// Meta codes that block retry_backoff even when the reply says retryable.
constexpr std::array<std::int64_t, 7> META_PERMANENT = {131021, 131026, 131047, 131048, 132000, 132001, 132012};

template <typename Set, typename Value>
bool in(const Set& set, const Value& value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

std::string_view action_name(Action action) {
    switch (action) {
        case Action::sent: return "sent";
        case Action::wait_retry: return "wait_retry";
        case Action::retry_network: return "retry_network";
        case Action::ambiguous: return "ambiguous";
        case Action::retry_backoff: return "retry_backoff";
        case Action::unknown: return "unknown";
        case Action::failed: return "failed";
        case Action::pause_quota: return "pause_quota";
        case Action::pause_credit: return "pause_credit";
        case Action::abort: return "abort";
    }
    // Reached only for a value that matches no case, such as one cast from an integer; it prints
    // as "failed".
    return "failed";
}

std::ostream& operator<<(std::ostream& out, const Verdict& v) {
    return out << "Verdict(" << action_name(v.action) << ", \"" << v.reason << "\", " << v.wait << ")";
}

Verdict classify(const ApiResponse& r) {
    const int s = r.status;
    const std::string c = r.code();
    // An empty code counts as absent and yields the fixed word, e.g. a codeless 503 gives reason
    // "http_503".
    auto code_or = [&c](std::string fallback) { return c.empty() ? fallback : c; };
    auto http = [s] { return "http_" + std::to_string(s); };
    // The gateway's delay when it names one above 0, else the default.
    auto delay_or = [&r](double fallback) {
        std::optional<double> after = r.retry_after();
        return after && *after > 0 ? *after : fallback;
    };
    const bool success = s >= 200 && s < 300;

    // Only a "connect" failure proves nothing reached the gateway; any other failure kind may have
    // been accepted.
    if (s == 0) {
        if (r.network_kind == "connect") return {Action::retry_network, "network_connect"};
        return {Action::ambiguous, "network_timeout"};
    }
    if (success) {
        const Json* ok = find(r.body, "ok");
        // Only a boolean false counts, so a missing or non-boolean "ok" still reads as sent.
        if (ok && ok->is_boolean() && !ok->get<bool>()) return {Action::ambiguous, code_or("ok_false")};
        return {Action::sent, r.replay() ? "replay" : ""};
    }
    if (s == 429) {
        if (c == "quota_exceeded") return {Action::pause_quota, "quota_exceeded"};
        // The gateway's Retry-After wins when above 0; e.g. retry_after 0 or absent gives a wait
        // of 20.
        return {Action::wait_retry, code_or("rate_limited"), delay_or(20.0)};
    }
    // Checked for any status, ahead of the credit and conflict rules.
    if (c == "rate_limit_unavailable") return {Action::wait_retry, c, delay_or(10.0)};
    // A 400 carrying insufficient_credits pauses too: the status and either code each suffice.
    if (s == 402 || c == "insufficient_credits" || c == "payment_required") {
        return {Action::pause_credit, code_or("insufficient_credits")};
    }
    if (s == 409) {
        if (c == "idempotency_in_progress") return {Action::wait_retry, c, delay_or(3.0)};
        if (c == "number_detached") return {Action::abort, c};
        if (c == "meta_outcome_unknown") return {Action::unknown, c};
        // A conflict may mean the first request went through, so it is never resent.
        return {Action::unknown, code_or("conflict")};
    }
    // A 401 or 403 aborts even with an unlisted code, e.g. as "http_403".
    if (in(AUTH_ABORT, c) || s == 401 || s == 403) return {Action::abort, code_or(http())};
    if (in(TEMPLATE_ABORT, c)) return {Action::abort, c};
    if (c == "media_not_found") return {Action::abort, c};
    if (in(MEDIA_ERR, c)) return {Action::abort, "media_error"};
    if (s == 404) return {Action::abort, code_or("not_found")};
    if (c == "not_in_24h_window") return {Action::failed, "window_closed"};
    // This test comes before the general meta_send_failed branch, so Meta 131047 ends as
    // window_closed and is never retried.
    if (c == "meta_send_failed" && r.meta_code() == 131047) return {Action::failed, "window_closed"};
    if (c == "invalid_recipient" || c == "invalid_phone") return {Action::failed, c};
    if (c == "idempotency_key_conflict") return {Action::failed, c};
    if (c == "meta_send_failed") {
        const std::optional<std::int64_t> meta = r.meta_code();
        if (meta && in(TEMPLATE_PARAM_META, *meta)) return {Action::abort, "template_params"};
        // An empty optional compares unequal, so *meta is read only when set.
        if (meta == 132015 || meta == 368) return {Action::abort, "meta_" + std::to_string(*meta)};
        // A missing retryable flag counts as not retryable.
        if (r.retryable() == true && !(meta && in(META_PERMANENT, *meta))) return {Action::retry_backoff, c};
        return {Action::failed, c};
    }
    if (s >= 500) return {Action::ambiguous, code_or(http())};
    // A 422 is retried only when explicitly marked retryable; its reason is the code, which may be
    // empty.
    if (s == 422 && r.retryable() == true) return {Action::retry_backoff, c};
    return {Action::failed, code_or(http())};
}

}  // namespace qv::client
