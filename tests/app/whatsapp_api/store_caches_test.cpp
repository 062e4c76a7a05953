// Opt-out, inbound, template and exclusion caches.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace qv::whatsapp_api::store::test {
namespace {

using Set = std::set<std::string>;

// Items are applied one by one: malformed ones are passed over while the rest still land, and the
// result counts only the applied items.
TEST_F(StoreTest, OptOutsApplyItemByItem) {
    const ManualClock clock(istanbul(2025, 3, 3, 10, 0, 0));
    ASSERT_EQ(upsert_optouts({{{"phone_e164", "905320000001"}, {"opted_out", true}}}, clock), 1);
    // The item with no phone and the one with an empty phone are not applied; opted_out false
    // takes 905320000001 out and still counts, and the third adds 905320000002, so the result is
    // 2.
    const int applied = upsert_optouts({{{"opted_out", true}},
                                        {{"phone_e164", "905320000001"}, {"opted_out", false}},
                                        {{"phone_e164", "905320000002"}, {"opted_out_at", "2025-03-01T10:00:00Z"},
                                         {"reason", "STOP"}},
                                        {{"phone_e164", ""}}},
                                       clock);
    EXPECT_EQ(applied, 2);
    EXPECT_EQ(optout_set(), (Set{"905320000002"}));
    // opted_out_at and reason are stored as given, synced_at is the clock's Istanbul time as
    // 'YYYY-MM-DD HH:MM:SS', and the row has no column for the opted_out flag.
    EXPECT_EQ(raw_row("SELECT * FROM wa_optout_cache"),
              (Json{{"phone_e164", "905320000002"}, {"opted_out_at", "2025-03-01T10:00:00Z"}, {"reason", "STOP"},
                    {"synced_at", "2025-03-03 10:00:00"}}));
    clear_optouts();
    EXPECT_TRUE(optout_set().empty());
}

TEST_F(StoreTest, ReplacingOptOutsIsAllOrNothing) {
    upsert_optouts({{{"phone_e164", "905320000001"}}, {{"phone_e164", "905320000002"}}});
    // replace_optouts swaps the whole list and returns how many items it wrote; 905320000002 is
    // not listed again, so it drops out.
    EXPECT_EQ(replace_optouts({{{"phone_e164", "905320000003"}}, {{"phone_e164", "905320000001"}}}), 2);
    EXPECT_EQ(optout_set(), (Set{"905320000001", "905320000003"}));

    raw_exec("CREATE TRIGGER refuse_one BEFORE INSERT ON wa_optout_cache WHEN NEW.phone_e164 = '905320000009' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The trigger refuses 905320000009, and the old list survives whole, so the clearing and every
    // insert share one transaction that is rolled back on failure.
    EXPECT_THROW(replace_optouts({{{"phone_e164", "905320000004"}}, {{"phone_e164", "905320000009"}}}),
                 SQLite::Exception);
    EXPECT_EQ(optout_set(), (Set{"905320000001", "905320000003"}));  // the old list, whole
}

TEST_F(StoreTest, InboundTimesOnlyMoveForward) {
    upsert_inbound("905320000001", "pn1", "2025-03-03 10:00:00");
    // An earlier time for the same phone and number does not replace the stored 10:00:00.
    upsert_inbound("905320000001", "pn1", "2025-03-03 09:00:00");
    // The number id is given as the integer 222 and later found by the string "222".
    upsert_inbound("905320000002", 222, "2025-03-03 08:00:00");
    upsert_inbound("905320000003", "pn1", "");
    upsert_inbound("905320000003", "pn1", "2025-03-03 07:00:00");
    EXPECT_EQ(raw_value("SELECT last_inbound_at FROM wa_inbound_last_seen WHERE phone_e164 = '905320000001'"),
              "2025-03-03 10:00:00");
    EXPECT_EQ(inbound_since("pn1", "2025-03-03 09:30:00"), (Set{"905320000001"}));
    // The bound is inclusive, so the row at exactly 07:00:00 is found; the empty time written
    // before it did not keep it out.
    EXPECT_EQ(inbound_since("pn1", "2025-03-03 07:00:00"), (Set{"905320000001", "905320000003"}));
    EXPECT_EQ(inbound_since("222", "2025-03-03 07:00:00"), (Set{"905320000002"}));
    // Without a number id, or with an empty one, rows of every number count, and 905320000002 at
    // exactly 08:00:00 qualifies.
    EXPECT_EQ(inbound_since(std::nullopt, "2025-03-03 08:00:00"), (Set{"905320000001", "905320000002"}));
    EXPECT_EQ(inbound_since("", "2025-03-03 08:00:00"), (Set{"905320000001", "905320000002"}));
}

TEST_F(StoreTest, TemplatesCacheByIdOrNameAndLanguage) {
    ManualClock clock(istanbul(2025, 3, 3, 10, 0, 0));
    const Json components = Json::array({{{"type", "BODY"}, {"text", "Merhaba {{1}}, hoş geldiniz"}}});
    save_templates({{{"name", "welcome"}, {"language", "tr"}, {"status", "APPROVED"}, {"components", components},
                     {"header_media", {{"id", "m1"}}}, {"quality_score", {{"score", "GREEN"}, {"date", 1}}}},
                    {{"id", 77}, {"name", "alpha"}, {"language", "en"}, {"waba_id", 123},
                     {"quality_score", {{"date", 1}}}},
                    {{"meta_template_id", "m-5"}, {"name", "beta"}, {"language", "en"}, {"quality_score", "RED"}}},
                   clock);
    std::vector<Json> cached = cached_templates();
    ASSERT_EQ(cached.size(), 3u);
    // The id is the given id as text, else meta_template_id, else name:language; waba_id is
    // likewise stored as text and reads back as "" when absent.
    EXPECT_EQ(cached[0]["id"], "77");
    EXPECT_EQ(cached[0]["waba_id"], "123");
    // quality_score becomes the score string when the object has one, the object's JSON text when
    // it has none, and stays as given when it is already a string.
    EXPECT_EQ(cached[0]["quality_score"], R"({"date": 1})");
    EXPECT_EQ(cached[0]["components"], Json::array());
    EXPECT_FALSE(cached[0].contains("header_media"));
    EXPECT_EQ(cached[1]["id"], "m-5");
    EXPECT_EQ(cached[1]["quality_score"], "RED");
    EXPECT_EQ(cached[1]["waba_id"], "");
    EXPECT_EQ(cached[2]["id"], "welcome:tr");
    EXPECT_EQ(cached[2]["quality_score"], "GREEN");
    EXPECT_EQ(cached[2]["components"], components);
    // components_json keeps non-ASCII text unescaped with ', ' and ': ' separators; a template
    // saved with no components reads back an empty array.
    EXPECT_EQ(cached[2]["components_json"], R"([{"type": "BODY", "text": "Merhaba {{1}}, hoş geldiniz"}])");
    EXPECT_EQ(cached[2]["header_media"], (Json{{"id", "m1"}}));
    EXPECT_EQ(cached[2]["synced_at"], "2025-03-03 10:00:00");

    clock.advance(std::chrono::hours(1));
    // Saving the same name and language again updates that row in place: the other two rows stay,
    // the empty components array keeps the stored components, and the absent header_media clears
    // the stored one.
    save_templates({{{"name", "welcome"}, {"language", "tr"}, {"status", "PAUSED"}, {"components", Json::array()}}}, clock);
    cached = cached_templates();
    ASSERT_EQ(cached.size(), 3u);
    EXPECT_EQ(cached[2]["status"], "PAUSED");
    EXPECT_EQ(cached[2]["components"], components);        // kept
    EXPECT_FALSE(cached[2].contains("header_media"));       // removed
    EXPECT_TRUE(cached[2]["header_media_json"].is_null());
    EXPECT_EQ(cached[2]["synced_at"], "2025-03-03 11:00:00");

    raw_exec("UPDATE wa_templates_cache SET components_json = 'not json' WHERE id = '77'");
    // Stored components that fail to parse read back as an empty array instead of failing the
    // read.
    EXPECT_EQ(cached_templates()[0]["components"], Json::array());
    clear_templates_cache();
    EXPECT_TRUE(cached_templates().empty());
}

TEST_F(StoreTest, ExclusionsPerSource) {
    // Duplicates within a call or across calls leave one entry, and each source keeps its own set
    // for the same id 3.
    set_excluded("imported", 3, {"10", "11", "10"}, true);
    set_excluded("imported", 3, {"10"}, true);
    set_excluded("scraper", 3, {"10"}, true);
    EXPECT_EQ(exclusions("imported", 3), (Set{"10", "11"}));
    set_excluded("imported", 3, {"10"}, false);
    EXPECT_EQ(exclusions("imported", 3), (Set{"11"}));
    // Removing with an empty list changes nothing, and clearing one source leaves the other
    // source's entries.
    set_excluded("imported", 3, {}, false);
    EXPECT_EQ(exclusions("imported", 3), (Set{"11"}));
    clear_exclusions("imported", 3);
    EXPECT_TRUE(exclusions("imported", 3).empty());
    EXPECT_EQ(exclusions("scraper", 3), (Set{"10"}));
}

}  // namespace
}  // namespace qv::whatsapp_api::store::test
