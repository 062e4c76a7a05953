// Every read, paged read, send, upload, contact and webhook operation against the fake gateway.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "client/classify.h"
#include "client/readers.h"
#include "gateway_support.h"
#include "support.h"
#include "support/temp_dir.h"

namespace qv::client {
namespace {

using fakes::CannedReply;
using Params = std::vector<std::pair<std::string, std::string>>;
using test::GatewayFixture;
using test::json;

// Drives the QVApi client against the fake gateway held by GatewayFixture. Each case checks what
// the gateway actually saw, including the method, the path under "/wa", the query parameters in
// order, the JSON body and the headers, alongside what the caller reads back. Paged readers are
// exercised for cursor following, stop rules, rate waits and stop tokens. Sends are checked for
// body shape, idempotency replay and refusal classification, and further cases cover multipart
// upload and bulk contacts. Most cases build a fresh fixture so request counts and buckets start
// from zero. The helpers items and cursors seed gateway state and recover the cursors each request
// used.
TEST(Operations, SingleReadsAskForTheirPathAndQuery) {
    struct Case {
        const char* name;
        // Runs one operation on the given client and returns its response unchanged.
        std::function<ApiResponse(QVApi&)> call;
        const char* method;
        const char* path;
        // Expected query parameters in the exact order the gateway received them.
        Params params;
        const char* reply_key;  // a field the callers read from the reply
    };
    // Defaults are sent even when not passed: numbers status=all, usage days=30, opted_out
    // limit=200, messages limit=100. A null filter value such as category is dropped. Template ids
    // "0012" and 12 both become "/templates/12". The webhook id " 17 " is trimmed and 17.9 is
    // truncated, so both reach "/webhooks/17/test".
    const Case cases[] = {
        {"me", [](QVApi& c) { return c.me(); }, "GET", "/me", {}, "user"},
        {"numbers", [](QVApi& c) { return c.numbers(); }, "GET", "/numbers", {{"status", "all"}}, "numbers"},
        {"health", [](QVApi& c) { return c.health(); }, "GET", "/health", {}, "webhook_delivery"},
        {"balance", [](QVApi& c) { return c.balance(); }, "GET", "/credit/balance", {}, "balance"},
        {"usage", [](QVApi& c) { return c.usage(); }, "GET", "/credit/usage", {{"days", "30"}}, "daily_usage"},
        {"report", [](QVApi& c) { return c.report("7d"); }, "GET", "/reports/summary", {{"period", "7d"}}, "read_rate"},
        {"templates", [](QVApi& c) { return c.templates("", 1); }, "GET", "/templates", {{"limit", "1"}}, "templates"},
        {"templates filtered",
         [](QVApi& c) { return c.templates("c0", 5, json(R"({"status": "APPROVED", "category": null})")); }, "GET",
         "/templates", {{"status", "APPROVED"}, {"limit", "5"}, {"cursor", "c0"}}, "templates"},
        {"template", [](QVApi& c) { return c.template_("0012"); }, "GET", "/templates/12", {}, "template"},
        {"template int", [](QVApi& c) { return c.template_(12); }, "GET", "/templates/12", {}, "template"},
        {"sync", [](QVApi& c) { return c.sync_templates(); }, "POST", "/templates/sync", {}, "templates_changed"},
        {"opted out", [](QVApi& c) { return c.opted_out(); }, "GET", "/contacts/opted-out", {{"limit", "200"}},
         "contacts"},
        {"opted out since",
         [](QVApi& c) { return c.opted_out("", "2025-03-01T10:00:00+03:00", 1); }, "GET", "/contacts/opted-out",
         {{"limit", "1"}, {"since", "2025-03-01T10:00:00+03:00"}}, "contacts"},
        {"messages", [](QVApi& c) { return c.messages("1001", "", ""); }, "GET", "/messages",
         {{"phone_number_id", "1001"}, {"limit", "100"}}, "data"},
        {"messages page",
         [](QVApi& c) { return c.messages("1001", "2025-01-01T00:00:00Z", "c0", 1); }, "GET", "/messages",
         {{"phone_number_id", "1001"}, {"limit", "1"}, {"since", "2025-01-01T00:00:00Z"}, {"cursor", "c0"}}, "data"},
        {"webhooks", [](QVApi& c) { return c.list_webhooks(); }, "GET", "/webhooks", {}, "webhooks"},
        {"webhook test", [](QVApi& c) { return c.test_webhook(" 17 "); }, "POST", "/webhooks/17/test", {}, "result"},
        {"webhook test number", [](QVApi& c) { return c.test_webhook(17.9); }, "POST", "/webhooks/17/test", {},
         "result"},
    };
    for (const Case& c : cases) {
        // A new fixture per case keeps request_count at exactly this call's requests.
        GatewayFixture f;
        auto client = f.client();
        const ApiResponse r = c.call(*client);
        EXPECT_TRUE(r.ok()) << c.name << ": " << r.describe();
        EXPECT_TRUE(r.body.contains(c.reply_key)) << c.name << ": " << r.body.dump();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, c.path);
        // Exactly one request, so none of these reads retries or fetches a second page.
        ASSERT_EQ(f.gateway.request_count(), 1u) << c.name;
        const fakes::GatewayRequest seen = f.gateway.requests()[0];
        EXPECT_EQ(seen.method, c.method) << c.name;
        // Client-side paths omit the gateway's "/wa" prefix, which appears only in what the
        // gateway sees.
        EXPECT_EQ(seen.path, std::string("/wa") + c.path) << c.name;
        EXPECT_EQ(seen.params(), c.params) << c.name;
        EXPECT_FALSE(seen.has_header("Idempotency-Key")) << c.name;
        // A POST with no arguments still sends a JSON empty object with a JSON content type, not
        // an empty body.
        if (std::string(c.method) == "POST") {
            EXPECT_EQ(seen.header("Content-Type"), "application/json") << c.name;
            EXPECT_EQ(seen.json(), Json::object()) << c.name;
        }
    }
}

TEST(Operations, ReadRepliesCarryWhatTheCallersRead) {
    GatewayFixture f;
    auto client = f.client();
    // The fake state holds two numbers, one of them CONNECTED, so the status filter is applied by
    // the gateway query.
    EXPECT_EQ(extract_numbers(client->numbers().body).size(), 2u);
    EXPECT_EQ(extract_numbers(client->numbers("CONNECTED").body).size(), 1u);
    EXPECT_EQ(extract_balance(client->balance().body), 250.0);
    // The balance reader finds 250 both in the credit reply and in the user reply.
    EXPECT_EQ(extract_balance(client->me().body), 250.0);
    EXPECT_EQ(client->me().body["user"]["plan"], "pro");
    EXPECT_EQ(client->template_(12).body["template"]["name"], "welcome");
    EXPECT_EQ(client->template_(99).code(), "template_not_found");
    EXPECT_EQ(client->sync_templates("1001").ok(), true);
    // Passing a number id to sync_templates moves it into the POST body.
    EXPECT_EQ(f.gateway.requests().back().json(), json(R"({"phone_number_id": "1001"})"));
    // A rejected period names the offending field as "period".
    EXPECT_EQ(client->report("1y").field_name(), "period");
    EXPECT_EQ(client->test_webhook(18).status, 404);
}

TEST(Operations, ArgumentErrorsSendNothing) {
    GatewayFixture f;
    auto client = f.client();
    // Each call is refused before any request is made: non-numeric or null template ids, empty or
    // non-numeric webhook ids, a send body that is not an object, media given as a string, and a
    // cursor placed inside filters instead of the cursor argument.
    const std::function<void()> calls[] = {
        [&] { client->template_("twelve"); },
        [&] { client->template_(nullptr); },
        [&] { client->test_webhook(""); },
        [&] { client->test_webhook("seventeen"); },
        [&] { client->send_message(json("[1]")); },
        [&] { client->send_media("1001", "905551112233", "image", json(R"("media-1")")); },
        [&] { client->templates(nullptr, 100, json(R"({"cursor": "c1"})")); },
        [&] { client->templates_all(50, json(R"({"cursor": "c1"})")); },
    };
    for (const auto& call : calls) EXPECT_THROW(call(), std::invalid_argument);
    // Zero requests proves the checks run before anything is sent.
    EXPECT_EQ(f.gateway.request_count(), 0u);
}

// Builds count records keyed by field with values "1" to "count", all APPROVED on number 1001;
// record i is dated day i of March at noon in time_field.
Json items(const char* field, int count, const char* time_field = "created_at") {
    Json list = Json::array();
    for (int i = 1; i <= count; ++i) {
        list.push_back({{field, std::to_string(i)}, {"phone_number_id", "1001"}, {"status", "APPROVED"},
                        {time_field, "2025-03-0" + std::to_string(i) + "T12:00:00Z"}});
    }
    return list;
}

// For each recorded request, gives its cursor parameter, or "-" when none was sent. A repeated
// cursor parameter would leave the last one.
std::vector<std::string> cursors(const fakes::FakeGateway& gateway) {
    std::vector<std::string> out;
    for (const auto& seen : gateway.requests()) {
        std::string cursor = "-";
        for (const auto& [name, value] : seen.params()) {
            if (name == "cursor") cursor = value;
        }
        out.push_back(cursor);
    }
    return out;
}

TEST(Operations, PagedReadersFollowCursorsAcrossPages) {
    // Runs twice so the reader is proven against a next cursor given both at top level and inside
    // "paging".
    for (const bool in_paging : {false, true}) {
        GatewayFixture f;
        // Two items per page, so five templates take three requests, with cursors "-", "c2" and
        // "c4".
        f.gateway.set_page_cap(2);
        f.gateway.set_cursor_in_paging(in_paging);
        f.gateway.edit_state([](Json& s) {
            s["templates"] = items("name", 5);
            s["opted_out"] = items("phone", 3, "opted_out_at");
            s["messages"] = items("wamid", 4);
        });
        auto client = f.client();

        // The 50 here is the page budget; each page still asks for limit 100, sent after the
        // status filter, as the loop below checks.
        const Paged tpl = client->templates_all(50, json(R"({"status": "APPROVED"})"));
        ASSERT_TRUE(tpl.last);
        EXPECT_TRUE(tpl.last->ok());
        ASSERT_EQ(tpl.items.size(), 5u);
        EXPECT_EQ(tpl.items[4]["name"], "5");
        EXPECT_EQ(cursors(f.gateway), (std::vector<std::string>{"-", "c2", "c4"}));
        for (const auto& seen : f.gateway.requests()) {
            EXPECT_EQ(seen.params().at(0), (std::pair<std::string, std::string>{"status", "APPROVED"}));
            EXPECT_EQ(seen.params().at(1), (std::pair<std::string, std::string>{"limit", "100"}));
        }

        // Only records dated on or after the since value come back, so three opted-out records
        // give two, starting at "2".
        const Paged opted = client->opted_out_all("2025-03-02T00:00:00Z");
        ASSERT_EQ(opted.items.size(), 2u);
        EXPECT_EQ(opted.items[0]["phone"], "2");
        EXPECT_EQ(f.gateway.requests().back().params().at(0).second, "200");

        const Paged log = client->messages_all("1001", nullptr, 1);
        EXPECT_EQ(log.items.size(), 2u);  // stopped by max_pages with an ok last reply
        EXPECT_TRUE(log.last->ok());
    }
}

// Each scripted page is replied to in order on GET /templates. A failed page sets last without
// adding items, while items from earlier pages are kept. An empty next_cursor ends paging even
// when has_more is true. Only a boolean false has_more stops; 0 does not. A reply with ok false
// stops and contributes none of its items. "templates" is read before "data", and a bare list
// still yields its items.
TEST(Operations, PagedReadersStopRules) {
    const std::string tpl = R"({"name": "t"})";
    struct Page { int status; std::string body; };
    struct Case {
        const char* name;
        std::vector<Page> pages;
        std::int64_t max_pages;
        std::size_t requests;
        std::size_t items;
        bool has_last;
    };
    const Case cases[] = {
        {"max_pages 0", {}, 0, 0, 0, false},
        {"first page fails", {{500, R"({"error": "boom"})"}}, 50, 1, 0, true},
        {"second page fails",
         {{200, R"({"templates": [{}, {}], "next_cursor": "c2"})"}, {429, R"({"error": {"code": "rate_limited"}})"}},
         50, 2, 2, true},
        {"empty cursor ends even with has_more", {{200, R"({"templates": [{}], "next_cursor": "", "has_more": true})"}},
         50, 1, 1, true},
        {"has_more false ends", {{200, R"({"templates": [{}], "next_cursor": "c1", "has_more": false})"}}, 50, 1, 1,
         true},
        {"cursor without has_more goes on",
         {{200, R"({"templates": [{}], "next_cursor": "c1"})"}, {200, R"({"templates": [{}], "has_more": 0})"}}, 50, 2,
         2, true},
        {"has_more 0 is not false",
         {{200, R"({"templates": [{}], "next_cursor": "c1", "has_more": 0})"}, {200, R"({"templates": []})"}}, 50, 2, 1,
         true},
        {"templates before data", {{200, R"({"templates": [{}], "data": [{}, {}, {}]})"}}, 50, 1, 1, true},
        {"a bare list is read through data", {{200, R"([{}, {}])"}}, 50, 1, 2, true},
        {"ok false ends", {{200, R"({"ok": false, "templates": [{}], "next_cursor": "c1"})"}}, 50, 1, 0, true},
    };
    for (const Case& c : cases) {
        GatewayFixture f;
        for (const Page& page : c.pages) {
            f.gateway.script("GET", "/templates", CannedReply{.status = page.status, .body = page.body});
        }
        const Paged paged = f.client()->templates_all(c.max_pages);
        EXPECT_EQ(f.gateway.request_count(), c.requests) << c.name;
        EXPECT_EQ(paged.items.size(), c.items) << c.name;
        ASSERT_EQ(paged.last.has_value(), c.has_last) << c.name;
        if (c.has_last) {
            // last is the final reply received, so its status must be that of page number
            // requests.
            EXPECT_EQ(paged.last->status, c.pages[c.requests - 1].status) << c.name;
        }
    }
}

TEST(Operations, MessagePagesPreferDataAndTemplateFiltersCarryTheirLimit) {
    GatewayFixture f;
    // For message pages "data" wins over "messages", so only [3] comes back.
    f.gateway.script("GET", "/messages", CannedReply{.body = R"({"messages": [1, 2], "data": [3]})"});
    EXPECT_EQ(f.client()->messages_all("1001").items, json("[3]"));
    // A limit inside template filters replaces the default 100 and is the only parameter sent.
    f.client()->templates_all(50, json(R"({"limit": 7})"));
    EXPECT_EQ(f.gateway.requests().back().params(), (Params{{"limit", "7"}}));
}

TEST(Operations, PagedReadsWaitOutTheGeneralBucketOnTheClock) {
    GatewayFixture f;
    f.gateway.set_page_cap(1);
    // The general bucket allows three requests per ten-second window, and with one item per page
    // five templates need five requests.
    f.gateway.set_rate("general", 3, 10);
    f.gateway.edit_state([](Json& s) { s["templates"] = items("name", 5); });
    // The fixture's clock is read, so an exact 20 seconds means two whole windows were waited out.
    const double start = f.seconds();
    const Paged paged = f.client()->templates_all();
    EXPECT_EQ(paged.items.size(), 5u);
    EXPECT_TRUE(paged.last->ok());
    // Pages 1 and 2 leave 2 and 1 requests; page 3 waits for the window's end, and so does page 5.
    EXPECT_EQ(f.seconds() - start, 20.0);
}

TEST(Operations, APagedReadStopsWhenAsked) {
    GatewayFixture f;
    f.gateway.set_page_cap(1);
    f.gateway.edit_state([](Json& s) { s["templates"] = items("name", 5); });
    std::stop_source source;
    // The stop is requested before the call, so the reader must check the token before its first
    // request and leaves last empty.
    source.request_stop();
    const Paged paged = f.client()->templates_all(50, Json::object(), source.get_token());
    EXPECT_EQ(f.gateway.request_count(), 0u);
    EXPECT_FALSE(paged.last);
}

// Shared as both the send_message input and the body send_text must build.
const char* kTextBody = R"({"phone_number_id": "1001", "to": "905551112233", "type": "text", "text": {"body": "hi"}})";

TEST(Operations, SendBodiesAreBuiltInTheirShapes) {
    GatewayFixture f;
    // Names the first stored template "t" so template sends to it are accepted.
    f.gateway.edit_state([](Json& s) { s["templates"][0]["name"] = "t"; });
    auto client = f.client();
    const std::string long_text(600, 'x');
    struct Case {
        const char* name;
        std::function<ApiResponse(QVApi&)> call;
        Json body;
    };
    // Null components become an empty array; a numeric opaque value becomes the string "12345".
    // Opaque data longer than 512 characters is cut to 512, and an empty value leaves the key out.
    const Case cases[] = {
        {"template without components",
         [](QVApi& c) { return c.send_template("1001", "905551112233", "t", "tr", nullptr); },
         json(R"({"phone_number_id": "1001", "to": "905551112233", "type": "template",
                  "template": {"name": "t", "language": {"code": "tr"}, "components": []}})")},
        {"template with components and a number as opaque data",
         [](QVApi& c) {
             return c.send_template("1001", "905551112233", "t", "tr", json(R"([{"type": "body"}])"), "", 12345);
         },
         json(R"({"phone_number_id": "1001", "to": "905551112233", "type": "template",
                  "template": {"name": "t", "language": {"code": "tr"}, "components": [{"type": "body"}]},
                  "biz_opaque_callback_data": "12345"})")},
        {"opaque data cut to 512 characters",
         [&](QVApi& c) { return c.send_template("1001", "905551112233", "t", "tr", Json::array(), "", long_text); },
         Json{{"phone_number_id", "1001"}, {"to", "905551112233"}, {"type", "template"},
              {"template", json(R"({"name": "t", "language": {"code": "tr"}, "components": []})")},
              {"biz_opaque_callback_data", std::string(512, 'x')}}},
        {"empty opaque data is left out",
         [](QVApi& c) { return c.send_template("1001", "905551112233", "t", "tr", Json::array(), "", ""); },
         json(R"({"phone_number_id": "1001", "to": "905551112233", "type": "template",
                  "template": {"name": "t", "language": {"code": "tr"}, "components": []}})")},
        {"text", [](QVApi& c) { return c.send_text("1001", "905551112233", "hi"); }, json(kTextBody)},
        {"media",
         [](QVApi& c) { return c.send_media("1001", "905551112233", "image", json(R"({"link": "https://x/a.png"})")); },
         json(R"({"phone_number_id": "1001", "to": "905551112233", "type": "image",
                  "image": {"link": "https://x/a.png"}})")},
    };
    for (const Case& c : cases) {
        const ApiResponse r = c.call(*client);
        EXPECT_TRUE(r.ok()) << c.name << ": " << r.describe();
        EXPECT_EQ(classify(r).action, Action::sent) << c.name;
        EXPECT_TRUE(extract_wamid(r.body)) << c.name;
        const fakes::GatewayRequest seen = f.gateway.requests().back();
        EXPECT_EQ(seen.path, "/wa/messages");
        EXPECT_EQ(seen.json(), c.body) << c.name;
        // Json equality ignores member order, so the dumps comparison is what pins the order of
        // keys in the built body.
        EXPECT_EQ(pyjson::dumps(seen.json()), pyjson::dumps(c.body)) << c.name << ": member order";
        EXPECT_FALSE(seen.has_header("Idempotency-Key")) << c.name;
    }
    // Six sends each spend one of the 1000-request send bucket, and none touches the general
    // bucket.
    EXPECT_EQ(client->rate("send")->remaining, 1000 - 6);
    EXPECT_FALSE(client->rate("general"));
}

TEST(Operations, IdempotentSendsReplayAndReportWorkInProgress) {
    GatewayFixture f;
    auto client = f.client();
    const Json body = json(kTextBody);

    // The first send under a key charges one credit and carries the key as a header.
    const ApiResponse first = client->send_message(body, "key-1");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(f.gateway.requests().back().header("Idempotency-Key"), "key-1");
    EXPECT_EQ(first.body["credits_used"], 1.0);

    const ApiResponse again = client->send_message(body, "key-1");
    EXPECT_TRUE(again.replay());
    EXPECT_EQ(again.body, first.body);
    EXPECT_EQ(classify(again), (Verdict{Action::sent, "replay"}));
    // A replay returns the stored body without charging again: 250 minus one is 249.
    EXPECT_EQ(extract_balance(client->balance().body), 249.0);  // charged once

    Json other = body;
    other["text"]["body"] = "changed";
    // Reusing a key with a different body is a conflict, not a replay.
    EXPECT_EQ(classify(client->send_message(other, "key-1")), (Verdict{Action::failed, "idempotency_key_conflict"}));

    // While the first request under a key is still being processed, a repeat gets 409.
    f.gateway.hold("POST", "/messages");
    ApiResponse slow;
    std::thread sender([&] { slow = client->send_message(body, "key-2"); });
    f.gateway.wait_until_held(1);
    const ApiResponse busy = client->send_message(body, "key-2");
    EXPECT_EQ(busy.status, 409);
    // The 409 classifies as wait_retry with a one-second wait.
    EXPECT_EQ(classify(busy), (Verdict{Action::wait_retry, "idempotency_in_progress", 1.0}));
    f.gateway.release();
    sender.join();
    EXPECT_TRUE(slow.ok());
    EXPECT_FALSE(slow.replay());
    // Once the held send completes, the key is stored and a further send replays.
    EXPECT_TRUE(client->send_message(body, "key-2").replay());
}

TEST(Operations, SendRefusalsClassifyAsTheCampaignExpects) {
    GatewayFixture f;
    auto client = f.client();
    f.gateway.edit_state([](Json& s) { s["balance"] = 0.0; });
    // With a zero balance a send pauses for credit. A too-short recipient fails only that message,
    // while an unapproved template or an unknown media id aborts.
    EXPECT_EQ(classify(client->send_message(json(kTextBody))).action, Action::pause_credit);
    EXPECT_EQ(classify(client->send_text("1001", "12", "hi")), (Verdict{Action::failed, "invalid_recipient"}));
    EXPECT_EQ(classify(client->send_template("1001", "905551112233", "promo", "en", nullptr)),
              (Verdict{Action::abort, "template_not_approved"}));
    EXPECT_EQ(classify(client->send_media("1001", "905551112233", "image", json(R"({"id": "nope"})"))),
              (Verdict{Action::abort, "media_not_found"}));
    // Test keys send free of charge and say so.
    const ApiResponse test_send = f.client(fakes::GATEWAY_TEST_KEY)->send_message(json(kTextBody));
    EXPECT_TRUE(test_send.ok());
    EXPECT_TRUE(test_send.test_mode());
    EXPECT_EQ(test_send.body["simulated"], true);
}

TEST(Operations, UploadSendsTheFileAsMultipartForm) {
    GatewayFixture f;
    qv::test::TempDir dir;
    // The explicit length of 12 keeps the bytes after the embedded zero, which a plain literal
    // would cut off.
    const std::string bytes("\x89PNG\r\n\x1a\n\0data", 12);
    qv::test::write_file(dir / "LOGO.PNG", bytes);
    qv::test::write_file(dir / "offer.xyz", "abc");
    auto client = f.client();

    struct Case { std::string file; const char* mime; const char* type; };
    // The content type comes from the extension regardless of case; an unknown extension gives
    // "application/octet-stream", and a given mime type wins.
    const Case cases[] = {
        {"LOGO.PNG", "", "image/png"},
        {"offer.xyz", "", "application/octet-stream"},
        {"offer.xyz", "application/pdf", "application/pdf"},
    };
    for (const Case& c : cases) {
        const ApiResponse r = client->upload_media("1001", dir / c.file, c.mime);
        ASSERT_TRUE(r.ok()) << r.describe();
        EXPECT_TRUE(r.body.contains("expires_at"));
        const fakes::GatewayUpload upload = f.gateway.uploads().back();
        EXPECT_EQ(r.body["media_id"], upload.media_id);
        EXPECT_EQ(upload.phone_number_id, "1001");
        EXPECT_EQ(upload.filename, c.file);
        EXPECT_EQ(upload.content_type, c.type);
        EXPECT_EQ(upload.content, c.file == "LOGO.PNG" ? bytes : "abc");
        EXPECT_FALSE(f.gateway.requests().back().has_header("Idempotency-Key"));
    }
    // Three uploads spend three of the media bucket's 1000.
    EXPECT_EQ(client->rate("media")->remaining, 1000 - 3);

    // The uploaded id can then be sent.
    const Json media = {{"id", f.gateway.uploads().front().media_id}};
    EXPECT_TRUE(client->send_media("1001", "905551112233", "image", media).ok());
}

TEST(Operations, UploadOfAnUnreadableFileMakesNoRequest) {
    GatewayFixture f;
    qv::test::TempDir dir;
    // A missing file and a directory are both unreadable.
    for (const auto& path : {dir / "missing.png", dir.path()}) {
        const ApiResponse r = f.client()->upload_media("1001", path);
        // The client builds a status-0 response with a "connect" network error naming the path, so
        // it classifies as retry_network, without any request or warning.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/media");
        EXPECT_EQ(r.network_kind, "connect");
        EXPECT_NE(r.network_error.find(path.string()), std::string::npos) << r.network_error;
        EXPECT_EQ(classify(r).action, Action::retry_network);
    }
    EXPECT_EQ(f.gateway.request_count(), 0u);
    EXPECT_TRUE(f.warnings.lines().empty());
}

TEST(Operations, BulkContactsSendsItsFlagsAndReadsTheCounts) {
    GatewayFixture f;
    auto client = f.client();
    const Json rows = json(R"([{"phone": "905551112233", "name": "A"}, {"name": "no phone"}])");
    struct Case { Json skip; const char* country; Json body; BulkResult result; };
    // skip true, null and 1 send skip_duplicates true, false and true respectively; country_code
    // is added only when non-empty, after the other keys. The same row comes back inserted, then
    // updated, then skipped, and the row without a phone is reported at index 1 as missing_phone.
    const Case cases[] = {
        {true, "", Json{{"contacts", rows}, {"skip_duplicates", true}},
         BulkResult{1, 0, 0, json(R"([{"index": 1, "error": "missing_phone"}])")}},
        {nullptr, "90", Json{{"contacts", rows}, {"skip_duplicates", false}, {"country_code", "90"}},
         BulkResult{0, 1, 0, json(R"([{"index": 1, "error": "missing_phone"}])")}},
        {1, "", Json{{"contacts", rows}, {"skip_duplicates", true}},
         BulkResult{0, 0, 1, json(R"([{"index": 1, "error": "missing_phone"}])")}},
    };
    for (const Case& c : cases) {
        const ApiResponse r = client->bulk_contacts(rows, c.skip, c.country);
        ASSERT_TRUE(r.ok()) << r.describe();
        // Dumps are compared so the order of the body keys is checked as well.
        EXPECT_EQ(pyjson::dumps(f.gateway.requests().back().json()), pyjson::dumps(c.body));
        EXPECT_EQ(bulk_result(r.body), c.result);
    }
}

}  // namespace
}  // namespace qv::client
