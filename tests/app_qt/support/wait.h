#pragma once
// Processes GUI events until a condition holds. The bound only keeps a broken test from hanging: it is
// generous, since a loaded machine running the suite in parallel can be slow by tens of seconds.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>

#include <functional>

namespace qv::test {

inline bool wait_until(const std::function<bool()>& condition, int bound_ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > bound_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets every event posted so far run (and whatever they post in turn, a few rounds deep).
inline void drain_events() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Whether the object is gone, running the deferred deletions it may wait for.
template <class T>
bool deleted(const QPointer<T>& p) {
    return wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return p.isNull();
    });
}

}  // namespace qv::test
