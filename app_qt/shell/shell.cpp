/*
 * Small helpers of the frame: language names, diagnostics, the restart command, icons, a themed
 * divider and the short version string.
 */
#include "app_qt/shell/shell.h"

#include <algorithm>
#include <filesystem>

#include "app/common/logs.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/titlebar.h"

namespace qv::shell {

QString lang_name(std::string_view code) {
    // A linear search of the table: "en" gives "English", and an unknown code such as "de" is
    // shown as itself.
    for (const auto& [key, name] : LANG_META)
        if (key == code) return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    return QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
}

void _log_error(std::string_view prefix, std::string_view text) noexcept { logs::diag_block(prefix, text); }

std::vector<std::string> restart_command() { return {paths::executable_path().string()}; }

QIcon app_icon() { return ui_kit::app_icon(); }

QIcon logo_mark() {
    const auto mark = ui_kit::ASSETS_DIR() / "logo_mark.png";
    if (std::filesystem::exists(mark)) return QIcon(QString::fromStdString(mark.string()));
    return app_icon();
}

QFrame* hline_soft() {
    auto* line = new QFrame;
    line->setObjectName("QVHLineSoft");
    line->setFixedHeight(1);
    line->setFrameShape(QFrame::NoFrame);
    // The style text comes from a function, so the colour is looked up when it is called rather
    // than fixed here.
    ui_kit::themed(line, [] { return QString("#QVHLineSoft{background:%1;border:none;}").arg(ui_kit::c("line")); });
    return line;
}

std::string _short_ver(std::string_view version) {
    std::string v(version);
    // Both the dot count and the suffix are needed: "7.0" ends in ".0" but has one dot, so it
    // stays; "7.1.0" loses its last two characters.
    if (std::count(v.begin(), v.end(), '.') >= 2 && v.ends_with(".0")) v.resize(v.size() - 2);
    return v;
}

}  // namespace qv::shell
