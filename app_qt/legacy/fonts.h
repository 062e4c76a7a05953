#pragma once
// Font loading for the earlier-generation dialogs. Their families have stand-ins here: "Outfit" is drawn
// with Inter, "Consolas" with Liberation Mono and "Segoe UI Emoji" with Noto Color Emoji, so the names the
// dialogs use stay as they are.
#include <QFont>
#include <QString>

#include <filesystem>

namespace qv::legacy {

inline constexpr const char* FAMILY = "Outfit";

// <assets>/fonts.
std::filesystem::path FONTS_DIR();

// Registers the stand-in families once per process (each dialog calls it; cheap after the first call).
void install_font_substitutes();

// Loads every .ttf file of `dir` (default FONTS_DIR) in ascending path order for this process; the
// number loaded. Only the first call in a process loads anything; later calls return 0.
int load_app_fonts();
int load_app_fonts(const std::filesystem::path& dir);

// The dialogs' family at a point size.
QFont outfit(int size, bool bold = false, bool italic = false);

// When the family "Outfit" is known, makes it the application's default family, keeping the size.
void apply_named_fonts();

}  // namespace qv::legacy
