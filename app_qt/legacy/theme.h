#pragma once
// The earlier-generation dialogs' own look: the mode read once from theme.txt, its palette, the colour
// adapter for fixed dark-theme colours, the named fonts, the pill presets and the table-view style sheets.
// The current interface has its own theme; nothing here restyles it.
#include <QString>

#include <map>
#include <string>
#include <string_view>

namespace qv::legacy {

// "dark" or "light" from the text of theme.txt (none: the file is missing or unreadable).
std::string theme_from_text(const std::string* text);
// Reads <per-user folder>/theme.txt now.
std::string get_theme();
// Writes the mode for the next start ("light", anything else "dark"); failures are ignored.
void set_theme(std::string_view mode);

// The mode of this process, read on first use and fixed from then on.
const std::string& MODE();

using Palette = std::map<std::string, QString, std::less<>>;
const Palette& dark_palette();
const Palette& light_palette();
// The palette of MODE().
const Palette& COLORS();
// One colour of COLORS(); an unknown key gives an empty text.
QString color(std::string_view key);

// The colour to use for a fixed dark-theme colour under `mode`: unchanged in dark mode, for an empty
// input and for a colour outside the map; else its light counterpart.
QString adapt(const QString& hex, std::string_view mode);
// adapt under MODE().
QString adapt(const QString& hex);

struct NamedFont {
    QString family;
    int size;
    bool bold;
};
// "title", "heading", "normal", "small", "mono".
const std::map<std::string, NamedFont, std::less<>>& FONTS();

struct PillPreset {
    QString bg;
    QString hover;
    QString icon_bg;
};
const std::map<std::string, PillPreset, std::less<>>& PILL_PRESETS();

// Style sheets by name: "Legacy.Treeview" (rows, selection, headings) and "Legacy.Horizontal.TProgressbar".
// A legacy table view or progress bar takes its look by setting the sheet of its name.
std::map<QString, QString> apply_treeview_style();

}  // namespace qv::legacy
