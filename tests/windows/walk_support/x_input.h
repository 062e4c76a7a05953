// Real X input through xdotool's XTEST events: what the walks click and type goes the way a user's would.
#pragma once

#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "tests/windows/walk_support/report.h"

namespace qv::walk {

inline void xdotool(const QStringList& args) {
    if (QProcess::execute(QStringLiteral("xdotool"), args) != 0)
        report(false, "xdotool " + args.join(' '), "did not run");
}

inline QStringList move_args(QPoint to) { return {"mousemove", QString::number(to.x()), QString::number(to.y())}; }

inline void click_at(QWidget* w, const QRect& rect) {
    xdotool(move_args(w->mapToGlobal(rect.center())) << "click" << "1");
}

inline void click(QWidget* w) { click_at(w, w->rect()); }

inline void double_click(QWidget* w, const QRect& rect) {
    xdotool(move_args(w->mapToGlobal(rect.center())) << "click" << "--repeat" << "2" << "--delay" << "80" << "1");
}

// A pause before the click lets the pointer's entry reach the widget first (hover states, menus).
inline void move_and_click(QPoint global, const QString& pause = QStringLiteral("0.05")) {
    xdotool(move_args(global) << "sleep" << pause << "click" << "1");
}

}  // namespace qv::walk
