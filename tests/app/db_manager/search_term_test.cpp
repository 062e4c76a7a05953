#include "app/db_manager/search_term.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/db_manager/connection.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/search_index.h"
#include "store_test_util.h"
#include "support/temp_dir.h"

namespace qv::db_manager {
namespace {

using namespace std::string_literals;
namespace si = search_index;

// A text that never repeats a stretch of more than a few digits, far longer than LIKE's pattern limit.
std::string long_address() {
    std::string text;
    for (std::int64_t i = 0; text.size() < 120000; ++i) text += std::to_string(i * 7919 % 100003) + " ";
    return text;
}

class OddSearchTerms : public ::testing::Test {
protected:
    // A store as the version before the index left it, so that the index can be caught half built.
    void SetUp() override {
        init_db(true);
        test::raw_exec("DROP TABLE businesses_fts_backfill");
        for (const char* trigger : {"businesses_fts_insert", "businesses_fts_delete", "businesses_fts_update"})
            test::raw_exec(std::string("DROP TRIGGER ") + trigger);
        test::raw_exec("DROP TABLE businesses_fts");
        test::raw_exec("INSERT INTO sessions (id, name) VALUES (1, 'tek'), (2, 'öteki')");
    }

    static void store(std::int64_t id, std::int64_t session, const Json& title, const Json& address = nullptr) {
        test::raw_exec("INSERT INTO businesses (id, session_id, title, address, phone) VALUES (?, ?, ?, ?, ?)",
                       {id, session, title, address, "+90 555 01" + std::to_string(id)});
    }

    static std::vector<std::int64_t> page_ids(const std::vector<Json>& records) {
        std::vector<std::int64_t> ids;
        for (const Json& r : records) ids.push_back(r["id"].get<std::int64_t>());
        return ids;
    }

    // Reads remember counts per search; a changed row makes them count afresh through the plan at hand.
    static void forget_counts() { test::raw_exec("UPDATE businesses SET phone = phone WHERE id = 1"); }

    static si::State index_state() {
        SQLite::Database db = get_connection();
        return si::state(db);
    }
};

// Every search text gives the same rows whichever way it is read, the right ones, and never an SQL
// error: NULs and other control characters, and texts beyond LIKE's 50,000-byte pattern limit.
TEST_F(OddSearchTerms, GiveTheSameRightRowsThroughEveryPlan) {
    const std::string address = long_address();
    store(1, 1, "Kebap Salonu", "Moda Cad.");
    store(2, 1, "kebap\0xyz"s);          // a text ends at its NUL
    store(3, 1, "abc\0kebap"s);
    store(4, 1, "Çay\tEvi");
    store(5, 1, "Büfe\x01\x1f Kaf");
    store(6, 1, "Del\x7fta");
    store(7, 1, "İstanbul\x02Kebap");
    store(8, 1, "Uzun Adres", address);
    store(9, 2, "Kebap Salonu", address);  // another session's

    const std::vector<std::int64_t> all{1, 2, 3, 4, 5, 6, 7, 8};
    const std::string limit_term = address.substr(1000, 50000 - 2);  // "%" + it + "%": exactly the limit
    std::string missing = address.substr(1000, 65000);
    missing.back() = '#';
    std::string gapped = address.substr(500, 60000);
    for (std::size_t i = 0; i < gapped.size(); i += 997) gapped[i] = i % 2 ? '_' : '%';
    struct Case {
        std::string search;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {"kebap\0xyz"s, {1, 2, 7}},  // looks for what comes before the NUL
        {"kebap\0"s, {1, 2, 7}},
        {"\0kebap"s, all},           // nothing before the NUL: no filter
        {"\0"s, all},
        {"xyz", {}},                 // only after a stored NUL
        {"abc", {3}},
        {"\t", {4}},
        {"ÇAY\tEvi", {4}},
        {"y\tE", {4}},
        {"\x01\x1f", {5}},
        {"üfe\x01\x1f K", {5}},
        {"\x7f", {6}},
        {"DEL\x7fTA", {6}},
        {"İSTANBUL\x02KEBAP", {7}},  // ASCII letters either case, İ only itself
        {"istanbul\x02kebap", {}},
        {"l\x02K", {7}},
        {"_\x02_", {7}},
        {limit_term, {8}},
        {limit_term + address[1000 + limit_term.size()], {8}},  // one byte past the limit
        {address.substr(1000, 50000), {8}},
        {address.substr(1000, 65000), {8}},  // far past it
        {address, {8}},
        {missing, {}},
        {gapped, {8}},
        {std::string(60000, '_'), {8}},
        {std::string(60000, '%'), all},
    };
    const auto check_all = [&](const char* plan) {
        forget_counts();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(plan) + ": search of " + std::to_string(c.search.size()) + " bytes \"" +
                         c.search.substr(0, 40) + "\"");
            try {
                const BusinessPage page = get_businesses_page(1, 0, 200, c.search);
                EXPECT_EQ(page_ids(page.records), c.ids);
                EXPECT_EQ(page.total, static_cast<std::int64_t>(c.ids.size()));
                EXPECT_EQ(get_businesses_total(1, c.search), static_cast<std::int64_t>(c.ids.size()));
                if (c.ids.size() > 1) {
                    EXPECT_EQ(page_ids(get_businesses_page(1, 1, 1, c.search, false).records),
                              std::vector<std::int64_t>{c.ids[1]});
                }
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
            }
        }
    };
    const detail::ScopedScanSessionsUpTo index_always(-1);
    check_all("no index");

    init_db(true);
    ASSERT_EQ(si::backfill_step(4, 16).indexed, 4);
    ASSERT_EQ(index_state(), si::State::Filling);
    check_all("index half built");
    store(10, 2, "kebap");  // a write past the build's marker
    check_all("index half built, written to");

    si::BackfillPacing quick;
    quick.sleep = [](std::chrono::milliseconds) {};
    ASSERT_TRUE(si::backfill(nullptr, quick).done);
    ASSERT_EQ(index_state(), si::State::Complete);
    for (const Case& c : cases)
        if (c.search.size() > 1000 && c.search.find_first_not_of("%_") != std::string::npos) {
            const std::optional<std::string> match = si::match_query(c.search);
            ASSERT_TRUE(match) << "the index reads " << c.search.substr(0, 40);
            EXPECT_LT(match->size(), 400u) << "a long text asks the index a few short phrases";
        }
    check_all("index");
    {
        const detail::ScopedScanSessionsUpTo records_always(1'000'000'000);
        check_all("records");
    }
}

// The rule is LIKE's, character for character, also in text that is not valid UTF-8: what a store read
// as LIKE before keeps matching the same way.
TEST(SearchTerm, MatchesAsLikeReadsThePattern) {
    struct Case {
        std::string search, text;
    };
    const Case cases[] = {
        {"abc", "xxABCxx"},         {"a_c", "aXc"},        {"a_c", "ac"},           {"a%c", "abbbbc"},
        {"%", ""},                  {"_", ""},             {"__", "ş"},             {"_", "ş"},
        {"ş", "Ş"},                 {"I", "ı"},            {"i", "İ"},              {"a_b%c_d", "xa1bzzc2dx"},
        {"a_b%c_d", "xa1bzzcd"},    {"aab", "aaab"},       {"%a%a%a%b", "aaaa"},    {"\xC3", "\xC3\xA9"},
        {"\xA9", "\xC2\xA9"},       {"\xA9", "\xA9"},      {"_\xA9", "x\xC3\xA9"},  {"\xC0\x80", "\xC1\x81"},
        {"\xE0\x82\x80", "\xC2\x80"}, {"\xED\xA0\x80", "\xEF\xBF\xBD"}, {"\xC3\xA9\xA9", "\xC3\xA9\xA9"},
        {"\xC3\xA9", "\xC3\xA9\xA9"}, {"Z", "\xC3Z"},      {"\xF8\x88\x80\x80\x80", "x"}, {"_c", "\xC3\xA9\xA9" "c"},
    };
    SQLite::Database db(":memory:");
    SQLite::Statement like(db, "SELECT ? LIKE ?");
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.search + "\" in \"" + c.text + "\"");
        like.reset();
        like.bind(1, c.text);
        like.bind(2, "%" + c.search + "%");
        ASSERT_TRUE(like.executeStep());
        EXPECT_EQ(search_term::Pattern(c.search).found_in(c.text), like.getColumn(0).getInt() == 1);
    }
}

}  // namespace
}  // namespace qv::db_manager
