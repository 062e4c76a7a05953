/*
 * Tests the application's main window by building it over fakes. Rig copies every page_table()
 * entry but swaps its factory for one that makes a FakePage or throws. It also replaces the push
 * service, tray, restart launcher, quit call, account key and machine id with recorders. A test
 * adjusts rig.deps, calls build(), drives the window's slots or buttons directly, then checks what
 * the recorders saw: shutdown order, drain waits, tray state, quits, restarts and diagnostic log
 * lines. Timers are set to an hour so timed work runs only when a test calls it. Boxes answers
 * message boxes through the ui_kit hook, and LocaleReset puts the locale back to "tr".
 */
#include "app_qt/shell/main_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QStackedWidget>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/common/po_codec.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/search_index.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/frameless.h"
#include "app_qt/core/theme.h"
#include "app_qt/shell/shell.h"
#include "support/temp_dir.h"
#include "app_qt/support/wait.h"
#include "support/text.h"

namespace qv::shell {
namespace {

using test::count_of;
namespace fs = std::filesystem;

// ---- fakes ----

struct PageLog {
    // Page keys in the order shutdown() reached them; one log is shared by all fake pages of a
    // Rig.
    std::vector<std::string> shutdowns;
    // Stays true only if the database file existed at every factory call, so a single page built
    // before the store clears it for good.
    bool db_existed_at_build = true;
};

class FakePage : public QWidget, public Page {
public:
    FakePage(std::string key, std::shared_ptr<PageLog> log) : key_(std::move(key)), log_(std::move(log)) {}
    void shutdown() override { log_->shutdowns.push_back(key_); }
    // Answers true busy_polls times, then false. The busy_polls > 0 guard keeps the counter from
    // going below zero; starting at 3 gives true, true, true, false, and the counter ends at 0.
    bool exit_busy() override { return busy_polls > 0 && busy_polls-- > 0; }
    int busy_polls = 0;  // exit_busy() answers true this many times

private:
    std::string key_;
    std::shared_ptr<PageLog> log_;
};

class FakeTray : public Tray {
public:
    // The shown flag is shared with the Rig, so the test can read the tray's state however the
    // window holds the tray.
    explicit FakeTray(std::shared_ptr<bool> shown) : shown_(std::move(shown)) { *shown_ = true; }
    void hide() override { *shown_ = false; }
    bool visible() const override { return *shown_; }

private:
    std::shared_ptr<bool> shown_;
};

class FakePush : public PushService {
public:
    void abort_retries(bool) override { ++aborts; }
    // active and resumes are read and written under mu, because the push-resume tests wait for the
    // window's resume work and then read resumes under the same lock.
    std::map<std::int64_t, PushProgress> active_pushes() override {
        std::lock_guard g(mu);
        return active;
    }
    bool wait_all(double timeout_s) override {
        waited_all.push_back(timeout_s);
        return true;
    }
    std::vector<std::int64_t> resume_unpushed(const ResumeRequest& request) override {
        std::lock_guard g(mu);
        resumes.push_back(request);
        return {};
    }
    // Records the timeout and the busy state at the moment of the call, then either throws to
    // stand for a dialog that cannot be shown or reports "done".
    std::string wait_for_background(QWidget*, const std::function<BusyState()>& busy_fn, double timeout_s) override {
        dialog_waits.push_back(timeout_s);
        last_busy = busy_fn();
        if (dialog_fails) throw std::runtime_error("no dialog");
        return "done";
    }

    std::mutex mu;
    std::map<std::int64_t, PushProgress> active;
    std::vector<ResumeRequest> resumes;
    int aborts = 0;
    std::vector<double> waited_all;
    std::vector<double> dialog_waits;
    BusyState last_busy;
    bool dialog_fails = false;
};

struct Boxes {
    // Every message box is answered with yes, or with no, and each request is kept in seen.
    explicit Boxes(bool yes = true) {
        previous = ui_kit::set_message_hook([this, yes](const ui_kit::MessageRequest& r) {
            seen.push_back(r);
            return yes;
        });
    }
    // Putting the earlier hook back keeps one test's answers from leaking into the next.
    ~Boxes() { ui_kit::set_message_hook(previous); }
    std::vector<ui_kit::MessageRequest> seen;
    ui_kit::MessageHook previous;
};

// Empties the page list, so the entries the Rig constructor adds are the only pages.
ShellDeps no_pages() {
    ShellDeps deps;
    deps.pages.clear();
    return deps;
}

// A window over fake pages, tray, push service and restart launcher, recording what the exit paths do.
struct Rig {
    // with_tray false makes the tray factory return nullptr, and each key listed in failing gets a
    // factory that throws.
    explicit Rig(bool with_tray = true, std::vector<std::string> failing = {}) {
        for (const PageEntry& real : page_table()) {
            PageEntry entry = real;
            const bool fail = std::find(failing.begin(), failing.end(), entry.key) != failing.end();
            // Each factory call checks that the store exists and records the page under its key,
            // so tests can compare the window's pointers with the fakes.
            entry.factory = [this, key = entry.key, fail](MainWindow&) -> QWidget* {
                log->db_existed_at_build = log->db_existed_at_build && fs::exists(db_manager::DB_PATH());
                if (fail) throw std::runtime_error("boom in " + key);
                auto* page = new FakePage(key, log);
                fakes[key] = page;
                return page;
            };
            deps.pages.push_back(entry);
        }
        deps.push = push;
        deps.tray = [this, with_tray](const TrayActions& actions) -> std::unique_ptr<Tray> {
            // The actions are kept even when no tray is made, so a test can still call restore.
            tray_actions = actions;
            if (!with_tray) return nullptr;
            return std::make_unique<FakeTray>(tray_shown);
        };
        deps.restart = [this](const std::vector<std::string>& argv) {
            restarts.push_back(argv);
            if (restart_fails) throw std::runtime_error("cannot start it");
        };
        deps.quit_app = [this] { ++quits; };
        deps.account_key = [this] { return account_key; };
        deps.machine_id = [] { return std::string("machine-1"); };
        deps.hooks.kill_komuta = [this](MainWindow&) { ++komuta_kills; };
        // Long timers: the tests call the timed work themselves.
        deps.timing.first_push_ms = deps.timing.weekly_repair_ms = deps.timing.push_retry_ms = 3600000;
        deps.timing.search_index_ms = 3600000;
        deps.timing.exit_push_timeout = 2.0;
        deps.timing.os_exit_wait = 2.0;
    }

    MainWindow& build() {
        // deps is moved into the window, so any change to rig.deps must come before build().
        window = std::make_unique<MainWindow>(std::move(deps));
        return *window;
    }

    ~Rig() {
        // The window goes first and pending events are drained while the recorders that the
        // callbacks capture through this still exist.
        window.reset();
        test::drain_events();
    }

    ShellDeps deps = no_pages();
    std::shared_ptr<PageLog> log = std::make_shared<PageLog>();
    std::map<std::string, FakePage*> fakes;
    std::shared_ptr<FakePush> push = std::make_shared<FakePush>();
    std::shared_ptr<bool> tray_shown = std::make_shared<bool>(false);
    TrayActions tray_actions;
    std::vector<std::vector<std::string>> restarts;
    bool restart_fails = false;
    int quits = 0;
    int komuta_kills = 0;
    std::string account_key;
    std::unique_ptr<MainWindow> window;
};

// The window writes its diagnostics, tagged such as [PAGE_BUILD] or [RESTART], to the error log
// file read here.
std::string diag_text() { return test::read_file(paths::error_log()); }

// ---- pages ----

TEST(MainWindowPages, StoreExistsBeforeAnyPageIsBuilt) {
    // Requires a fresh data directory with no store yet.
    ASSERT_FALSE(fs::exists(db_manager::DB_PATH()));
    Rig rig;
    MainWindow& w = rig.build();
    EXPECT_TRUE(rig.log->db_existed_at_build);
    EXPECT_EQ(rig.fakes.size(), 3u);
    EXPECT_EQ(w.scraper, rig.fakes["scraper"]);
    EXPECT_EQ(w.whatsapp, rig.fakes["whatsapp"]);
    EXPECT_EQ(w.email, rig.fakes["email"]);
    EXPECT_EQ(w.active_tab(), "scraper");
}

// A store from before the search index opens without indexing its records; they are indexed on a worker
// once the window's event loop runs.
TEST(MainWindowPages, AnEarlierStoresRecordsAreIndexedAfterTheWindowOpens) {
    // Drops the index tables and triggers to make an older store, then inserts 5000 businesses
    // through a recursive counter.
    db_manager::init_db(true);
    {
        SQLite::Database db = db_manager::get_connection();
        db.exec("DROP TABLE businesses_fts_backfill");
        for (const char* trigger : {"businesses_fts_insert", "businesses_fts_delete", "businesses_fts_update"})
            db.exec(std::string("DROP TRIGGER ") + trigger);
        db.exec("DROP TABLE businesses_fts");
        db.exec("INSERT INTO sessions (id, name) VALUES (1, 'eski')");
        db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) INSERT INTO "
                "businesses (session_id, title) SELECT 1, 'Çınar Kafe ' || i FROM n");
    }
    const auto state = [] {
        SQLite::Database db = db_manager::get_connection();
        return db_manager::search_index::state(db);
    };
    Rig rig;
    // A zero delay lets the indexing start as soon as the event loop runs, which the wait_until
    // below drives.
    rig.deps.timing.search_index_ms = 0;
    MainWindow& w = rig.build();
    EXPECT_EQ(state(), db_manager::search_index::State::Filling) << "the window's construction indexes nothing";
    EXPECT_FALSE(w.search_index_busy()) << "started from the event loop only";
    ASSERT_TRUE(test::wait_until(
        [&] { return !w.search_index_busy() && state() == db_manager::search_index::State::Complete; }));
    EXPECT_NE(diag_text().find("Search index built: 5000 records in "), std::string::npos) << diag_text();
}

TEST(MainWindowPages, ThrowingFactoryGivesPlaceholderAndOneBlockWhileTheRestWorks) {
    Rig rig(true, {"whatsapp"});
    MainWindow& w = rig.build();

    // The failing factory's page is replaced by a Placeholder showing a marked title and the
    // thrown message.
    auto* placeholder = dynamic_cast<Placeholder*>(w.whatsapp);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->title->text(), QString::fromUtf8("\u26A0  WhatsApp"));
    EXPECT_TRUE(placeholder->detail->text().contains("boom in whatsapp"));
    EXPECT_EQ(w.scraper, rig.fakes["scraper"]);
    EXPECT_EQ(w.email, rig.fakes["email"]);

    const std::string diag = diag_text();
    // Exactly one [PAGE_BUILD] entry is logged, for the one failing page.
    EXPECT_EQ(count_of(diag, "[PAGE_BUILD]"), 1);
    EXPECT_NE(diag.find("boom in whatsapp"), std::string::npos);

    w._switch_tab("whatsapp");
    EXPECT_EQ(w.findChild<QStackedWidget*>("QVPageStack")->currentWidget(), placeholder);

    // Quitting still works and reaches the pages that exist.
    w._on_quit();
    // Only the real fakes get shutdown(), since the placeholder is not a Page.
    EXPECT_EQ(rig.log->shutdowns, (std::vector<std::string>{"scraper", "email"}));
    EXPECT_GE(rig.quits, 1);
}

TEST(MainWindowPages, PlaceholderShowsTheEndOfALongError) {
    // Of 2700 characters, the detail keeps only the trailing 1200, which are all the 'b's.
    const QString err = QString(1500, 'a') + QString(1200, 'b');
    Placeholder p("E-posta", err);
    EXPECT_EQ(p.detail->text(), QString(1200, 'b'));
    EXPECT_TRUE(p.detail->textInteractionFlags() & Qt::TextSelectableByMouse);
}

// The test screen (800 by 600) is smaller than the window's own size: the window takes the screen's free
// area instead, so its title bar and status line stay on the screen.
TEST(MainWindowHeader, OpensInsideTheFreeAreaOfASmallScreen) {
    Rig rig;
    MainWindow& w = rig.build();
    const QRect free_area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_LT(free_area.width(), 1360);
    // Both the size and the minimum size are clamped to the screen's free area.
    EXPECT_EQ(w.size(), QSize(1360, 860).boundedTo(free_area.size()));
    EXPECT_EQ(w.minimumSize(), QSize(1100, 700).boundedTo(free_area.size()));
    EXPECT_TRUE(free_area.contains(w.frameGeometry()));
}

// Below 1280 pixels the header goes narrow: tab buttons shrink from 144 to 118 wide, and the
// Komuta button loses its text and becomes 36 wide with a tooltip. Reaching 1280 restores the wide
// layout and clears the tooltip.
TEST(MainWindowHeader, NarrowHeaderSwitchesOnceAt1280) {
    Rig rig;
    MainWindow& w = rig.build();
    w.show();
    w.resize(1300, 800);
    test::drain_events();
    ASSERT_EQ(w.narrow(), std::optional<bool>(false));
    EXPECT_EQ(w.tab_button("scraper")->size(), QSize(144, 30));
    EXPECT_FALSE(w.komuta_button()->text().isEmpty());

    w.resize(1279, 800);
    test::drain_events();
    EXPECT_EQ(w.narrow(), std::optional<bool>(true));
    EXPECT_EQ(w.tab_button("email")->size(), QSize(118, 30));
    EXPECT_TRUE(w.komuta_button()->text().isEmpty());
    EXPECT_EQ(w.komuta_button()->width(), 36);
    EXPECT_TRUE(w.komuta_button()->styleSheet().contains("padding:0px;"));
    EXPECT_EQ(w.komuta_button()->toolTip(), QString::fromStdString(qv::tr("Komuta Merkezi")));

    // Further narrow sizes change nothing: a mark left on the button survives them.
    w.komuta_button()->setToolTip("mark");
    w.resize(1150, 800);
    test::drain_events();
    EXPECT_EQ(w.komuta_button()->toolTip(), "mark");

    w.resize(1280, 800);
    test::drain_events();
    EXPECT_EQ(w.narrow(), std::optional<bool>(false));
    EXPECT_EQ(w.tab_button("whatsapp")->size(), QSize(144, 30));
    EXPECT_TRUE(w.komuta_button()->toolTip().isEmpty());
    EXPECT_EQ(w.komuta_button()->text(), QString::fromStdString(qv::tr("Komuta Merkezi")));
    w.hide();
}

TEST(MainWindowHeader, CustomTitleBarCarriesTheMenuRowElseItIsTheFirstRow) {
    {
        Rig rig;
        MainWindow& w = rig.build();
        ASSERT_NE(w.title_bar(), nullptr);
        EXPECT_EQ(w.menu_row()->parentWidget(), w.title_bar());
        // With a custom title bar, the menu row lives inside it and the central layout's top
        // margin equals the bar's height.
        EXPECT_EQ(w.centralWidget()->layout()->contentsMargins().top(), w.title_bar()->height());
        EXPECT_EQ(find_main_window(), &w);
    }
    // The frameless flag is saved and restored so later tests see the original setting.
    const bool was = ui_kit::frameless_ok();
    ui_kit::set_frameless_ok(false);
    {
        Rig rig;
        MainWindow& w = rig.build();
        EXPECT_EQ(w.title_bar(), nullptr);
        EXPECT_EQ(w.centralWidget()->layout()->itemAt(0)->widget(), w.menu_row());
        EXPECT_EQ(w.centralWidget()->layout()->itemAt(1)->widget(), w.header());
        EXPECT_EQ(w.centralWidget()->layout()->contentsMargins().top(), 0);
    }
    ui_kit::set_frameless_ok(was);
}

TEST(MainWindowHeader, ShortVersion) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"7.1.0", "7.1"}, {"7.2.0", "7.2"}, {"7.0.4", "7.0.4"}, {"7.0", "7.0"},
        {"7.0.0", "7.0"}, {"7", "7"},       {"1.0.0.0", "1.0.0"}, {"7.10", "7.10"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(_short_ver(in), out) << in;
    Rig rig;
    MainWindow& w = rig.build();
    EXPECT_EQ(w.windowTitle(), QString::fromStdString("Quorvane v" + _short_ver(paths::APP_VERSION)));
}

// The tab titles reach tr() from the page table, where the catalogue audit does not look for them.
TEST(MainWindowHeader, EveryTabTitleHasAnEnglishEntry) {
    // The English catalogue is read from the source tree, one directory above the test sources.
    const po::Catalogue english =
        po::parse_po(test::read_file(test::source_dir().parent_path() / "locales/en/LC_MESSAGES/quorvane.po"));
    for (const PageEntry& entry : page_table()) {
        const auto found = english.find(entry.title);
        ASSERT_NE(found, english.end()) << entry.title;
        EXPECT_FALSE(found->second.empty()) << entry.title;
    }
}

TEST(MainWindowHeader, TabsSwitchPagesAndPaintTheActiveOne) {
    Rig rig;
    MainWindow& w = rig.build();
    w.tab_button("email")->click();
    EXPECT_EQ(w.active_tab(), "email");
    EXPECT_EQ(w.findChild<QStackedWidget*>("QVPageStack")->currentWidget(), w.email);
    auto* email_btn = static_cast<ui_kit::VButton*>(w.tab_button("email"));
    auto* scraper_btn = static_cast<ui_kit::VButton*>(w.tab_button("scraper"));
    // The active tab's icon turns "brand", the others stay "sub", and the active button takes the
    // card colour.
    EXPECT_EQ(email_btn->icon_color_now(), "brand");
    EXPECT_EQ(scraper_btn->icon_color_now(), "sub");
    EXPECT_TRUE(email_btn->styleSheet().contains(ui_kit::c("card")));
}

// ---- exit paths ----

struct ExitCase {
    // One row per exit path: the action plus the counts and states expected afterwards.
    const char* name;
    bool with_tray;
    std::function<void(MainWindow&)> act;
    // Each fake page is expected to be shut down this many times.
    int shutdowns;      // shutdown() calls per page
    int dialog_waits;   // drains through the wait dialog
    bool tray_shown_after;
    int komuta_kills;
    bool quits;
    int restarts;
    bool window_hidden;
};

TEST(MainWindowExit, ExitPathsTable) {
    // Closing with a tray only hides the window. "about to quit" shuts pages down without a drain
    // dialog or a quit call, and session end shuts nothing down. Quitting twice runs shutdown
    // twice but drains only once.
    const std::vector<ExitCase> cases = {
        {"file menu quit", true, [](MainWindow& w) { w._on_quit(); }, 1, 1, false, 0, true, 0, true},
        {"tray quit", true, [](MainWindow& w) { w._tray_quit(); }, 1, 1, false, 1, true, 0, true},
        {"close with tray hides", true, [](MainWindow& w) { w.close(); }, 0, 0, true, 0, false, 0, true},
        {"close without tray quits", false, [](MainWindow& w) { w.close(); }, 1, 1, false, 0, true, 0, true},
        {"restart", true, [](MainWindow& w) { w.restart_app(); }, 1, 1, false, 0, true, 1, false},
        {"about to quit", true, [](MainWindow& w) { w._on_about_to_quit(); }, 1, 0, true, 0, false, 0, false},
        {"session end", true, [](MainWindow& w) { w._on_commit_data(); }, 0, 0, true, 0, false, 0, false},
        {"quit twice drains once", true,
         [](MainWindow& w) {
             w._on_quit();
             w._on_quit();
         },
         2, 1, false, 0, true, 0, true},
    };
    for (const ExitCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Rig rig(tc.with_tray);
        MainWindow& w = rig.build();
        w.show();
        tc.act(w);
        for (const auto& [key, page] : rig.fakes)
            EXPECT_EQ(std::count(rig.log->shutdowns.begin(), rig.log->shutdowns.end(), key), tc.shutdowns) << key;
        EXPECT_EQ(static_cast<int>(rig.push->dialog_waits.size()), tc.dialog_waits);
        // The 2.0-second wait comes from the exit_push_timeout the Rig sets.
        if (tc.dialog_waits > 0) { EXPECT_EQ(rig.push->dialog_waits.front(), 2.0); }
        if (tc.with_tray) { EXPECT_EQ(*rig.tray_shown, tc.tray_shown_after); }
        EXPECT_EQ(rig.komuta_kills, tc.komuta_kills);
        EXPECT_EQ(rig.quits > 0, tc.quits);
        EXPECT_EQ(static_cast<int>(rig.restarts.size()), tc.restarts);
        if (tc.restarts) { EXPECT_EQ(rig.restarts.front(), restart_command()); }
        if (tc.window_hidden) { EXPECT_FALSE(w.isVisible()); }
        // quitting() is set exactly on the paths that shut pages down.
        EXPECT_EQ(w.quitting(), tc.shutdowns > 0);
    }
}

TEST(MainWindowExit, ShutdownOrderIsScraperWhatsappEmail) {
    Rig rig;
    MainWindow& w = rig.build();
    w._on_quit();
    EXPECT_EQ(rig.log->shutdowns, (std::vector<std::string>{"scraper", "whatsapp", "email"}));
    // Pending push retries are aborted once on quit.
    EXPECT_EQ(rig.push->aborts, 1);
}

TEST(MainWindowExit, BusyPagesAndPushesAreSummedForTheWaitDialog) {
    Rig rig;
    MainWindow& w = rig.build();
    // The dialog sees pushes summed, 10 + 5 sent of 50 + 20, so 15 of 70, and busy stays true
    // while the scraper still reports busy.
    rig.push->active = {{4, {10, 50}}, {9, {5, 20}}};
    rig.fakes["scraper"]->busy_polls = 1;
    w._on_quit();
    EXPECT_TRUE(rig.push->last_busy.busy);
    EXPECT_EQ(rig.push->last_busy.sent, 15);
    EXPECT_EQ(rig.push->last_busy.total, 70);
}

TEST(MainWindowExit, WithoutDialogTheDrainPollsUntilPagesAreIdle) {
    Rig rig;
    MainWindow& w = rig.build();
    // When the dialog throws, the drain polls exit_busy() itself until the scraper reports idle.
    rig.push->dialog_fails = true;  // the dialog cannot be shown: polling takes over
    rig.fakes["scraper"]->busy_polls = 3;
    EXPECT_EQ(w._drain_before_exit(true), "done");
    EXPECT_EQ(rig.fakes["scraper"]->busy_polls, 0);
    // A second drain returns at once without opening another dialog.
    EXPECT_EQ(w._drain_before_exit(true), "done");  // drained before: at once
    EXPECT_EQ(rig.push->dialog_waits.size(), 1u);
}

TEST(MainWindowExit, PollingDrainTimesOutWhilePushesRun) {
    Rig rig;
    MainWindow& w = rig.build();
    rig.push->active = {{1, {0, 10}}};
    // Without a dialog and with a 0.3-second limit, a push that never ends gives "timeout".
    EXPECT_EQ(w._drain_before_exit(false, 0.3), "timeout");
    EXPECT_TRUE(rig.push->dialog_waits.empty());
}

TEST(MainWindowExit, SessionEndWaitsForActivePushesOnly) {
    Rig rig;
    MainWindow& w = rig.build();
    // Session end calls wait_all only while pushes are active, and it shuts no page down.
    w._on_commit_data();
    EXPECT_TRUE(rig.push->waited_all.empty());
    rig.push->active = {{1, {0, 10}}};
    w._on_commit_data();
    EXPECT_EQ(rig.push->waited_all, (std::vector<double>{2.0}));
    EXPECT_TRUE(rig.log->shutdowns.empty());
    EXPECT_FALSE(w.quitting());
}

// A failed launch is logged under [RESTART] and reported in one error box, and the program still
// quits.
TEST(MainWindowExit, FailedRestartLogsAndTellsTheUserThenQuits) {
    Boxes boxes;
    Rig rig;
    rig.restart_fails = true;
    MainWindow& w = rig.build();
    w.restart_app();
    EXPECT_EQ(count_of(diag_text(), "[RESTART]"), 1);
    EXPECT_NE(diag_text().find("cannot start it"), std::string::npos);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].kind, "error");
    EXPECT_TRUE(boxes.seen[0].text.contains(QString::fromStdString(qv::tr("Program yeniden başlatılamadı."))));
    EXPECT_EQ(rig.quits, 1);
}

TEST(MainWindowExit, TrayRestoreBringsTheHiddenWindowBack) {
    Rig rig;
    MainWindow& w = rig.build();
    w.show();
    w.close();
    ASSERT_FALSE(w.isVisible());
    // The restore action captured from the tray shows the window hidden by close() again, without
    // starting a quit.
    rig.tray_actions.restore();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.quitting());
}

// ---- push resume ----

TEST(MainWindowPushResume, FirstResumeWithoutBackoffLaterOnesWithIt) {
    // The first resume uses a backoff of 0 and later ones 21600. Each resume runs off the event
    // loop, so the test waits until push_resume_busy() clears before reading.
    Rig rig;
    rig.account_key = "acct";
    MainWindow& w = rig.build();
    w._startup_push_remainder();
    ASSERT_TRUE(test::wait_until([&] { return !w.push_resume_busy(); }));
    w._startup_push_remainder();
    ASSERT_TRUE(test::wait_until([&] { return !w.push_resume_busy(); }));
    std::lock_guard g(rig.push->mu);
    ASSERT_EQ(rig.push->resumes.size(), 2u);
    EXPECT_EQ(rig.push->resumes[0].rejected_backoff, 0.0);
    EXPECT_EQ(rig.push->resumes[1].rejected_backoff, 21600.0);
    EXPECT_EQ(rig.push->resumes[0].account_key, "acct");
    EXPECT_EQ(rig.push->resumes[0].machine_id, "machine-1");
    // should_stop() stays false while the window is not quitting.
    EXPECT_FALSE(rig.push->resumes[0].should_stop());
}

// Without an account key no resume work starts, yet that first run is still used up, so the next
// resume already carries the backoff.
TEST(MainWindowPushResume, NoAccountKeySendsNothingYetUsesUpTheFirstRun) {
    Rig rig;
    MainWindow& w = rig.build();
    w._startup_push_remainder();
    EXPECT_FALSE(w.push_resume_busy());
    {
        std::lock_guard g(rig.push->mu);
        EXPECT_TRUE(rig.push->resumes.empty());
    }
    rig.account_key = "acct";
    w._startup_push_remainder();
    ASSERT_TRUE(test::wait_until([&] { return !w.push_resume_busy(); }));
    std::lock_guard g(rig.push->mu);
    ASSERT_EQ(rig.push->resumes.size(), 1u);
    EXPECT_EQ(rig.push->resumes[0].rejected_backoff, 21600.0);
}

TEST(MainWindowPushResume, NothingStartsOnceQuitting) {
    Rig rig;
    rig.account_key = "acct";
    MainWindow& w = rig.build();
    // Once the window is quitting, _startup_push_remainder starts nothing.
    w._on_quit();
    w._startup_push_remainder();
    test::drain_events();
    std::lock_guard g(rig.push->mu);
    EXPECT_TRUE(rig.push->resumes.empty());
}

// ---- switches ----

struct LocaleReset {
    // Restores "tr" when the test ends, whatever language the test switched to.
    ~LocaleReset() { i18n::set_locale("tr"); }
};

TEST(MainWindowSwitches, ChoosingTheCurrentLanguageAsksNothing) {
    LocaleReset reset;
    Boxes boxes;
    Rig rig;
    MainWindow& w = rig.build();
    // Picking the language already in use asks nothing and restarts nothing.
    w._set_language(i18n::get_locale());
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(rig.restarts.empty());
    EXPECT_FALSE(w.quitting());
}

TEST(MainWindowSwitches, DecliningTheLanguageChangeKeepsEverything) {
    LocaleReset reset;
    // When the confirm box is declined, the locale, the restart list and the Komuta process are
    // all left as they were.
    Boxes boxes(false);
    Rig rig;
    MainWindow& w = rig.build();
    w.lang_button("en")->click();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].kind, "confirm");
    EXPECT_TRUE(boxes.seen[0].text.contains("English"));
    EXPECT_EQ(i18n::get_locale(), "tr");
    EXPECT_TRUE(rig.restarts.empty());
    EXPECT_EQ(rig.komuta_kills, 0);
}

TEST(MainWindowSwitches, AcceptedLanguageIsStoredThenTheProgramRestarts) {
    LocaleReset reset;
    Boxes boxes(true);
    Rig rig;
    MainWindow& w = rig.build();
    // An accepted change stores the locale, stops the Komuta process and restarts through the full
    // exit path, so all three pages shut down and quit is called once.
    w._set_language("en");
    EXPECT_EQ(i18n::stored_locale(), "en");
    EXPECT_EQ(rig.komuta_kills, 1);
    EXPECT_EQ(rig.restarts.size(), 1u);
    EXPECT_EQ(rig.log->shutdowns.size(), 3u);
    EXPECT_EQ(rig.quits, 1);
}

// A theme toggle restyles the same page widgets in place and swaps the button's text and icon;
// toggling twice returns to the starting theme.
TEST(MainWindowSwitches, ThemeToggleKeepsThePagesAndRepaintsInPlace) {
    Rig rig;
    MainWindow& w = rig.build();
    const bool was_dark = ui_kit::is_dark();
    const std::vector<std::pair<std::string, QWidget*>> before = w.pages();
    const QString old_text = w.theme_button()->text();

    w.theme_button()->click();
    EXPECT_NE(ui_kit::is_dark(), was_dark);
    EXPECT_EQ(w.pages(), before);
    EXPECT_EQ(w.scraper, rig.fakes["scraper"]);
    EXPECT_NE(w.theme_button()->text(), old_text);
    EXPECT_EQ(w.theme_button()->fluent_icon().name(), ui_kit::is_dark() ? "BRIGHTNESS" : "QUIET_HOURS");
    EXPECT_TRUE(w.header()->styleSheet().contains(ui_kit::c("card")));
    EXPECT_TRUE(w.lang_button("tr")->styleSheet().contains(ui_kit::c("brand")));

    w.theme_button()->click();
    EXPECT_EQ(ui_kit::is_dark(), was_dark);
    EXPECT_EQ(w.pages(), before);
}

TEST(MainWindowSwitches, AppearancePanelOpensUnderTheButtonAndCloses) {
    Rig rig;
    MainWindow& w = rig.build();
    w.show();
    w._toggle_panel();
    ASSERT_TRUE(w.appearance_panel()->isVisible());
    EXPECT_EQ(w.appearance_panel()->width(), 300);
    const QPoint corner = w.appearance_button()->mapToGlobal(
        QPoint(w.appearance_button()->width(), w.appearance_button()->height()));
    // QRect::right() is x + width − 1, so the +1 checks that the panel's right edge meets the
    // button's bottom-right corner. The panel opens 6 pixels below that corner.
    EXPECT_EQ(w.appearance_panel()->geometry().right() + 1, corner.x());
    EXPECT_EQ(w.appearance_panel()->y(), corner.y() + 6);
    w._toggle_panel();
    EXPECT_FALSE(w.appearance_panel()->isVisible());
    w.hide();
}

}  // namespace
}  // namespace qv::shell
