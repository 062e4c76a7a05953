/*
 * Tests the shared file_importer readers: encoding sniffing and decoding, streaming CSV rows
 * against the whole parse, delimiter sniffing, event-driven XML streaming with text caps and error
 * reporting, and row-by-row reading of xlsx sheets. Workbooks are built on disk with libxlsxwriter
 * in a TempDir, then read back through SheetRowHandlers callbacks. Each test records what the
 * callbacks see and compares that sequence as a whole.
 */
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/file_importer/csv_reader.h"
#include "app/file_importer/text_decoder.h"
#include "app/file_importer/xlsx_reader.h"
#include "app/file_importer/xml_stream.h"
#include "support/temp_dir.h"

namespace fi = qv::file_importer;

namespace {

using qv::test::write_file;
// Each char16_t becomes two bytes in the chosen order, with the byte-order mark first when asked.
// For example, u'ş' (0x015F) becomes 5F 01 little-endian and 01 5F big-endian.
std::string utf16(std::u16string_view text, bool little, bool mark) {
    std::string out;
    if (mark) out += little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t u : text) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += little ? std::string{lo, hi} : std::string{hi, lo};
    }
    return out;
}

}  // namespace

// Each case must agree three ways: the sniffed encoding, decode_whole (which sniffs on its own)
// and decode_as with that encoding. The UTF-16 cases without a mark are told apart only by where
// their zero bytes fall.
TEST(TextDecoder, MarksZeroBytesAndFallbacks) {
    struct Case {
        std::string name;
        std::string bytes;
        fi::Encoding sniffed;
        std::string text;
    };
    const std::u16string sample = u"Telefon;E-posta\n0532 111 22 33;ayşe@örnek.com\n";
    const std::string utf8 = "Telefon;E-posta\n0532 111 22 33;ay\xC5\x9F" "e@\xC3\xB6rnek.com\n";
    const Case cases[] = {
        {"utf8", utf8, fi::Encoding::utf8, utf8},
        {"utf8 with mark", "\xEF\xBB\xBF" + utf8, fi::Encoding::utf8, utf8},
        {"utf16le with mark", utf16(sample, true, true), fi::Encoding::utf16le, utf8},
        {"utf16be with mark", utf16(sample, false, true), fi::Encoding::utf16be, utf8},
        {"utf16le without mark", utf16(sample, true, false), fi::Encoding::utf16le, utf8},
        {"utf16be without mark", utf16(sample, false, false), fi::Encoding::utf16be, utf8},
        // "ş" and "ı" in Windows-1254.
        {"cp1254", "ay\xFE" "e \xFD\x80", fi::Encoding::cp1254, "ay\xC5\x9F" "e \xC4\xB1\xE2\x82\xAC"},
        // 0x81 is undefined in Windows-1254, so Latin-1 takes it: "þ" stays þ there.
        {"latin1", "\xFE\x81", fi::Encoding::latin1, "\xC3\xBE\xC2\x81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fi::sniff_encoding(c.bytes), c.sniffed);
        EXPECT_EQ(fi::decode_whole(c.bytes), c.text);
        EXPECT_EQ(fi::decode_as(c.bytes, c.sniffed), c.text);
    }
    // A sample cut inside a two-byte sequence is still UTF-8; the whole file with that cut is not.
    EXPECT_EQ(fi::sniff_encoding("abc\xC5"), fi::Encoding::utf8);
    // The whole text ends in a cut sequence, so decode_whole falls back to a single-byte decoding.
    EXPECT_EQ(fi::decode_whole("abc\xC5"), "abc\xC3\x85");
    // Too short for the zero-byte test.
    EXPECT_FALSE(fi::marked_encoding(std::string("a\0b\0", 4)).has_value());
}

// The text covers a CRLF ending, a blank line giving an empty row, a quote inside an unquoted
// field, a doubled quote, text after a closing quote, and a quote left open at the end.
TEST(CsvRows, StreamsTheSameRowsAsTheWholeParse) {
    const std::string text = "a,\"b,1\"\r\n\nc\"d,\"e\"\"f\"x\n\"open";
    std::vector<fi::Row> streamed;
    fi::CsvRows rows(text, ',');
    for (fi::Row row; rows.next(row);) streamed.push_back(row);
    EXPECT_EQ(streamed, fi::parse_csv(text, ','));
    EXPECT_EQ(streamed, (std::vector<fi::Row>{{"a", "b,1"}, {}, {"c\"d", "e\"fx"}, {"open"}}));
}

// The delimiter is chosen by counts in the sample.
TEST(CsvRows, DelimiterByCountsInTheSample) {
    EXPECT_EQ(fi::sniff_delimiter("a,b,c\n1,2,3"), ',');
    EXPECT_EQ(fi::sniff_delimiter("\"x,y\";b;c\n1;2;3"), ';');  // commas inside quotes are outnumbered
    EXPECT_EQ(fi::sniff_delimiter("a\tb\tc;d\n"), '\t');
    EXPECT_EQ(fi::sniff_delimiter("a;b,c"), ',');  // a tie keeps the comma
    // Only the first code points count: beyond them the semicolons would win.
    EXPECT_EQ(fi::sniff_delimiter("\xC3\xA7\xC3\xA7,;;;", 3), ',');
}

// The text cap here is 4. The entity is decoded first, and then " 0532 & " is cut to " 053" and
// flagged "~". Prefixes are dropped ("q:tel" becomes "tel"), and the root is depth 1. An element's
// text is only what comes before its first child, so "tail" never appears and "item" ends as
// "head+".
TEST(XmlStream, LocalNamesTextBeforeFirstChildAndDepth) {
    std::vector<std::string> seen;
    fi::XmlHandlers handlers;
    handlers.on_start = [&](std::string_view name, std::size_t depth) {
        seen.push_back("<" + std::string(name) + std::to_string(depth));
    };
    handlers.on_end = [&](const fi::XmlElementEnd& e) {
        seen.push_back(std::string(e.name) + "=" + std::string(e.text) + (e.has_children ? "+" : "") +
                       (e.text_cut ? "~" : ""));
    };
    fi::stream_xml("<r xmlns:q='urn:q'><q:tel> 0532 &amp; </q:tel><item>head<x>1</x>tail</item>"
                   "<long>abcdef</long></r>",
                   handlers, 4);
    EXPECT_EQ(seen, (std::vector<std::string>{"<r1", "<tel2", "tel= 053~", "<item2", "<x3", "x=1", "item=head+",
                                              "<long2", "long=abcd~", "r=+"}));
}

// A DOCTYPE is refused outright, so the entity is never expanded. On a mismatched end tag, the
// elements already closed have been reported before XmlError is thrown.
TEST(XmlStream, RefusesDoctypeAndReportsWhatCameBeforeABreak) {
    EXPECT_THROW(fi::stream_xml("<!DOCTYPE r [<!ENTITY e 'x'>]><r>&e;</r>", {}), fi::XmlError);

    std::vector<std::string> ends;
    fi::XmlHandlers handlers;
    handlers.on_end = [&](const fi::XmlElementEnd& e) { ends.emplace_back(e.text); };
    EXPECT_THROW(fi::stream_xml("<r><a>1</a><a>2</a><a>3</r>", handlers), fi::XmlError);
    EXPECT_EQ(ends, (std::vector<std::string>{"1", "2"}));

    // A handler's own exception stops the parse and arrives unchanged.
    handlers.on_end = [](const fi::XmlElementEnd&) { throw std::out_of_range("stop"); };
    EXPECT_THROW(fi::stream_xml("<r><a/></r>", handlers), std::out_of_range);

    qv::test::TempDir dir;
    // A missing file is reported as XmlError, not as a file-system exception.
    EXPECT_THROW(fi::stream_xml_file(dir / "missing.xml", {}), fi::XmlError);
}

// begin_sheet returning false skips that sheet's rows, and end_sheet is not called for it either.
// Cells are joined by "|". A gap in a row leaves an empty cell. The skipped row index gives an
// empty row. A large number prints whole. A formula gives its cached result, and a boolean gives
// "True".
TEST(WorkbookRows, EverySheetWithItsTitleRowByRow) {
    qv::test::TempDir dir;
    const auto path = dir / "book.xlsx";
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* first = workbook_add_worksheet(book, "Veriler");
    worksheet_write_string(first, 0, 0, "Telefon", nullptr);
    worksheet_write_string(first, 0, 2, "E-posta", nullptr);
    worksheet_write_number(first, 1, 0, 905321234567.0, nullptr);
    worksheet_write_formula_num(first, 1, 1, "=1+1", nullptr, 2);
    worksheet_write_string(first, 3, 2, "a@b.co", nullptr);
    lxw_worksheet* second = workbook_add_worksheet(book, "Yorumlar 2");
    worksheet_write_string(second, 0, 0, "skip me", nullptr);
    lxw_worksheet* third = workbook_add_worksheet(book, "Son");
    worksheet_write_boolean(third, 0, 0, 1, nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

    std::vector<std::string> seen;
    fi::SheetRowHandlers handlers;
    handlers.begin_sheet = [&](const std::string& title) {
        seen.push_back("[" + title + "]");
        return title != "Yorumlar 2";
    };
    handlers.row = [&](std::vector<fi::Cell>& row) {
        std::string line;
        for (const auto& cell : row) line += fi::cell_text(cell) + "|";
        seen.push_back(line);
    };
    handlers.end_sheet = [&] { seen.emplace_back("end"); };
    fi::read_sheet_rows(path, handlers);
    EXPECT_EQ(seen, (std::vector<std::string>{"[Veriler]", "Telefon||E-posta|", "905321234567|2|", "", "||a@b.co|",
                                              "end", "[Yorumlar 2]", "[Son]", "True|", "end"}));
}

// Text that is not a zip is a WorkbookError.
TEST(WorkbookRows, DamagedFilesAndCapsFail) {
    qv::test::TempDir dir;
    write_file(dir / "not.xlsx", "plain text");
    EXPECT_THROW(fi::read_sheet_rows(dir / "not.xlsx", {}), fi::WorkbookError);

    const auto path = dir / "many.xlsx";
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    for (int r = 0; r < 10; ++r) worksheet_write_number(sheet, static_cast<lxw_row_t>(r), 0, r, nullptr);
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    std::size_t rows = 0;
    fi::SheetRowHandlers handlers;
    handlers.row = [&](std::vector<fi::Cell>&) { ++rows; };
    // max_cells 5 on ten one-cell rows: five rows reach the handler, then WorkbookError is thrown.
    EXPECT_THROW(fi::read_sheet_rows(path, handlers, {.max_member_bytes = 1u << 20, .max_cells = 5}),
                 fi::WorkbookError);
    EXPECT_EQ(rows, 5u);
}
