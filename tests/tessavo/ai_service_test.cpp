/*
 * Tests of the vendor AI client against a scripted fake server and a ManualClock. Each table case
 * scripts one or two answers and calls send_message or analyze_business through Fixture::call. It
 * then checks the reply text, the number of requests that arrived, the pause between attempts and
 * that every request was signed. Other tests check that a retry is signed anew but otherwise sent
 * unchanged, and that request bodies match golden files once nonce and signature are masked. They
 * also cover the signature function, a refused port, missing settings and a business that is not
 * an object.
 */
#include "tessavo/ai_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/pytext.h"
#include "fakes/fake_vendor_ai.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using qv::Json;
using qv::fakes::FakeVendorAi;
using Answer = FakeVendorAi::Answer;

// The envelope timestamp of a first attempt equals this, and a retry's timestamp adds the pause in
// whole seconds.
constexpr std::int64_t kStart = 1'700'000'000;
constexpr auto kSlow = 60s;     // a reply that never comes in time (the fake lets it go at its reset)
// The callers' time-out in the slow cases. It also bounds an attempt that answers at once (the 503 after a
// time-out), which took over 300 ms beside sixteen jobs and a hog on every core.
constexpr auto kTimeout = 3s;

enum class Op { send, analyze };

// Used only to label SCOPED_TRACE output.
std::string name_of(Op op) {
    return op == Op::send ? "send_message" : "analyze_business";
}

qv::tessavo::ServiceConfig config(std::string host, std::string key) {
    qv::tessavo::ServiceConfig config;
    config.vendor_host = std::move(host);
    config.signing_key = std::move(key);
    return config;
}

struct Fixture {
    // The clock starts at kStart so envelope timestamps are predictable. An empty host means the
    // fake's own host is used.
    explicit Fixture(std::string host = {}) : clock(std::chrono::system_clock::time_point(std::chrono::seconds(kStart))) {
        host_override = std::move(host);
    }

    // A fresh service for each call, always with the fake's test key so every signature the fake
    // checks can verify.
    qv::tessavo::AiService service() {
        return qv::tessavo::AiService(config(host_override.empty() ? fake.host() : host_override, FakeVendorAi::TEST_KEY),
                                      clock);
    }

    // Calls the operation and returns its reply as text ("null" for an empty result) and the wait it asked for.
    std::pair<std::string, std::chrono::nanoseconds> call(Op op, std::chrono::milliseconds timeout = 5s) {
        // Reading the clock before the service is built means any pause inside the call, including
        // the retry wait, appears in the difference.
        const auto before = clock.monotonic();
        const auto svc = service();
        const qv::tessavo::Reply reply =
            op == Op::send ? svc.send_message("LIC-1", "machine-1", "kafe izmir", 0, timeout)
                           : svc.analyze_business("LIC-1", "machine-1", Json{{"title", "Büfe"}}, timeout);
        // The expected texts in cases() use the same spacing as pyjson::dumps, so replies are
        // compared as text.
        return {reply ? qv::pyjson::dumps(*reply) : "null", clock.monotonic() - before};
    }

    FakeVendorAi fake;
    qv::ManualClock clock;
    std::string host_override;
};

// A JSON answer with the default content type and no delay.
Answer json(int status, std::string body) {
    return {.status = status, .body = std::move(body)};
}

// A non-JSON body sent as text/html, used for gateway errors and for HTML on a 200.
Answer html(int status) {
    return {.status = status, .body = "<html><body>error</body></html>", .content_type = "text/html"};
}

// A success body held back for kSlow, far past the callers' time-out, so the attempt ends as
// "timeout".
Answer slow() {
    return {.status = 200, .body = R"({"success": true})", .delay = kSlow};
}

// One row of the retry table: answers served in order, the number of requests expected and the
// reply text for each operation. When slow is set, kTimeout replaces the 5 s time-out.
struct Case {
    std::string name;
    std::vector<Answer> answers;
    std::size_t requests;
    std::string send_reply;
    std::string analyze_reply;  // empty: same as send_reply
    bool slow = false;
};

// The reply once every attempt failed: the last error goes inside the parentheses, and the closing
// sentence depends on the operation. For example, analyze with "HTTP 504" ends in "(HTTP 504).
// Tekrar deneyin.".
std::string unreachable(Op op, const std::string& last_error) {
    return R"({"success": false, "message": "Sunucuya ulasilamiyor ()" + last_error +
           (op == Op::send ? R"(). Lutfen daha sonra tekrar deneyin."})" : R"(). Tekrar deneyin."})");
}

// The body has a non-ASCII city, a float and the largest unsigned 64-bit integer. A reply passed
// through must redump to exactly this text, with keys in their order and numbers unchanged.
const std::string kObject = R"({"success": true, "conversation_id": 7, "result": {"city": "İzmir", "keywords": ["kafe"]}, "n": 2.5, "big": 18446744073709551615})";

std::vector<Case> cases() {
    const auto unreachable_both = [](const std::string& last) {
        return std::pair{unreachable(Op::send, last), unreachable(Op::analyze, last)};
    };
    std::vector<Case> table;
    // Rows that expect two requests are the retried ones: an HTML 502, a time-out, a 504, a 429
    // carrying cloudflare_error, or a truthy cloudflare_error flag. Every other row ends after one
    // request.
    table.push_back({"502 then an object", {html(502), json(200, kObject)}, 2, kObject, {}});
    {
        auto [s, a] = unreachable_both("timeout");
        table.push_back({"two time-outs", {slow(), slow()}, 2, s, a, true});
    }
    {
        auto [s, a] = unreachable_both("HTTP 503");
        table.push_back({"time-out then 503", {slow(), html(503)}, 2, s, a, true});
    }
    {
        auto [s, a] = unreachable_both("HTTP 504");
        table.push_back({"504 twice", {html(504), html(504)}, 2, s, a});
    }
    // A non-JSON body on a status that is not retried gives "Sunucu hatasi (HTTP n)". Only
    // send_message adds the retry hint and an HTTP_n error code.
    table.push_back({"200 with HTML", {html(200)}, 1,
                     R"({"success": false, "message": "Sunucu hatasi (HTTP 200). Tekrar deneyin.", "error_code": "HTTP_200"})",
                     R"({"success": false, "message": "Sunucu hatasi (HTTP 200)."})"});
    table.push_back({"403 with HTML", {html(403)}, 1,
                     R"({"success": false, "message": "Sunucu hatasi (HTTP 403). Tekrar deneyin.", "error_code": "HTTP_403"})",
                     R"({"success": false, "message": "Sunucu hatasi (HTTP 403)."})"});
    // On 429 the body's own message and error_code are kept when present. Missing ones default to
    // "Limit doldu" and RATE_LIMIT, and a message given as null stays null.
    table.push_back({"429 with an empty object", {json(429, "{}")}, 1,
                     R"({"success": false, "message": "Limit doldu", "error_code": "RATE_LIMIT"})", {}});
    table.push_back({"429 with message and code",
                     {json(429, R"({"error_code": "SLOW", "success": false, "message": "Çok hızlı"})")}, 1,
                     R"({"success": false, "message": "Çok hızlı", "error_code": "SLOW"})", {}});
    table.push_back({"429 with a null message", {json(429, R"({"message": null})")}, 1,
                     R"({"success": false, "message": null, "error_code": "RATE_LIMIT"})", {}});
    // For a 403 JSON body, send_message answers with a fixed FORBIDDEN reply. analyze_business
    // keeps the body's error_code beside the same message.
    table.push_back({"403 with DAILY_LIMIT", {json(403, R"({"success": false, "error_code": "DAILY_LIMIT"})")}, 1,
                     R"({"success": false, "message": "Yetki yok", "error_code": "FORBIDDEN"})",
                     R"({"success": false, "message": "Yetki yok", "error_code": "DAILY_LIMIT"})"});
    // A 429 whose body has cloudflare_error and code 1015 is retried, and the second answer comes
    // back unchanged.
    table.push_back({"429 from the proxy, then an object",
                     {json(429, R"({"cloudflare_error": true, "error_code": 1015})"), json(200, kObject)}, 2, kObject,
                     {}});
    {
        // A truthy cloudflare_error without an error_code is named "CF ?". In the next row only
        // the second attempt carries code "1020", and that is the one reported.
        auto [s, a] = unreachable_both("CF ?");
        table.push_back({"proxy error without code, twice",
                         {json(403, R"({"cloudflare_error": true})"), json(200, R"({"cloudflare_error": "yes"})")}, 2,
                         s, a});
    }
    {
        auto [s, a] = unreachable_both("CF 1020");
        table.push_back({"proxy error: the second attempt's code",
                         {json(502, "{}"), json(200, R"({"cloudflare_error": 1, "error_code": "1020"})")}, 2, s, a});
    }
    // Falsy values (false, zero, empty text, list or object, null) do not mark a proxy error, so
    // the body returns unchanged after one request.
    for (const std::string falsy : {"false", "0", "\"\"", "null", "[]", "{}", "0.0"}) {
        const std::string body = R"({"success": true, "cloudflare_error": )" + falsy + "}";
        table.push_back({"cloudflare_error " + falsy + " does not count", {json(200, body)}, 1, body, {}});
    }
    // A JSON object comes back unchanged even with status 500. Likewise a 200 with success false
    // is not rewritten.
    table.push_back({"500 with an object", {json(500, kObject)}, 1, kObject, {}});
    table.push_back({"200 with success false",
                     {json(200, R"({"success": false, "message": "x", "error_code": "CONV_LIMIT"})")}, 1,
                     R"({"success": false, "message": "x", "error_code": "CONV_LIMIT"})", {}});
    // JSON that is not an object becomes an error naming the value's type: list, str, int or bool.
    for (const auto& [body, type] : std::vector<std::pair<std::string, std::string>>{
             {"[1, 2]", "list"}, {"\"text\"", "str"}, {"42", "int"}, {"true", "bool"}}) {
        table.push_back({"a bare " + type, {json(200, body)}, 1,
                         R"({"success": false, "message": "Beklenmeyen hata: bad_reply: the reply is )" + type +
                             R"(, not an object"})",
                         {}});
    }
    // A bare null on 200 gives the empty result, which call renders as "null". On 429 or 403 the
    // same body is an error naming None.
    table.push_back({"null with 200", {json(200, "null")}, 1, "null", {}});
    for (const int status : {429, 403}) {
        table.push_back({"null with " + std::to_string(status), {json(status, "null")}, 1,
                         R"({"success": false, "message": "Beklenmeyen hata: bad_reply: the reply is None, not an object"})",
                         {}});
    }
    return table;
}

TEST(AiService, EveryReplyOfTheRetryRules) {
    // One fixture serves every row. reset clears the script and the recorded requests between
    // rows.
    Fixture f;
    for (const Op op : {Op::send, Op::analyze}) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(name_of(op) + ": " + c.name);
            f.fake.reset();
            f.fake.script(c.answers);
            const auto [reply, waited] = f.call(op, c.slow ? std::chrono::milliseconds(kTimeout) : 5000ms);

            EXPECT_EQ(reply, op == Op::analyze && !c.analyze_reply.empty() ? c.analyze_reply : c.send_reply);
            const auto seen = f.fake.seen();
            EXPECT_EQ(seen.size(), c.requests);
            // The pause before a second attempt is 1.5 s for send_message and 2 s for
            // analyze_business. A single request means no pause.
            const auto step = op == Op::send ? 1500ms : 2000ms;
            EXPECT_EQ(waited, c.requests == 2 ? std::chrono::nanoseconds(step) : 0ns);
            for (const auto& s : seen) EXPECT_TRUE(s.signature_ok);
        }
    }
}

TEST(AiService, TheSecondAttemptIsSignedAfreshAndOtherwiseTheSame) {
    for (const Op op : {Op::send, Op::analyze}) {
        SCOPED_TRACE(name_of(op));
        Fixture f;
        f.fake.script({html(503), json(200, kObject)});
        f.call(op);
        const auto seen = f.fake.seen();
        ASSERT_EQ(seen.size(), 2u);
        // These are copies, so the signing fields can be blanked without touching the recorded
        // requests.
        Json first = seen[0].envelope;
        Json second = seen[1].envelope;
        EXPECT_TRUE(seen[0].signature_ok);
        EXPECT_TRUE(seen[1].signature_ok);
        EXPECT_NE(first["nonce"], second["nonce"]);
        EXPECT_NE(first["signature"], second["signature"]);
        EXPECT_EQ(first["timestamp"], kStart);
        // Timestamps are whole seconds, so a pause of 1.5 s after kStart gives kStart + 1.
        EXPECT_EQ(second["timestamp"], op == Op::send ? kStart + 1 : kStart + 2);  // 1.5 s and 2 s later
        // With the three signing fields blanked, the rest of the two envelopes must dump to
        // identical text.
        for (const char* key : {"timestamp", "nonce", "signature"}) {
            first[key] = nullptr;
            second[key] = nullptr;
        }
        EXPECT_EQ(qv::pyjson::dumps(first), qv::pyjson::dumps(second));  // same keys, places and values

        for (const auto& s : seen) {
            EXPECT_EQ(s.path, op == Op::send ? "/yonetim/api/ai_keywords.php" : "/yonetim/api/ai_business_analyze.php");
            EXPECT_EQ(s.user_agent, op == Op::send ? "Quorvane/4.3 (AI-Client)" : "Quorvane/5.0 (BizAnalyze)");
            EXPECT_EQ(s.content_type, "application/json");
            EXPECT_EQ(s.accept, "application/json");
            EXPECT_EQ(s.connection, "close");
        }
    }
}

// Swaps the first occurrence of each random field for a placeholder, so a body can be compared
// with a fixed golden file.
std::string masked(std::string body, const Json& envelope) {
    for (const char* key : {"nonce", "signature"}) {
        const std::string value = envelope[key].get<std::string>();
        body.replace(body.find(value), value.size(), std::string("<") + key + ">");
    }
    return body;
}

std::string golden(const std::string& name) {
    // Golden files are read from the tessavo/golden folder under source_dir().
    return qv::test::read_file((qv::test::source_dir() / "tessavo") / "golden" / name);
}

TEST(AiService, EnvelopesMatchTheGoldenFiles) {
    Fixture f;
    const auto svc = f.service();
    // The inputs hold non-ASCII text, quotes, an emoji, a newline and a large integer.
    // analyze_business is then called with a full payload, and again with an empty object, a 200 s
    // time-out and "short".
    svc.send_message("LIC-ÇĞ-1", "m-42", "İstanbul'da kafe \"espresso\" ☕\n", 12'345'678'901'234);
    Json business = qv::pyjson::loads(
        R"({"title": "Köşe Büfe", "rating": 4.5, "reviews_count": 12, "cid": 18446744073709551615, "tags": ["a", "b"], "empty": {}, "none": null})");
    svc.analyze_business("LIC-ÇĞ-1", "m-42", business);
    svc.analyze_business("LIC-ÇĞ-1", "m-42", Json::object(), 200s, "short");

    const auto seen = f.fake.seen();
    ASSERT_EQ(seen.size(), 3u);
    // A newline is appended to each masked body before it is compared with the golden file's
    // contents.
    EXPECT_EQ(masked(seen[0].body, seen[0].envelope) + "\n", golden("keywords_envelope.json"));
    EXPECT_EQ(masked(seen[1].body, seen[1].envelope) + "\n", golden("analyze_envelope.json"));
    EXPECT_EQ(masked(seen[2].body, seen[2].envelope) + "\n", golden("analyze_envelope_empty.json"));
}

TEST(AiService, SignatureIsHmacOverTheFourValues) {
    // Reference value computed independently: HMAC-SHA256("key", "L|M|1700000000|00ff").
    EXPECT_EQ(qv::tessavo::make_signature("key", "L", "M", 1'700'000'000, "00ff"),
              "8e7351c3cbccee8b6b1c76e8279ea3f6f8b832c6c47ba7dbdf9fe0b4055fd1b1");
}

TEST(AiService, ARefusedPortIsRetriedAndNamedWithFiftyCharacters) {
    // Kept alive across both operations, so each Fixture points its host at the same refused port.
    const qv::fakes::RefusedPort refused;
    for (const Op op : {Op::send, Op::analyze}) {
        SCOPED_TRACE(name_of(op));
        Fixture f("http://127.0.0.1:" + std::to_string(refused.port()));
        const auto [reply, waited] = f.call(op);
        // A refused connection is retried like a failed gateway, with the same per-operation
        // pause.
        EXPECT_EQ(waited, std::chrono::nanoseconds(op == Op::send ? 1500ms : 2000ms));
        const Json parsed = qv::pyjson::loads(reply);
        // The unreachable reply carries only success and message, without an error_code.
        ASSERT_EQ(parsed.size(), 2u);
        const std::string message = parsed["message"].get<std::string>();
        const std::string head = "Sunucuya ulasilamiyor (conn: ";
        const std::string tail = op == Op::send ? "). Lutfen daha sonra tekrar deneyin." : "). Tekrar deneyin.";
        ASSERT_TRUE(message.starts_with(head) && message.ends_with(tail)) << message;
        // The connection error between "conn: " and the closing sentence must measure exactly 50
        // by pytext::length, not by byte count.
        EXPECT_EQ(qv::pytext::length(message.substr(head.size(), message.size() - head.size() - tail.size())), 50u);
    }
}

TEST(AiService, WithoutHostOrKeyNothingIsSent) {
    Fixture f;
    // First an empty host, then an empty key. Each must answer as unreachable before any request
    // is made.
    for (const auto& settings : {config("", FakeVendorAi::TEST_KEY), config(f.fake.host(), "")}) {
        const qv::tessavo::AiService svc(settings, f.clock);
        const auto reply = svc.send_message("L", "M", "x");
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)["success"], false);
        EXPECT_TRUE((*reply)["message"].get<std::string>().starts_with("Sunucuya ulasilamiyor (conn: "));
    }
    EXPECT_TRUE(f.fake.seen().empty());
}

TEST(AiService, ABusinessThatIsNotAnObjectIsRefusedBeforeSending) {
    Fixture f;
    const auto svc = f.service();
    // An array, null, a text and a number are each refused with invalid_argument, and nothing
    // reaches the fake.
    for (const Json& bad : {Json::array(), Json(nullptr), Json("x"), Json(3)}) {
        EXPECT_THROW(svc.analyze_business("L", "M", bad), std::invalid_argument);
    }
    EXPECT_TRUE(f.fake.seen().empty());
}

}  // namespace
