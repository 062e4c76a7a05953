#pragma once
// The brand text: the short display text shown wherever a window names the vendor's web presence.
#include <QString>

namespace qv::ui_kit {

// One setting for every window that shows it, so a rebrand touches one place.
inline constexpr const char* BRAND_TEXT = "quorvane.app";

inline QString brand_text() { return QString::fromUtf8(BRAND_TEXT); }

}  // namespace qv::ui_kit
