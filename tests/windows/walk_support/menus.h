// Menu items taken as a user takes them: the pointer goes onto the item, and the click follows only once the
// open menu shows that item lit. A click sent before the menu takes the pointer can land as a click outside
// it, which closes the menu without a choice.
#pragma once

#include <QAction>
#include <QMenu>
#include <QString>

#include "tests/windows/walk_support/report.h"
#include "tests/windows/walk_support/top_level.h"
#include "tests/windows/walk_support/x_input.h"

namespace qv::walk {

// Moves the pointer onto the open menu's item `text`.
inline void point_at_item(const QString& text) {
    QMenu* menu = visible_top<QMenu>();
    if (!menu) {
        report(false, "a menu is open to point at '" + text + "'");
        return;
    }
    for (QAction* action : menu->actions())
        if (action->text() == text) {
            xdotool(move_args(menu->mapToGlobal(menu->actionGeometry(action).center())));
            return;
        }
    report(false, "the open menu has '" + text + "'");
}

// The open menu shows its item `text` lit.
inline bool item_lit(const QString& text) {
    QMenu* menu = visible_top<QMenu>();
    return menu && menu->activeAction() && menu->activeAction()->text() == text;
}

// Clicks where the pointer is.
inline void click_here() { xdotool({"click", "1"}); }

}  // namespace qv::walk
