#include "app_qt/core/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>

namespace qv::ui_kit {

namespace {

// The kinds of control whose wheel waits for the focus. Scroll bars are not among them: the wheel is theirs,
// and a scroll area hands its own wheel on to them.
bool wheel_needs_focus(const QWidget* widget) {
    if (qobject_cast<const QScrollBar*>(widget)) return false;
    return qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget);
}

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Wheel && type != QEvent::Polish) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !wheel_needs_focus(widget)) return false;
        if (type == QEvent::Polish) {
            // Qt hands the focus to a wheel-focus widget before any filter sees the wheel event, so the
            // wheel must not be a way in: a click or Tab still is.
            if ((widget->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (widget->hasFocus()) return false;
        // Kept from the control and left unaccepted: Qt then offers the wheel to the parents in turn, up to
        // the scroll area's viewport when there is one; with none, nothing moves.
        event->ignore();
        return true;
    }
};

QPointer<WheelGuard>& installed() {
    static QPointer<WheelGuard> guard;
    return guard;
}

}  // namespace

void install_wheel_guard() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || installed()) return;
    auto* guard = new WheelGuard(app);  // lives as long as the application
    app->installEventFilter(guard);
    installed() = guard;
}

}  // namespace qv::ui_kit
