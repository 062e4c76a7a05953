#include <gtest/gtest.h>
#include <zip.h>

#include <map>

#include "app/file_importer/file_importer.h"
#include "app/file_importer/xlsx_reader.h"
#include "support/temp_dir.h"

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
    // Rows end at their own last cell.
    EXPECT_EQ(t.rows, (std::vector<Row>{
                          {"Kafe\rBar", "5325551234", "3.5", "5", "2024-01-01 00:00:00"},
                          {},
                          {"True", "", "formül", "12:00:00", "", "1000", "#N/A"},
                      }));
}

TEST(Workbook, NumericFirstRowIsData) {
    const qv::test::TempDir dir;
    write_members(dir / "phones.xlsx",
                  workbook(R"(<row r="1"><c r="A1"><v>5321234567</v></c><c r="B1"><v>5.0</v></c><c r="C1" t="inlineStr"><is><t>1,5</t></is></c></row>)"
                           R"(<row r="2"><c r="A2"><v>5339876543</v></c></row>)"));
    const fi::Table t = fi::read_file(dir / "phones.xlsx");
    EXPECT_EQ(t.headers, (std::vector<std::string>{"Sütun 1", "Sütun 2", "Sütun 3"}));
    EXPECT_EQ(t.rows, (std::vector<Row>{{"5321234567", "5", "1,5"}, {"5339876543"}}));
}

// A small file whose cells stand far apart reads in the memory of its cells, not of its used range.
TEST(Workbook, FarOutCellsCostOnlyTheirOwnRows) {
    struct Case {
        const char* rows;
        std::size_t headers, data_rows, last_row_cells;
        const char* first_header;
    };
    const Case cases[] = {
        {R"(<row r="1048576"><c r="XFD1048576" t="inlineStr"><is><t>uzak</t></is></c></row>)", 16384, 1048576, 16384,
         "Sütun 1"},
        {R"(<row r="2000"><c r="XFD2000"><v>7</v></c></row>)", 16384, 2000, 16384, "Sütun 1"},
        {R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Firma</t></is></c></row>)"
         R"(<row r="3"><c r="XFD3" t="inlineStr"><is><t>not</t></is></c></row>)", 16384, 2, 16384, "Firma"},
    };
    const qv::test::TempDir dir;
    for (const Case& c : cases) {
        write_members(dir / "far.xlsx", workbook(c.rows));
        const fi::Table t = fi::read_file(dir / "far.xlsx");
        ASSERT_EQ(t.headers.size(), c.headers) << c.rows;
        EXPECT_EQ(t.headers.front(), c.first_header);
        EXPECT_EQ(t.headers.back(), "Sütun 16384");
        ASSERT_EQ(t.rows.size(), c.data_rows) << c.rows;
        EXPECT_EQ(t.rows.back().size(), c.last_row_cells);
        std::size_t cells = 0;
        for (const Row& row : t.rows) cells += row.size();
        EXPECT_EQ(cells, c.last_row_cells) << "only the row that holds the cell has cells";
    }
    const fi::Table t = fi::read_file(dir / "far.xlsx");
    EXPECT_EQ(t.rows.back().back(), "not");
    const auto contacts = fi::apply_mapping(t.headers, t.rows, fi::auto_detect_mapping(t.headers));
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[1]["_raw"]["Sütun 16384"], "not");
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
    for (const auto& [file, part] : cases) {
        try {
            fi::read_file(dir / file);
            ADD_FAILURE() << file;
        } catch (const fi::WorkbookError& e) {
            EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << file << ": " << e.what();
        }
    }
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

TEST(HeaderMapping, AppliesAMapping) {
    const std::vector<std::string> headers{"Firma", "Tel", "Firma"};
    const std::vector<Row> rows{{" A ", " 0532 ", "B"}, {"C"}};
    Json mapping = {{"firma", "Firma"}, {"telefon", "Tel"}, {"email", nullptr}, {"isim", "Yok"}};
    const auto contacts = fi::apply_mapping(headers, rows, mapping);
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(qv::pyjson::dumps(contacts[0]),
              R"({"firma": "B", "telefon": "0532", "email": "", "isim": "", "_raw": {"Firma": "B", "Tel": " 0532 "}})");
    EXPECT_EQ(qv::pyjson::dumps(contacts[1]),
              R"({"firma": "", "telefon": "", "email": "", "isim": "", "_raw": {"Firma": "C"}})");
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
