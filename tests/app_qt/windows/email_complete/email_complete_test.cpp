/*
 * Tests email completion for a saved scraping session. EmailCompleteJob runs an address finder
 * over the session's candidate websites on a named worker thread, writes each address found and
 * counts what it tried and stored, and EmailCompleteModal shows that progress.
 * start_email_completion refuses while the scan page holds the session, reads the candidates at
 * once, probes connectivity on a detached worker, and checks the page again when the answer
 * arrives before opening a window on a new or already running job. Running jobs sit in
 * detail::jobs() keyed by session id; the fixture cancels, waits on and clears them after each
 * test so no worker outlives it.
 */
#include "app_qt/windows/email_complete/email_complete.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/common/i18n.h"
#include "app/common/threads.h"
#include "app/db_manager/businesses.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/shell/main_window.h"
#include "app_qt/support/wait.h"

namespace qv::email_complete {
namespace {

using email_enricher::EnrichOptions;
using email_enricher::Found;
using email_enricher::WorkItem;
using scraper_manager::ScraperState;

// A finder stand-in: visits the items in order, each once the test has released it (or at once with
// `free_run`), reports every item as tried and the items whose website starts with "mail" as found.
struct FakeFinder {
    // Counts how many items the finder may visit. Item i waits until released is above i, so
    // setting it to 1 lets exactly the first item through.
    std::atomic<int> released{0};
    std::atomic<bool> free_run{false};
    std::atomic<int> calls{0};
    std::atomic<bool> throws{false};
    std::atomic<bool> in_flight{false};  // after a stop, a visit still runs until this is cleared
    std::mutex mu;
    // These three fields are filled from the latest call under mu, so a test can check the thread
    // name, worker count and timeout the job passed in.
    std::string thread_name;
    int max_workers = 0;
    double timeout_s = 0;

    EnrichFn fn() {
        // The callable captures this, so the finder object must outlive every job that uses it.
        return [this](const std::vector<WorkItem>& items, const EnrichOptions& options) {
            ++calls;
            {
                std::lock_guard g(mu);
                thread_name = current_thread_name();
                max_workers = options.max_workers;
                timeout_s = options.timeout.count();
            }
            if (throws) throw std::runtime_error("finder broke");
            Found found;
            // A stop is reported only once in_flight is cleared, which lets a test keep a
            // cancelled job busy and watch the window's in-between text.
            const auto stopped = [&] {
                if (!options.should_stop()) return false;
                while (in_flight) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return true;
            };
            for (std::size_t i = 0; i < items.size(); ++i) {
                // Waits for its release one millisecond at a time and checks for a stop on each
                // pass, so a cancel is not stuck behind an item that was never released.
                while (!free_run && released.load() <= static_cast<int>(i)) {
                    if (stopped()) return found;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (stopped()) return found;
                // Each item is reported as tried before any address for it, in item order.
                options.on_tried(items[i].id);
                // rfind at position 0 is a starts-with test: mail-a matches and plain-b does not.
                if (items[i].website.rfind("mail", 0) == 0) {
                    const std::string value = "info@" + items[i].website + ".test";
                    found[items[i].id] = value;
                    options.on_one(items[i].id, value);
                }
            }
            return found;
        };
    }
};

// Records what the store would be asked to write; ids in `missing` are records that no longer exist.
struct FakeStore {
    std::mutex mu;
    std::vector<std::pair<std::int64_t, std::string>> writes;
    std::vector<std::int64_t> missing;
    // -1 matches no candidate, because candidates() numbers ids from 1.
    std::int64_t throws_for = -1;

    WriteEmailFn fn() {
        return [this](std::int64_t id, const std::string& email) {
            // The throw comes before the lock and the record, so a failing id leaves no entry in
            // writes.
            if (id == throws_for) throw std::runtime_error("disk full");
            std::lock_guard g(mu);
            writes.emplace_back(id, email);
            // Returns whether the row still exists: false for ids in missing, which the job then
            // does not count as found.
            return std::find(missing.begin(), missing.end(), id) == missing.end();
        };
    }
    std::size_t count() {
        std::lock_guard g(mu);
        return writes.size();
    }
};

// Ids run 1, 2, 3 and so on, in the order the sites are given.
std::vector<Candidate> candidates(std::initializer_list<const char*> sites) {
    std::vector<Candidate> out;
    std::int64_t id = 1;
    for (const char* site : sites) out.emplace_back(id++, site);
    return out;
}

// The results table as the completion sees it.
class FakeTable : public QObject, public shell::ResultsView {
public:
    std::optional<std::int64_t> session_id() const override { return shown; }
    void update_business_email(std::int64_t id, const std::string& addresses) override {
        updates.emplace_back(id, addresses);
    }
    std::optional<std::int64_t> shown;
    std::vector<std::pair<std::int64_t, std::string>> updates;
};

// The scraping page as the guard sees it: a session and the runner's state.
class FakeScanPage : public QWidget, public shell::Page, public shell::ScanView {
public:
    void shutdown() override {}
    std::optional<std::int64_t> current_session_id() const override { return session; }
    const scraper_manager::ScraperManager* current_scraper() const override { return nullptr; }
    std::optional<ScraperState> runner_state() const override {
        if (throws) throw std::runtime_error("page half built");
        return state;
    }
    std::optional<std::int64_t> session;
    std::optional<ScraperState> state;
    bool throws = false;
};

// For its lifetime, records each message box request and answers true, so no dialog blocks the
// test; the destructor puts the previous hook back.
struct Boxes {
    Boxes() {
        previous = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            seen.push_back(r);
            return true;
        });
    }
    ~Boxes() { ui_kit::set_message_hook(previous); }
    std::vector<ui_kit::MessageRequest> seen;
    ui_kit::MessageHook previous;
};

// Counts only visible top-level completion windows, so a closed window that still awaits deletion
// is left out.
std::vector<EmailCompleteModal*> open_windows() {
    std::vector<EmailCompleteModal*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* modal = qobject_cast<EmailCompleteModal*>(w); modal && modal->isVisible()) out.push_back(modal);
    return out;
}

// The window's title label shows this name as kafe, without the part after the underscore.
Json session_row(std::int64_t id, const char* name = "kafe_20261017_124923") {
    return Json{{"id", id}, {"name", name}, {"status", "interrupted"}};
}

class Completion : public ::testing::Test {
public:
    void SetUp() override {
        ui_kit::init_bridge();
        deps.candidates = [this](std::int64_t session_id) {
            // Records every session id whose candidates are read, so tests can tell whether a read
            // happened at all.
            asked.push_back(session_id);
            if (read_fails) throw std::runtime_error("database is locked");
            return items;
        };
        // The probe runs on a detached worker: it shares only this state with the test.
        deps.online = [probe = probe] {
            while (probe->hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (probe->fails) throw std::runtime_error("no resolver");
            return probe->online.load();
        };
        deps.job.enrich = finder.fn();
        deps.job.write_email = store.fn();
        // A 10 ms refresh makes the window pick up progress quickly.
        deps.refresh_ms = 10;
        page = std::make_unique<QWidget>();
    }
    void TearDown() override {
        // A held probe is released first, or its detached worker would never finish.
        probe->hold = false;
        for (auto& [id, job] : detail::jobs()) {
            // Each job is cancelled and awaited so no worker thread runs into the next test or
            // calls into finder and store after they are destroyed.
            job->cancel();
            EXPECT_TRUE(test::wait_until([&] { return job->done(); }));
        }
        test::wait_until([] { return false; }, 100);  // late probe results land while the fixture lives
        // Jobs are dropped before the windows close. Posted deferred deletions are then run so
        // closed windows are gone before the main window and page are destroyed.
        detail::jobs().clear();
        for (EmailCompleteModal* w : open_windows()) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        main.reset();
        page.reset();
        test::drain_events();
    }

    // A main window whose scraping page is a FakeScanPage.
    FakeScanPage& main_with_scan_page() {
        shell::ShellDeps d;
        d.pages.clear();
        // Keeps a raw pointer to the page the shell builds, so tests can set its session and
        // runner state.
        shell::PageEntry entry{"scraper", "Veri Toplama", {}, [this](shell::MainWindow&) -> QWidget* {
                                   scan_page = new FakeScanPage;
                                   return scan_page;
                               }};
        d.pages.push_back(entry);
        // No tray, a quit that does nothing, and hour-long timers keep the main window from doing
        // its own background work during the test.
        d.tray = [](const shell::TrayActions&) -> std::unique_ptr<shell::Tray> { return nullptr; };
        d.quit_app = [] {};
        d.account_key = [] { return std::string(); };
        d.machine_id = [] { return std::string("machine-1"); };
        d.timing.first_push_ms = d.timing.weekly_repair_ms = d.timing.push_retry_ms = 3600000;
        main = std::make_unique<shell::MainWindow>(std::move(d));
        return *scan_page;
    }

    // Starts over the fake page; the background check comes back later, on the event loop.
    EmailCompleteModal* start(std::int64_t session_id, shell::ResultsView* viewer = nullptr) {
        // Returns nullptr while the probe's answer is pending or when the start is refused; when a
        // job is already running, the window comes back at once.
        return start_email_completion(page.get(), session_row(session_id), viewer, deps);
    }

    CompletionDeps deps;
    FakeFinder finder;
    FakeStore store;
    Boxes boxes;
    // The default candidates have ids 1 to 3; ids 1 and 3 are mail sites and get addresses.
    std::vector<Candidate> items = candidates({"mail-a", "plain-b", "mail-c"});
    std::vector<std::int64_t> asked;
    bool read_fails = false;
    struct Probe {
        std::atomic<bool> hold{false};
        std::atomic<bool> fails{false};
        std::atomic<bool> online{true};
    };
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    std::unique_ptr<QWidget> page;
    std::unique_ptr<shell::MainWindow> main;
    FakeScanPage* scan_page = nullptr;
};

const char* const HELD =
    "Bu kayıt Veri Toplama sayfasında çalışıyor veya duraklatılmış. E-postaları tamamlamak için önce taramayı "
    "bitirin ya da iptal edin.";

// ---- the job ----

TEST(EmailCompleteJob, CountsVisitsAndStoredAddressesOnItsOwnThread) {
    FakeFinder finder;
    finder.free_run = true;
    FakeStore store;
    store.missing = {3};  // deleted while the job ran: its address changes no row
    std::vector<std::pair<std::int64_t, std::string>> reported;
    std::mutex mu;
    // The found callback runs on the job's thread, so it takes the mutex before appending.
    EmailCompleteJob job(42, candidates({"mail-a", "plain-b", "mail-c", "mail-d"}),
                         [&](std::int64_t id, const std::string& email) {
                             std::lock_guard g(mu);
                             reported.emplace_back(id, email);
                         },
                         10, email_enricher::kRequestTimeout, {finder.fn(), store.fn(), {}});
    // Before start, all four candidates count as pending.
    EXPECT_EQ(job.total(), 4);
    EXPECT_EQ(job.pending(), 4);
    job.start();
    ASSERT_TRUE(test::wait_until([&] { return job.done(); }));
    EXPECT_EQ(job.tried(), 4);
    EXPECT_EQ(job.pending(), 0);
    EXPECT_EQ(job.found(), 2);
    EXPECT_FALSE(job.error());
    // Ids 1, 3 and 4 are mail sites, so there are three writes, but the store reports id 3 as
    // missing, so found is 2 and id 3 is never reported.
    EXPECT_EQ(store.count(), 3u);
    EXPECT_EQ(reported, (std::vector<std::pair<std::int64_t, std::string>>{{1, "info@mail-a.test"},
                                                                            {4, "info@mail-d.test"}}));
    // The worker thread's name carries the session id.
    EXPECT_EQ(finder.thread_name, "qv-email-complete-42");
    EXPECT_EQ(finder.max_workers, 10);
    // The timeout reaches the finder as kRequestTimeout, which is 6 seconds.
    EXPECT_DOUBLE_EQ(finder.timeout_s, 6.0);
}

TEST(EmailCompleteJob, AFailedWriteIsSkippedAndAFinderFailureEndsTheJob) {
    FakeFinder finder;
    finder.free_run = true;
    FakeStore store;
    // The write for id 1 throws: the job skips that address, still stores id 2 and ends without an
    // error.
    store.throws_for = 1;
    EmailCompleteJob job(1, candidates({"mail-a", "mail-b"}), {}, 10, email_enricher::kRequestTimeout,
                         {finder.fn(), store.fn(), {}});
    job.start();
    ASSERT_TRUE(test::wait_until([&] { return job.done(); }));
    EXPECT_EQ(job.found(), 1);
    EXPECT_FALSE(job.error());

    // A finder that throws ends the job with the exception message as its error.
    finder.throws = true;
    EmailCompleteJob broken(2, candidates({"mail-a"}), {}, 10, email_enricher::kRequestTimeout,
                            {finder.fn(), store.fn(), {}});
    broken.start();
    ASSERT_TRUE(test::wait_until([&] { return broken.done(); }));
    EXPECT_EQ(broken.error(), std::optional<std::string>("finder broke"));
}

TEST(EmailCompleteJob, AnAddressForADeletedRecordIsNotCountedInTheStore) {
    db_manager::init_db();
    const std::int64_t session = db_manager::create_session("s", 1, Json::array(), Json::array(), Json::array());
    // With no write hook given (the empty second member), the job writes to the database through
    // db_manager, so the test sets up a session with two mail sites.
    ASSERT_TRUE(db_manager::insert_business(session, {{"title", "A"}, {"website", "mail-a"}, {"place_id", "p1"}}));
    ASSERT_TRUE(db_manager::insert_business(session, {{"title", "B"}, {"website", "mail-b"}, {"place_id", "p2"}}));
    std::vector<Candidate> needing = db_manager::get_businesses_needing_email(session);
    ASSERT_EQ(needing.size(), 2u);
    std::sort(needing.begin(), needing.end());
    // The pairs are sorted by id, so shifting the last id by 1000 makes it match no record; its
    // address is written nowhere and not counted.
    needing.back().first += 1000;  // a record that no longer exists

    FakeFinder finder;
    finder.free_run = true;
    EmailCompleteJob job(session, needing, {}, 10, email_enricher::kRequestTimeout, {finder.fn(), {}, {}});
    job.start();
    ASSERT_TRUE(test::wait_until([&] { return job.done(); }));
    EXPECT_EQ(job.tried(), 2);
    EXPECT_EQ(job.found(), 1);
    // Only the record that exists got an address, so one business still needs an email.
    EXPECT_EQ(db_manager::get_businesses_needing_email(session).size(), 1u);
    db_manager::delete_session(session);
}

// ---- the progress window ----

TEST_F(Completion, CancelShowsItsTextsInOrderWithFinalCounters) {
    items = candidates({"mail-a", "plain-b", "mail-c"});
    start(5);
    ASSERT_TRUE(test::wait_until([&] { return !open_windows().empty(); }));
    EmailCompleteModal* w = open_windows().front();
    EXPECT_EQ(w->windowTitle(), "E-postaları tamamla");
    EXPECT_EQ(w->title_label->text(), "kafe");
    EXPECT_EQ(w->bar->maximum(), 3);

    // The visit counts before its address is stored, so a refresh may show the first site without it for
    // a moment: wait for the whole line.
    const QString line = "E-posta: 1 site tarandı · 1 e-posta bulundu · kuyrukta 2";
    // Lets exactly the first candidate through: one tried, mail-a found, two still queued.
    finder.released = 1;
    ASSERT_TRUE(test::wait_until([&] { return w->status->text() == line; })) << w->status->text().toStdString();
    EXPECT_EQ(w->bar->value(), 1);

    // Holds the finder inside its stop check, so the cancelling text can be seen before the job
    // ends.
    finder.in_flight = true;
    w->cancel_btn->click();
    // The button is disabled at once, before the job has stopped.
    EXPECT_FALSE(w->cancel_btn->isEnabled());
    EXPECT_EQ(w->status->text(), "İptal ediliyor… (açık bağlantılar kapanıyor)\n" + line);
    // Waiting 100 ms while the job is held shows that the text does not move on early.
    test::wait_until([] { return false; }, 100);
    EXPECT_EQ(w->status->text(), "İptal ediliyor… (açık bağlantılar kapanıyor)\n" + line);
    finder.in_flight = false;
    ASSERT_TRUE(test::wait_until([&] { return w->status->text().startsWith("İptal edildi."); }));
    EXPECT_EQ(w->status->text(), "İptal edildi.\n" + line);
    // After the cancel completes, the refresh timer is stopped and the session has no running job.
    EXPECT_FALSE(w->timer->isActive());
    EXPECT_EQ(running_job(5), nullptr);
}

TEST_F(Completion, DoneAndErrorHeadsAndCountersGroupedWithCommas) {
    struct Case {
        bool throws;
        int n;
        const char* status;
    } cases[] = {
        {false, 1234, "Tamamlandı.\nE-posta: 1,234 site tarandı · 0 e-posta bulundu · kuyrukta 0"},
        {true, 2, "Hata: finder broke\nE-posta: 0 site tarandı · 0 e-posta bulundu · kuyrukta 2"},
    };
    for (const Case& c : cases) {
        items.clear();
        // Plain sites only, so nothing is found; the 1234 candidates show that counters are
        // grouped with commas.
        for (int i = 0; i < c.n; ++i) items.emplace_back(i + 1, "plain");
        finder.free_run = true;
        finder.throws = c.throws;
        // The window is built directly on a started job, without going through
        // start_email_completion.
        auto job = std::make_shared<EmailCompleteJob>(9, items, FoundFn{}, 10, email_enricher::kRequestTimeout,
                                                      deps.job);
        job->start();
        EmailCompleteModal w(page.get(), session_row(9), job, 10);
        // A stopped timer marks the final state.
        ASSERT_TRUE(test::wait_until([&] { return !w.timer->isActive(); }));
        EXPECT_EQ(w.status->text(), QString::fromUtf8(c.status));
        EXPECT_FALSE(w.cancel_btn->isEnabled());
        if (!c.throws) {
            // The locale is switched only for this check and then set back to Turkish, which the
            // later texts expect.
            i18n::set_locale("en");
            EXPECT_EQ(counter_line(*job), "E-mail: 1,234 sites scanned · 0 e-mails found · 0 in queue");
            i18n::set_locale("tr");
        }
    }
}

// ---- starting ----

TEST_F(Completion, TwoQuickStartsGiveOneJob) {
    // Holding the probe keeps both starts pending, so both of them can try to create the job.
    probe->hold = true;
    EXPECT_EQ(start(5), nullptr);
    EXPECT_EQ(start(5), nullptr);  // both pass the first guard: no job yet
    probe->hold = false;
    ASSERT_TRUE(test::wait_until([&] { return !open_windows().empty(); }));
    test::wait_until([] { return false; }, 200);  // the second check comes back too
    EXPECT_EQ(open_windows().size(), 1u);
    // One finder call shows that the second answer joined the first job instead of starting
    // another, although the candidates were read twice.
    EXPECT_EQ(finder.calls.load(), 1);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_TRUE(boxes.seen.empty());

    // A third start while the job runs opens a second window on the same job at once.
    EmailCompleteModal* again = start(5);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->job(), running_job(5));
    EXPECT_EQ(open_windows().size(), 2u);
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(Completion, ThePageHoldsRuleBeforeAndAfterTheProbe) {
    FakeScanPage& scan = main_with_scan_page();
    struct Case {
        std::optional<std::int64_t> session;
        std::optional<ScraperState> state;
        bool held;
    } cases[] = {
        {5, ScraperState::RUNNING, true},   {5, ScraperState::PAUSED, true},  {5, ScraperState::FINISHED, false},
        {5, ScraperState::CANCELLED, false}, {5, ScraperState::IDLE, false},  {6, ScraperState::RUNNING, false},
        {std::nullopt, ScraperState::RUNNING, false}, {5, std::nullopt, false},
    };
    for (const Case& c : cases) {
        scan.session = c.session;
        scan.state = c.state;
        EXPECT_EQ(scraper_holds_session(5), c.held) << static_cast<int>(c.state.value_or(ScraperState::IDLE));
    }
    // A page that throws while reporting its state counts as not holding the session.
    scan.throws = true;
    EXPECT_FALSE(scraper_holds_session(5));
    scan.throws = false;

    // Held before the probe: the warning, nothing read.
    scan.session = 5;
    scan.state = ScraperState::PAUSED;
    EXPECT_EQ(start(5), nullptr);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].kind, "warn");
    EXPECT_EQ(boxes.seen[0].title, "Uyarı");
    EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(HELD));
    EXPECT_TRUE(asked.empty());

    // Held once the probe comes back: the warning again, no job.
    scan.state = ScraperState::IDLE;
    // The page is idle at start and turns RUNNING while the probe is held, so only the check made
    // after the probe can refuse.
    probe->hold = true;
    start(5);
    scan.state = ScraperState::RUNNING;
    probe->hold = false;
    ASSERT_TRUE(test::wait_until([&] { return boxes.seen.size() == 2; }));
    EXPECT_EQ(boxes.seen[1].text, QString::fromUtf8(HELD));
    // The finder never ran and no job entry was made.
    EXPECT_EQ(finder.calls.load(), 0);
    EXPECT_TRUE(detail::jobs().empty());

    // A scan of another session does not block.
    scan.session = 6;
    start(5);
    ASSERT_TRUE(test::wait_until([&] { return running_job(5) != nullptr; }));
    EXPECT_EQ(boxes.seen.size(), 2u);
}

TEST_F(Completion, NothingStartsWhenItCannotOrNeedNot) {
    struct Case {
        const char* what;
        std::function<void(Completion&)> set;
        QString kind, title, text;
    } cases[] = {
        {"read fails", [](Completion& t) { t.read_fails = true; }, "error", "Hata", "database is locked"},
        {"no candidate", [](Completion& t) { t.items.clear(); }, "info", "Bilgi",
         "Bu kayıtta web sitesi olup e-postası eksik işletme yok."},
        {"offline", [](Completion& t) { t.probe->online = false; }, "error", ui_kit::NO_INTERNET_TITLE, {}},
        {"probe fails", [](Completion& t) { t.probe->fails = true; }, "error", "Hata", "no resolver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets every dependency so each case changes exactly one of them.
        read_fails = false;
        items = candidates({"mail-a"});
        probe->online = true;
        probe->fails = false;
        boxes.seen.clear();
        c.set(*this);
        start(5);
        ASSERT_TRUE(test::wait_until([&] { return !boxes.seen.empty(); }));
        EXPECT_EQ(boxes.seen[0].kind, c.kind);
        EXPECT_EQ(boxes.seen[0].title, c.title);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(boxes.seen[0].text, c.text);
        }
        EXPECT_TRUE(detail::jobs().empty());
    }
}

TEST_F(Completion, APageGoneBeforeTheProbeReturnsStartsNothing) {
    probe->hold = true;
    start(5);
    // The page is destroyed while the probe is held; the probe's answer must then start no job,
    // open no window and show no box.
    page.reset();
    probe->hold = false;
    test::wait_until([] { return false; }, 200);
    EXPECT_TRUE(detail::jobs().empty());
    EXPECT_TRUE(open_windows().empty());
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(Completion, TheTableGetsAddressesOnlyWhileItShowsTheSession) {
    for (const std::optional<std::int64_t> shown : {std::optional<std::int64_t>(5), std::optional<std::int64_t>(6),
                                                    std::optional<std::int64_t>()}) {
        // Jobs are cleared so each pass starts a new job instead of finding the previous one.
        detail::jobs().clear();
        store.writes.clear();
        FakeTable table;
        table.shown = shown;
        finder.free_run = true;
        start(5, &table);
        ASSERT_TRUE(test::wait_until([&] { return detail::jobs().count(5) && detail::jobs()[5]->done(); }));
        // Lets queued table updates arrive before the check.
        test::drain_events();
        EXPECT_EQ(store.count(), 2u);
        // Both addresses are always stored, but only a table showing session 5 receives them.
        if (shown == 5) {
            EXPECT_EQ(table.updates, (std::vector<std::pair<std::int64_t, std::string>>{{1, "info@mail-a.test"},
                                                                                         {3, "info@mail-c.test"}}));
        } else {
            EXPECT_TRUE(table.updates.empty());
        }
    }
}

TEST_F(Completion, AFinishedJobIsReplacedByANewReadOfTheCandidates) {
    finder.free_run = true;
    start(5);
    ASSERT_TRUE(test::wait_until([&] { return detail::jobs().count(5) && detail::jobs()[5]->done(); }));
    const std::shared_ptr<EmailCompleteJob> first = detail::jobs()[5];
    // A finished job stays in jobs() but no longer counts as running.
    EXPECT_EQ(running_job(5), nullptr);

    items = candidates({"plain-b"});
    start(5);
    // A start after completion reads the candidates again and replaces the finished entry with a
    // new job.
    ASSERT_TRUE(test::wait_until([&] { return detail::jobs()[5] != first; }));
    EXPECT_EQ(detail::jobs()[5]->total(), 1);

    ASSERT_TRUE(test::wait_until([&] { return detail::jobs()[5]->done(); }));
    items.clear();
    // An empty read is reported before any probe, so the info box is already there when start
    // returns.
    start(5);
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_EQ(boxes.seen.back().text, "Bu kayıtta web sitesi olup e-postası eksik işletme yok.");
}

}  // namespace
}  // namespace qv::email_complete
