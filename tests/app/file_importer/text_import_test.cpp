#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/file_importer/csv_reader.h"
#include "app/file_importer/file_importer.h"
#include "app/file_importer/py_float.h"
#include "app/file_importer/text_codecs.h"
#include "support/temp_dir.h"

namespace fi = qv::file_importer;
using fi::Row;

namespace {
// The table's rows with a cell at every position, as the file's lines hold them.
std::vector<Row> padded(const std::vector<fi::TableRow>& rows) {
    std::vector<Row> out;
    for (const fi::TableRow& row : rows) out.push_back(row.padded());
    return out;
}

std::string repeated_text(std::string_view text, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += text;
    return out;
}
}  // namespace

TEST(PyFloat, AcceptsWhatPythonAccepts) {
    struct Case {
        std::string text;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case accepted[] = {
        {"1", 1},
        {" 1.5 ", 1.5},
        {"-2", -2},
        {"+3.", 3},
        {".5", 0.5},
        {"1e5", 1e5},
        {"1E-5", 1e-5},
        {"1_000", 1000},
        {"1_000.000_5", 1000.0005},
        {"1e1_0", 1e10},
        {"inf", inf},
        {"-Infinity", -inf},
        {"\t\n\v\f\r 7 ", 7},
        {"\u00a012\u2003", 12},             // no-break and em space
        {"\u0661\u0662\u0663", 123},       // Arabic-Indic digits
        {"\uff11\uff12.5", 12.5},          // full-width digits
        {"1e400", inf},                    // overflow gives infinity, as in Python
        {"-1e-400", -0.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
    };
    for (const Case& c : accepted) {
        const auto v = fi::py_float(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    EXPECT_TRUE(std::isnan(*fi::py_float("nAn")));
    EXPECT_TRUE(std::isnan(*fi::py_float("-nan")));

    const std::string rejected[] = {
        "", " ", "0x10", "0X1p3", "1_", "_1", "1__0", "1_.5", "1._5", "1e", "e5", ".", "1 2", "--1", "+-1",
        "infinit", "nan1", "in f", "\x1c" "1", "1\x1f", "1,5", "1e5.0", "١,٥", "5€", "1d",
    };
    for (const std::string& text : rejected) EXPECT_FALSE(fi::py_float(text).has_value()) << text;

    EXPECT_TRUE(fi::is_numeric_text("1,5"));
    EXPECT_TRUE(fi::is_numeric_text(" 5321234567 "));
    EXPECT_FALSE(fi::is_numeric_text("0532 123 45 67"));
    EXPECT_FALSE(fi::is_numeric_text("1,000,5"));
}

TEST(TextCodecs, FallsBackThroughTheTurkishCodePages) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF" "Firma", "Firma"},                                   // UTF-8 with its mark dropped
        {"\xC4\xB0\xC5\x9Fletme", "İşletme"},                                // UTF-8
        {"\xDD\xFEletme K\xFDz\xFDlay \xD0\xF0", "İşletme Kızılay Ğğ"},      // Windows-1254
        {"\x80 \x93tamam\x94 \x9F", "€ “tamam” Ÿ"},                          // its 0x80-0x9F range
        {"A\x81\xDD", "A\u0081İ"},                                           // 0x81 is not Windows-1254
        {"\xDE\x8D\xFE", "Ş\u008Dş"},
        {"\xDD\x90 \x9E", "İ\u0090 \u009E"},
        {"\xEF\xBB\xBF\xDD", "ï»¿İ"},                                       // a mark before non-UTF-8 stays
    };
    for (const Case& c : cases) EXPECT_EQ(fi::decode_text(c.bytes), c.text) << c.text;
    for (const unsigned char undefined : {0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E}) {
        EXPECT_FALSE(fi::decode_cp1254(std::string(1, static_cast<char>(undefined))).has_value()) << int(undefined);
    }
}

TEST(CsvReader, SplitsByTheCommonRules) {
    struct Case {
        std::string text;
        char sep;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"a,b\n1,2", ',', {{"a", "b"}, {"1", "2"}}},
        {"a,b\r\n1,2\r\n", ',', {{"a", "b"}, {"1", "2"}}},
        {"a\rb\n", ',', {{"a"}, {"b"}}},
        {"a,\n", ',', {{"a", ""}}},
        {"\"\"", ',', {{""}}},
        {"\n\na\n", ',', {{}, {}, {"a"}}},
        {"\"x, y\",\"a\nb\r\nc\"\n", ',', {{"x, y", "a\nb\r\nc"}}},          // separators and line breaks kept
        {"\"say \"\"hi\"\"\",z", ',', {{"say \"hi\"", "z"}}},
        {"\"ab\"c,d", ',', {{"abc", "d"}}},                                   // text after the closing quote joins
        {"a\"b,c", ',', {{"a\"b", "c"}}},                                     // a quote inside a field is text
        {"a, \"b\"", ',', {{"a", " \"b\""}}},                                // blanks after a separator belong to the cell
        {"\"open,end", ',', {{"open,end"}}},                                  // unclosed quote: ends with the text
        {"a;b,c\td", ';', {{"a", "b,c\td"}}},
        {"a\tb;c", '\t', {{"a", "b;c"}}},
        {"", ',', {}},
    };
    for (const Case& c : cases) EXPECT_EQ(fi::parse_csv(c.text, c.sep), c.rows) << c.text;
}

// A kept cell holds its own text, not the buffer it grew in while it was read (which doubles as it grows):
// an import's rows cost what their cells say.
TEST(CsvReader, CellsHoldTheirOwnSize) {
    const std::string long_cell(2000, 'w');
    for (const std::string& text : {"Kafe," + long_cell + "\n", "\"" + long_cell + "\",x\n"}) {
        const std::vector<Row> rows = fi::parse_csv(text, ',');
        ASSERT_EQ(rows.size(), 1u);
        for (const std::string& cell : rows[0]) EXPECT_LT(cell.capacity(), std::max<std::size_t>(cell.size() + 32, 16));
    }
}

// So does a cell decoded from a code page, though its UTF-8 text may be three times its bytes (a euro sign in
// Windows-1254): its string is its text's size, or the string's own small buffer. A first row of data too.
TEST(TextImport, CodePageCellsHoldTheirOwnSize) {
    const qv::test::TempDir dir;
    const std::string euros(2000, '\x80');
    const std::string sixteen_bytes(8, '\xFE');  // "ş" eight times: just past the small buffer
    const std::pair<std::string, std::string> files[] = {
        {"cp1254.csv", "Not,Firma\n" + euros + ",Kafe \xFD\n" + sixteen_bytes + ",\xDE\n"},
        {"latin5.csv", "Not,Firma\n" + std::string(2000, '\xFD') + ",\x81\n" + sixteen_bytes + ",\xA0\n"},
        {"headerless.txt", "1" + std::string(1000, '\xA0') + "\t2\n" + euros + "\t" + sixteen_bytes + "\n"},
    };
    const std::size_t small = std::string().capacity();
    for (const auto& [file, bytes] : files) {
        qv::test::write_file(dir / file, bytes);
        const fi::Table t = fi::read_file(dir / file);
        ASSERT_EQ(t.rows.size(), 2u) << file;
        for (const fi::TableRow& row : t.rows)
            for (const auto& [column, text] : row.cells)
                EXPECT_EQ(text.capacity(), std::max(text.size(), small)) << file << " column " << column;
    }
}

TEST(TextImport, HeadersSeparatorsAndNumericFirstRows) {
    struct Case {
        std::string name;
        std::string text;
        std::string type;
        std::vector<std::string> headers;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"comma", "Firma,Telefon\nA,1\n", "csv", {"Firma", "Telefon"}, {{"A", "1"}}},
        {"more semicolons", "Firma;Telefon;Puan\nA;1;4,5\n", "csv", {"Firma", "Telefon", "Puan"}, {{"A", "1", "4,5"}}},
        {"equal counts stay with commas", "a;b,c\n", "csv", {"a;b", "c"}, {}},
        {"txt is always tabs", "Ad;Soyad\tTel\nX;Y\t5\n", "txt", {"Ad;Soyad", "Tel"}, {{"X;Y", "5"}}},
        {"phone digits are data", "5321234567\n5339876543\n", "txt", {"Sütun 1"}, {{"5321234567"}, {"5339876543"}}},
        {"grouped digits are a header", "0532 123 45 67\n0533 000 00 00\n", "txt", {"0532 123 45 67"},
         {{"0533 000 00 00"}}},
        {"comma decimals and blanks are numeric", "3,5\t1e3\t \n", "txt", {"Sütun 1", "Sütun 2", "Sütun 3"},
         {{"3,5", "1e3", " "}}},
        {"empty first line", "\nA,B\n", "csv", {}, {{"A", "B"}}},
        // Lines without any text are no rows (and so no contacts).
        {"lines without text", "a,b\n\n,\n\"\",\n1,2\n\n", "csv", {"a", "b"}, {{"1", "2"}}},
        {"blank header cells", " Firma , ,Tel\nA, b,1\n", "csv", {"Firma", "Sütun 2", "Tel"}, {{"A", " b", "1"}}},
        {"rows keep their length", "a,b,c\n1\n1,2,3,4\n", "csv", {"a", "b", "c"}, {{"1"}, {"1", "2", "3", "4"}}},
        {"quotes across lines", "Firma,Not\n\"Kafe, Bar\",\"satır 1\nsatır 2\"\n", "csv", {"Firma", "Not"},
         {{"Kafe, Bar", "satır 1\nsatır 2"}}},
        {"nothing", "", "csv", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fi::Table t = fi::read_text(c.text, c.type);
        EXPECT_EQ(t.headers, c.headers);
        EXPECT_EQ(padded(t.rows), c.rows);
    }
    // Only the first 2,000 characters decide the separator.
    const std::string late = "a,b\n" + std::string(1996, 'x') + ";;;;\n";
    EXPECT_EQ(fi::read_text(late, "csv").headers, (std::vector<std::string>{"a", "b"}));
    // They are characters, not bytes.
    const std::string wide = "a;b\n" + std::string(1990, 'x') + std::string(10, ',') + "\n";
    const std::string wide_turkish = "a;b\n" + [] {
        std::string s;
        for (int i = 0; i < 1990; ++i) s += "ş";
        return s;
    }() + std::string(10, ',') + "\n";
    EXPECT_EQ(fi::read_text(wide, "csv").headers, (std::vector<std::string>{"a;b"}));
    EXPECT_EQ(fi::read_text(wide_turkish, "csv").headers, (std::vector<std::string>{"a;b"}));
}

TEST(TextImport, ReadsFilesByTypeAndEncoding) {
    const qv::test::TempDir dir;
    struct Case {
        std::string file;
        std::string bytes;
        std::vector<std::string> headers;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"bom.csv", "\xEF\xBB\xBF" "Firma,Telefon\nA,1\n", {"Firma", "Telefon"}, {{"A", "1"}}},
        {"turkish.CSV", "\xDD\xFEletme;Telefon\nK\xFDz\xFDlay \xDE" "ube;0532\n", {"İşletme", "Telefon"},
         {{"Kızılay Şube", "0532"}}},
        {"latin5.csv", "Ad\xFD,Not\nA,\x81\n", {"Adı", "Not"}, {{"A", "\u0081"}}},
        // A code page's bytes are characters one by one: the separator is judged on the first 2,000 of them.
        {"sniffed.csv", "a," + std::string(1998, '\xA7') + ";;;;;\n", {"a", repeated_text("§", 1998) + ";;;;;"}, {}},
        {"phones.txt", "5321234567\r\n5339876543\r\n", {"Sütun 1"}, {{"5321234567"}, {"5339876543"}}},
        // A first row of numbers (a no-break space is blank, or around a number) is data, decoded once like every row.
        {"headerless.csv", "5321234567,\xA0\n5321234568,Ay\xFE" "e Y\xFDlmaz\n", {"Sütun 1", "Sütun 2"},
         {{"5321234567", "\u00a0"}, {"5321234568", "Ayşe Yılmaz"}}},
        {"headerless latin5.txt", "5321234567\xA0\n\x8D" "5321234568\n", {"Sütun 1"},
         {{"5321234567\u00a0"}, {"\u008d5321234568"}}},
        {"list.tsv", "Ad\tTel\nX\t5\n", {"Ad", "Tel"}, {{"X", "5"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        qv::test::write_file(dir / c.file, c.bytes);
        const fi::Table t = fi::read_file(dir / c.file);
        EXPECT_EQ(t.headers, c.headers);
        EXPECT_EQ(padded(t.rows), c.rows);
    }
    try {
        fi::read_file(dir / "missing.csv");
        ADD_FAILURE() << "a missing file was read";
    } catch (const fi::UnreadableFileError& e) {
        EXPECT_STREQ(e.what(), "Dosya bozuk ya da okunamıyor.");
        EXPECT_EQ(e.cause(), "cannot read: No such file or directory");
    }
}

TEST(FileImporter, FileTypes) {
    const std::pair<std::string, std::string> known[] = {
        {"a.xlsx", "xlsx"}, {"a.XLS", "xlsx"}, {"b.csv", "csv"}, {"c.Txt", "txt"}, {"d.tsv", "txt"}, {"x.y.csv", "csv"},
    };
    for (const auto& [name, type] : known) EXPECT_EQ(fi::detect_file_type(name), type) << name;
    const std::pair<std::string, std::string> unknown[] = {
        {"notes.pdf", "Desteklenmeyen dosya formatı: .pdf"},
        {"README", "Desteklenmeyen dosya formatı: "},
        {"csv.", "Desteklenmeyen dosya formatı: ."},
    };
    for (const auto& [name, message] : unknown) {
        try {
            fi::detect_file_type(name);
            ADD_FAILURE() << name;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}
