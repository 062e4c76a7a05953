#pragma once
// The program's vocabulary of icon names: for each, the glyph in the two Windows icon fonts (read only by
// the legacy dialogs) and the emoji or symbol that the current interface puts in front of status texts.
#include <span>
#include <string_view>

namespace qv::icons {

struct Glyph {
    std::string_view name;
    char32_t fluent;  // private-use code point of the Windows 11 icon font
    char32_t mdl2;    // private-use code point of the Windows 10 icon font
    std::string_view emoji;
};

// The 41 rows in their fixed order.
std::span<const Glyph> glyphs();

// The row of a name, or nullptr.
const Glyph* find_glyph(std::string_view name);

// The emoji or symbol of an icon name; "?" for a name the table lacks.
std::string_view e(std::string_view name);

}  // namespace qv::icons
