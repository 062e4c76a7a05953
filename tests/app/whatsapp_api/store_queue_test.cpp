// The recipient queue, delivery statuses and the local send history.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "store_fixture.h"

namespace qv::whatsapp_api::store::test {
namespace {

using namespace std::chrono_literals;

// Maps a 1-based seq to its recipient id by indexing get_recipients, which returns rows in seq
// order.
std::int64_t rid_of(std::int64_t cid, int seq) { return get_recipients(cid)[static_cast<std::size_t>(seq - 1)]["id"]; }

TEST_F(StoreTest, QueueTakesDueRowsFirstThenRetries) {
    const ManualClock clock(istanbul(2025, 3, 3, 10, 0, 0));
    // Seqs 1 and 6 are retries, 2 is skipped, 3 is queued but deferred to the next morning, 4
    // failed and 5 queued; next_recipient's second argument acts as the attempt limit.
    std::vector<Json> list = entries({"retry", "skipped", "", "failed", "", "retry"});
    list[2]["defer_until"] = "2025-03-04 09:00:00";
    const std::int64_t cid = create_campaign({}, list, clock);
    update_recipient(rid_of(cid, 1), {{"attempts", 1}});
    update_recipient(rid_of(cid, 6), {{"attempts", 6}});

    // A due queued row goes before any retry, so seq 5 comes first though seq 1 is earlier in the
    // list.
    EXPECT_EQ(next_recipient(cid, 6, clock).value()["seq"], 5);
    update_recipient(rid_of(cid, 5), {{"status", "sent"}});
    EXPECT_EQ(next_recipient(cid, 6, clock).value()["seq"], 1);  // retries go while the deferred row waits
    // earliest_deferred gives the nearest future defer time, here seq 3's.
    EXPECT_EQ(earliest_deferred(cid, clock), "2025-03-04 09:00:00");

    update_recipient(rid_of(cid, 1), {{"status", "failed"}});
    EXPECT_FALSE(next_recipient(cid, 6, clock).has_value());  // seq 6 has no attempt left
    // Raising the limit to 7 lets the row with 6 attempts through, so a retry is taken only while
    // its attempts are below the limit.
    EXPECT_EQ(next_recipient(cid, 7, clock).value()["seq"], 6);

    const ManualClock tomorrow(istanbul(2025, 3, 4, 9, 0, 0));
    // At exactly 09:00 the deferred row is due, and earliest_deferred ignores defer times that are
    // no longer in the future.
    EXPECT_EQ(next_recipient(cid, 6, tomorrow).value()["seq"], 3);
    EXPECT_FALSE(earliest_deferred(cid, tomorrow).has_value());

    // Clearing the defer with no value or with an empty string makes seq 3 due at once.
    set_defer(rid_of(cid, 3), std::nullopt);
    EXPECT_EQ(next_recipient(cid, 6, clock).value()["seq"], 3);
    set_defer(rid_of(cid, 3), "");
    EXPECT_EQ(next_recipient(cid, 6, clock).value()["seq"], 3);

    // Only seq 6 has reached the limit of 6, seq 1 being failed already; it turns failed with a
    // generic message and the clock's time as failed_at.
    EXPECT_EQ(exhausted_retries_to_failed(cid, 6, clock), 1);
    const Json exhausted = get_recipient(rid_of(cid, 6)).value();
    EXPECT_EQ(exhausted["status"], "failed");
    EXPECT_EQ(exhausted["error_message"], "retries exhausted");
    EXPECT_EQ(exhausted["failed_at"], "2025-03-03 10:00:00");

    const std::int64_t empty = create_campaign({}, {});
    EXPECT_FALSE(next_recipient(empty).has_value());
    EXPECT_FALSE(earliest_deferred(empty).has_value());
}

// With the default limit, six attempts count as exhausted and five do not, and an error_message
// already set is kept.
TEST_F(StoreTest, ExhaustedRetriesKeepTheirErrorMessage) {
    const std::int64_t cid = create_campaign({}, entries({"retry", "retry"}));
    update_recipient(rid_of(cid, 1), {{"attempts", 6}, {"error_message", "rate limited"}});
    update_recipient(rid_of(cid, 2), {{"attempts", 5}});
    EXPECT_EQ(exhausted_retries_to_failed(cid), 1);
    EXPECT_EQ(get_recipient(rid_of(cid, 1)).value()["error_message"], "rate limited");
    EXPECT_EQ(get_recipient(rid_of(cid, 2)).value()["status"], "retry");
}

TEST_F(StoreTest, AttemptsAndInFlightRows) {
    ManualClock clock(istanbul(2025, 3, 3, 10, 0, 0));
    const std::int64_t cid = create_campaign({}, entries({"", ""}), clock);
    const std::int64_t rid = rid_of(cid, 2);
    // unconsume_attempt never takes attempts below 0.
    unconsume_attempt(rid);
    EXPECT_EQ(get_recipient(rid).value()["attempts"], 0);
    mark_sending(rid, clock);
    clock.advance(5s);
    mark_sending(rid, clock);
    // Two mark_sending calls count 2 attempts and move last_attempt_at to the later call; one
    // unconsume then leaves 1 with the row still sending.
    unconsume_attempt(rid);
    const Json row = get_recipient(rid).value();
    EXPECT_EQ(row["attempts"], 1);
    EXPECT_EQ(row["status"], "sending");
    EXPECT_EQ(row["last_attempt_at"], "2025-03-03 10:00:05");
    ASSERT_EQ(in_flight(cid).size(), 1u);
    EXPECT_EQ(in_flight(cid)[0]["id"], rid);
    EXPECT_EQ(unresolved_for_reconcile(cid).size(), 1u);
    update_recipient(rid, {{"status", "unknown"}});
    // An unknown row without a wamid still needs reconciling, while one with a wamid does not.
    update_recipient(rid_of(cid, 1), {{"status", "unknown"}, {"wamid", "w1"}});
    ASSERT_EQ(unresolved_for_reconcile(cid).size(), 1u);
    EXPECT_EQ(unresolved_for_reconcile(cid)[0]["id"], rid);
}

TEST_F(StoreTest, SkipBeyondKeepsTheFirstQueuedRows) {
    struct Case { std::int64_t limit; int skipped; };
    // skip_beyond keeps the first limit queued rows, deferred ones included, marks the rest
    // skipped with credit_limit and returns how many; with limit 2 seqs 3 to 5 go, giving 3, a
    // negative limit acts as 0, and 9 skips none.
    for (const Case c : {Case{2, 3}, Case{0, 5}, Case{9, 0}, Case{-1, 5}}) {
        std::vector<Json> list = entries({"", "", "", "", "", "sent"});
        list[0]["defer_until"] = "2099-01-01 00:00:00";  // deferred rows count too
        const std::int64_t cid = create_campaign({}, list);
        EXPECT_EQ(skip_beyond(cid, c.limit), c.skipped) << c.limit;
        const std::vector<Json> rows = get_recipients(cid);
        for (int i = 0; i < 5; ++i) {
            const bool skipped = i >= std::max<std::int64_t>(c.limit, 0);
            EXPECT_EQ(rows[i]["status"], skipped ? "skipped" : "queued") << c.limit << " seq " << i + 1;
            if (skipped) {
                EXPECT_EQ(rows[i]["skip_reason"], "credit_limit");
            }
        }
        EXPECT_EQ(rows[5]["status"], "sent");
    }
}

TEST_F(StoreTest, DeliveryStatusesMoveForwardOnly) {
    const std::int64_t cid = create_campaign({}, entries({"sent", "read", "sent", "skipped"}));
    update_recipient(rid_of(cid, 1), {{"wamid", "a"}, {"sent_at", "2025-03-03 10:00:00"}});
    update_recipient(rid_of(cid, 2), {{"wamid", "b"}, {"error_code", "old"}, {"meta_code", 131000}});
    update_recipient(rid_of(cid, 3), {{"wamid", "c"}, {"sent_at", "2025-03-03 10:00:00"}});
    update_recipient(rid_of(cid, 4), {{"wamid", "d"}});

    // A read report on a sent row sets read_at and fills delivered_at with the same time; the
    // later delivered report would be a step back and changes nothing.
    EXPECT_EQ(update_by_wamid("a", "read", "2025-03-03 11:00:00"), 1);
    Json a = get_recipient(rid_of(cid, 1)).value();
    EXPECT_EQ(a["status"], "read");
    EXPECT_EQ(a["read_at"], "2025-03-03 11:00:00");
    EXPECT_EQ(a["delivered_at"], "2025-03-03 11:00:00");
    EXPECT_EQ(update_by_wamid("a", "delivered", "2025-03-03 12:00:00"), 0);
    EXPECT_EQ(get_recipient(rid_of(cid, 1)).value(), a);

    // failed applies even from read: it sets failed_at and error_message, keeps the stored
    // error_code when none is given and leaves meta_code; a second failed report is a no-op.
    EXPECT_EQ(update_by_wamid("b", "failed", "2025-03-03 12:00:00", std::nullopt, "undeliverable"), 1);
    const Json b = get_recipient(rid_of(cid, 2)).value();
    EXPECT_EQ(b["status"], "failed");
    EXPECT_EQ(b["error_code"], "old");
    EXPECT_EQ(b["error_message"], "undeliverable");
    EXPECT_EQ(b["meta_code"], 131000);
    EXPECT_EQ(b["failed_at"], "2025-03-03 12:00:00");
    EXPECT_EQ(update_by_wamid("b", "failed"), 0);

    // A report equal to the current status, a return to queued, an unknown status, a report on a
    // skipped row and an unknown or empty wamid all change no rows.
    EXPECT_EQ(update_by_wamid("c", "sent", "2025-03-03 13:00:00"), 0);
    EXPECT_EQ(update_by_wamid("c", "queued"), 0);
    EXPECT_EQ(update_by_wamid("c", "bogus"), 0);
    EXPECT_EQ(update_by_wamid("d", "read"), 0);  // skipped rows never move forward
    EXPECT_EQ(update_by_wamid("nobody", "read"), 0);
    EXPECT_EQ(update_by_wamid("", "failed"), 0);
    EXPECT_EQ(get_recipient(rid_of(cid, 3)).value()["sent_at"], "2025-03-03 10:00:00");
}

// Random reports on rows of every status: the forward-only rule holds after each one.
TEST_F(StoreTest, DeliveryStatusPropertiesUnderRandomReports) {
    const std::vector<std::string> statuses = {"queued", "sending", "retry", "unknown", "sent",
                                               "delivered", "read", "failed", "skipped"};
    const std::vector<std::string> reports = {"sent", "delivered", "read", "failed", "queued", "unknown", "bogus"};
    // queued, sending, retry and unknown share rank 0; failed and skipped have no rank.
    const std::map<std::string, int> rank = {{"queued", 0}, {"sending", 0}, {"retry", 0}, {"unknown", 0},
                                             {"sent", 1},   {"delivered", 2}, {"read", 3}};
    const int rows = static_cast<int>(statuses.size());
    const std::int64_t cid = create_campaign({}, entries(statuses));
    for (int i = 1; i <= rows; ++i)
        update_recipient(rid_of(cid, i), {{"wamid", "w" + std::to_string(i % 3)}, {"error_code", "e" + std::to_string(i)}});

    // The fixed seed makes the 300 reports the same on each run.
    std::mt19937 random(40);
    ManualClock clock(istanbul(2025, 3, 3, 8, 0, 0));
    for (int step = 0; step < 300; ++step) {
        const std::string wamid = "w" + std::to_string(random() % 3);
        const std::string report = reports[random() % reports.size()];
        const bool with_error = random() % 2 == 0;
        clock.advance(1min);
        const std::vector<Json> before = get_recipients(cid);
        // No time is passed, so stamps come from the clock, which moves one minute per step.
        const int changed = update_by_wamid(wamid, report, std::nullopt,
                                            with_error ? std::optional<std::string>("new") : std::nullopt,
                                            std::nullopt, std::nullopt, clock);
        const std::vector<Json> after = get_recipients(cid);
        int seen_changes = 0;
        for (int i = 0; i < rows; ++i) {
            const Json& was = before[i];
            const Json& now = after[i];
            const std::string old_status = was["status"];
            const std::string new_status = now["status"];
            if (was != now) ++seen_changes;
            SCOPED_TRACE(report + " on " + old_status + " -> " + new_status);
            if (was["wamid"] != wamid) {
                EXPECT_EQ(now, was);
                continue;
            }
            // A failed report turns every row of the wamid to failed, skipped ones included; a row
            // not yet failed gets failed_at from the clock and a new error_code only when one is
            // given.
            if (report == "failed") {
                EXPECT_EQ(new_status, "failed");
                if (old_status != "failed") {
                    EXPECT_EQ(now["error_code"], with_error ? Json("new") : was["error_code"]);
                    EXPECT_EQ(now["failed_at"], now_iso(clock));
                } else {
                    EXPECT_EQ(now, was);
                }
                continue;
            }
            // Otherwise failed and skipped rows ignore the report, as every row does for bogus,
            // which has no rank.
            if (old_status == "failed" || old_status == "skipped" || !rank.count(report)) {
                EXPECT_EQ(now, was);
                continue;
            }
            // Rank never falls, a step's time once set never changes, and reaching read fills
            // delivered_at.
            EXPECT_GE(rank.at(new_status), rank.at(old_status));
            for (const char* column : {"sent_at", "delivered_at", "read_at"})
                if (!was[column].is_null()) {
                    EXPECT_EQ(now[column], was[column]) << column;  // a step's first time stays
                }
            if (new_status == "read" && old_status != "read") {
                EXPECT_FALSE(now["delivered_at"].is_null());
            }
        }
        // The returned count equals the number of rows whose content actually changed.
        EXPECT_EQ(changed, seen_changes);
    }
}

// Sends on one number around midnight, with rows of other numbers, statuses and a test campaign.
TEST_F(StoreTest, DailyCountFollowsTheLocalDate) {
    ManualClock clock(istanbul(2025, 3, 3, 23, 59, 0));
    const std::int64_t live = create_campaign({}, entries({"", "", "", "", "", ""}), clock);
    const std::int64_t test_campaign = create_campaign({{"is_test", true}}, entries({""}), clock);
    auto row = [&](std::int64_t cid, int seq, const Json& fields) {
        Json f = fields;
        if (!f.contains("phone_number_id")) f["phone_number_id"] = "pn1";
        update_recipient(rid_of(cid, seq), f);
    };
    row(live, 1, {{"status", "read"}, {"sent_at", "2025-03-03 23:59:59"}});            // yesterday, seen from the 4th
    row(live, 2, {{"status", "read"}, {"sent_at", "2025-03-04 08:00:00"}});
    row(live, 3, {{"status", "unknown"}, {"last_attempt_at", "2025-03-04 07:30:00"}});  // attempted this morning
    row(live, 4, {{"status", "failed"}, {"sent_at", "2025-03-04 08:00:00"}});
    row(live, 5, {{"status", "sent"}, {"sent_at", "2025-03-04 08:00:00"}, {"phone_number_id", "pn2"}});
    row(live, 6, {{"status", "sending"}, {"last_attempt_at", "2025-03-04 08:00:00"}});
    row(test_campaign, 1, {{"status", "delivered"}, {"sent_at", "2025-03-04 09:00:00"}});

    EXPECT_EQ(count_consumed_today("pn1", false, clock), 1);  // the 3rd, before midnight
    clock.advance(1min);                                       // 2025-03-04 00:00:00
    // From midnight, of the four pn1 rows dated the 4th (read, unknown, failed, sending) two are
    // counted; passing true adds the test campaign's delivered row, giving 3.
    EXPECT_EQ(count_consumed_today("pn1", false, clock), 2);
    EXPECT_EQ(count_consumed_today("pn1", true, clock), 3);
    // Counts are per number: pn2's one sent row gives 1 and a number without rows gives 0.
    EXPECT_EQ(count_consumed_today("pn2", false, clock), 1);
    EXPECT_EQ(count_consumed_today("pn3", false, clock), 0);
}

TEST_F(StoreTest, HistoryAndRecentlySentNumbers) {
    const ManualClock clock(istanbul(2025, 3, 10, 12, 0, 0));
    const std::int64_t live = create_campaign({{"template_name", "promo"}, {"template_json", {{"category", "marketing"}}}},
                                              entries({"", "", "", "", ""}), clock);
    const std::int64_t other = create_campaign({{"template_name", "notice"}, {"template_json", "not json"}},
                                               entries({""}), clock);
    const std::int64_t test_campaign = create_campaign({{"is_test", 1}, {"template_name", "t"}}, entries({""}), clock);
    update_recipient(rid_of(live, 1), {{"status", "read"}, {"sent_at", "2025-03-10 08:00:00"}});
    update_recipient(rid_of(live, 2), {{"status", "unknown"}, {"last_attempt_at", "2025-03-10 09:00:00"}});
    update_recipient(rid_of(live, 3), {{"status", "sent"}, {"sent_at", "2025-03-09 11:00:00"}});  // 25 hours ago
    update_recipient(rid_of(live, 4), {{"status", "failed"}, {"sent_at", "2025-03-10 08:00:00"}});
    update_recipient(rid_of(other, 1), {{"status", "delivered"}, {"sent_at", "2025-03-10 10:00:00"}});
    update_recipient(rid_of(test_campaign, 1), {{"status", "sent"}, {"sent_at", "2025-03-10 10:00:00"}});

    // Keys each history row as phone@sent_at in a multiset, so the same phone at two times counts
    // twice.
    auto phones_of = [](std::vector<Json> history) {
        std::multiset<std::string> out;
        for (const Json& h : history) out.insert(h["phone_e164"].get<std::string>() + "@" + h["sent_at"].get<std::string>());
        return out;
    };
    using Set = std::multiset<std::string>;
    // The unknown row is listed with its last_attempt_at as sent_at, while the failed row, the
    // still queued row and the test campaign's row are left out.
    EXPECT_EQ(phones_of(recent_history(0, false, std::nullopt, std::nullopt, clock)),
              (Set{"905320000001@2025-03-10 08:00:00", "905320000002@2025-03-10 09:00:00",
                   "905320000001@2025-03-10 10:00:00"}));  // one day back
    // Two days reach back to the sent row of 25 hours before, giving 4.
    EXPECT_EQ(recent_history(2, false, std::nullopt, std::nullopt, clock).size(), 4u);
    // With the flag set, only the test campaign's row is listed.
    EXPECT_EQ(phones_of(recent_history(1, true, std::nullopt, std::nullopt, clock)),
              (Set{"905320000001@2025-03-10 10:00:00"}));
    // Passing live's id leaves only the other campaign's row, so that argument drops the named
    // campaign; a phone keeps only that phone's rows.
    EXPECT_EQ(phones_of(recent_history(1, false, live, std::nullopt, clock)), (Set{"905320000001@2025-03-10 10:00:00"}));
    EXPECT_EQ(phones_of(recent_history(1, false, std::nullopt, "905320000002", clock)),
              (Set{"905320000002@2025-03-10 09:00:00"}));

    // Each history row carries its campaign's template_name and the category from template_json in
    // upper case, or an empty string when template_json does not parse.
    for (const Json& h : recent_history(1, false, std::nullopt, std::nullopt, clock)) {
        if (h["campaign_id"] == live) {
            EXPECT_EQ(h["template_name"], "promo");
            EXPECT_EQ(h["category"], "MARKETING");
        } else {
            EXPECT_EQ(h["template_name"], "notice");
            EXPECT_EQ(h["category"], "");
        }
    }

    // Unlike recent_history, zero days gives no phones here; the unknown and failed rows' phones
    // never appear, and two days bring in the row of 25 hours before.
    EXPECT_TRUE(recent_sent_phones(0, clock).empty());
    EXPECT_EQ(recent_sent_phones(1, clock), (std::set<std::string>{"905320000001"}));  // not the unknown row
    EXPECT_EQ(recent_sent_phones(2, clock), (std::set<std::string>{"905320000001", "905320000003"}));
}

}  // namespace
}  // namespace qv::whatsapp_api::store::test
