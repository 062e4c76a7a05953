#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/file_importer/file_importer.h"
#include "app/file_importer/xlsx_reader.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace fi = qv::file_importer;
namespace fs = std::filesystem;
using fi::Row;
using qv::Json;

namespace {

void write_members(const fs::path& path, const std::map<std::string, std::string>& members) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : members) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

const std::string kNs = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")"
                        R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
const std::string kRelNs = R"( xmlns="http://schemas.openxmlformats.org/package/2006/relationships")";
const std::string kRelType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string sheet_xml(const std::string& rows) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet" + kNs + "><sheetData>" + rows +
           "</sheetData></worksheet>";
}

// A workbook with two sheets, the second one active, shared strings (one with runs and a phonetic hint)
// and a date style.
std::map<std::string, std::string> workbook(const std::string& active_rows, const std::string& active_tab = "1") {
    return {
        {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"_rels/.rels", "<Relationships" + kRelNs + "><Relationship Id=\"rId1\" Type=\"" + kRelType +
                            "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook" + kNs + "><bookViews><workbookView activeTab=\"" + active_tab +
                                "\"/></bookViews><sheets><sheet name=\"Boş\" sheetId=\"1\" r:id=\"rId1\"/>"
                                "<sheet name=\"Liste\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships" + kRelNs + "><Relationship Id=\"rId1\" Type=\"" + kRelType +
             "worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + kRelType +
             "worksheet\" Target=\"/xl/worksheets/sheet2.xml\"/><Relationship Id=\"rId3\" Type=\"" + kRelType +
             "sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId4\" Type=\"" + kRelType +
             "styles\" Target=\"styles.xml\"/></Relationships>"},
        {"xl/sharedStrings.xml", "<sst" + kNs +
                                     "><si><t>Firma</t></si><si><t xml:space=\"preserve\"> Telefon </t></si>"
                                     "<si><r><t>İş</t></r><r><t>letme</t></r><rPh><t>x</t></rPh></si></sst>"},
        {"xl/styles.xml", "<styleSheet" + kNs +
                              "><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"dd\\.mm\\.yyyy\"/></numFmts>"
                              "<cellXfs count=\"3\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"20\"/>"
                              "</cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml", sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>wrong sheet</t></is></c></row>")},
        {"xl/worksheets/sheet2.xml", sheet_xml(active_rows)},
    };
}

std::vector<Row> book_rows(const std::vector<fi::TableRow>& rows) {
    std::vector<Row> out;
    for (const fi::TableRow& row : rows) out.push_back(row.padded());
    return out;
}

// `count` rows from row `first` on, each with one number in the column `column` (a reference such as "AMJ").
std::string far_rows(std::size_t first, std::size_t count, const std::string& column) {
    std::string rows;
    for (std::size_t r = first; r < first + count; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"" + column + n + "\"><v>" + n + "</v></c></row>";
    }
    return rows;
}

// Inline-string cells in one row, from column A on; an empty text leaves its column out.
std::string text_row(std::size_t number, const std::vector<std::string>& texts) {
    static const char* const letters[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
    const std::string n = std::to_string(number);
    std::string row = "<row r=\"" + n + "\">";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].empty()) continue;
        row += std::string("<c r=\"") + letters[i] + n + "\" t=\"inlineStr\"><is><t>" + texts[i] + "</t></is></c>";
    }
    return row + "</row>";
}

// A table whose every header is the file's own.
fi::Table named_table(std::vector<std::string> headers, std::vector<fi::TableRow> rows) {
    fi::Table table{std::move(headers), {}, std::move(rows)};
    table.named.assign(table.headers.size(), true);
    return table;
}

}  // namespace

TEST(Workbook, ReadsTheActiveSheet) {
    const qv::test::TempDir dir;
    const std::string rows =
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c>)"
        R"(<c r="D1"><v>5.0</v></c><c r="E1" t="inlineStr"><is><t>  </t></is></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><r><t>Kafe</t></r><r><t>_x000D_Bar</t></r></is></c>)"
        R"(<c r="B2"><v>5325551234</v></c><c r="C2"><v>3.5</v></c><c r="D2"><v>5.0</v></c>)"
        R"(<c r="E2" s="1"><v>45292</v></c></row>)"
        R"(<row r="4"><c r="A4" t="b"><v>1</v></c><c r="C4" t="str"><f>A1</f><v>formül</v></c>)"
        R"(<c r="D4" s="2"><v>0.5</v></c><c r="F4"><v>1E3</v></c><c r="G4" t="e"><v>#N/A</v></c></row>)";
    write_members(dir / "list.xlsx", workbook(rows));
    const fi::Table t = fi::read_file(dir / "list.xlsx");
    // Header cells are stripped; a number keeps its own text form; empty cells get generated names,
    // a cell of blanks an empty one.
    EXPECT_EQ(t.headers, (std::vector<std::string>{"Firma", "Telefon", "İşletme", "5.0", "", "Sütun 6", "Sütun 7"}));
    // Rows end at their own last cell; the empty third row is no row.
    EXPECT_EQ(book_rows(t.rows), (std::vector<Row>{
                                  {"Kafe\rBar", "5325551234", "3.5", "5", "2024-01-01 00:00:00"},
                                  {"True", "", "formül", "12:00:00", "", "1000", "#N/A"},
                              }));
    // A row holds the cells the file holds, not the gaps between them.
    EXPECT_EQ(t.rows[1].cells.size(), 5u);
}

// A date cell whose serial lies outside the years 1 to 9999 is no date: it reads as the plain number it
// holds, never as another day.
TEST(Workbook, DateSerialsBeyondTheCalendarAreNumbers) {
    const qv::test::TempDir dir;
    const std::string serials[] = {"2958466", "1E10", "-693594", "-1E300", "1E300"};
    std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Tarih</t></is></c><c r="B1" t="inlineStr"><is><t>Sayı</t></is></c></row>)";
    for (std::size_t i = 0; i < std::size(serials); ++i) {
        const std::string r = std::to_string(i + 2);
        rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" s=\"1\"><v>" + serials[i] + "</v></c><c r=\"B" + r +
                "\"><v>" + serials[i] + "</v></c></row>";
    }
    rows += R"(<row r="7"><c r="A7" s="1"><v>2958465</v></c><c r="B7" s="1"><v>-693593</v></c></row>)";
    write_members(dir / "dates.xlsx", workbook(rows));
    const fi::Table t = fi::read_file(dir / "dates.xlsx");
    const std::vector<Row> read = book_rows(t.rows);
    ASSERT_EQ(read.size(), 6u);
    for (std::size_t i = 0; i < std::size(serials); ++i) {
        ASSERT_EQ(read[i].size(), 2u);
        EXPECT_EQ(read[i][0], read[i][1]) << serials[i];
    }
    EXPECT_EQ(read[5], (Row{"9999-12-31 00:00:00", "0001-01-01 00:00:00"}));
}

TEST(Workbook, NumericFirstRowIsData) {
    const qv::test::TempDir dir;
    write_members(dir / "phones.xlsx",
                  workbook(R"(<row r="1"><c r="A1"><v>5321234567</v></c><c r="B1"><v>5.0</v></c><c r="C1" t="inlineStr"><is><t>1,5</t></is></c></row>)"
                           R"(<row r="2"><c r="A2"><v>5339876543</v></c></row>)"));
    const fi::Table t = fi::read_file(dir / "phones.xlsx");
    EXPECT_EQ(t.headers, (std::vector<std::string>{"Sütun 1", "Sütun 2", "Sütun 3"}));
    EXPECT_EQ(book_rows(t.rows), (std::vector<Row>{{"5321234567", "5", "1,5"}, {"5339876543"}}));

    // A cell of spaces beside the numbers is blank: the row is still data, as in a text file.
    write_members(dir / "spaced.xlsx",
                  workbook(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>  </t></is></c><c r="B1"><v>5321234567</v></c></row>)"));
    const fi::Table spaced = fi::read_file(dir / "spaced.xlsx");
    EXPECT_EQ(spaced.headers, (std::vector<std::string>{"Sütun 1", "Sütun 2"}));
    EXPECT_EQ(book_rows(spaced.rows), (std::vector<Row>{{"  ", "5321234567"}}));
}

// A row as read holds only its cells, but its contact record carries every named column of the sheet, blank
// cells as empty text, in header order: a column blank in the first rows is still a column of the list.
TEST(Workbook, EveryRecordCarriesEveryNamedColumnOfTheSheet) {
    const qv::test::TempDir dir;
    const std::string rows =
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Firma</t></is></c><c r="B1" t="inlineStr"><is><t>Yetkili</t></is></c>)"
        R"(<c r="C1" t="inlineStr"><is><t>Şube Müdürü</t></is></c><c r="D1" t="inlineStr"><is><t>Telefon</t></is></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>Kafe</t></is></c></row>)"
        R"(<row r="3"><c r="B3" t="inlineStr"><is><t>Ayşe</t></is></c><c r="C3" t="inlineStr"><is><t>İlkay Öztürk</t></is></c></row>)"
        R"(<row r="4"><c r="D4"><v>5321234567</v></c></row>)";
    write_members(dir / "list.xlsx", workbook(rows));
    const fi::Table t = fi::read_file(dir / "list.xlsx");
    ASSERT_EQ(t.headers, (std::vector<std::string>{"Firma", "Yetkili", "Şube Müdürü", "Telefon"}));
    EXPECT_EQ(t.rows[0].cells.size(), 1u) << "a row still holds only its own cells";
    const auto contacts = fi::apply_mapping(t, fi::auto_detect_mapping(t.headers));
    ASSERT_EQ(contacts.size(), 3u);
    EXPECT_EQ(qv::pyjson::dumps(contacts[0]["_raw"]),
              R"({"Firma": "Kafe", "Yetkili": "", "Şube Müdürü": "", "Telefon": ""})");
    EXPECT_EQ(qv::pyjson::dumps(contacts[1]["_raw"]),
              R"({"Firma": "", "Yetkili": "Ayşe", "Şube Müdürü": "İlkay Öztürk", "Telefon": ""})");
    EXPECT_EQ(qv::pyjson::dumps(contacts[2]["_raw"]),
              R"({"Firma": "", "Yetkili": "", "Şube Müdürü": "", "Telefon": "5321234567"})");
    EXPECT_EQ(contacts[1]["isim"], "Ayşe");
    EXPECT_EQ(contacts[2]["telefon"], "5321234567");

    // "Yetkili" first filled in row 62: the first records, the ones the templates are offered from, have it.
    std::string late = text_row(1, {"Firma", "Telefon", "Yetkili"});
    for (std::size_t r = 2; r <= 70; ++r)
        late += text_row(r, {qv::test::numbered("Kafe ", r), "0532", r == 62 ? "Ayşe Işık" : ""});
    write_members(dir / "late.xlsx", workbook(late));
    const fi::Table lt = fi::read_file(dir / "late.xlsx");
    const auto late_contacts = fi::apply_mapping(lt, fi::auto_detect_mapping(lt.headers));
    ASSERT_EQ(late_contacts.size(), 69u);
    EXPECT_EQ(qv::pyjson::dumps(late_contacts[0]["_raw"]), R"({"Firma": "Kafe 2", "Telefon": "0532", "Yetkili": ""})");
    EXPECT_EQ(late_contacts[60]["_raw"]["Yetkili"], "Ayşe Işık");
    EXPECT_EQ(late_contacts[60]["isim"], "Ayşe Işık");
}

// A column without a header is in a record only where the row holds a value: a note far out in the header
// row names its column, and the columns between name nothing, so the records cost their cells and the
// three named columns, not the sheet's 1,024.
TEST(Workbook, ColumnsWithoutAHeaderCostOnlyTheirValues) {
    const qv::test::TempDir dir;
    std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Firma</t></is></c>)"
                       R"(<c r="B1" t="inlineStr"><is><t>Telefon</t></is></c>)"
                       R"(<c r="C1" t="inlineStr"><is><t>   </t></is></c>)"
                       R"(<c r="AMJ1" t="inlineStr"><is><t>Not</t></is></c></row>)";
    rows += text_row(2, {"Kafe Bir", "05321112233"});
    rows += R"(<row r="3"><c r="A3" t="inlineStr"><is><t>Kafe İki</t></is></c><c r="C3"><v>7</v></c>)"
            R"(<c r="K3" t="inlineStr"><is><t>şube</t></is></c></row>)";
    write_members(dir / "note.xlsx", workbook(rows));
    const fi::Table t = fi::read_file(dir / "note.xlsx");
    ASSERT_EQ(t.headers.size(), 1024u);
    EXPECT_EQ(t.headers[2], "") << "a header cell of blanks names nothing";
    EXPECT_EQ(t.headers[10], "Sütun 11");
    EXPECT_EQ(t.headers[1023], "Not");
    const auto contacts = fi::apply_mapping(t, fi::auto_detect_mapping(t.headers));
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(qv::pyjson::dumps(contacts[0]["_raw"]), R"({"Firma": "Kafe Bir", "Telefon": "05321112233", "Not": ""})");
    EXPECT_EQ(qv::pyjson::dumps(contacts[1]["_raw"]),
              R"({"Firma": "Kafe İki", "Telefon": "", "": "7", "Sütun 11": "şube", "Not": ""})");
    EXPECT_EQ(contacts[0]["telefon"], "05321112233");
}

// A header that stands twice keeps its first place; a blank cell under it (empty, or only spaces) never wipes
// a value taken from the other column, and the mapped field reads what the record holds. The same in a workbook
// and in text. A row of spaces only is no contact.
TEST(Workbook, ARepeatedHeaderKeepsItsValue) {
    const qv::test::TempDir dir;
    write_members(dir / "twice.xlsx", workbook(text_row(1, {"Firma", "E-posta", "E-posta"}) +
                                                  text_row(2, {"Kafe Bir", "a@b.com"}) +
                                                  text_row(3, {"Kafe İki", "", "c@d.com"}) +
                                                  text_row(4, {"Kafe Üç", "e@f.com", "g@h.com"}) +
                                                  text_row(5, {"Kafe Dört", "a@b.com", "  "}) +
                                                  text_row(6, {"Kafe Beş", " \t", "i@j.com"}) +
                                                  text_row(7, {" ", "  ", "\u00a0"})));
    qv::test::write_file(dir / "twice.csv", "Firma,E-posta,E-posta\nKafe Bir,a@b.com,\nKafe İki,,c@d.com\n"
                                           "Kafe Üç,e@f.com,g@h.com\nKafe Dört,a@b.com,  \nKafe Beş, \t,i@j.com\n"
                                           " ,  ,\u00a0\n");
    for (const char* name : {"twice.xlsx", "twice.csv"}) {
        const fi::Table t = fi::read_file(dir / name);
        const auto contacts = fi::apply_mapping(t, fi::auto_detect_mapping(t.headers));
        ASSERT_EQ(contacts.size(), 5u) << name;
        EXPECT_EQ(qv::pyjson::dumps(contacts[0]["_raw"]), R"({"Firma": "Kafe Bir", "E-posta": "a@b.com"})") << name;
        EXPECT_EQ(contacts[0]["email"], "a@b.com") << name;
        EXPECT_EQ(contacts[1]["email"], "c@d.com") << name;
        EXPECT_EQ(contacts[2]["email"], "g@h.com") << name << ": of two values the last one wins";
        EXPECT_EQ(qv::pyjson::dumps(contacts[3]["_raw"]), R"({"Firma": "Kafe Dört", "E-posta": "a@b.com"})") << name;
        EXPECT_EQ(contacts[3]["email"], "a@b.com") << name << ": a cell of spaces is blank";
        EXPECT_EQ(contacts[4]["email"], "i@j.com") << name;
    }
}

// A small file whose cells stand far apart reads in the memory of its cells: no row is padded to its
// last column, and empty rows are no rows (nor contacts). A record holds the named columns and its values.
TEST(Workbook, FarOutCellsCostOnlyThemselves) {
    struct Case {
        std::string rows;
        std::size_t headers, data_rows;
        const char* first_header;
        const char* last_raw;  // the last record's raw data
    };
    const Case cases[] = {
        {R"(<row r="1048576"><c r="AMJ1048576" t="inlineStr"><is><t>uzak</t></is></c></row>)", 1024, 1, "Sütun 1",
         R"({"Sütun 1024": "uzak"})"},
        {far_rows(2, 2000, "AMJ"), 1024, 2000, "Sütun 1", R"({"Sütun 1024": "2001"})"},
        {R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Firma</t></is></c></row>)" + far_rows(3000, 2000, "AMJ"), 1024,
         2000, "Firma", R"({"Firma": "", "Sütun 1024": "4999"})"},
    };
    const qv::test::TempDir dir;
    for (const Case& c : cases) {
        write_members(dir / "far.xlsx", workbook(c.rows));
        const fi::Table t = fi::read_file(dir / "far.xlsx");
        ASSERT_EQ(t.headers.size(), c.headers);
        EXPECT_EQ(t.headers.front(), c.first_header);
        EXPECT_EQ(t.headers.back(), "Sütun 1024");
        ASSERT_EQ(t.rows.size(), c.data_rows);
        for (const fi::TableRow& row : t.rows) {
            ASSERT_EQ(row.cells.size(), 1u);
            EXPECT_EQ(row.cells[0].first, 1023u);
        }
        const auto contacts = fi::apply_mapping(t, fi::auto_detect_mapping(t.headers));
        ASSERT_EQ(contacts.size(), c.data_rows);
        EXPECT_EQ(qv::pyjson::dumps(contacts.back()["_raw"]), c.last_raw);
    }
}

// Past a reader limit (rows, columns, cells, text, shared strings) a workbook is refused with a text the user
// can act on, before the reader holds more than the limit; the limits count values, not the rows and cells the
// sheet skips.
TEST(Workbook, PastAReaderLimitAWorkbookIsRefused) {
    const qv::test::TempDir dir;
    const auto refused = [&](const std::string& rows, const fi::XlsxLimits& limits) -> std::string {
        write_members(dir / "wide.xlsx", workbook(rows));
        try {
            fi::read_active_sheet(dir / "wide.xlsx", limits);
        } catch (const fi::WorkbookLimitError& e) {
            return e.what();
        }
        std::string streamed = "read";
        fi::SheetRowHandlers handlers;
        handlers.cells = [](std::vector<fi::Cell>&) {};
        try {
            fi::read_sheet_rows(dir / "wide.xlsx", handlers, limits);
        } catch (const fi::WorkbookLimitError& e) {
            streamed = std::string("only streamed: ") + e.what();
        }
        return streamed;
    };
    const fi::XlsxLimits defaults;
    EXPECT_EQ(refused(far_rows(1, 3, "XFD"), defaults), "Dosya 1.024 sütundan fazla içeriyor.");
    EXPECT_EQ(refused(far_rows(1, 1, "AMK"), defaults), "Dosya 1.024 sütundan fazla içeriyor.");
    EXPECT_EQ(refused(far_rows(1, 1, "AMJ"), defaults), "read");
    // Empty and style-only cells far out are no values.
    EXPECT_EQ(refused(R"(<row r="1"><c r="A1"><v>1</v></c><c r="XFD1" s="1"/><c r="XFC1"><v></v></c></row>)",
                      defaults),
              "read");
    // Rows count over all sheets read: the workbook's other sheet holds one.
    const fi::XlsxLimits three_rows{.max_rows = 3};
    EXPECT_EQ(refused(far_rows(1, 4, "A"), three_rows), "Dosya 3 satırdan fazla içeriyor.");
    EXPECT_EQ(refused(far_rows(10, 3, "B"), three_rows), "only streamed: Dosya 3 satırdan fazla içeriyor.");
    EXPECT_EQ(refused(far_rows(10, 2, "B") + R"(<row r="20"/><row r="30"/>)", three_rows), "read");

    // Cells count too, with the same kind of text (over all sheets read, as rows do).
    const fi::XlsxLimits five_cells{.max_cells = 5};
    EXPECT_EQ(refused(far_rows(1, 6, "A"), five_cells), "Dosya 5 hücreden fazla içeriyor.");
    EXPECT_EQ(refused(far_rows(1, 5, "A"), five_cells), "only streamed: Dosya 5 hücreden fazla içeriyor.");
    EXPECT_EQ(refused(far_rows(1, 4, "A"), five_cells), "read");

    // Text counts at every cell that holds it: one shared string of 300 KB named by four cells is 1.2 MB of
    // text from a file of a few hundred bytes. The table of shared strings has a limit of its own.
    const std::string long_text(300'000, 'x');
    auto shared = workbook(R"(<row r="1"><c r="A1" t="s"><v>3</v></c><c r="B1" t="s"><v>3</v></c></row>)"
                           R"(<row r="2"><c r="A2" t="s"><v>3</v></c><c r="B2" t="s"><v>3</v></c></row>)");
    shared["xl/sharedStrings.xml"] = "<sst" + kNs + "><si><t>a</t></si><si><t>b</t></si><si><t>c</t></si><si><t>" +
                                     long_text + "</t></si></sst>";
    write_members(dir / "shared.xlsx", shared);
    const auto shared_refusal = [&](const fi::XlsxLimits& limits) -> std::string {
        try {
            fi::read_active_sheet(dir / "shared.xlsx", limits);
        } catch (const fi::WorkbookLimitError& e) {
            return e.what();
        }
        return "read";
    };
    EXPECT_EQ(shared_refusal({.max_text_bytes = 1u << 20}), "Dosyadaki metinler 1 MB'tan fazla yer tutuyor.");
    EXPECT_EQ(shared_refusal({.max_text_bytes = 2u << 20}), "read");
    EXPECT_EQ(shared_refusal({.max_shared_strings = 3}), "Dosya 3 farklı metinden fazla içeriyor.");
    EXPECT_EQ(shared_refusal({.max_shared_strings = 4}), "read");
    // A member larger than the reader takes is a large file, not a damaged one.
    write_members(dir / "long.xlsx", workbook(far_rows(1, 30'000, "A")));
    try {
        fi::read_file(dir / "long.xlsx", {.workbook = {.max_member_bytes = 1u << 20}});
        ADD_FAILURE() << "a sheet of more than 1 MB was read";
    } catch (const fi::WorkbookLimitError& e) {
        EXPECT_STREQ(e.what(), "Dosyanın bir bölümü açıldığında 1 MB'ı aşıyor.");
    }

    // The import shows the text as it stands.
    write_members(dir / "wide.xlsx", workbook(far_rows(1, 2000, "XFD")));
    try {
        fi::read_file(dir / "wide.xlsx");
        ADD_FAILURE() << "a 16,384-column sheet was read";
    } catch (const fi::WorkbookLimitError& e) {
        EXPECT_STREQ(e.what(), "Dosya 1.024 sütundan fazla içeriyor.");
    }
}

// What the rows and their records cost is counted as they are read: a small sparse file whose records carry
// three named columns is refused past its budget with its own figures, the rows and named columns it has and
// how many of its rows fit. In a workbook and in text alike (where the text is held while its rows are read);
// a row of spaces is no row.
TEST(Workbook, RowsPastTheMemoryBudgetAreRefusedWithTheFilesOwnFigures) {
    const qv::test::TempDir dir;
    std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Firma</t></is></c>)"
                       R"(<c r="B1" t="inlineStr"><is><t>Telefon</t></is></c>)"
                       R"(<c r="AMJ1" t="inlineStr"><is><t>Not</t></is></c></row>)";
    std::string csv = "Firma,Telefon," + std::string(1020, ',') + "Not\n";
    for (int r = 2; r <= 11; ++r) {
        const std::string name = qv::test::numbered("Kafe ", r);
        rows += text_row(static_cast<std::size_t>(r), {name});
        csv += name + "\n";
        if (r == 5) {
            rows += text_row(100, {"  ", " "});
            csv += "  , \n";
        }
    }
    write_members(dir / "sparse.xlsx", workbook(rows));
    qv::test::write_file(dir / "sparse.csv", csv);
    for (const char* name : {"sparse.xlsx", "sparse.csv"}) {
        SCOPED_TRACE(name);
        const fi::Table all = fi::read_file(dir / name);
        ASSERT_EQ(all.rows.size(), 10u);
        const std::uint64_t held = fs::path(name).extension() == ".csv" ? fs::file_size(dir / name) : 0;
        // The least budget that takes the first n rows: with the text they are read from, and with their records.
        const auto bytes_of_first = [&](std::size_t n) {
            fi::detail::ImportBudget budget(all.headers, all.named, fi::XlsxLimits::unlimited);
            for (std::size_t i = 0; i < n; ++i) EXPECT_TRUE(budget.take(all.rows[i]));
            return std::max(held + budget.row_bytes(), budget.bytes());
        };
        EXPECT_EQ(fi::read_file(dir / name, {.max_bytes = bytes_of_first(10)}).rows.size(), 10u);
        for (const std::size_t fit : {std::size_t{4}, std::size_t{0}}) {
            try {
                fi::read_file(dir / name, {.max_bytes = bytes_of_first(fit + 1) - 1});
                ADD_FAILURE() << "read past the budget";
            } catch (const fi::ImportTooLargeError& e) {
                EXPECT_EQ(e.what(), "Dosyada 10 satır ve 3 başlıklı sütun var; bu satırlardan en fazla " +
                                        std::to_string(fit) + " tanesi alınabilir.");
                EXPECT_EQ(e.max_rows(), fit);
            }
        }
    }
    qv::i18n::set_locale("en");
    const std::string english = fi::ImportTooLargeError(12000, 1024, 6500).what();
    qv::i18n::set_locale("tr");
    EXPECT_EQ(english, "The file has 12,000 rows and 1,024 named columns; at most 6,500 of these rows can be taken.");
}

TEST(Workbook, EmptyOrMissingActiveSheetGivesNothing) {
    const qv::test::TempDir dir;
    write_members(dir / "empty.xlsx", workbook(""));
    EXPECT_TRUE(fi::read_file(dir / "empty.xlsx").headers.empty());
    write_members(dir / "no_active.xlsx", workbook("", "7"));
    const fi::Table t = fi::read_file(dir / "no_active.xlsx");
    EXPECT_TRUE(t.headers.empty());
    EXPECT_TRUE(t.rows.empty());
}

TEST(Workbook, RefusesDamagedAndHostileFiles) {
    const qv::test::TempDir dir;
    qv::test::write_file(dir / "legacy.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(512, '\0'));
    auto entities = workbook("");
    entities["xl/worksheets/sheet2.xml"] =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;\">]>"
        "<worksheet" + kNs + "><sheetData><row><c t=\"inlineStr\"><is><t>&lol2;</t></is></c></row></sheetData></worksheet>";
    write_members(dir / "entities.xlsx", entities);
    auto truncated = workbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c>");
    write_members(dir / "truncated.xlsx", truncated);
    auto no_workbook = workbook("");
    no_workbook.erase("xl/workbook.xml");
    write_members(dir / "no_workbook.xlsx", no_workbook);
    auto bad_index = workbook(R"(<row r="1"><c r="A1" t="s"><v>9</v></c></row>)");
    write_members(dir / "bad_index.xlsx", bad_index);

    const std::pair<std::string, std::string> cases[] = {
        {"legacy.xls", "legacy.xls: "},
        {"entities.xlsx", "document type declarations are not accepted"},
        {"truncated.xlsx", "xl/worksheets/sheet2.xml: "},
        {"no_workbook.xlsx", "xl/workbook.xml is missing"},
        {"bad_index.xlsx", "bad shared string index 9"},
    };
    // The user reads one text in their language; the reader's own words go to the log.
    for (const auto& [file, part] : cases) {
        try {
            fi::read_file(dir / file);
            ADD_FAILURE() << file;
        } catch (const fi::UnreadableFileError& e) {
            EXPECT_STREQ(e.what(), "Dosya bozuk ya da okunamıyor.") << file;
            EXPECT_NE(e.cause().find(part), std::string::npos) << file << ": " << e.cause();
            const std::string log = qv::test::read_file(qv::paths::error_log());
            EXPECT_NE(log.find("[CONTACT_IMPORT]"), std::string::npos);
            EXPECT_NE(log.find((dir / file).string() + ": " + e.cause()), std::string::npos) << log;
        }
        // The reader itself keeps its cause, for the callers that log it.
        EXPECT_THROW(fi::read_active_sheet(dir / file), fi::WorkbookError) << file;
    }
    qv::i18n::set_locale("en");
    std::string english;
    try {
        fi::read_file(dir / "legacy.xls");
    } catch (const fi::UnreadableFileError& e) {
        english = e.what();
    }
    qv::i18n::set_locale("tr");
    EXPECT_EQ(english, "The file is damaged or cannot be read.");
    // A member larger than the cap is refused while it is read.
    write_members(dir / "big.xlsx", workbook(std::string(4000, ' ')));
    EXPECT_THROW(fi::read_active_sheet(dir / "big.xlsx", {.max_member_bytes = 1000}), fi::WorkbookError);
}

TEST(HeaderMapping, GuessesTheContactFields) {
    struct Case {
        std::vector<std::string> headers;
        std::map<std::string, std::string> mapped;  // the rest stay unmapped
    };
    const Case cases[] = {
        {{"Adres", "Firma"}, {{"firma", "Adres"}, {"adres", "Adres"}}},
        {{"Firma Adı", "Telefon", "E-posta", "Web Sitesi", "Kategori", "Puan", "Yorum Sayısı", "Yetkili Kişi"},
         {{"telefon", "Telefon"}, {"firma", "Firma Adı"}, {"isim", "Yetkili Kişi"}, {"website", "Web Sitesi"},
          {"kategori", "Kategori"}, {"puan", "Puan"}, {"yorum", "Yorum Sayısı"}, {"email", "E-posta"}}},
        {{"Company", "Phone", "Address", "Website", "Category", "Rating", "Reviews", "Email", "Contact Person"},
         {{"telefon", "Phone"}, {"firma", "Company"}, {"isim", "Contact Person"}, {"adres", "Address"},
          {"website", "Website"}, {"kategori", "Category"}, {"puan", "Rating"}, {"yorum", "Reviews"},
          {"email", "Email"}}},
        // Lower case of the dotted capital İ is "i" and a combining dot: no keyword is found in it.
        {{"İşletme"}, {}},
        {{"  işletme  ", "GSM"}, {{"firma", "  işletme  "}, {"telefon", "GSM"}}},
        {{"Sektör", "Yıldız", "Değerlendirme", "Mağaza"},
         {{"kategori", "Sektör"}, {"puan", "Yıldız"}, {"yorum", "Değerlendirme"}, {"firma", "Mağaza"}}},
        {{"x", "y"}, {}},
    };
    for (const Case& c : cases) {
        Json expected = Json::object();
        for (const char* field : {"telefon", "firma", "isim", "adres", "website", "kategori", "puan", "yorum", "email"}) {
            const auto it = c.mapped.find(field);
            expected[field] = it == c.mapped.end() ? Json(nullptr) : Json(it->second);
        }
        EXPECT_EQ(fi::auto_detect_mapping(c.headers), expected) << c.headers.front();
    }
}

// Rows as a workbook gives them: only the cells with values, spanning the sheet's five columns, of which
// the last has no header of the file's; repeated headers, empty rows.
TEST(HeaderMapping, AppliesAMappingToSparseRows) {
    fi::Table table{{"Firma", "Tel", "Firma", "Not", "Sütun 5"},
                    {true, true, true, true, false},
                    {
                        {{{2, "B"}, {3, " n "}}, 5},
                        {{{0, " A "}}, 5},
                        {{{0, ""}, {1, ""}}, 5},  // a row without text: no contact
                        {{}, 5},
                        {{{1, "0532"}, {4, "beş"}, {7, "far"}}, 5},  // a cell beyond the headers has no name
                        {{{0, " Z "}}, 0},  // no span given: up to its own last cell
                        {{{0, "A"}, {2, "C"}}, 5},
                    }};
    const Json mapping = {{"firma", "Firma"}, {"telefon", "Tel"}, {"isim", "Not"}, {"kategori", "Sütun 5"}};
    const auto contacts = fi::apply_mapping(table, mapping);
    const std::vector<std::string> expected{
        R"({"firma": "B", "telefon": "", "isim": "n", "kategori": "", "_raw": {"Firma": "B", "Tel": "", "Not": " n "}})",
        // a repeated header keeps its first place and the value of either column, a blank never wiping it
        R"({"firma": "A", "telefon": "", "isim": "", "kategori": "", "_raw": {"Firma": " A ", "Tel": "", "Not": ""}})",
        R"({"firma": "", "telefon": "0532", "isim": "", "kategori": "beş", "_raw": {"Firma": "", "Tel": "0532", "Not": "", "Sütun 5": "beş"}})",
        R"({"firma": "Z", "telefon": "", "isim": "", "kategori": "", "_raw": {"Firma": " Z "}})",
        // of two values the last column's wins
        R"({"firma": "C", "telefon": "", "isim": "", "kategori": "", "_raw": {"Firma": "C", "Tel": "", "Not": ""}})",
    };
    ASSERT_EQ(contacts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(qv::pyjson::dumps(contacts[i]), expected[i]) << i;

    // Many columns: one record per row, each header once, in column order.
    std::vector<std::string> wide;
    fi::Row cells;
    for (int i = 0; i < 3000; ++i) {
        wide.push_back(qv::test::numbered("H", i % 1500));
        cells.push_back(std::to_string(i));
    }
    const auto many = fi::apply_mapping(named_table(wide, {fi::TableRow::from_row(cells)}), Json{{"firma", "H7"}});
    ASSERT_EQ(many.size(), 1u);
    const Json& raw = many[0]["_raw"];
    ASSERT_EQ(raw.size(), 1500u);
    EXPECT_EQ(raw.begin().key(), "H0");
    EXPECT_EQ(raw["H0"], "1500") << "the last column of a header wins";
    EXPECT_EQ(many[0]["firma"], "1507");
}

TEST(HeaderMapping, AppliesAMapping) {
    const fi::Table table = named_table({"Firma", "Tel", "Firma"}, {fi::TableRow::from_row({" A ", " 0532 ", "B"}),
                                                                     fi::TableRow::from_row({"C"})});
    Json mapping = {{"firma", "Firma"}, {"telefon", "Tel"}, {"email", nullptr}, {"isim", "Yok"}};
    const auto contacts = fi::apply_mapping(table, mapping);
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(qv::pyjson::dumps(contacts[0]),
              R"({"firma": "B", "telefon": "0532", "email": "", "isim": "", "_raw": {"Firma": "B", "Tel": " 0532 "}})");
    // A short row: "Tel" is none of its columns; "Firma" is, in its first column.
    EXPECT_EQ(qv::pyjson::dumps(contacts[1]),
              R"({"firma": "C", "telefon": "", "email": "", "isim": "", "_raw": {"Firma": "C"}})");
}

TEST(FileImporter, SystemFields) {
    std::vector<std::string> keys, labels;
    for (const auto& v : fi::system_vars()) {
        keys.push_back(v.key);
        labels.push_back(v.label);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"telefon", "firma", "isim", "adres", "website", "kategori", "puan",
                                              "yorum", "email"}));
    EXPECT_EQ(labels[1], "Firma / İşletme Adı");
}
