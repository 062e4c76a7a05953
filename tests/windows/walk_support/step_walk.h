// A walk as a list of steps run from a timer (so a step goes on inside the nested loop of a blocking menu or
// box). Each step waits until it is ready, is reported, then acts; a step that is not ready in time fails the
// walk.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "tests/windows/walk_support/report.h"
#include "tests/windows/walk_support/x_input.h"

namespace qv::walk {

struct Step {
    QString what;
    std::function<bool()> ready;
    std::function<void()> act;
    std::optional<int> bound_ms = {};  // the walk's bound when unset
    std::function<QString()> detail = {};
};

struct WalkOptions {
    int bound_ms = 60000;  // a hang guard: a loaded machine can be slow by tens of seconds
    // Off when the last step ends the program itself (its close button, its File menu): the walk then only
    // stops, and the program's own way out is what ends the event loop.
    bool exit_when_done = true;
};

// Runs the steps in order; once the last has acted, ends the event loop with 0, or 1 after a failed check.
class Walk {
public:
    explicit Walk(std::vector<Step> steps, WalkOptions options = {})
        : steps_(std::move(steps)), options_(options) {
        timer_.setInterval(60);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        clock_.start();
        timer_.start();
    }
    bool finished() const { return index_ >= steps_.size(); }

private:
    void tick() {
        if (busy_) return;
        if (finished()) {
            timer_.stop();
            if (options_.exit_when_done) QCoreApplication::exit(failures == 0 ? 0 : 1);
            return;
        }
        busy_ = true;
        const Step& step = steps_[index_];
        if (step.ready()) {
            report(true, step.what);
            step.act();
            ++index_;
            clock_.restart();
        } else if (clock_.elapsed() > step.bound_ms.value_or(options_.bound_ms)) {
            report(false, step.what, "timed out" + (step.detail ? " (" + step.detail() + ")" : QString()));
            timer_.stop();
            QCoreApplication::exit(1);
        }
        busy_ = false;
    }

    std::vector<Step> steps_;
    WalkOptions options_;
    std::size_t index_ = 0;
    QTimer timer_;
    QElapsedTimer clock_;
    bool busy_ = false;
};

}  // namespace qv::walk
