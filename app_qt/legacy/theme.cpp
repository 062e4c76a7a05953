/*
 * Supplies the earlier dialogs' look. MODE() reads the mode once from theme.txt in the per-user
 * folder, and COLORS(), color() and the one-argument adapt() all go through it, so set_theme
 * changes only what the next start reads. Both palettes hold the same sixteen keys, so each of
 * those keys yields a colour in either mode. Fonts and pill presets are static tables; the
 * table-view sheets are strings built from the current palette.
 */
#include "app_qt/legacy/theme.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "app/common/fileio.h"
#include "app/common/paths.h"

namespace qv::legacy {

namespace {

// Trims blanks at both ends and lower-cases byte by byte, so " Light" followed by a newline
// becomes "light"; the unsigned char casts keep isspace and tolower defined for bytes above 127.
std::string trimmed_lower(std::string s) {
    auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return s;
}

std::filesystem::path theme_file() { return qv::paths::qv_appdata() / "theme.txt"; }

// Keys are lower-case hex, matching the lower-casing adapt applies before its lookup.
const std::map<QString, QString>& adapt_map() {
    static const std::map<QString, QString> map = {
        {"#0a1929", "#eff6ff"}, {"#0e1828", "#eef2f8"}, {"#0f1419", "#f4f7fb"}, {"#1a1f2e", "#eef2f8"},
        {"#1a2a3a", "#e6eef7"}, {"#0f172a", "#ffffff"}, {"#0f2a44", "#e2ecfa"}, {"#1e3a5f", "#dbe8fb"},
        {"#1f3a5f", "#dbe8fb"}, {"#162d4a", "#e2ecfa"}, {"#0b1628", "#eef2f8"}, {"#02060f", "#e8eef6"},
        {"#020617", "#e8eef6"}, {"#0a1628", "#eef2f8"}, {"#111827", "#f1f5f9"}, {"#1f2937", "#e7edf4"},
        {"#374151", "#d6dee8"}, {"#1a2535", "#f1f5f9"}, {"#052e16", "#dcfce7"}, {"#0a2e1a", "#dcfce7"},
        {"#053a20", "#dcfce7"}, {"#022c1a", "#dcfce7"}, {"#3a2a10", "#fef3c7"}, {"#3b2a10", "#fef3c7"},
        {"#2a1f08", "#fef3c7"}, {"#a07028", "#d97706"}, {"#3b1010", "#fee2e2"}, {"#5a1010", "#fecaca"},
        {"#5a1818", "#fca5a5"}, {"#7f1d1d", "#fecaca"}, {"#3b1a10", "#fee2e2"}, {"#5a1a10", "#fecaca"},
        {"#8a2020", "#fca5a5"}, {"#3b1a2e", "#fce7f3"}, {"#5a2a42", "#fbcfe8"}, {"#2e1a3b", "#f3e8ff"},
        {"#1e1b4b", "#ede9fe"}, {"#4db8e8", "#0369a1"}, {"#60a5fa", "#1d4ed8"}, {"#7ab8d4", "#0e6b8f"},
        {"#4a6a80", "#475569"}, {"#4a6a8a", "#475569"}, {"#6a8ba0", "#475569"}, {"#9bb5d6", "#475569"},
        {"#a5f3fc", "#0e7490"}, {"#67e8f9", "#0891b2"}, {"#7dd3fc", "#0369a1"}, {"#93c5fd", "#1d4ed8"},
        {"#6ee7b7", "#047857"}, {"#86efac", "#047857"}, {"#5eead4", "#0f766e"}, {"#fde68a", "#b45309"},
        {"#fcd34d", "#b45309"}, {"#ff9999", "#dc2626"}, {"#fca5a5", "#dc2626"}, {"#f5a8d4", "#be185d"},
        {"#fbbf24", "#b45309"}, {"#ffd080", "#92400e"}, {"#fef08a", "#a16207"}, {"#fde047", "#a16207"},
        {"#fca311", "#b45309"}, {"#34d399", "#047857"}, {"#4ade80", "#16a34a"}, {"#a78bfa", "#7c3aed"},
        {"#c4b5fd", "#7c3aed"}, {"#d8b4fe", "#9333ea"}, {"#f0abfc", "#a21caf"}, {"#fbcfe8", "#be185d"},
        {"#0b1120", "#ffffff"},
    };
    return map;
}

}  // namespace

std::string theme_from_text(const std::string* text) {
    // Only a text that trims and lower-cases to exactly "light" selects light; a null pointer, an
    // empty file or any other word gives dark.
    if (text && trimmed_lower(*text) == "light") return "light";
    return "dark";
}

std::string get_theme() {
    // Binary mode reads the bytes as stored; trimmed_lower then removes any line ending.
    std::ifstream in(theme_file(), std::ios::binary);
    if (!in) return theme_from_text(nullptr);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // A read that fails midway counts as no file rather than as a partial word.
    if (in.bad()) return theme_from_text(nullptr);
    const std::string text = buffer.str();
    return theme_from_text(&text);
}

// Any mode other than "light" is written as "dark"; the folder is created first so the file can be
// written even where it has never existed.
void set_theme(std::string_view mode) {
    try {
        std::filesystem::create_directories(theme_file().parent_path());
        qv::fileio::atomic_write(theme_file(), mode == "light" ? "light" : "dark");
    } catch (...) {
        // The next start keeps the mode it finds; nothing to tell the user.
    }
}

const std::string& MODE() {
    // A function-local static is initialised once, on the first call, even with several threads;
    // the file is not read again in this process.
    static const std::string mode = get_theme();
    return mode;
}

const Palette& dark_palette() {
    static const Palette palette = {
        {"bg_dark", "#111827"},     {"bg_medium", "#1f2937"},  {"bg_light", "#374151"},
        {"accent", "#06b6d4"},      {"accent_hover", "#0891b2"}, {"text_white", "#f9fafb"},
        {"text_light", "#9ca3af"},  {"danger", "#ef4444"},     {"success", "#10b981"},
        {"warning", "#f59e0b"},     {"border", "#374151"},     {"row_even", "#111827"},
        {"row_odd", "#1a2535"},     {"treeview_bg", "#0f172a"}, {"treeview_sel", "#1e3a5f"},
        {"on_accent", "#0b1120"},
    };
    return palette;
}

const Palette& light_palette() {
    static const Palette palette = {
        {"bg_dark", "#f1f5f9"},     {"bg_medium", "#e7edf4"},  {"bg_light", "#d6dee8"},
        {"accent", "#0e7490"},      {"accent_hover", "#0891b2"}, {"text_white", "#0f172a"},
        {"text_light", "#475569"},  {"danger", "#dc2626"},     {"success", "#047857"},
        {"warning", "#b45309"},     {"border", "#cbd5e1"},     {"row_even", "#ffffff"},
        {"row_odd", "#f1f5f9"},     {"treeview_bg", "#ffffff"}, {"treeview_sel", "#bae6fd"},
        {"on_accent", "#ffffff"},
    };
    return palette;
}

// Chooses by MODE() on every call, so it always agrees with the cached mode.
const Palette& COLORS() { return MODE() == "light" ? light_palette() : dark_palette(); }

QString color(std::string_view key) {
    const Palette& palette = COLORS();
    // The std::less<> comparator lets the string_view key be looked up without building a
    // std::string.
    const auto it = palette.find(key);
    return it == palette.end() ? QString() : it->second;
}

QString adapt(const QString& hex, std::string_view mode) {
    // Dark mode passes every colour through untouched. In light mode "#0A1929" is lowered to
    // "#0a1929", found, and replaced by "#eff6ff"; a colour not in the table comes back in its
    // original case.
    if (mode != "light" || hex.isEmpty()) return hex;
    const auto& map = adapt_map();
    const auto it = map.find(hex.toLower());
    return it == map.end() ? hex : it->second;
}

QString adapt(const QString& hex) { return adapt(hex, MODE()); }

const std::map<std::string, NamedFont, std::less<>>& FONTS() {
    static const std::map<std::string, NamedFont, std::less<>> fonts = {
        {"title", {"Outfit", 18, true}},  {"heading", {"Outfit", 14, true}}, {"normal", {"Outfit", 13, false}},
        {"small", {"Outfit", 11, false}}, {"mono", {"Consolas", 11, false}},
    };
    return fonts;
}

const std::map<std::string, PillPreset, std::less<>>& PILL_PRESETS() {
    static const std::map<std::string, PillPreset, std::less<>> presets = {
        {"cyan", {"#0e7490", "#0891b2", "#0a5e75"}},   {"green", {"#047857", "#059669", "#035c43"}},
        {"blue", {"#1d4ed8", "#2563eb", "#1740ab"}},   {"purple", {"#6d28d9", "#7c3aed", "#5720ad"}},
        {"red", {"#b91c1c", "#dc2626", "#921616"}},    {"orange", {"#b45309", "#d97706", "#8f4207"}},
        {"dark", {"#1e3a5f", "#2d5a8a", "#162d4a"}},   {"teal", {"#0f766e", "#14b8a6", "#0b5e58"}},
        {"pink", {"#be185d", "#db2777", "#96134a"}},
    };
    return presets;
}

std::map<QString, QString> apply_treeview_style() {
    // at() throws on a missing name; "small" is in FONTS().
    const NamedFont& small = FONTS().at("small");
    // %2 appears twice, so row text and selected-row text share text_white; the heading text uses
    // accent.
    const QString tree = QStringLiteral(
        "QTreeView { background: %1; color: %2; border: 0; font-family: \"%3\"; font-size: %4pt; }"
        "QTreeView::item { height: 32px; }"
        "QTreeView::item:selected { background: %5; color: %2; }"
        "QHeaderView::section { background: %6; color: %7; font-family: \"Outfit\"; font-size: 11pt;"
        " font-weight: bold; border: 0; }"
        "QHeaderView::section:pressed, QHeaderView::section:hover { background: %8; }")
        .arg(color("treeview_bg"), color("text_white"), small.family, QString::number(small.size),
             color("treeview_sel"), color("bg_medium"), color("accent"), color("bg_light"));
    const QString bar = QStringLiteral(
        "QProgressBar { background: %1; border: 1px solid %2; } QProgressBar::chunk { background: %3; }")
        .arg(color("bg_medium"), color("bg_dark"), color("accent"));
    // Nothing is applied here: the sheets are built from the palette of the current mode and
    // returned for the caller to set by name.
    return {{QStringLiteral("Legacy.Treeview"), tree}, {QStringLiteral("Legacy.Horizontal.TProgressbar"), bar}};
}

}  // namespace qv::legacy
