#pragma once
// Module functions of the main window's frame that other windows and the start-up use.
#include <QFrame>
#include <QIcon>
#include <QString>

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/paths.h"

namespace qv::shell {

inline constexpr std::string_view APP_DISPLAY_NAME = "Quorvane";

// Language code -> the name its button shows.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 2> LANG_META{{
    {"tr", "Türkçe"},
    {"en", "English"},
}};
// The name of a language code, or the code itself when it has none.
QString lang_name(std::string_view code);

// Appends a diagnostic block without extra line to diag.log; never throws.
void _log_error(std::string_view prefix, std::string_view text) noexcept;

// The command line that starts the program anew: the running executable, no arguments.
std::vector<std::string> restart_command();

// icon.png of the interface assets (else the fallback icon beside the program), or an empty icon.
QIcon app_icon();
// logo_mark.png of the interface assets, else app_icon().
QIcon logo_mark();
// A frame exactly 1 px high in `line`, without border.
QFrame* hline_soft();

// The version without a trailing ".0" when it holds at least two dots: 7.1.0 -> 7.1; 7.0.4, 7.0 stay.
std::string _short_ver(std::string_view version = paths::APP_VERSION);

}  // namespace qv::shell
