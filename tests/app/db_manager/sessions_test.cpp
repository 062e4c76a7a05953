/*
 * Tests the session store: creating and reading sessions, status and progress updates, the
 * skipped-query list, deletion, and the push bookkeeping of pushed keys, push progress, rejections
 * and push pages. Each test calls init_db(true) and clears the dedup cache before it runs, and
 * clears the cache again afterwards, so no test sees keys cached by another. Records are inserted
 * directly through run_write, so the tests rest only on the session and push functions. Many
 * checks read columns back with raw_value or raw_row to see the stored text, not only what the
 * getters return.
 */
#include "app/db_manager/sessions.h"

#include <gtest/gtest.h>

#include "app/common/clock.h"
#include "app/db_manager/businesses.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/schema.h"
#include "store_test_util.h"

namespace qv::db_manager {
namespace {

using test::raw_exec;
using test::raw_row;
using test::raw_value;

class Sessions : public ::testing::Test {
protected:
    void SetUp() override {
        init_db(true);
        clear_dedup_cache();
    }
    void TearDown() override { clear_dedup_cache(); }
    // Passes only the five leading arguments; such a session keeps a NULL queries_json, which
    // CreateStoresJsonAndNulls checks.
    static std::int64_t make(std::string_view name = "s") {
        return create_session(name, 0, Json::array(), Json::array(), Json::array());
    }
    // Rows written directly, in one transaction: the insert path has its own tests.
    static void add_records(std::int64_t session, int n, std::string_view prefix = "p") {
        run_write([&](SQLite::Database& db) {
            // Each place_id is the prefix plus the index, "p0", "p1" and so on, which the push
            // tests then use as pushed keys.
            for (int i = 0; i < n; ++i)
                execute(db, "INSERT INTO businesses (session_id, title, place_id) VALUES (?, 't', ?)",
                        {session, std::string(prefix) + std::to_string(i)});
        });
    }
};

TEST_F(Sessions, CreateStoresJsonAndNulls) {
    // Empty strings for grid_bbox and grid_cell, and no form_state, leave all three columns NULL.
    const std::int64_t a = create_session("Kafeler — İzmir", 4, Json::array({"kafe", "çay"}), Json::array({"Türkiye"}),
                                          Json::array(), Json::array(), "", "");
    const std::int64_t b = create_session("b", 2, Json::array({"x"}), Json::array(), Json::array({"Bursa"}),
                                          Json::array({"x Bursa"}), "40,29,41,30", "0.01", Json{{"mode", "full"}});
    const Json ra = *get_session(a);
    EXPECT_EQ(ra["name"], "Kafeler — İzmir");
    EXPECT_EQ(ra["status"], "running");
    // Lists come back as their stored JSON text, with ", " between items.
    EXPECT_EQ(ra["keywords"], R"(["kafe", "çay"])");
    EXPECT_EQ(ra["countries"], R"(["Türkiye"])");
    EXPECT_EQ(ra["queries_json"], "[]");
    EXPECT_TRUE(ra["grid_bbox"].is_null());
    EXPECT_TRUE(ra["grid_cell"].is_null());
    EXPECT_TRUE(ra["form_state"].is_null());
    const Json rb = *get_session(b);
    EXPECT_EQ(rb["grid_bbox"], "40,29,41,30");
    EXPECT_EQ(rb["form_state"], R"({"mode": "full"})");
    // No queries list is given here, so the column stays NULL, unlike the empty array given for a.
    EXPECT_TRUE((*get_session(make()))["queries_json"].is_null());
    EXPECT_FALSE(get_session(999));

    // Backdating b makes it the oldest of the three sessions, so the newest-first listing puts it
    // last.
    raw_exec("UPDATE sessions SET created_at = '2020-01-01 00:00:00' WHERE id = ?", {b});
    const std::vector<Json> all = get_all_sessions();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back()["id"], b) << "oldest last";
}

TEST_F(Sessions, StatusProgressAndSkipped) {
    const std::int64_t id = make();
    for (const char* status : {"paused", "running", "cancelled", "completed", "interrupted"}) {
        update_session_status(id, status);
        EXPECT_EQ((*get_session(id))["status"], status);
    }
    update_session_progress(id, 7);
    // Progress sets the count to 7 and the increment adds one, giving 8.
    increment_completed_queries(id);
    EXPECT_EQ((*get_session(id))["completed_queries"], 8);

    EXPECT_TRUE(get_session_skipped(id).empty()) << "NULL column";
    update_session_skipped(id, {"kafe İzmir", "çay"});
    EXPECT_EQ(raw_value("SELECT skipped_queries FROM sessions"), R"(["kafe İzmir", "çay"])");
    EXPECT_EQ(get_session_skipped(id), (std::vector<std::string>{"kafe İzmir", "çay"}));
    // With no list given, the column holds "[]" rather than NULL.
    update_session_skipped(id);
    EXPECT_EQ(raw_value("SELECT skipped_queries FROM sessions"), "[]");

    // Items that are not strings are read as text ("None", "True", "1.0"); an object, invalid JSON
    // or empty text all read as an empty list.
    const std::pair<const char*, std::vector<std::string>> stored[] = {
        {R"([1, "a", null, 1.0, true])", {"1", "a", "None", "1.0", "True"}},
        {R"({"a": 1})", {}},
        {"not json", {}},
        {"", {}},
    };
    for (const auto& [text, expected] : stored) {
        raw_exec("UPDATE sessions SET skipped_queries = ?", {text});
        EXPECT_EQ(get_session_skipped(id), expected) << text;
    }
    EXPECT_TRUE(get_session_skipped(999).empty());

    // The processed prefix and the skipped list change together or not at all.
    update_session_resume_point(id, 12, {"çay"});
    EXPECT_EQ((*get_session(id))["completed_queries"], 12);
    EXPECT_EQ(raw_value("SELECT skipped_queries FROM sessions"), R"(["çay"])");
    {
        // A short busy timeout makes the blocked write fail quickly instead of waiting for the
        // lock.
        ScopedBusyTimeout short_wait(std::chrono::milliseconds(20));
        SQLite::Database holder(DB_PATH().string(), SQLite::OPEN_READWRITE);
        // Another connection holds the write lock, so the resume-point write throws, and the
        // checks after the block show that neither the count nor the list changed.
        holder.exec("BEGIN IMMEDIATE");
        EXPECT_THROW(update_session_resume_point(id, 20, {}), SQLite::Exception);
        holder.exec("ROLLBACK");
    }
    EXPECT_EQ((*get_session(id))["completed_queries"], 12);
    EXPECT_EQ(raw_value("SELECT skipped_queries FROM sessions"), R"(["çay"])");
}

TEST_F(Sessions, DeleteCascadesButKeepsPushProgress) {
    const std::int64_t id = make();
    add_records(id, 3);
    add_pushed_keys(id, {"p0"});
    set_push_upto(id, 2);
    // Records and pushed keys go with the session, while its push_progress row stays with upto_id
    // 2.
    delete_session(id);
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM businesses"), 0);
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM pushed_records"), 0);
    EXPECT_EQ(raw_value("SELECT upto_id FROM push_progress"), 2);
}

TEST_F(Sessions, PushedKeysAndUnpushedCount) {
    const std::int64_t id = make();
    add_records(id, 4);
    raw_exec("INSERT INTO businesses (session_id, title) VALUES (?, 'no place id')", {id});
    // Empty keys are dropped, so nothing is stored.
    add_pushed_keys(id, {"", ""});
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM pushed_records"), 0);
    // Repeated keys are stored once; the fallback key is kept as given.
    add_pushed_keys(id, {"p0", "", "p1", "p0", "fb:no place id|"});
    add_pushed_keys(id, {"p1"});
    EXPECT_EQ(get_pushed_keys(id), (std::unordered_set<std::string>{"p0", "p1", "fb:no place id|"}));
    // The second argument bounds the ids counted: ids up to 3 cover p0, p1 and p2, so only p2
    // counts, and 0 or nullopt count nothing.
    EXPECT_EQ(count_unpushed(id, 5), 3) << "p2, p3 and the record pushed under a fallback key";
    EXPECT_EQ(count_unpushed(id, 3), 1);
    EXPECT_EQ(count_unpushed(id, 0), 0);
    EXPECT_EQ(count_unpushed(id, std::nullopt), 0);
}

TEST_F(Sessions, PushProgressAndRejection) {
    const std::int64_t id = make();
    set_push_upto(id, 80);
    // A 500-character reason is stored cut to its first 300 characters.
    mark_push_rejected(id, std::string(500, 'r'));
    Json row = raw_row("SELECT * FROM push_progress");
    EXPECT_EQ(row["upto_id"], 80);
    EXPECT_EQ(row["reject_reason"], std::string(300, 'r'));
    EXPECT_NEAR(row["rejected_at"].get<double>(), unix_time(), 5.0);
    // A lower mark never moves upto_id back from 80, yet it still clears the rejection.
    set_push_upto(id, 50);
    row = raw_row("SELECT * FROM push_progress");
    EXPECT_EQ(row["upto_id"], 80);
    EXPECT_TRUE(row["rejected_at"].is_null());
    EXPECT_TRUE(row["reject_reason"].is_null());

    const std::int64_t other = make();
    // With no prior progress and no reason, the row is made with upto_id 0 and an empty reason,
    // and a nullopt mark leaves it at 0.
    mark_push_rejected(other);
    row = raw_row("SELECT * FROM push_progress WHERE session_id = ?", {other});
    EXPECT_EQ(row["upto_id"], 0);
    EXPECT_EQ(row["reject_reason"], "");
    set_push_upto(other, std::nullopt);
    EXPECT_EQ(raw_value("SELECT upto_id FROM push_progress WHERE session_id = ?", {other}), 0);
}

TEST_F(Sessions, NeedingPushSeedsOnceAndBacksOffRejections) {
    const std::int64_t done = make("done");
    add_records(done, 100, "d");
    update_session_status(done, "completed");
    const std::int64_t paused = make("paused");
    add_records(paused, 2, "p");
    update_session_status(paused, "paused");
    const std::int64_t pushed_some = make("completed, some keys pushed");
    add_records(pushed_some, 2, "k");
    update_session_status(pushed_some, "completed");
    add_pushed_keys(pushed_some, {"k0"});
    const std::int64_t empty = make("completed, no records");
    update_session_status(empty, "completed");
    // A NULL status keeps this session out of the candidates.
    raw_exec("UPDATE sessions SET status = NULL WHERE id = ?", {empty});

    // The first call seeds progress: done, completed with no pushed keys, gets upto_id 100, its
    // highest id, and so drops out, while pushed_some already has keys and is not seeded.
    EXPECT_EQ(get_sessions_needing_push(), (std::vector<std::int64_t>{paused, pushed_some}));
    EXPECT_EQ(raw_value("SELECT upto_id FROM push_progress WHERE session_id = ?", {done}), 100);
    EXPECT_EQ(raw_value("SELECT value FROM app_settings WHERE key = 'push_progress_seeded'"), "1");

    // Seeded once: a session finished later is a candidate.
    const std::int64_t later = make("later");
    add_records(later, 1, "l");
    update_session_status(later, "completed");
    EXPECT_EQ(get_sessions_needing_push(), (std::vector<std::int64_t>{paused, pushed_some, later}));

    add_records(done, 1, "new");
    mark_push_rejected(done, "quota");
    // The rejection is backdated two hours, so a 21600-second back-off still excludes done, while
    // 0 or a negative back-off includes it.
    raw_exec("UPDATE push_progress SET rejected_at = ? WHERE session_id = ?", {unix_time() - 7200, done});
    EXPECT_EQ(get_sessions_needing_push(21600), (std::vector<std::int64_t>{paused, pushed_some, later}));
    EXPECT_EQ(get_sessions_needing_push(0), (std::vector<std::int64_t>{done, paused, pushed_some, later}));
    EXPECT_EQ(get_sessions_needing_push(-5), (std::vector<std::int64_t>{done, paused, pushed_some, later}));
    // Raising upto_id to done's highest id also clears its rejection, so done drops out now
    // because it has no record past the mark.
    set_push_upto(done, get_max_business_id(done));
    EXPECT_EQ(get_sessions_needing_push(21600), (std::vector<std::int64_t>{paused, pushed_some, later}));
    // A session with no records reads 0 as its highest id.
    EXPECT_EQ(get_max_business_id(empty), 0);
}

TEST_F(Sessions, PushPages) {
    const std::int64_t id = make();
    add_records(id, 401);
    // Record 402 has an empty title, so its name, phone and category must come from raw_data.
    raw_exec("INSERT INTO businesses (session_id, title, category, raw_data) VALUES (?, '', 'hotel', ?)",
             {id, R"({"name": "Otel Ada", "phones": ["1"]})"});  // 402: no title in the row
    add_pushed_keys(id, {"p1"});

    std::vector<std::size_t> sizes;
    std::vector<std::int64_t> ids;
    // 402 records up to id 402, less p1 (id 2), leave 401, read in pages of 200, 200 and 1.
    PushPages pages = iter_businesses_for_push(id, 200, 402);
    for (std::vector<Json> page = pages.next(); !page.empty(); page = pages.next()) {
        sizes.push_back(page.size());
        for (const Json& r : page) ids.push_back(r["id"]);
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 1}));
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 0) << "p1 was pushed";
    EXPECT_TRUE(pages.next().empty());

    PushPages tail = iter_businesses_for_push(id, 0, std::nullopt);
    std::vector<Json> page = tail.next();
    ASSERT_EQ(page.size(), 1u) << "a page size of 0 reads one record a page";
    EXPECT_EQ(page[0]["id"], 1);
    EXPECT_FALSE(page[0].contains("raw_data"));
    // A record with a title carries 14 fields and no raw_data.
    EXPECT_EQ(page[0].size(), 14u);

    PushPages last = iter_businesses_for_push(id, 10, std::nullopt);
    Json untitled;
    for (std::vector<Json> p = last.next(); !p.empty(); p = last.next())
        if (p.back()["id"] == 402) untitled = p.back();
    EXPECT_EQ(untitled["title"], "Otel Ada");
    EXPECT_EQ(untitled["phone"], "1");
    EXPECT_EQ(untitled["category"], "Otel");
    EXPECT_TRUE(untitled.contains("raw_data"));
}

}  // namespace
}  // namespace qv::db_manager
