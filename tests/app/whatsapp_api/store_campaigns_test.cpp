// Campaign rows with their frozen recipient lists.
#include <gtest/gtest.h>

#include <limits>

#include <re2/re2.h>

#include "store_fixture.h"

namespace qv::whatsapp_api::store::test {
namespace {

// An entry without a status starts as queued; total and skipped are counted from the list, so the
// given total 99 is overwritten, and the unknown key not_a_column is passed over without error.
TEST_F(StoreTest, CreationFreezesTheListWithOneKeyPerRow) {
    const ManualClock clock(istanbul(2025, 3, 3, 10, 0, 0));
    std::vector<Json> list = entries({"", "skipped", "queued"});
    list[0]["extra"] = {{"firma", "Çiçekçi"}};
    list[0]["params"] = {{"1", "Ayşe"}};
    list[0]["defer_until"] = "2025-03-04 09:00:00";
    list[0]["phone_number_id"] = "pn1";
    list[1]["skip_reason"] = "invalid_phone";
    const std::int64_t cid = create_campaign({{"name", "Mart"}, {"status", "paused"}, {"template_json", {{"category", "marketing"}}},
                                              {"not_a_column", 1}, {"total", 99}},
                                             list, clock);

    const Json campaign = get_campaign(cid).value();
    // The generated uuid is 16 lowercase hex characters with a 4 in the thirteenth place.
    EXPECT_TRUE(RE2::FullMatch(campaign["uuid"].get<std::string>(), "[0-9a-f]{12}4[0-9a-f]{3}"));
    EXPECT_EQ(campaign["status"], "paused");
    EXPECT_EQ(campaign["total"], 3);
    EXPECT_EQ(campaign["skipped"], 1);
    // created_at and started_at both take the clock's local time, and mode defaults to template.
    EXPECT_EQ(campaign["created_at"], "2025-03-03 10:00:00");
    EXPECT_EQ(campaign["started_at"], "2025-03-03 10:00:00");
    EXPECT_EQ(campaign["template_json"], (Json{{"category", "marketing"}}));
    EXPECT_EQ(campaign["mode"], "template");

    const std::vector<Json> rows = get_recipients(cid);
    ASSERT_EQ(rows.size(), 3u);
    // Each key is qv7-, the campaign uuid, a dash and the row's 1-based seq, so seq 2 of uuid U
    // gets qv7-U-2; seq follows list order, and queued_at is the creation time even for the
    // skipped row.
    const std::string prefix = "qv7-" + campaign["uuid"].get<std::string>() + "-";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i]["seq"], i + 1);
        EXPECT_EQ(rows[i]["idempotency_key"], prefix + std::to_string(i + 1));
        EXPECT_EQ(rows[i]["queued_at"], "2025-03-03 10:00:00");
        // contact_ref is given as an integer and reads back as its string.
        EXPECT_EQ(rows[i]["contact_ref"], std::to_string(i + 1));
    }
    EXPECT_EQ(rows[0]["status"], "queued");
    EXPECT_EQ(rows[0]["extra_json"], R"({"firma": "Çiçekçi"})");
    EXPECT_EQ(rows[0]["params"], (Json{{"1", "Ayşe"}}));
    EXPECT_EQ(rows[0]["defer_until"], "2025-03-04 09:00:00");
    EXPECT_EQ(rows[0]["phone_number_id"], "pn1");
    EXPECT_EQ(rows[1]["status"], "skipped");
    EXPECT_EQ(rows[1]["skip_reason"], "invalid_phone");
    // Absent extra and params are stored as the text {} and read back parsed as empty objects,
    // through get_recipients and get_recipient alike.
    EXPECT_EQ(rows[1]["extra_json"], "{}");
    EXPECT_EQ(rows[1]["params_json"], "{}");
    EXPECT_EQ(rows[1]["extra"], Json::object());
    EXPECT_EQ(get_recipient(rows[2]["id"]).value()["params"], Json::object());
    EXPECT_EQ(idem_key("0a1b2c3d4e5f6789", 12), "qv7-0a1b2c3d4e5f6789-12");
}

TEST_F(StoreTest, CreationIsAllOrNothing) {
    // A campaign with no recipients is allowed and gets total 0 and the default status running.
    const std::int64_t empty = create_campaign({{"uuid", "00000000000000aa"}}, {});
    EXPECT_EQ(get_campaign(empty).value()["total"], 0);
    EXPECT_EQ(get_campaign(empty).value()["status"], "running");
    EXPECT_TRUE(get_recipients(empty).empty());

    // A reused uuid and an unknown mode are both refused by the database, and the counts after
    // them show that neither failure leaves a campaign row or any recipient row.
    EXPECT_THROW(create_campaign({{"uuid", "00000000000000aa"}}, entries({"", ""})), SQLite::Exception);
    EXPECT_THROW(create_campaign({{"mode", "smoke signals"}}, entries({""})), SQLite::Exception);
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM wa_campaigns"), 1);
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM wa_campaign_recipients"), 0);
}

TEST_F(StoreTest, UpdatesWriteOnlyWhitelistedColumns) {
    const std::int64_t cid = create_campaign({{"name", "a"}}, entries({""}));
    const Json before = get_campaign(cid).value();
    // Only whitelisted keys are written: uuid and the key that looks like SQL are dropped rather
    // than used as column names, so once status is restored the row equals its earlier copy.
    update_campaign(cid, {{"status", "paused"}, {"uuid", "ffffffffffffffff"}, {"name; DROP TABLE x", 1}});
    Json after = get_campaign(cid).value();
    EXPECT_EQ(after["status"], "paused");
    after["status"] = before["status"];
    EXPECT_EQ(after, before);

    // A call with no writable key, or an empty object, changes nothing and does not throw.
    update_campaign(cid, {{"nothing", "writable"}});
    update_campaign(cid, Json::object());
    EXPECT_EQ(get_campaign(cid).value()["status"], "paused");

    // An object for a JSON column is stored as serialized text and read back parsed, null stores
    // NULL, and a string is stored as given, so schedule_json reads back as the plain string.
    update_campaign(cid, {{"header_media", {{"id", "m1"}, {"kind", "görsel"}}}, {"pause_reason", nullptr},
                          {"schedule_json", "not json"}});
    const Json campaign = get_campaign(cid).value();
    EXPECT_EQ(campaign["header_media"], (Json{{"id", "m1"}, {"kind", "görsel"}}));
    EXPECT_EQ(raw_value("SELECT header_media FROM wa_campaigns WHERE id = ?", {cid}), R"({"id": "m1", "kind": "görsel"})");
    EXPECT_TRUE(campaign["pause_reason"].is_null());
    EXPECT_EQ(campaign["schedule_json"], "not json");  // left as stored

    const std::int64_t rid = get_recipients(cid)[0]["id"];
    // params_json accepts an object that reads back as params, while the defer_until, cloned_to
    // and phone_e164 entries leave their columns as they were.
    update_recipient(rid, {{"status", "sent"}, {"wamid", "w1"}, {"params_json", {{"1", "x"}}}, {"defer_until", "x"},
                           {"cloned_to", 5}, {"phone_e164", "1"}});
    const Json row = get_recipient(rid).value();
    EXPECT_EQ(row["status"], "sent");
    EXPECT_EQ(row["params"], (Json{{"1", "x"}}));
    EXPECT_TRUE(row["defer_until"].is_null());
    EXPECT_TRUE(row["cloned_to"].is_null());
    EXPECT_EQ(row["phone_e164"], "905320000001");
}

TEST_F(StoreTest, CountsTotalsAndCredits) {
    const std::int64_t cid = create_campaign({}, entries({"", "", "", "skipped"}));
    const std::vector<Json> rows = get_recipients(cid);
    update_recipient(rows[0]["id"], {{"status", "read"}});
    update_recipient(rows[1]["id"], {{"status", "retry"}});
    update_recipient(rows[2]["id"], {{"status", "odd"}});
    const Json counts = campaign_counts(cid);
    // Each status has its own count, and an unrecognised one such as odd appears only in total;
    // sent_total and delivered_total both include the read row, and the retry row is the one
    // remaining.
    EXPECT_EQ(counts, (Json{{"queued", 0}, {"sending", 0}, {"sent", 0}, {"delivered", 0}, {"read", 1}, {"failed", 0},
                            {"unknown", 0}, {"skipped", 1}, {"retry", 1}, {"total", 4}, {"sent_total", 1},
                            {"delivered_total", 1}, {"remaining", 1}}));
    // refresh_campaign_totals returns the same counts and writes them to the campaign, with sent
    // and delivered taken from the cumulative totals.
    EXPECT_EQ(refresh_campaign_totals(cid), counts);
    const Json campaign = get_campaign(cid).value();
    EXPECT_EQ(campaign["sent"], 1);
    EXPECT_EQ(campaign["delivered"], 1);
    EXPECT_EQ(campaign["read_count"], 1);
    EXPECT_EQ(campaign["total"], 4);

}

// A row's outcome and its charge are written together; amounts that are no charge add nothing.
TEST_F(StoreTest, ChargedUpdateAddsTheCreditsWithTheRow) {
    const std::int64_t cid = create_campaign({}, entries({"", ""}));
    const std::vector<Json> rows = get_recipients(cid);
    const auto credits = [&] { return get_campaign(cid).value()["credits_used"]; };
    // Zero, a missing amount, infinity and NaN each add nothing to credits_used, yet the row's
    // field update is still applied.
    for (const std::optional<double> none : {std::optional<double>(0.0), std::optional<double>(),
                                             std::optional<double>(std::numeric_limits<double>::infinity()),
                                             std::optional<double>(std::numeric_limits<double>::quiet_NaN())}) {
        update_recipient_charged(rows[0]["id"], {{"status", "sending"}}, cid, none);
        EXPECT_EQ(credits(), 0.0);
    }
    EXPECT_EQ(get_recipient(rows[0]["id"]).value()["status"], "sending");
    update_recipient_charged(rows[0]["id"], {{"status", "sent"}, {"wamid", "w1"}}, cid, 0.5);
    // An empty field object still adds its amount and leaves the row queued, so 0.5 plus 0.5 gives
    // 1.0.
    update_recipient_charged(rows[1]["id"], Json::object(), cid, 0.5);
    EXPECT_EQ(credits(), 1.0);
    EXPECT_EQ(get_recipient(rows[0]["id"]).value()["status"], "sent");
    EXPECT_EQ(get_recipient(rows[0]["id"]).value()["wamid"], "w1");
    EXPECT_EQ(get_recipient(rows[1]["id"]).value()["status"], "queued");
}

TEST_F(StoreTest, CountsOfSeveralCampaignsComeInTheOrderAsked) {
    const std::int64_t a = create_campaign({}, entries({"", "skipped"}));
    const std::int64_t b = create_campaign({}, entries({"", "", ""}));
    update_recipient(get_recipients(b)[0]["id"], {{"status", "failed"}});
    // Results follow the request one for one: a repeated id repeats its counts, and an id with no
    // campaign gives zero counts instead of being dropped.
    const std::vector<Json> counts = campaign_counts(std::vector<std::int64_t>{b, 999999, a, b});
    ASSERT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts[0], campaign_counts(b));
    EXPECT_EQ(counts[0]["failed"], 1);
    EXPECT_EQ(counts[1]["total"], 0);  // no such campaign: nothing counted
    EXPECT_EQ(counts[2], campaign_counts(a));
    EXPECT_EQ(counts[3], counts[0]);
    EXPECT_TRUE(campaign_counts(std::vector<std::int64_t>{}).empty());
}

TEST_F(StoreTest, ListsNewestFirst) {
    const ManualClock clock(istanbul(2025, 3, 10, 12, 0, 0));
    const std::int64_t old = create_campaign({{"started_at", "2025-03-01 12:00:00"}, {"status", "completed"}}, {}, clock);
    const std::int64_t week = create_campaign({{"started_at", "2025-03-03 12:00:00"}, {"status", "paused"}}, {}, clock);
    // A campaign created without started_at takes the clock time, which makes it the newest here.
    const std::int64_t now = create_campaign({}, {}, clock);
    auto ids = [](const std::vector<Json>& rows) {
        std::vector<std::int64_t> out;
        for (const Json& r : rows) out.push_back(r["id"]);
        return out;
    };
    EXPECT_EQ(ids(list_campaigns()), (std::vector<std::int64_t>{now, week, old}));
    EXPECT_EQ(ids(list_campaigns(2)), (std::vector<std::int64_t>{now, week}));
    // The completed campaign is left out of the active list, while the running and paused ones
    // stay.
    EXPECT_EQ(ids(active_campaigns()), (std::vector<std::int64_t>{now, week}));
    // The window is inclusive: the campaign started exactly seven days before the clock is in the
    // 7-day list but not the 6-day one.
    EXPECT_EQ(ids(recent_campaigns(7, clock)), (std::vector<std::int64_t>{now, week}));
    EXPECT_EQ(ids(recent_campaigns(6, clock)), (std::vector<std::int64_t>{now}));
    EXPECT_FALSE(get_campaign(999).has_value());
    EXPECT_FALSE(get_recipient(999).has_value());
}

TEST_F(StoreTest, CloneMarksSurviveDeletionButNotDiscard) {
    const std::int64_t source = create_campaign({}, entries({"failed", "failed", "sent"}));
    const std::vector<Json> rows = get_recipients(source);
    const std::vector<std::int64_t> failed = {rows[0]["id"], rows[1]["id"]};
    auto marks = [&] {
        std::vector<Json> out;
        for (const Json& r : get_recipients(source)) out.push_back(r["cloned_to"]);
        return out;
    };

    const std::int64_t discarded = create_campaign({{"status", "paused"}}, entries({"", ""}));
    mark_cloned(failed, discarded);
    EXPECT_EQ(marks(), (std::vector<Json>{discarded, discarded, nullptr}));
    // discard_clone removes the clone and its recipient rows and also sets the source rows'
    // cloned_to back to null.
    discard_clone(discarded);
    EXPECT_EQ(marks(), (std::vector<Json>{nullptr, nullptr, nullptr}));
    EXPECT_FALSE(get_campaign(discarded).has_value());
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM wa_campaign_recipients WHERE campaign_id = ?", {discarded}), 0);

    const std::int64_t deleted = create_campaign({{"status", "paused"}}, entries({"", ""}));
    mark_cloned(failed, deleted);
    // delete_campaign removes the campaign and its rows too, but leaves the source marks naming
    // the deleted id; the source's own three rows are untouched.
    delete_campaign(deleted);
    EXPECT_EQ(marks(), (std::vector<Json>{deleted, deleted, nullptr}));
    EXPECT_FALSE(get_campaign(deleted).has_value());
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM wa_campaign_recipients WHERE campaign_id = ?", {deleted}), 0);
    EXPECT_EQ(get_recipients(source).size(), 3u);
}

TEST_F(StoreTest, FailedDiscardKeepsTheMarks) {
    const std::int64_t source = create_campaign({}, entries({"failed"}));
    const std::int64_t clone = create_campaign({}, entries({""}));
    const std::int64_t rid = get_recipients(source)[0]["id"];
    mark_cloned({rid}, clone);
    // With the campaign delete made to fail, the marks and the clone's rows both remain, so the
    // clearing and deletions of discard_clone roll back together.
    raw_exec("CREATE TRIGGER keep_campaigns BEFORE DELETE ON wa_campaigns BEGIN SELECT RAISE(ABORT, 'kept'); END");
    EXPECT_THROW(discard_clone(clone), SQLite::Exception);
    EXPECT_EQ(get_recipient(rid).value()["cloned_to"], clone);
    EXPECT_EQ(get_recipients(clone).size(), 1u);
}

TEST_F(StoreTest, RecipientPagesInListOrder) {
    const std::int64_t cid = create_campaign({}, entries({"", "skipped", "", "", "skipped"}));
    auto seqs = [](const std::vector<Json>& rows) {
        std::vector<int> out;
        for (const Json& r : rows) out.push_back(r["seq"]);
        return out;
    };
    // The arguments after the id act as offset, limit and status; the offset counts within the
    // filtered rows, so queued seqs 1, 3 and 4 with offset 1 give 3 and 4.
    EXPECT_EQ(seqs(get_recipients(cid, 1, 2)), (std::vector<int>{2, 3}));
    EXPECT_EQ(seqs(get_recipients(cid, 0, 200, "skipped")), (std::vector<int>{2, 5}));
    EXPECT_EQ(seqs(get_recipients(cid, 1, 200, "queued")), (std::vector<int>{3, 4}));
}

}  // namespace
}  // namespace qv::whatsapp_api::store::test
