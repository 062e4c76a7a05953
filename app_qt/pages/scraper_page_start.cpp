// The road from "Başlat" to a running engine runner: the connection check, validation, the plan, the
// session record and the runner with its guarded callbacks; and the runner's reports on the page.
#include <QCheckBox>
#include <QDateTime>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <exception>
#include <thread>

#include "app/common/i18n.h"
#include "app/common/logs.h"
#include "app/common/numbers.h"
#include "app/common/paths.h"
#include "app/countries_cities/countries_cities.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/repair.h"
#include "app/db_manager/sessions.h"
#include "app/scan_plan/scan_places.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/dialogs/scraper_small.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/pages/scraper_widgets.h"

namespace qv::scraper_page {

using namespace qv::ui_kit;
using scraper_manager::ScraperManager;
using scraper_manager::ScraperState;

namespace {

// Turns a string vector into a JSON array in the same order; an empty vector gives []. The session
// record stores its keywords, countries, cities and queries in this form.
Json text_list(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const std::string& s : items) out.push_back(s);
    return out;
}

// Without a session id there is nothing to repair. A failure of the store is printed, not thrown,
// so the finished callback that calls this still goes on to the push and the final status.
void repair_quietly(std::optional<std::int64_t> session_id) {
    if (!session_id) return;
    try {
        db_manager::repair_empty_records(session_id);
    } catch (...) {
        print_failure("repair of empty records");
    }
}

// A pause counts as an end here as well as finishing or cancelling: each of the three repairs and
// pushes the session's records. RUNNING and IDLE do not.
bool ends_a_run(ScraperState state) {
    return state == ScraperState::FINISHED || state == ScraperState::CANCELLED || state == ScraperState::PAUSED;
}

}  // namespace

// ---- the slot and the guards ----

namespace detail {

// The swap happens under the lock and the previous runner is returned, so the caller can dispose
// of it outside the lock. Passing null empties the slot. set_scraper hands the returned runner to
// retire_runner.
std::shared_ptr<ScraperManager> RunSlot::replace(std::shared_ptr<ScraperManager> runner) {
    std::lock_guard lock(mu_);
    std::swap(runner_, runner);
    return runner;
}

// Returns a shared copy, so the caller keeps this runner alive even if the slot is replaced right
// after.
std::shared_ptr<ScraperManager> RunSlot::runner() const {
    std::lock_guard lock(mu_);
    return runner_;
}

// Compares addresses only and takes no ownership. A null pointer matches an empty slot.
bool RunSlot::holds(const ScraperManager* runner) const {
    std::lock_guard lock(mu_);
    return runner_.get() == runner;
}

// nullopt means no runner at all, which is not the same as IDLE. For example, periodic_refresh
// stops re-arming on either.
std::optional<ScraperState> RunSlot::state() const {
    std::lock_guard lock(mu_);
    if (!runner_) return std::nullopt;
    return runner_->state();  // an atomic read: no lock of the runner is taken
}

// The page's session id lives in the slot, apart from the runner. After a continue or a reload,
// the two can name different sessions.
std::optional<std::int64_t> RunSlot::session_id() const {
    std::lock_guard lock(mu_);
    return session_id_;
}

void RunSlot::set_session_id(std::optional<std::int64_t> id) {
    std::lock_guard lock(mu_);
    session_id_ = id;
}

// A holder whose runner address has not been stored yet counts as current. Callbacks fired while
// the runner is still being built therefore pass. After that, only the runner the slot holds
// passes.
bool mgr_is_current(const RunSlot& slot, const LaunchHolder& holder) {
    const ScraperManager* runner = holder.runner.load();
    return runner == nullptr || slot.holds(runner);
}

// Polls every 50 ms on a background worker until the old runner's run thread has ended. Only then
// is this reference released, so the GUI thread never waits on it and the runner is not dropped
// while its thread still runs.
void retire_runner(std::shared_ptr<ScraperManager> runner) {
    if (!runner) return;
    run_bg(
        [runner = std::move(runner)]() mutable {
            while (runner->run_thread_alive()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            runner.reset();
        },
        {}, [](std::exception_ptr, std::string) { print_failure("runner retirement"); }, "qv-retire");
}

// Returns true only when the push function accepted the job. It returns false when there is no
// push function, the session has no records, the push refuses, or anything throws; each refusal or
// exception is logged under SESSION_PUSH. When this returns false, on_done is not called from
// here.
bool push_session_records(const PushFn& push, const IdentityFn& identity,
                          std::int64_t session_id, remote_sync::Completion on_done) {
    if (!push) return false;
    try {
        // Zero records, or a negative count, means nothing is sent and nothing is logged.
        if (db_manager::get_session_count(session_id) <= 0) return false;
        remote_sync::PushArgs args;
        args.session_id = session_id;
        if (const std::optional<Json> session = db_manager::get_session(session_id)) {
            const Json& name = (*session)["name"];
            if (name.is_string()) args.session_name = name.get<std::string>();
            // Keywords and cities come back from the store as text and are parsed. They are set
            // together only when both are arrays.
            try {
                const Json keywords = pyjson::loads(pyjson::text_form((*session)["keywords"]));
                const Json cities = pyjson::loads(pyjson::text_form((*session)["cities"]));
                if (keywords.is_array() && cities.is_array()) {
                    args.keywords = keywords;
                    args.cities = cities;
                }
            } catch (...) {
                // Both lists stay empty when either does not parse.
            }
        }
        // The identity call yields the account key and the machine id as a pair.
        if (identity) std::tie(args.account_key, args.machine_id) = identity();
        args.client_version = std::string(paths::APP_VERSION);
        const std::string tag = "session " + std::to_string(session_id) + ": ";
        // Every failed completion is logged with its session tag, for example "session 42:
        // <error>", before the caller's own callback runs.
        remote_sync::Completion logged = [tag, on_done = std::move(on_done)](std::int64_t count,
                                                                            const std::optional<std::string>& error) {
            if (error) logs::diag_block("SESSION_PUSH", tag + *error);
            if (on_done) on_done(count, error);
        };
        if (push(std::move(args), std::move(logged))) return true;
        logs::diag_block("SESSION_PUSH", tag + "push not started");
    } catch (const std::exception& e) {
        logs::diag_block("SESSION_PUSH", "session " + std::to_string(session_id) + ": " + e.what());
    } catch (...) {
        logs::diag_block("SESSION_PUSH", "session " + std::to_string(session_id) + ": unknown failure");
    }
    return false;
}

// Returns whether the push started. The status callback runs later, from the push's completion,
// and writes a summary unless the guards below hold it back.
bool push_with_status(const std::shared_ptr<const RunSlot>& slot, const PushFn& push, const IdentityFn& identity,
                      std::int64_t session_id, bool keep_status, std::function<void(QString)> status) {
    return push_session_records(
        push, identity, session_id,
        [slot, keep_status, status, session_id](std::int64_t, const std::optional<std::string>& error) {
            // An automatic pause keeps its reason in view, and a running scan owns the status line.
            if (keep_status || slot->state() == ScraperState::RUNNING) return;
            // A runner that carries a pause reason also keeps the line. The runner is read from
            // the slot at completion time, so it may not be the one whose end started this push.
            if (const auto runner = slot->runner(); runner && runner->pause_reason()) return;
            try {
                // The record count is read when the push completes, not when it started.
                const std::int64_t count = db_manager::get_session_count(session_id);
                // An error that begins with REJECTED_PREFIX is not treated as a failure: it shows
                // the success line. Any other error shows the partial line.
                const bool failed = error && error->rfind(remote_sync::REJECTED_PREFIX, 0) != 0;
                if (failed) {
                    // If the pushed-keys lookup throws, sent stays 0 and the line reads "0/120".
                    // The min caps it: with 120 records and 130 pushed keys it reads "120/120".
                    std::int64_t sent = 0;
                    try {
                        sent = static_cast<std::int64_t>(db_manager::get_pushed_keys(session_id).size());
                    } catch (...) {
                    }
                    status(QStringLiteral("⚠  ") +
                           T(qv::tr("{n}/{total} kayıt sunucuya gönderildi; kalanlar bağlantı düzelince otomatik "
                                    "gönderilecek.",
                                    {{"n", numbers::group_comma(std::min(count, sent))},
                                     {"total", numbers::group_comma(count)}})));
                } else {
                    status(QStringLiteral("✓  ") + T(numbers::group_comma(count)) +
                           T(qv::tr(" kayıt başarıyla toplandı.")));
                }
            } catch (...) {
                // The push's status is a courtesy only.
            }
        });
}

// completed_queries may be an integer or a numeric string. An unreadable value gives 0, and
// std::stoll takes a leading number, so "12abc" gives 12. A session without skipped_queries, given
// a positive chunk_size, must have a done count that is a multiple of the chunk or equal to the
// total; otherwise it restarts from 0. Example with chunk 10 and total 25: done 17 gives 0, done
// 20 gives 20. With skipped_queries set, 17 stays 17. Done 40 is clamped to 25.
std::int64_t resume_offset(const Json& session, std::size_t query_count, std::int64_t chunk_size) {
    std::int64_t done = 0;
    try {
        const Json& c = session.contains("completed_queries") ? session["completed_queries"] : Json();
        if (c.is_number_integer()) done = c.get<std::int64_t>();
        else if (c.is_string() && !c.get<std::string>().empty()) done = std::stoll(c.get<std::string>());
    } catch (...) {
        done = 0;
    }
    const auto total = static_cast<std::int64_t>(query_count);
    const bool current_model = session.contains("skipped_queries") && !session["skipped_queries"].is_null();
    if (!current_model && chunk_size > 0 && done % chunk_size != 0 && done != total) return 0;
    return std::clamp<std::int64_t>(done, 0, total);
}

}  // namespace detail

// The new runner goes into the slot, and the one it displaced is handed to retire_runner to be
// released on a worker.
void ScraperPage::set_scraper(std::shared_ptr<ScraperManager> runner) {
    detail::retire_runner(run_->replace(std::move(runner)));
}

// True only while the current runner's run thread is alive. No runner, or an exception, counts as
// not busy.
bool ScraperPage::exit_busy() {
    try {
        const auto runner = run_->runner();
        return runner && runner->run_thread_alive();
    } catch (...) {
        return false;
    }
}

// Multiplies by deps_.timer_scale and never goes below 1 ms. At scale 0.5, 1800 becomes 900; at
// scale 0 every delay becomes 1.
int ScraperPage::scaled(int ms) const { return std::max(1, static_cast<int>(ms * deps_.timer_scale)); }

// ---- start ----

void ScraperPage::warn_scan_running() {
    warn(this, T(qv::tr("Uyarı")),
         T(qv::tr("Şu anda bir tarama çalışıyor. Önce onu durdurun veya bitmesini bekleyin, sonra bu kaydı devam "
                  "ettirin.")));
}

// True means the start must not go on. A launch already under way warns only when say_under_way is
// set. A running scan always warns.
bool ScraperPage::refuse_start(bool say_under_way) {
    if (launch_under_way()) {
        if (say_under_way) warn_scan_running();
        return true;
    }
    if (run_->state() == ScraperState::RUNNING) {
        warn_scan_running();
        return true;
    }
    return false;
}

// A snapshot of the form at call time. The delayed start in ask_count_and_start runs with this
// copy, not with edits made during the delay.
StartForm ScraperPage::read_start_form() const {
    StartForm form;
    form.keywords = slist(kw_text->get_keywords());
    form.cities = slist(get_selected_cities());
    form.districts = slist(get_selected_districts());
    form.country = selected_country;
    form.countries = countries_sel();
    form.unlimited = unlimited_chk->isChecked();
    form.limit = max_entry->text();
    form.mode = scrape_mode();
    return form;
}

void ScraperPage::start() {
    if (shut_down_ || refuse_start()) return;
    check_start(read_start_form());
}

// check_pending is raised before the probe, and on_start_check lowers it on either outcome. A
// missing probe function counts as online.
void ScraperPage::check_start(const StartForm& form) {
    check_pending = true;
    set_progress(QStringLiteral("indeterminate"));
    auto probe = deps_.probe_connection;
    run_bg(
        this, [probe] { return probe ? probe() : true; },
        [this, form](bool online) { on_start_check(form, online, nullptr); },
        [this, form](std::exception_ptr failure, std::string) { on_start_check(form, false, failure); },
        "qv-net-check");
}

// check_pending is cleared before the shutdown test, so a page that is quitting is not left marked
// as checking.
void ScraperPage::on_start_check(const StartForm& form, bool online, std::exception_ptr failure) {
    check_pending = false;
    // The program quits: a late answer starts nothing and shows nothing.
    if (shut_down_) return;
    set_progress(QStringLiteral("determinate"), 0.0);
    if (failure) {
        error(this, T(qv::tr("Hata")), T(what_of(failure)));
        set_status(T(qv::tr("Hazır.")));
        return;
    }
    if (!online) {
        error(this, T(qv::tr("Bağlantı Hatası")), T(qv::tr("İnternet bağlantısı yok. Bağlantıyı kontrol edin.")));
        set_status(T(qv::tr("Hazır.")));
        return;
    }
    after_start_check(form);
}

// The answer is written into the limit fields first, then the form is read. After a scaled 300 ms
// delay, shutdown and any running scan are checked again, since other actions can happen
// meanwhile. A dismissed question (no mode) changes nothing.
void ScraperPage::ask_count_and_start() {
    if (shut_down_ || refuse_start(true)) return;
    CountAnswer answer;
    if (deps_.ask_count) answer = deps_.ask_count(this);
    if (!answer.mode) return;
    if (*answer.mode == QLatin1String("unlimited")) set_unlimited_ui(true, QStringLiteral("0"));
    else set_unlimited_ui(false, QString::number(answer.count));
    const StartForm form = read_start_form();
    after(scaled(300), [this, form] {
        if (shut_down_ || refuse_start(true)) return;
        check_start(form);
    });
}

// Falls back to a one-element list holding selected_country, even when that string is empty.
QStringList ScraperPage::countries_sel() const {
    if (!selected_countries.isEmpty()) return selected_countries;
    return {selected_country};
}

scan_plan::Plan ScraperPage::plan_queries(const std::vector<std::string>& keywords, const QStringList& countries,
                                          const std::vector<std::string>& cities,
                                          const std::vector<std::string>& districts) const {
    return scan_plan::plan_queries(keywords, slist(countries), cities, districts);
}

scan_plan::Workers ScraperPage::decide_concurrency(bool full_mode) const {
    return scan_plan::decide_concurrency(user_concurrency_override, full_mode, deps_.workers);
}

// The checks run in a fixed order: a running scan, the limit, the keywords, then the plan. Each
// failure warns and returns before any session record is created.
void ScraperPage::after_start_check(const StartForm& form) {
    if (shut_down_) return;
    set_progress(QStringLiteral("determinate"), 0.0);
    // A start may be reached from a delayed call: the running scan is never left beside a second one.
    if (run_->state() == ScraperState::RUNNING) {
        refuse_start();
        return;
    }
    // The limit is trimmed before parsing. " 200 " passes as 200; "abc", "0" and "-5" are all
    // refused.
    if (!form.unlimited) {
        const QString text = form.limit.trimmed();
        if (text.isEmpty()) {
            reveal_field(sec_set);
            warn(this, T(qv::tr("Eksik Bilgi")),
                 T(qv::tr("Lütfen kaç işletme çekilmesini istediğinizi belirtin.")) + "\n\n" +
                     T(qv::tr("• Belirli bir sayı girin (örn: 50, 200, 500)")) + "\n" +
                     T(qv::tr("• Ya da \"Tüm kayıtları getir\" seçeneğini işaretleyin.")));
            set_status(QStringLiteral("⚠") + T(qv::tr("  İşletme sayısı girilmedi.")));
            limit_warning_shown_ = true;
            reveal_field(sec_set, max_entry);
            return;
        }
        bool ok = false;
        const qlonglong typed = text.toLongLong(&ok);
        if (!ok || typed <= 0) {
            reveal_field(sec_set);
            warn(this, T(qv::tr("Geçersiz Değer")),
                 T(qv::tr("İşletme sayısı için geçerli bir pozitif tam sayı girin.")) + "\n" + T(qv::tr("Örn: 50, 200, 500")));
            reveal_field(sec_set, max_entry);
            return;
        }
    }
    const std::vector<std::string>& keywords = form.keywords;
    const std::vector<std::string>& cities = form.cities;
    const std::vector<std::string>& districts = form.districts;
    if (keywords.empty()) {
        reveal_field(sec_kw);
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Lütfen en az bir anahtar kelime girin!")));
        reveal_field(sec_kw, kw_text->entry());
        return;
    }
    const std::vector<std::string> countries = slist(form.countries);
    std::vector<std::string> planned_cities = cities;
    // With neither cities nor districts chosen, the plan covers every city of the first selected
    // country, or of form.country when the list is empty.
    if (cities.empty() && districts.empty()) {
        const std::string first = countries.empty() ? form.country.toStdString() : countries.front();
        planned_cities = countries_cities::get_cities(first);
    }
    scan_plan::Plan plan = plan_queries(keywords, form.countries, planned_cities, districts);
    if (plan.queries.empty()) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Sorgu listesi boş!")));
        return;
    }

    // Cleared first, so a grid from an earlier start does not carry over into a plan without one.
    grid_bbox.clear();
    grid_cell.clear();
    // A single foreign city can become a grid scan. When a bounding box is found, the queries are
    // replaced by keyword-only grid queries. An empty box keeps the city plan and leaves no grid.
    if (scan_plan::is_single_foreign_city(countries, planned_cities)) {
        const std::string geo =
            scan_plan::geo_for_location(countries.empty() ? std::string() : countries.front(), planned_cities, districts);
        const std::string box = scan_plan::bbox_from_geo(geo);
        if (!box.empty()) {
            grid_bbox = QString::fromStdString(box);
            grid_cell = QString::fromLatin1(scan_plan::GRID_CELL_KM);
            plan.queries = scan_plan::grid_queries(keywords);
        }
    }
    const bool grid = !grid_bbox.isEmpty();
    const bool full = form.mode != QLatin1String("fast");

    // The estimate uses the worker count chosen for this mode. Any failure here is swallowed.
    try {
        scan_plan::PlanLine line;
        line.countries = countries;
        line.form_cities = cities.size();
        line.planned_cities = planned_cities.size();
        line.districts = districts.size();
        line.plan = plan.summary;
        line.queries = plan.queries.size();
        line.grid = grid;
        line.estimate = query_builder::estimate_duration(static_cast<std::int64_t>(plan.queries.size()),
                                                         decide_concurrency(full).count, form.mode.toStdString());
        scan_plan::append_plan_line(scan_plan::plan_line(line, std::chrono::system_clock::now()));
    } catch (...) {
        // The plan line is a diagnostic only.
    }

    // Keywords cannot be empty at this point, so front() is valid.
    const std::string name = scan_plan::session_name(keywords.front(), std::chrono::system_clock::now());
    scan_plan::FormInput saved;
    saved.country = form.country.toStdString();
    saved.countries = countries;
    saved.cities = cities;
    saved.districts = districts;
    saved.keywords = keywords;
    saved.max_results = form.limit.toStdString();
    saved.unlimited = form.unlimited;
    saved.scrape_mode = form.mode.toStdString();
    // form_state keeps the form as entered: the chosen cities and the raw limit text, even when
    // unlimited. The record's cities column gets the planned cities instead. A continue reads
    // form_state first.
    const Json state = scan_plan::form_state(saved, plan.summary, grid);
    std::int64_t id = 0;
    try {
        id = db_manager::create_session(name, static_cast<std::int64_t>(plan.queries.size()), text_list(keywords),
                                        text_list(countries), text_list(planned_cities), text_list(plan.queries),
                                        grid_bbox.toStdString(), grid_cell.toStdString(), state);
    } catch (const std::exception& e) {
        // The store refused the session: nothing started, the cause shown.
        error(this, T(qv::tr("Hata")), T(e.what()));
        set_status(T(qv::tr("Hazır.")));
        return;
    }
    // The id is set and the table loaded before launching, so the table shows the new session from
    // its first records. A table failure is only printed.
    set_session_id(id);
    try {
        load_viewer_session(id);
    } catch (...) {
        print_failure("results table");
    }
    ScanLaunch launch;
    launch.session_id = id;
    launch.queries = plan.queries;
    launch.unlimited = form.unlimited;
    launch.limit = form.limit;
    launch.full_mode = full;
    launch.country = form.country;
    launch.countries = form.countries;
    launch.cities = cities;
    launch.districts = districts;
    launch.grid_bbox = grid_bbox;
    launch.grid_cell = grid_cell;
    launch_scraper(launch);
}

// Shared by new starts and continues. It turns a ScanLaunch into runner options and guarded
// callbacks, then builds, installs and starts the runner.
void ScraperPage::launch_scraper(const ScanLaunch& launch) {
    using namespace scraper_manager;
    if (shut_down_) return;
    const std::int64_t sid = launch.session_id;
    std::int64_t limit = 0;
    // Unlimited passes 0, and so does a limit text that does not parse.
    if (!launch.unlimited) {
        bool ok = false;
        const qlonglong typed = launch.limit.trimmed().toLongLong(&ok);
        limit = ok ? typed : 0;
    }
    const bool full = launch.full_mode;
    const std::string lang = scan_plan::lang_for_country(launch.country.toStdString());
    std::vector<std::string> countries;
    for (const QString& c : launch.countries)
        if (!c.isEmpty()) countries.push_back(c.toStdString());
    // An empty or all-blank country list falls back to the single country.
    if (countries.empty()) countries.push_back(launch.country.toStdString());
    const scan_plan::RegionHints hints = scan_plan::region_hints(
        launch.country.toStdString(), countries, launch.cities, launch.districts, countries_cities::get_cities("Türkiye"));
    const scan_plan::Workers workers = decide_concurrency(full);
    try {
        const Json sys = deps_.system_info ? deps_.system_info() : Json::object();
        diag("SCAN_START", scan_plan::scan_start_message(workers, sys.value("cpu_count", std::int64_t{0}),
                                                         sys.value("ram_gb", 0.0), lang, hints, countries));
    } catch (...) {
        // A diagnostic line never stops a start.
    }

    // The holder ties these callbacks to this launch. Its runner address is stored only after
    // construction.
    auto holder = std::make_shared<detail::LaunchHolder>();
    holder->session_id = sid;
    const std::shared_ptr<detail::RunSlot> slot = run_;
    // Each callback is wrapped so that, on whichever thread the runner calls it, the call is
    // dropped once the slot holds another runner.
    auto guard = [slot, holder](auto fn) {
        return [slot, holder, fn](auto... args) {
            if (detail::mgr_is_current(*slot, *holder)) fn(std::move(args)...);
        };
    };

    // The guard is checked again on the GUI thread: a report that passed it just before the runner was
    // replaced still arrives there afterwards.
    auto current = [slot, holder] { return detail::mgr_is_current(*slot, *holder); };
    // Each page callback is checked twice: by guard where the runner calls it, and by current()
    // once it reaches the GUI thread.
    Callbacks cb;
    cb.on_progress = guard(ui_cb(this, [this, current](std::int64_t n) {
        if (current()) on_progress(n);
    }));
    cb.on_status = guard(ui_cb(this, [this, current](std::string text) {
        if (current()) set_status(QString::fromStdString(text));
    }));
    cb.on_state_change = guard(ui_cb(this, [this, current](ScraperState state) {
        if (current()) apply_state(state);
    }));
    cb.on_email_found = guard(ui_cb(this, [this, current](std::int64_t id, std::string email) {
        if (current()) on_email_found(id, email);
    }));
    cb.on_enrich_progress =
        guard(ui_cb(this, [this, current](std::int64_t found, std::int64_t tried, std::int64_t pending) {
            if (current()) on_enrich_progress(found, tried, pending);
        }));
    // The final status and the push's result, per end of a run: the result, should it reach the GUI thread
    // first, is not overwritten by the final status.
    auto final_status = ui_cb(this, [this, current](std::int64_t total, ScraperState state,
                                                    std::optional<std::string> reason, std::int64_t dropped,
                                                    bool pushing, std::shared_ptr<bool> result_shown) {
        // If the push result already reached the status line, only the table is refreshed, so the
        // push's message stays in view.
        if (!current()) return;
        if (*result_shown) refresh_after_run();
        else finished_ui(total, state, reason, dropped, pushing);
    });
    // The shared flag belongs to one end of a run. Setting it tells that run's final status to
    // leave the line alone.
    auto push_result = ui_cb(this, [this](std::shared_ptr<bool> result_shown, QString text) {
        *result_shown = true;
        set_status(text);
    });
    auto push = deps_.push;
    auto identity = deps_.push_identity;
    // on_finished is not wrapped in ui_cb. The repair and the push run on the thread that reports
    // the end; only final_status and push_result reach the widgets.
    cb.on_finished = [slot, holder, final_status, push_result, push, identity](std::int64_t total,
                                                                               ScraperState state) {
        // The end of a run always repairs and pushes the finishing runner's own session, which is not
        // necessarily the page's session any more.
        const std::int64_t own = holder->session_id;
        // A runner that is no longer current still repairs its own session. If its state ends a
        // run, it also pushes that session with an empty completion, so no status is written.
        if (!detail::mgr_is_current(*slot, *holder)) {
            // A replaced runner touches no widget.
            repair_quietly(own);
            if (ends_a_run(state)) detail::push_session_records(push, identity, own, {});
            return;
        }
        repair_quietly(own);
        std::optional<std::string> reason;
        std::int64_t dropped = 0;
        // The pause reason and the count of records filtered by region come from the holder's
        // runner. Without a stored runner, the reason is empty and the count is 0.
        if (const ScraperManager* runner = holder->runner.load()) {
            if (state == ScraperState::PAUSED) reason = runner->pause_reason();
            dropped = runner->region_filtered();
        }
        // The final status says the records are being sent only when a push has started.
        auto result_shown = std::make_shared<bool>(false);
        // pushing is true only when the state ends a run and a push actually started. A pause with
        // a reason passes keep_status, so the reason stays in view.
        const bool pushing =
            ends_a_run(state) &&
            detail::push_with_status(slot, push, identity, own, reason.has_value(),
                                     [push_result, result_shown](QString text) { push_result(result_shown, text); });
        final_status(total, state, reason, dropped, pushing, result_shown);
    };

    // Depth, fast_mode and proxies are fixed here. Fast and full mode differ only in email,
    // extra_reviews and the worker count.
    ScraperOptions options;
    options.session_id = sid;
    options.queries = launch.queries;
    options.concurrency = workers.count;
    options.depth = 20;
    options.lang = lang;
    options.email = full;
    options.fast_mode = false;
    options.proxies.clear();
    options.max_results = limit;
    options.extra_reviews = full;
    options.geo = hints.geo;
    options.grid_bbox = launch.grid_bbox.toStdString();
    options.grid_cell = launch.grid_cell.toStdString();
    options.region_provinces = hints.region_provinces;
    options.region_mixed = hints.region_mixed;
    options.resume_completed = launch.resume_completed;

    std::shared_ptr<ScraperManager> runner;
    // The make_runner hook replaces direct construction when set. If construction throws, the
    // error is shown and the slot keeps its previous runner.
    try {
        runner = deps_.make_runner ? deps_.make_runner(std::move(options), std::move(cb))
                                   : std::make_shared<ScraperManager>(std::move(options), std::move(cb));
    } catch (const std::exception& e) {
        error(this, T(qv::tr("Hata")), T(e.what()));
        set_status(T(qv::tr("Hazır.")));
        return;
    }
    // The address is stored before installing, so guards compare against this runner from the
    // moment it sits in the slot. launches_ lets cancel notice a launch made while its question
    // box was open.
    holder->runner.store(runner.get());
    set_scraper(runner);
    ++launches_;
    // Cleared before start, so the first e-mail report does not mix with figures from the previous
    // run.
    clear_email_line();
    runner->start();
    // The first table refresh comes after a scaled 1500 ms. After that, periodic_refresh re-arms
    // itself while a scan runs or is paused.
    refresh_timer->start(scaled(1500));
}

}  // namespace qv::scraper_page
