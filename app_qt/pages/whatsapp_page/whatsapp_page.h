#pragma once
// The WhatsApp tab: the connection to the gateway and the account, a summary of what the next campaign
// sends to whom, and the live dashboard with the recipient table (the prepared preview of the chosen
// source, or one stored campaign), its chips, counters and progress.
//
// All page state lives on the GUI thread. Loading, preparing, account refreshes and exclusion writes run
// on named background threads with copied inputs; their results come back through the bridge and are
// dropped when they are stale (another client, a newer preparation) or the page is gone.
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/common/pyjson.h"
#include "app/whatsapp_api/engine/gateway.h"
#include "app/whatsapp_api/engine/poller.h"
#include "app/whatsapp_api/recipients/recipients.h"
#include "app_qt/pages/whatsapp_page/modal_runner.h"
#include "app_qt/shell/page.h"

class QFrame;
class QLabel;
class QTableWidget;
class QTableWidgetItem;

namespace qv::ui_kit {
class CollapsibleSection;
class FlowLayout;
class KitProgressBar;
class KitTable;
class MenuButton;
class ToastBar;
class VButton;
}  // namespace qv::ui_kit

namespace qv::whatsapp_api::engine {
class CampaignEngine;
}

namespace qv::whatsapp_page {

class Stat;

inline constexpr int PAGE_SIZE = 200;
inline constexpr int MAX_DYNAMIC_COLS = 4;

// The page's own waits; tests shrink them.
struct PageTiming {
    int credit_ms = 300000;  // periodic credit refresh
    int resize_ms = 150;     // resize debounce
    int resume_ms = 900;     // the resume check after construction; negative: none
    int shutdown_ms = 3000;  // how long shutdown waits for a stopping campaign
    int sync_step_ms = 1000; // one second of the template sync's countdown
};

// The gateway handle for a key: the client library's table and a client made by its make_api. Throws when
// the client refuses the key.
using GatewayMaker = std::function<whatsapp_api::engine::Gateway(const std::string& key)>;
// A maker on a library's table and the `gateway_host` setting; a non-empty `ca_file` (PEM) replaces the
// system's trust store.
GatewayMaker gateway_maker(std::function<const client::Table*()> table, std::string ca_file);
// gateway_maker on the library beside the program.
GatewayMaker program_gateway_maker(std::string ca_file);
// The function table of the client library beside the program; none when it cannot be loaded.
const client::Table* program_table();

// What the page takes from outside; tests and the walk replace them.
struct WhatsAppPageDeps {
    // Empty: program_gateway_maker(ca_file).
    GatewayMaker make_gateway;
    // Trust anchors (PEM file) for the program's maker; empty: the system store.
    std::string ca_file;
    // The table for the daily cap's tiers while there is no client; empty: program_table.
    std::function<const client::Table*()> table;
    // The page's clock (the campaign name's time, the preparation's windows); the system clock when null.
    Clock* clock = nullptr;
    PageTiming timing;
    whatsapp_api::engine::PollerTiming poller_timing;
    // Runs on the preparation's worker before it starts, with the preparation's generation (tests hold one).
    std::function<void(std::uint64_t generation)> prep_gate;
    // Runs on a source load's worker once the source is read, before the rows go to the page (tests hold one).
    std::function<void(const std::string& type, std::int64_t id)> load_gate;
    // Receives each dialog built by run_modal instead of exec(), and gives its result code.
    ModalDriver modal_driver;
    // Trust anchors (PEM file) for header-media preview downloads; empty: the system store.
    std::string media_ca_file;
    // Header-media previews may come from loopback (tests' servers); never in the program.
    bool media_allow_loopback = false;
};
WhatsAppPageDeps default_whatsapp_page_deps();

// One drawn table row.
struct DrawnRow {
    std::int64_t seq = 0;
    QString phone;
    Json data;  // the row's data map
    QString status;
    QString color;
    QString time;
    bool excluded = false;
};

class WhatsAppPage : public QWidget, public shell::Page {
    Q_OBJECT
public:
    explicit WhatsAppPage(QWidget* main = nullptr, WhatsAppPageDeps deps = default_whatsapp_page_deps());
    ~WhatsAppPage() override;

    // Stops the sending campaign (waiting at most timing.shutdown_ms), the status poller and the timers.
    void shutdown() override;

    // ---- account and connection ----
    std::vector<std::string> pnids() const;
    Json numbers_selected() const;
    void refresh_account(bool show_errors = false);
    void set_balance(std::optional<double> b);
    void refresh_conn_card();
    void refresh_summary();
    void load_api();
    void save_selection();
    std::int64_t effective_cap() const;
    int ceiling() const;
    std::string default_campaign_name() const;
    // The periodic credit refresh (the timer calls it).
    void refresh_credit_tick();

    // ---- table ----
    // Loads a source; only the load asked for last changes the page.
    void set_source(const std::string& type, std::int64_t id, bool quiet = false);
    // A load of this source still running will change nothing (its list was deleted); the table shows
    // again what it showed.
    void drop_load(const std::string& type, std::int64_t id);
    // True while a source load runs, also one whose result will be dropped (tests wait on it).
    bool loading() const { return loads_running_ > 0; }
    std::function<whatsapp_api::recipients::ResolvedParams(const Json& row)> param_fn() const;
    void reprepare(std::function<void()> after = {});
    void render();
    void show_campaign(std::int64_t cid);
    void show_preview();
    static std::string camp_status_text(const Json& status);
    void apply_counts(const Json& counts);
    // A campaign row's status changed: its cells on the current page follow.
    void update_row(std::int64_t seq, const QString& status, const QString& color, const Json& time);
    bool locked();
    void on_double_click(int row);
    void on_header_click(int column);
    void select_all();
    void select_none();
    void invert_selection();
    void start_from_row();
    // "Dışa Aktar": "xlsx" or "csv".
    void export_table(const std::string& format);
    // The number of dynamic columns that fit the table now.
    int fitting_count() const;

    // ---- dialogs ----
    void open_dialog(Dialog which);
    int run_modal(const DialogFactory& build);
    // Runs a dialog opened over the open one (the pre-flight's self-test, the reports dialog's retry
    // pre-flight) the way run_modal does: through the driver when there is one, else exec().
    int run_nested(Modal& dialog);
    QWidget* open_modal() const { return dialog_.data(); }
    // The sending flow's buttons.
    void do_bulk_send();
    void do_stop();
    // Starts or resumes a stored campaign (reports dialog, resume offer, quota timer); refuses with its own
    // message while a campaign of the page is being made or sends.
    void start_campaign(std::int64_t cid);
    // Starts the engine on a campaign; false (after telling the user) when it could not start.
    bool start_now(std::int64_t cid);
    // Engine and poller events, on the GUI thread.
    void on_engine_event(const std::string& event, const Json& data);
    // The steps of a send: the checks on a worker, the pre-flight dialog, creation and start.
    void bulk_checks();
    void preflight(const QString& optout_err = {});
    void launch(std::optional<std::int64_t> limit, const std::string& name);
    void set_sending(bool on);
    void on_done(std::int64_t cid, const std::string& status, const std::string& reason, const std::string& message);
    // Arms the single-shot resume at 00:05 of the next day by the page's clock.
    void schedule_quota_resume(std::int64_t cid);
    // "Durumları Güncelle": pulls the viewed campaign's delivery statuses.
    void sync_view_campaign();
    // Pauses campaigns an earlier run left running and offers the unfinished ones.
    void check_resume();

    bool engine_running() const;
    // True while a campaign of the page is being created ("Kampanya hazırlanıyor…") or sends.
    bool campaign_busy() const;
    // While a campaign is being created or sends (or an engine still runs), says so and gives true.
    bool refuse_while_sending();
    // The data set and the message belong to a campaign being created or sent: while there is one, shows
    // the table's refusal over `over` (the page when null) and gives true.
    bool refuse_choice_change(QWidget* over = nullptr);
    // The page's clock (the dialogs' "now" too).
    const Clock& clock() const;
    // A gateway handle for a typed key, made as the page makes its own (same trust anchors); throws when
    // the key is refused.
    whatsapp_api::engine::Gateway make_gateway(const std::string& key) const;
    // The page's waits and seams, for its dialogs.
    const PageTiming& timing() const { return deps_.timing; }
    const std::string& media_ca_file() const { return deps_.media_ca_file; }
    bool media_allow_loopback() const { return deps_.media_allow_loopback; }
    // The client library's table (key checks, masks, replies): the client's, else the page's fallback;
    // none when no library loads.
    const client::Table* client_table() const;

    // ---- state (the dialogs read and set these directly) ----
    QWidget* main = nullptr;
    std::optional<whatsapp_api::engine::Gateway> api;
    std::unique_ptr<whatsapp_api::engine::StatusPoller> poller;
    std::unique_ptr<whatsapp_api::engine::CampaignEngine> engine;
    Json account = Json::object();
    Json numbers = Json::array();
    std::optional<double> balance;
    std::string conn_state = "none";
    std::string conn_error;
    Json source;  // null or {type, id, name}
    std::string mode = "template";
    Json template_;  // null or the template selection record
    Json mapping = Json::object();
    Json header_media;  // null or the header media record
    std::string freeform_text;
    std::vector<Json> rows;
    std::vector<whatsapp_api::recipients::Prepared> prepared;
    Json summary;  // null until a preparation finished
    std::uint64_t prep_generation = 0;
    std::optional<std::int64_t> view_cid;
    Json view_counts = Json::object();
    int page = 0;
    std::vector<std::string> dyn_cols;  // keys of the dynamic columns in use
    int dyn_fit = 0;                    // the fitting count of the last choice
    int sort_col = -1;
    bool sort_desc = false;
    QString conn_summary;
    QString settings_summary;

    // ---- widgets ----
    ui_kit::ToastBar* test_bar = nullptr;
    ui_kit::CollapsibleSection* sec_conn = nullptr;
    ui_kit::CollapsibleSection* sec_summary = nullptr;
    ui_kit::CollapsibleSection* sec_ops = nullptr;
    QFrame* conn_dot = nullptr;
    QLabel* conn_state_label = nullptr;
    QLabel* key_label = nullptr;
    QLabel* conn_info = nullptr;
    QWidget* badge_box = nullptr;
    ui_kit::FlowLayout* badges = nullptr;
    ui_kit::VButton* refresh_btn = nullptr;
    ui_kit::VButton* api_btn = nullptr;
    QLabel* sum_data = nullptr;
    QLabel* sum_template = nullptr;
    QLabel* sum_media = nullptr;
    QLabel* sum_number = nullptr;
    QLabel* sum_speed = nullptr;
    QLabel* sum_schedule = nullptr;
    ui_kit::VButton* send_settings_btn = nullptr;
    ui_kit::VButton* dataset_btn = nullptr;
    ui_kit::VButton* template_btn = nullptr;
    ui_kit::VButton* test_btn = nullptr;
    ui_kit::VButton* reports_btn = nullptr;
    ui_kit::VButton* send_btn = nullptr;
    ui_kit::VButton* stop_btn = nullptr;
    QLabel* view_label = nullptr;
    QLabel* count_label = nullptr;
    ui_kit::MenuButton* select_menu = nullptr;
    ui_kit::MenuButton* export_menu = nullptr;
    ui_kit::MenuButton* tools_menu = nullptr;
    QWidget* chip_box = nullptr;
    ui_kit::FlowLayout* chips = nullptr;
    ui_kit::KitTable* table = nullptr;
    ui_kit::VButton* prev_btn = nullptr;
    ui_kit::VButton* next_btn = nullptr;
    QLabel* page_label = nullptr;
    ui_kit::KitProgressBar* progress = nullptr;
    QLabel* progress_text = nullptr;
    QLabel* state_text = nullptr;
    std::vector<std::pair<std::string, Stat*>> stats;
    QTimer* credit_timer = nullptr;
    QTimer* resize_timer = nullptr;
    QPointer<QTimer> quota_timer;  // the latest next-day resume
    std::chrono::system_clock::time_point quota_due{};

    Stat* stat(std::string_view key) const;
    // The rows the last drawing put into the table.
    const std::vector<DrawnRow>& drawn() const { return drawn_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build_left(QWidget* panel);
    void build_right(QWidget* panel);
    void on_theme_changed();
    void redraw_dot(const QString& color);
    void rebuild_badges();
    void set_excluded(const std::vector<std::string>& refs, bool excluded);
    void apply_dynamic_columns(const std::vector<const Json*>& data_maps);
    void fill_rows(const std::vector<DrawnRow>& rows);
    void draw_chips();
    void set_preview_counters();
    void quota_resume(std::int64_t cid, std::chrono::system_clock::time_point due);
    // The table's refusal of a choice while a campaign sends.
    void tell_choice_locked(QWidget* over);
    // The table shows the rows of another list than the page's data set: a load of another list runs, or
    // the new list's preparation has not come back yet.
    bool shows_other_list() const;
    Clock& engine_clock() const;

    WhatsAppPageDeps deps_;
    QPointer<QWidget> dialog_;
    QString dot_color_ = "red";
    std::vector<DrawnRow> drawn_;
    std::vector<std::string> shown_cols_;  // the dynamic columns the table has now
    // Exclusion choices whose write has not landed (or failed): reference -> excluded. The preparation
    // applies them over the stored exclusions, so a failed write still holds for this session.
    std::map<std::string, bool> excl_overrides_;
    bool shut_ = false;
    bool stopping_ = false;  // 'Durdur' pressed; the run has not ended yet
    bool creating_ = false;  // a campaign's creation (header upload, freezing the list) runs
    bool sending_ = false;   // a campaign started and the page has not yet taken its end
    std::optional<std::int64_t> sending_cid_;  // the campaign the page started and sends
    // A source: its type and id.
    using SourceKey = std::pair<std::string, std::int64_t>;
    std::uint64_t load_generation_ = 0;
    std::optional<SourceKey> pending_load_;  // the load asked for last, until it lands or is dropped
    int loads_running_ = 0;
    std::optional<SourceKey> prepared_from_;  // the source of the rows in `prepared`
};

// The page's factory for the frame's tab table.
QWidget* make_whatsapp_page(QWidget* main);

}  // namespace qv::whatsapp_page
