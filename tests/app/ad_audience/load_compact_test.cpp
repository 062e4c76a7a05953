/*
 * Tests load_compact, which reads the stored businesses of the given sessions into compact
 * records, against a database filled before each test: three businesses with a Turkish address in
 * one session and one business with only a place ID in another. It checks record order, geography
 * and key extraction, cancellation per session, per-session read failures, and how release_lists
 * gives up its lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ad_audience/ad_audience.h"
#include "app/db_manager/db_manager.h"

namespace aa = qv::ad_audience;
namespace db = qv::db_manager;
using qv::Json;

namespace {

class LoadCompact : public testing::Test {
protected:
    void SetUp() override {
        // init_db runs before each test, and the records inserted below are the data every test
        // here expects.
        db::init_db();
        first_ = db::create_session("a", 1, Json::array(), Json::array(), Json::array());
        second_ = db::create_session("b", 1, Json::array(), Json::array(), Json::array());
        for (int i = 0; i < 3; ++i) {
            // The country is given in lowercase and the borough padded with spaces, yet the loaded
            // geography expects TR and Moda, so the borough fills the city and the values are
            // trimmed, with the country uppercased.
            const Json address = {{"country", "tr"}, {"borough", " Moda "}, {"zip", "34710"}};
            db::insert_business(first_, {{"title", "A" + std::to_string(i)},
                                         {"phone", "0532 000 00 0" + std::to_string(i)},
                                         {"complete_address", address}});
        }
        // A place ID gives this record a business key (bk), while the first session's records have
        // none.
        db::insert_business(second_, {{"title", "B"}, {"place_id", "ChIJN1t_tDeuEmsRUsoyG83frY4"}});
    }
    std::int64_t first_ = 0, second_ = 0;
};

}  // namespace

TEST_F(LoadCompact, SessionsInOrderWithGeographyAndKeys) {
    // Records follow the order of the session ids given, not their creation order; the unknown id
    // 999 adds nothing and is not listed as failed.
    const aa::LoadedRecords loaded = aa::load_compact({second_, first_, 999});
    EXPECT_TRUE(loaded.failed.empty());
    ASSERT_EQ(loaded.records.size(), 4u);
    EXPECT_EQ(loaded.records[0].title, "B");
    EXPECT_TRUE(loaded.records[0].bk.has_value());
    EXPECT_EQ(loaded.records[1].title, "A0");
    EXPECT_EQ(loaded.records[1].geo.country, "TR");
    EXPECT_EQ(loaded.records[1].geo.city, "Moda");
    EXPECT_EQ(loaded.records[1].geo.zip, "34710");
    EXPECT_FALSE(loaded.records[1].bk.has_value());
    // Within a session, records come back in ascending id order.
    EXPECT_LT(loaded.records[1].id, loaded.records[3].id);

    // The dialog hands its lists over for release; a list still held elsewhere lives on there.
    auto kept = std::make_shared<std::vector<aa::CompactRecord>>(loaded.records);
    // release_lists empties the bag, while the list still held through held lives on with its four
    // records, and held is then its only owner.
    auto held = kept;
    std::vector<aa::RecordList> bag = {kept, std::make_shared<std::vector<aa::CompactRecord>>(loaded.records)};
    kept.reset();
    aa::release_lists(bag);
    EXPECT_TRUE(bag.empty());
    EXPECT_EQ(held->size(), 4u);
    EXPECT_EQ(held.use_count(), 1);
}

TEST_F(LoadCompact, CancelAtTheStartOfASession) {
    int asked = 0;
    // The callback is asked once before each session is read; answering true on the second ask
    // throws as the second session starts.
    EXPECT_THROW(aa::load_compact({first_, second_}, [&] { return ++asked == 2; }), aa::AudienceCancelled);
    EXPECT_EQ(asked, 2);
}

TEST_F(LoadCompact, UnreadableSessionsAreNamed) {
    {
        SQLite::Database conn = db::get_connection();
        // Renaming the table makes every session read fail; each failure is recorded as the
        // session id paired with an error text that names the table, and no records come back.
        db::execute(conn, "ALTER TABLE businesses RENAME TO businesses_gone");
    }
    const aa::LoadedRecords loaded = aa::load_compact({first_, second_});
    EXPECT_TRUE(loaded.records.empty());
    ASSERT_EQ(loaded.failed.size(), 2u);
    EXPECT_EQ(loaded.failed[0].first, first_);
    EXPECT_NE(loaded.failed[0].second.find("businesses"), std::string::npos) << loaded.failed[0].second;
}
