#pragma once
// Signal recording and synthetic input for widget tests.
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QSpontaneKeyEvent>
#include <QWheelEvent>
#include <QWidget>

#include <memory>
#include <tuple>
#include <type_traits>
#include <vector>

namespace qv::test {

// Records every emission of one signal with its arguments; disconnects when destroyed.
template <class... A>
class Spy {
public:
    template <class O>
    Spy(O* object, void (O::*signal)(A...)) {
        connection_ = QObject::connect(object, signal, [this](A... args) { calls.emplace_back(args...); });
    }
    ~Spy() { QObject::disconnect(connection_); }
    Spy(const Spy&) = delete;
    Spy& operator=(const Spy&) = delete;

    int count() const { return static_cast<int>(calls.size()); }
    void clear() { calls.clear(); }

    std::vector<std::tuple<std::decay_t<A>...>> calls;

private:
    QMetaObject::Connection connection_;
};

template <class O, class... A>
std::unique_ptr<Spy<A...>> spy(O* object, void (O::*signal)(A...)) {
    return std::make_unique<Spy<A...>>(object, signal);
}

inline void press_key(QWidget* target, int key, const QString& text = {}, bool auto_repeat = false) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text, auto_repeat);
    QApplication::sendEvent(target, &press);
}

// Types the text one character at a time, as keyboard input.
inline void type_text(QWidget* target, const QString& text) {
    for (QChar ch : text) {
        const int key = ch.unicode() < 0x7f ? ch.toUpper().unicode() : int(Qt::Key_unknown);
        press_key(target, key, QString(ch));
    }
}

inline void press_mouse(QWidget* target, Qt::MouseButton button = Qt::LeftButton) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), button, button, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// Turns of the mouse wheel (negative: towards the user, down the page) at a global point of a shown window,
// delivered as the platform delivers them: to the widget under the point, as input from outside, so Qt gives
// the focus by the wheel where a widget takes it that way and offers an unaccepted wheel to the parents.
// Whether some widget took it.
inline bool wheel_at(QWidget* window, QPoint global, int notches = -1) {
    QWidget* top = window->window();
    QWidget* target = top->childAt(top->mapFromGlobal(global));
    if (!target) target = top;
    QWheelEvent event(QPointF(target->mapFromGlobal(global)), QPointF(global), QPoint(), QPoint(0, 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent would mark it as sent by the program; input from outside goes to notify as it is.
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::instance()->notify(target, &event);
    return event.isAccepted();
}

}  // namespace qv::test
