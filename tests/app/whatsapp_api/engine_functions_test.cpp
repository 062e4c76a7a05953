// The shared campaign functions: credit, opt-out and inbound synchronisation, header media, request bodies,
// freezing prepared recipients and the test send, against the scripted gateway.
#include <gtest/gtest.h>

#include <set>

#include "app/whatsapp_api/engine/campaign_functions.h"
#include "app/whatsapp_api/engine/times.h"
#include "scripted_gateway.h"
#include "store_fixture.h"

namespace qv::whatsapp_api::engine {
namespace {

using namespace std::chrono_literals;
using store::test::StoreTest;
using whatsapp_api::test::error_reply;
using whatsapp_api::test::istanbul;
using whatsapp_api::test::scripted;

// Gives each test a fresh store from StoreTest plus a scripted gateway. h.api is the fake whose
// replies and recorded calls the tests control, and h.gw is the handle passed to the functions
// under test.
class EngineFunctions : public StoreTest {
protected:
    // Fixed at noon Istanbul time, with offset +03:00. Every expected timestamp below is worked
    // out from this instant.
    ManualClock clock{istanbul(2026, 3, 10, 12, 0, 0)};
    whatsapp_api::test::ScriptedHandle h = scripted(clock);
};

// refresh_credit returns the balance from an OK reply. When the queued reply is an HTTP 500 error,
// it returns nothing.
TEST_F(EngineFunctions, CreditIsTheBalanceOfAnOkReply) {
    h.api->balance_value = 42.5;
    EXPECT_EQ(refresh_credit(h.gw), 42.5);
    h.api->queue("balance", error_reply(500, "server_error"));
    EXPECT_FALSE(refresh_credit(h.gw).has_value());
}

// sync_optouts fetches in full, sending a null since, unless the stored state has the same key
// fingerprint, a since value and a readable full_at under a day old. Full_at at 11:59 the previous
// day is 24 hours and one minute old, so it forces a full fetch.
TEST_F(EngineFunctions, OptoutSyncIsFullForAnotherKeyOrAStaleFullOne) {
    const std::string fp = h.gw.t().key_fingerprint(h.api->key());
    const std::string since = "2026-03-10T11:00:00+03:00";
    struct Case {
        const char* name;
        Json state;
        bool full;
    };
    const Case cases[] = {
        {"another key", {{"fp", "0123456789abcdef"}, {"since", since}, {"full_at", "2026-03-10T06:00:00+03:00"}}, true},
        {"full one a day old", {{"fp", fp}, {"since", since}, {"full_at", "2026-03-09T11:59:00+03:00"}}, true},
        {"no full one", {{"fp", fp}, {"since", since}}, true},
        {"unreadable full one", {{"fp", fp}, {"since", since}, {"full_at", "gestern"}}, true},
        {"no since", {{"fp", fp}, {"full_at", "2026-03-10T06:00:00+03:00"}}, true},
        {"not a map", Json::array(), true},
        {"recent", {{"fp", fp}, {"since", since}, {"full_at", "2026-03-10T06:00:00+03:00"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store::put_json(store::K_OPTOUT_SYNC, c.state);
        // Seeds the cache with 905320000001, so each case shows whether the sync replaced the
        // cache (full) or added to it (incremental).
        store::replace_optouts({{{"phone_e164", "905320000001"}}});
        // The page holds four entries: a spaced phone with a plus sign that normalises to
        // 905320000002, a wa_id marked opted_out false, an unreadable phone and a non-object. Two
        // entries count as applied, yet only 905320000002 enters the cache, and the last two are
        // dropped.
        h.api->set_optouts({Json::array({Json{{"phone", "+90 532 000 0002"}},
                                         Json{{"wa_id", "905320000003"}, {"opted_out", false}},
                                         Json{{"phone", "yok"}}, Json("not a map")})});
        // The fake keeps its call log across loop cases, so only calls made from this point are
        // counted.
        const std::size_t before = h.api->calls("optouts").size();

        const OptoutSync result = sync_optouts(h.gw, false, clock);

        const auto calls = h.api->calls("optouts");
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().body["since"], c.full ? Json() : Json(since));
        ASSERT_TRUE(result.last.has_value());
        EXPECT_EQ(result.applied, 2);
        const std::set<std::string> expected =
            c.full ? std::set<std::string>{"905320000002"} : std::set<std::string>{"905320000001", "905320000002"};
        EXPECT_EQ(store::optout_set(), expected);
        const Json state = store::get_json(store::K_OPTOUT_SYNC);
        EXPECT_EQ(state["fp"], fp);
        // After a successful sync, since always moves to the clock's time. Full_at moves only on a
        // full fetch and otherwise stays as stored.
        EXPECT_EQ(state["since"], "2026-03-10T12:00:00+03:00");
        EXPECT_EQ(state["full_at"], c.full ? Json("2026-03-10T12:00:00+03:00") : c.state["full_at"]);
    }
}

// Two pages are scripted and the extra argument makes one of them fail. In both modes nothing from
// the first page reaches the cache, and the stored state stays exactly as given, so a sync is
// applied whole or not at all. result.last holds the failing reply.
TEST_F(EngineFunctions, AFailedOptoutPageChangesNeitherCacheNorState) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full" : "incremental");
        const Json state = {{"fp", h.gw.t().key_fingerprint(h.api->key())},
                            {"since", "2026-03-10T11:00:00+03:00"},
                            {"full_at", "2026-03-10T06:00:00+03:00"}};
        store::put_json(store::K_OPTOUT_SYNC, state);
        store::replace_optouts({{{"phone_e164", "905320000001"}}});
        h.api->set_optouts({Json::array({Json{{"phone", "905320000002"}}}), Json::array()}, 1);

        const OptoutSync result = sync_optouts(h.gw, full, clock);

        EXPECT_EQ(result.applied, 0);
        ASSERT_TRUE(result.last.has_value());
        EXPECT_FALSE(h.gw.ok(*result.last));
        EXPECT_EQ(store::optout_set(), std::set<std::string>{"905320000001"});
        EXPECT_EQ(store::get_json(store::K_OPTOUT_SYNC), state);
    }
}

// refresh_inbound records the senders of inbound messages, whether marked by direction "inbound"
// or status "received", with the phone normalised. Outbound messages, the unknown direction "in"
// and non-object entries are ignored. It returns the count and an empty error text.
TEST_F(EngineFunctions, InboundMessagesOpenTheWindowOfTheirSender) {
    h.api->set_messages("1001", Json::parse(R"([
        {"direction": "inbound", "from": "+90 532 000 0001", "created_at": "2026-03-10T08:30:00Z"},
        {"status": "received", "from": "905320000002", "timestamp": 1773132000},
        {"direction": "outbound", "to": "905320000003", "created_at": "2026-03-10T08:30:00Z"},
        {"direction": "in", "from": "905320000004"},
        "noise"
    ])"));
    EXPECT_EQ(refresh_inbound(h.gw, "1001", 24, clock), std::make_pair(2, std::string()));
    // The request asks for messages since 24 hours before the clock, the hours passed in the call.
    EXPECT_EQ(h.api->calls("messages").back().body["since"], "2026-03-09T12:00:00+03:00");
    // Both senders are found after the local-midnight cutoff, whichever timestamp form their
    // message carried.
    EXPECT_EQ(store::inbound_since("1001", "2026-03-10 00:00:00"),
              (std::set<std::string>{"905320000001", "905320000002"}));

    // A failed message read gives a count of 0 and an error text naming the HTTP status.
    h.api->fail_messages("1002", error_reply(503, "unavailable"));
    const auto [count, error] = refresh_inbound(h.gw, "1002", 24, clock);
    EXPECT_EQ(count, 0);
    EXPECT_NE(error.find("HTTP 503"), std::string::npos) << error;
}

// ensure_header_media uploads the file at the media path only for numbers whose id is missing or
// about to run out. A's id lasts for days after the clock and is kept. B's expired an hour
// earlier, so it is replaced by a fresh id that expires 30 days after the clock.
TEST_F(EngineFunctions, HeaderMediaIsUploadedOnlyWhereTheIdRunsOut) {
    const Json media = {{"kind", "image"},
                        {"path", "/nowhere/banner.png"},
                        {"ids",
                         {{"A", {{"id", "a-1"}, {"expires_at", "2026-03-15 12:00:00"}}},
                          {"B", {{"id", "b-1"}, {"expires_at", "2026-03-10 11:00:00"}}}}}};

    const auto [used, error] = ensure_header_media(h.gw, media, {"A", "B"}, clock);

    EXPECT_EQ(error, "");
    const auto uploads = h.api->calls("upload");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].body["pnid"], "B");
    EXPECT_EQ(used["ids"]["A"], media["ids"]["A"]);
    EXPECT_EQ(used["ids"]["B"]["expires_at"], "2026-04-09 12:00:00");
    EXPECT_TRUE(used["ids"]["B"]["id"].get<std::string>().starts_with("media-"));
    EXPECT_EQ(used["path"], media["path"]);

    // The first number uploads, the second fails: the map comes back as given.
    Json expired = media;
    // A now expires just one hour after the clock and is still uploaded, so an id is renewed
    // before it runs out, not only once it has expired.
    expired["ids"]["A"]["expires_at"] = "2026-03-10 13:00:00";
    h.api->queue("upload", whatsapp_api::test::reply(200, {{"ok", true}, {"id", 77}, {"expires_at", "2026-04-01T00:00:00Z"}}));
    h.api->queue("upload", error_reply(413, "media_too_large"));
    // The first upload succeeds and the second fails, and the function returns the map it was
    // given plus the failure text. No partly renewed id set is kept.
    const auto [kept, failure] = ensure_header_media(h.gw, expired, {"A", "B"}, clock);
    EXPECT_EQ(kept, expired);
    EXPECT_NE(failure.find("media_too_large"), std::string::npos) << failure;

    h.api->queue("upload", whatsapp_api::test::reply(200, {{"ok", true}}));
    // An OK reply with no id in it is an error.
    EXPECT_EQ(ensure_header_media(h.gw, expired, {"A"}, clock).second, "no media_id in response");

    // The id may also sit under data.media_id.
    h.api->queue("upload", whatsapp_api::test::reply(200, {{"ok", true}, {"data", {{"media_id", "d-9"}}}}));
    EXPECT_EQ(ensure_header_media(h.gw, expired, {"A"}, clock).first["ids"]["A"]["id"], "d-9");

    // Media given by link, media without a path and an empty map all come back as given, and no
    // upload is made. Only the pathless one reports "no_media".
    const Json linked = {{"kind", "image"}, {"link", "https://cdn.example.com/a.png"}};
    const Json no_path = {{"kind", "image"}};
    const std::size_t before = h.api->calls("upload").size();
    EXPECT_EQ(ensure_header_media(h.gw, linked, {"A"}, clock), std::make_pair(linked, std::string()));
    EXPECT_EQ(ensure_header_media(h.gw, no_path, {"A"}, clock), std::make_pair(no_path, std::string("no_media")));
    EXPECT_EQ(ensure_header_media(h.gw, Json::object(), {"A"}, clock), std::make_pair(Json::object(), std::string()));
    EXPECT_EQ(h.api->calls("upload").size(), before);
}

// Text of a JSON value, or empty when the value is null or not a string, so skipped rows with a
// null reason or number can still be joined into one line.
std::string str(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// A prepared recipient for number n. The phone is padded so that one-digit and two-digit n both
// give twelve digits (9053200000 + 01, 10 or 99). ok=false with a reason marks a row that will be
// skipped.
recipients::Prepared prepared(int n, bool ok = true, std::string reason = {}) {
    recipients::Prepared p;
    p.seq = n;
    p.ref = "r" + std::to_string(n);
    p.phone.e164 = "9053200000" + std::string(n < 10 ? "0" : "") + std::to_string(n);
    p.phone.valid = ok;
    p.name = "Firma " + std::to_string(n);
    p.row = {{"firma", p.name}, {"adres", ""}, {"puan", 4.5}, {"telefon", p.phone.e164}};
    p.ok = ok;
    p.reason = std::move(reason);
    p.params = Json{{"body", {p.name}}};
    return p;
}

// create_campaign_from_prepared stores the campaign paused and drops the empty number id. Queued
// rows take the numbers in turn, A, B, A, and so on. The limit of 6 queues the first six sendable
// rows and marks the remaining four credit_limit.
TEST_F(EngineFunctions, ALimitSkipsTheRestAndNumbersTakeTurns) {
    std::vector<recipients::Prepared> list;
    for (int n = 1; n <= 10; ++n) list.push_back(prepared(n));
    // Inserted third, this unsendable row keeps its optout reason and takes no number. It does not
    // count toward the limit and does not break the turn order.
    list.insert(list.begin() + 2, prepared(99, false, "optout"));
    // defer_until is copied onto the stored row unchanged.
    list[0].defer_until = "2026-03-11 09:00:00";
    NewCampaign campaign;
    campaign.name = "Mart";
    campaign.pnids = {"A", "", "B"};
    campaign.template_ = {{"id", 12}, {"name", "welcome"}, {"language", "tr"}, {"category", "MARKETING"}};
    campaign.rate_per_min = 20;
    campaign.schedule = {{"speed", "normal"}, {"_ceiling", 80}};
    campaign.limit = 6;

    const std::int64_t cid = create_campaign_from_prepared(list, campaign, clock);

    const Json camp = store::get_campaign(cid).value();
    EXPECT_EQ(camp["status"], "paused");
    EXPECT_EQ(camp["phone_number_ids"], Json::array({"A", "B"}));
    // The numeric template id 12 is stored as the text "12".
    EXPECT_EQ(camp["template_id"], "12");
    EXPECT_EQ(camp["template_json"]["category"], "MARKETING");
    EXPECT_EQ(camp["schedule_json"]["_ceiling"], 80);
    EXPECT_EQ(camp["is_test"], 0);
    const std::vector<Json> rows = store::get_recipients(cid, 0, 100);
    ASSERT_EQ(rows.size(), 11u);
    std::vector<std::string> got;
    for (const Json& r : rows)
        got.push_back(r["status"].get<std::string>() + "/" + str(r["skip_reason"]) + "/" +
                      str(r["phone_number_id"]));
    const std::vector<std::string> expected = {
        "queued//A", "queued//B", "skipped/optout/", "queued//A", "queued//B", "queued//A", "queued//B",
        "skipped/credit_limit/", "skipped/credit_limit/", "skipped/credit_limit/", "skipped/credit_limit/"};
    EXPECT_EQ(got, expected);
    EXPECT_EQ(rows[0]["defer_until"], "2026-03-11 09:00:00");
    // extra keeps firma and puan, but not the empty adres or telefon.
    EXPECT_EQ(rows[0]["extra"], (Json{{"firma", "Firma 1"}, {"puan", 4.5}}));
    EXPECT_EQ(rows[0]["params"], (Json{{"body", {"Firma 1"}}}));
}

// In freeform mode, creation formats the text per row with fmt_freeform and stores it as the only
// params key. A row keeps its own number when that number belongs to the campaign, and a row that
// is not ok is skipped.
TEST_F(EngineFunctions, FreeTextIsFilledInAtCreationAndAFixedNumberIsKept) {
    std::vector<recipients::Prepared> list = {prepared(1), prepared(2), prepared(3, false, "invalid")};
    list[0].pnid = "B";
    list[1].pnid = "Z";  // not a sending number: round robin
    NewCampaign campaign;
    campaign.mode = "freeform";
    campaign.pnids = {"A", "B"};
    campaign.freeform_text = "Merhaba {firma}, {yok}nasılsınız?";
    const std::int64_t cid = create_campaign_from_prepared(list, campaign, clock);
    const std::vector<Json> rows = store::get_recipients(cid);
    EXPECT_EQ(rows[0]["phone_number_id"], "B");
    // Row 0's fixed B does not take a turn, so the first round-robin row still gets A.
    EXPECT_EQ(rows[1]["phone_number_id"], "A");
    EXPECT_EQ(rows[0]["params"]["text"],
              recipients::fmt_freeform(campaign.freeform_text, list[0].row));
    EXPECT_EQ(rows[0]["params"].size(), 1u);
    EXPECT_EQ(rows[2]["status"], "skipped");
}

// The cases cover each payload shape. A freeform document caption is cut from 2000 to 1024
// characters, and a media header with empty text drops the text. Missing params give an empty
// body, and a header with no id for the row's number falls back to plain text. An empty template
// language becomes "tr", a frozen _media_id fills a template header, and a link wins over that id.
// A row without its own number uses the campaign's first.
TEST_F(EngineFunctions, BodiesOfEveryShape) {
    const std::string long_text(2000, 'x');
    const Json doc_media = {{"kind", "document"},
                            {"path", "/x/katalog.pdf"},
                            {"filename", "katalog.pdf"},
                            {"ids", {{"A", {{"id", "m-A"}}}}}};
    struct Case {
        const char* name;
        Json camp;
        Json rcp;
        std::string body;
    };
    const Case cases[] = {
        {"document with a long caption",
         {{"mode", "freeform"}, {"phone_number_ids", {"A"}}, {"header_media", doc_media}},
         {{"phone_e164", "905320000001"}, {"params", {{"text", long_text}}}},
         R"({"phone_number_id": "A", "to": "905320000001", "type": "document", "document": {"id": "m-A", "filename": "katalog.pdf", "caption": ")" +
             std::string(1024, 'x') + R"("}})"},
        {"image without text",
         {{"mode", "freeform"}, {"header_media", {{"kind", "image"}, {"link", "https://c.example/a.png"}}}},
         {{"phone_e164", "905320000001"}, {"phone_number_id", "B"}, {"params", {{"text", ""}}}},
         R"({"phone_number_id": "B", "to": "905320000001", "type": "image", "image": {"link": "https://c.example/a.png"}})"},
        {"text",
         {{"mode", "freeform"}, {"phone_number_ids", {"A"}}},
         {{"phone_e164", "905320000001"}},
         R"({"phone_number_id": "A", "to": "905320000001", "type": "text", "text": {"body": ""}})"},
        {"header without an id for this number",
         {{"mode", "freeform"}, {"header_media", doc_media}},
         {{"phone_e164", "905320000001"}, {"phone_number_id", "B"}, {"params", {{"text", "Selam"}}}},
         R"({"phone_number_id": "B", "to": "905320000001", "type": "text", "text": {"body": "Selam"}})"},
        {"template, language empty",
         {{"mode", "template"}, {"template_name", "welcome"}, {"template_language", ""}, {"phone_number_ids", {"A"}}},
         {{"phone_e164", "905320000001"}, {"params", {{"body", {"Ada"}}}}},
         R"({"phone_number_id": "A", "to": "905320000001", "type": "template", "template": {"name": "welcome", "language": {"code": "tr"}, "components": [{"type": "body", "parameters": [{"type": "text", "text": "Ada"}]}]}})"},
        {"template with a frozen media id",
         {{"mode", "template"}, {"template_name", "promo"}, {"template_language", "en"}, {"header_media", doc_media}},
         {{"phone_e164", "905320000001"}, {"phone_number_id", "A"}, {"params", {{"_media_id", "frozen-7"}}}},
         R"({"phone_number_id": "A", "to": "905320000001", "type": "template", "template": {"name": "promo", "language": {"code": "en"}, "components": [{"type": "header", "parameters": [{"type": "document", "document": {"id": "frozen-7", "filename": "katalog.pdf"}}]}]}})"},
        {"a link wins over a frozen media id",
         {{"mode", "template"}, {"template_name", "promo"}, {"template_language", "en"},
          {"header_media", {{"kind", "image"}, {"link", "https://c.example/a.png"}}}},
         {{"phone_e164", "905320000001"}, {"phone_number_id", "A"}, {"params", {{"_media_id", "frozen-7"}}}},
         R"({"phone_number_id": "A", "to": "905320000001", "type": "template", "template": {"name": "promo", "language": {"code": "en"}, "components": [{"type": "header", "parameters": [{"type": "image", "image": {"link": "https://c.example/a.png"}}]}]}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // pyjson::dumps fixes separators and key order, so the bodies must match byte for byte.
        EXPECT_EQ(pyjson::dumps(build_body(h.gw.t(), c.camp, c.rcp)), c.body);
    }
}

// The body built from the stored campaign and row must match the bytes of one built from the
// values given at creation. It must also stay the same after a _media_id is frozen into the row.
TEST_F(EngineFunctions, ABodyIsTheSameBytesAfterAStoreRoundTrip) {
    std::vector<recipients::Prepared> list = {prepared(1)};
    // Non-ASCII names and amounts, an empty header list and a button value check that a store
    // round trip changes neither the text nor the shape.
    list[0].params = Json{{"header", Json::array()}, {"body", {"Çiğdem Öz", "1.250,00 ₺"}},
                          {"buttons", {{{"index", 0}, {"value", "kod-ü"}}}}};
    NewCampaign campaign;
    campaign.pnids = {"A"};
    campaign.template_ = {{"name", "welcome"}, {"language", "tr"}};
    campaign.header_media = {{"kind", "image"}, {"ids", {{"A", {{"id", "m-1"}, {"expires_at", "2026-04-01 00:00:00"}}}}}};
    const std::int64_t cid = create_campaign_from_prepared(list, campaign, clock);

    const Json camp = store::get_campaign(cid).value();
    Json row = store::get_recipients(cid)[0];
    const std::string first = pyjson::dumps(build_body(h.gw.t(), camp, row));
    const Json given_camp = {{"mode", "template"}, {"phone_number_ids", {"A"}}, {"template_name", "welcome"},
                             {"template_language", "tr"}, {"header_media", campaign.header_media}};
    const Json given_row = {{"phone_e164", list[0].phone.e164}, {"phone_number_id", "A"}, {"params", *list[0].params}};
    EXPECT_EQ(pyjson::dumps(build_body(h.gw.t(), given_camp, given_row)), first);

    // Freezing the media id rewrites the row; the body must not change for the key already used.
    row["params"]["_media_id"] = "m-1";
    // params is written back through the store's params_json column.
    store::update_recipient(row["id"], {{"params_json", row["params"]}});
    const Json again = store::get_recipients(cid)[0];
    EXPECT_EQ(pyjson::dumps(build_body(h.gw.t(), store::get_campaign(cid).value(), again)), first);
}

// send_test uses a new idempotency key on every call, even for the same body. The key is
// "qv7-test-" followed by 32 lowercase hex digits.
TEST_F(EngineFunctions, EveryTestSendHasANewKey) {
    const Json body = {{"phone_number_id", "A"}, {"to", "905320000001"}, {"type", "text"}, {"text", {{"body", "t"}}}};
    EXPECT_TRUE(h.gw.ok(send_test(h.gw, body)));
    send_test(h.gw, body);
    const auto sends = h.api->calls("send");
    ASSERT_EQ(sends.size(), 2u);
    // 9 is the length of the prefix. find_first_not_of from index 9 rejects any character that is
    // not a lowercase hex digit.
    const auto is_test_key = [](const std::string& key) {
        return key.size() == 9 + 32 && key.starts_with("qv7-test-") &&
               key.find_first_not_of("0123456789abcdef", 9) == std::string::npos;
    };
    EXPECT_TRUE(is_test_key(sends[0].key)) << sends[0].key;
    EXPECT_TRUE(is_test_key(sends[1].key)) << sends[1].key;
    EXPECT_NE(sends[0].key, sends[1].key);
    // The body reaches the gateway exactly as given.
    EXPECT_EQ(sends[0].body, body);
}

}  // namespace
}  // namespace qv::whatsapp_api::engine
