// Input for the earlier-generation dialogs: fixed-size windows whose bodies scroll, so a target is brought
// into view before the click, and input is given time to land before positions are read again.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollArea>
#include <QString>
#include <QThread>
#include <QWidget>

#include "tests/windows/walk_support/x_input.h"

namespace qv::legacy_walk {

inline void settle(int ms = 150) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

inline void click(QWidget* w) {
    settle();
    for (QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) {
            area->ensureWidgetVisible(w, 10, 10);
            settle(100);
            break;
        }
    }
    walk::click_at(w, w->rect());
}

inline void type_into(QWidget* w, const QString& text) {
    click(w);
    walk::xdotool({"key", "ctrl+a", "BackSpace"});
    walk::xdotool({"type", "--delay", "15", text});
    settle();
}

}  // namespace qv::legacy_walk
