/*
 * Tests key_files::read_file, which finds the column holding place keys in a workbook, XML or text
 * file, by header or by value. It returns the set of numeric keys with row and keyless counts, or
 * a Turkish error text. Workbook and XML inputs come from the export_manager writers, so the
 * reader is checked against this program's own output; text cases are raw bytes. The open-error
 * and header helpers in detail are tested directly.
 */
#include "app/key_files/key_files.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "app/export_manager/writers.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace kf = qv::key_files;
namespace em = qv::export_manager;
using qv::Json;

namespace {

using qv::test::utf16le;
// Expected whenever no key or Maps link column is recognized, including an empty file and digits
// under a phone header.
const std::string kNoColumn =
    "Bu dosyada işletme kimliği (Place ID) ya da Google Maps bağlantısı sütunu bulunamadı. Bu programın "
    "Excel/XML çıktısını ya da bu sütunlardan birini içeren bir dosya seçin.";

// Binary mode passes the bytes through unchanged, so encodings and marks reach the reader as
// given.
std::string write(const qv::test::TempDir& dir, const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
}

// Review texts that hold a Maps link would give keys if the review sheets were read.
std::vector<Json> own_records(const std::string& review_text) {
    std::vector<Json> records;
    // Links are built as 100 plus the index, so records 1 and 2 give cids 1001 and 1002; record 3
    // has an empty link and place_id and counts as keyless.
    for (int i = 1; i <= 3; ++i) {
        records.push_back({{"id", i},
                           {"title", "İşletme " + std::to_string(i)},
                           {"phone", "0532 000 00 0" + std::to_string(i)},
                           {"google_maps_link", i == 3 ? "" : "https://www.google.com/maps/place/?cid=100" + std::to_string(i)},
                           {"place_id", ""},
                           {"raw_data", R"({"user_reviews": [{"name": "A", "rating": 5, "published_at": "2026-01-01", "text": ")" + review_text + R"("}]})"}});
    }
    return records;
}

}  // namespace

TEST(KeyFiles, OwnWorkbookGivesOneKeyPerRowAndSkipsReviewSheets) {
    qv::test::TempDir dir;
    // The review text holds cid 77, which must not appear among the keys.
    const auto records = own_records("https://maps.google.com/?cid=77");
    em::ListSource source(records);
    em::export_excel(source, dir / "own.xlsx");
    const kf::FileKeys keys = kf::read_file((dir / "own.xlsx").string());
    EXPECT_EQ(keys.error, "");
    EXPECT_EQ(keys.rows, 3);
    EXPECT_EQ(keys.keyless, 1);
    EXPECT_EQ(keys.keys, (std::unordered_set<std::uint64_t>{1001, 1002}));
}

// Rows whose only cell stands far to the right cost that cell: the key column is found by value among the
// cells present; a sheet wider than the column limit gets a text that says so.
TEST(KeyFiles, FarOutCellsAreReadAndTooWideSheetsRefused) {
    qv::test::TempDir dir;
    const auto make = [&](const std::string& name, lxw_col_t column) {
        const auto path = dir / name;
        lxw_workbook* book = workbook_new(path.c_str());
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Liste");
        worksheet_write_string(sheet, 0, 0, "Not", nullptr);
        for (lxw_row_t r = 1; r <= 200; ++r) {
            const std::string link = "https://maps.google.com/?cid=" + std::to_string(5000 + r);
            worksheet_write_string(sheet, r, column, link.c_str(), nullptr);
        }
        EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
        return path.string();
    };
    // Column 1023 is the 1024th and is still read; 16383 is past the limit, so that sheet gives
    // the error and no keys.
    const kf::FileKeys far = kf::read_file(make("far.xlsx", 1023));
    EXPECT_EQ(far.error, "");
    EXPECT_EQ(far.rows, 200);
    EXPECT_EQ(far.keys.size(), 200u);
    EXPECT_TRUE(far.keys.contains(5001u));

    const kf::FileKeys wide = kf::read_file(make("wide.xlsx", 16383));
    EXPECT_EQ(wide.error, "Dosya 1.024 sütundan fazla içeriyor.");
    EXPECT_TRUE(wide.keys.empty());
}

TEST(KeyFiles, OwnXmlGivesOneRowPerBusiness) {
    qv::test::TempDir dir;
    const auto records = own_records("Güzel");
    em::ListSource source(records);
    em::export_xml(source, dir / "own.xml");
    const kf::FileKeys keys = kf::read_file((dir / "own.xml").string());
    EXPECT_EQ(keys.error, "");
    EXPECT_EQ(keys.rows, 3);
    EXPECT_EQ(keys.keyless, 1);
    EXPECT_EQ(keys.keys.size(), 2u);
}

TEST(KeyFiles, TextFiles) {
    qv::test::TempDir dir;
    struct Case {
        const char* name;
        std::string file;
        std::string bytes;
        std::string error;
        std::vector<std::uint64_t> keys;
        std::int64_t rows;
    };
    const std::string link = "https://www.google.com/maps/place/Kafe/data=!4m2!3m1!1s0x14cab9:0x";
    // Header-less links are matched by value, with the key taken as the hex after the final 0x: 1f
    // gives 31 and 20 gives 32. A cid header admits plain digits, but a phone header does not.
    // Semicolons win as the delimiter even though quoted fields contain commas.
    const std::vector<Case> cases = {
        {"header-less Maps links", "links.csv", "Ali," + link + "1f\nVeli," + link + "20\n", "", {31, 32}, 2},
        {"phone digits", "phones.csv", "Telefon,Ad\n5321234567,A\n5329876543,B\n", kNoColumn, {}, 0},
        {"cid digits", "cids.csv", "cid,Ad\n12345,A\n67890,B\n", "", {12345, 67890}, 2},
        {"semicolons beat quoted commas", "semi.csv",
         "ad;link;not\n\"A, B\";https://maps.google.com/?cid=5;x\n\"C, D\";https://maps.google.com/?cid=6;y\n", "", {5, 6}, 2},
        {"UTF-16LE without a mark", "wide.txt", utf16le("Place ID\tAd\r\nhttps://maps.google.com/?cid=9\tA\r\n"), "", {9}, 1},
        {"UTF-8 with a mark", "bom.csv", "\xEF\xBB\xBFGoogle Maps\nhttps://maps.google.com/?cid=11\n", "", {11}, 1},
        {"empty", "empty.csv", "", kNoColumn, {}, 0},
        {"unsupported", "list.pdf", "x", "Bu dosya türü desteklenmiyor (Excel .xlsx, XML ya da CSV seçin).", {}, 0},
        {"password workbook", "locked.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest",
         "Dosya parolalı ya da eski Excel (.xls) biçiminde. Parolayı kaldırıp .xlsx olarak kaydedin.", {}, 0},
        {"not a zip", "bad.xlsx", "hello world", "Dosya bozuk ya da okunamıyor.", {}, 0},
        {"broken XML", "bad.xml", "<isletmeler><isletme><place_id>", "Dosya bozuk ya da okunamıyor.", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kf::FileKeys keys = kf::read_file(write(dir, c.file, c.bytes));
        EXPECT_EQ(keys.error, c.error);
        EXPECT_EQ(keys.keys, std::unordered_set<std::uint64_t>(c.keys.begin(), c.keys.end()));
        // Error cases skip the row count.
        if (c.error.empty()) {
            EXPECT_EQ(keys.rows, c.rows);
        }
    }
    EXPECT_EQ(kf::read_file((dir / "missing.csv").string()).error, "Dosya bulunamadı.");
}

TEST(KeyFiles, LargeTextIsReadInBlocksAcrossQuotedLineBreaks) {
    qv::test::TempDir dir;
    std::string text = "note,link\n";
    // Each record's quoted field holds a line break, so splitting at raw newlines would break
    // records apart; all 60,000 rows and keys must survive.
    for (int i = 1; i <= 60'000; ++i)
        text += "\"line one\nline two, " + std::to_string(i) + "\",https://maps.google.com/?cid=" + std::to_string(i) + "\n";
    std::int64_t last_progress = 0;
    const kf::FileKeys keys = kf::read_file(write(dir, "big.csv", text), [&](std::int64_t n) { last_progress = n; });
    EXPECT_EQ(keys.error, "");
    EXPECT_EQ(keys.rows, 60'000);
    EXPECT_EQ(keys.keys.size(), 60'000u);
    EXPECT_EQ(last_progress, 60'000);
    // The empty braces leave progress unset; a cancel predicate returning true makes read_file
    // throw KeyFilesCancelled.
    EXPECT_THROW(kf::read_file((dir / "big.csv").string(), {}, [] { return true; }), kf::KeyFilesCancelled);
}

TEST(KeyFiles, OpenFailuresByCause) {
    // EACCES and EBUSY share one text; ENOENT reports a missing file, and EIO the unreadable-file
    // text.
    EXPECT_EQ(kf::detail::open_error_text(EACCES), kf::detail::open_error_text(EBUSY));
    EXPECT_EQ(kf::detail::open_error_text(EACCES),
              "Dosya başka bir programda açık ya da erişim izni yok. Kapatıp tekrar deneyin.");
    EXPECT_EQ(kf::detail::open_error_text(ENOENT), "Dosya bulunamadı.");
    EXPECT_EQ(kf::detail::open_error_text(EIO), "Dosya bozuk ya da okunamıyor.");
}

TEST(KeyFiles, HeaderFold) {
    // The helpers take names already folded, placeid rather than Place ID; ludocid is a cid
    // header, telefon no key header.
    for (const char* name : {"placeid", "googlemapsbaglantisi", "harita", "featureid"})
        EXPECT_TRUE(kf::detail::is_key_header(name)) << name;
    EXPECT_TRUE(kf::detail::is_cid_header("ludocid"));
    EXPECT_FALSE(kf::detail::is_key_header("telefon"));
}
