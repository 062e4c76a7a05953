#include <gtest/gtest.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <fstream>
#include <unordered_set>
#include <string>
#include <vector>

#include "app/ad_audience/ad_audience.h"
#include "app/export_manager/writers.h"
#include "app/file_importer/xlsx_reader.h"
#include "audience_support.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace aa = qv::ad_audience;
using qv::Json;
using qv::test::business;

namespace {

using qv::test::utf16le;
using qv::test::write_file;
const qv::test::Place kTr{"TR", "Kadıköy", "İstanbul", "34710"};

// Replaces one member of a zip archive.
void replace_member(const std::filesystem::path& path, const char* member, const std::string& content) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), 0, &error);
    ASSERT_NE(archive, nullptr);
    const zip_int64_t index = zip_name_locate(archive, member, 0);
    ASSERT_GE(index, 0);
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    ASSERT_EQ(zip_file_replace(archive, static_cast<zip_uint64_t>(index), source, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

}  // namespace

// A list written here, plain or hashed, for either platform, leaves out exactly the contacts it holds.
TEST(PreviousLists, RoundTripThroughWrittenLists) {
    const std::vector<Json> first = {business("A", "0532 123 45 67", "a.yse.k@gmail.com", kTr, "", 1),
                                     business("B", "", "mehmet@berber.com.tr", kTr, "", 2),
                                     business("C", "+49 151 23456789", "", {}, "", 3)};
    const std::vector<Json> second = {business("D", "0533 765 43 21", "yeni@x.com", kTr, "", 4),
                                      business("E", "", "a.y.s.e.k@gmail.com", kTr, "", 5)};
    std::vector<Json> all = first;
    all.insert(all.end(), second.begin(), second.end());
    // A new record that shares only a phone with the earlier list.
    all.push_back(business("F", "0090 532 123 45 67", "", kTr, "", 6));

    qv::test::TempDir dir;
    for (const std::string platform : {"google", "meta"}) {
        for (const bool hashed : {false, true}) {
            SCOPED_TRACE(platform + (hashed ? " hashed" : " plain"));
            aa::AudienceOptions options;
            options.platform = platform;
            options.hash_values = hashed;
            const auto path = dir / (platform + (hashed ? "_h.csv" : "_p.csv"));
            aa::write_csv(aa::build_audience(first, options), path);

            const aa::PrevList previous = aa::read_previous_lists({path});
            EXPECT_TRUE(previous.errors.empty());
            EXPECT_EQ(previous.files, 1);
            EXPECT_EQ(previous.values, 4);
            options.previous = std::make_shared<aa::PrevList>(previous);
            const auto result = aa::build_audience(all, options);
            // Plain Gmail addresses keep their dots, so only the hashed Google list knows E.
            const bool e_known = platform == "google" && hashed;
            EXPECT_EQ(result.dropped.at("previous"), e_known ? 5 : 4);  // A, B, C and F (and E)
            std::vector<std::int64_t> ids;
            for (const auto& [key, id] : result.row_keys) ids.push_back(id);
            EXPECT_EQ(ids, (e_known ? std::vector<std::int64_t>{4} : std::vector<std::int64_t>{4, 5}));
        }
    }
}

TEST(PreviousLists, TablesHeadersAndEncodings) {
    qv::test::TempDir dir;
    // No recognised header: every cell of every row is tried as every kind, the first row included.
    write_file(dir / "plain.txt",
               "0532 123 45 67;ChIJN1t_tDeuEmsRUsoyG83frY4;x\n"
               "ali@x.com;https://maps.google.com/?cid=1234567890;2025550123\n");
    // Recognised headers: only those columns, as their own kinds; "Not" is ignored.
    write_file(dir / "headed.csv", "Telefon Numarası,Not,E-Mail\n0533 111 22 33,0534 111 22 33,veli@x.com\n");
    // UTF-16 without a mark, tab separated.
    write_file(dir / "wide.csv", utf16le("GSM\tx\n+49 151 23456789\ty\n"));
    write_file(dir / "hashes.csv", "Email\n" + std::string(64, 'A') + "\n");

    const aa::PrevList list = aa::read_previous_lists(
        {dir / "plain.txt", dir / "headed.csv", dir / "wide.csv", dir / "hashes.csv"});
    EXPECT_TRUE(list.errors.empty());
    EXPECT_EQ(list.files, 4);
    EXPECT_TRUE(list.phones.contains("905321234567"));
    EXPECT_TRUE(list.place_ids.contains("ChIJN1t_tDeuEmsRUsoyG83frY4"));
    EXPECT_TRUE(list.emails.contains("ali@x.com"));
    EXPECT_TRUE(list.biz_keys.contains(1234567890u));
    // A bare ten-digit number: as an international number and as a number of the default region.
    if (const auto intl = aa::normalize_phone("+2025550123")) {
        EXPECT_TRUE(list.phones.contains(intl->digits));
    }
    EXPECT_TRUE(list.phones.contains("902025550123") || !aa::normalize_phone("2025550123"));
    EXPECT_TRUE(list.phones.contains("905331112233"));
    EXPECT_FALSE(list.phones.contains("905341112233"));
    EXPECT_TRUE(list.emails.contains("veli@x.com"));
    EXPECT_TRUE(list.phones.contains("4915123456789"));
    EXPECT_TRUE(list.hashes.contains(std::string(64, 'a')));
}

// A list whose contacts stand far to the right is read cell by cell; one wider than the column limit is
// an error with a text that says so.
TEST(PreviousLists, FarOutCellsAreReadAndTooWideSheetsRefused) {
    qv::test::TempDir dir;
    const auto make = [&](const std::string& name, lxw_col_t column) {
        const auto path = dir / name;
        lxw_workbook* book = workbook_new(path.c_str());
        lxw_worksheet* sheet = workbook_add_worksheet(book, "Liste");
        worksheet_write_string(sheet, 0, column, "E-posta", nullptr);
        for (lxw_row_t r = 1; r <= 200; ++r) {
            const std::string mail = "kisi" + std::to_string(r) + "@x.com";
            worksheet_write_string(sheet, r, column, mail.c_str(), nullptr);
        }
        EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
        return path;
    };
    const aa::PrevList far = aa::read_previous_lists({make("far.xlsx", 1023)});
    EXPECT_TRUE(far.errors.empty());
    EXPECT_EQ(far.values, 200);
    EXPECT_TRUE(far.emails.contains("kisi200@x.com"));

    const auto wide_path = make("wide.xlsx", 16383);
    const aa::PrevList wide = aa::read_previous_lists({wide_path});
    ASSERT_EQ(wide.errors.size(), 1u);
    EXPECT_EQ(wide.errors[0], wide_path.string() + ": Dosya 1.024 sütundan fazla içeriyor.");
    EXPECT_TRUE(wide.emails.empty());
}

TEST(PreviousLists, ExportWorkbookSkipsReviewSheetsAndDamagedFilesAddOnlyErrors) {
    qv::test::TempDir dir;
    const auto book_path = dir / "export.xlsx";
    lxw_workbook* book = workbook_new(book_path.c_str());
    lxw_worksheet* data = workbook_add_worksheet(book, "Veriler");
    worksheet_write_string(data, 0, 0, "Telefon", nullptr);
    worksheet_write_string(data, 0, 1, "E-posta", nullptr);
    worksheet_write_string(data, 0, 2, "Google Maps", nullptr);
    worksheet_write_string(data, 0, 3, "Place ID", nullptr);
    worksheet_write_string(data, 1, 0, "0532 123 45 67", nullptr);
    worksheet_write_string(data, 1, 1, "a@x.com", nullptr);
    worksheet_write_string(data, 1, 2, "https://www.google.com/maps?cid=987654321", nullptr);
    worksheet_write_string(data, 1, 3, "ChIJN1t_tDeuEmsRUsoyG83frY4", nullptr);
    for (const char* title : {"Yorumlar", " yorumlar 2 "}) {
        lxw_worksheet* reviews = workbook_add_worksheet(book, title);
        worksheet_write_string(reviews, 0, 0, "Telefon", nullptr);
        worksheet_write_string(reviews, 1, 0, "0533 765 43 21", nullptr);
    }
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

    // A workbook whose second sheet breaks after a good first sheet: nothing of it is kept.
    const auto broken = dir / "broken.xlsx";
    book = workbook_new(broken.c_str());
    lxw_worksheet* good = workbook_add_worksheet(book, "A");
    worksheet_write_string(good, 0, 0, "0535 000 00 00", nullptr);
    workbook_add_worksheet(book, "B");
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    replace_member(broken, "xl/worksheets/sheet2.xml", "<worksheet><sheetData><row><c t=\"s\"><v>99</v></c>");

    // An XML list that breaks off keeps what came before the fault.
    write_file(dir / "cut.xml", "<isletmeler><isletme><telefon>0536 111 11 11</telefon></isletme><isletme><eposta>");
    write_file(dir / "export.xml",
               "<isletmeler><isletme><telefon>0537 111 11 11</telefon><eposta>b@x.com</eposta>"
               "<google_maps>x</google_maps><place_id>ChIJ0123456789abcdef</place_id></isletme></isletmeler>");
    write_file(dir / "junk.xlsx", "PK but not really");

    const aa::PrevList list = aa::read_previous_lists(
        {book_path, broken, dir / "cut.xml", dir / "export.xml", dir / "junk.xlsx", dir / "missing.csv"});
    EXPECT_EQ(list.files, 2);
    EXPECT_EQ(list.values, 4 + 3);
    ASSERT_EQ(list.errors.size(), 4u);
    EXPECT_TRUE(list.errors[0].starts_with(broken.string() + ": ")) << list.errors[0];
    EXPECT_TRUE(list.errors[3].starts_with((dir / "missing.csv").string() + ": ")) << list.errors[3];
    EXPECT_TRUE(list.phones.contains("905321234567"));
    EXPECT_FALSE(list.phones.contains("905337654321"));  // review sheets are not contact tables
    EXPECT_FALSE(list.phones.contains("905350000000"));  // the broken workbook adds nothing
    EXPECT_TRUE(list.phones.contains("905361111111"));   // the cut XML keeps its first value
    EXPECT_TRUE(list.phones.contains("905371111111"));
    EXPECT_TRUE(list.emails.contains("a@x.com"));
    EXPECT_TRUE(list.emails.contains("b@x.com"));
    EXPECT_TRUE(list.biz_keys.contains(987654321u));
    EXPECT_TRUE(list.place_ids.contains("ChIJN1t_tDeuEmsRUsoyG83frY4"));
    EXPECT_TRUE(list.place_ids.contains("ChIJ0123456789abcdef"));

    aa::PhoneInfo phone;
    phone.digits = "905321234567";
    EXPECT_TRUE(list.contains(&phone, std::nullopt));
    EXPECT_TRUE(list.contains(nullptr, std::nullopt, std::nullopt, 987654321u));
    EXPECT_TRUE(list.contains(nullptr, std::nullopt, std::string("ChIJ0123456789abcdef")));
    EXPECT_FALSE(list.contains(nullptr, std::string("c@x.com")));
}

// The program's own Excel and XML exports are earlier lists too: their phone, e-mail, Maps link and
// place ID columns are read, and the review sheets (continued as "Yorumlar 2" past the row limit) are not,
// although their texts hold numbers and addresses.
TEST(PreviousLists, ProgramsOwnExports) {
    std::vector<Json> records;
    for (int n = 0; n < 5; ++n) {
        const std::string id = std::to_string(n);
        Json review = {{"name", "Müşteri"}, {"rating", 5}, {"published_at", "2026-01-0" + std::to_string(n + 1)},
                       {"text", "Sorular için 0555 000 00 0" + id + " ya da yorum" + id + "@ornek.com"}};
        Json raw = {{"user_reviews", {review, review}}};
        raw["user_reviews"][1]["text"] = "İkinci yorum " + id;
        records.push_back({{"id", n + 1},
                           {"title", "İşletme " + id},
                           {"phone", "0532 123 45 6" + id},
                           {"email", "kisi" + id + "@ornek.com"},
                           {"google_maps_link", "https://www.google.com/maps?cid=" + std::to_string(1000 + n)},
                           {"place_id", n % 2 ? "ChIJ0123456789abcde" + id : ""},
                           {"raw_data", qv::pyjson::dumps(raw)}});
    }
    qv::test::TempDir dir;
    qv::export_manager::WriterOptions options;
    options.max_rows = 3;  // two records per data sheet, two reviews per review sheet
    qv::export_manager::ListSource source(records);
    qv::export_manager::export_excel(source, dir / "export.xlsx", options);
    qv::export_manager::export_xml(source, dir / "export.xml", options);
    std::vector<std::string> titles;
    qv::file_importer::SheetRowHandlers titles_only;
    titles_only.begin_sheet = [&](const std::string& title) {
        titles.push_back(title);
        return false;
    };
    qv::file_importer::read_sheet_rows(dir / "export.xlsx", titles_only);
    EXPECT_EQ(titles, (std::vector<std::string>{"Veriler", "Veriler 2", "Veriler 3", "Yorumlar", "Yorumlar 2",
                                                "Yorumlar 3", "Yorumlar 4", "Yorumlar 5"}));

    for (const char* file : {"export.xlsx", "export.xml"}) {
        SCOPED_TRACE(file);
        const aa::PrevList list = aa::read_previous_lists({dir / file});
        ASSERT_TRUE(list.errors.empty()) << list.errors.front();
        std::unordered_set<std::string> phones, emails, place_ids;
        std::unordered_set<std::uint64_t> keys;
        for (int n = 0; n < 5; ++n) {
            const std::string id = std::to_string(n);
            phones.insert("90532123456" + id);
            emails.insert("kisi" + id + "@ornek.com");
            keys.insert(1000u + static_cast<unsigned>(n));
            if (n % 2) place_ids.insert("ChIJ0123456789abcde" + id);
        }
        EXPECT_EQ(list.phones, phones);
        EXPECT_EQ(list.emails, emails);
        EXPECT_EQ(list.place_ids, place_ids);
        for (const std::uint64_t key : keys) EXPECT_TRUE(list.biz_keys.contains(key)) << key;
        EXPECT_EQ(list.values, 5 * 3 + 2);

        aa::AudienceOptions audience;
        audience.previous = std::make_shared<aa::PrevList>(list);
        const auto result = aa::build_audience(records, audience);
        EXPECT_EQ(result.kept(), 0);
        EXPECT_EQ(result.dropped.at("previous"), 5);
    }
}
