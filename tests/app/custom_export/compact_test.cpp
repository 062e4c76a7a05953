/*
 * Tests the compact in-memory form of business records and the code around it: loading sessions,
 * sharing text storage between lists, filling blanks and turning lists back into JSON output rows.
 * CompactRecord keeps its texts in slots addressed by Text values, and Rows holds records whose
 * texts can live in another list's blocks through share. load_compact reads sessions from the
 * database into Rows plus facet counts, and OutputRows walks a prepared list, yielding JSON only
 * for records still present in the database. Tests on the Compact fixture call db::init_db first
 * and write their data through the record fixture.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/custom_export/compact.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/db_manager.h"
#include "app/export_manager/export_errors.h"
#include "support/record_fixture.h"

namespace ce = qv::custom_export;
namespace db = qv::db_manager;
using ce::Text;
using qv::Json;

namespace {

class Compact : public testing::Test {
protected:
    // Runs before each TEST_F body, so the fixture sessions below are written into an initialised
    // database.
    void SetUp() override { db::init_db(); }
};

// Rewinds before counting so that repeated calls each walk the whole output; the OutputRows test
// calls this twice and expects 4 both times.
std::int64_t yield_count(ce::OutputRows& rows) {
    std::int64_t n = 0;
    rows.rewind();
    while (rows.next()) ++n;
    return n;
}

// Deletes rows straight from the businesses table, one statement per id on a single connection, so
// records vanish after they were loaded.
void delete_records(const std::vector<std::int64_t>& ids) {
    SQLite::Database conn = db::get_connection();
    for (const std::int64_t id : ids) db::execute(conn, "DELETE FROM businesses WHERE id = ?", {id});
}

}  // namespace

// Checks that a second set_text on a slot replaces the value without disturbing the other slots,
// that an empty value clears it, and that a never-set slot reads as empty.
TEST(CompactRecord, TextsShareOneBlobAndReplaceInPlace) {
    ce::CompactRecord r;
    r.set_text(Text::title, "Kafe");
    r.set_text(Text::phone, "0532");
    r.set_text(Text::google_maps_link, "https://maps");
    // The new title is longer than the old one and is set after phone and maps link, so those
    // later texts must survive the replacement.
    r.set_text(Text::title, "Kuaför Ali");
    r.set_text(Text::phone, "");
    EXPECT_EQ(r.text(Text::title), "Kuaför Ali");
    EXPECT_EQ(r.text(Text::phone), "");
    EXPECT_EQ(r.text(Text::address), "");
    EXPECT_EQ(r.text(Text::google_maps_link), "https://maps");
    // A copy owns its texts: changing it leaves the original as it was.
    ce::CompactRecord copy = r;
    copy.set_text(Text::title, "Berber");
    EXPECT_EQ(copy.text(Text::title), "Berber");
    EXPECT_EQ(copy.text(Text::google_maps_link), "https://maps");
    EXPECT_EQ(r.text(Text::title), "Kuaför Ali");
}

// A list keeps its records' texts in its own blocks; a list made from it (a copy, or one that shares it
// and lists some of its records with changed ones of its own) keeps those blocks alive after the first
// list is gone, and a record copied out of a list owns its texts.
TEST(Rows, SharedRecordsOutliveTheListThatKeptThem) {
    // Held through unique_ptr so it can be destroyed at reset below while copy, subset and own
    // still read texts that were kept in its blocks.
    auto loaded = std::make_unique<ce::Rows>();
    for (int i = 0; i < 3000; ++i) {
        ce::CompactRecord r;
        r.id = i;
        r.set_text(Text::title, "İşletme " + std::to_string(i));
        // With i % 7 == 0 (i = 0, 7, 14, …) the phone is 70,000 characters; every other record
        // gets 10.
        r.set_text(Text::phone, std::string(i % 7 == 0 ? 70'000 : 10, '5'));  // some beyond a text block
        loaded->push_back(std::move(r));
    }
    ce::Rows copy = *loaded;
    ce::Rows subset;
    // subset shares loaded's storage, so records pushed straight from loaded can keep pointing
    // into its blocks.
    subset.share(*loaded);
    // Takes every second record, 1,500 in all; indices that are multiples of 10 become changed
    // copies with their own title.
    for (std::size_t i = 0; i < loaded->size(); i += 2) {
        if (i % 10 == 0) {
            ce::CompactRecord changed(*(*loaded)[i]);
            changed.set_text(Text::title, "Değişti " + std::to_string(i));
            subset.push_back(std::move(changed));
        } else {
            subset.push_back((*loaded)[i]);
        }
    }
    // Record 7 has a 70,000-character phone because 7 % 7 == 0; the copy must keep it after loaded
    // is gone.
    ce::CompactRecord own(*(*loaded)[7]);
    loaded.reset();
    ASSERT_EQ(copy.size(), 3000u);
    for (std::size_t i = 0; i < copy.size(); ++i) {
        ASSERT_EQ(copy[i]->id, static_cast<std::int64_t>(i));
        ASSERT_EQ(copy[i]->text(Text::title), "İşletme " + std::to_string(i));
        ASSERT_EQ(copy[i]->text(Text::phone).size(), i % 7 == 0 ? 70'000u : 10u);
    }
    // subset[5] came from loaded[10], a multiple of 10, so it was changed; subset[6] came from
    // loaded[12] and was pushed unchanged.
    ASSERT_EQ(subset.size(), 1500u);
    EXPECT_EQ(subset[5]->text(Text::title), "Değişti 10");
    EXPECT_EQ(subset[6]->text(Text::title), "İşletme 12");
    // The changed copy kept its original phone: 10 % 7 != 0, so it is the 10-character one.
    EXPECT_EQ(subset[5]->text(Text::phone), std::string(10, '5'));
    EXPECT_EQ(own.text(Text::phone).size(), 70'000u);
    // truncate(2) keeps the first two records, so the last one left is record 1.
    copy.truncate(2);
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.back()->text(Text::title), "İşletme 1");
}

// Records whose district is written the same way get the same pooled district object; a different
// spelling with an equal key keeps its own label.
TEST(CompactRecord, LoadSharesEqualDistricts) {
    // raw_data is stored as a dumped JSON string, not as a nested object.
    const auto record = [](std::string city) {
        Json raw = {{"complete_address", {{"country", "TR"}, {"state", "İstanbul"}, {"city", city}}}};
        return Json{{"id", 1}, {"address", "Moda Cd. 5, 34710 " + city + "/İstanbul"}, {"raw_data", raw.dump()}};
    };
    ce::CategoryPool pool;
    const auto [a, first] = ce::compact_record(record("Kadıköy"), &pool);
    const auto [b, second] = ce::compact_record(record("Kadıköy"), &pool);
    const auto [c, other] = ce::compact_record(record("KADIKÖY"), &pool);
    ASSERT_TRUE(first.district);
    EXPECT_EQ(first.district_key(), "34|kadikoy");
    // Equal pointers show the pool handed out one shared district rather than two equal ones.
    EXPECT_EQ(first.district.get(), second.district.get());
    // Same key, written otherwise: its own label is kept.
    EXPECT_EQ(other.district_key(), "34|kadikoy");
    EXPECT_EQ(other.district_label(), "KADIKÖY");
}

TEST(CompactRecord, FromAFullRecord) {
    // Without raw_data: no review date, not closed, marked.
    const Json bare = {{"id", 5}, {"title", "A"}, {"rating", "4,5"}, {"reviews_count", 0}, {"raw_data", nullptr}};
    const auto [row, info] = ce::compact_record(bare);
    EXPECT_TRUE(row.noraw);
    EXPECT_FALSE(row.latest);
    EXPECT_FALSE(info.closed);
    // A rating string with a decimal comma, "4,5", is read as 4.5.
    EXPECT_EQ(row.rating, 4.5);
    EXPECT_EQ(row.reviews_count, 0);
    EXPECT_EQ(row.id, 5);

    // Only empty review lists: no date.
    const Json empty_lists = {{"title", "B"}, {"raw_data", R"({"user_reviews": [], "reviews": []})"}};
    const auto [row2, info2] = ce::compact_record(empty_lists);
    EXPECT_FALSE(row2.noraw);
    EXPECT_FALSE(row2.latest);

    // A review list: dated; the key from raw_data when the fields give none.
    const Json reviewed = {{"title", "C"},
                           {"created_at", "2026-05-01 10:00:00"},
                           {"raw_data", R"({"data_id": "0x0:0x1f", "user_reviews": [{"published_at": "2026-04-01"}]})"}};
    const auto [row3, info3] = ce::compact_record(reviewed);
    EXPECT_TRUE(row3.latest);
    // The business key here comes from data_id; the expected 31 is 0x1f.
    EXPECT_EQ(row3.bk, 31u);
}

TEST_F(Compact, LoadsSessionsInOrderAndDropsOneThatFailsHalfWay) {
    const std::int64_t first = qv::fixture::write_session(3);
    // The third argument sets the first place number, as in the end-to-end test, so this session
    // holds places 100 to 2,599.
    const std::int64_t second = qv::fixture::write_session(2500, {}, 100);
    // The failure is injected through the progress report at position 2,000, inside the second session.
    const auto fail = [](std::int64_t done, std::int64_t total) {
        // The progress callback sees the total across both sessions: 3 + 2,500 = 2,503.
        EXPECT_EQ(total, 2503);
        // Position 2,000 lies past the first session's 3 records, so the first session stays
        // loaded while the second is dropped whole, without its rows read before the throw.
        if (done == 2000) throw std::runtime_error("disk I/O error");
    };
    const ce::Loaded loaded = ce::load_compact({first, second}, fail);
    ASSERT_EQ(loaded.rows->size(), 3u);
    ASSERT_EQ(loaded.facets.infos->size(), 3u);
    ASSERT_EQ(loaded.failed.size(), 1u);
    EXPECT_EQ(loaded.failed[0].first, second);
    EXPECT_EQ(loaded.failed[0].second, "Error: disk I/O error");
    EXPECT_EQ(loaded.facets.total, 3);
    EXPECT_EQ(loaded.facets.with_phone, 3);
    ASSERT_FALSE(loaded.facets.countries.empty());
    EXPECT_EQ(loaded.facets.countries[0].first, "TR");
    // Equal categories share one text.
    EXPECT_EQ((*loaded.rows)[1]->category, (*loaded.rows)[2]->category);

    // A cancel probe that returns true makes the load throw ExportCancelled instead of returning a
    // partial result.
    EXPECT_THROW(ce::load_compact({first}, {}, [] { return true; }), qv::export_manager::ExportCancelled);
}

// fill_blanks returns a new record from newer, taking from older each field that is missing, null
// or whitespace only.
TEST(FillBlanks, FillsOnlyEmptyFieldsAndKeepsZero) {
    const Json newer = {{"id", 2}, {"title", "Yeni"}, {"rating", 0}, {"address", "  "}, {"phone", nullptr}};
    const Json older = {{"id", 1}, {"title", "Eski"}, {"rating", 4.2}, {"address", "Moda"}, {"phone", "0532"},
                        {"raw_data", "{}"}};
    const Json filled = ce::fill_blanks(newer, older);
    EXPECT_EQ(filled["title"], "Yeni");
    // A rating of 0 counts as a value, not a blank, so older's 4.2 is not taken.
    EXPECT_EQ(filled["rating"], 0);
    EXPECT_EQ(filled["address"], "Moda");
    EXPECT_EQ(filled["phone"], "0532");
    // newer has no raw_data at all, so older's is copied in.
    EXPECT_EQ(filled["raw_data"], "{}");
    // newer itself is left untouched; only the returned copy has the filled address.
    EXPECT_EQ(newer["address"], "  ");
    const Json full = {{"title", "Tam"}, {"rating", 1}, {"address", "X"}, {"phone", "1"}, {"raw_data", "{}"}};
    // With nothing blank the result equals the newer record.
    EXPECT_EQ(ce::fill_blanks(full, older), full);
}

// release_lists must drop the bag's references while leaving a list still held elsewhere intact.
TEST(ReleaseLists, ARunningWriteKeepsItsList) {
    auto rows = std::make_shared<ce::Rows>();
    for (int i = 0; i < 50'000; ++i) rows->push_back(ce::CompactRecord());
    // A second owner standing for a write still in progress.
    ce::RowList held = rows;
    ce::ReleaseBag bag{std::move(rows), std::make_shared<ce::Infos>(10)};
    ce::release_lists(bag);
    EXPECT_FALSE(bag.rows);
    EXPECT_FALSE(bag.infos);
    EXPECT_EQ(held->size(), 50'000u);
    // A use count of 1 shows the bag let go of its reference and held is the only owner left.
    EXPECT_EQ(held.use_count(), 1);
}

TEST_F(Compact, OutputRowsCountsOnlyRecordsThatStillExist) {
    const std::int64_t session = qv::fixture::write_session(10);
    const ce::Loaded loaded = ce::load_compact({session});
    ASSERT_EQ(loaded.rows->size(), 10u);
    // The funnel hands over a subset whose phone was reformatted.
    auto rows = std::make_shared<ce::Rows>();
    for (std::size_t i = 0; i < 10; i += 2) {
        ce::CompactRecord copy(*(*loaded.rows)[i]);
        copy.set_text(Text::phone, "+90 changed");
        rows->push_back(std::move(copy));
    }
    // rows[1] is loaded[2], one of the five listed; loaded[1] is not in rows. So only one listed
    // record is deleted, leaving 4.
    delete_records({(*rows)[1]->id, (*loaded.rows)[1]->id});

    // Built with the current session only; with no old or old_id rows, extended() is false.
    ce::OutputRows out(rows, {session});
    EXPECT_FALSE(out.extended());
    out.open();
    EXPECT_EQ(out.length(), 4);
    EXPECT_EQ(yield_count(out), 4);
    EXPECT_EQ(yield_count(out), 4);
    out.rewind();
    const Json* first = out.next();
    ASSERT_TRUE(first);
    // The yielded JSON carries the phone changed in memory, not the value stored in the database.
    EXPECT_EQ((*first)["phone"], "+90 changed");
    EXPECT_EQ((*first)["id"], (*rows)[0]->id);
    out.close();
}

TEST_F(Compact, ExtendedOutputRowsFillFromEarlierRecordsAndAppendOldRows) {
    const std::int64_t earlier = qv::fixture::write_session(3);
    const std::int64_t current = qv::fixture::new_session("current");
    db::insert_business(current, {{"title", "Yeni 0"}, {"place_id", "ChIJaaaaaaaaaaaa"}});
    const ce::Loaded old_rows = ce::load_compact({earlier});
    const ce::Loaded now_rows = ce::load_compact({current});
    ASSERT_EQ(now_rows.rows->size(), 1u);

    auto rows = std::make_shared<ce::Rows>();
    ce::CompactRecord filled(*(*now_rows.rows)[0]);
    // The old_id link names the earlier record whose fields should fill this one's blanks.
    filled.old_id = (*old_rows.rows)[0]->id;
    rows->push_back(filled);
    for (std::size_t i = 1; i < 3; ++i) {
        ce::CompactRecord old(*(*old_rows.rows)[i]);
        // Rows flagged old are earlier records appended after the current ones.
        old.old = true;
        rows->push_back(std::move(old));
    }
    // Deleting old row 2 leaves two rows to yield: the filled current record and old row 1.
    delete_records({(*old_rows.rows)[2]->id});

    ce::OutputRows out(rows, {current});
    EXPECT_TRUE(out.extended());
    out.open();
    EXPECT_EQ(out.length(), 2);
    std::vector<Json> yielded;
    while (const Json* r = out.next()) yielded.push_back(*r);
    ASSERT_EQ(yielded.size(), 2u);
    EXPECT_EQ(yielded[0]["title"], "Yeni 0");
    // The blanks of the current record came from the earlier one.
    EXPECT_EQ(yielded[0]["website"], "https://site0.example");
    EXPECT_EQ(yielded[1]["id"], (*old_rows.rows)[1]->id);
    out.close();
}
