// Letting the event loop run while a walk or shot tool waits for the program to catch up.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "tests/windows/walk_support/report.h"

namespace qv::walk {

// Processes events for `ms` (at least once), so layouts, repaints and input already sent land.
inline void settle(int ms, int slice_ms = 10) {
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, slice_ms);
    } while (clock.elapsed() < ms);
}

// Processes events until `done` holds; false when `bound_ms` passes first.
inline bool wait_for(const std::function<bool()>& done, int bound_ms, int slice_ms = 10) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > bound_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, slice_ms);
    }
    return true;
}

// Mouse button releases that have reached a widget since count_releases was first called. A click acts on its
// release, so once the count has moved past a click the click's own work has run, however loaded the machine.
inline int& releases_seen() {
    static int count = 0;
    return count;
}

inline void count_releases() {
    struct Counter : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonRelease && watched->isWidgetType()) ++releases_seen();
            return false;
        }
    };
    static Counter* const counter = [] {
        auto* c = new Counter;
        QCoreApplication::instance()->installEventFilter(c);
        return c;
    }();
    (void)counter;
}

// Runs `act` once `ready` holds, looked at every 20 ms from a timer: so also inside the own loop of a menu
// or a box that the caller's next click opens, where the caller's code does not run. When `bound_ms` passes
// first, the failure `what` ends the walk at once: a menu opening later would wait in its loop for ever.
inline void act_when(std::function<bool()> ready, std::function<void()> act, const QString& what,
                     int bound_ms = 60000) {
    auto* timer = new QTimer(QCoreApplication::instance());
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, clock, ready = std::move(ready), act = std::move(act), what, bound_ms] {
                         if (ready()) {
                             timer->stop();
                             const std::function<void()> run = act;  // outlives the timer
                             timer->deleteLater();
                             run();
                         } else if (clock->elapsed() > bound_ms) {
                             report(false, what, QStringLiteral("not within %1 s").arg(bound_ms / 1000));
                             end_walk(1);
                         }
                     });
    timer->start();
}

}  // namespace qv::walk
