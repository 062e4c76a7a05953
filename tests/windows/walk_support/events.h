// Letting the event loop run while a walk or shot tool waits for the program to catch up.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <functional>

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

}  // namespace qv::walk
