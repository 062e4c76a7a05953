#pragma once
// The e-mail tab: connect one SMTP account, choose the recipients, set the pacing, send to every included
// recipient and keep each campaign in a checkpoint row so a stopped or cut-off run can be continued.
//
// The sender's worker reports through its event queue only; a 100 ms pump drains it on the GUI thread.
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_qt/core/json_metatype.h"
#include "app/common/pyjson.h"
#include "app/email_manager/email_manager.h"
#include "app_qt/core/modal.h"
#include "app_qt/shell/page.h"

class QFrame;
class QLabel;
class QSlider;

namespace qv::ui_kit {
class CollapsibleSection;
class IconLabel;
class KitProgressBar;
class VButton;
}  // namespace qv::ui_kit

namespace qv::email_page {

class RecipientsTable;

// What the page takes from outside; tests and the walk harness replace them.
struct EmailPageDeps {
    // Probes the internet connection within the time-out (seconds); a throw counts as online.
    std::function<bool(double)> check_internet;
    // Makes the page's one sender.
    std::function<std::unique_ptr<EmailManager>()> make_sender;
    // Trusted roots beside the system's (PEM) for the account dialog's test; only tests pass any.
    std::vector<std::string> extra_root_pems;
    // Multiplies the page's own waits (event pump, resume offer, resume connect wait).
    double timer_scale = 1.0;
};
EmailPageDeps default_email_page_deps();

// How long a resume waits for the sender's `connected` or `error`.
inline constexpr int RESUME_CONNECT_WAIT_MS = 30000;

class EmailPage : public QWidget, public shell::Page {
    Q_OBJECT
public:
    explicit EmailPage(QWidget* main = nullptr, EmailPageDeps deps = default_email_page_deps());
    ~EmailPage() override;

    void shutdown() override;

    // ---- hand-overs from the dialogs ----
    void on_connect_callback(const Json& account);
    void on_dataset_saved(const std::string& source_type, std::int64_t source_id);
    void on_editor_saved(const QString& subject, const QString& body, const std::vector<std::string>& attachments);

    // ---- actions (the buttons call these) ----
    void open_smtp_dialog();
    void open_dataset_dialog();
    void open_editor_dialog();
    void open_test_dialog();
    void start_sending();
    void stop_sending();
    void disconnect_account();

    // Runs one tick of the event pump (the timer calls it).
    void poll_events();
    // The start-up offer to continue the newest unfinished campaign.
    void check_resume();

    EmailManager& manager() { return *manager_; }
    QWidget* open_dialog() const { return dialog_.data(); }
    const std::optional<Json>& account() const { return account_; }
    std::optional<std::int64_t> checkpoint_id() const { return checkpoint_id_; }
    bool sending() const { return sending_; }
    // A run is sending, or stopped with the mail under way not yet handled: its rows and list must not move.
    bool run_unfinished() const { return sending_ || stopped_; }
    // A campaign owns the data set: from a start's check and from a resume's "Devam" until its run has ended or
    // the resume has failed.
    bool dataset_fixed() const { return start_guard_ || resuming_.has_value() || run_unfinished(); }

    // Page state, read by the editor, the test dialog and the recipients table.
    std::vector<Json> contacts;
    // Position in `contacts` -> the shown result (success, status, time, email, name).
    std::map<int, Json> send_results;
    // Position in the sender's list -> position in `contacts`.
    std::vector<int> send_index_map;
    std::string source_type = "scraper";
    std::optional<std::int64_t> source_id;
    QString source_name;
    QString subject_template;
    QString body_template;
    std::vector<std::string> attachment_paths;
    int delay_base = 10;
    int delay_random = 5;

    // ---- widgets ----
    QFrame* status_dot = nullptr;
    QLabel* status_label = nullptr;
    QLabel* info_label = nullptr;
    ui_kit::VButton* connect_btn = nullptr;
    ui_kit::VButton* disconnect_btn = nullptr;
    ui_kit::IconLabel* dataset_line = nullptr;
    ui_kit::IconLabel* subject_line = nullptr;
    ui_kit::IconLabel* body_line = nullptr;
    ui_kit::IconLabel* attach_line = nullptr;
    QSlider* base_slider = nullptr;
    QSlider* spread_slider = nullptr;
    QLabel* base_value = nullptr;
    QLabel* spread_value = nullptr;
    QLabel* range_label = nullptr;
    ui_kit::VButton* test_btn = nullptr;
    ui_kit::VButton* dataset_btn = nullptr;
    ui_kit::VButton* editor_btn = nullptr;
    ui_kit::VButton* send_btn = nullptr;
    ui_kit::VButton* stop_btn = nullptr;
    ui_kit::CollapsibleSection* sec_conn = nullptr;
    ui_kit::CollapsibleSection* sec_active = nullptr;
    ui_kit::CollapsibleSection* sec_delay = nullptr;
    ui_kit::CollapsibleSection* sec_actions = nullptr;
    QLabel* count_label = nullptr;
    // Where the recipients table goes.
    QWidget* table_host = nullptr;
    RecipientsTable* recipients = nullptr;
    ui_kit::KitProgressBar* progress_bar = nullptr;
    QLabel* progress_label = nullptr;
    QLabel* counts_label = nullptr;
    QTimer* pump_timer = nullptr;

    // The summary texts of the closed sections.
    QString dataset_summary() const;
    QString range_text() const;

signals:
    void test_result(const qv::Json& data);

private:
    void build_left(QWidget* panel);
    void build_right(QWidget* panel);
    void show_dialog(ui_kit::BaseModal* dialog);
    bool dialog_open() const { return !dialog_.isNull(); }
    void on_delay_changed();
    void refresh_delay_labels();
    void refresh_summaries();
    void reload_table();
    void show_connected(const QString& text);
    void show_disconnected(const QString& text = {});
    void set_dot(const QString& color);
    void restyle_status();
    void update_send_enabled();
    // Probes the connection off the GUI thread, then connects (or shows the no-internet box). `for_resume`: the
    // resume's own connect, which fails the resume when it is refused.
    void connect_with(const Json& account, bool for_resume);
    void load_source();
    // Takes over a checkpoint's source (type and id) as the page's data source.
    void take_source(const Json& checkpoint);
    void finish_start(bool online);
    void handle_event(const EmailEvent& event);
    void handle_result(const Json& data);
    void handle_done(const Json& data);
    // `current`: the error is the connection's now shown; `of_run`: it ends the run's connection.
    void handle_error(const QString& text, bool current, bool of_run);
    void pause_checkpoint();
    // Writes the open checkpoint's position and counts for each result, on the sending thread.
    EmailManager::ResultHook checkpoint_writer() const;
    void resume(const Json& checkpoint);
    void resumed_start();
    void fail_resume();
    int scaled(int ms) const;

    EmailPageDeps deps_;
    std::unique_ptr<EmailManager> manager_;
    QPointer<ui_kit::BaseModal> dialog_;
    std::optional<Json> account_;
    std::optional<std::int64_t> checkpoint_id_;
    // The checkpoint being resumed while its connection comes up.
    std::optional<Json> resuming_;
    QTimer* resume_wait_ = nullptr;
    // Position in the sender's list -> position in the checkpoint's list, and that list's length.
    std::vector<int> checkpoint_positions_;
    int checkpoint_total_ = 0;
    // Recipients of the run under way that the sender has not reported yet: a run ended with none left was
    // complete, whatever was clicked after its last answer.
    std::int64_t run_left_ = 0;
    // The campaign's counts when this run began.
    std::int64_t base_sent_ = 0;
    std::int64_t base_failed_ = 0;
    QString dot_color_ = "red";
    QString status_color_ = "sub";
    // The connection whose events report the run: late events of an older one never touch it.
    std::uint64_t run_connection_ = 0;
    bool sending_ = false;
    bool stopped_ = false;
    bool start_guard_ = false;
    bool in_poll_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The page's factory for the frame's tab table.
QWidget* make_email_page(QWidget* main);

}  // namespace qv::email_page
