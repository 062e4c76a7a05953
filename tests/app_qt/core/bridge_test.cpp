/*
 * Tests the GUI-thread bridge. ui runs a call at once on the GUI thread and queues it from other
 * threads; ui_cb wraps a callable the same way. later and every run calls on timers. run_bg runs
 * work on a background thread and hands its result or failure to the GUI thread. gui_call blocks a
 * worker until the GUI thread returns a value. Calls bound to a context object are dropped if that
 * object dies first. The test thread is the GUI thread, and wait_until and drain_events run its
 * queued calls.
 */
#include "app_qt/core/bridge.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/common/threads.h"
#include "app_qt/support/wait.h"

namespace qv::ui_kit {
namespace {

using qv::test::drain_events;
using qv::test::wait_until;

class BridgeTest : public testing::Test {
protected:
    // Each test starts with the bridge initialised; the one test that resets it initialises it
    // again before ending.
    void SetUp() override { init_bridge(); }
};

// Runs fn on a plain worker thread and waits for it to end.
void on_worker(const std::function<void()>& fn) {
    // Joining before returning keeps the caller's locals, captured by reference, alive for the
    // whole call.
    std::thread t(fn);
    t.join();
}

TEST_F(BridgeTest, OnTheGuiThreadUiRunsAtOnceAndReturnsTheResult) {
    bool ran = false;
    // Extra arguments are passed on, and the result comes back wrapped in an optional. On the GUI
    // thread an exception reaches the caller directly.
    std::optional<int> got = ui([&ran](int a, int b) {
        ran = true;
        return a + b;
    }, 1, 2);
    EXPECT_TRUE(ran);
    EXPECT_EQ(got, 3);
    EXPECT_THROW(ui([] { throw std::runtime_error("direct"); }), std::runtime_error);
}

TEST_F(BridgeTest, FromAWorkerUiQueuesAndReturnsNothing) {
    std::atomic<bool> ran_on_gui{false};
    std::optional<int> got = 99;
    on_worker([&] {
        // From a worker, ui returns nullopt at once. The call has not run yet when the worker
        // ends; it runs only when wait_until pumps the GUI event loop.
        got = ui([&](int a, int b) {
            ran_on_gui = is_gui_thread();
            return a + b;
        }, 1, 2);
    });
    EXPECT_EQ(got, std::nullopt);
    EXPECT_FALSE(ran_on_gui);
    ASSERT_TRUE(wait_until([&] { return ran_on_gui.load(); }));
}

TEST_F(BridgeTest, BeforeInitAWorkerRunsTheCallItself) {
    // Without initialisation there is no GUI thread to queue to, so the worker runs the call on
    // its own thread and gets the result.
    detail::reset_bridge_for_tests();
    std::thread::id ran_on;
    std::thread::id worker;
    on_worker([&] {
        worker = std::this_thread::get_id();
        std::optional<int> r = ui([&] {
            ran_on = std::this_thread::get_id();
            return 5;
        });
        EXPECT_EQ(r, 5);
    });
    EXPECT_EQ(ran_on, worker);
    init_bridge();
}

// Four workers make 1000 calls each. Only each worker's own order is checked; how the workers
// interleave is not.
TEST_F(BridgeTest, CallsOfEachWorkerArriveInOrder) {
    constexpr int kWorkers = 4;
    constexpr int kCalls = 1000;
    std::vector<std::vector<int>> seen(kWorkers);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([w, &seen] {
            for (int i = 0; i < kCalls; ++i) ui([w, i, &seen] { seen[w].push_back(i); });
        });
    for (auto& t : workers) t.join();
    ASSERT_TRUE(wait_until([&] {
        for (const auto& s : seen)
            if (s.size() < kCalls) return false;
        return true;
    }));
    for (int w = 0; w < kWorkers; ++w) {
        ASSERT_EQ(seen[w].size(), static_cast<size_t>(kCalls));
        for (int i = 0; i < kCalls; ++i) ASSERT_EQ(seen[w][i], i) << "worker " << w;
    }
}

// A queued call that throws is reported on stderr, and the calls queued after it still run in
// order.
TEST_F(BridgeTest, AFailingQueuedCallDoesNotStopTheOthers) {
    std::vector<int> seen;
    on_worker([&] {
        ui([&] { seen.push_back(1); });
        ui([] { throw std::runtime_error("queued failure"); });
        ui([&] { seen.push_back(2); });
    });
    testing::internal::CaptureStderr();
    ASSERT_TRUE(wait_until([&] { return seen.size() == 2; }));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_NE(err.find("queued failure"), std::string::npos);
}

TEST_F(BridgeTest, UiCbOfNothingIsNothing) {
    // Wrapping an empty function gives an empty result, with or without a context object.
    EXPECT_FALSE(ui_cb(std::function<void(int)>()));
    QObject ctx;
    EXPECT_FALSE(ui_cb(&ctx, std::function<void()>()));
}

TEST_F(BridgeTest, UiCbRunsOnTheGuiThreadWithItsArguments) {
    std::vector<std::string> seen;
    // Called on the GUI thread, cb runs at once; called from a worker, it is queued and runs
    // later.
    auto cb = ui_cb([&](int n, const std::string& s) { seen.push_back(std::to_string(n) + s); });
    cb(1, "a");  // on the GUI thread: at once
    EXPECT_EQ(seen, (std::vector<std::string>{"1a"}));
    on_worker([&] { cb(2, "b"); });
    ASSERT_TRUE(wait_until([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.back(), "2b");
}

// Every context-bound form: the call is queued while the widget lives, the widget dies, the call must not
// run (under AddressSanitizer a run would touch freed memory).
TEST_F(BridgeTest, CallsBoundToADeadWidgetAreDropped) {
    // Each case queues fn bound to the widget. The test then deletes the widget, drains events and
    // expects no run.
    struct Case {
        const char* name;
        std::function<void(QWidget*, std::function<void()>)> queue;
    };
    const std::vector<Case> cases = {
        {"ui(ctx)", [](QWidget* w, std::function<void()> fn) { on_worker([&] { ui(w, fn); }); }},
        {"ui_cb(ctx)", [](QWidget* w, std::function<void()> fn) {
             // The callback is bound on the GUI thread but called from a worker, so the call is
             // queued while the widget is still alive.
             auto cb = ui_cb(w, fn);
             on_worker([&] { cb(); });
         }},
        {"later(ctx)", [](QWidget* w, std::function<void()> fn) { later(0, w, fn); }},
        {"run_bg(ctx) on_done", [](QWidget* w, std::function<void()> fn) {
             // Spins until the work has run, then sleeps 50 ms so the worker has posted on_done
             // before the widget is deleted.
             std::atomic<bool> done{false};
             run_bg(w, [&done] { done = true; }, fn);
             while (!done) std::this_thread::yield();
             std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the worker post its result
         }},
        {"run_bg(ctx) on_error", [](QWidget* w, std::function<void()> fn) {
             std::atomic<bool> done{false};
             // The work throws, so the on_error path is exercised instead of on_done.
             run_bg(w, [&done] { done = true; throw std::runtime_error("x"); }, nullptr,
                    [fn](std::exception_ptr, std::string) { fn(); });
             while (!done) std::this_thread::yield();
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* widget = new QWidget;
        int ran = 0;
        // fn touches the widget, so a run after delete would use freed memory.
        c.queue(widget, [&ran, widget] {
            widget->setObjectName(QStringLiteral("touched"));
            ++ran;
        });
        delete widget;
        drain_events();
        EXPECT_EQ(ran, 0);
    }
}

// All three bound forms run while the widget lives, which brings the count to 3.
TEST_F(BridgeTest, CallsBoundToALiveWidgetRun) {
    QWidget widget;
    int ran = 0;
    auto fn = [&] { ++ran; };
    on_worker([&] { ui(&widget, fn); });
    auto cb = ui_cb(&widget, std::function<void()>(fn));
    on_worker([&] { cb(); });
    later(0, &widget, fn);
    ASSERT_TRUE(wait_until([&] { return ran == 3; }));
}

TEST_F(BridgeTest, RunBgDeliversResultsAndFailuresOnTheGuiThread) {
    std::string thread_name;
    std::optional<int> result;
    bool result_on_gui = false;
    // With no name given, the work runs on a thread named "qv-bg", and the result reaches on_done
    // on the GUI thread.
    run_bg([&thread_name] {
        thread_name = current_thread_name();
        return 42;
    }, [&](int r) {
        result = r;
        result_on_gui = is_gui_thread();
    });
    ASSERT_TRUE(wait_until([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 42);
    EXPECT_TRUE(result_on_gui);
    EXPECT_EQ(thread_name, "qv-bg");

    std::string error_text, trace;
    bool error_on_gui = false;
    // Failing work skips on_done. on_error gets the exception itself and a trace text that
    // includes its message, on the GUI thread and on a thread named by the last argument.
    run_bg([]() -> int { throw std::invalid_argument("bad input"); }, [&](int) { FAIL() << "on_done after failure"; },
           [&](std::exception_ptr e, std::string tb) {
               try {
                   std::rethrow_exception(e);
               } catch (const std::invalid_argument& ex) {
                   error_text = ex.what();
               }
               trace = std::move(tb);
               error_on_gui = is_gui_thread();
           },
           "qv-test-bg");
    ASSERT_TRUE(wait_until([&] { return !error_text.empty(); }));
    EXPECT_EQ(error_text, "bad input");
    EXPECT_NE(trace.find("bad input"), std::string::npos);
    EXPECT_TRUE(error_on_gui);
}

// A failure that counts its live copies: the worker holds it until it has printed it.
struct CountedFailure : std::runtime_error {
    static inline std::atomic<int> live{0};
    // made counts after live; a positive made therefore means live has already gone up once.
    static inline std::atomic<int> made{0};  // counted after `live`, so made > 0 means live went up first
    CountedFailure() : std::runtime_error("unhandled work failure") {
        ++live;
        ++made;
    }
    // Copies are counted too, because the thrown object may be copied while it is carried to the
    // printing code.
    CountedFailure(const CountedFailure& other) : std::runtime_error(other) { ++live; }
    ~CountedFailure() override { --live; }
};

// With no handlers, the failure's message is printed to stdout, and nothing is queued to the GUI
// thread for either call.
TEST_F(BridgeTest, RunBgWithoutHandlersCallsNothingOnTheGuiThread) {
    std::atomic<int> finished{0};
    testing::internal::CaptureStdout();
    run_bg([&finished]() -> int {
        ++finished;
        throw CountedFailure();
    });
    run_bg([&finished] {
        ++finished;
        return 1;
    });
    ASSERT_TRUE(wait_until([&] { return finished == 2; }));
    // The first worker has printed once its failure is gone.
    ASSERT_TRUE(wait_until([] { return CountedFailure::made > 0 && CountedFailure::live == 0; }));
    drain_events();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("unhandled work failure"), std::string::npos);
}

TEST_F(BridgeTest, LaterZeroRunsAfterTheCaller) {
    std::vector<int> order;
    // later with zero delay still goes through the event loop, so it runs after the code that
    // scheduled it: 1 comes before 2.
    later(0, [&] { order.push_back(2); });
    order.push_back(1);
    ASSERT_TRUE(wait_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(BridgeTest, EveryFiresUntilStoppedAndDiesWithItsParent) {
    auto* parent = new QObject;
    int ticks = 0;
    // Fires every millisecond. QPointer becomes null when the parent deletes the timer.
    QPointer<QTimer> timer = every(1, [&] { ++ticks; }, parent);
    ASSERT_TRUE(wait_until([&] { return ticks >= 3; }));
    timer->stop();
    const int at_stop = ticks;
    drain_events();
    // After stop, draining events adds no ticks.
    EXPECT_EQ(ticks, at_stop);
    delete parent;
    EXPECT_TRUE(timer.isNull());
}

TEST_F(BridgeTest, GuiCallBlocksTheWorkerAndCarriesResultAndFailureBack) {
    std::atomic<int> result{0};
    std::atomic<bool> on_gui{false};
    std::string failure;
    std::thread worker([&] {
        // gui_call blocks the worker until the GUI thread has run the call, then returns its
        // result. At 612 a throw on the GUI thread is rethrown in the worker.
        result = gui_call([&] {
            on_gui = is_gui_thread();
            return 7;
        });
        try {
            gui_call([]() -> int { throw std::runtime_error("from the GUI thread"); });
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
    });
    // While the worker is blocked, wait_until pumps the GUI loop that serves its calls; without
    // that pumping, the worker would never return.
    ASSERT_TRUE(wait_until([&] { return !failure.empty(); }));
    worker.join();
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(on_gui);
    EXPECT_EQ(failure, "from the GUI thread");
    // On the GUI thread, gui_call runs directly instead of queuing.
    EXPECT_EQ(gui_call([] { return 3; }), 3);  // on the GUI thread: direct
}

}  // namespace
}  // namespace qv::ui_kit
