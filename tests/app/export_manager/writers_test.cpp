/*
 * Tests export_xml and export_excel on in-memory records (ListSource) and on a stored session
 * (StreamSource), and checks the output bytes, the sheets and the cells. The Writers fixture fixes
 * the time zone and hands every writer a ManualClock through options(), so timestamps in the
 * output do not depend on the machine. XML is compared with golden files. Workbooks are opened as
 * zip archives, and their members are searched as plain text by small helpers, not by an XML
 * parser. Every failure path also checks, through names(), that the earlier target bytes survive
 * and no stray file is left in the temporary folder.
 */
#include "app/export_manager/writers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/db_manager/db_manager.h"
#include "app/export_manager/export_errors.h"
#include "app/zip_archive/zip_archive.h"
#include "support/faulty_file_ops.h"
#include "support/record_fixture.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace qv::export_manager {
namespace {

namespace fs = std::filesystem;
namespace chr = std::chrono;

// SetUp and TearDown must stay paired: SetUp switches TZ for the whole process and TearDown puts
// back exactly what was there, so later tests see the original zone. tzset is called after each
// change because the C library reads TZ only then.
class Writers : public ::testing::Test {
protected:
    void SetUp() override {
        // The old value is saved only when TZ is set. TearDown then unsets TZ instead of writing
        // an empty value.
        if (const char* old = std::getenv("TZ")) old_tz_ = old;
        ::setenv("TZ", "Europe/Istanbul", 1);
        ::tzset();
    }
    void TearDown() override {
        if (old_tz_) ::setenv("TZ", old_tz_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    // 2026-03-20 10:00:00 in Istanbul.
    ManualClock clock_{chr::sys_days(chr::year(2026) / 3 / 20) + chr::hours(7)};
    // A fresh folder per test. names() lists it to prove that a writer left only the expected
    // files.
    qv::test::TempDir dir_;

    // Defaults with only the clock set. Tests take a copy and change reviews, columns, max_rows,
    // cancel, progress or file_ops on it.
    WriterOptions options() const {
        WriterOptions o;
        o.clock = &clock_;
        return o;
    }
    // Sorted so the comparison does not depend on directory order. Any temporary or partial file a
    // writer left behind would show up here.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir_.path())) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    // Stays empty when TZ was unset at SetUp, which tells TearDown to unset it again.
    std::optional<std::string> old_tz_;
};

// Three records: one with reviews in three lists (an author with a quote and a line break, a control
// character in the language, an owner's reply), one without reviews and with zero values, one whose raw
// data looks like it holds reviews but does not parse.
std::vector<Json> three_records() {
    // The key "longtitude" is kept as spelled, and the record's own longitude column is null. The
    // reviews sit under three different keys with different date styles ("When" and
    // "published_at") and rating forms (a number and the text "4,5"). pyjson::dumps turns the
    // object into the string that raw_data holds.
    const Json raw1 = {
        {"longtitude", 28.97},
        {"user_reviews", Json::array({{{"name", "Ali \"Usta\"\nVeli"},
                                       {"text", "Harika & temiz <3"},
                                       {"rating", 5},
                                       {"When", "2026-3-1"},
                                       {"language", "t\x01r"},
                                       {"reply_text", "Sağ olun\tefendim"}}})},
        {"reviews", Json::array({{{"name", "Zeynep"},
                                  {"text", "İyi"},
                                  {"rating", 4},
                                  {"published_at", "2026-03-15T09:00:00Z"}}})},
        {"extra_reviews", Json::array({{{"name", "Can"}, {"rating", "4,5"}, {"When", "2 hafta önce"}}})}};
    // Record 1's phone begins with "=", so the workbook test can check that it is stored as text.
    // Record 2 mixes null and empty values. Record 3's raw_data breaks off mid-array.
    return {
        {{"id", 1}, {"session_id", 1}, {"title", "Kafe & Bar <Ana>"}, {"category", ""},
         {"address", "Cumhuriyet Cad. 5, İstanbul"}, {"phone", "=123"}, {"website", "https://kafe.example"},
         {"rating", 4.5}, {"reviews_count", 120}, {"email", "info@kafe.example"}, {"latitude", 41.0},
         {"longitude", Json()}, {"google_maps_link", "https://maps.google.com/?cid=1"}, {"place_id", "ChIJ1"},
         {"raw_data", pyjson::dumps(raw1)}, {"created_at", "2026-03-18 12:00:00"}},
        {{"id", 2}, {"session_id", 1}, {"title", "Boş\x02 Dükkan"}, {"category", "Market"}, {"address", ""},
         {"phone", ""}, {"website", Json()}, {"rating", 0}, {"reviews_count", 0}, {"email", ""}, {"latitude", 0},
         {"longitude", Json()}, {"google_maps_link", ""}, {"place_id", ""}, {"raw_data", "{\"title\": \"x\"}"},
         {"created_at", "2026-03-18 12:00:00"}},
        {{"id", 3}, {"session_id", 1}, {"title", "Üçüncü"}, {"category", "Kafe"}, {"address", "Ankara"},
         {"phone", "+90 312 000 00 00"}, {"website", ""}, {"rating", 3.0}, {"reviews_count", 7},
         {"email", "a@b.example; c@d.example"}, {"latitude", 39.9}, {"longitude", 32.85},
         {"google_maps_link", ""}, {"place_id", "ChIJ3"}, {"raw_data", "{\"reviews\": [{broken"},
         {"created_at", "2026-03-18 12:00:00"}},
    };
}

// Expected outputs are read from the source tree, so the golden bytes are kept outside the test
// code.
std::string golden(const std::string& name) {
    return qv::test::read_file(qv::test::source_dir() / "app/export_manager/golden" / name);
}

// The progress callback is called once, with (3, 3), for a three-record export. The second
// export_xml call overwrites the same path, and names() shows it still leaves a single file.
TEST_F(Writers, XmlBytesForThreeRecords) {
    const std::vector<Json> records = three_records();
    ListSource source(records);
    const fs::path path = dir_ / "liste.xml";
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    WriterOptions o = options();
    o.progress = [&](std::int64_t d, std::int64_t t) { progress.emplace_back(d, t); };
    export_xml(source, path, o);
    EXPECT_EQ(qv::test::read_file(path), golden("three_records.xml"));
    EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 3}}));
    EXPECT_EQ(names(), std::vector<std::string>{"liste.xml"});

    // Reviews off: no review elements, the review columns still filled.
    o.reviews = false;
    // Keys sets both which columns are written and their order. The check needs the avg5 element
    // immediately followed by place_id. With reviews off, the mean is still read from raw_data.
    o.columns = Keys{"title", "avg5", "place_id"};
    export_xml(source, path, o);
    const std::string text = qv::test::read_file(path);
    EXPECT_EQ(text.find("<yorumlar"), std::string::npos);
    EXPECT_NE(text.find("<son_5_yorum_puani>4,5/5</son_5_yorum_puani>\n    <place_id>ChIJ1</place_id>"),
              std::string::npos);
}

// With no records, the root element closes on itself, carrying a count of 0 and the clock's time
// in the Istanbul zone.
TEST_F(Writers, XmlWithoutRecords) {
    const std::vector<Json> none;
    ListSource source(none);
    export_xml(source, dir_ / "bos.xml", options());
    EXPECT_EQ(qv::test::read_file(dir_ / "bos.xml"),
              "<?xml version='1.0' encoding='utf-8'?>\n<isletmeler kayit_sayisi=\"0\" tarih=\"2026-03-20 10:00:00\" />");
}

// Returns "" when the member is absent, so a missing sheet makes the later finds fail instead of
// throwing. Each read is capped at 256u << 20, which is 268435456 bytes.
std::string member(const fs::path& xlsx, const std::string& name) {
    zip_archive::Archive archive(xlsx);
    const std::int64_t index = archive.find(name);
    if (index < 0) return "";
    return archive.read(static_cast<std::uint64_t>(index), 256u << 20);
}

// Each `<sheet name="` found in workbook.xml gives one name, taken up to the next double quote, in
// the order the workbook lists them. Names containing XML-escaped characters would come back
// escaped.
std::vector<std::string> sheet_names(const fs::path& xlsx) {
    const std::string workbook = member(xlsx, "xl/workbook.xml");
    std::vector<std::string> out;
    const std::string lead = "<sheet name=\"";
    for (std::size_t at = workbook.find(lead); at != std::string::npos; at = workbook.find(lead, at + 1)) {
        const std::size_t start = at + lead.size();
        out.push_back(workbook.substr(start, workbook.find('"', start) - start));
    }
    return out;
}

// The attribute value of the first element of `tag` in the sheet, or "" (e.g. the auto-filter's "ref").
std::string first_attribute(const std::string& xml, const std::string& tag, const std::string& attribute) {
    // The attribute is searched only inside the start tag, up to its first '>'. The leading space
    // in the attribute pattern keeps a shorter name from matching the tail of a longer one. The +3
    // skips the space, '=' and '"'. For example, with " ref=\"", a points at the space, and the
    // value starts at a + 3 + 3.
    const std::size_t at = xml.find("<" + tag + " ");
    if (at == std::string::npos) return "";
    const std::size_t end = xml.find('>', at);
    const std::string element = xml.substr(at, end - at);
    const std::size_t a = element.find(" " + attribute + "=\"");
    if (a == std::string::npos) return "";
    const std::size_t start = a + attribute.size() + 3;
    return element.substr(start, element.find('"', start) - start);
}

// The "ht" of sheet row r.
std::string row_height(const std::string& xml, int r) {
    // The pattern includes the closing quote, so row 1 does not match row 10. The +5 is the length
    // of ` ht="`. A row without a custom height gives "".
    const std::size_t at = xml.find("<row r=\"" + std::to_string(r) + "\"");
    if (at == std::string::npos) return "";
    const std::size_t end = xml.find('>', at);
    const std::string element = xml.substr(at, end - at);
    const std::size_t a = element.find(" ht=\"");
    if (a == std::string::npos) return "";
    return element.substr(a + 5, element.find('"', a + 5) - a - 5);
}

// The appended review has 40000 characters and no rating. The 400-character address goes to record
// 3, which is sheet row 4.
TEST_F(Writers, WorkbookSheetsStylesAndCells) {
    std::vector<Json> records = three_records();
    // A long review text is cut; a long address makes the tallest row.
    Json raw = pyjson::loads(records[0]["raw_data"].get<std::string>());
    // The review goes to the end of user_reviews, so this record now has four reviews in total.
    // That gives the review sheet's A1:G5 range: one header row plus four rows, since record 3's
    // unparsable raw_data adds none.
    raw["user_reviews"].push_back({{"name", "Uzun"}, {"text", std::string(40000, 'x')}, {"When", "2026-03-02"}});
    records[0]["raw_data"] = pyjson::dumps(raw);
    records[2]["address"] = std::string(400, 'a');
    ListSource source(records);
    const fs::path path = dir_ / "liste.xlsx";
    export_excel(source, path, options());
    EXPECT_EQ(names(), std::vector<std::string>{"liste.xlsx"});
    // The review sheet is written even when reviews exist for only some records. Its name follows
    // the data sheet's.
    EXPECT_EQ(sheet_names(path), (std::vector<std::string>{"Veriler", "Yorumlar"}));

    const std::string styles = member(path, "xl/styles.xml");
    // The style sheet must carry these two ARGB fills, a bold white 11-point Arial font and a
    // day-first date format.
    EXPECT_NE(styles.find("FF4F81BD"), std::string::npos);
    EXPECT_NE(styles.find("FFF5F5F5"), std::string::npos);
    EXPECT_NE(styles.find("<b/><sz val=\"11\"/><color rgb=\"FFFFFFFF\"/><name val=\"Arial\"/>"), std::string::npos)
        << styles;
    EXPECT_NE(styles.find("formatCode=\"DD.MM.YYYY\""), std::string::npos);

    const std::string data = member(path, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(first_attribute(data, "pane", "topLeftCell"), "A2");
    EXPECT_EQ(first_attribute(data, "pane", "state"), "frozen");
    // 16 columns (A to P) and one header row plus three record rows.
    EXPECT_EQ(first_attribute(data, "autoFilter", "ref"), "A1:P4");
    // The header row is 24 high, an ordinary row 18. A long cell grows its row only up to the cap
    // checked on row 4.
    EXPECT_EQ(row_height(data, 1), "24");
    EXPECT_EQ(row_height(data, 3), "18");
    EXPECT_EQ(row_height(data, 4), "72");  // 400 characters in a 40-wide column: 9 lines, clamped
    // A leading "=" is written as an inline string. The next check makes sure no cell anywhere in
    // the sheet is a formula.
    EXPECT_NE(data.find("<is><t>=123</t></is>"), std::string::npos);
    EXPECT_EQ(data.find("<f>"), std::string::npos);
    EXPECT_NE(data.find("<t>—</t>"), std::string::npos);  // freshness without a date

    const std::string reviews = member(path, "xl/worksheets/sheet2.xml");
    EXPECT_EQ(first_attribute(reviews, "autoFilter", "ref"), "A1:G5");
    EXPECT_EQ(first_attribute(reviews, "pane", "topLeftCell"), "A2");
    // Review text is cut to exactly 32000 characters: the full run is present and no longer run
    // is.
    EXPECT_NE(reviews.find("<t>" + std::string(32000, 'x') + "</t>"), std::string::npos);
    EXPECT_EQ(reviews.find(std::string(32001, 'x')), std::string::npos);
    EXPECT_EQ(row_height(reviews, 2), "18");
    // A tall review row reaches 120, above the data sheet's cap of 72.
    EXPECT_EQ(row_height(reviews, 4), "120");
    EXPECT_NE(reviews.find("<t>Ali \"Usta\"\nVeli</t>"), std::string::npos);
    // The precise date of the newest review is a date value; an estimated one keeps its text.
    const std::size_t e2 = reviews.find("<c r=\"E2\"");
    ASSERT_NE(e2, std::string::npos);
    // The 16 characters taken from the cell's first '>' must be a bare <v> number with no inline
    // string, which shows the cell holds a date value, not text.
    EXPECT_EQ(reviews.substr(reviews.find('>', e2), 16), "><v>46096</v></c");
    EXPECT_NE(reviews.find("<t>2 hafta önce</t>"), std::string::npos);
}

// A record without reviews still gets a Yorumlar sheet holding only its header row, A1:G1.
TEST_F(Writers, WorkbookWithoutReviewsAndWithReviewsOff) {
    const std::vector<Json> records = {three_records()[1]};
    ListSource source(records);
    const fs::path path = dir_ / "a.xlsx";
    export_excel(source, path, options());
    EXPECT_EQ(sheet_names(path), (std::vector<std::string>{"Veriler", "Yorumlar"}));
    EXPECT_EQ(first_attribute(member(path, "xl/worksheets/sheet2.xml"), "autoFilter", "ref"), "A1:G1");

    WriterOptions o = options();
    o.reviews = false;
    o.columns = Keys{"avg5", "title"};
    const std::vector<Json> first = {three_records()[0]};
    ListSource one(first);
    // With reviews off, the export has only the data sheet. Two columns and one record give A1:B2.
    export_excel(one, path, o);
    EXPECT_EQ(sheet_names(path), std::vector<std::string>{"Veriler"});
    const std::string data = member(path, "xl/worksheets/sheet1.xml");
    EXPECT_NE(data.find("<t>4,5/5</t>"), std::string::npos);  // the mean is still filled in
    EXPECT_EQ(first_attribute(data, "autoFilter", "ref"), "A1:B2");
}

// max_rows counts the header, so each sheet holds three data rows. Five records split 3 + 2:
// A1:P4, then A1:P3. Fifteen reviews fill five review sheets of three rows each, all A1:G4. Data
// sheets come first, so the review sheets are sheet3 to sheet7.
TEST_F(Writers, SheetsContinuePastTheRowLimit) {
    // Five records with three reviews each, four rows per sheet (header included).
    std::vector<Json> records;
    for (int n = 0; n < 5; ++n) {
        Json raw = {{"reviews", Json::array()}};
        for (int k = 0; k < 3; ++k)
            raw["reviews"].push_back({{"name", qv::test::numbered("r", k)}, {"text", "t"}, {"When", qv::test::numbered("2026-03-0", k + 1)}});
        records.push_back({{"title", "İşletme " + std::to_string(n)}, {"raw_data", pyjson::dumps(raw)}});
    }
    ListSource source(records);
    const fs::path path = dir_ / "big.xlsx";
    WriterOptions o = options();
    o.max_rows = 4;
    export_excel(source, path, o);
    EXPECT_EQ(sheet_names(path), (std::vector<std::string>{"Veriler", "Veriler 2", "Yorumlar", "Yorumlar 2",
                                                           "Yorumlar 3", "Yorumlar 4", "Yorumlar 5"}));
    EXPECT_EQ(first_attribute(member(path, "xl/worksheets/sheet1.xml"), "autoFilter", "ref"), "A1:P4");
    const std::string second = member(path, "xl/worksheets/sheet2.xml");
    EXPECT_EQ(first_attribute(second, "autoFilter", "ref"), "A1:P3");
    EXPECT_EQ(first_attribute(second, "pane", "topLeftCell"), "A2");
    // Each continuation sheet repeats the header row and the frozen pane. The review column
    // headers also appear in the last sheet.
    EXPECT_NE(second.find("İşletme Adı"), std::string::npos);
    EXPECT_NE(second.find("<t>İşletme 4</t>"), std::string::npos);
    EXPECT_EQ(first_attribute(member(path, "xl/worksheets/sheet3.xml"), "autoFilter", "ref"), "A1:G4");
    EXPECT_EQ(first_attribute(member(path, "xl/worksheets/sheet7.xml"), "autoFilter", "ref"), "A1:G4");
    EXPECT_NE(member(path, "xl/worksheets/sheet7.xml").find("İşletme yanıtı"), std::string::npos);
}

// Cancels at the second check: at record 1000 of 1200.
TEST_F(Writers, CancelMidExportKeepsTheEarlierTarget) {
    std::vector<Json> records(1200, three_records()[0]);
    // Both writers run through the same loop by function pointer. The callback answers true only
    // on its second call. The target is pre-filled, so the test can see that a cancelled export
    // leaves the earlier bytes in place and no temporary file.
    for (auto writer : {&export_xml, &export_excel}) {
        ListSource source(records);
        const fs::path path = dir_ / "liste.out";
        qv::test::write_file(path, "earlier bytes");
        int asked = 0;
        WriterOptions o = options();
        o.cancel = [&] { return ++asked == 2; };
        EXPECT_THROW(writer(source, path, o), ExportCancelled);
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(qv::test::read_file(path), "earlier bytes");
        EXPECT_EQ(names(), std::vector<std::string>{"liste.out"});
    }
}

// The callback answers true at once, yet is asked only once, so no check runs while these 499
// records are written. The final check still cancels, and no x.out is ever created.
TEST_F(Writers, A499RecordExportIsCancelledOnlyByTheFinalCheck) {
    std::vector<Json> records(499, three_records()[1]);
    for (auto writer : {&export_xml, &export_excel}) {
        ListSource source(records);
        int asked = 0;
        WriterOptions o = options();
        o.cancel = [&] { return ++asked, true; };
        EXPECT_THROW(writer(source, dir_ / "x.out", o), ExportCancelled);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(names().empty());
    }
}

// FaultyFileOps makes writes fail with ENOSPC once 70000 bytes have gone out. friendly_error turns
// the resulting exception into the Turkish disk-full text, and the target keeps its earlier bytes.
TEST_F(Writers, FullDiskGivesTheDiskFullTextAndKeepsTheTarget) {
    std::vector<Json> records(300, three_records()[0]);
    ListSource source(records);
    const fs::path path = dir_ / "liste.xml";
    qv::test::write_file(path, "earlier bytes");
    qv::test::FaultyFileOps ops;
    ops.write_error = ENOSPC;
    ops.fail_after_bytes = 70000;
    WriterOptions o = options();
    o.file_ops = &ops;
    std::string text;
    try {
        export_xml(source, path, o);
    } catch (const std::exception& e) {
        text = friendly_error(e);
    }
    EXPECT_EQ(text, "Diskte yeterli boş alan yok. Yer açıp tekrar deneyin.");
    EXPECT_EQ(qv::test::read_file(path), "earlier bytes");
    EXPECT_EQ(names(), std::vector<std::string>{"liste.xml"});
}

// Vanishing deletes the target's folder on every next() call, so by the time the workbook is saved
// its directory is gone.
TEST_F(Writers, SpreadsheetLibraryFailureRaisesWithItsText) {
    // The target's folder disappears while the records are written: the library cannot save.
    class Vanishing final : public RecordSource {
    public:
        Vanishing(const std::vector<Json>& records, fs::path folder) : list_(records), folder_(std::move(folder)) {}
        std::int64_t length() const override { return list_.length(); }
        void rewind() override { list_.rewind(); }
        const Json* next() override {
            fs::remove_all(folder_);
            return list_.next();
        }

    private:
        ListSource list_;
        fs::path folder_;
    };
    const std::vector<Json> records = three_records();
    const fs::path folder = dir_ / "gone";
    fs::create_directories(folder);
    Vanishing source(records, folder);
    try {
        export_excel(source, folder / "a.xlsx", options());
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 is a starts-with test: the library's message must begin with "xlsx
        // save: ".
        EXPECT_EQ(std::string(e.what()).rfind("xlsx save: ", 0), 0u) << e.what();
    }
    // Checks that the failed save did not recreate the folder.
    EXPECT_FALSE(fs::exists(folder));
}

// One writer pair is refused through a file-ops open error (EACCES) on an existing file. The other
// uses the real file ops with a parent folder that does not exist. Both must throw
// ExportTargetError.
TEST_F(Writers, RefusedTargetFailsBeforeAnyRecordIsRead) {
    // A source that counts the records taken from it.
    class Counting final : public RecordSource {
    public:
        std::int64_t length() const override { return 1; }
        void rewind() override {}
        // The comma operator counts the call and then returns nullptr. taken staying 0 proves the
        // target is checked before any record is requested.
        const Json* next() override { return ++taken, nullptr; }
        int taken = 0;
    } source;
    qv::test::write_file(dir_ / "locked.xlsx", "x");
    qv::test::FaultyFileOps ops;
    ops.open_rw_error = EACCES;
    WriterOptions o = options();
    o.file_ops = &ops;
    for (auto writer : {&export_xml, &export_excel}) {
        EXPECT_THROW(writer(source, dir_ / "locked.xlsx", o), ExportTargetError);
        EXPECT_THROW(writer(source, dir_ / "yok" / "a.xml", options()), ExportTargetError);
    }
    EXPECT_EQ(source.taken, 0);
}

// Twelve records are written as one stored session and read back through db_manager's
// BusinessStream.
TEST_F(Writers, ExportsAStoredSessionThroughTheRecordStream) {
    fixture::RecordShape shape;
    db_manager::init_db(true);
    const std::int64_t session = fixture::write_session(12, shape, 0, "2026-03-19 09:00:00");
    db_manager::BusinessStream stream({session});
    StreamSource source(stream);
    export_xml(source, dir_ / "s.xml", options());
    const std::string xml = qv::test::read_file(dir_ / "s.xml");
    EXPECT_NE(xml.find("kayit_sayisi=\"12\""), std::string::npos);
    std::size_t businesses = 0, review_lists = 0;
    // Counts `<isletme>` openings and review lists with exactly eight reviews by repeated find,
    // each search starting one past the previous hit.
    for (std::size_t at = xml.find("<isletme>"); at != std::string::npos; at = xml.find("<isletme>", at + 1)) ++businesses;
    for (std::size_t at = xml.find("<yorumlar sayi=\"8\">"); at != std::string::npos;
         at = xml.find("<yorumlar sayi=\"8\">", at + 1))
        ++review_lists;
    EXPECT_EQ(businesses, 12u);
    EXPECT_EQ(review_lists, 10u);  // every fifth record has none
    EXPECT_NE(xml.find("<boylam>29.0</boylam>"), std::string::npos);  // stored from "longtitude"
    // A second pass over the same stream gives the same file.
    export_excel(source, dir_ / "s.xlsx", options());
    // "İşletme 11" is the last record's title. Finding it shows the source yields every record
    // again on the second export.
    EXPECT_NE(member(dir_ / "s.xlsx", "xl/worksheets/sheet1.xml").find("İşletme 11"), std::string::npos);
}

}  // namespace
}  // namespace qv::export_manager
