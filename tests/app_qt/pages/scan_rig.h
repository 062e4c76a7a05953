#pragma once
// The scraping page over the real engine runner, for the page's tests: the connection probe, the count
// question and the message boxes answered, the session push recorded.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/browser_setup/browser_setup.h"
#include "app/db_manager/db_manager.h"
#include "app/system_detector/system_detector.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/pages/scraper_widgets.h"
#include "support/text.h"
#include "tests/app/support/scaled_clock.h"
#include "tests/app/support/standin_engine.h"
#include "tests/app_qt/support/wait.h"

namespace qv::test {

namespace fs = std::filesystem;
namespace db = qv::db_manager;
namespace sm = qv::scraper_manager;
using namespace qv::scraper_page;

// A page whose runner is the real one: the stand-in engine when `engine` is set, else an engine choice
// that declines at once (the run ends IDLE before any engine starts), so only the start is looked at.
struct ScanRig {
    qv::test::TempDir dir;
    qv::test::ScaledClock fast{10};
    sm::EngineProcessState settled;
    bool engine = false;
    bool online = true;
    bool probe_throws = false;
    int probes = 0;
    std::vector<CountAnswer> answers;  // the count question's answers, in turn
    std::size_t asked = 0;
    std::vector<sm::ScraperOptions> options;
    std::vector<std::weak_ptr<sm::ScraperManager>> runners;
    std::vector<ui_kit::MessageRequest> boxes;
    bool answer_yes = false;      // how questions are answered
    // Sees every message box before it is answered, on the GUI thread (as a real box, it may run events).
    std::function<void(const ui_kit::MessageRequest&)> on_box;
    // Connection checks held on their worker until released: a start or continue is then "being checked".
    struct CheckGate {
        std::mutex mu;
        std::condition_variable cv;
        bool hold = false;
        int waiting = 0;  // checks held now
        void pass() {
            std::unique_lock lock(mu);
            ++waiting;
            cv.notify_all();
            cv.wait(lock, [this] { return !hold; });
            --waiting;
        }
        void release() {
            std::lock_guard lock(mu);
            hold = false;
            cv.notify_all();
        }
        int held() {
            std::lock_guard lock(mu);
            return waiting;
        }
    };
    std::shared_ptr<CheckGate> checks = std::make_shared<CheckGate>();
    // With `hold_launch`, a continue whose check answered waits in `held_launches` until the test runs it.
    bool hold_launch = false;
    std::vector<std::function<void()>> held_launches;
    // Lets the held launches go, in the order they came; later ones wait out their time as usual.
    void run_held_launches() {
        hold_launch = false;
        std::vector<std::function<void()>> due;
        due.swap(held_launches);
        for (auto& launch : due) launch();
    }
    std::size_t chunk_size = 20;  // queries per engine run
    std::atomic<bool> email_job{false};
    // The pushes asked for, in order; `push_error` is their completion's error, and a held push never
    // completes (the status it would write stays out).
    mutable std::mutex push_mu;
    std::vector<remote_sync::PushArgs> pushes;
    std::optional<std::string> push_error;
    bool hold_push = false;
    // A push that is not started (no vendor host, no key): refused at once, never completed.
    std::atomic<bool> refuse_push{false};
    std::atomic<int> refused_pushes{0};
    // What the runners report to the page, in the order they report it: status texts, and every running
    // count as "#<n>".
    mutable std::mutex report_mu;
    std::vector<std::string> reports;
    std::vector<std::string> reported() const {
        std::lock_guard lock(report_mu);
        return reports;
    }
    std::vector<remote_sync::PushArgs> pushed() const {
        std::lock_guard lock(push_mu);
        return pushes;
    }
    // Builds the AI assistant dialog; empty: none opens.
    std::function<QWidget*(QWidget* parent, AiApply on_apply)> ai_dialog;
    // The past-records window's stand-in; empty: the page opens none.
    std::function<QWidget*(ScraperPage&, std::optional<std::int64_t>)> old_records;
    ui_kit::MessageHook previous;
    std::unique_ptr<ScraperPage> page;

    explicit ScanRig(Json scenario = Json::object()) {
        ui_kit::init_bridge();
        settled.set_selftest_done();
        db::init_db();
        const fs::path packages = qv::test::standin_engine().parent_path().parent_path() / "browser";
        browser_setup::configure_paths(std::nullopt, std::optional<fs::path>(packages));
        scenario["invocation_log"] = (dir / "invocations.jsonl").string();
        // The places' websites point at a closed loopback port: the live e-mail finder fails fast and never
        // leaves the machine.
        if (!scenario.contains("website_base")) scenario["website_base"] = "http://127.0.0.1:9/";
        qv::test::write_scenario(dir, scenario);
        previous = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            if (on_box) on_box(r);
            return answer_yes;
        });
        make_page();
    }
    // A page over the rig's fakes (again, for a page that follows a closed one over the same store).
    void make_page() {
        ScraperPageDeps deps;
        deps.system_info = [] {
            namespace sd = qv::system_detector;
            const sd::MachineProbe probe = [] {
                return sd::MachineFigures{8, 16ULL * 1024 * 1024 * 1024, 8ULL * 1024 * 1024 * 1024};
            };
            return sd::get_system_info(probe, sd::ENGINE_CURRENT);
        };
        deps.open_system_dialog = [](QWidget*, std::optional<int>, std::function<void(std::optional<int>)>) {};
        deps.open_mode_dialog = [](QWidget*, const QString&, const QString&,
                                   const std::vector<scraper_small::ModeSection>&, int) {};
        deps.probe_connection = [this, gate = checks] {
            gate->pass();
            ++probes;
            if (probe_throws) throw std::runtime_error("soket açılamadı");
            return online;
        };
        deps.workers = {[] { return std::string("current"); }, [](std::string_view) { return 6; },
                        [](std::string_view) { return 8; }};
        deps.make_runner = [this](sm::ScraperOptions opt, sm::Callbacks cb) {
            options.push_back(opt);
            cb.on_status = [this, page_cb = cb.on_status](const std::string& text) {
                {
                    std::lock_guard lock(report_mu);
                    reports.push_back(text);
                }
                if (page_cb) page_cb(text);
            };
            cb.on_progress = [this, page_cb = cb.on_progress](std::int64_t n) {
                {
                    std::lock_guard lock(report_mu);
                    reports.push_back(numbered("#", n));
                }
                if (page_cb) page_cb(n);
            };
            sm::RunnerTiming timing;
            timing.clock = &fast;
            timing.chunk_size = chunk_size;
            auto runner = std::make_shared<sm::ScraperManager>(std::move(opt), std::move(cb), hooks(), timing);
            runners.push_back(runner);
            return runner;
        };
        deps.ask_count = [this](QWidget*) { return answers.at(asked++); };
        deps.open_ai_assistant = [this](QWidget* parent, AiApply on_apply) {
            return ai_dialog ? ai_dialog(parent, std::move(on_apply)) : nullptr;
        };
        deps.push = [this](remote_sync::PushArgs args, remote_sync::Completion done) {
            std::optional<std::string> error;
            {
                std::lock_guard lock(push_mu);
                if (refuse_push) {
                    ++refused_pushes;
                    return false;
                }
                pushes.push_back(args);
                error = push_error;
                if (hold_push) return true;
            }
            if (done) done(static_cast<std::int64_t>(0), error);
            return true;
        };
        deps.push_identity = [] { return std::pair<std::string, std::string>("acct-key", "machine-1"); };
        deps.email_job_running = [this](std::int64_t) { return email_job.load(); };
        deps.timer_scale = 0.05;
        deps.continue_wait = [this](int ms, std::function<void()> launch) {
            if (hold_launch) held_launches.push_back(std::move(launch));
            else QTimer::singleShot(ms, page.get(), std::move(launch));
        };
        deps.open_old_records = [this](ScraperPage& p, std::optional<std::int64_t> active) -> QWidget* {
            return old_records ? old_records(p, active) : nullptr;
        };
        page = std::make_unique<ScraperPage>(nullptr, std::move(deps));
    }
    ~ScanRig() {
        checks->release();
        page.reset();
        // Retired runners end on their worker; none may outlive the clock, the engine state and the folders
        // they point at, so a runner that will not end stops the program here rather than later.
        const bool ended = qv::test::wait_until(
            [this] {
                for (const auto& r : runners)
                    if (!r.expired()) return false;
                return true;
            },
            120000);
        if (!ended) {
            std::fputs("a retired runner did not end\n", stderr);
            std::abort();
        }
        ui_kit::set_message_hook(previous);
        browser_setup::configure_paths();
    }

    sm::EngineHooks hooks() {
        sm::EngineChoice::Setup setup;
        setup.process = &settled;
        sm::EngineHooks h = sm::engine_hooks(std::make_shared<sm::EngineChoice>(setup));
        h.engine_file = [](std::string_view) { return qv::test::standin_engine(); };
        const std::string scenario = (dir / "scenario.json").string();
        h.installer_env = [scenario](std::string_view set, const platform::Environment& base) {
            auto env = browser_setup::engine_env(set, base);
            env[qv::test::SCENARIO_ENV] = scenario;
            return env;
        };
        if (!engine)
            h.choose = [](const std::optional<std::string>&, const sm::EngineRunView&) -> std::optional<std::string> {
                return std::nullopt;
            };
        return h;
    }

    void form(const QStringList& keywords, const QString& limit) {
        page->kw_text->set_keywords(keywords);
        if (limit == QLatin1String("unlimited")) {
            page->unlimited_chk->setChecked(true);
            page->on_unlimited_toggle();
        } else {
            page->max_entry->setText(limit);
        }
    }
    void countries(const QStringList& names, const QStringList& cities = {}) {
        page->country_dropdown->set_selected(names);
        page->on_country_dd_change(names);
        page->city_dropdown->set_selected(cities);
    }
    // Presses "Başlat" and waits for the check's answer to be handled.
    void press_start() {
        page->start_btn->click();
        ASSERT_TRUE(qv::test::wait_until([this] { return !page->check_pending; }));
        qv::test::drain_events();
    }
    // Starts a scan of cafés in Konya on the stand-in engine in the given mode; the page's runner.
    std::shared_ptr<sm::ScraperManager> start_konya_scan(const QString& mode) {
        engine = true;
        form({"kafe"}, "unlimited");
        countries({"Türkiye"}, {"Konya"});
        page->set_scrape_mode(mode);
        press_start();
        return page->scraper();
    }
    Json only_session() {
        const auto all = db::get_all_sessions();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Json() : all.front();
    }
};


}  // namespace qv::test
