/*
 * Lays out PDF table text. GlyphWidths measures and caches the advance of each code point in one
 * font. fit cleans a cell value, wraps it at spaces to a column width and cuts it to a line cap
 * with an ellipsis. paginate splits a run of row heights into pages. fit shares one GlyphWidths
 * across cleaning, wrapping and truncation, so each character is measured at most once.
 */
#include "app/export_manager/pdf/pdf_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "app/export_manager/record_values.h"

namespace qv::export_manager::detail {

namespace {

// Latin, Turkish, punctuation and the general symbols: a flat table; the rest in a map.
constexpr char32_t LOW_LIMIT = 0x3000;
constexpr char32_t ELLIPSIS = U'\u2026';

}  // namespace

GlyphWidths::GlyphWidths(QRawFont font, bool drop_missing)
    : font_(std::move(font)), drop_missing_(drop_missing), low_(LOW_LIMIT, std::numeric_limits<float>::quiet_NaN()) {}

double GlyphWidths::measure(char32_t c) const {
    // −1 means the font lacks the character and it is to be dropped. Without drop_missing, a
    // character with no glyph counts as 0 wide.
    if (drop_missing_ && !font_.supportsCharacter(static_cast<uint>(c))) return -1;
    const char32_t one[1] = {c};
    const QList<quint32> glyphs = font_.glyphIndexesForString(QString::fromUcs4(one, 1));
    if (glyphs.isEmpty()) return drop_missing_ ? -1 : 0;
    double width = 0;
    // One character can map to several glyphs, and their advances add up.
    for (const QPointF& step : font_.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics)) width += step.x();
    return width;
}

double GlyphWidths::advance(char32_t c) {
    if (c < LOW_LIMIT) {
        float& slot = low_[c];
        // The −1 answer is cached like any width, so each missing character is looked up in the
        // font only once.
        if (std::isnan(slot)) slot = static_cast<float>(measure(c));
        return slot;
    }
    const auto found = high_.find(c);
    if (found != high_.end()) return found->second;
    return high_.emplace(c, measure(c)).first->second;
}

double GlyphWidths::width(std::u32string_view text) {
    double sum = 0;
    // Missing characters (−1) add nothing to the width.
    for (char32_t c : text) sum += std::max(0.0, advance(c));
    return sum;
}

namespace {

// The cleaned text as code points: no XML-illegal characters, line feeds for every line break, blanks for
// tabs, and no character the font cannot draw.
std::u32string clean(std::string_view value, GlyphWidths& widths) {
    const QList<uint> points = QString::fromUtf8(xml_safe(value)).toUcs4();
    std::u32string out;
    out.reserve(static_cast<std::size_t>(points.size()));
    for (qsizetype i = 0; i < points.size(); ++i) {
        char32_t c = points[i];
        if (c == U'\r') {
            // A CR LF pair becomes one line feed, and so does a lone CR.
            if (i + 1 < points.size() && points[i + 1] == U'\n') ++i;
            c = U'\n';
        } else if (c == U'\t') {
            c = U' ';
        }
        // advance is negative only with drop_missing, so only then are characters dropped. Line
        // feeds always stay as paragraph breaks.
        if (c != U'\n' && widths.advance(c) < 0) continue;
        out += c;
    }
    return out;
}

class Wrapper {
public:
    Wrapper(GlyphWidths& widths, double usable, std::size_t max_lines, bool cut_words)
        : widths_(widths), usable_(usable), max_lines_(max_lines), cut_words_(cut_words),
          space_(std::max(0.0, widths.advance(U' '))) {}

    void paragraph(std::u32string_view text) {
        std::u32string line;
        double line_w = 0;
        std::size_t pos = 0;
        // Splitting on single spaces yields empty words for runs of spaces. Those are skipped, so
        // a run collapses to one space.
        while (pos <= text.size()) {
            std::size_t end = text.find(U' ', pos);
            if (end == std::u32string_view::npos) end = text.size();
            std::u32string_view word = text.substr(pos, end - pos);
            pos = end + 1;
            if (word.empty()) continue;
            double word_w = widths_.width(word);
            if (!line.empty()) {
                if (line_w + space_ + word_w <= usable_) {
                    line += U' ';
                    line += word;
                    line_w += space_ + word_w;
                    continue;
                }
                lines.push_back(std::move(line));
                line.clear();
            }
            // A word wider than the line is cut only with cut_words. Otherwise it takes a line of
            // its own and runs past the width.
            if (cut_words_ && word_w > usable_) word = cut(word, word_w);
            line.assign(word);
            line_w = word_w;
        }
        if (!line.empty()) lines.push_back(std::move(line));
    }

    // True once there is one line more than the cap, which is how fit knows to truncate and add
    // the ellipsis.
    bool full() const { return lines.size() > max_lines_; }

    std::vector<std::u32string> lines;

private:
    // Puts the longest prefixes that fit on lines of their own; returns the rest and its width in word_w.
    std::u32string_view cut(std::u32string_view word, double& word_w) {
        std::vector<double> sums(word.size() + 1, 0);
        for (std::size_t i = 0; i < word.size(); ++i) sums[i + 1] = sums[i] + std::max(0.0, widths_.advance(word[i]));
        std::size_t start = 0;
        while (sums[word.size()] - sums[start] > usable_) {
            // The longest prefix from start that fits, by halving search; at least one character.
            std::size_t lo = 1;
            std::size_t hi = word.size() - start;
            while (lo < hi) {
                const std::size_t mid = (lo + hi + 1) / 2;
                if (sums[start + mid] - sums[start] <= usable_) lo = mid;
                else hi = mid - 1;
            }
            lines.emplace_back(word.substr(start, lo));
            start += lo;
        }
        word_w = sums[word.size()] - sums[start];
        return word.substr(start);
    }

    GlyphWidths& widths_;
    double usable_;
    std::size_t max_lines_;
    bool cut_words_;
    double space_;
};

}  // namespace

Fitted fit(std::string_view value, double column_w, GlyphWidths& widths, int max_lines, bool cut_words) {
    // Eleven points of the column are kept as padding, and at least 10 points always remain
    // usable.
    const double usable = std::max(column_w - 11, 10.0);
    const std::u32string text = clean(value, widths);
    Wrapper wrap(widths, usable, static_cast<std::size_t>(max_lines), cut_words);
    std::size_t pos = 0;
    // Wrapping stops once the cap is passed, so a very long value is not wrapped to its end.
    while (pos <= text.size() && !wrap.full()) {
        std::size_t end = text.find(U'\n', pos);
        if (end == std::u32string::npos) end = text.size();
        wrap.paragraph(std::u32string_view(text).substr(pos, end - pos));
        pos = end + 1;
    }
    std::vector<std::u32string>& lines = wrap.lines;
    if (lines.size() > static_cast<std::size_t>(max_lines)) {
        lines.resize(static_cast<std::size_t>(max_lines));
        std::u32string& last = lines.back();
        const double ellipsis = std::max(0.0, widths.advance(ELLIPSIS));
        while (!last.empty() && widths.width(last) + ellipsis > usable) last.pop_back();
        last += ELLIPSIS;
    }
    Fitted out;
    out.lines = static_cast<int>(lines.size());
    std::u32string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) joined += U'\n';
        joined += lines[i];
    }
    out.text = QString::fromUcs4(joined.data(), static_cast<qsizetype>(joined.size()));
    return out;
}

// Returns the index of each page's first row, and none for no rows. first_room is the room on page
// one. Example: heights 40, 40, 40 with first_room 30 and room 100 give starts 0, 0, 2, so the
// first page takes no row.
std::vector<std::size_t> paginate(const std::vector<float>& heights, double first_room, double room) {
    // Absorbs rounding, so a row that fills the room exactly is not pushed to the next page.
    constexpr double slack = 1e-6;
    std::vector<std::size_t> starts;
    std::size_t i = 0;
    double left = first_room;
    bool first = true;
    while (i < heights.size()) {
        starts.push_back(i);
        const std::size_t begin = i;
        double used = 0;
        while (i < heights.size() && used + heights[i] <= left + slack) used += heights[i++];
        // Nothing fits below the title: the table starts on the next page. A row taller than a whole page
        // (not possible with the line cap) goes alone rather than forever to the next page.
        if (i == begin && !first) ++i;
        first = false;
        left = room;
    }
    return starts;
}

}  // namespace qv::export_manager::detail
