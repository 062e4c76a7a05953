// What the real-input walks share: one line per check, xdotool's clicks, and a list of steps run from a timer
// (so a step goes on inside the nested loop of a blocking menu or box). Each step waits until it is ready, is
// reported, then acts; a step that is not ready in time fails the walk.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

namespace qv::walk {

// Failed checks of the walk so far.
inline int failures = 0;

inline void report(bool ok, const QString& what, const QString& detail = {}) {
    if (!ok) ++failures;
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", qPrintable(what), detail.isEmpty() ? "" : ": ",
                qPrintable(detail));
    std::fflush(stdout);
}

inline void xdotool(const QStringList& args) {
    if (QProcess::execute(QStringLiteral("xdotool"), args) != 0)
        report(false, "xdotool " + args.join(' '), "did not run");
}

inline void click_at(QWidget* w, const QRect& rect) {
    const QPoint p = w->mapToGlobal(rect.center());
    xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

inline void double_click(QWidget* w, const QRect& rect) {
    const QPoint p = w->mapToGlobal(rect.center());
    xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "--repeat", "2", "--delay", "80",
             "1"});
}

struct Step {
    QString what;
    std::function<bool()> ready;
    std::function<void()> act;
    int bound_ms = 20000;
    std::function<QString()> detail = {};
};

// Runs the steps in order; once the last has acted, ends the event loop with 0, or 1 after a failed check.
class Walk {
public:
    explicit Walk(std::vector<Step> steps) : steps_(std::move(steps)) {
        timer_.setInterval(60);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        clock_.start();
        timer_.start();
    }

private:
    void tick() {
        if (busy_) return;
        if (index_ >= steps_.size()) {
            timer_.stop();
            QCoreApplication::exit(failures == 0 ? 0 : 1);
            return;
        }
        busy_ = true;
        const Step& step = steps_[index_];
        if (step.ready()) {
            report(true, step.what);
            step.act();
            ++index_;
            clock_.restart();
        } else if (clock_.elapsed() > step.bound_ms) {
            report(false, step.what, "timed out" + (step.detail ? " (" + step.detail() + ")" : QString()));
            timer_.stop();
            QCoreApplication::exit(1);
        }
        busy_ = false;
    }

    std::vector<Step> steps_;
    std::size_t index_ = 0;
    QTimer timer_;
    QElapsedTimer clock_;
    bool busy_ = false;
};

}  // namespace qv::walk
