// Classification of send replies: one row per rule, then the cases where an earlier rule must win.
#include <gtest/gtest.h>

#include "client/classify.h"
#include "support.h"

namespace qv::client {
namespace {

using test::network_failure;
using test::reply;

struct Case {
    // Also the gtest name of the instance, because both instantiations return it from their naming
    // lambda, so it may hold only letters, digits and underscores and must be unique within its
    // suite.
    const char* name;
    // Built with test::reply(status, body, headers) or network_failure(kind). An empty kind falls
    // into the same ambiguous network_timeout verdict as "ambiguous", and only "connect" retries.
    ApiResponse response;
    Verdict verdict;
};

// Lets gtest print a failing parameter by its row name instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// Both instantiations, Rules and Precedence, share this fixture, so each row becomes its own test
// instance under its suite prefix.
class Classify : public testing::TestWithParam<Case> {};

// Rows rely on type checks in the body. "ok": 0 is not false, so it counts as sent. "retryable":
// "true" as a string is not true, so it gives failed. A 400 with quota_exceeded falls through to
// failed, because quota pauses only on 429. A 402 keeps its body code rather than
// insufficient_credits.
TEST_P(Classify, GivesTheVerdictOfTheFirstMatchingRule) {
    // The whole Verdict is compared, action, code and wait together, and on failure the response
    // itself is streamed so the message shows what was classified.
    EXPECT_EQ(classify(GetParam().response), GetParam().verdict) << GetParam().response;
}

// A 200 with an empty body is sent with an empty code. Only this header turns the code into
// "replay".
const Headers REPLAY = {{"Idempotent-Replay", "true"}};

// The rules in their order.
INSTANTIATE_TEST_SUITE_P(Rules, Classify, testing::Values(
    Case{"r1_connect", network_failure("connect"), {Action::retry_network, "network_connect"}},
    Case{"r2_empty_kind", network_failure(""), {Action::ambiguous, "network_timeout"}},
    Case{"r2_ambiguous", network_failure("ambiguous"), {Action::ambiguous, "network_timeout"}},
    Case{"r3_ok_false", reply(201, R"({"ok": false})"), {Action::ambiguous, "ok_false"}},
    Case{"r3_ok_false_code", reply(200, R"({"ok": false, "code": "queued_twice"})"), {Action::ambiguous, "queued_twice"}},
    Case{"r4_sent", reply(200, R"({"wamid": "w"})"), {Action::sent, ""}},
    Case{"r4_ok_zero", reply(200, R"({"ok": 0})"), {Action::sent, ""}},
    Case{"r4_replay", reply(200, "{}", REPLAY), {Action::sent, "replay"}},
    Case{"r5_quota", reply(429, R"({"error": {"code": "quota_exceeded"}})"), {Action::pause_quota, "quota_exceeded"}},
    Case{"r6_429_zero_after", reply(429, R"({"retry_after": 0})"), {Action::wait_retry, "rate_limited", 20.0}},
    Case{"r6_429_after", reply(429, R"({"error": {"code": "slow", "retry_after": 7.5}})"), {Action::wait_retry, "slow", 7.5}},
    Case{"r6_429_header_unbounded", reply(429, "{}", {{"Retry-After", "900"}}), {Action::wait_retry, "rate_limited", 900.0}},
    Case{"r7_limit_unavailable", reply(503, R"({"code": "rate_limit_unavailable"})"), {Action::wait_retry, "rate_limit_unavailable", 10.0}},
    Case{"r7_after", reply(400, R"({"code": "rate_limit_unavailable", "retry_after": 4})"), {Action::wait_retry, "rate_limit_unavailable", 4.0}},
    Case{"r8_402", reply(402), {Action::pause_credit, "insufficient_credits"}},
    Case{"r8_payment_code", reply(400, R"({"code": "payment_required"})"), {Action::pause_credit, "payment_required"}},
    Case{"r8_credit_code", reply(400, R"({"code": "insufficient_credits"})"), {Action::pause_credit, "insufficient_credits"}},
    Case{"r9_in_progress", reply(409, R"({"code": "idempotency_in_progress"})"), {Action::wait_retry, "idempotency_in_progress", 3.0}},
    Case{"r10_detached", reply(409, R"({"code": "number_detached"})"), {Action::abort, "number_detached"}},
    Case{"r11_meta_unknown", reply(409, R"({"code": "meta_outcome_unknown"})"), {Action::unknown, "meta_outcome_unknown"}},
    Case{"r12_conflict", reply(409), {Action::unknown, "conflict"}},
    Case{"r12_conflict_code", reply(409, R"({"code": "busy"})"), {Action::unknown, "busy"}},
    Case{"r13_401", reply(401), {Action::abort, "http_401"}},
    Case{"r13_403_code", reply(403, R"({"code": "insufficient_scope"})"), {Action::abort, "insufficient_scope"}},
    Case{"r13_auth_code", reply(400, R"({"code": "ip_not_allowed"})"), {Action::abort, "ip_not_allowed"}},
    Case{"r14_template", reply(400, R"({"code": "template_not_approved"})"), {Action::abort, "template_not_approved"}},
    Case{"r15_media_not_found", reply(404, R"({"code": "media_not_found"})"), {Action::abort, "media_not_found"}},
    Case{"r16_media", reply(400, R"({"code": "media_too_large"})"), {Action::abort, "media_error"}},
    Case{"r17_404", reply(404), {Action::abort, "not_found"}},
    Case{"r17_404_code", reply(404, R"({"code": "no_such_number"})"), {Action::abort, "no_such_number"}},
    Case{"r18_window", reply(400, R"({"code": "not_in_24h_window"})"), {Action::failed, "window_closed"}},
    Case{"r18_meta_window", reply(400, R"({"error": {"code": "meta_send_failed", "meta_code": 131047}})"), {Action::failed, "window_closed"}},
    Case{"r19_recipient", reply(400, R"({"code": "invalid_recipient"})"), {Action::failed, "invalid_recipient"}},
    Case{"r19_phone", reply(400, R"({"code": "invalid_phone"})"), {Action::failed, "invalid_phone"}},
    Case{"r20_key_conflict", reply(422, R"({"code": "idempotency_key_conflict", "retryable": true})"), {Action::failed, "idempotency_key_conflict"}},
    Case{"r21_template_params", reply(500, R"({"error": {"code": "meta_send_failed", "meta_code": 132001}})"), {Action::abort, "template_params"}},
    Case{"r22_meta_368", reply(400, R"({"error": {"code": "meta_send_failed", "meta_code": "368"}})"), {Action::abort, "meta_368"}},
    Case{"r22_meta_132015", reply(400, R"({"error": {"code": "meta_send_failed", "meta_code": 132015}})"), {Action::abort, "meta_132015"}},
    Case{"r23_retryable", reply(400, R"({"error": {"code": "meta_send_failed", "meta_code": 131000, "retryable": true}})"), {Action::retry_backoff, "meta_send_failed"}},
    Case{"r23_no_meta_code", reply(400, R"({"error": {"code": "meta_send_failed", "retryable": true}})"), {Action::retry_backoff, "meta_send_failed"}},
    Case{"r24_permanent", reply(400, R"({"error": {"code": "meta_send_failed", "meta_code": 131026, "retryable": true}})"), {Action::failed, "meta_send_failed"}},
    Case{"r24_not_retryable", reply(400, R"({"error": {"code": "meta_send_failed", "meta_code": 131000, "retryable": "true"}})"), {Action::failed, "meta_send_failed"}},
    Case{"r25_502", reply(502), {Action::ambiguous, "http_502"}},
    Case{"r25_code", reply(500, R"({"code": "upstream"})"), {Action::ambiguous, "upstream"}},
    Case{"r26_422_retryable", reply(422, R"({"retryable": true})"), {Action::retry_backoff, ""}},
    Case{"r27_422", reply(422, R"({"retryable": false})"), {Action::failed, "http_422"}},
    Case{"r27_code", reply(400, R"({"code": "something_new"})"), {Action::failed, "something_new"}},
    Case{"r27_1xx", reply(100), {Action::failed, "http_100"}}
), [](const auto& info) { return std::string(info.param.name); });

// Where a later rule would also match, the earlier one decides.
INSTANTIATE_TEST_SUITE_P(Precedence, Classify, testing::Values(
    Case{"network_code_ignored", network_failure("connect"), {Action::retry_network, "network_connect"}},
    Case{"success_beats_error_code", reply(200, R"({"code": "invalid_api_key"})"), {Action::sent, ""}},
    Case{"quota_only_on_429", reply(400, R"({"code": "quota_exceeded"})"), {Action::failed, "quota_exceeded"}},
    Case{"429_beats_credit_code", reply(429, R"({"code": "insufficient_credits"})"), {Action::wait_retry, "insufficient_credits", 20.0}},
    Case{"limit_unavailable_before_5xx", reply(503, R"({"code": "rate_limit_unavailable", "retry_after": 0})"), {Action::wait_retry, "rate_limit_unavailable", 10.0}},
    Case{"limit_unavailable_before_409", reply(409, R"({"code": "rate_limit_unavailable"})"), {Action::wait_retry, "rate_limit_unavailable", 10.0}},
    Case{"credit_code_before_409", reply(409, R"({"code": "insufficient_credits"})"), {Action::pause_credit, "insufficient_credits"}},
    Case{"402_keeps_its_code", reply(402, R"({"code": "template_not_found"})"), {Action::pause_credit, "template_not_found"}},
    Case{"409_before_auth", reply(409, R"({"code": "invalid_api_key"})"), {Action::unknown, "invalid_api_key"}},
    Case{"409_in_progress_after", reply(409, R"({"code": "idempotency_in_progress"})", {{"retry-after", "1.5"}}), {Action::wait_retry, "idempotency_in_progress", 1.5}},
    Case{"401_before_media", reply(401, R"({"code": "media_too_large"})"), {Action::abort, "media_too_large"}},
    Case{"media_not_found_before_404", reply(404, R"({"code": "media_not_found"})"), {Action::abort, "media_not_found"}},
    Case{"media_before_404", reply(404, R"({"code": "invalid_media_id"})"), {Action::abort, "media_error"}},
    Case{"404_before_window", reply(404, R"({"code": "not_in_24h_window"})"), {Action::abort, "not_in_24h_window"}},
    Case{"window_before_retryable", reply(400, R"({"error": {"code": "meta_send_failed", "meta_code": 131047, "retryable": true}})"), {Action::failed, "window_closed"}},
    Case{"recipient_code_before_5xx", reply(503, R"({"code": "invalid_phone"})"), {Action::failed, "invalid_phone"}},
    Case{"meta_before_5xx", reply(503, R"({"error": {"code": "meta_send_failed", "meta_code": 131000, "retryable": true}})"), {Action::retry_backoff, "meta_send_failed"}},
    Case{"5xx_before_422", reply(500, R"({"retryable": true})"), {Action::ambiguous, "http_500"}}
), [](const auto& info) { return std::string(info.param.name); });

// Pins the word for each of the ten actions used in the tables above, so a renamed word shows up
// here first.
TEST(ActionName, EveryActionHasItsWord) {
    const std::pair<Action, const char*> words[] = {
        {Action::sent, "sent"},           {Action::wait_retry, "wait_retry"},     {Action::retry_network, "retry_network"},
        {Action::ambiguous, "ambiguous"}, {Action::retry_backoff, "retry_backoff"}, {Action::unknown, "unknown"},
        {Action::failed, "failed"},       {Action::pause_quota, "pause_quota"},   {Action::pause_credit, "pause_credit"},
        {Action::abort, "abort"},
    };
    for (const auto& [action, word] : words) EXPECT_EQ(action_name(action), word);
}

}  // namespace
}  // namespace qv::client
