#pragma once
// The pieces of the PDF table: cell fitting with cached glyph advances, and the page breaks.
#include <QRawFont>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv::export_manager::detail {

// The TrueType files of the PDF fonts: WINDIR\Fonts\arial.ttf (and arialbd.ttf) when WINDIR is set and
// the regular file is there, else Liberation Sans Regular (and Bold) from `liberation_dir`; both empty when
// neither exists. The bold path is empty without a bold file.
struct FontFiles {
    std::filesystem::path regular;
    std::filesystem::path bold;
};
FontFiles pdf_font_files(const char* windir,
                         const std::filesystem::path& liberation_dir = "/usr/share/fonts/truetype/liberation2");

// Page and table geometry, in points.
inline constexpr double PAGE_W = 841.89;
inline constexpr double PAGE_H = 595.28;
inline constexpr double MARGIN_X = 15;
inline constexpr double MARGIN_Y = 20;
inline constexpr double TABLE_W = PAGE_W - 2 * MARGIN_X;
inline constexpr double PAD_X = 5;
inline constexpr double PAD_Y = 3;
inline constexpr int BODY_PT = 9;
inline constexpr int HEADER_PT = 11;
inline constexpr int TITLE_PT = 12;
inline constexpr double TITLE_LEADING = 16;
inline constexpr double TITLE_GAP = 4 * 72 / 25.4;  // 4 mm
inline constexpr int FOOTER_PT = 8;
inline constexpr double LEADING = 1.2;  // line height per point of font size

// Advances of one font at one size, measured once per character.
class GlyphWidths {
public:
    // With `drop_missing`, characters without a glyph measure as missing (the text loses them).
    GlyphWidths(QRawFont font, bool drop_missing);
    // The advance in points; negative when the font has no glyph and missing glyphs are dropped.
    double advance(char32_t c);
    double width(std::u32string_view text);

private:
    double measure(char32_t c) const;

    QRawFont font_;
    bool drop_missing_;
    std::vector<float> low_;  // code points below LOW_LIMIT; NaN until measured
    std::unordered_map<char32_t, double> high_;
};

// A cell text fitted into a column: lines joined by line feeds, at most PDF_MAX_LINES.
struct Fitted {
    QString text;
    int lines = 0;
};

// Cleans, wraps and cuts a cell value for a column of width `column_w`: usable width column_w - 11 (at
// least 10); wrapped greedily at blanks, over-long words cut at character boundaries (with `cut_words`;
// a header keeps its words whole); more than `max_lines` lines keep the first ones, the last ending
// with "…".
Fitted fit(std::string_view value, double column_w, GlyphWidths& widths, int max_lines, bool cut_words = true);

// Where each page starts: the indexes of the first body row of every page, for rows of the given heights.
// The first page has `first_room` points below its header row, every later page `room`. A row taller than
// a page still gets a page of its own.
std::vector<std::size_t> paginate(const std::vector<float>& heights, double first_room, double room);

}  // namespace qv::export_manager::detail
