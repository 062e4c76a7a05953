// The response record: the error envelope in its three shapes, header lookups and the one-line text.
#include <gtest/gtest.h>

#include "client/response.h"
#include "support.h"

namespace qv::client {
namespace {

using test::json;
using test::reply;

// ok() needs a status from 200 to 299 and a body whose "ok" is not the JSON boolean false. A null,
// a 0 or the string "false" still leaves it true, and status 0, which network failures carry, is
// never ok.
TEST(ApiResponse, OkNeedsA2xxStatusAndNoFalseOk) {
    struct Case { int status; const char* body; bool ok; };
    const Case cases[] = {
        {204, "{}", true},
        {200, R"({"ok": false, "code": "x"})", false},
        {200, R"({"ok": null})", true},
        {200, R"({"ok": 0})", true},
        {200, R"({"ok": "false"})", true},
        {299, "{}", true},
        {199, "{}", false},
        {300, R"({"ok": true})", false},
        {0, "{}", false},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(c.status, c.body).ok(), c.ok) << c.status << " " << c.body;
}

// When "error" is an object, error() returns it as is. When it is a string s, error() builds a
// code of s and a message taken from the flat "message" key when that key is present, even as
// null, and s otherwise. code() and message() fall back to the flat keys when the envelope value
// is missing, empty or zero, so code 42 becomes "42". field_name() reads only the envelope, so the
// flat "ignored" is skipped. A number or list under "error" gives {} but leaves the flat code
// usable.
TEST(ApiResponse, ErrorFieldsFromEnvelopeFlatBodyOrBareText) {
    struct Case {
        const char* body;
        const char* error;
        const char* code;
        const char* message;
        const char* field;
    };
    const Case cases[] = {
        {R"({"error": {"code": "invalid_phone", "message": "bad", "field": "to"}})",
         R"({"code": "invalid_phone", "message": "bad", "field": "to"})", "invalid_phone", "bad", "to"},
        {R"({"error": "quota_exceeded", "message": "M"})", R"({"code": "quota_exceeded", "message": "M"})",
         "quota_exceeded", "M", ""},
        {R"({"error": "quota_exceeded"})", R"({"code": "quota_exceeded", "message": "quota_exceeded"})",
         "quota_exceeded", "quota_exceeded", ""},
        {R"({"error": "x", "message": null})", R"({"code": "x", "message": null})", "x", "", ""},
        {R"({"error": {"message": "envelope"}, "code": "flat_code", "field": "ignored"})",
         R"({"message": "envelope"})", "flat_code", "envelope", ""},
        {R"({"error": {"code": "", "message": 0}, "code": 42, "message": "flat"})", R"({"code": "", "message": 0})",
         "42", "flat", ""},
        {R"({"error": 5, "code": "c"})", "{}", "c", "", ""},
        {R"({"error": ["a"]})", "{}", "", "", ""},
        {"{}", "{}", "", "", ""},
    };
    for (const Case& c : cases) {
        const ApiResponse r = reply(400, c.body);
        // SCOPED_TRACE attaches the body to whichever of the four expectations below fails.
        SCOPED_TRACE(c.body);
        EXPECT_EQ(r.error(), json(c.error));
        EXPECT_EQ(r.code(), c.code);
        EXPECT_EQ(r.message(), c.message);
        EXPECT_EQ(r.field_name(), c.field);
    }
}

// An envelope "meta_code" key, even a null one, hides the flat key. Text is read as an integer
// after trimming blanks, so " -7 " gives -7, and a JSON float is truncated, so 131026.9 gives
// 131026. Text with a decimal point, letters, an empty string, a list or a number beyond 64 bits
// gives nullopt.
TEST(ApiResponse, MetaCodeTakesTheEnvelopeKeyEvenWhenNull) {
    struct Case { const char* body; std::optional<std::int64_t> meta; };
    const Case cases[] = {
        {R"({"error": {"meta_code": null}, "meta_code": 131047})", std::nullopt},
        {R"({"error": {"code": "x"}, "meta_code": 131047})", 131047},
        {R"({"error": {"meta_code": "131026"}})", 131026},
        {R"({"error": {"meta_code": " -7 "}})", -7},
        {R"({"error": {"meta_code": 131026.9}})", 131026},
        {R"({"error": {"meta_code": "131026.5"}})", std::nullopt},
        {R"({"error": {"meta_code": "13a"}})", std::nullopt},
        {R"({"error": {"meta_code": ""}})", std::nullopt},
        {R"({"error": {"meta_code": [1]}})", std::nullopt},
        {R"({"meta_code": 99999999999999999999})", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(400, c.body).meta_code(), c.meta) << c.body;
}

// Only a JSON boolean counts. An envelope key holding anything else, such as 0, yields nullopt
// rather than falling through to the flat true, and the string "true" is refused.
TEST(ApiResponse, RetryableIsOnlyABoolean) {
    struct Case { const char* body; std::optional<bool> retryable; };
    const Case cases[] = {
        {R"({"error": {"retryable": false}, "retryable": true})", false},
        {R"({"error": {"retryable": 0}, "retryable": true})", std::nullopt},
        {R"({"error": {"code": "x"}, "retryable": true})", true},
        {R"({"retryable": "true"})", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(400, c.body).retryable(), c.retryable) << c.body;
}

// The first usable source wins: the Retry-After header under any letter case, then the envelope,
// then the flat body. An HTTP date, an empty header, "abc" and null all fall through. Text is read
// as a float, so " 1.5e1 " gives 15; a negative or NaN result becomes 0 rather than falling
// through; a list gives nullopt.
TEST(ApiResponse, RetryAfterHeaderThenEnvelopeThenBody) {
    struct Case { Headers headers; const char* body; std::optional<double> seconds; };
    const Case cases[] = {
        {{{"retry-after", "20"}}, "{}", 20.0},
        {{{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, R"({"error": {"retry_after": 5}})", 5.0},
        {{{"Retry-After", "-3"}}, R"({"retry_after": 9})", 0.0},
        {{{"Retry-After", " 1.5e1 "}}, R"({"retry_after": 9})", 15.0},
        {{{"Retry-After", ""}}, R"({"error": {"retry_after": "abc"}, "retry_after": 7})", 7.0},
        {{}, R"({"error": {"retry_after": null}, "retry_after": "2.5"})", 2.5},
        {{}, R"({"retry_after": "nan"})", 0.0},
        {{}, R"({"retry_after": [3]})", std::nullopt},
        {{}, "{}", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(reply(429, c.body, c.headers).retry_after(), c.seconds) << c.body;
}

// Idempotent-Replay counts for "TRUE" in any letter case, but not for "1" or a blank-led " true".
// X-Test-Mode counts for "1" but not for "true", and the third row sets test mode alongside a body
// "mode" of "test". The fourth row finds the empty exact X-Request-Id first, so the non-empty
// lower-case one is never read.
TEST(ApiResponse, HeaderMarks) {
    struct Case { Headers headers; const char* body; std::string request_id; bool replay; bool test_mode; };
    const Case cases[] = {
        {{{"X-Request-Id", "r1"}, {"Idempotent-Replay", "TRUE"}, {"X-Test-Mode", "1"}}, "{}", "r1", true, true},
        {{{"x-request-id", "r2"}, {"idempotent-replay", "1"}, {"x-test-mode", "true"}}, "{}", "r2", false, false},
        {{{"Idempotent-Replay", " true"}, {"X-Test-Mode", " 1"}}, R"({"mode": "test"})", "", false, true},
        {{{"X-Request-Id", ""}, {"x-request-id", "scan-not-reached"}}, "{}", "", false, false},
        {{}, R"({"mode": "live"})", "", false, false},
    };
    for (const Case& c : cases) {
        const ApiResponse r = reply(200, c.body, c.headers);
        EXPECT_EQ(r.request_id(), c.request_id);
        EXPECT_EQ(r.replay(), c.replay);
        EXPECT_EQ(r.test_mode(), c.test_mode);
    }
}

// These are three spellings of one name. The exact spelling "Content-Type" picks "b", and a
// spelling with no exact match takes the first case-insensitive entry in list order, "a".
TEST(ApiResponse, HgetPrefersTheExactSpellingThenTheFirstCaseInsensitiveMatch) {
    const Headers headers = {{"content-type", "a"}, {"Content-Type", "b"}, {"CONTENT-TYPE", "c"}};
    EXPECT_EQ(hget(headers, "Content-Type"), "b");
    EXPECT_EQ(hget(headers, "content-TYPE"), "a");
    EXPECT_EQ(hget(headers, "Accept"), std::nullopt);
    EXPECT_EQ(hget({}, "Accept"), std::nullopt);
}

// describe() joins "HTTP status", code, message, "field=" and "meta_code=" with a middle dot,
// leaving out each part that is empty or zero, so meta_code 0 is dropped. A network failure reads
// "network: " plus its text, even when that text is empty.
TEST(ApiResponse, Describe) {
    struct Case { ApiResponse response; const char* text; };
    const Case cases[] = {
        {reply(429, R"({"error": {"code": "rate_limited", "message": "slow down"}})"),
         "HTTP 429 \u00b7 rate_limited \u00b7 slow down"},
        {reply(400, R"({"error": {"code": "C", "message": "M", "field": "to", "meta_code": 131026}})"),
         "HTTP 400 \u00b7 C \u00b7 M \u00b7 field=to \u00b7 meta_code=131026"},
        {reply(400, R"({"error": {"code": "C", "meta_code": 0}})"), "HTTP 400 \u00b7 C"},
        {reply(500), "HTTP 500"},
        {reply(200), "HTTP 200"},
        {test::network_failure("connect", "Connection refused"), "network: Connection refused"},
        {test::network_failure("ambiguous", ""), "network: "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.response.describe(), c.text);
}

// A status-0 record reads its message from the network text, while every body-derived accessor
// returns its empty value.
TEST(ApiResponse, NetworkFailureRecord) {
    const ApiResponse r = test::network_failure("connect", "Connection refused");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), Json::object());
    EXPECT_EQ(r.code(), "");
    EXPECT_EQ(r.message(), "Connection refused");
    EXPECT_EQ(r.meta_code(), std::nullopt);
    EXPECT_EQ(r.retryable(), std::nullopt);
    EXPECT_EQ(r.retry_after(), std::nullopt);
    EXPECT_FALSE(r.replay());
    EXPECT_FALSE(r.test_mode());
}

// Accessors read body on every call, so a later edit shows at once. A body that is not an object
// yields "" and an empty error object.
TEST(ApiResponse, PropertiesFollowLaterChangesAndToleratesANonMapBody) {
    ApiResponse r = reply(400, R"({"code": "first"})");
    EXPECT_EQ(r.code(), "first");
    r.body["code"] = "second";
    EXPECT_EQ(r.code(), "second");
    r.body = json("[1, 2]");
    EXPECT_EQ(r.code(), "");
    EXPECT_EQ(r.error(), Json::object());
}

}  // namespace
}  // namespace qv::client
