// What the walk and shot tools do before their first window: check they can drive X, then set the program's
// look as start-up does.
#pragma once

#include <QApplication>
#include <QStandardPaths>

#include <cstdio>

#include "app/db_manager/schema.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/wheel_guard.h"
#include "app_qt/core/widgets/sections.h"

namespace qv::walk {

// Sets Qt to the X platform and returns 0 when the tool can drive X; 77, the code ctest takes for a skip,
// after saying what is missing (the display, or xdotool when the tool gives real input).
inline int use_x(const char* tool, bool needs_xdotool = true) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "%s: no X display (run it under xvfb-run)\n", tool);
        return 77;
    }
    if (needs_xdotool && QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        std::fprintf(stderr, "%s: xdotool is missing\n", tool);
        return 77;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    return 0;
}

// The theme, the wheel guard, the font and the bridge the program's windows expect.
inline void init_look() {
    ui_kit::init_theme();
    ui_kit::install_wheel_guard();
    QApplication::setFont(ui_kit::app_font());
    ui_kit::init_bridge();
}

// A tool over the program's pages: the look, sections that do not keep their open state in the settings,
// and the store ready in the per-user folder.
inline void init_pages() {
    init_look();
    ui_kit::CollapsibleSection::persist = false;
    db_manager::init_db(true);
}

}  // namespace qv::walk
