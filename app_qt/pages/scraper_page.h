#pragma once
// The scraping tab: the search form on the left (worker pill, keywords, places, settings) and the
// results area with the control bar on the right. This module builds the page, its form state and the
// small rules that tie the form's widgets together; starting, controlling and continuing runs and the
// export actions are operations of the same class that come with their own modules.
#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QStackedWidget>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app/remote_sync/remote_sync.h"
#include "app/scan_plan/scan_plan.h"
#include "app/scraper_manager/scraper_manager.h"
#include "app_qt/dialogs/scraper_small.h"
#include "app_qt/shell/page.h"
#include "app_qt/windows/data_viewer/data_viewer.h"

class QCheckBox;
class QVBoxLayout;

namespace qv::ui_kit {
class CollapsibleSection;
class KitIndeterminateBar;
class KitLineEdit;
class KitProgressBar;
class MenuButton;
class StatusLine;
class VButton;
}  // namespace qv::ui_kit

namespace qv::scraper_widgets {
class BusyToast;
class KeywordChipsWidget;
class MultiSelectDropdown;
}  // namespace qv::scraper_widgets

namespace qv::scraper_page {

inline constexpr double GRID_BBOX_DELTA = 0.11;
inline constexpr const char* GRID_CELL_KM = "5";
inline constexpr int GRID_KEYWORD_CAP = 5;
inline constexpr int PAGE_SIZE = 200;

// Stands in for the results table when the table cannot be built: the word "DataViewer", a total and a
// page of 0, and operations that do nothing but keep the session id.
class ViewerStub : public QWidget {
    Q_OBJECT
public:
    explicit ViewerStub(QWidget* parent = nullptr);
    std::int64_t total = 0;
    int page = 0;
    std::optional<std::int64_t> session_id;
    void load_session(std::optional<std::int64_t> id) { session_id = id; }
    void refresh(bool /*full*/ = false) {}
    void refresh_counters() {}
};

class ScraperPage;

using RunnerFactory = std::function<std::shared_ptr<scraper_manager::ScraperManager>(
    scraper_manager::ScraperOptions options, scraper_manager::Callbacks callbacks)>;

// The AI assistant's proposal: country, city and district (each a text, a list of texts or null), keywords
// and whether to start at once.
using AiApply = std::function<void(const Json& country, const Json& city, const Json& district,
                                   const std::vector<std::string>& keywords, bool auto_start)>;

// The count question's answer: no mode when closed without choosing, else "unlimited" or "limited".
struct CountAnswer {
    std::optional<QString> mode;
    std::int64_t count = 500;
};

// The page's outside facts, replaceable in tests.
struct ScraperPageDeps {
    // The connection probe of a start, run on a worker: false when offline; a throw is an unexpected failure.
    std::function<bool()> probe_connection;
    // Builds the engine runner of a launch (the real runner with its engine hooks and timing by default).
    RunnerFactory make_runner;
    // Starts a session's push; false when nothing was started. Empty: no push.
    std::function<bool(remote_sync::PushArgs args, remote_sync::Completion on_done)> push;
    // The installation's vendor account key and machine id sent with a push (the settings by default).
    std::function<std::pair<std::string, std::string>()> push_identity;
    // Whether an e-mail completion job runs for the session (the completion window's jobs by default).
    std::function<bool(std::int64_t session_id)> email_job_running;
    // Builds the AI assistant dialog, which shows itself; none when it cannot open.
    std::function<QWidget*(QWidget* parent, AiApply on_apply)> open_ai_assistant;
    // The count question, run modally.
    std::function<CountAnswer(QWidget* parent)> ask_count;
    // Where the worker count comes from.
    scan_plan::WorkerSource workers = scan_plan::machine_workers();
    // The results table's reads and detail window (its defaults when empty).
    std::function<data_viewer::DataViewerDeps()> viewer;
    // The past-records window over all sessions for "Eski Kayıtlar", built but not shown; `active` is the
    // running session, whose row offers no action. Empty or none returned: nothing opens.
    std::function<QWidget*(ScraperPage& page, std::optional<std::int64_t> active)> open_old_records;
    // The custom export and the ad-audience export, run modally for one session (their windows by default).
    std::function<void(QWidget* parent, std::int64_t session_id, const QString& base_name)> open_custom_export;
    std::function<void(QWidget* parent, std::int64_t session_id, const QString& platform)> open_audience_export;
    // Multiplies the page's own delays (count question, refreshes); tests shrink it.
    double timer_scale = 1.0;
    // Waits out the pause between a continue's connection check and its launch, then calls `launch`
    // (which does nothing once the page is gone). Empty: a timer of `ms`; tests hold the launch.
    std::function<void(int ms, std::function<void()> launch)> continue_wait;
    // The machine facts for the worker pill (the system detector's map); a failure leaves the pill out.
    std::function<Json()> system_info;
    // The system dialog, run modally; tests answer it.
    std::function<void(QWidget* parent, std::optional<int> current, std::function<void(std::optional<int>)> apply)>
        open_system_dialog;
    // The mode dialog, run modally.
    std::function<void(QWidget* parent, const QString& title, const QString& subtitle,
                       const std::vector<scraper_small::ModeSection>& sections, int height)>
        open_mode_dialog;
};
ScraperPageDeps default_scraper_page_deps();
// The custom export and audience windows for one session, run modally (the defaults of the hooks above).
void open_custom_export_window(QWidget* parent, std::int64_t session_id, const QString& base_name);
void open_audience_export_window(QWidget* parent, std::int64_t session_id, const QString& platform);
// The past-sessions window over the page, shown by the page (the default of `open_old_records`).
QWidget* open_old_records_window(ScraperPage& page, std::optional<std::int64_t> active);

namespace detail {

// The page's current runner and session as the runner's threads read them. Written on the GUI thread only.
// Nothing here calls into a runner while the lock is held: runners report state changes under their own
// lock, and the guards take this one from there.
class RunSlot {
public:
    // Puts `runner` in place and returns the one it replaces.
    std::shared_ptr<scraper_manager::ScraperManager> replace(std::shared_ptr<scraper_manager::ScraperManager> runner);
    // The current runner (GUI thread: a copy held there never outlives the slot's own reference).
    std::shared_ptr<scraper_manager::ScraperManager> runner() const;
    bool holds(const scraper_manager::ScraperManager* runner) const;
    // The current runner's state, or none without a runner.
    std::optional<scraper_manager::ScraperState> state() const;
    std::optional<std::int64_t> session_id() const;
    void set_session_id(std::optional<std::int64_t> id);

private:
    mutable std::mutex mu_;
    std::shared_ptr<scraper_manager::ScraperManager> runner_;
    std::optional<std::int64_t> session_id_;
};

// One launch's runner as its guards see it: empty while the runner is being built.
struct LaunchHolder {
    std::atomic<const scraper_manager::ScraperManager*> runner{nullptr};
    std::int64_t session_id = 0;
};

// True while the holder is empty or holds the slot's current runner.
bool mgr_is_current(const RunSlot& slot, const LaunchHolder& holder);

// Destroys a replaced runner on a worker once its run thread has ended: its destructor joins its threads,
// so it must run neither on the GUI thread nor on one of the runner's own threads.
void retire_runner(std::shared_ptr<scraper_manager::ScraperManager> runner);

using PushFn = std::function<bool(remote_sync::PushArgs, remote_sync::Completion)>;
using IdentityFn = std::function<std::pair<std::string, std::string>()>;

// The session push of a run's end: nothing without records; `on_done` runs on the push worker. A push
// that is refused or fails is written to diag.log. True when a push was started.
bool push_session_records(const PushFn& push, const IdentityFn& identity, std::int64_t session_id,
                          remote_sync::Completion on_done);

// The same, then the push's result through `status` (called on the push worker), unless `keep_status`
// or the slot's runner runs again or shows an automatic pause's reason. True when a push was started.
bool push_with_status(const std::shared_ptr<const RunSlot>& slot, const PushFn& push, const IdentityFn& identity,
                      std::int64_t session_id, bool keep_status, std::function<void(QString)> status);

// The session's saved form state; rebuilt from the older columns and marked "_partial" when missing.
Json parse_form_state(const Json& session);
// "fast" only when the form state says so.
QString mode_from_formstate(const Json& form_state);

// How many stored queries a continued session skips: the processed prefix for sessions that record their
// skipped queries, else the completed count only on a chunk boundary (or equal to the whole list).
std::int64_t resume_offset(const Json& session, std::size_t query_count,
                           std::int64_t chunk_size = 20);

// The comparison form of place names: trimmed, case-folded, the Turkish letters without their marks
// except the circumflex.
QString norm_tr(const QString& text);
// Whether the words of one comparison form are all among the other's; names of 3 letters or fewer never.
bool partial_ok(const QString& a, const QString& b);
// Country names mapped to the country list's names, each kept when it maps to nothing; same shape back.
Json resolve_country_names(const Json& names);

}  // namespace detail

// What one launch runs: the session, its queries and the options of its form, fixed when the scan is started
// or continued. Nothing the form shows afterwards reaches the runner.
struct ScanLaunch {
    std::int64_t session_id = 0;
    std::vector<std::string> queries;
    std::int64_t resume_completed = 0;
    bool unlimited = false;
    // The limit as the form held it: a whole number, else no limit; empty and not unlimited, it is asked
    // for again before a continue (a session saved before the limit was part of the form).
    QString limit;
    bool full_mode = true;
    QString country;        // the primary country
    QStringList countries;  // the selected countries, primary first
    std::vector<std::string> cities;
    std::vector<std::string> districts;
    QString grid_bbox;
    QString grid_cell;
};

// The search form as a start reads it, taken when the start is clicked (or its count question answered):
// nothing the form shows while the connection is checked reaches the start.
struct StartForm {
    std::vector<std::string> keywords;  // in chip order
    std::vector<std::string> cities;    // the chosen cities; none when the whole country is meant
    std::vector<std::string> districts;
    QString country;                    // the primary country
    QStringList countries;              // the selected countries, primary first
    bool unlimited = false;
    QString limit;                      // the limit field's text unchanged
    QString mode;                       // "full" or "fast"
};

class ScraperPage : public QWidget, public shell::Page, public shell::ScanView {
    Q_OBJECT
public:
    explicit ScraperPage(QWidget* main, ScraperPageDeps deps = default_scraper_page_deps());
    ~ScraperPage() override;

    // ---- Page and ScanView ----
    void shutdown() override;
    std::optional<std::int64_t> current_session_id() const override { return run_->session_id(); }
    const scraper_manager::ScraperManager* current_scraper() const override { return run_->runner().get(); }
    bool exit_busy() override;
    shell::ResultsView* results_view() override;

    // ---- state ----
    QWidget* main = nullptr;
    // The current runner (GUI thread) and its replacement; a replaced runner is retired off the GUI thread.
    std::shared_ptr<scraper_manager::ScraperManager> scraper() const { return run_->runner(); }
    void set_scraper(std::shared_ptr<scraper_manager::ScraperManager> runner);
    std::optional<std::int64_t> session_id() const { return run_->session_id(); }
    void set_session_id(std::optional<std::int64_t> id) { run_->set_session_id(id); }
    QString selected_country = QStringLiteral("Türkiye");
    QStringList selected_countries{QStringLiteral("Türkiye")};
    std::optional<int> user_concurrency_override;
    QStringList all_cities_cache;
    QStringList all_districts_cache;
    QString grid_bbox;
    QString grid_cell;
    bool check_pending = false;
    bool ai_busy = false;
    std::vector<QPointer<QWidget>> modals;
    QTimer* refresh_timer = nullptr;
    scraper_widgets::BusyToast* busy = nullptr;

    // ---- widgets ----
    scraper_widgets::KeywordChipsWidget* kw_text = nullptr;
    scraper_widgets::MultiSelectDropdown* country_dropdown = nullptr;
    scraper_widgets::MultiSelectDropdown* city_dropdown = nullptr;
    QWidget* district_box = nullptr;
    scraper_widgets::MultiSelectDropdown* district_dropdown = nullptr;
    ui_kit::KitLineEdit* max_entry = nullptr;
    QCheckBox* unlimited_chk = nullptr;
    std::map<QString, QRadioButton*> mode_radios;
    ui_kit::CollapsibleSection* sec_kw = nullptr;
    ui_kit::CollapsibleSection* sec_loc = nullptr;
    ui_kit::CollapsibleSection* sec_set = nullptr;
    ui_kit::VButton* ai_btn = nullptr;
    ui_kit::VButton* sys_pill = nullptr;
    QWidget* viewer = nullptr;
    ui_kit::VButton* start_btn = nullptr;
    ui_kit::VButton* pause_btn = nullptr;
    ui_kit::VButton* resume_btn = nullptr;
    ui_kit::VButton* cancel_btn = nullptr;
    ui_kit::MenuButton* export_btn = nullptr;
    ui_kit::VButton* old_btn = nullptr;
    ui_kit::KitProgressBar* prog_det = nullptr;
    ui_kit::KitIndeterminateBar* prog_ind = nullptr;
    QStackedWidget* prog_stack = nullptr;
    ui_kit::StatusLine* status_lbl = nullptr;
    QLabel* email_prog_lbl = nullptr;

    // ---- small operations ----
    // A single-shot call bound to the page: never runs after the page is gone.
    void after(int ms, std::function<void()> fn);
    void set_status(const QString& text);
    // "indeterminate" runs the moving bar; anything else shows the determinate bar at round(value × 100).
    void set_progress(const QString& mode, double value = 0.0);
    // Opens the section if closed, then focuses the widget and selects its text.
    void reveal_field(ui_kit::CollapsibleSection* section, QWidget* widget = nullptr);
    // Keeps a non-blocking dialog the page opened; shows it unless it was shown or hidden already.
    void show_modal(QWidget* modal);
    QString scrape_mode() const;
    void set_scrape_mode(const QString& mode);
    void set_unlimited_ui(bool unlimited, const QString& text);
    QStringList get_selected_cities() const;
    QStringList get_selected_districts() const;
    std::int64_t viewer_total() const;
    int viewer_page() const;

    // ---- summaries of the collapsed sections ----
    QString sum_keywords() const;
    QString sum_location() const;
    QString sum_settings() const;

    // ---- form rules ----
    void on_country_dd_change(const QStringList& selected);
    void on_country_change(const QString& country);
    void on_city_dd_change(const QStringList& selected);
    void on_city_select_for_districts();
    void on_unlimited_toggle();
    // Puts the ready text back once the limit its warning asked for is given.
    void drop_fixed_limit_warning();

    // ---- start ----
    // "Başlat": the form as it is now, a connection check on a worker, then after_start_check on the GUI
    // thread. Ignored while a start or continue is on its way.
    void start();
    // Asks how many places to fetch, then starts the form as it was at the answer 300 ms later. Refused with
    // the running-scan warning while a start or continue is on its way.
    void ask_count_and_start();
    // Validation, plan, grid, plan line, session, launch, all of `form`.
    void after_start_check(const StartForm& form);
    StartForm read_start_form() const;
    QStringList countries_sel() const;
    scan_plan::Plan plan_queries(const std::vector<std::string>& keywords, const QStringList& countries,
                                 const std::vector<std::string>& cities,
                                 const std::vector<std::string>& districts) const;
    // Builds and starts the engine runner of `launch`.
    void launch_scraper(const ScanLaunch& launch);
    scan_plan::Workers decide_concurrency(bool full_mode) const;
    // The results table's operations; the table's own failures reach the caller.
    void load_viewer_session(std::int64_t id);
    void refresh_viewer(bool full);
    void refresh_viewer_counters();

    // ---- run control ----
    // "Duraklat", "Devam" and "İptal": the runner's operation on a worker, the button off until the next state.
    // "İptal" is refused while a start or continue is on its way, and after its question when a launch came
    // meanwhile: it reaches only the scan the page showed at the click.
    void pause();
    void resume();
    void cancel();
    // True, after a warning, while an e-mail completion job runs for the session.
    bool email_job_blocks(std::optional<std::int64_t> session_id);
    // The runner's state report from any thread: applied on the GUI thread.
    void on_state_change(scraper_manager::ScraperState state);
    // Pushes one session (the page's own when none is given) and reports the result in the status line
    // unless `keep_status`.
    void push_to_remote(std::optional<std::int64_t> session_id = std::nullopt, bool keep_status = false);

    // ---- continuing a past session ----
    // Continues the newest paused or interrupted session.
    void resume_from_db();
    // Continues `session` (a sessions row): form, table, connection check, then launch_resumed. Refused
    // while a start or another continue is being checked or waits for its launch.
    void resume_session(const Json& session);
    // Resumes the paused runner of the same session, or launches a new runner after the processed queries.
    void launch_resumed(const ScanLaunch& launch);
    // Puts a saved form state back into the form; `on_done` once the places are in.
    void restore_form(const Json& form_state, std::function<void()> on_done = {});
    // The past-records window's edit action: the session's form back, nothing started. Refused while a start
    // or continue is being checked or waits for its launch.
    void load_for_edit(const Json& session);

    // ---- filling the form from the AI assistant ----
    // The AI button: a connection check, then the assistant dialog.
    void open_ai_assistant();
    // Keywords and country now, the places in later steps, then `on_done`; with `auto_start` the count
    // question once the places are in.
    void apply_ai_result(const Json& country, const Json& city, const Json& district,
                         const std::vector<std::string>& keywords, bool auto_start, bool quiet = false,
                         std::function<void()> on_done = {});
    // Cities and districts once the country is in place.
    void apply_ai_location(const Json& country, const Json& city, const Json& district, bool auto_start,
                           bool quiet, std::function<void()> on_done);
    bool select_country_by_name(const Json& names);
    // The number of names found; each adds to the selection.
    int select_cities_by_names(const QStringList& names);
    int select_districts_by_names(const QStringList& names);

    // ---- exports and past records ----
    void export_excel();
    void export_xml();
    void export_pdf();
    // All three formats into one folder.
    void export_all();
    void export_custom();
    void export_google_audience();
    void export_meta_audience();
    void export_old_records();
    // The pre-checks in their order (a session, no other export job, records): the record count, or none
    // after the box that says why not.
    std::optional<std::int64_t> export_count();
    // The save dialog's answer with `ext` appended when missing; none when cancelled.
    std::optional<QString> ask_save(const QString& ext, const QString& label);

    // ---- run reports (GUI thread) ----
    void apply_state(scraper_manager::ScraperState state);
    void on_progress(std::int64_t total_found);
    void on_email_found(std::int64_t business_id, const std::string& email);
    void on_enrich_progress(std::int64_t found, std::int64_t tried, std::int64_t pending);
    // The final status of a run: "sunucuya gönderiliyor" only with `pushing`, the places left out as
    // outside the target provinces when `dropped`.
    void finished_ui(std::int64_t total, scraper_manager::ScraperState state, const std::optional<std::string>& reason,
                     std::int64_t dropped = 0, bool pushing = false);
    // The end of a run: the e-mail line without its queue, the table refreshed in full now and once more
    // a little later.
    void refresh_after_run();
    void periodic_refresh();
    // The e-mail line; its queue only while the scan runs.
    void paint_email_progress();
    // Empties and hides the e-mail line and forgets its counts: a launch starts it afresh, and a past
    // session loaded into the form must not sit above the previous run's figures.
    void clear_email_line();
    std::int64_t email_found = 0, email_tried = 0, email_pending = 0;
    QTimer* email_prog_timer = nullptr;

    // ---- worker pill and dialogs ----
    void open_system_info();
    void refresh_sys_pill();
    // The tone of the pill's text and icon now: "sub" or "amber".
    const QString& sys_pill_tone() const { return pill_tone_; }
    void open_info_modal(const QString& title, const QString& subtitle,
                         const std::vector<scraper_small::ModeSection>& sections, int height = 520);
    void show_mode_info_fast();
    void show_mode_info_full();

private:
    QWidget* build_left();
    QWidget* build_right();
    QWidget* build_sys_pill();
    void build_keywords(QVBoxLayout* layout);
    void build_location(QVBoxLayout* layout);
    void build_settings(QVBoxLayout* layout);
    void style_pill();
    // Whether a start must wait: a check runs or a continue waits for its launch (with the warning when
    // `say_under_way`: a second "Başlat" during its own check is simply ignored), or the current runner is
    // running (with the warning).
    bool refuse_start(bool say_under_way = false);
    // The connection check of a start of `form`, then after_start_check.
    void check_start(const StartForm& form);
    // A start or continue is being checked, or a continue waits for its launch.
    bool launch_under_way() const { return check_pending || continue_waits_; }
    // The warning that a scan runs or is on its way.
    void warn_scan_running();
    void on_start_check(const StartForm& form, bool online, std::exception_ptr failure);
    // A session whose cancel the user confirmed on this page: never continued again, also while the store
    // does not say "cancelled" yet (the runner's cancel runs on a worker). With the box that says so.
    bool refuse_cancelled(std::int64_t session_id);
    // A continue whose connection check failed: buttons per the runner's state, the paused session shown.
    void abort_resume();
    // Selects the districts once the provinces' districts are listed, trying `tries_left` more times.
    void select_districts_when_listed(const QStringList& districts, int tries_left, std::function<void()> on_done);
    void export_one(const QString& ext, const QString& label);
    void export_audience(const QString& platform);
    int scaled(int ms) const;

    ScraperPageDeps deps_;
    // The status line shows the missing-limit warning.
    bool limit_warning_shown_ = false;
    // A continue's check has answered and its launch is still to come.
    bool continue_waits_ = false;
    // The program quits: nothing launches any more.
    bool shut_down_ = false;
    // Counts the launches (a new runner, or the paused runner resumed): a cancel confirmed after one came
    // is not the user's answer about the scan it asked for.
    std::uint64_t launches_ = 0;
    std::set<std::int64_t> cancelled_sessions_;
    std::shared_ptr<detail::RunSlot> run_ = std::make_shared<detail::RunSlot>();
    QString pill_tone_ = QStringLiteral("sub");
};

// The mode dialogs' contents, translated at the time of the call.
std::vector<scraper_small::ModeSection> fast_mode_sections();
std::vector<scraper_small::ModeSection> full_mode_sections();

// The keyword hint: the pieces of the translated hint that do not mention the full-screen button.
QString keyword_hint();

}  // namespace qv::scraper_page
