// Screenshots in both themes: every window is looked at in light and in dark.
#pragma once

#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <optional>

#include "app_qt/core/theme.h"
#include "tests/windows/walk_support/events.h"

namespace qv::walk {

inline QString mode_name(bool dark) { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }

// Writes the picture and prints "wrote <file>" or "FAILED <file>".
inline bool save_shot(const QPixmap& picture, const QString& file) {
    const bool ok = picture.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    std::fflush(stdout);
    return ok;
}

// Runs `take` in light, then in dark, each after `settle_ms` of events for the theme's repaint; then goes
// back to light and lets `after_ms` of events pass. Without `after_ms` no event runs before the caller's
// next step: a theme switch still queued then lands after it, as the tool's pictures have always had it.
inline void in_light_and_dark(const std::function<void(bool dark)>& take, int settle_ms,
                              std::optional<int> after_ms = std::nullopt) {
    for (const bool dark : {false, true}) {
        ui_kit::set_dark(dark, false);
        settle(settle_ms);
        take(dark);
    }
    ui_kit::set_dark(false, false);
    if (after_ms) settle(*after_ms);
}

// `w` as <dir>/<base>_light.png and <dir>/<base>_dark.png, each line printed as save_shot does; false when
// one could not be written.
inline bool shoot_light_dark(QWidget* w, const QString& dir, const QString& base, int settle_ms,
                             std::optional<int> after_ms = std::nullopt) {
    bool ok = true;
    in_light_and_dark(
        [&](bool dark) { ok = save_shot(w->grab(), QDir(dir).filePath(base + "_" + mode_name(dark) + ".png")) && ok; },
        settle_ms, after_ms);
    return ok;
}

}  // namespace qv::walk
