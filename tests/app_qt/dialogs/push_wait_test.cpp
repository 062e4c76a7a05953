/*
 * Tests the wait shown while background pushes finish. wait_for_background polls a busy callback
 * and returns "done", "timeout" or "forced". An idle first answer, or a callback that throws,
 * returns "done" without opening a window. Otherwise a PushWaitModal polls every 200 ms and shows
 * the grouped sent/total count and a percentage bar. The cases cover every ending, using a
 * ManualClock that the callback advances, and actions queued on a single-shot timer that run once
 * the wait's own loop is turning.
 */
#include "app_qt/dialogs/push_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <stdexcept>

#include "app_qt/support/wait.h"

namespace qv::push_wait {
namespace {

using namespace std::chrono_literals;

// Counts the top-level widgets that are push-wait dialogs, so a test can confirm none is left
// behind.
int open_dialogs() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<PushWaitModal*>(w)) ++n;
    return n;
}

TEST(PushWait, GroupsWithCommas) {
    EXPECT_EQ(grouped(0), "0");
    EXPECT_EQ(grouped(999), "999");
    EXPECT_EQ(grouped(1250), "1,250");
    EXPECT_EQ(grouped(1234567), "1,234,567");
}

TEST(PushWait, IdleOrBrokenBusyOpensNoWindow) {
    int calls = 0;
    // An idle first answer ends the wait after exactly one call, without opening a window.
    EXPECT_EQ(wait_for_background(nullptr, [&] {
        ++calls;
        return Busy{false, 5, 10};
    }), "done");
    EXPECT_EQ(calls, 1);
    // A callback that throws counts as finished, not as an error passed on to the caller.
    EXPECT_EQ(wait_for_background(nullptr, []() -> Busy { throw std::runtime_error("broken query"); }), "done");
    EXPECT_EQ(open_dialogs(), 0);
}

TEST(PushWait, ShowsTheGroupedCountAndTheBar) {
    Busy state{true, 1250, 3000};
    PushWaitModal dialog(nullptr, [&] { return state; });
    EXPECT_EQ(dialog.windowTitle(), "Veriler gönderiliyor");
    EXPECT_EQ(dialog.width(), 460);
    EXPECT_EQ(dialog.leave_button()->text(), "Yine de çık");
    EXPECT_EQ(dialog.status_label()->text(), "Veriler sunucuya gönderiliyor…");
    EXPECT_EQ(dialog.bar()->value(), 0);
    dialog.show();
    dialog.poll();
    EXPECT_EQ(dialog.status_label()->text(), "Veriler sunucuya gönderiliyor… (1,250/3,000)");
    // The bar shows a whole percent, truncated: 1250 of 3000 is 41.67, shown as 41.
    EXPECT_EQ(dialog.bar()->value(), 41);

    // Sent above total is capped at total, so 5000 of 3000 reads 3,000/3,000 and fills the bar.
    state = {true, 5000, 3000};
    dialog.poll();
    EXPECT_EQ(dialog.status_label()->text(), "Veriler sunucuya gönderiliyor… (3,000/3,000)") << "sent cut to total";
    EXPECT_EQ(dialog.bar()->value(), 100);

    // A zero total skips the update, so the label and bar keep what the previous poll set.
    state = {true, 0, 0};
    dialog.poll();
    EXPECT_EQ(dialog.status_label()->text(), "Veriler sunucuya gönderiliyor… (3,000/3,000)") << "no total: unchanged";
    EXPECT_EQ(dialog.bar()->value(), 100);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.poll_timer()->interval(), 200);
    dialog.reject();
}

// Runs `act` on the dialog once it is open.
void on_dialog(const std::function<void(PushWaitModal&)>& act) {
    // wait_for_background blocks inside the dialog's own loop, so the act is queued beforehand. It
    // runs on that loop's first turn and waits, with a limit of 5000, for the dialog to become the
    // active modal widget.
    QTimer::singleShot(0, [act] {
        QPointer<PushWaitModal> dialog;
        qv::test::wait_until([&] {
            dialog = qobject_cast<PushWaitModal*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        }, 5000);
        ASSERT_TRUE(dialog);
        act(*dialog);
    });
}

TEST(PushWait, EveryWayTheWaitEnds) {
    struct Case {
        const char* name;
        std::function<Busy(int call, ManualClock& clock)> busy;  // call counts from 1 (the first look)
        std::function<void(PushWaitModal&)> act;                 // none: just wait
        const char* expected;
    };
    // busy_until(n) reports busy while the call count is below n: busy_until(4) goes idle on the
    // fourth look, and busy_until(1000) stays busy until the act ends the wait.
    const auto busy_until = [](int idle_from) {
        return [idle_from](int call, ManualClock&) { return Busy{call < idle_from, call, 10}; };
    };
    const Case cases[] = {
        {"pushes end", busy_until(4), {}, "done"},
        {"raise on the second poll", [](int call, ManualClock&) -> Busy {
             // Call 1 is the look taken before any window opens, so call 3 is the dialog's second
             // poll; a throw there still ends in "done".
             if (call == 3) throw std::runtime_error("registry gone");
             return Busy{true, 1, 2};
         }, {}, "done"},
        {"time limit", [](int, ManualClock& clock) {
             // Each look advances the clock by 61 s, so two looks reach 122 s, past the 120.0
             // limit, which ends in "timeout".
             clock.advance(61s);
             return Busy{true, 1, 2};
         }, {}, "timeout"},
        {"leave button", busy_until(1000), [](PushWaitModal& d) { d.leave_button()->click(); }, "forced"},
        {"escape", busy_until(1000), [](PushWaitModal& d) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&d, &press);
         }, "forced"},
        {"close control", busy_until(1000), [](PushWaitModal& d) {
             // Without a custom title bar the native close is used instead; either way the wait
             // must end as forced.
             if (d.title_bar()) {
                 d.title_bar()->closeBtn->click();
             } else {
                 d.close();
             }
         }, "forced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        int calls = 0;
        if (c.act) on_dialog(c.act);
        // The trailing arguments are the time limit and the clock the wait reads in place of real
        // time.
        const std::string kind = wait_for_background(
            nullptr, [&] { return c.busy(++calls, clock); }, 120.0, &clock);
        EXPECT_EQ(kind, c.expected);
        // Draining lets deferred deletion remove the dialog before the top-level widgets are
        // counted.
        qv::test::drain_events();
        EXPECT_EQ(open_dialogs(), 0) << "the dialog is released";
    }
}

}  // namespace
}  // namespace qv::push_wait
