/*
 * Tests the business reads (paged search, totals, counts, lookups by id and a snapshot stream) and
 * the repair that fills empty columns from raw_data. The fixture starts from a fresh database with
 * a cleared dedup cache and two empty sessions, s1 and s2, so every read can be checked to stay
 * within its session. put inserts rows directly, so ids follow insertion order from 1. Searches
 * are compared with a plain LIKE reference under both read plans, which
 * detail::ScopedScanSessionsUpTo selects by session size: -1 sends every qualifying search to the
 * index, and a very large bound reads the records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "app/common/paths.h"
#include "app/db_manager/businesses.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/repair.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "store_test_util.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace qv::db_manager {
namespace {

using test::raw_exec;
using test::raw_row;
using test::raw_value;

class Store : public ::testing::Test {
protected:
    void SetUp() override {
        init_db(true);
        clear_dedup_cache();
        s1 = create_session("s1", 0, Json::array(), Json::array(), Json::array());
        s2 = create_session("s2", 0, Json::array(), Json::array(), Json::array());
    }
    void TearDown() override { clear_dedup_cache(); }
    // Inserts rows directly: column values as given, the rest NULL.
    static void put(std::int64_t session, const Json& columns) {
        std::string names = "session_id", marks = "?";
        Params params{session};
        for (const auto& [name, value] : columns.items()) {
            names += ", " + name;
            marks += ", ?";
            params.push_back(value);
        }
        raw_exec("INSERT INTO businesses (" + names + ") VALUES (" + marks + ")", params);
    }
    // A non-string title, such as NULL, shows as "?" so the rows can still be compared.
    static std::vector<std::string> titles(const std::vector<Json>& records) {
        std::vector<std::string> out;
        for (const Json& r : records) out.push_back(r["title"].is_string() ? r["title"].get<std::string>() : "?");
        return out;
    }
    std::int64_t s1 = 0, s2 = 0;
};

// ---- reads ---------------------------------------------------------------------------------------

TEST_F(Store, SearchIsALikePatternAsTyped) {
    put(s1, {{"title", "Kafe 50%"}, {"phone", ""}});
    put(s1, {{"title", "abc"}, {"address", "x"}});
    put(s1, {{"title", "istanbul çay"}, {"website", "https://CAY.example"}});
    put(s1, {{"title", "Börek"}, {"phone", "0212 150 00 00"}});
    put(s2, {{"title", "abc"}});
    struct Case {
        const char* search;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"", {"Kafe 50%", "abc", "istanbul çay", "Börek"}},
        {"50%", {"Kafe 50%", "Börek"}},  // "%" is a wildcard: "150 00" matches
        {"a_c", {"abc"}},
        {"ABC", {"abc"}},                // ASCII letters ignore case
        {"cay.EX", {"istanbul çay"}},
        {"İstanbul", {}},                // non-ASCII letters do not
        {"ÇAY", {}},
        {" abc", {}},                    // not trimmed
    };
    for (const auto& c : cases) {
        const BusinessPage page = get_businesses_page(s1, 0, 200, c.search);
        EXPECT_EQ(titles(page.records), c.titles) << c.search;
        // The page size of 200 covers every match, so the page, its total and the separate total
        // must all agree.
        EXPECT_EQ(page.total, static_cast<std::int64_t>(c.titles.size())) << c.search;
        EXPECT_EQ(get_businesses_total(s1, c.search), static_cast<std::int64_t>(c.titles.size())) << c.search;
    }
}

// The ids a plain LIKE over the four columns finds: what every search must return, however it is read.
std::vector<std::int64_t> like_ids(std::int64_t session, const std::string& search) {
    SQLite::Database db = get_connection();
    // The search is wrapped in "%" without escaping, so any "%" or "_" inside it stays a wildcard.
    const std::string pattern = "%" + search + "%";
    std::vector<std::int64_t> ids;
    for (const Json& row : query_all(db,
                                     "SELECT id FROM businesses WHERE session_id = ? AND (title LIKE ? OR "
                                     "address LIKE ? OR phone LIKE ? OR website LIKE ?) ORDER BY id",
                                     {session, pattern, pattern, pattern, pattern}))
        ids.push_back(row["id"].get<std::int64_t>());
    return ids;
}

std::vector<std::int64_t> ids_of(const std::vector<Json>& records) {
    std::vector<std::int64_t> out;
    for (const Json& r : records) out.push_back(r["id"].get<std::int64_t>());
    return out;
}

// Searches long enough for the search index find exactly what the plain LIKE finds: its case folding
// covers non-ASCII letters that LIKE keeps apart, and wildcards, quotes and blanks reach it as typed.
TEST_F(Store, IndexedSearchFindsExactlyWhatLikeFinds) {
    // With -1, every search long enough for the index uses it, whatever the session's size.
    const detail::ScopedScanSessionsUpTo index_always(-1);
    const Json rows[] = {
        {{"title", "İstanbul Şişli Kafe"}, {"address", "Büyükdere Cad. No:5"}},
        {{"title", "istanbul şişli kafe"}, {"phone", "0212 150 00 00"}},
        {{"title", "ISTANBUL ŞİŞLİ"}, {"website", "https://SISLI.example"}},
        {{"title", "Iğdır Çay Evi"}, {"address", "ığdır merkez"}},
        {{"title", "ŞEKER büfe"}, {"address", "şeker sokak"}},
        {{"title", "Kafe 50% indirim"}, {"website", "https://a_b.example/50%"}},
        {{"title", "a_b_c ltd"}, {"address", "abc sokak"}},
        {{"title", "O'Reilly \"Pub\""}, {"address", "Kadıköy"}},
        {{"title", "\u212Aelvin Bar"}, {"address", "kelvin sokak"}},  // KELVIN SIGN, folds to k elsewhere
        {{"title", "Öz Ürün"}, {"website", "https://ÖRNEK.example"}},
        {{"title", Json()}, {"address", Json()}, {"phone", "555 12 34"}},
        {{"title", "Bağdat   Cad"}, {"address", "  çift  boşluk  "}},
    };
    for (const Json& r : rows) put(s1, r);
    // These copies get ids 13 to 24 and must never show up in the results for s1.
    for (const Json& r : rows) put(s2, r);  // the other session's rows stay out
    const char* const searches[] = {
        "İst", "ist", "IST", "ıst", "Şiş", "şiş", "ŞİŞ", "SİS", "sis", "ığd", "IĞD", "ğdı", "şeker", "ŞEKER",
        "Şek", "50%", "0% i", "%%%", "% i", "a_b", "_b_", "___", "a_b_c", "'Re", "O'R", "\"Pu", "b\"", "\"",
        "kel", "KEL", "\u212Ael", "vin", "150 00", "cad. no", "CAD", "No:", "ÖRN", "örn", "örnek", "Ürün",
        "ÜRÜN", "ab", "İs", "ğd", "a%c", "s%i%a", "bul ş", "   ", "  ç", "Bağdat   C", "555", ".example/",
        "e%5", "x'); DROP TABLE businesses; --", "\"\" OR \"", "NEAR(a b)", "kafe*", "{title}: kafe",
    };
    for (const char* search : searches) {
        SCOPED_TRACE(search);
        const std::vector<std::int64_t> want = like_ids(s1, search);
        EXPECT_EQ(get_businesses_total(s1, search), static_cast<std::int64_t>(want.size()));
        const BusinessPage page = get_businesses_page(s1, 0, 200, search);
        EXPECT_EQ(ids_of(page.records), want);
        EXPECT_EQ(page.total, static_cast<std::int64_t>(want.size()));
        // Pages of two from 0 through size / 2. For 4 ids, pages 0 to 2 are read and page 2 must
        // come back empty. Passing false skips the total.
        std::vector<std::int64_t> paged;  // two at a time
        for (std::int64_t p = 0; p <= static_cast<std::int64_t>(want.size()) / 2; ++p)
            for (std::int64_t id : ids_of(get_businesses_page(s1, p, 2, search, false).records)) paged.push_back(id);
        EXPECT_EQ(paged, want);
    }
    // LIKE finds one row here, so the index's wider case folding must be narrowed back to that
    // single row.
    EXPECT_EQ(like_ids(s1, "şiş").size(), 1u) << "the reference itself keeps non-ASCII case apart";
    EXPECT_EQ(like_ids(s1, "kel").size(), 1u);
    // Twelve rows in each session: a search that reached the SQL text would have changed this
    // count.
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM businesses"), 24) << "the search text never runs as SQL";
}

// Searches of three or more characters between the wildcards read the index; shorter ones read the rows.
TEST_F(Store, OnlySearchesOfThreeCharactersOrMoreUseTheIndex) {
    const detail::ScopedScanSessionsUpTo index_always(-1);
    put(s1, {{"title", "Çınar Kafe"}, {"address", "Moda"}});
    // The FTS5 'delete-all' command empties the index but keeps the row, so only a search that
    // reads the records can find it.
    raw_exec("INSERT INTO businesses_fts (businesses_fts) VALUES ('delete-all')");  // the index forgets the row
    struct Case {
        const char* search;
        std::int64_t total;
    };
    // Length is counted in characters between wildcards: "Çın" (3) and the "Kaf" in "a%Kaf" go to
    // the index, while "Çı" (2 characters, 4 bytes) and "K_fe" (pieces "K" and "fe") read the
    // rows.
    for (const Case& c : {Case{"Kafe", 0}, Case{"Çın", 0}, Case{"a%Kaf", 0}, Case{"ar", 1}, Case{"K_fe", 1},
                          Case{"a%f", 1}, Case{"Çı", 1}, Case{"Mo", 1}}) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(get_businesses_total(s1, c.search), c.total);
        EXPECT_EQ(get_businesses_page(s1, 0, 200, c.search).records.size(), static_cast<std::size_t>(c.total));
    }
    // 'rebuild' restores the index from the table, and "nar K" (5 characters, including the space)
    // now finds the row through it.
    raw_exec("INSERT INTO businesses_fts (businesses_fts) VALUES ('rebuild')");
    EXPECT_EQ(get_businesses_total(s1, "nar K"), 1);
}

// Small sessions are searched by reading their records, larger ones through the index: a record the
// index has forgotten is found only in the small session.
TEST_F(Store, TheSessionsSizeChoosesHowItIsSearched) {
    // Sessions with at most two records are read directly; s1 has two and s2 has three.
    const detail::ScopedScanSessionsUpTo up_to_two(2);
    put(s1, {{"title", "Çınar Kafe"}});
    put(s1, {{"title", "Işık Büfe"}});
    put(s2, {{"title", "Çınar Kafe"}});
    put(s2, {{"title", "Işık Büfe"}});
    put(s2, {{"title", "Güneş Kafe"}});
    raw_exec("INSERT INTO businesses_fts (businesses_fts) VALUES ('delete-all')");  // the index forgets every row
    EXPECT_EQ(get_businesses_total(s1, "Kafe"), 1) << "two records: read";
    EXPECT_EQ(get_businesses_page(s1, 0, 200, "Kafe").records.size(), 1u);
    EXPECT_EQ(get_businesses_total(s2, "Kafe"), 0) << "three records: the index";
    EXPECT_EQ(get_businesses_page(s2, 0, 200, "Kafe").records.size(), 0u);
    raw_exec("INSERT INTO businesses_fts (businesses_fts) VALUES ('rebuild')");
    // After the rebuild, the index finds both "Kafe" rows of s2.
    EXPECT_EQ(get_businesses_page(s2, 0, 200, "Kafe").records.size(), 2u);
}

// The index reads only the session's id range, and drops the rows of sessions stored in between.
TEST_F(Store, IndexedSearchKeepsToItsSession) {
    const detail::ScopedScanSessionsUpTo index_always(-1);
    // The interleaved ids are 1, 3 and 5 for s2 and 2 and 4 for s1.
    put(s2, {{"title", "Çınar Kafe 1"}});
    put(s1, {{"title", "Çınar Kafe 2"}});
    put(s2, {{"title", "Çınar Kafe 3"}});
    put(s1, {{"title", "Çınar Kafe 4"}});
    put(s2, {{"title", "Çınar Kafe 5"}});
    EXPECT_EQ(titles(get_businesses_page(s1, 0, 200, "nar Kaf").records),
              (std::vector<std::string>{"Çınar Kafe 2", "Çınar Kafe 4"}));
    // Page 1 with size 1 must be id 3, so id 2 of s1, which lies inside the range of s2, does not
    // count toward the offset.
    EXPECT_EQ(titles(get_businesses_page(s2, 1, 1, "nar Kaf", false).records),
              (std::vector<std::string>{"Çınar Kafe 3"}));
    EXPECT_EQ(get_businesses_total(s2, "nar Kaf"), 3);
}

TEST_F(Store, PagesCountsAndCompletion) {
    for (int i = 0; i < 7; ++i) put(s1, {{"title", "t" + std::to_string(i)}, {"category", "hotel"}});
    put(s1, {{"title", ""}, {"phone", " "}, {"email", " "},
             {"raw_data", R"({"name": "Adı raw", "phones": ["5"], "rating": 0, "address": "Adres"})"}});
    // Page 1 with size 3 skips t0 to t2.
    BusinessPage p = get_businesses_page(s1, 1, 3);
    EXPECT_EQ(titles(p.records), (std::vector<std::string>{"t3", "t4", "t5"}));
    EXPECT_EQ(p.total, 8);
    // The stored "hotel" is shown as "Otel" when read.
    EXPECT_EQ(p.records[0]["category"], "Otel");
    EXPECT_EQ(p.records[0].size(), 16u);
    // With false, no total is computed.
    EXPECT_FALSE(get_businesses_page(s1, 1, 3, "", false).total);
    // A page past the end is empty but still reports the full total.
    p = get_businesses_page(s1, 9, 3);
    EXPECT_TRUE(p.records.empty());
    EXPECT_EQ(p.total, 8);

    const std::vector<Json> all = get_all_businesses(s1);
    ASSERT_EQ(all.size(), 8u);
    const Json& filled = all.back();
    // Row 8 is filled from raw_data only in the returned record: its title comes from "name" and
    // its address from "address".
    EXPECT_EQ(filled["title"], "Adı raw");
    EXPECT_EQ(filled["phone"], " ") << "its own non-empty value stays";
    EXPECT_EQ(filled["address"], "Adres");
    EXPECT_TRUE(filled["rating"].is_null()) << "a zero from raw_data does not fill at read time";
    EXPECT_EQ(raw_value("SELECT title FROM businesses WHERE id = 8"), "") << "reads never write";

    EXPECT_EQ(get_session_count(s1), 8);
    // The seven "t" rows have a NULL phone; the single " " counts.
    EXPECT_EQ(get_phone_count(s1), 1) << "a blank phone counts as present";
    EXPECT_EQ(get_email_count(s1), 1);
    EXPECT_EQ(get_businesses_with_phone(s1).size(), 1u);
    // These readers return the stored empty title, without raw_data filling.
    EXPECT_EQ(get_businesses_with_email(s1)[0]["title"], "") << "not completed";
    const std::vector<Json> recipients = get_email_recipients(s1);
    ASSERT_EQ(recipients.size(), 1u);
    Json expected = get_businesses_with_email(s1)[0];
    expected.erase("raw_data");
    expected.erase("created_at");
    EXPECT_EQ(recipients[0], expected) << "every column but raw_data and created_at";
    EXPECT_EQ(get_session_count(s2), 0);

    const std::int64_t list = create_imported_dataset("l", "", Json::object(), 3);
    insert_imported_contacts(list, {{{"email", " "}}, {{"email", "a@b"}}, {{"email", ""}}, {{"email", "x@y"}}});
    raw_exec("UPDATE imported_contacts SET excluded = 1 WHERE email = 'x@y'");
    // Of the four imported e-mails, " " and "a@b" count, while "" and the excluded "x@y" do not.
    EXPECT_EQ(get_email_count(list, "imported"), 2);
}

// The ids behind the session's e-mail count: its own records whose address is neither NULL nor "", ascending
// whatever order they were stored in.
TEST_F(Store, EmailIdsAreTheCountedRecordsInIdOrder) {
    struct Row {
        std::int64_t id;
        bool first_session;
        Json email;
        bool counted;
    };
    // "counted" marks an e-mail that is neither NULL nor "", so " " counts. s1 counts 90, 30 and
    // 70; s2 counts 40 and 10.
    const Row rows[] = {
        {90, true, "a@x.test", true}, {15, true, nullptr, false},  {40, false, "b@x.test", true},
        {60, true, "", false},        {30, true, " ", true},       {20, false, "", false},
        {70, true, "c@x.test", true}, {10, false, "d@x.test", true}, {50, false, nullptr, false},
    };
    std::map<std::int64_t, std::vector<std::int64_t>> expected{{s1, {}}, {s2, {}}};
    for (const Row& row : rows) {
        const std::int64_t session = row.first_session ? s1 : s2;
        put(session, {{"id", row.id}, {"email", row.email}});
        if (row.counted) expected[session].push_back(row.id);
    }
    for (auto& [session, ids] : expected) {
        // The rows were stored out of order, so the expectation is sorted to match the ascending
        // ids that get_email_ids returns.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(get_email_ids(session), ids) << "session " << session;
        EXPECT_EQ(get_email_count(session), static_cast<std::int64_t>(ids.size())) << "session " << session;
    }
    const std::int64_t empty = create_session("s3", 0, Json::array(), Json::array(), Json::array());
    EXPECT_TRUE(get_email_ids(empty).empty());
}

// Reads remember where pages begin and how many rows match; whatever happens to the table in between,
// every page and total must equal a plain read.
TEST_F(Store, PagesAndTotalsStayExactAcrossChanges) {
    // Rows with i % 3 == 0 get the address "match", so ids 1, 4, 7 and so on match: 234 of the
    // 700.
    run_write([&](SQLite::Database& db) {
        for (int i = 0; i < 700; ++i)
            execute(db, "INSERT INTO businesses (session_id, title, address, raw_data) VALUES (?, ?, ?, ?)",
                    {s1, qv::test::numbered("t", i), i % 3 ? "x" : "match", R"({"title": "raw"})"});
    });
    auto matching_ids = [&](const std::string& search) {
        SQLite::Database db = get_connection();
        std::vector<std::int64_t> ids;
        const std::string pattern = "%" + search + "%";
        for (const Json& row : query_all(db,
                                         "SELECT id FROM businesses WHERE session_id = ? AND (title LIKE ? OR "
                                         "address LIKE ? OR phone LIKE ? OR website LIKE ?) ORDER BY id",
                                         {s1, pattern, pattern, pattern, pattern}))
            ids.push_back(row["id"].get<std::int64_t>());
        return ids;
    };
    constexpr std::int64_t kSize = 40;
    // Each search read through the index and by reading the records.
    std::vector<std::pair<std::int64_t, std::string>> searches;
    // -1 forces the index, and 1 << 40 is beyond any session size, so the records are read.
    for (const std::int64_t plan : {std::int64_t{-1}, std::int64_t{1} << 40})
        for (const char* search : {"", "match", "t1", "atc", "t12"}) searches.emplace_back(plan, search);
    auto check = [&] {
        for (const auto& [plan, search] : searches) {
            SCOPED_TRACE("search '" + search + "'" + (plan < 0 ? " through the index" : " reading the records"));
            const detail::ScopedScanSessionsUpTo read_as(plan);
            const std::vector<std::int64_t> want = matching_ids(search);
            // One page more than the data needs. For "match" (234 ids) this gives 7 pages, where
            // page 5 holds 34 ids and page 6 is empty.
            const auto pages = static_cast<std::int64_t>(want.size()) / kSize + 2;
            std::vector<std::int64_t> order;  // the last page, then back to the first, then forward again
            // Going backward first and then forward makes any remembered page start be reached out
            // of order.
            for (std::int64_t p = pages - 1; p >= 0; --p) order.push_back(p);
            for (std::int64_t p = 0; p < pages; ++p) order.push_back(p);
            EXPECT_EQ(get_businesses_total(s1, search), static_cast<std::int64_t>(want.size()));
            for (const std::int64_t p : order) {
                // A total is requested on every third page, and any total returned must be exact.
                const BusinessPage page = get_businesses_page(s1, p, kSize, search, p % 3 == 0);
                std::vector<std::int64_t> got, expected;
                for (const Json& r : page.records) got.push_back(r["id"].get<std::int64_t>());
                for (std::int64_t i = p * kSize; i < std::min<std::int64_t>((p + 1) * kSize, want.size()); ++i)
                    expected.push_back(want[static_cast<std::size_t>(i)]);
                ASSERT_EQ(got, expected) << "page " << p;
                if (page.total) {
                    ASSERT_EQ(*page.total, static_cast<std::int64_t>(want.size())) << "page " << p;
                }
            }
        }
    };
    check();
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"appended", [&] { for (int i = 0; i < 5; ++i) insert_business(s1, {{"title", "new"}, {"address", "match"}}); }},
        {"title changed", [&] { raw_exec("UPDATE businesses SET title = 'match' WHERE id = 10"); }},
        {"row deleted", [&] { raw_exec("DELETE FROM businesses WHERE id = 3"); }},
        {"e-mail written", [&] { update_business_email(5, "a@b.c"); }},
        {"id below the others", [&] {
             // Reuses id 3, deleted by the previous change, so a row appears below ids that were
             // already read.
             raw_exec("INSERT INTO businesses (id, session_id, title, address) VALUES (3, ?, 't1 back', 'match')", {s1});
         }},
        {"changed on another thread", [&] {
             std::thread([] { raw_exec("UPDATE businesses SET address = 'match' WHERE id BETWEEN 20 AND 30"); }).join();
         }},
        {"rolled back", [&] {
             // The transaction is destroyed without a commit, so the delete is rolled back and the
             // table must read as before.
             SQLite::Database db = get_connection();
             SQLite::Transaction tx(db);
             execute(db, "DELETE FROM businesses WHERE id < 100");
         }},
        {"repaired", [&] {
             raw_exec("UPDATE businesses SET title = '' WHERE id BETWEEN 40 AND 45");
             // Checking between the blanking and the repair makes the reads remember the blanked
             // titles before the repair changes them again.
             check();
             repair_empty_records(s1);
         }},
        {"moved to another session", [&] { raw_exec("UPDATE businesses SET session_id = ? WHERE id > 690", {s2}); }},
        {"session deleted", [&] { delete_session(s1); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        check();
        // The search index holds exactly the stored text of every row.
        EXPECT_NO_THROW(raw_exec("INSERT INTO businesses_fts (businesses_fts, rank) VALUES ('integrity-check', 1)"));
    }
}

TEST_F(Store, ById) {
    run_write([&](SQLite::Database& db) {
        for (int i = 0; i < 1234; ++i)
            execute(db, "INSERT INTO businesses (session_id, title, category) VALUES (?, ?, 'bank')",
                    {s1, qv::test::numbered("t", i)});
    });
    std::vector<Json> ids;
    // Ids 1235 to 1300 do not exist, and null, "7" and 8.9 are passed too. None of them throws,
    // and the result holds each stored row once, keyed by id.
    for (int i = 1; i <= 1300; ++i) ids.push_back(i);
    ids.push_back(nullptr);
    ids.push_back("7");
    ids.push_back(8.9);
    const std::map<std::int64_t, Json> found = get_businesses_by_ids(ids);
    EXPECT_EQ(found.size(), 1234u);
    // Ids start at 1 and the names at t0, so id 8 is "t7"; its stored "bank" is shown as "Banka".
    EXPECT_EQ(found.at(8)["title"], "t7");
    EXPECT_EQ(found.at(8)["category"], "Banka");
    // A non-numeric string or an array anywhere in the list throws invalid_argument.
    EXPECT_THROW(get_businesses_by_ids({1, "x"}), std::invalid_argument);
    EXPECT_THROW(get_businesses_by_ids({Json::array()}), std::invalid_argument);

    SQLite::Database conn = get_connection();
    EXPECT_EQ(get_businesses_by_ids({1, 2, 3}, &conn, 2).size(), 3u);
    EXPECT_EQ(query_value(conn, "SELECT COUNT(*) FROM businesses"), 1234) << "the caller's connection stays usable";
}

TEST_F(Store, StreamSeesOneSnapshot) {
    for (int i = 0; i < 5; ++i) put(s1, {{"title", "a" + std::to_string(i)}, {"category", "cafe"}});
    for (int i = 0; i < 3; ++i) put(s2, {{"title", "b" + std::to_string(i)}});
    // Sessions are read in the order given. The total is 3 + 5, and the two entries that are not
    // session ids ("x" and the array) are reported as errors, "x" first.
    BusinessStream stream({s2, "x", s1, Json::array()}, 2);
    EXPECT_EQ(stream.total(), 8);
    ASSERT_EQ(stream.errors().size(), 2u);
    EXPECT_EQ(stream.errors()[0].first, "x");

    // Rows written after the stream opened are stored but never appear in its passes.
    for (int i = 0; i < 100; ++i) insert_business(s1, {{"title", "late" + std::to_string(i)}});
    EXPECT_EQ(get_session_count(s1), 105) << "writers are not blocked";

    auto pass = [&] {
        std::vector<std::string> out;
        // Each pass starts again from the first record.
        stream.rewind();
        while (std::optional<Json> r = stream.next()) out.push_back((*r)["title"]);
        return out;
    };
    const std::vector<std::string> expected{"b0", "b1", "b2", "a0", "a1", "a2", "a3", "a4"};
    EXPECT_EQ(pass(), expected);
    EXPECT_EQ(pass(), expected);
    stream.rewind();
    EXPECT_EQ((*stream.next())["title"], "b0");  // stopped early; the next pass starts afresh
    EXPECT_EQ(pass(), expected);
    stream.rewind();
    for (int i = 0; i < 4; ++i) stream.next();
    // The fifth record is "a1", whose stored "cafe" is shown as "Kafe".
    EXPECT_EQ((*stream.next())["category"], "Kafe");
    stream.close();
    // A second close is allowed, and next after close returns nothing.
    stream.close();
    EXPECT_FALSE(stream.next());
}

// ---- repair --------------------------------------------------------------------------------------

TEST_F(Store, RepairFillsOnlyEmptyColumnsOfCandidates) {
    struct Case {
        const char* name;
        const char* columns;   // stored row
        const char* raw;       // raw_data
        const char* expected;  // the row's columns after the repair
    };
    // Each case becomes the row with the same number (ids 1 to 6), and only the columns listed in
    // "expected" are checked. The cases show aliases such as "name", "full_address", the first of
    // "phones" and "longtitude"; they show that a zero rating is written as 0.0 here, unlike at
    // read time, and that an address is joined from its non-empty parts while text "phones" and
    // "emails" are ignored.
    const Case cases[] = {
        {"aliases", R"({"title": null, "address": "", "phone": null})",
         R"({"name": "Ad", "full_address": "Adres", "phones": ["1", "2"], "longtitude": 29.5, "categories": ["hotel"]})",
         R"({"title": "Ad", "address": "Adres", "phone": "1", "longitude": 29.5, "category": "Otel"})"},
        {"title and phone but no website: not a candidate", R"({"title": "T", "phone": "1"})",
         R"({"title": "X", "website": "w"})", R"({"title": "T", "website": null})"},
        {"own values stay", R"({"title": "", "email": "found@x", "category": "Kafe"})",
         R"({"title": "X", "email": "raw@x", "category": "bar", "rating": 0, "stars": 0})",
         R"({"title": "X", "email": "found@x", "category": "Kafe", "rating": 0.0})"},
        {"raw without a title", R"({"title": ""})", R"({"phone": "1"})", R"({"title": "", "phone": null})"},
        {"not JSON", R"({"title": ""})", "{oops", R"({"title": ""})"},
        {"complete address, phones as text", R"({"title": ""})",
         R"({"title": "X", "complete_address": {"street": "Cad. 1", "city": "İzmir", "state": "", "country_code": "TR"},
            "phones": "123", "emails": "a@b"})",
         R"({"address": "Cad. 1, İzmir, TR", "phone": null, "email": null})"},
    };
    for (const auto& c : cases) {
        Json columns = Json::parse(c.columns);
        columns["raw_data"] = c.raw;
        put(s1, columns);
    }
    // Row 7 is moved to s2, so repairing s1 must leave it alone, while the repair without a
    // session fills it.
    put(s1, {{"title", ""}, {"raw_data", R"({"title": "other session"})"}});
    raw_exec("UPDATE businesses SET session_id = ? WHERE id = 7", {s2});
    repair_empty_records(s1);
    EXPECT_EQ(raw_value("SELECT title FROM businesses WHERE id = 7"), "");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Json row = raw_row("SELECT * FROM businesses WHERE id = ?", {static_cast<std::int64_t>(i + 1)});
        const Json expected = Json::parse(cases[i].expected);
        for (const auto& [key, value] : expected.items())
            EXPECT_EQ(row[key], value) << cases[i].name << ": " << key;
    }
    repair_empty_records();
    EXPECT_EQ(raw_value("SELECT title FROM businesses WHERE id = 7"), "other session");
}

TEST_F(Store, RepairPagesAndKeepsWhatItDidOnAFailure) {
    // Rows 1 to 1201 all have an empty title and raw titles T0 to T1200; the trigger aborts the
    // update of row 1100.
    run_write([&](SQLite::Database& db) {
        for (int i = 0; i < 1201; ++i)
            execute(db, "INSERT INTO businesses (session_id, title, raw_data) VALUES (?, '', ?)",
                    {s1, R"({"title": "T)" + std::to_string(i) + R"("})"});
    });
    raw_exec("CREATE TRIGGER refuse BEFORE UPDATE ON businesses WHEN OLD.id = 1100 BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_ANY_THROW(repair_empty_records());
    // Rows 1 to 1099 stay repaired after the throw.
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM businesses WHERE title != ''"), 1099)
        << "two whole pages and the rows of the third before the failure";

    // At start-up a failing repair is logged and the start goes on.
    init_db(true);
    EXPECT_NE(qv::test::read_file(paths::error_log()).find("[DB_REPAIR]"), std::string::npos);
    raw_exec("DROP TRIGGER refuse");
    // With the trigger dropped, the repair during start-up fills the remaining rows.
    init_db(true);
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM businesses WHERE title = ''"), 0);
}

TEST_F(Store, EnrichTable) {
    struct Case {
        const char* record;
        const char* expected;
    };
    // enrich maps one record the way the repair does. It fills empty or non-string columns from
    // raw_data, leaves a record with its own title alone, ignores raw_data that is not an object,
    // and maps the category even when there is no raw_data.
    const Case cases[] = {
        {R"({"title": "", "phone": "", "category": "", "raw_data": "{\"name\": \"Raw\", \"phones\": [\"9\"], \"category\": \"hotel\"}"})",
         R"({"title": "Raw", "phone": "9", "category": "Otel", "raw_data": "{\"name\": \"Raw\", \"phones\": [\"9\"], \"category\": \"hotel\"}"})"},
        {R"({"title": "Own", "phone": "", "raw_data": "{\"phone\": \"9\"}"})", R"({"title": "Own", "phone": "", "raw_data": "{\"phone\": \"9\"}"})"},
        {R"({"title": 0, "raw_data": "{\"title\": \"Raw\"}"})", R"({"title": "Raw", "raw_data": "{\"title\": \"Raw\"}"})"},
        {R"({"title": null, "raw_data": "[1]"})", R"({"title": null, "raw_data": "[1]"})"},
        {R"({"title": null, "category": "Restaurant, Bar"})", R"({"title": null, "category": "Restoran"})"},
        {R"({"title": "x"})", R"({"title": "x"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(enrich(Json::parse(c.record)), Json::parse(c.expected)) << c.record;
}

}  // namespace
}  // namespace qv::db_manager
