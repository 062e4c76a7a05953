#pragma once
// Visible texts carry no emoji: the clean-up that runs right before a text is shown, and the mapping of a
// text's leading symbol to a coloured named icon.
#include <QString>

#include <span>

#include "app_qt/core/named_icon.h"

namespace qv::ui_kit {

// The characters that count as emoji or pictograph.
bool is_symbol_char(char32_t cp);

// One entry of the leading-symbol map: a symbol, its named icon and its tone ("" for the neutral tone).
struct LeadSymbol {
    char32_t symbol;
    const char* icon;
    const char* tone;
};
// The whole map, in a fixed order.
std::span<const LeadSymbol> lead_symbols();

// Removes emoji and pictographs line by line (the number of lines never changes); U+00A9 is kept.
// With bullets, a leading symbol followed by text becomes "• ". An empty text comes back unchanged.
QString strip_emoji(const QString& text, bool bullets = false);

struct LeadIcon {
    NamedIcon icon;  // none when the text does not begin with a mapped symbol
    QString tone;    // "" for the neutral tone
    QString text;    // strip_emoji(text) without bullets
};
LeadIcon lead_icon(const QString& text);

}  // namespace qv::ui_kit
