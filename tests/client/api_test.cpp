// The client core against the fake gateway: construction, fixed headers, reply bodies, rate buckets and
// waits, and every kind of failed exchange.
#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "client/classify.h"
#include "fakes/loopback_server.h"
#include "fakes/test_certificate.h"
#include "gateway_support.h"
#include "support.h"
#include "support/temp_dir.h"

namespace qv::client {
namespace {

using fakes::CannedReply;
using test::GatewayFixture;
using test::Warnings;
using test::json;

// The key is trimmed of surrounding whitespace and the base loses its trailing slashes. `is_test`
// follows the "qvk_test_" prefix, and `base_url_for` adds https and "/wa" to a host.
TEST(QVApiCore, ConstructionStripsKeyAndBaseAndRefusesBadKeys) {
    QVApi client("  qvk_test_abcdefgh\n", "https://gw.example.com/wa//", 12.5);
    EXPECT_EQ(client.key(), "qvk_test_abcdefgh");
    EXPECT_EQ(client.base(), "https://gw.example.com/wa");
    EXPECT_EQ(client.timeout(), 12.5);
    EXPECT_TRUE(client.is_test());
    EXPECT_FALSE(QVApi("qvk_live_abcdefgh", "https://gw.example.com/wa").is_test());
    EXPECT_EQ(base_url_for("gw.example.com"), "https://gw.example.com/wa");

    // Empty or blank keys, a wrongly cased prefix and a too-short key are all refused. Each throws
    // `invalid_argument` with the same message.
    for (const char* bad : {"", "   ", "qvk_Live_abcdefgh", "qvk_live_abc"}) {
        try {
            QVApi refused(bad, "https://gw.example.com/wa");
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid api key format");
        }
    }
}

TEST(QVApiCore, EveryRequestCarriesTheFixedHeadersAndAGivenSessionIsRewritten) {
    GatewayFixture f;
    auto session = std::make_shared<Session>();
    session->headers = {{"authorization", "Bearer old"}, {"X-Extra", "kept"}};
    // The padded key and the doubled slash check that trimming also holds on a real exchange.
    QVApi client(std::string("  ") + fakes::GATEWAY_LIVE_KEY + " ", f.gateway.base_url() + "//", 30.0, session,
                 &f.clock, f.warnings.sink());
    // The given session is rewritten in place. The old lower-case `authorization` is replaced
    // rather than duplicated, `X-Extra` stays, and Accept and User-Agent are added, which makes
    // four headers.
    EXPECT_EQ(session->headers.size(), 4u);

    ASSERT_TRUE(client.me().ok());
    const fakes::GatewayRequest seen = f.gateway.requests().at(0);
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, "/wa/me");
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + fakes::GATEWAY_LIVE_KEY);
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("User-Agent"), "Quorvane-Desktop/7.0");
    EXPECT_EQ(seen.header("X-Extra"), "kept");
    // A plain GET carries no Idempotency-Key header.
    EXPECT_FALSE(seen.has_header("Idempotency-Key"));
}

TEST(QVApiCore, UnknownKeyIsRefusedByTheGatewayWithoutAThrow) {
    GatewayFixture f;
    // An unknown but well-formed key gets past construction. The gateway answers 401 without any
    // exception, and `classify` then says abort.
    const ApiResponse r = f.client("qvk_live_unknown123")->balance();
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.code(), "invalid_api_key");
    EXPECT_EQ(classify(r).action, Action::abort);
}

TEST(QVApiCore, ReplyBodiesBecomeMaps) {
    struct Case { std::string body; const char* content_type; Json expected; };
    // "<html>" plus 994 characters makes 1000, twice the 500 kept under `_raw`.
    const std::string html = "<html>" + std::string(994, 'x');
    // A JSON object is kept as it is, while any other JSON value is wrapped under "data". An empty
    // body gives an empty object. Text that is not JSON is kept under `_raw`, and an invalid UTF-8
    // byte comes back replaced rather than kept.
    const Case cases[] = {
        {R"({"ok": true, "n": 1})", "application/json", json(R"({"ok": true, "n": 1})")},
        {"[1, 2]", "application/json", json(R"({"data": [1, 2]})")},
        {R"("text")", "application/json", json(R"({"data": "text"})")},
        {"42", "application/json", json(R"({"data": 42})")},
        {"null", "application/json", json(R"({"data": null})")},
        {"", "text/plain", Json::object()},
        {html, "text/html", Json{{"_raw", html.substr(0, 500)}}},
        {"{\"a\": \xff", "application/json", Json{{"_raw", "{\"a\": \xef\xbf\xbd"}}},
    };
    GatewayFixture f;
    auto client = f.client();
    for (const Case& c : cases) {
        // Each scripted reply replaces the last one, so every pass gets its own body.
        f.gateway.script("GET", "/health", CannedReply{.status = 200, .body = c.body, .content_type = c.content_type});
        const ApiResponse r = client->health();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.expected) << c.body.substr(0, 40);
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, "/health");
    }
}

TEST(QVApiCore, RedirectsAreNotFollowedSoTheKeyStaysWithTheGateway) {
    GatewayFixture f;
    fakes::FakeGateway elsewhere;
    // The 302 comes back as the response itself. The other gateway receiving no request shows that
    // the redirect was not followed, and one warning is logged.
    f.gateway.script("GET", "/me", CannedReply{.status = 302, .body = "", .headers = {{"Location", elsewhere.base_url() + "/me"}}});
    const ApiResponse r = f.client()->me();
    EXPECT_EQ(r.status, 302);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(elsewhere.request_count(), 0u);
    EXPECT_EQ(f.warnings.lines().size(), 1u);
}

TEST(QVApiCore, RateHeadersAreReadIntoTheBucketOfTheRequest) {
    struct Case { Headers headers; std::optional<RateRecord> expected; };
    // Header names match in any case and values are trimmed. Values are read as numbers and cut to
    // whole ones: 10.9 becomes 10, " 1e3 " becomes 1000, 0.9 becomes 0 and -0.5 becomes 0.
    const Case cases[] = {
        {{{"X-RateLimit-Limit", "10"}, {"X-RateLimit-Remaining", "10.9"}, {"X-RateLimit-Reset", " 1e3 "}},
         RateRecord{10, 10, 1000}},
        {{{"x-ratelimit-remaining", "0.9"}, {"X-RATELIMIT-RESET", "-0.5"}}, RateRecord{std::nullopt, 0, 0}},
        {{{"X-RateLimit-Limit", "ten"}, {"X-RateLimit-Remaining", "nan"}, {"X-RateLimit-Reset", "inf"}}, std::nullopt},
        {{{"Retry-After", "5"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        QVApi client(fakes::GATEWAY_LIVE_KEY, "http://127.0.0.1:1/wa");
        client.track("send", c.headers);
        std::optional<RateRecord> got = client.rate("send");
        // `seen` depends on the clock, so it is zeroed before comparing.
        if (got) got->seen = 0.0;
        EXPECT_EQ(got, c.expected);
        // Tracking "send" leaves the "general" bucket empty.
        EXPECT_FALSE(client.rate("general"));
    }
}

TEST(QVApiCore, ARecordIsReplacedWholeOnlyByRepliesWithRateHeaders) {
    GatewayFixture f;
    auto client = f.client();
    ASSERT_TRUE(client->me().ok());
    const std::optional<RateRecord> first = client->rate("general");
    ASSERT_TRUE(first);
    // The fake gateway's default headers give limit 1000 and remaining 999, and `seen` is the
    // fixture clock's time.
    EXPECT_EQ(first->limit, 1000);
    EXPECT_EQ(first->remaining, 999);
    EXPECT_EQ(first->seen, f.seconds());

    f.gateway.script("GET", "/me", CannedReply{.body = R"({"ok": true})"});
    ASSERT_TRUE(client->me().ok());
    // A reply without rate headers leaves the stored record untouched.
    EXPECT_EQ(client->rate("general"), first);

    f.gateway.script("GET", "/me", CannedReply{.body = "{}", .headers = {{"X-RateLimit-Limit", "5"}}});
    client->me();
    EXPECT_EQ(client->rate("general")->limit, 5);
    // A reply with only a Limit header replaces the whole record, so `remaining` is gone and no
    // wait is hinted.
    EXPECT_FALSE(client->rate("general")->remaining);
    EXPECT_EQ(client->wait_hint("general"), 0.0);
    EXPECT_FALSE(client->rate("send"));
}

TEST(QVApiCore, WaitHintFromRemainingAndReset) {
    struct Case { std::optional<std::int64_t> remaining, reset; double hint; };
    // With now at 1000, a remaining of 1 and a reset at 1030 give 30, so the wait starts at one
    // left. A remaining of 0 with the reset at 1600 gives 65 rather than 600. A negative remaining
    // waits like 0. A remaining of 2, a reset in the past, a reset of 0, or a missing value all
    // give 0.
    const Case cases[] = {
        {1, 1030, 30.0}, {0, 1600, 65.0}, {-3, 1010, 10.0}, {2, 1030, 0.0},
        {1, 995, 0.0},   {1, 0, 0.0},     {std::nullopt, 1030, 0.0}, {0, std::nullopt, 0.0},
    };
    for (const Case& c : cases) {
        QVApi client(fakes::GATEWAY_LIVE_KEY, "http://127.0.0.1:1/wa");
        Headers headers;
        if (c.remaining) headers.emplace_back("X-RateLimit-Remaining", std::to_string(*c.remaining));
        if (c.reset) headers.emplace_back("X-RateLimit-Reset", std::to_string(*c.reset));
        client.track("send", headers);
        EXPECT_EQ(client.wait_hint("send", 1000.0), c.hint);
    }
    QVApi fresh(fakes::GATEWAY_LIVE_KEY, "http://127.0.0.1:1/wa");
    // With no record at all, there is nothing to wait for.
    EXPECT_EQ(fresh.wait_hint("send", 1000.0), 0.0);
}

// Asks for a stop once a given number of sleeps have been made.
class StoppingClock final : public Clock {
public:
    // Wraps a `ManualClock`. Each sleep advances that clock and counts down, and the sleep that
    // brings the count to zero requests the stop.
    StoppingClock(std::stop_source& source, int sleeps) : source_(source), left_(sleeps) {}
    std::chrono::system_clock::time_point now() const override { return inner_.now(); }
    std::chrono::steady_clock::time_point monotonic() const override { return inner_.monotonic(); }
    void sleep_for(std::chrono::nanoseconds d) override {
        inner_.sleep_for(d);
        if (--left_ == 0) source_.request_stop();
    }
    ManualClock inner_{std::chrono::system_clock::time_point(test::kStart)};

private:
    std::stop_source& source_;
    int left_;
};

TEST(QVApiCore, RespectSleepsTheHintUpToMaxWaitAndHeedsAStop) {
    const double start = static_cast<double>(test::kStart.count());
    // Remaining 0 with a reset 30 s after the start gives a hint of 30 s.
    auto exhausted = [start](QVApi& client) {
        client.track("general", {{"X-RateLimit-Remaining", "0"},
                                 {"X-RateLimit-Reset", std::to_string(static_cast<std::int64_t>(start) + 30)}});
    };
    struct Case { double max_wait; bool stop_first; double slept; };
    // A `max_wait` of 5 caps the 30 s hint, 65 lets the full 30 s pass, and a stop already
    // requested means no sleep at all.
    for (const Case& c : {Case{5.0, false, 5.0}, Case{65.0, false, 30.0}, Case{65.0, true, 0.0}}) {
        ManualClock clock{std::chrono::system_clock::time_point(test::kStart)};
        QVApi client(fakes::GATEWAY_LIVE_KEY, "http://127.0.0.1:1/wa", 30.0, nullptr, &clock);
        exhausted(client);
        std::stop_source source;
        if (c.stop_first) source.request_stop();
        client.respect("general", c.max_wait, source.get_token());
        EXPECT_EQ(std::chrono::duration<double>(clock.now().time_since_epoch()).count() - start, c.slept);
    }

    std::stop_source source;
    StoppingClock clock(source, 3);
    QVApi client(fakes::GATEWAY_LIVE_KEY, "http://127.0.0.1:1/wa", 30.0, nullptr, &clock);
    exhausted(client);
    client.respect("general", 65.0, source.get_token());
    const double slept = std::chrono::duration<double>(clock.now().time_since_epoch()).count() - start;
    // Stopping after three sleeps leaves less than a second slept, so `respect` sleeps in short
    // steps and checks the token between them.
    EXPECT_GT(slept, 0.0);
    EXPECT_LT(slept, 1.0);

    ManualClock idle{std::chrono::system_clock::time_point(test::kStart)};
    QVApi untouched(fakes::GATEWAY_LIVE_KEY, "http://127.0.0.1:1/wa", 30.0, nullptr, &idle);
    // With no bucket name, no record and default arguments, `respect` returns without sleeping.
    untouched.respect();
    EXPECT_EQ(idle.now(), std::chrono::system_clock::time_point(test::kStart));
}

TEST(QVApiCore, TooManyRequestsStoresTheRecordAndWarnsOnce) {
    GatewayFixture f;
    // One request per 60 s on the send bucket, so the second send is refused.
    f.gateway.set_rate("send", 1, 60);
    auto client = f.client();
    const Json body = json(R"({"phone_number_id": "1001", "to": "905551112233", "type": "text", "text": {"body": "hi"}})");
    ASSERT_TRUE(client->send_message(body).ok());
    // After the first send the bucket is used up, so the hint is the full 60 s window.
    EXPECT_EQ(client->wait_hint("send"), 60.0);
    const ApiResponse r = client->send_message(body);
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.retry_after(), 60.0);
    EXPECT_EQ(client->rate("send")->remaining, 0);
    // The 429 is classified as wait-and-retry, with the 60 s taken from `Retry-After`.
    EXPECT_EQ(classify(r), (Verdict{Action::wait_retry, "rate_limited", 60.0}));
    ASSERT_EQ(f.warnings.lines().size(), 1u);
    EXPECT_EQ(f.warnings.lines()[0], "WA API POST /messages -> 429 req=req-2 code=rate_limited field= meta=None "
                                     "msg=too many requests");
    // Two requests reached the gateway: the client reports the 429 and does not retry it.
    EXPECT_EQ(f.gateway.request_count(), 2u);  // nothing retried
}

TEST(QVApiCore, FailedExchangesGiveStatusZeroWithTheirKind) {
    fakes::RefusedPort refused;
    GatewayFixture f;
    f.gateway.hold("GET", "/me");
    struct Case { std::string base; const char* kind; std::function<ApiResponse(QVApi&)> call; };
    // A refused port, an unsupported scheme, a missing scheme and a port above 65535 all fail as
    // "connect". A held reply outlives the 0.2 s timeout and comes back as "ambiguous".
    const Case cases[] = {
        {refused.url("/wa"), "connect", [](QVApi& c) { return c.balance(); }},
        {"ftp://127.0.0.1/wa", "connect", [](QVApi& c) { return c.balance(); }},
        {"127.0.0.1/wa", "connect", [](QVApi& c) { return c.balance(); }},
        {"http://127.0.0.1:99999/wa", "connect", [](QVApi& c) { return c.balance(); }},
        {f.gateway.base_url(), "ambiguous", [](QVApi& c) { return c.me(); }},  // held: the read times out
    };
    for (const Case& c : cases) {
        Warnings warnings;
        QVApi client(fakes::GATEWAY_LIVE_KEY, c.base, 0.2, nullptr, &f.clock, warnings.sink());
        const ApiResponse r = c.call(client);
        EXPECT_EQ(r.status, 0) << c.base;
        EXPECT_EQ(r.network_kind, c.kind) << c.base << ": " << r.network_error;
        EXPECT_FALSE(r.network_error.empty());
        // The error text is kept, but never longer than 300 characters.
        EXPECT_LE(r.network_error.size(), 300u);
        EXPECT_EQ(r.body, Json::object());
        EXPECT_TRUE(r.headers.empty());
        EXPECT_FALSE(client.rate("general"));
        ASSERT_EQ(warnings.lines().size(), 1u);
        EXPECT_TRUE(warnings.lines()[0].starts_with("WA API GET " + r.path + " network error (" + c.kind + "): "))
            << warnings.lines()[0];
        // The warning text never contains the authorization value.
        EXPECT_EQ(warnings.lines()[0].find("Bearer"), std::string::npos);
    }
}

TEST(QVApiCore, ALongFailureTextIsCutTo300Characters) {
    // A 400-character path keeps the failure text long. A null clock and a null warnings sink are
    // accepted.
    QVApi client(fakes::GATEWAY_LIVE_KEY, "gateway.invalid/" + std::string(400, 'p'), 1.0, nullptr, nullptr, nullptr);
    const ApiResponse r = client.me();
    EXPECT_EQ(r.network_kind, "connect");
    EXPECT_EQ(r.network_error.size(), 300u);
}

TEST(QVApiCore, CertificatesAndHostNamesAreChecked) {
    fakes::TestAuthority authority;
    qv::test::TempDir dir;
    qv::test::write_file(dir / "ca.pem", authority.ca_pem());
    const fakes::CertificatePair good = authority.issue("IP:127.0.0.1,DNS:localhost");
    const fakes::CertificatePair other_host = authority.issue("DNS:gateway.example.com");

    struct Case { const fakes::CertificatePair* cert; bool trust_ca; int status; };
    for (const Case& c : {Case{&good, true, 200}, Case{&good, false, 0}, Case{&other_host, true, 0}}) {
        fakes::FakeGateway gateway(fakes::FakeGateway::Options{.tls = std::pair(c.cert->cert_pem, c.cert->key_pem)});
        auto session = std::make_shared<Session>();
        if (c.trust_ca) session->ca_file = (dir / "ca.pem").string();
        QVApi client(fakes::GATEWAY_LIVE_KEY, gateway.base_url(), 5.0, session, nullptr, nullptr);
        const ApiResponse r = client.balance();
        EXPECT_EQ(r.status, c.status) << r.network_error;
        if (c.status == 0) {
            EXPECT_EQ(r.network_kind, "connect");
            EXPECT_EQ(gateway.request_count(), 0u);
        } else {
            EXPECT_EQ(r.body["balance"], 250.0);
        }
    }
}

TEST(QVApiCore, AnIdempotencyKeyWithALineBreakIsRefusedBeforeSending) {
    GatewayFixture f;
    // A CR LF inside the idempotency key throws before anything is sent, so no extra header line
    // can be formed.
    EXPECT_THROW(f.client()->send_message(json("{}"), "abc\r\nX-Injected: 1"), std::invalid_argument);
    EXPECT_EQ(f.gateway.request_count(), 0u);
}

// Eight threads share one client, each sending once with its own idempotency key.
TEST(QVApiCore, OneClientServesManyThreadsAtOnce) {
    GatewayFixture f;
    auto client = f.client();
    std::vector<std::string> ids(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            threads.emplace_back([&, i] {
                const ApiResponse r = client->send_text("1001", "90555111223" + std::to_string(i), "hi",
                                                        "key-" + std::to_string(i));
                ids[i] = r.body.value("wamid", "");
                client->wait_hint("send");
            });
        }
    }
    std::sort(ids.begin(), ids.end());
    // Every send got its own message id, and the balance dropped by one for each of the 8 sends.
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    EXPECT_FALSE(ids.front().empty());
    EXPECT_EQ(f.gateway.state()["balance"], 250.0 - 8);
    EXPECT_TRUE(client->rate("send"));  // whichever reply came last
}

}  // namespace
}  // namespace qv::client
