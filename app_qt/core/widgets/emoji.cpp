/*
 * Removes emoji and pictographs from display text and maps a text's leading symbol to a named icon
 * and tone. strip_emoji splits the text at each newline and passes every line to clean_line.
 * clean_line deletes symbol characters with clean, collapses blank runs and, with bullets, turns a
 * leading symbol run into a bullet. The lines are joined again with the same newlines. lead_icon
 * finds the leading symbol run with leading_run, looks its symbols up in kLeadSymbols and returns
 * the icon, its tone and the stripped text, with is_symbol_char deciding what counts as a symbol
 * throughout.
 */
#include "app_qt/core/widgets/emoji.h"

#include <array>
#include <string>

#include "app/common/pytext.h"

namespace qv::ui_kit {

namespace {

constexpr char32_t kCopyright = 0x00A9;
constexpr char32_t kRightArrow = 0x2192;

// Several symbols may share one icon; a tone of "" is the neutral tone. Each lookup stops at the
// first matching entry.
constexpr std::array kLeadSymbols{
    LeadSymbol{0x2705, "ACCEPT", "green"},      LeadSymbol{0x2713, "ACCEPT", "green"},
    LeadSymbol{0x2714, "ACCEPT", "green"},      LeadSymbol{0x1F3C1, "ACCEPT", "green"},
    LeadSymbol{0x26A0, "INFO", "amber"},        LeadSymbol{0x2139, "INFO", ""},
    LeadSymbol{0x23F1, "STOP_WATCH", "amber"},  LeadSymbol{0x23F3, "STOP_WATCH", ""},
    LeadSymbol{0x274C, "CANCEL", "red"},        LeadSymbol{0x1F6AB, "CANCEL", "red"},
    LeadSymbol{0x2715, "CANCEL", "red"},        LeadSymbol{0x2716, "CANCEL", "red"},
    LeadSymbol{0x23F8, "PAUSE", ""},            LeadSymbol{0x25B6, "PLAY", "brand"},
    LeadSymbol{0x1F680, "PLAY", ""},            LeadSymbol{0x1F50D, "SEARCH", ""},
    LeadSymbol{0x1F4E7, "MAIL", ""},            LeadSymbol{0x2709, "MAIL", ""},
    LeadSymbol{0x1F4E8, "SEND", ""},            LeadSymbol{0x21BB, "SYNC", ""},
    LeadSymbol{0x1F504, "SYNC", ""},            LeadSymbol{0x1F4CD, "PIN", ""},
    LeadSymbol{0x1F4CC, "PIN", ""},             LeadSymbol{0x1F30D, "GLOBE", ""},
    LeadSymbol{0x1F310, "GLOBE", ""},           LeadSymbol{0x2699, "SETTING", ""},
    LeadSymbol{0x1F4DD, "EDIT", ""},            LeadSymbol{0x1F916, "ROBOT", ""},
    LeadSymbol{0x1F512, "VPN", ""},             LeadSymbol{0x1F510, "VPN", ""},
    LeadSymbol{0x1F511, "VPN", ""},             LeadSymbol{0x1F4BB, "SPEED_HIGH", ""},
    LeadSymbol{0x26A1, "SPEED_HIGH", "amber"},  LeadSymbol{0x1F5A5, "IOT", ""},
    LeadSymbol{0x1F4F7, "PHOTO", ""},           LeadSymbol{0x1F4AC, "MESSAGE", ""},
    LeadSymbol{0x1F4CB, "COPY", ""},            LeadSymbol{0x1F517, "LINK", ""},
    LeadSymbol{0x1F4C4, "DOCUMENT", ""},        LeadSymbol{0x1F5D1, "DELETE", ""},
    LeadSymbol{0x1F3F7, "TAG", ""},             LeadSymbol{0x1F464, "PEOPLE", ""},
    LeadSymbol{0x1F3D9, "HOME", ""},            LeadSymbol{0x2795, "ADD", ""},
    LeadSymbol{0x1F4E5, "DOWNLOAD", ""},        LeadSymbol{0x1F4CA, "PIE_SINGLE", ""},
    LeadSymbol{0x1F3AF, "FLAG", ""},
};
// Adding or removing an entry must update this count, or the build fails.
static_assert(kLeadSymbols.size() == 47);

// The cleaning passes never see U+00A9 as a symbol; the leading-symbol lookup does.
bool is_cleanable(char32_t cp) { return cp != kCopyright && is_symbol_char(cp); }

bool is_blank_or_tab(char32_t cp) { return cp == U' ' || cp == U'\t'; }

// Trims pytext::is_space characters from both ends; an all-space string gives an empty one.
std::u32string strip_ws(const std::u32string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && pytext::is_space(s[b])) ++b;
    while (e > b && pytext::is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::u32string rstrip_ws(std::u32string s) {
    while (!s.empty() && pytext::is_space(s.back())) s.pop_back();
    return s;
}

// Every symbol removed, runs of two or more blanks or tabs made one blank, white space stripped.
std::u32string clean(const std::u32string& line) {
    std::u32string kept;
    kept.reserve(line.size());
    for (char32_t cp : line)
        if (!is_cleanable(cp)) kept.push_back(cp);
    std::u32string out;
    out.reserve(kept.size());
    // A run of two or more blanks or tabs becomes one blank, while a single blank or tab is kept
    // as it is. For "Go S  now" with S a symbol, removing S leaves three blanks, giving "Go now";
    // "a\tb" keeps its tab.
    for (std::size_t i = 0; i < kept.size();) {
        if (is_blank_or_tab(kept[i])) {
            std::size_t j = i;
            while (j < kept.size() && is_blank_or_tab(kept[j])) ++j;
            if (j - i >= 2) out.push_back(U' ');
            else out.push_back(kept[i]);
            i = j;
        } else {
            out.push_back(kept[i++]);
        }
    }
    return strip_ws(out);
}

// A leading run: optional white space, one or more symbols, optional white space.
struct LeadingRun {
    // When found is false only symbols_begin is filled in.
    bool found = false;
    std::size_t symbols_begin = 0;  // after the leading white space
    std::size_t symbols_end = 0;
    std::size_t end = 0;            // after the trailing white space
};

// For "  SS  text", with S a symbol, this gives symbols_begin 2, symbols_end 4 and end 6.
template <class IsSymbol>
LeadingRun leading_run(const std::u32string& s, IsSymbol is_symbol) {
    LeadingRun run;
    std::size_t i = 0;
    while (i < s.size() && pytext::is_space(s[i])) ++i;
    run.symbols_begin = i;
    while (i < s.size() && is_symbol(s[i])) ++i;
    if (i == run.symbols_begin) return run;
    run.symbols_end = i;
    while (i < s.size() && pytext::is_space(s[i])) ++i;
    run.end = i;
    run.found = true;
    return run;
}

// Trailing white space removed, then one trailing U+2192 with the white space before it.
std::u32string drop_trailing_arrow(std::u32string s) {
    s = rstrip_ws(std::move(s));
    if (!s.empty() && s.back() == kRightArrow) {
        s.pop_back();
        s = rstrip_ws(std::move(s));
    }
    return s;
}

std::u32string clean_line(const std::u32string& line, bool bullets) {
    // Without bullets every line is cleaned and then loses a trailing arrow.
    if (!bullets) return drop_trailing_arrow(clean(line));
    const LeadingRun run = leading_run(line, is_cleanable);
    // The bullet form needs text after the run. The original indentation is kept, the run with its
    // white space becomes "• ", and only the rest is cleaned. A line holding only symbols falls
    // through and comes out empty.
    if (run.found && run.end < line.size())
        return line.substr(0, run.symbols_begin) + U"\u2022 " + clean(line.substr(run.end));
    // clean strips leading white space, so the leading spaces (spaces only, not tabs) are counted
    // and put back in front. An empty result gets none.
    std::size_t blanks = 0;
    while (blanks < line.size() && line[blanks] == U' ') ++blanks;
    std::u32string body = clean(line);
    if (!body.empty()) body.insert(0, blanks, U' ');
    return drop_trailing_arrow(std::move(body));
}

}  // namespace

bool is_symbol_char(char32_t cp) {
    if (cp >= 0x1F000 && cp <= 0x1FAFF) return true;
    if (cp >= 0x2600 && cp <= 0x27BF) return true;
    if (cp >= 0x2B00 && cp <= 0x2BFF) return true;
    // The arrow block counts as symbols except kRightArrow, which stays in the text;
    // drop_trailing_arrow removes it only at a line's end.
    if (cp >= 0x2190 && cp <= 0x21FF) return cp != kRightArrow;
    if (cp >= 0x2300 && cp <= 0x23FF) return true;
    if (cp >= 0x25A0 && cp <= 0x25FF) return true;
    switch (cp) {
        case 0x2139: case 0xFE0F: case 0x200D: case 0x20E3: case 0x2122: case 0x00A9: case 0x00AE: case 0x24D8:
            return true;
        default:
            return false;
    }
}

// The span views the static table, so it stays valid for the whole program.
std::span<const LeadSymbol> lead_symbols() { return kLeadSymbols; }

QString strip_emoji(const QString& text, bool bullets) {
    if (text.isEmpty()) return text;
    const std::u32string all = text.toStdU32String();
    std::u32string out;
    out.reserve(all.size());
    std::size_t start = 0;
    // Splits at each newline. The piece after the last newline, even if empty, is cleaned too, so
    // n newlines in give n newlines out.
    while (true) {
        const std::size_t nl = all.find(U'\n', start);
        const std::size_t stop = nl == std::u32string::npos ? all.size() : nl;
        out += clean_line(all.substr(start, stop - start), bullets);
        if (nl == std::u32string::npos) break;
        out.push_back(U'\n');
        start = nl + 1;
    }
    return QString::fromStdU32String(out);
}

LeadIcon lead_icon(const QString& text) {
    LeadIcon result;
    const std::u32string s = text.toStdU32String();
    const LeadingRun run = leading_run(s, is_symbol_char);
    // Walks the run in text order and stops at the first symbol that has a table entry, skipping
    // unmapped symbols before it. With no run, the icon stays null and the tone empty.
    for (std::size_t i = run.symbols_begin; run.found && i < run.symbols_end && result.icon.isNull(); ++i) {
        for (const LeadSymbol& entry : kLeadSymbols) {
            if (entry.symbol != s[i]) continue;
            result.icon = NamedIcon(entry.icon);
            result.tone = QString::fromLatin1(entry.tone);
            break;
        }
    }
    // The text is always stripped, without bullets, whether or not an icon was found.
    result.text = strip_emoji(text);
    return result;
}

}  // namespace qv::ui_kit
