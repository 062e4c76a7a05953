/*
 * Tests how loaded records are compared with earlier sources: the export history, earlier sessions
 * and key files. prepare_compare takes the rows, their infos, options naming the compare mode and
 * sources, an optional selection and the sessions being exported, and returns kept rows, matched
 * rows and counts. build_export_compare runs that comparison as part of building an export result.
 * The helpers write history entries through the export history and build records that carry only
 * an id, a business key and an email.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/custom_export/compare.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/db_manager.h"
#include "app/export_history/export_history.h"
#include "support/record_fixture.h"
#include "support/temp_dir.h"

namespace ce = qv::custom_export;
namespace db = qv::db_manager;
namespace eh = qv::export_history;
using ce::Text;
using qv::Json;

namespace {

// A nullopt key makes a keyless record; the email is what sets one duplicate apart from another in
// the tests below.
ce::CompactRecord keyed(std::optional<std::uint64_t> key, std::int64_t id, std::string email = {}) {
    ce::CompactRecord r;
    r.id = id;
    r.bk = key;
    r.set_text(Text::email, email);
    return r;
}

// Items are (business key, record id) pairs, as the merge test below builds them; the write itself
// must succeed.
void history(const std::string& kind, const std::vector<eh::Item>& items) {
    eh::ExportRecord record;
    record.kind = kind;
    record.formats = {"excel"};
    record.files = {"/tmp/x.xlsx"};
    record.items = items;
    record.record_count = static_cast<std::int64_t>(items.size());
    ASSERT_TRUE(eh::record_export(record));
}

ce::ExportOptions mode(std::string_view compare_mode, std::vector<std::string> sources) {
    ce::ExportOptions options;
    options.compare_mode = std::string(compare_mode);
    options.compare_sources = std::move(sources);
    return options;
}

class Compare : public testing::Test {
protected:
    void SetUp() override { db::init_db(); }
};

}  // namespace

// In map form, "all" (nullopt history ids) is written as null and "none" as an empty list, so both
// survive a round trip. A wrong type anywhere, such as a string in a list, a scalar in place of a
// list or a non-object, gives back the default selection.
TEST(CompareSelection, MapFormKeepsNoneApartFromEmpty) {
    ce::CompareSelection all;
    ce::CompareSelection none{std::vector<std::int64_t>{}, {3}, {"a.csv"}};
    EXPECT_TRUE(ce::to_dict(all)["history_ids"].is_null());
    EXPECT_EQ(ce::selection_from_dict(ce::to_dict(all)), all);
    EXPECT_EQ(ce::selection_from_dict(ce::to_dict(none)), none);
    EXPECT_EQ(ce::selection_from_dict(Json::parse(R"({"history_ids": [1, "x"], "session_ids": [2]})")),
              ce::CompareSelection{});
    EXPECT_EQ(ce::selection_from_dict(Json::parse(R"({"session_ids": 4})")), ce::CompareSelection{});
    EXPECT_EQ(ce::selection_from_dict(Json("text")), ce::CompareSelection{});
}

// Rows have keys 1, 3, none, 3 and 5. The history holds keys 1 and 2 under "standard" and key 5
// under an audience kind.
TEST_F(Compare, NewOnlyAgainstTheHistory) {
    history("standard", {{1, 11}, {2, 12}});
    history("reklam-google", {{5, 15}});
    const ce::Rows rows = {keyed(1, 101), keyed(3, 102), keyed(std::nullopt, 103), keyed(3, 104, "a@b.com"),
                           keyed(5, 105)};
    const ce::Infos infos(rows.size());
    const auto options = mode(ce::M_NEW, {"history"});

    // A nullopt selection reads every history entry.
    const ce::Prepared all = ce::prepare_compare(rows, infos, options, std::nullopt, {});
    EXPECT_EQ(all.stats.history_keys, 2);  // audience lists never count
    EXPECT_EQ(all.stats.matched, 1);
    EXPECT_EQ(all.stats.dups, 1);
    EXPECT_EQ(all.stats.keyless_new, 1);
    EXPECT_EQ(all.stats.old_keys, 2);
    // Key 1 (101) is matched and dropped. The two key-3 rows leave one duplicate, and 104 with an
    // email wins over 102. 103 is keyless and kept, and 105 stays because key 5 came only from the
    // audience list. That leaves 3 rows.
    ASSERT_EQ(all.rows.size(), 3u);
    // The better duplicate takes the first one's place.
    EXPECT_EQ(all.rows[0]->id, 104);
    EXPECT_EQ(all.rows[1]->id, 103);
    EXPECT_EQ(all.rows[2]->id, 105);
    EXPECT_EQ(all.matched[0]->id, 101);
    EXPECT_EQ(all.stats.after, 3);

    // An empty history id list selects no entries, so nothing is read or matched.
    const ce::CompareSelection none{std::vector<std::int64_t>{}, {}, {}};
    const ce::Prepared nothing = ce::prepare_compare(rows, infos, options, none, {});
    EXPECT_EQ(nothing.stats.history_keys, 0);
    EXPECT_EQ(nothing.stats.matched, 0);
}

// Both key-7 rows have no email and score equally, so the first one stays.
TEST_F(Compare, EqualScoresKeepTheFirst) {
    const ce::Rows rows = {keyed(7, 1), keyed(7, 2)};
    const ce::Prepared p = ce::prepare_compare(rows, ce::Infos(2), mode(ce::M_NEW, {"history"}), std::nullopt, {});
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0]->id, 1);
    EXPECT_EQ(p.stats.dups, 1);
}

// A selected session that is also being exported is skipped. In merge mode a missing key file
// neither stops the run nor appears in the file stats.
TEST_F(Compare, SessionsBeingExportedAreSkippedAndFilesIgnoredInMerge) {
    const std::int64_t session = qv::fixture::write_session(2);
    const ce::Loaded loaded = ce::load_compact({session});
    const ce::CompareSelection selection{std::vector<std::int64_t>{}, {session}, {"/nonexistent/keys.csv"}};
    const ce::Prepared p = ce::prepare_compare(*loaded.rows, *loaded.facets.infos,
                                               mode(ce::M_MERGE, {"sessions", "file"}), selection, {session});
    EXPECT_EQ(p.stats.skipped_same, 1);
    EXPECT_EQ(p.stats.session_rows, 0);
    EXPECT_EQ(p.rows.size(), 2u);
    EXPECT_TRUE(p.stats.files.empty());
}

TEST_F(Compare, MergeOrderFillsAndMissingRecords) {
    // Fixture place n has business key 1000 + n, so the two current links below (cid 1001 and
    // 1010) match place 1 and no place.
    const std::int64_t earlier = qv::fixture::write_session(3);             // places 0, 1, 2
    db::insert_business(earlier, {{"title", "Anahtarsız"}});
    const std::int64_t newer_old = qv::fixture::write_session(2, {}, 5);    // places 5, 6
    const std::int64_t again = qv::fixture::write_session(1);               // place 0, a newer record
    const std::int64_t current = qv::fixture::new_session("current");
    db::insert_business(current, {{"title", "Bir"}, {"link", "https://www.google.com/maps/place/?cid=1001"}});
    db::insert_business(current, {{"title", "On"}, {"link", "https://www.google.com/maps/place/?cid=1010"}});

    const ce::Loaded old_rows = ce::load_compact({earlier});
    const ce::Loaded five_six = ce::load_compact({newer_old});
    const ce::Loaded zero_again = ce::load_compact({again});
    const ce::Loaded now = ce::load_compact({current});
    ASSERT_EQ(old_rows.rows->size(), 4u);
    const auto key = [](const ce::Loaded& l, std::size_t i) { return *(*l.rows)[i]->bk; };
    ASSERT_EQ(key(now, 0), key(old_rows, 1));

    // The history knows place 5 (record alive), place 6 (record deleted since) and a newer record of place 0.
    history("ozel", {{key(five_six, 0), (*five_six.rows)[0]->id},
                     {key(five_six, 1), (*five_six.rows)[1]->id},
                     {key(zero_again, 0), (*zero_again.rows)[0]->id}});
    {
        // The connection is scoped so it is gone before prepare_compare runs.
        SQLite::Database conn = db::get_connection();
        db::execute(conn, "DELETE FROM businesses WHERE id = ?", {(*five_six.rows)[1]->id});
    }

    const ce::CompareSelection selection{std::nullopt, {earlier}, {}};
    const ce::Prepared p = ce::prepare_compare(*now.rows, *now.facets.infos,
                                               mode(ce::M_MERGE, {"history", "sessions"}), selection, {current});
    std::vector<std::int64_t> ids;
    for (const auto& r : p.rows) ids.push_back(r->id);
    // Current rows come first, then the earlier rows whose key the current rows lack. Place 6 is
    // absent because its record was deleted.
    const std::vector<std::int64_t> expected = {
        (*now.rows)[0]->id, (*now.rows)[1]->id,
        (*zero_again.rows)[0]->id,  // place 0: the history's newer record replaced the session row
        (*old_rows.rows)[2]->id,    // place 2
        (*five_six.rows)[0]->id,    // place 5
        (*old_rows.rows)[3]->id,    // the keyless earlier row
    };
    EXPECT_EQ(ids, expected);
    // The current row for place 1 is linked to the earlier record of place 1 and got its website
    // from it.
    EXPECT_EQ(p.rows[0]->old_id, (*old_rows.rows)[1]->id);
    EXPECT_EQ(p.rows[0]->text(Text::website), "https://site1.example");
    EXPECT_FALSE(p.rows[1]->old_id);
    EXPECT_TRUE(p.rows[2]->old);
    // both counts place 1. old_keys 5 is the distinct keys of places 0, 1, 2, 5 and 6. after 6 is
    // 2 current plus 4 added earlier rows.
    EXPECT_EQ(p.stats.both, 1);
    EXPECT_EQ(p.stats.filled, 1);
    EXPECT_EQ(p.stats.old_added, 3);
    EXPECT_EQ(p.stats.old_keyless_added, 1);
    EXPECT_EQ(p.stats.missing_old, 1);
    EXPECT_EQ(p.stats.old_keys, 5);
    EXPECT_EQ(p.stats.after, 6);
}

TEST_F(Compare, UnusableSourcesStopTheExport) {
    const std::int64_t a = qv::fixture::write_session(1);
    const std::int64_t b = qv::fixture::write_session(1, {}, 1);
    const ce::Rows rows = {keyed(1, 1)};
    // A read failure injected into the first earlier session: the probe is asked once before the
    // sessions are read and then before their first record.
    int asked = 0;
    const auto failing = [&]() -> bool {
        // The second call comes before session a's first record, so that session's read fails.
        if (++asked == 2) throw std::runtime_error("disk I/O error");
        return false;
    };
    try {
        ce::prepare_compare(rows, ce::Infos(1), mode(ce::M_NEW, {"sessions"}), ce::CompareSelection{std::nullopt, {a, b}, {}},
                            {}, failing);
        FAIL() << "no CompareError";
    } catch (const ce::CompareError& e) {
        // In new-only mode an unreadable session stops the comparison with a CompareError naming
        // how many failed.
        EXPECT_STREQ(e.what(), "Eski taramalardan 1 tanesi okunamadı; karşılaştırma yapılmadı.");
    }

    qv::test::TempDir dir;
    // This file has only a phone column, which gives no business key.
    std::ofstream(dir / "telefon.csv") << "Telefon\n05321234567\n";
    try {
        ce::prepare_compare(rows, ce::Infos(1), mode(ce::M_NEW, {"file"}),
                            ce::CompareSelection{std::nullopt, {}, {(dir / "telefon.csv").string(), "/yok/x.csv"}}, {});
        FAIL() << "no CompareError";
    } catch (const ce::CompareError& e) {
        // Each unusable file is listed by its file name only, with its own reason.
        EXPECT_EQ(std::string(e.what()),
                  "Karşılaştırma dosyası kullanılamadı:\n\n"
                  "   • telefon.csv: Bu dosyada işletme kimliği (Place ID) ya da Google Maps bağlantısı sütunu "
                  "bulunamadı. Bu programın Excel/XML çıktısını ya da bu sütunlardan birini içeren bir dosya seçin.\n"
                  "   • x.csv: Dosya bulunamadı.");
    }
}

// With matched_file set, the result also carries the matched rows: key 1 goes there and key 2
// remains as the single kept row.
TEST_F(Compare, BuildWithMatchedFile) {
    history("standard", {{1, 11}});
    ce::ExportOptions options = mode(ce::M_NEW, {"history"});
    options.matched_file = true;
    const ce::Rows rows = {keyed(1, 1), keyed(2, 2)};
    const ce::ExportResult result = ce::build_export_compare(rows, options, nullptr, std::nullopt, {});
    ASSERT_TRUE(result.compare);
    ASSERT_TRUE(result.matched);
    EXPECT_EQ(result.total, 1);
    EXPECT_EQ(result.kept(), 1);
    EXPECT_EQ(result.matched->kept(), 1);
    EXPECT_EQ(result.matched->rows[0]->id, 1);
}
