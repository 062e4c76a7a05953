// The windows a walk or shot tool waits for (dialogs and boxes are top-level widgets of their own), and
// message boxes answered without being shown.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <QWindow>

#include <vector>

#include "app_qt/core/dialogs.h"

namespace qv::walk {

// The visible top-level widget of type T whose window the X server has mapped, or none.
template <class T>
T* visible_top() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<T*>(w); d && d->isVisible() && d->windowHandle() && d->windowHandle()->isExposed())
            return d;
    return nullptr;
}

// The visible message box whose text contains `part`, or none.
inline ui_kit::MsgDialog* message_box(const QString& part) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<ui_kit::MsgDialog*>(w);
        if (box && box->isVisible() && box->label && box->label->text().contains(part)) return box;
    }
    return nullptr;
}

// The visible top-level windows by class, a message box with its text: what a timed-out step was facing.
inline QString visible_tops() {
    QStringList out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        QString item = QString::fromLatin1(w->metaObject()->className());
        if (auto* box = qobject_cast<ui_kit::MsgDialog*>(w); box && box->label)
            item += " '" + box->label->text().simplified() + "'";
        out << item;
    }
    return out.isEmpty() ? QStringLiteral("no window shown") : out.join(", ");
}

// Answers every message box yes without showing it and keeps it in `boxes` for the walk's checks.
inline void answer_boxes_yes(std::vector<ui_kit::MessageRequest>& boxes) {
    ui_kit::set_message_hook([&boxes](const ui_kit::MessageRequest& box) {
        boxes.push_back(box);
        return true;
    });
}

}  // namespace qv::walk
