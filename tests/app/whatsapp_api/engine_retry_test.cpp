// Retry campaigns of failed rows, the daily cap per sending number and the guards' protection sets.
#include <gtest/gtest.h>

#include "app/whatsapp_api/engine/retry.h"
#include "app/whatsapp_api/engine/times.h"
#include "scripted_gateway.h"
#include "store_fixture.h"

namespace qv::whatsapp_api::engine {
namespace {

using namespace std::chrono_literals;
using store::test::StoreTest;
using whatsapp_api::test::istanbul;

// Only rows with status failed can be retryable. meta_code 131026 and 131048 never are, and
// neither are http_503, network_timeout, stale_inflight, ok_false, 131047, window_closed or
// template_params. 131049 is retryable only with a wamid. meta_send_failed, other meta codes and a
// failure with no code all are.
TEST(RetryableFailure, OnlyDefiniteRefusalsThatAreNotPermanent) {
    struct Case {
        Json row;
        bool retryable;
    };
    const Case cases[] = {
        {{{"status", "failed"}, {"error_code", "meta_send_failed"}, {"meta_code", 131026}}, false},
        {{{"status", "failed"}, {"error_code", "meta_send_failed"}, {"meta_code", 131000}}, true},
        {{{"status", "failed"}, {"error_code", "meta_send_failed"}}, true},
        {{{"status", "failed"}, {"error_code", "http_503"}, {"wamid", "w1"}}, false},
        {{{"status", "failed"}, {"error_code", "network_timeout"}, {"wamid", "w1"}}, false},
        {{{"status", "failed"}, {"error_code", "stale_inflight"}, {"wamid", "w1"}}, false},
        {{{"status", "failed"}, {"error_code", "ok_false"}, {"wamid", "w1"}}, false},
        {{{"status", "failed"}, {"error_code", "131047"}, {"wamid", "w1"}}, false},
        {{{"status", "failed"}, {"error_code", "window_closed"}, {"wamid", "w1"}}, false},
        {{{"status", "failed"}, {"error_code", "131049"}, {"wamid", "w1"}}, true},
        {{{"status", "failed"}, {"error_code", "131049"}}, false},
        {{{"status", "failed"}, {"error_code", "template_params"}, {"wamid", ""}}, false},
        {{{"status", "failed"}, {"meta_code", 131048}, {"wamid", "w1"}}, false},
        {{{"status", "failed"}, {"wamid", "w1"}}, true},
        {{{"status", "unknown"}, {"error_code", "meta_send_failed"}, {"wamid", "w1"}}, false},
        {{{"status", "sent"}, {"wamid", "w1"}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(retryable_failure(c.row), c.retryable) << c.row.dump();
}

// The fixture builds campaign 42 on numbers A and B, with every setting filled so a clone can be
// compared field by field.
class Retry : public StoreTest {
protected:
    ManualClock clock{istanbul(2026, 3, 10, 12, 0, 0)};

    // Campaign 42 on numbers A and B with the given rows.
    std::int64_t campaign_42(const Json& name, const std::vector<Json>& rows) {
        // The schema is ensured first so that sqlite_sequence exists before its counter is
        // rewritten.
        store::ensure_schema();
        // Deleting before inserting leaves one counter row whatever earlier tests wrote. Seq 41
        // makes the next wa_campaigns id 42, so "(retry #42)" can be compared literally.
        store::test::raw_exec("DELETE FROM sqlite_sequence WHERE name = 'wa_campaigns'");
        store::test::raw_exec("INSERT INTO sqlite_sequence (name, seq) VALUES ('wa_campaigns', 41)");
        Json fields = {{"mode", "template"},          {"phone_number_ids", {"A", "B"}},
                       {"template_name", "welcome"},  {"template_language", "tr"},
                       {"template_json", {{"name", "welcome"}, {"category", "MARKETING"}}},
                       {"header_media", {{"kind", "image"}, {"link", "https://c.example/a.png"}}},
                       {"source_type", "scraper"},     {"source_id", 7},
                       {"rate_per_min", 20},           {"daily_cap", 100},
                       {"schedule_json", {{"speed", "yavas"}}}, {"is_test", 1},
                       {"status", "completed"}};
        // A null name leaves the field unset, so the retry name for a missing name can be tested.
        if (!name.is_null()) fields["name"] = name;
        return store::create_campaign(fields, rows, clock);
    }
};

// clone_failed copies only retryable rows into a new paused campaign named after the source. It
// carries the settings over with a fresh uuid and stamps each copied source row with cloned_to.
// Here row 2 (invalid_phone) and row 4 (sent) stay behind.
TEST_F(Retry, ARetryTakesTheRetryableRowsOnce) {
    std::vector<Json> rows = {
        {{"phone_e164", "905320000001"}, {"phone_number_id", "B"}, {"params", {{"body", {"Ada"}}, {"_media_id", "m-old"}}},
         {"extra", {{"firma", "Demir"}}}, {"contact_ref", "c1"}, {"display_name", "Ada"}},
        {{"phone_e164", "905320000002"}, {"phone_number_id", "A"}},
        {{"phone_e164", "905320000003"}, {"phone_number_id", "Z"}},
        {{"phone_e164", "905320000004"}, {"phone_number_id", "A"}},
    };
    const std::int64_t cid = campaign_42("Mart", rows);
    ASSERT_EQ(cid, 42);
    const auto rid = [&](int seq) { return store::get_recipients(cid)[static_cast<std::size_t>(seq - 1)]["id"].get<std::int64_t>(); };
    store::update_recipient(rid(1), {{"status", "failed"}, {"error_code", "meta_send_failed"}, {"meta_code", 131000}});
    store::update_recipient(rid(2), {{"status", "failed"}, {"error_code", "invalid_phone"}});
    store::update_recipient(rid(3), {{"status", "failed"}, {"error_code", "x"}, {"wamid", "w3"}});
    store::update_recipient(rid(4), {{"status", "sent"}, {"wamid", "w4"}});

    const std::optional<std::int64_t> clone = clone_failed(cid, clock);

    ASSERT_TRUE(clone.has_value());
    const Json camp = store::get_campaign(*clone).value();
    EXPECT_EQ(camp["name"], "Mart (retry #42)");
    EXPECT_EQ(camp["status"], "paused");
    for (const char* key : {"mode", "phone_number_ids", "template_name", "template_json", "header_media", "source_id",
                            "rate_per_min", "daily_cap", "schedule_json", "is_test"})
        EXPECT_EQ(camp[key], store::get_campaign(cid).value()[key]) << key;
    EXPECT_NE(camp["uuid"], store::get_campaign(cid).value()["uuid"]);
    const std::vector<Json> copies = store::get_recipients(*clone);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0]["phone_e164"], "905320000001");
    EXPECT_EQ(copies[0]["phone_number_id"], "B");  // its own number
    // The frozen _media_id is dropped from the copied params, and the rest is kept.
    EXPECT_EQ(copies[0]["params"], (Json{{"body", {"Ada"}}}));
    EXPECT_EQ(copies[0]["extra"], (Json{{"firma", "Demir"}}));
    EXPECT_EQ(copies[0]["contact_ref"], "c1");
    EXPECT_EQ(copies[1]["phone_e164"], "905320000003");
    EXPECT_EQ(copies[1]["phone_number_id"], "B");  // not a number of the campaign: the second in turn
    for (const Json& r : copies) EXPECT_EQ(r["status"], "queued");
    EXPECT_EQ(store::get_recipient(rid(1)).value()["cloned_to"], *clone);
    EXPECT_EQ(store::get_recipient(rid(2)).value()["cloned_to"], nullptr);
    EXPECT_EQ(store::get_recipient(rid(3)).value()["cloned_to"], *clone);

    // Every retryable row is already stamped, so a second clone finds nothing.
    EXPECT_FALSE(clone_failed(cid, clock).has_value());
    store::discard_clone(*clone);
    EXPECT_TRUE(clone_failed(cid, clock).has_value());  // taken back: retryable again
    // An unknown campaign id also gives nothing.
    EXPECT_FALSE(clone_failed(9999, clock).has_value());
}

// A null or empty source name gives just "(retry #42)". Both campaigns are deleted after each
// case, so the next campaign_42 again gets id 42.
TEST_F(Retry, NamesOfRetries) {
    for (const auto& [name, expected] : {std::pair{Json(nullptr), "(retry #42)"}, std::pair{Json(""), "(retry #42)"},
                                         std::pair{Json("Mart"), "Mart (retry #42)"}}) {
        const std::int64_t cid = campaign_42(name, {{{"phone_e164", "905320000001"}}});
        store::update_recipient(store::get_recipients(cid)[0]["id"], {{"status", "failed"}, {"error_code", "meta_send_failed"}});
        ASSERT_EQ(cid, 42);
        const std::int64_t clone = clone_failed(cid, clock).value();
        EXPECT_EQ(store::get_campaign(clone).value()["name"], std::string(expected));
        store::delete_campaign(clone);
        store::delete_campaign(cid);
    }
}

// 2100 rows with every odd seq failed give 1050 retryable rows, and the clone must hold all of
// them, not just one page.
TEST_F(Retry, ManyPagesOfFailedRows) {
    std::vector<Json> rows(2100, Json{{"phone_e164", "905320000001"}});
    const std::int64_t cid = campaign_42("Büyük", rows);
    store::test::raw_exec("UPDATE wa_campaign_recipients SET status = 'failed', error_code = 'meta_send_failed' "
                          "WHERE campaign_id = ? AND seq % 2 = 1", {cid});
    const std::int64_t clone = clone_failed(cid, clock).value();
    // A limit of 5000 keeps get_recipients' own paging from hiding rows.
    EXPECT_EQ(store::get_recipients(clone, 0, 5000).size(), 1050u);
}

// daily_cap_for takes the smallest tier limit of the chosen numbers, and then a positive user cap
// if it is smaller. Tier names match regardless of case. Numbers missing from the list are
// ignored, an unknown or missing tier counts as 250, and with no chosen number found the cap is
// 250. A negative user cap is ignored: A and X with -1 give A's 1000.
TEST(DailyCap, TheSmallestTierCapsTheUsersCap) {
    const Json numbers = Json::parse(R"([
        {"phone_number_id": "A", "messaging_limit_tier": "TIER_1K"},
        {"phone_number_id": "B", "messaging_limit_tier": "TIER_250"},
        {"phone_number_id": "C", "messaging_limit_tier": "tier_5k"},
        {"phone_number_id": "D", "messaging_limit_tier": "GOLD"},
        {"phone_number_id": "E"}
    ])");
    struct Case {
        std::vector<std::string> pnids;
        std::int64_t user_cap;
        std::int64_t cap;
    };
    const Case cases[] = {
        {{"A", "B"}, 0, 250},   {{"A", "B"}, 100, 100}, {{"A"}, 5000, 1000}, {{"C"}, 0, 5000},
        {{"D", "E"}, 0, 250},   {{"D"}, 40, 40},        {{}, 0, 250},        {{"A", "X"}, -1, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(daily_cap_for(whatsapp_api::test::client_table(), numbers, c.pnids, c.user_cap), c.cap)
            << c.pnids.size() << " " << c.user_cap;
    EXPECT_EQ(daily_cap_for(whatsapp_api::test::client_table(), Json::object(), {"A"}, 0), 250);
}

// Adds a helper that stores a campaign whose rows were sent a given number of hours before the
// clock, on the local clock.
class Protection : public Retry {
protected:
    // A campaign of `template_name` (category `category`) with one row per (phone, hours ago) sent.
    std::int64_t sent(const std::string& template_name, const std::string& category,
                      const std::vector<std::pair<std::string, int>>& phones, bool is_test = false) {
        std::vector<Json> rows;
        for (const auto& [phone, hours] : phones) {
            (void)hours;
            rows.push_back(Json{{"phone_e164", phone}, {"phone_number_id", "A"}});
        }
        const std::int64_t cid = store::create_campaign(
            Json{{"template_name", template_name}, {"template_json", {{"category", category}}}, {"is_test", is_test ? 1 : 0}},
            rows, clock);
        const std::vector<Json> stored = store::get_recipients(cid);
        for (std::size_t i = 0; i < phones.size(); ++i) {
            // sent_at is set after creation because the row ids are only known once the campaign
            // is stored.
            const std::string at = *fmt_local(local_now(clock) - std::chrono::hours(phones[i].second));
            store::update_recipient(stored[i]["id"], {{"status", "sent"}, {"sent_at", at}});
        }
        return cid;
    }
};

// duplicate holds phones sent the same template inside the window, from campaigns of the same test
// flag other than the given one. Overlap holds phones sent another template inside the window,
// leaving out duplicates. Marketing maps phones to their latest send of a marketing template,
// matched regardless of case.
TEST_F(Protection, DuplicateOverlapAndMarketingSets) {
    sent("welcome", "UTILITY", {{"P1", 72}, {"P4", 24 * 8}});
    sent("promo", "marketing", {{"P1", 20}, {"P2", 24 * 5}, {"P3", 3}});
    sent("welcome", "UTILITY", {{"P5", 1}}, /*is_test=*/true);
    const std::int64_t mine = sent("welcome", "UTILITY", {{"P6", 1}});

    // With 7 days, P1 is a duplicate (72 hours), while P4 is outside (8 days), P5 is a test send
    // and P6 is the campaign itself. P2 and P3 overlap through promo, and P1's promo send stays
    // out because P1 is already a duplicate.
    const ProtectionSets sets = protection_sets(Json{{"overlap_days", 7}}, "welcome", false, mine, clock);
    EXPECT_EQ(sets.duplicate, (std::set<std::string>{"P1"}));
    EXPECT_EQ(sets.overlap, (std::set<std::string>{"P2", "P3"}));
    // Marketing lists the promo sends from 20 and 3 hours before the clock, but not P2's from five
    // days before.
    EXPECT_EQ(sets.marketing, (std::map<std::string, std::string>{{"P1", "2026-03-09 16:00:00"},
                                                                 {"P3", "2026-03-10 09:00:00"}}));

    // With dup_guard off, both duplicate and marketing are empty, and P1 now appears in overlap
    // through its promo send 20 hours earlier.
    const ProtectionSets narrow = protection_sets(Json{{"overlap_days", 2}, {"dup_guard", false}}, "welcome", false, mine, clock);
    EXPECT_TRUE(narrow.duplicate.empty());
    EXPECT_TRUE(narrow.marketing.empty());
    EXPECT_EQ(narrow.overlap, (std::set<std::string>{"P1", "P3"}));

    // With overlap_guard off, overlap stays empty even at 10 days, while marketing is still
    // filled.
    const ProtectionSets wide = protection_sets(Json{{"overlap_days", 10}, {"overlap_guard", false}}, "", false, std::nullopt, clock);
    EXPECT_TRUE(wide.duplicate.empty());  // no template name: no duplicate check
    EXPECT_TRUE(wide.overlap.empty());
    EXPECT_EQ(wide.marketing.size(), 2u);

    // Test campaigns are compared only with test campaigns, so P5 is the only duplicate. An empty
    // overlap_days string still gives a result.
    const ProtectionSets tests = protection_sets(Json{{"overlap_days", ""}}, "welcome", true, std::nullopt, clock);
    EXPECT_EQ(tests.duplicate, (std::set<std::string>{"P5"}));

    const ProtectionSets off = protection_sets(Json{{"dup_guard", false}, {"overlap_guard", false}}, "welcome", false,
                                               std::nullopt, clock);
    EXPECT_TRUE(off.duplicate.empty());
    EXPECT_TRUE(off.overlap.empty());
    EXPECT_TRUE(off.marketing.empty());
}

}  // namespace
}  // namespace qv::whatsapp_api::engine
