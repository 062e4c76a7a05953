/*
 * Checks how result tables are written to CSV and XLSX, and how campaign and preview results reach
 * the user through the save dialog. write_table_file picks the format from the file name.
 * write_table adds the success or error box and takes injected file operations. campaign_table
 * pages through a campaign's recipients with a caller-given reader and maps each record with
 * campaign_record. BoxesTest swaps the message and chooser hooks for recorders in SetUp and
 * restores the previous ones in TearDown; its answer decides the path the chooser returns, and no
 * answer means cancel.
 */
#include "app_qt/pages/whatsapp_page/campaign_export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/file_importer/file_importer.h"
#include "app/file_importer/xlsx_reader.h"
#include "app_qt/core/dialogs.h"
#include "support/faulty_file_ops.h"
#include "support/temp_dir.h"
#include "support/text.h"
#include "tests/app/whatsapp_api/store_fixture.h"

namespace qv::whatsapp_page {
namespace {

namespace fs = std::filesystem;
namespace store = whatsapp_api::store;
using whatsapp_api::recipients::Phone;
using whatsapp_api::recipients::Prepared;

// Golden files are read from the source tree, so the comparison needs no build output.
fs::path golden(const std::string& name) { return test::source_dir() / "app_qt" / "golden" / name; }

// Every cell of every worksheet, with the sheets' titles.
struct Workbook {
    // Titles in the order the sheets begin.
    std::vector<std::string> sheets;
    // Rows of all sheets in one list, in reading order.
    std::vector<std::vector<file_importer::Cell>> rows;
};
Workbook read_xlsx(const fs::path& path) {
    Workbook book;
    file_importer::SheetRowHandlers handlers;
    // Returning true keeps reading each sheet.
    handlers.begin_sheet = [&](const std::string& title) {
        book.sheets.push_back(title);
        return true;
    };
    // The reader hands each row by reference, so the row is moved into the book.
    handlers.row = [&](std::vector<file_importer::Cell>& row) { book.rows.push_back(std::move(row)); };
    file_importer::read_sheet_rows(path, handlers);
    return book;
}

// The table behind the golden CSV: every formula start, the phone exemption, quoting and plain values.
ExportTable formula_table() {
    // Cells begin with each of =, +, -, @, tab and CR, and hold commas, quotes and line breaks,
    // beside a real number and a null. The phone column carries well-formed numbers as well as
    // lone signs and mixed text.
    return {{"#", "Telefon", "Firma", "Not"},
            {
                {1, "+905321234567", "=1+1", "a,b"},
                {2, "+90 532 123 45 67", "+cmd|' /C calc'!A0", "say \"hi\""},
                {3, "-5", "@SUM(A1:A2)", "\tTab"},
                {4, "905321234567", "\rCR", "line1\nline2"},
                {5, "+", "-", ""},
                {6, 4.5, nullptr, "Kış Kampanyası"},
                {7, "+12a", "normal", "=a,\"b\""},
                {8, "'quoted", " =x", "Hata: -1"},
            }};
}

// Records the boxes and answers the save dialog.
class BoxesTest : public testing::Test {
protected:
    test::TempDir dir;
    // Every message box request in order; the hook answers true to each.
    std::vector<ui_kit::MessageRequest> boxes;
    // Every file chooser request in order.
    std::vector<ui_kit::ChooserRequest> choosers;
    // What the chooser returns; left empty, it stands for a cancelled dialog.
    std::optional<QString> answer;
    ui_kit::MessageHook previous_box;
    ui_kit::ChooserHook previous_chooser;

    void SetUp() override {
        previous_box = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            return true;
        });
        previous_chooser = ui_kit::set_chooser_hook([this](const ui_kit::ChooserRequest& r) {
            choosers.push_back(r);
            return answer;
        });
    }
    // Restores the hooks so later tests do not record into a destroyed fixture.
    void TearDown() override {
        ui_kit::set_message_hook(previous_box);
        ui_kit::set_chooser_hook(previous_chooser);
    }
    // Path of a name inside the test's temporary folder, as the QString the dialogs take.
    QString path(const std::string& name) const { return QString::fromStdString((dir / name).string()); }
};

// ---- writing ----

TEST(WriteTable, CsvBytesMatchTheGoldenFile) {
    // Compares byte for byte, so any change in quoting, escaping or line ends fails here.
    EXPECT_EQ(csv_text(formula_table()), test::read_file(golden("whatsapp_results.csv")));
}

TEST(WriteTable, CsvFileThroughTheAtomicTarget) {
    test::TempDir dir;
    // A lowercase name, an uppercase one and a name that is only the extension all give the same
    // CSV bytes.
    for (const char* name : {"out.csv", "OUT.CSV", ".csv"}) {
        write_table_file(dir / name, formula_table());
        EXPECT_EQ(test::read_file(dir / name), test::read_file(golden("whatsapp_results.csv"))) << name;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
    // Only the three written files remain, so no temporary file is left behind.
    EXPECT_EQ(left.size(), 3u) << "no temporary file stays behind";
}

TEST(WriteTable, XlsxKeepsTextAsTextAndNumbersAsNumbers) {
    test::TempDir dir;
    const fs::path file = dir / "out.xlsx";
    write_table_file(file, formula_table());
    const Workbook book = read_xlsx(file);
    EXPECT_EQ(book.sheets, std::vector<std::string>{"Gönderim Sonuçları"});
    // A header row plus the eight data rows.
    ASSERT_EQ(book.rows.size(), 9u);
    EXPECT_EQ(file_importer::cell_text(book.rows[0][3]), "Not");
    const auto& first = book.rows[1];
    EXPECT_EQ(first[0].kind, file_importer::Cell::Kind::integer);
    EXPECT_EQ(first[1].kind, file_importer::Cell::Kind::text);
    EXPECT_EQ(first[1].text, "+905321234567");
    EXPECT_EQ(first[2].kind, file_importer::Cell::Kind::text) << "a formula would come back as its result";
    EXPECT_EQ(first[2].text, "=1+1");
    EXPECT_EQ(book.rows[3][2].text, "@SUM(A1:A2)");
    // Row 6 carries 4.5 as a real and its null as an empty cell.
    EXPECT_EQ(book.rows[6][1].kind, file_importer::Cell::Kind::real);
    EXPECT_EQ(book.rows[6][1].number, 4.5);
    EXPECT_EQ(book.rows[6][2].kind, file_importer::Cell::Kind::empty);
    EXPECT_EQ(book.rows[6][3].text, "Kış Kampanyası");

    // What an import of the file sees.
    const file_importer::Table read = file_importer::read_file(file);
    EXPECT_EQ(read.headers, (std::vector<std::string>{"#", "Telefon", "Firma", "Not"}));
    EXPECT_EQ(read.rows.at(0).padded().at(2), "=1+1");
}

TEST_F(BoxesTest, SuccessShowsThePathAndTotalAndAFailureOnlyAnError) {
    const QString target = path("liste.csv");
    // The fourth argument is the total shown in the box, here 8.
    EXPECT_TRUE(write_table(nullptr, target, formula_table(), 8));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "info");
    EXPECT_EQ(boxes[0].title, "Bilgi");
    EXPECT_EQ(boxes[0].text, "Sonuçlar kaydedildi:\n" + target + "\n\nToplam: 8");

    // Each case sets one error field of the faulty operations through a pointer to member. A
    // refused open and a refused rename both give the file-in-use message, while the access and
    // folder refusals have their own messages.
    const struct {
        const char* why;
        int test::FaultyFileOps::*field;
        int error;
        const char* text;
    } cases[] = {
        {"locked by another program", &test::FaultyFileOps::open_rw_error, EACCES,
         "Dosya başka bir programda (ör. Excel) açık. Kapatıp tekrar deneyin."},
        {"read-only", &test::FaultyFileOps::access_error, EACCES, "Dosya salt okunur. Başka bir ad ya da klasör seçin."},
        {"replaced while open", &test::FaultyFileOps::rename_error, EACCES,
         "Dosya başka bir programda (ör. Excel) açık. Kapatıp tekrar deneyin."},
        {"folder refused", &test::FaultyFileOps::create_error, EACCES, "Bu klasöre yazılamıyor. Başka bir klasör seçin."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        boxes.clear();
        test::FaultyFileOps ops;
        ops.*c.field = c.error;
        // The earlier successful write left this file, and its bytes must survive each failed
        // write.
        const std::string before = test::read_file(dir / "liste.csv");
        EXPECT_FALSE(write_table(nullptr, target, ExportTable{{"#"}, {{1}}}, 1, ops));
        ASSERT_EQ(boxes.size(), 1u) << "no success box after a failure";
        EXPECT_EQ(boxes[0].kind, "error");
        EXPECT_EQ(boxes[0].title, "Hata");
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(test::read_file(dir / "liste.csv"), before) << "the old file stays as it was";
    }

    boxes.clear();
    // The subfolder does not exist, so even real file operations fail, and only an error box is
    // raised.
    EXPECT_FALSE(write_table(nullptr, path("yok/liste.xlsx"), formula_table(), 8));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
}

// ---- campaign export ----

TEST(CampaignExport, DefaultFileNames) {
    // Each character here that is not a letter or digit, such as '/', '.', '-', '\\', ',', '№' or
    // an emoji, becomes one underscore. Letters and digits of any script stay, underscores stay,
    // and the name is cut to 40 characters, not bytes. An empty, null or missing name gives
    // "kampanya_" plus the id.
    const struct {
        std::optional<Json> campaign;
        const char* format;
        const char* name;
    } cases[] = {
        {Json{{"name", "Kış Kampanyası 2025/1"}}, "xlsx", "Kış_Kampanyası_2025_1.xlsx"},
        {Json{{"name", "a.b-c_d e\\f"}}, "csv", "a_b_c_d_e_f.csv"},
        {Json{{"name", "Акция №٣ 日本"}}, "xlsx", "Акция__٣_日本.xlsx"},
        {Json{{"name", "İndirim 🎉"}}, "xlsx", "İndirim__.xlsx"},
        {Json{{"name", std::string(45, 'a')}}, "csv", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.csv"},
        {Json{{"name", "Çok uzun bir kampanya adı, kırk karakteri geçiyor"}}, "xlsx",
         "Çok_uzun_bir_kampanya_adı__kırk_karakter.xlsx"},
        {Json{{"name", ""}}, "xlsx", "kampanya_7.xlsx"},
        {Json{{"name", nullptr}}, "csv", "kampanya_7.csv"},
        {std::nullopt, "xlsx", "kampanya_7.xlsx"},
    };
    // For the long Turkish name, "adı, " turns into "adı__", and the cut falls right after
    // "karakter", the 40th character.
    for (const auto& c : cases) EXPECT_EQ(campaign_file_name(c.campaign, 7, c.format), c.name);
}

TEST(CampaignExport, ColumnsAndOneRecord) {
    EXPECT_EQ(campaign_columns(),
              (std::vector<std::string>{"#", "Telefon", "Firma", "Adres", "Kategori", "Puan", "Durum", "Gönderim Saati",
                                        "wamid", "error_code", "meta_code", "delivered_at", "read_at", "skip_reason",
                                        "Hata"}));
    // A sent record: the display name wins over the extra firma, and "+" is put before the stored
    // digits.
    const Json sent = {{"seq", 3},
                       {"phone_e164", "905321234567"},
                       {"display_name", "Kafe Ayşe"},
                       {"extra", {{"firma", "Başka"}, {"adres", "Moda"}, {"kategori", "Kafe"}, {"rating", "4.5"}}},
                       {"status", "read"},
                       {"sent_at", "2025-03-03 10:00:00"},
                       {"wamid", "wamid.1"},
                       {"error_code", nullptr},
                       {"error_message", nullptr},
                       {"meta_code", 0},
                       {"delivered_at", "2025-03-03 10:00:05"},
                       {"read_at", "2025-03-03 10:01:00"},
                       {"skip_reason", nullptr}};
    // Nulls and a meta_code of 0 become empty strings, and the read status gets its own label.
    EXPECT_EQ(campaign_record(sent),
              (std::vector<Json>{3, "+905321234567", "Kafe Ayşe", "Moda", "Kafe", "4.5", "Okundu", "2025-03-03 10:00:00",
                                 "wamid.1", "", "", "2025-03-03 10:00:05", "2025-03-03 10:01:00", "", ""}));

    const Json failed = {{"seq", 4},
                         {"phone_e164", "+90 532 123 45 67"},
                         {"display_name", ""},
                         {"extra", {{"title", "Çiçekçi"}}},
                         {"status", "failed"},
                         {"error_code", "invalid_phone"},
                         {"error_message", "bad"},
                         {"meta_code", 131026},
                         {"skip_reason", "optout"}};
    // A failed record: status, skip reason and error code each map to a label, and the Hata column
    // shows the label for the code rather than the message "bad".
    const std::vector<Json> record = campaign_record(failed);
    EXPECT_EQ(record[1], "+90 532 123 45 67") << "a number stored as raw text stays as stored";
    EXPECT_EQ(record[2], "Çiçekçi") << "the firma value of the extra data when there is no display name";
    EXPECT_EQ(record[6], "Başarısız");
    EXPECT_EQ(record[7], "");
    EXPECT_EQ(record[9], "invalid_phone");
    EXPECT_EQ(record[10], 131026) << "numbers stay numbers";
    EXPECT_EQ(record[13], "Çıkış yapmış");
    EXPECT_EQ(record[14], "Geçersiz numara");

    // A record with only seq and a null phone still maps, with an empty phone cell.
    EXPECT_EQ(campaign_record({{"seq", 5}, {"phone_e164", nullptr}})[1], "");
}

class CampaignStoreExport : public BoxesTest {
protected:
    // Holds a ScopedIstanbulTime for the length of each test.
    whatsapp_api::test::ScopedIstanbulTime tz;
};

TEST_F(CampaignStoreExport, AWholeCampaignIsReadInPagesInOrder) {
    std::vector<Json> list;
    // 4500 recipients; for i=1, the phone is 905320010001 and the display name is numbered.
    for (int i = 1; i <= 4500; ++i)
        list.push_back({{"contact_ref", i}, {"phone_e164", "9053200" + std::to_string(10000 + i)}, {"display_name", qv::test::numbered("F", i)}});
    const std::int64_t cid = store::create_campaign({{"name", "Kış Kampanyası 2025/1"}, {"status", "paused"}}, list);

    std::vector<std::pair<std::int64_t, std::size_t>> reads;  // offset, rows
    // The reader is called with a page size of 2000, and the table stops only after a read returns
    // no rows. 4500 rows therefore take reads at 0, 2000 and 4000, and a last empty read at 4500.
    const ExportTable table = campaign_table(cid, [&](std::int64_t id, std::int64_t offset, std::int64_t limit) {
        EXPECT_EQ(id, cid);
        EXPECT_EQ(limit, 2000);
        std::vector<Json> page = store::get_recipients(id, offset, limit);
        reads.emplace_back(offset, page.size());
        return page;
    });
    EXPECT_EQ(reads, (std::vector<std::pair<std::int64_t, std::size_t>>{{0, 2000}, {2000, 2000}, {4000, 500}, {4500, 0}}));
    ASSERT_EQ(table.rows.size(), 4500u);
    // Rows keep the store's order, seq 1 to 4500.
    for (std::size_t i = 0; i < table.rows.size(); ++i) {
        ASSERT_EQ(table.rows[i][0], static_cast<int>(i + 1));
        ASSERT_EQ(table.rows[i][2], qv::test::numbered("F", i + 1));
    }

    // Through the save dialog into a file and back.
    answer = path("kampanya.csv");
    EXPECT_TRUE(export_campaign(nullptr, cid, "csv"));
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(choosers[0].kind, "save");
    EXPECT_EQ(choosers[0].title, "Sonuçları Kaydet");
    EXPECT_EQ(choosers[0].default_name, "Kış_Kampanyası_2025_1.csv");
    EXPECT_EQ(choosers[0].filters, "CSV (*.csv)");
    ASSERT_EQ(boxes.size(), 1u);
    // The total counts every row across the pages.
    EXPECT_TRUE(boxes[0].text.endsWith("Toplam: 4500")) << boxes[0].text.toStdString();
    const file_importer::Table read = file_importer::read_file(dir / "kampanya.csv");
    EXPECT_EQ(read.headers, campaign_columns());
    ASSERT_EQ(read.rows.size(), 4500u);
    EXPECT_EQ(read.rows.front().padded()[0], "1");
    EXPECT_EQ(read.rows.front().padded()[1], "+905320010001");
    EXPECT_EQ(read.rows.back().padded()[0], "4500");
    // The last row shows the status text of a recipient that was never sent.
    EXPECT_EQ(read.rows.back().padded()[6], "Kuyrukta");
}

TEST_F(CampaignStoreExport, XlsxByDefaultAndAMissingCampaignGivesTheTitlesOnly) {
    answer = path("yok");  // no extension: the format's is added
    // With no format given, the export uses xlsx. Campaign 99 does not exist, so the file holds
    // just the 15 column titles and the total is 0.
    EXPECT_TRUE(export_campaign(nullptr, 99));
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(choosers[0].default_name, "kampanya_99.xlsx");
    EXPECT_EQ(choosers[0].filters, "Excel (*.xlsx)");
    const Workbook book = read_xlsx(dir / "yok.xlsx");
    ASSERT_EQ(book.rows.size(), 1u);
    EXPECT_EQ(book.rows[0].size(), 15u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.endsWith("Toplam: 0"));

    answer.reset();  // cancelled
    boxes.clear();
    // A cancelled chooser makes the export return false without a box.
    EXPECT_FALSE(export_campaign(nullptr, 99));
    EXPECT_TRUE(boxes.empty());
}

// ---- preview export ----

Prepared prepared(std::int64_t seq, Phone phone, Json row, bool ok, std::string reason = {}) {
    Prepared p;
    p.seq = seq;
    p.phone = std::move(phone);
    p.row = std::move(row);
    p.ok = ok;
    p.reason = std::move(reason);
    return p;
}

TEST_F(BoxesTest, PreviewRowsInTableOrder) {
    const std::vector<Prepared> rows = {
        prepared(1, {"905321234567", true, true, "0532 123 45 67"},
                 {{"firma", "=HYPERLINK(\"x\")"}, {"adres", "Moda, Kadıköy"}, {"kategori", "Kafe"}, {"puan", "4,5"}}, true),
        prepared(2, {"", false, std::nullopt, "12ab"}, {{"title", "Çiçekçi"}}, false, "invalid"),
        prepared(3, {"902161234567", true, false, "0216 123 45 67"}, {{"firma", "Ofis"}}, false, "landline"),
    };
    EXPECT_EQ(preview_columns(), (std::vector<std::string>{"#", "Telefon", "Firma", "Adres", "Kategori", "Puan", "Durum"}));
    // Rows follow the order of the pointers passed, not seq. A ready row reads "Hazır", and both
    // failure reasons share one status text.
    const ExportTable table = preview_table({&rows[2], &rows[0], &rows[1]});
    // A number with empty digits shows its typed form, firma falls back to the title, and Puan
    // comes from the puan key.
    EXPECT_EQ(table.rows, (std::vector<std::vector<Json>>{
                              {3, "+902161234567", "Ofis", "", "", "", "Hatalı ya da sabit hat numarası"},
                              {1, "+905321234567", "=HYPERLINK(\"x\")", "Moda, Kadıköy", "Kafe", "4,5", "Hazır"},
                              {2, "12ab", "Çiçekçi", "", "", "", "Hatalı ya da sabit hat numarası"},
                          }));

    answer = path("onizleme.csv");
    // The CSV puts an apostrophe before the cell that begins with "=" and doubles its quotes. It
    // quotes fields with commas and ends each line with CRLF.
    EXPECT_TRUE(export_preview(nullptr, std::vector<const Prepared*>{&rows[2], &rows[0], &rows[1]}, "csv"));
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(choosers[0].title, "Sonuçları Kaydet");
    EXPECT_EQ(choosers[0].default_name, "whatsapp_onizleme.csv");
    EXPECT_EQ(choosers[0].filters, "CSV (*.csv)");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Sonuçlar kaydedildi:\n" + *answer + "\n\nToplam: 3");
    EXPECT_EQ(test::read_file(dir / "onizleme.csv"),
              "\xEF\xBB\xBF#,Telefon,Firma,Adres,Kategori,Puan,Durum\r\n"
              "3,+902161234567,Ofis,,,,Hatalı ya da sabit hat numarası\r\n"
              "1,+905321234567,\"'=HYPERLINK(\"\"x\"\")\",\"Moda, Kadıköy\",Kafe,\"4,5\",Hazır\r\n"
              "2,12ab,Çiçekçi,,,,Hatalı ya da sabit hat numarası\r\n");

    answer = path("onizleme.xlsx");
    choosers.clear();
    // The vector form exports the rows in vector order.
    EXPECT_TRUE(export_preview(nullptr, rows, "xlsx"));
    EXPECT_EQ(choosers.at(0).default_name, "whatsapp_onizleme.xlsx");
    const file_importer::Table read = file_importer::read_file(dir / "onizleme.xlsx");
    ASSERT_EQ(read.rows.size(), 3u);
    // In the workbook, the same cell keeps its text with no apostrophe.
    EXPECT_EQ(read.rows[0].padded()[2], "=HYPERLINK(\"x\")");
    EXPECT_EQ(read.rows[0].padded()[6], "Hazır");
}

TEST_F(BoxesTest, PreviewWithoutRowsOnlyWarns) {
    // With no rows, there is only a warning and no chooser.
    EXPECT_FALSE(export_preview(nullptr, std::vector<Prepared>{}, "xlsx"));
    EXPECT_TRUE(choosers.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "warn");
    EXPECT_EQ(boxes[0].title, "Uyarı");
    EXPECT_EQ(boxes[0].text, "Dışa aktarılacak kayıt yok.");
}

TEST_F(BoxesTest, PreviewCancelWritesNothing) {
    // answer is left empty, so the chooser cancels.
    const std::vector<Prepared> rows = {prepared(1, {"905321234567", true, true, "x"}, Json::object(), true)};
    EXPECT_FALSE(export_preview(nullptr, rows, "csv"));
    EXPECT_EQ(choosers.size(), 1u);
    EXPECT_TRUE(boxes.empty());
    // Nothing is written to the folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace qv::whatsapp_page
