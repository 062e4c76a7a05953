// A custom export without a window: two sessions loaded, compared with the history, an earlier session
// and a key file, filtered, de-duplicated, summarised, written in every format and entered in the history.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/custom_export/output.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/db_manager.h"
#include "app/export_history/export_history.h"
#include "app/export_manager/export_errors.h"
#include "app/key_files/key_files.h"
#include "support/record_fixture.h"
#include "support/temp_dir.h"

namespace ce = qv::custom_export;
namespace eh = qv::export_history;
namespace em = qv::export_manager;
using qv::Json;

// Place counts: first 0–19 and second 15–24 overlap on 15–19, giving 5 duplicates among 25 places.
// The history keys cover places 0–2, the earlier session 3–4 and the key file 5–6, so 7 are
// matched and 18 are left.
TEST(CustomExportEndToEnd, LoadCompareFilterWriteAndRecord) {
    qv::db_manager::init_db();
    qv::test::TempDir dir;
    // Fixture place n has the business key 1000 + n.
    const std::int64_t first = qv::fixture::write_session(20);          // places 0..19
    const std::int64_t second = qv::fixture::write_session(10, {}, 15);  // places 15..24
    const std::int64_t earlier = qv::fixture::write_session(2, {}, 3);   // places 3, 4
    eh::ExportRecord delivered;
    delivered.kind = "standard";
    delivered.formats = {"excel"};
    delivered.files = {"/old/a.xlsx"};
    delivered.items = {{1000, 1}, {1001, 2}, {1002, 3}};
    delivered.record_count = 3;
    ASSERT_TRUE(eh::record_export(delivered));
    // Semicolon-separated with a cid column; 1005 and 1006 are places 5 and 6.
    std::ofstream(dir / "keys.csv") << "cid;Ad\n1005;A\n1006;B\n";

    const ce::Loaded loaded = ce::load_compact({first, second});
    ASSERT_TRUE(loaded.failed.empty());
    ASSERT_EQ(loaded.rows->size(), 30u);

    ce::ExportOptions options;
    options.compare_mode = "new_only";
    options.compare_sources = {"history", "sessions", "file"};
    options.matched_file = true;
    options.min_rating = 4.0;
    options.dedup_business = true;
    options.dedup_phone = true;
    options.fmt = "all";
    // first is both selected and exported, which is the one skipped_same session.
    const ce::CompareSelection selection{std::nullopt, {earlier, first}, {(dir / "keys.csv").string()}};
    const std::vector<std::int64_t> sessions = {first, second};

    const ce::ExportResult result =
        ce::build_export_compare(*loaded.rows, options, loaded.facets.infos.get(), selection, sessions);
    ASSERT_TRUE(result.compare);
    EXPECT_EQ(result.compare->dups, 5);
    EXPECT_EQ(result.compare->matched, 7);
    EXPECT_EQ(result.compare->skipped_same, 1);
    EXPECT_EQ(result.compare->after, 18);
    EXPECT_EQ(result.total, 18);
    // The rating filter removes three of the 18, and kept plus dropped must add back up to the
    // total.
    EXPECT_EQ(result.kept(), 15);  // places 7, 14 and 21 have no rating
    EXPECT_EQ(result.dropped.get("rating_none"), 3);
    EXPECT_EQ(result.kept() + result.dropped.sum(), result.total);
    ASSERT_TRUE(result.matched);
    EXPECT_EQ(result.matched->total, 7);

    const std::string summary = ce::summary_text(result, &options);
    EXPECT_NE(summary.find("25 kayıt · 7 tanesi önceki kayıtlarınızda var · 18 yeni işletme"), std::string::npos) << summary;
    EXPECT_NE(summary.find("keys.csv: 2 işletme kimliği (2 satır)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Eşleşenler ayrı dosyaya da yazılacak: 6 kayıt"), std::string::npos) << summary;

    // One record vanishes between the build and the write: the files and the history count 14.
    {
        SQLite::Database conn = qv::db_manager::get_connection();
        // Deleting the last built row makes the writers find 14 records instead of 15.
        qv::db_manager::execute(conn, "DELETE FROM businesses WHERE id = ?", {result.rows.back()->id});
    }
    em::ExportFuncs funcs;
    // A PDF writer that always throws makes one of the three formats fail while the others still
    // write.
    funcs.pdf = [](em::RecordSource&, const std::filesystem::path&, const em::WriterOptions&) {
        throw std::runtime_error("PDF yazılamadı");
    };
    const auto rows = std::make_shared<const ce::Rows>(result.rows);
    const ce::WriteResult written =
        ce::write_output(rows, sessions, options, dir.path(), "ozel", {}, {}, std::nullopt, funcs);
    EXPECT_EQ(written.records, 14);
    ASSERT_EQ(written.formats.size(), 3u);
    EXPECT_EQ(em::export_all_failed(written.formats).size(), 1u);
    std::stringstream xml;
    xml << std::ifstream(dir / "ozel.xml").rdbuf();
    EXPECT_NE(xml.str().find("kayit_sayisi=\"14\""), std::string::npos);
    // Reading the written workbook back as a key file must give one key per written record.
    const auto keys = qv::key_files::read_file((dir / "ozel.xlsx").string());
    EXPECT_EQ(keys.rows, 14);
    EXPECT_EQ(keys.keys.size(), 14u);

    ce::ExportOptions matched_options = options;
    matched_options.fmt = "excel";
    // The matched rows go to a separate workbook next to the main one, named with the suffix
    // checked below.
    const auto matched_target = ce::matched_path(dir / "ozel.xlsx");
    const ce::WriteResult matched = ce::write_output(std::make_shared<const ce::Rows>(result.matched->rows), sessions,
                                                     matched_options, matched_target);
    EXPECT_EQ(matched.records, 6);
    EXPECT_TRUE(std::filesystem::exists(dir / "ozel_eslesenler.xlsx"));

    const auto id = ce::record_history(result.rows, options, sessions, written, selection);
    ASSERT_TRUE(id);
    const auto entry = eh::get_export(*id);
    ASSERT_TRUE(entry);
    // The failed PDF is left out of the recorded formats, and the count is the 14 actually
    // written.
    EXPECT_EQ((*entry)["formats"], Json::parse(R"(["excel", "xml"])"));
    EXPECT_EQ((*entry)["record_count"], 14);
    EXPECT_EQ((*entry)["options"]["_compare_selection"], ce::to_dict(selection));
    // The stored options round-trip through from_dict back to the options used.
    EXPECT_EQ(ce::from_dict((*entry)["options"]), options);

    // The next run knows these businesses from the history.
    const ce::ExportResult again = ce::build_export_compare(*loaded.rows, options, loaded.facets.infos.get(),
                                                            ce::CompareSelection{}, sessions);
    // With every source selected, the three history keys delivered earlier plus the fifteen from
    // the entry just recorded are now matched.
    EXPECT_EQ(again.compare->matched, 3 + 15);
}

// Both refusals must come before any file is created.
TEST(CustomExportEndToEnd, WriteRefusalsBeforeAnyFile) {
    qv::db_manager::init_db();
    qv::test::TempDir dir;
    ce::ExportOptions options;
    options.fmt = "pdf";
    // Nine columns, one above the eight the PDF message allows.
    options.columns = {"title", "category", "address", "phone", "email", "website", "rating", "reviews_count",
                       "latitude"};
    auto one = std::make_shared<const ce::Rows>(ce::Rows{ce::CompactRecord()});
    try {
        ce::write_output(one, {}, options, dir / "x.pdf");
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "PDF en çok 8 sütun alabilir.");
    }
    options.fmt = "excel";
    // An empty list raises ExportEmpty, and no workbook is left behind.
    EXPECT_THROW(ce::write_output(std::make_shared<const ce::Rows>(), {}, options, dir / "x.xlsx"), em::ExportEmpty);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.xlsx"));
}
