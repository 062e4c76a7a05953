/*
 * Exercises run_busy, which runs one background job at a time and reports its result, cancellation
 * or failure back to the UI side. A message hook captures the boxes the job code would show. The
 * fixture waits for every job to end, so no worker outlives its test. The cases cover refusing a
 * second job, the progress panel's permille updates and cancel button, outcomes with no handler,
 * and handlers that receive them.
 */
#include "app_qt/core/jobs.h"

#include <gtest/gtest.h>

#include <QMainWindow>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "app/common/threads.h"
#include "app/export_manager/export_errors.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/modal.h"
#include "app_qt/support/wait.h"

namespace qv::ui_kit {
namespace {

// Installs a hook that records each message request and returns true. The destructor puts the
// previous hook back, so each scope sees only its own boxes.
struct BusyBoxes {
    BusyBoxes() {
        previous = set_message_hook([this](const MessageRequest& r) {
            seen.push_back(r);
            return true;
        });
    }
    ~BusyBoxes() { set_message_hook(previous); }
    std::vector<MessageRequest> seen;
    MessageHook previous;
};

class Jobs : public testing::Test {
protected:
    void SetUp() override { init_bridge(); }
    // Waiting here keeps a worker that is still running from one test from counting as the active
    // job in the next.
    void TearDown() override { ASSERT_TRUE(qv::test::wait_until([] { return !export_job_running(nullptr, false); })); }
};

TEST_F(Jobs, ASecondJobIsRefusedSilentlyFromTheSameParentWithABoxFromAnother) {
    BusyBoxes boxes;
    QWidget a, b;
    std::atomic<bool> release{false};
    std::string thread_name;
    bool done = false;
    ASSERT_TRUE(run_busy(&a, "Dışa aktar", [&] {
        thread_name = qv::current_thread_name();
        while (!release) std::this_thread::yield();
        return 7;
    }, [&](int v) { done = v == 7; }));
    EXPECT_EQ(active_job_title(), "Dışa aktar");
    EXPECT_FALSE(run_busy(&a, "x", [] {}, [] {}));
    EXPECT_TRUE(boxes.seen.empty());
    // A start from a different parent is also refused, but this time one information box is shown.
    EXPECT_FALSE(run_busy(&b, "x", [] {}, [] {}));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, "Bilgi");
    EXPECT_EQ(boxes.seen[0].text, "Başka bir dışa aktarma sürüyor. Bitmesini bekleyin ya da İptal edin.");
    release = true;
    ASSERT_TRUE(qv::test::wait_until([&] { return done; }));
    EXPECT_EQ(thread_name, "qv-busy");
    EXPECT_FALSE(export_job_running(nullptr, false));
    // The marker property on the parent is reset once the job has finished and the result handler
    // has run.
    EXPECT_FALSE(a.property("_qv_busy_job").toBool());
}

TEST_F(Jobs, ProgressSendsOnlyChangedPermilleAndThePanelShowsIt) {
    QWidget host;
    host.resize(800, 600);
    host.show();
    auto ctl = std::make_shared<JobCtl>();
    auto* panel = new QvJobPanel(&host, "✅ Aktarım", ctl);
    ctl->panel = panel;
    EXPECT_EQ(panel->detail->text(), "Lütfen bekleyin…");
    EXPECT_EQ(panel->pos(), QPoint(800 - 300 - 24, 56));
    struct Step {
        long long i, n;
        int sent;  // the last value sent after the call
        QString detail;
    };
    // Each step scales i/n to permille and truncates: 1/3 gives 333 and 2/3 gives 666. Repeating
    // 1/3 sends nothing new, but last_sent stays 333. 5/3 is held at 1000, and an n of 0 or a
    // negative i gives 0. The detail shows a percent sign and the permille divided by ten.
    const Step steps[] = {{1, 3, 333, "%33"}, {1, 3, 333, "%33"}, {2, 3, 666, "%66"}, {3, 3, 1000, "%100"},
                          {5, 3, 1000, "%100"}, {4, 0, 0, "%0"}, {-1, 3, 0, "%0"}};
    for (const auto& s : steps) {
        ctl->progress(s.i, s.n);
        EXPECT_EQ(ctl->last_sent(), s.sent);
        EXPECT_EQ(panel->bar->value(), s.sent);
        EXPECT_EQ(panel->detail->text(), s.detail);
    }
    ctl->stage("Excel");
    EXPECT_EQ(panel->detail->text(), "Excel");
    ctl->progress(1, 2);
    // Once a stage is set, progress is appended after a separator instead of replacing the stage
    // text.
    EXPECT_EQ(panel->detail->text(), "Excel  ·  %50");
    panel->cancel_btn->click();
    EXPECT_TRUE(ctl->cancelled());
    EXPECT_FALSE(panel->cancel_btn->isEnabled());
    ctl->progress(2, 2);
    ctl->stage("PDF");
    // After cancelling, neither later progress nor a new stage replaces the cancelling message.
    EXPECT_EQ(panel->detail->text(), "İptal ediliyor…");
    host.resize(1000, 600);
    // The expected x is the host width minus 300 minus 24, so the panel keeps the same offset from
    // the host's right edge when the host is resized.
    EXPECT_EQ(panel->pos(), QPoint(1000 - 300 - 24, 56));
}

TEST_F(Jobs, OutcomesWithoutHandlersAreShownNotLost) {
    QMainWindow main;
    main.resize(900, 700);
    main.show();
    struct Case {
        const char* name;
        std::function<void(JobCtl&)> work;
        int toasts, errors;
    };
    const Case cases[] = {
        {"cancelled", [](JobCtl&) { throw qv::export_manager::ExportCancelled(); }, 1, 0},
        {"failed", [](JobCtl&) { throw qv::export_manager::ExportTargetError("Bu klasöre yazılamıyor."); }, 0, 1},
    };
    // Each case runs one job with no handlers. A cancellation must end as one toast on the main
    // window. A target error must end as one error box carrying the exception's text.
    for (const auto& c : cases) {
        BusyBoxes boxes;
        // The job starts from a dialog that closes while it runs: the outcome lands on the main window.
        auto* dialog = new BaseModal(&main, "Dışa aktar", 400, 300, false, false);
        dialog->show();
        auto* button = new QWidget(dialog->body);
        std::atomic<bool> release{false};
        ASSERT_TRUE(run_busy(button, "İş", [&](JobCtl& ctl) {
            while (!release) std::this_thread::yield();
            c.work(ctl);
        }, nullptr));
        auto* panel = dialog->findChild<QvJobPanel*>("QvJobPanel");
        ASSERT_NE(panel, nullptr);
        dialog->close();
        EXPECT_EQ(panel->parentWidget(), &main) << c.name;
        EXPECT_EQ(panel->pos(), QPoint(900 - 300 - 24, 56));
        release = true;
        ASSERT_TRUE(qv::test::wait_until([] { return !export_job_running(nullptr, false); }));
        // Pending events are drained before counting, so an outcome that is still queued reaches
        // the main window first.
        qv::test::drain_events();
        EXPECT_EQ(static_cast<int>(boxes.seen.size()), c.errors) << c.name;
        if (c.errors) {
            EXPECT_EQ(boxes.seen[0].title, "Hata");
            EXPECT_EQ(boxes.seen[0].text, "Bu klasöre yazılamıyor.");
        }
        const auto toasts = main.findChildren<QFrame*>("QvToast");
        EXPECT_EQ(static_cast<int>(toasts.size()), c.toasts) << c.name;
        // Toasts and the dialog are deleted in each case, so the next case counts from zero.
        for (auto* t : toasts) delete t;
        delete dialog;
    }
}

TEST_F(Jobs, HandlersGetTheOutcomeAndNoParentMeansNoIndicator) {
    bool cancelled = false;
    std::string error;
    // With a null parent the job still runs. The fifth argument is left empty, and the sixth, the
    // cancel handler, receives the cancellation.
    ASSERT_TRUE(run_busy(nullptr, "a", [](JobCtl&) -> int { throw qv::export_manager::ExportCancelled(); },
                         [](int) {}, {}, [&] { cancelled = true; }));
    ASSERT_TRUE(qv::test::wait_until([&] { return cancelled; }));
    // This work function takes no JobCtl. Its std::runtime_error reaches the error handler, which
    // gets both the exception and a string.
    ASSERT_TRUE(run_busy(nullptr, "b", []() -> int { throw std::runtime_error("boom"); }, [](int) {},
                         [&](std::exception_ptr e, std::string) { error = qv::export_manager::friendly_error(e); }));
    ASSERT_TRUE(qv::test::wait_until([&] { return !error.empty(); }));
    EXPECT_EQ(error, "boom");
}

}  // namespace
}  // namespace qv::ui_kit
