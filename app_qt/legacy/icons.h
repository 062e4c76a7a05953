#pragma once
// Icon glyphs of the earlier-generation dialogs: a Windows icon font's glyph when init() found one, else
// the emoji of the program's icon table.
#include <QFont>
#include <QString>

#include <string_view>
#include <utility>

namespace qv::legacy {

// Looks for "Segoe Fluent Icons", then "Segoe MDL2 Assets", among the installed families; the first found
// becomes the icon font. Runs once; later calls change nothing.
void init();

// The glyph of `name` in the active map; "?" for a name the table lacks.
QString i(std::string_view name);

// (icon font family, size): the icon font init() found, else "Segoe UI Emoji".
std::pair<QString, int> f(int size = 14);
// The same as a font (the emoji family has a stand-in, see fonts.h).
QFont icon_font(int size = 14);

}  // namespace qv::legacy
