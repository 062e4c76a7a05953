/*
 * The bulk e-mail page: an SMTP connection, a recipient data set, subject and body templates with
 * attachments, a random delay between mails, and a recipients table with progress. The dialogs
 * hand their results back through callbacks that are guarded by QPointer. start_sending checks the
 * internet in the background, and finish_start then builds the send list with its index maps,
 * writes a checkpoint row and calls send_bulk with a hook that records each result. A scaled 100
 * ms timer drains the manager's events into handle_event, which keeps display events (current
 * connection) apart from run events (run_connection_). Shortly after construction, check_resume
 * offers to continue an unfinished checkpoint: it reconnects its account and rebuilds the
 * remaining list from the stored recipient ids.
 */
#include "app_qt/pages/email_page.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include "app/common/i18n.h"
#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/db_manager/campaigns.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/dialogs/email_dataset.h"
#include "app_qt/dialogs/email_editor.h"
#include "app_qt/dialogs/email_smtp.h"
#include "app_qt/dialogs/email_test.h"
#include "app_qt/pages/email_table.h"

namespace qv::email_page {

using namespace ui_kit;
namespace db = qv::db_manager;

namespace {

// Short number-to-text helper used by the counts and summaries.
QString N(long long n) { return QString::number(n); }

// True when the value's text is empty or made only of whitespace: both "" and "  " count as blank,
// and such contacts are never sent.
bool blank_value(const Json& value) {
    const std::string text = text_of(value);
    return std::all_of(text.begin(), text.end(), [](unsigned char ch) { return std::isspace(ch) != 0; });
}

bool is_excluded(const Json& contact) { return recipient_excluded(contact); }

// Reads an integer leniently. A float is truncated (3.9 gives 3), and a numeric text is parsed by
// stoll, which reads a leading number ("12x" gives 12). Text that is not a number, or that is out
// of range, gives `fallback`, and so does a missing key or any other type.
std::int64_t int_of(const Json& row, const char* key, std::int64_t fallback = 0) {
    if (!row.contains(key)) return fallback;
    const Json& v = row[key];
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number()) return static_cast<std::int64_t>(v.get<double>());
    if (v.is_string()) {
        try {
            return std::stoll(v.get<std::string>());
        } catch (...) {
            return fallback;
        }
    }
    return fallback;
}

// A missing or null key gives `fallback`, and a number counts as true when it is non-zero. A text
// such as "true" is not read and also gives `fallback`.
bool flag_of(const Json& row, const char* key, bool fallback) {
    if (!row.contains(key) || row[key].is_null()) return fallback;
    const Json& v = row[key];
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    return fallback;
}

// Writes diagnostics into the log under the "EMAIL" block.
void diag(std::string_view text) { logs::diag_block("EMAIL", text); }

// Rethrows the stored exception only to read its message. A null pointer, or an exception not
// derived from std::exception, gives "unknown failure".
std::string what_of(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown failure";
}

// A JSON list read from a stored text; none when the text is missing or not a list.
std::optional<Json> stored_list(const Json& value) {
    // A list that is stored directly as JSON, rather than as text, is not accepted either; parse
    // errors are swallowed and also give none.
    if (!value.is_string()) return std::nullopt;
    try {
        Json list = Json::parse(value.get<std::string>());
        if (list.is_array()) return list;
    } catch (...) {
    }
    return std::nullopt;
}

// A checkpoint's attachment paths whose files still exist; none for an unreadable value.
std::vector<std::string> checkpoint_attachments(const Json& checkpoint) {
    std::vector<std::string> paths;
    if (std::optional<Json> stored = stored_list(checkpoint.value("attachment_paths", Json()))) {
        for (const Json& p : *stored) {
            if (!p.is_string() || p.get<std::string>().empty()) continue;
            std::error_code ec;
            // The error_code overload does not throw, so unreadable paths, missing files and
            // directories are simply dropped from the list.
            if (std::filesystem::is_regular_file(p.get<std::string>(), ec)) paths.push_back(p.get<std::string>());
        }
    }
    return paths;
}

}  // namespace

// The defaults used by the constructor for any dependency the caller left empty.
EmailPageDeps default_email_page_deps() {
    EmailPageDeps deps;
    deps.check_internet = [](double timeout) { return paths::check_internet(timeout); };
    deps.make_sender = [] { return std::make_unique<EmailManager>(); };
    return deps;
}

// Multiplies timer delays by timer_scale, with a floor of 1 ms: a scale of 0.5 turns 100 into 50,
// and a scale of 0.001 turns 100 into 0.1, which is raised to 1.
int EmailPage::scaled(int ms) const { return std::max(1, static_cast<int>(ms * deps_.timer_scale)); }

EmailPage::EmailPage(QWidget* main, EmailPageDeps deps) : QWidget(main), deps_(std::move(deps)) {
    setObjectName("EmailPage");
    // Missing dependencies are filled in before make_sender is called, so manager_ always comes
    // from a set callable.
    if (!deps_.check_internet) deps_.check_internet = default_email_page_deps().check_internet;
    if (!deps_.make_sender) deps_.make_sender = default_email_page_deps().make_sender;
    manager_ = deps_.make_sender();
    page_bg(this, "EmailPage");

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(16, 14, 16, 14);
    root->setSpacing(12);
    auto* left = card();
    left->setFixedWidth(300);
    auto* right = card();
    root->addWidget(left);
    root->addWidget(right, 1);
    build_left(left);
    build_right(right);
    reload_table();

    // Events are drained on a repeating timer; poll_events takes at most 20 per tick.
    pump_timer = new QTimer(this);
    pump_timer->setInterval(scaled(100));
    connect(pump_timer, &QTimer::timeout, this, &EmailPage::poll_events);
    pump_timer->start();

    // The resume watchdog. It is started by resume and stopped by resumed_start or fail_resume,
    // and it gives up only while a resume is still pending.
    resume_wait_ = new QTimer(this);
    resume_wait_->setSingleShot(true);
    connect(resume_wait_, &QTimer::timeout, this, [this] {
        if (resuming_) fail_resume();
    });
    // Runs from the event loop rather than inside the constructor, once the page and its timers
    // exist.
    QTimer::singleShot(scaled(500), this, [this] { check_resume(); });
}

// The flag is cleared before the timer stops. The handlers read alive_ through weak pointers and
// return at once when it has expired, because a message box they open can run long enough for the
// page to be destroyed meanwhile.
EmailPage::~EmailPage() {
    *alive_ = false;
    if (pump_timer) pump_timer->stop();
}

// ---- building ----

void EmailPage::build_left(QWidget* panel) {
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(panel);
    scroll->setObjectName("EmailLeftScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themed(scroll, [] { return QString("QScrollArea#EmailLeftScroll{background:transparent;border:none;}"); });
    auto* inner = new QWidget;
    inner->setObjectName("EmailLeftInner");
    inner->setAttribute(Qt::WA_TranslucentBackground);
    themed(inner, [] { return QString("QWidget#EmailLeftInner{background:transparent;}"); });
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(12, 10, 12, 10);
    col->setSpacing(4);
    scroll->setWidget(inner);
    outer->addWidget(scroll, 1);

    // Wraps a section's body in a themed rounded frame and returns the frame's layout for the
    // rows.
    auto boxed = [](CollapsibleSection* section) {
        auto* box = new QFrame;
        box->setObjectName("EmailSectionBox");
        themed(box, [] {
            return QString("QFrame#EmailSectionBox{background:%1;border:1px solid %2;border-radius:10px;}")
                .arg(c("soft"), c("line"));
        });
        auto* lay = new QVBoxLayout(box);
        lay->setContentsMargins(12, 10, 12, 10);
        lay->setSpacing(6);
        section->body_layout->addWidget(box);
        return lay;
    };

    // Connection
    sec_conn = new CollapsibleSection(T(qv::tr("E-posta Bağlantısı")), "MAIL",
                                      [this] { return status_label ? status_label->text() : QString(); },
                                      QString("email.conn"), true);
    QVBoxLayout* conn = boxed(sec_conn);
    auto* status_row = new QHBoxLayout;
    status_row->setSpacing(8);
    status_dot = new QFrame;
    status_dot->setFixedSize(8, 8);
    status_label = lab(T(qv::tr("Bağlı Değil")), 13, 600, "sub");
    // Styled once now and again on every theme change, because the colours are resolved through
    // c() when the style is set.
    restyle_status();
    on_theme([this] { restyle_status(); }, this);
    status_row->addWidget(status_dot);
    status_row->addWidget(status_label, 1);
    conn->addLayout(status_row);
    info_label = lab({}, 12, 400, "sub", true);
    info_label->hide();
    conn->addWidget(info_label);
    connect_btn = brand_btn(T(qv::tr("SMTP Hesabı Bağla")), "LINK", 32);
    connect(connect_btn, &QPushButton::clicked, this, &EmailPage::open_smtp_dialog);
    conn->addWidget(connect_btn);
    disconnect_btn = soft_btn(T(qv::tr("Bağlantıyı Kes")), "CLOSE", 32, true);
    disconnect_btn->hide();
    connect(disconnect_btn, &QPushButton::clicked, this, &EmailPage::disconnect_account);
    conn->addWidget(disconnect_btn);
    col->addWidget(sec_conn);

    // Active settings
    sec_active = new CollapsibleSection(T(qv::tr("Aktif Ayarlar")), "SETTING", [this] { return dataset_summary(); },
                                        QString("email.active"), true);
    QVBoxLayout* active = boxed(sec_active);
    dataset_line = icon_label("PEOPLE", T(qv::tr("Veri Seti: seçilmedi")), 12, 500, "sub");
    subject_line = icon_label("EDIT", T(qv::tr("Konu: seçilmedi")), 12, 500, "sub");
    body_line = icon_label("DOCUMENT", T(qv::tr("Taslak: seçilmedi")), 12, 500, "sub");
    attach_line = icon_label("FOLDER", T(qv::tr("Ek Dosya: yok")), 12, 500, "sub");
    for (QWidget* w : {static_cast<QWidget*>(dataset_line), static_cast<QWidget*>(subject_line),
                       static_cast<QWidget*>(body_line), static_cast<QWidget*>(attach_line)})
        active->addWidget(w);
    col->addWidget(sec_active);

    // Delay
    sec_delay = new CollapsibleSection(T(qv::tr("Gönderim Gecikmesi")), "STOP_WATCH", [this] {
        // The lower bound is clamped to 3 s: base 5 with spread 4 shows "3-9", and base 10 with
        // spread 5 shows "5-15".
        const int lo = std::max(3, delay_base - delay_random);
        return QString("%1-%2 ").arg(lo).arg(delay_base + delay_random) + T(qv::tr("sn (rastgele)"));
    }, QString("email.delay"), false);
    QVBoxLayout* delay = boxed(sec_delay);
    auto slider_row = [&](const QString& label, QLabel*& value, QSlider*& slider, int lo, int hi, int start) {
        auto* row = new QHBoxLayout;
        row->addWidget(lab(label, 12, 500, "ink"));
        row->addStretch(1);
        value = lab(QString::number(start) + " " + T(qv::tr("sn")), 12, 600, "brand");
        row->addWidget(value);
        delay->addLayout(row);
        slider = new QSlider(Qt::Horizontal);
        slider->setRange(lo, hi);
        slider->setSingleStep(1);
        slider->setValue(start);
        // setValue comes before connect, so building emits no change, and on_delay_changed never
        // runs while spread_slider is still null.
        connect(slider, &QSlider::valueChanged, this, &EmailPage::on_delay_changed);
        delay->addWidget(slider);
    };
    slider_row(T(qv::tr("Temel gecikme")), base_value, base_slider, 3, 120, 10);
    slider_row(T(qv::tr("Rastgele sapma (+/-)")), spread_value, spread_slider, 0, 30, 5);
    range_label = lab({}, 12, 600, "brand");
    delay->addWidget(range_label);
    QString note = T(qv::tr("SMTP sunucusunu yormamak için her e-posta\narasında rastgele süre beklenir."));
    // The label wraps by itself, so the line break in the translated note is turned into a space.
    note.replace('\n', ' ');
    delay->addWidget(lab(note, 11, 400, "mute", true));
    col->addWidget(sec_delay);
    // Called only after both sliders and range_label exist, because it writes to all three.
    refresh_delay_labels();

    // Actions
    sec_actions = new CollapsibleSection(T(qv::tr("İşlem Paneli")), "APPLICATION", {}, QString("email.actions"), true);
    test_btn = soft_btn(T(qv::tr("Test E-posta Gönder")), "SEND", 32);
    dataset_btn = soft_btn(T(qv::tr("Veri Seti Düzenle")), "PEOPLE", 32);
    editor_btn = soft_btn(T(qv::tr("E-posta Düzenleyici")), "EDIT", 32);
    connect(dataset_btn, &QPushButton::clicked, this, &EmailPage::open_dataset_dialog);
    connect(editor_btn, &QPushButton::clicked, this, &EmailPage::open_editor_dialog);
    connect(test_btn, &QPushButton::clicked, this, &EmailPage::open_test_dialog);
    for (VButton* b : {test_btn, dataset_btn, editor_btn}) sec_actions->body_layout->addWidget(b);
    col->addWidget(sec_actions);
    col->addStretch(1);

    // Footer
    outer->addWidget(hline());
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(12, 10, 12, 12);
    footer->setSpacing(8);
    send_btn = brand_btn(T(qv::tr("Toplu Gönder")), "SEND", 34);
    stop_btn = soft_btn(T(qv::tr("Durdur")), "PAUSE", 34, true);
    // Both buttons start disabled; show_connected and update_send_enabled turn sending on, and a
    // run turns stopping on.
    send_btn->setEnabled(false);
    stop_btn->setEnabled(false);
    connect(send_btn, &QPushButton::clicked, this, &EmailPage::start_sending);
    connect(stop_btn, &QPushButton::clicked, this, &EmailPage::stop_sending);
    footer->addWidget(send_btn, 1);
    footer->addWidget(stop_btn, 1);
    outer->addLayout(footer);
}

void EmailPage::build_right(QWidget* panel) {
    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(16, 14, 16, 12);
    col->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->addWidget(lab(T(qv::tr("E-posta Gösterge Paneli")), 15, 600, "ink"));
    top->addStretch(1);
    count_label = lab({}, 12, 500, "sub");
    top->addWidget(count_label);
    col->addLayout(top);

    table_host = new QWidget(panel);
    table_host->setObjectName("EmailTableHost");
    auto* host_layout = new QVBoxLayout(table_host);
    host_layout->setContentsMargins(0, 0, 0, 0);
    // The table is built with a reference to the page and reads its contacts and send_results.
    recipients = new RecipientsTable(*this, table_host);
    host_layout->addWidget(recipients);
    col->addWidget(table_host, 1);
    // The table's select and export buttons are moved into the header row next to the count.
    top->addSpacing(8);
    for (QWidget* w : {static_cast<QWidget*>(recipients->all_btn), static_cast<QWidget*>(recipients->none_btn),
                       static_cast<QWidget*>(recipients->invert_btn), static_cast<QWidget*>(recipients->export_btn)})
        top->addWidget(w);

    col->addWidget(hline());
    progress_bar = new KitProgressBar(panel);
    // The range 0..1000 gives tenths of a percent: handle_result sets ratio×1000, so 41 of 100
    // gives 410.
    progress_bar->setRange(0, 1000);
    progress_bar->setValue(0);
    progress_bar->setFixedHeight(4);
    progress_bar->setTextVisible(false);
    soften_progress(progress_bar);
    col->addWidget(progress_bar);
    auto* lines = new QHBoxLayout;
    progress_label = lab(T(qv::tr("Gönderim bekleniyor")), 12, 500, "sub");
    counts_label = lab({}, 12, 500, "sub");
    lines->addWidget(progress_label, 1);
    lines->addWidget(counts_label);
    col->addLayout(lines);
}

// ---- small displays ----

QString EmailPage::dataset_summary() const {
    // The count includes excluded contacts as long as their e-mail is not blank, so it can be
    // higher than the number that will be sent.
    if (source_name.isEmpty()) return T(qv::tr("Veri Seti: seçilmedi"));
    long long n = 0;
    for (const Json& c : contacts) n += blank_value(c.value("email", Json())) ? 0 : 1;
    return source_name + " · " + N(n);
}

QString EmailPage::range_text() const {
    // Uses the same 3 s floor as the delay section's summary.
    const int lo = std::max(3, delay_base - delay_random);
    return T(qv::tr("Aralık:")) + QString(" %1-%2 ").arg(lo).arg(delay_base + delay_random) +
           T(qv::tr("sn (rastgele)"));
}

void EmailPage::on_delay_changed() {
    delay_base = base_slider->value();
    delay_random = spread_slider->value();
    refresh_delay_labels();
}

void EmailPage::refresh_delay_labels() {
    base_value->setText(QString::number(delay_base) + " " + T(qv::tr("sn")));
    spread_value->setText(QString::number(delay_random) + " " + T(qv::tr("sn")));
    range_label->setText(range_text());
}

void EmailPage::refresh_summaries() {
    if (source_name.isEmpty()) {
        dataset_line->label->setText(T(qv::tr("Veri Seti: seçilmedi")));
    } else {
        long long n = 0;
        for (const Json& c : contacts) n += blank_value(c.value("email", Json())) ? 0 : 1;
        dataset_line->label->setText(T(qv::tr("Veri:")) + " " + source_name + " (" + N(n) + " " + T(qv::tr("email")) +
                                     ")");
    }
    const QString ready = T(qv::tr("hazır")), none = T(qv::tr("seçilmedi"));
    subject_line->label->setText(T(qv::tr("Konu:")) + " " + (subject_template.isEmpty() ? none : ready));
    body_line->label->setText(T(qv::tr("Taslak:")) + " " + (body_template.isEmpty() ? none : ready));
    attach_line->label->setText(T(qv::tr("Ek Dosya:")) + " " +
                                (attachment_paths.empty()
                                     ? T(qv::tr("yok"))
                                     : N(static_cast<long long>(attachment_paths.size())) + " " + T(qv::tr("dosya"))));
}

void EmailPage::reload_table() { recipients->reload_page(); }

void EmailPage::set_dot(const QString& color) {
    dot_color_ = color;
    restyle_status();
}

void EmailPage::restyle_status() {
    // Colours are looked up by role name through c(), so a theme change only needs this to run
    // again.
    status_dot->setStyleSheet(QString("QFrame{background:%1;border-radius:4px;}").arg(c(dot_color_)));
    status_label->setStyleSheet(QString("color:%1;background:transparent;").arg(c(status_color_)));
}

void EmailPage::show_connected(const QString& text) {
    status_label->setText(T(qv::tr("Bağlı")));
    status_color_ = "ink";
    set_dot("green");
    // The info line is hidden when it is empty after the emoji are stripped.
    info_label->setText(strip_emoji(text.isEmpty() ? T(qv::tr("SMTP hazır")) : text));
    info_label->setVisible(!info_label->text().isEmpty());
    connect_btn->hide();
    disconnect_btn->show();
    // A stopped run whose mail under way has not been reported yet still owns the list and its rows.
    send_btn->setEnabled(!run_unfinished());
}

void EmailPage::show_disconnected(const QString& text) {
    status_label->setText(T(qv::tr("Bağlı Değil")));
    status_color_ = "sub";
    set_dot("red");
    info_label->setText(strip_emoji(text));
    info_label->setVisible(!info_label->text().isEmpty());
    connect_btn->show();
    disconnect_btn->hide();
    send_btn->setEnabled(false);
}

void EmailPage::update_send_enabled() {
    send_btn->setEnabled(manager_->state() == EmailState::connected && !run_unfinished());
}

// ---- dialogs ----

void EmailPage::show_dialog(BaseModal* dialog) {
    // Only one dialog is tracked at a time, and the open_* methods refuse while dialog_open() is
    // true. The closed handler clears dialog_ only if it still points at this dialog, and the
    // dialog deletes itself on close.
    dialog_ = dialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    QPointer<EmailPage> self(this);
    connect(dialog, &BaseModal::closed, this, [self, dialog] {
        if (self && self->dialog_ == dialog) self->dialog_.clear();
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void EmailPage::open_smtp_dialog() {
    if (dialog_open()) return;
    // Every dialog callback captures a QPointer, so a callback that arrives after the page is gone
    // does nothing.
    QPointer<EmailPage> self(this);
    email_smtp::SmtpTestOptions options;
    options.extra_root_pems = deps_.extra_root_pems;
    show_dialog(new email_smtp::SmtpConnectModal(
        this,
        [self](const Json& account) {
            if (self) self->on_connect_callback(account);
        },
        options));
}

void EmailPage::open_dataset_dialog() {
    if (dialog_open()) return;
    // Refused while a campaign owns the list; on_dataset_saved checks the same guard again for
    // dialogs opened before a run started.
    if (recipients->dataset_guard()) return;
    QPointer<EmailPage> self(this);
    show_dialog(new email_dataset::EmailDatasetModal(
        this, [self](const std::string& type, std::int64_t id, int, int) {
            if (self) self->on_dataset_saved(type, id);
        }));
}

void EmailPage::open_editor_dialog() {
    if (dialog_open()) return;
    QPointer<EmailPage> self(this);
    // The editor starts from copies of the current contacts, templates and attachments; the page
    // only changes when on_editor_saved runs.
    email_editor::EditorStart start{contacts, subject_template, body_template, attachment_paths};
    show_dialog(new email_editor::EmailEditorModal(
        this, std::move(start),
        [self](const QString& subject, const QString& body, const std::vector<std::string>& attachments) {
            if (self) self->on_editor_saved(subject, body, attachments);
        }));
}

void EmailPage::open_test_dialog() {
    if (dialog_open()) return;
    // The test dialog shares this page's manager; its outcome comes back as a "test_result" event,
    // which handle_event re-emits as a signal.
    show_dialog(new email_test::EmailTestModal(this, *manager_, contacts, subject_template, body_template));
}

// ---- connecting ----

void EmailPage::on_connect_callback(const Json& account) { connect_with(account, false); }

// The connect waits for a background internet probe with a 4-second timeout. A probe that throws,
// or a background failure, counts as online, so only an explicit "offline" answer blocks the
// connect.
void EmailPage::connect_with(const Json& account, bool for_resume) {
    auto probe = deps_.check_internet;
    auto connect_now = [this, account, for_resume](bool online) {
        if (!online) {
            show_no_internet(this);
            // Only the resume's own connect gives it up: the user's connect of another account changes nothing.
            if (for_resume && resuming_) fail_resume();
            return;
        }
        // Defaults when the stored account omits a field: port 587, TLS on, SSL off. connect
        // returns false when another connection is open or still being set up.
        const bool taken = manager_->connect(
            text_of(account.value("smtp_host", Json())), static_cast<int>(int_of(account, "smtp_port", 587)),
            text_of(account.value("email_addr", Json())), text_of(account.value("password", Json())),
            flag_of(account, "use_tls", true), flag_of(account, "use_ssl", false),
            text_of(account.value("display_name", Json())));
        // The page names the account whose connection is up or coming up: a refused connect leaves that one.
        if (taken) {
            // account_ changes only when the manager accepted the connect; checkpoints then record
            // this account's id.
            account_ = account;
        } else if (for_resume) {
            // A resume never sends through another account than its campaign names.
            if (resuming_) fail_resume();
        } else {
            warn(this, T(qv::tr("Uyarı")),
                 T(qv::tr("Başka bir SMTP bağlantısı açık ya da kuruluyor; bu hesap bağlanmadı.")));
        }
    };
    run_bg(
        this,
        [probe] {
            try {
                return probe(4.0);
            } catch (...) {
                return true;
            }
        },
        connect_now, [connect_now](std::exception_ptr, std::string) { connect_now(true); }, "email-net-check");
}

// A running send is stopped first so its checkpoint is paused; account_ is cleared last.
void EmailPage::disconnect_account() {
    if (sending_) stop_sending();
    manager_->disconnect();
    show_disconnected();
    account_.reset();
}

// ---- hand-overs ----

void EmailPage::load_source() {
    // contacts is cleared before any database read, so a throw leaves an empty list, and
    // on_dataset_saved relies on that.
    contacts.clear();
    if (source_type == "imported") {
        source_name = "?";
        // An imported list's name is found by matching its id; without a match the name stays "?".
        for (const Json& list : db::get_all_imported_datasets())
            if (int_of(list, "id", -1) == source_id.value_or(-1)) source_name = T(text_of(list.value("name", Json())));
        // Without an id, no recipients are loaded and the name stays "?".
        if (source_id) contacts = db::get_imported_recipients(*source_id);
    } else {
        source_name = "?";
        if (source_id) {
            if (auto session = db::get_session(*source_id)) source_name = T(text_of(session->value("name", Json())));
            contacts = db::get_email_recipients(*source_id);
        }
    }
}

void EmailPage::on_dataset_saved(const std::string& type, std::int64_t id) {
    // A dialog opened before a campaign took the list hands over nothing while that campaign owns it.
    if (recipients->dataset_guard()) return;
    // Any type other than "imported" is stored as "scraper".
    source_type = type == "imported" ? "imported" : "scraper";
    source_id = id;
    try {
        load_source();
    } catch (const std::exception& e) {
        diag(std::string("data set not read: ") + e.what());
        contacts.clear();
        ui_kit::error(this, T(qv::tr("Hata")), T(e.what()));
    }
    // Results and index maps from a previous run are dropped, because they point at positions in
    // the old contacts.
    send_results.clear();
    send_index_map.clear();
    refresh_summaries();
    recipients->rebuild_columns();
    reload_table();
}

void EmailPage::on_editor_saved(const QString& subject, const QString& body,
                                const std::vector<std::string>& attachments) {
    subject_template = subject;
    body_template = body;
    attachment_paths = attachments;
    refresh_summaries();
}

// ---- starting and stopping ----

void EmailPage::start_sending() {
    // start_guard_ blocks a second click while the probe runs; it is cleared on both the success
    // and the failure path.
    if (start_guard_ || run_unfinished()) return;
    start_guard_ = true;
    send_btn->setEnabled(false);
    auto probe = deps_.check_internet;
    run_bg(
        this,
        [probe] {
            try {
                return probe(4.0);
            } catch (...) {
                return true;
            }
        },
        [this](bool online) { finish_start(online); },
        [this](std::exception_ptr error, std::string) {
            // A failed probe task re-enables sending and shows the error message, without starting
            // anything.
            start_guard_ = false;
            update_send_enabled();
            ui_kit::error(this, T(qv::tr("Hata")), T(what_of(error)));
        },
        "email-send-check");
}

void EmailPage::finish_start(bool online) {
    // The guard is released before the checks, so every early return leaves the page able to start
    // again.
    start_guard_ = false;
    update_send_enabled();
    if (!online) {
        show_no_internet(this);
        return;
    }
    const QString warn_title = T(qv::tr("Uyarı"));
    if (contacts.empty()) return warn(this, warn_title, T(qv::tr("Veri seti seçilmedi.")));
    if (subject_template.isEmpty() || body_template.isEmpty())
        return warn(this, warn_title, T(qv::tr("E-posta konu ve içerik seçilmedi.")));
    if (manager_->state() != EmailState::connected)
        return warn(this, warn_title, T(qv::tr("SMTP bağlı değil. Önce hesap bağlayın.")));

    // Builds the send list from contacts that are not excluded and have an e-mail. index_map[k] is
    // the position in contacts of list item k: for contacts [A(no e-mail), B, C(excluded), D],
    // list is [B, D] and the map is [1, 3].
    Json list = Json::array();
    Json ids = Json::array();
    std::vector<int> index_map;
    for (std::size_t i = 0; i < contacts.size(); ++i) {
        const Json& c = contacts[i];
        if (is_excluded(c) || blank_value(c.value("email", Json()))) continue;
        list.push_back(c);
        ids.push_back(c.value("id", Json()));
        index_map.push_back(static_cast<int>(i));
    }
    if (list.empty()) return warn(this, warn_title, T(qv::tr("E-posta adresi olan kayıt bulunamadı.")));
    const int n = static_cast<int>(list.size());
    if (!confirm(this, T(qv::tr("Onay")),
                 N(n) + " " + T(qv::tr("e-posta gönderilecek.")) + "\n" + T(qv::tr("Devam?"))))
        return;
    // Checked again after the confirm box, because the connection or a run may have changed while
    // it was open.
    if (manager_->state() != EmailState::connected || run_unfinished()) return;

    // A fresh run's checkpoint positions are the identity (0..n-1), and nothing was sent before
    // it, so the base counts are 0.
    send_index_map = std::move(index_map);
    checkpoint_positions_.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) checkpoint_positions_[static_cast<std::size_t>(i)] = i;
    checkpoint_total_ = n;
    run_left_ = n;
    base_sent_ = base_failed_ = 0;
    send_results.clear();

    Json paths = Json::array();
    for (const std::string& p : attachment_paths) paths.push_back(p);
    // The checkpoint stores the recipient ids in send order; resumed_start rebuilds the remaining
    // list from them. The account id is 0 when no account is recorded.
    try {
        checkpoint_id_ = db::create_email_checkpoint(
            source_type, source_id.value_or(0), account_ ? int_of(*account_, "id") : 0, subject_template.toStdString(),
            body_template.toStdString(), n, delay_base, delay_random, nullptr, paths, ids);
    } catch (const std::exception& e) {
        diag(std::string("checkpoint not created: ") + e.what());
        // Without a checkpoint the run still goes ahead: checkpoint_writer then returns an empty
        // hook and nothing can be resumed.
        checkpoint_id_.reset();
    }

    progress_bar->setValue(0);
    progress_label->setText(T(qv::tr("Gönderim başladı...")));
    counts_label->clear();
    send_btn->setEnabled(false);
    stop_btn->setEnabled(true);
    sending_ = true;
    stopped_ = false;
    // Shown once the run is under way: its recipients wait, the others say why they are not sent.
    reload_table();
    // Taken before send_bulk, so every event of this run carries the connection that handle_event
    // compares against.
    run_connection_ = manager_->connection();
    manager_->send_bulk(list, subject_template.toStdString(), body_template.toStdString(), delay_base, delay_random,
                        0, attachment_paths, checkpoint_writer());
}

EmailManager::ResultHook EmailPage::checkpoint_writer() const {
    if (!checkpoint_id_) return {};
    // The sending thread records each result right after the server's answer, before the next mail: a
    // process killed later resumes behind this recipient. The event pump only shows it.
    return [id = *checkpoint_id_, positions = checkpoint_positions_, base_sent = base_sent_,
            base_failed = base_failed_](const Json& data) {
        // The hook captures copies, so a later change to the page's members does not reach a
        // running send. An index outside the map is written as it is.
        const std::int64_t index = int_of(data, "index");
        const std::int64_t cp_pos = index >= 0 && index < static_cast<std::int64_t>(positions.size())
                                        ? positions[static_cast<std::size_t>(index)]
                                        : index;
        // Counts add the earlier runs' totals: a resume with base_sent 30 whose hook reports sent
        // 2 writes 32.
        db::update_email_checkpoint(id, {{"last_sent_index", cp_pos},
                                         {"sent_count", base_sent + int_of(data, "sent")},
                                         {"failed_count", base_failed + int_of(data, "failed")}});
    };
}

void EmailPage::pause_checkpoint() {
    // Does nothing without a checkpoint; a database error is only logged, so stopping and shutting
    // down go on.
    if (!checkpoint_id_) return;
    try {
        db::update_email_checkpoint(*checkpoint_id_, {{"status", "paused"}});
    } catch (const std::exception& e) {
        diag(std::string("checkpoint not paused: ") + e.what());
    }
}

void EmailPage::stop_sending() {
    manager_->stop_sending();
    stop_btn->setEnabled(false);
    progress_label->setText(T(qv::tr("Durduruluyor...")));
    // stopped_ lets handle_done tell a real stop apart from a stop that arrived after the last
    // result.
    sending_ = false;
    stopped_ = true;
    pause_checkpoint();
}

// ---- the event pump ----

void EmailPage::poll_events() {
    // in_poll_ blocks re-entry from a nested event loop, such as a message box opened by a
    // handler.
    if (in_poll_) return;
    in_poll_ = true;
    std::weak_ptr<bool> alive = alive_;
    // At most 20 events per tick, so a burst of results cannot hold up the GUI thread.
    for (int i = 0; i < 20; ++i) {
        std::optional<EmailEvent> event = manager_->next_event();
        if (!event) break;
        try {
            handle_event(*event);
        } catch (const std::exception& e) {
            // Returns without clearing in_poll_, because the page no longer exists; a handler's
            // exception is logged and the loop goes on with the next event.
            if (alive.expired()) return;
            diag("event " + event->name + " failed: " + e.what());
        }
        if (alive.expired()) return;
    }
    in_poll_ = false;
}

void EmailPage::handle_event(const EmailEvent& event) {
    // Only text data becomes the message text; object data is passed on as it is.
    const QString text = event.data.is_string() ? T(event.data.get<std::string>()) : QString();
    // The display follows the connection shown now; the run only its own connection, which may be an older one
    // still finishing its mail after "Bağlantıyı Kes".
    const bool current = event.connection == manager_->connection();
    // run_unfinished is read before the handlers run, so an event that ends the run is still
    // matched to it.
    const bool of_run = run_unfinished() && event.connection == run_connection_;
    if (event.name == "connected") {
        if (!current) return;
        show_connected(text);
        if (resuming_) resumed_start();
    } else if (event.name == "disconnected") {
        if (current) show_disconnected();
    } else if (event.name == "status") {
        if (!current) return;
        info_label->setText(strip_emoji(text));
        info_label->setVisible(!info_label->text().isEmpty());
    } else if (event.name == "error") {
        handle_error(text, current, of_run);
    } else if (event.name == "test_result") {
        // Forwarded as a signal with an object, even when the data is not one.
        emit test_result(event.data.is_object() ? event.data : Json::object());
    } else if (event.name == "result") {
        if (!of_run) return;
        // run_left_ counts the answers still owed; handle_done compares it with 0 to decide
        // whether a stop cut the run short.
        --run_left_;
        handle_result(event.data.is_object() ? event.data : Json::object());
    } else if (event.name == "done") {
        if (of_run) handle_done(event.data.is_object() ? event.data : Json::object());
    }
}

void EmailPage::handle_error(const QString& text, bool current, bool of_run) {
    // The run's checkpoint is paused and then forgotten by the page, so this page does not
    // complete it.
    if (current) show_disconnected();
    // A stopped run ends here too when its worker fails before the run's end: no "done" follows.
    if (of_run) {
        sending_ = false;
        stopped_ = false;
        stop_btn->setEnabled(false);
        progress_label->setText(T(qv::tr("Hata — gönderim kesildi.")));
        pause_checkpoint();
        checkpoint_id_.reset();
        reload_table();
    }
    // Read before the error box, because a "connected" event handled while the box is open can
    // finish or end the resume.
    const bool was_resuming = resuming_.has_value();
    std::weak_ptr<bool> alive = alive_;
    ui_kit::error(this, T(qv::tr("E-posta Hatası")), text);
    if (alive.expired()) return;
    // The resume is abandoned only by an error on the current connection, and only if it is still
    // pending once the box closes.
    if (current && was_resuming && resuming_) fail_resume();
}

void EmailPage::handle_result(const Json& data) {
    const int index = static_cast<int>(int_of(data, "index"));
    const bool success = flag_of(data, "success", false);
    QString status = T(qv::tr("Gönderildi"));
    if (!success) {
        status = T(text_of(data.value("reason", Json())));
        if (status.isEmpty()) status = T(qv::tr("Hata"));
    }
    // index is the position in the sent list; send_index_map turns it into a position in contacts.
    // Without a mapping the raw index is used, and a position outside contacts gives an empty
    // recipient.
    const int pos = index >= 0 && index < static_cast<int>(send_index_map.size())
                        ? send_index_map[static_cast<std::size_t>(index)]
                        : index;
    const Json recipient =
        pos >= 0 && pos < static_cast<int>(contacts.size()) ? contacts[static_cast<std::size_t>(pos)] : Json::object();
    // The name comes from the event, then from the contact's "title", then from its "firma".
    std::string name = text_of(data.value("name", Json()));
    if (name.empty()) name = text_of(recipient.value("title", Json()));
    if (name.empty()) name = text_of(recipient.value("firma", Json()));
    send_results[pos] = {{"success", success},
                         {"status", status.toStdString()},
                         {"time", QDateTime::currentDateTime().toString("HH:mm:ss").toStdString()},
                         {"email", data.value("email", Json(""))},
                         {"name", name}};
    recipients->refresh_position(pos);

    // Progress counts positions of the campaign's whole list.
    const int cp_pos = index >= 0 && index < static_cast<int>(checkpoint_positions_.size())
                           ? checkpoint_positions_[static_cast<std::size_t>(index)]
                           : index;
    // The total comes from the checkpoint, or from the event's total when that is 0, and is at
    // least 1. A resume of a 100-id list whose first remaining id sits at stored position 40 shows
    // "41 / 100 (41%)", and the bar is set to 410.
    const long long total =
        std::max<long long>(1, checkpoint_total_ > 0 ? checkpoint_total_ : int_of(data, "total"));
    const long long done = cp_pos + 1;
    const double ratio = std::clamp(static_cast<double>(done) / static_cast<double>(total), 0.0, 1.0);
    progress_bar->setValue(static_cast<int>(ratio * 1000));
    // The percentage is truncated: 2 of 3 shows 66%.
    progress_label->setText(QString("%1 / %2 (%3%)")
                                .arg(done)
                                .arg(total)
                                .arg(static_cast<long long>(static_cast<double>(done) / total * 100)));
    const std::int64_t sent = int_of(data, "sent"), failed = int_of(data, "failed");
    counts_label->setText(T(qv::tr("Başarılı:")) + QString(" %1  |  ").arg(sent) + T(qv::tr("Başarısız:")) +
                          QString(" %1").arg(failed));
    send_btn->setEnabled(false);
    // After stop_sending, sending_ is false, so later results leave the stop button off.
    stop_btn->setEnabled(sending_);
}

void EmailPage::handle_done(const Json& data) {
    // A stop or disconnect that came after the last answer reached no recipient: the run is complete.
    const bool stopped = stopped_ && run_left_ > 0;
    // Both flags are cleared before update_send_enabled, which reads the run state.
    sending_ = false;
    stopped_ = false;
    update_send_enabled();
    stop_btn->setEnabled(false);
    // Nothing waits any more: the rows without a result say why.
    reload_table();
    const QString sent = N(int_of(data, "sent")), failed = N(int_of(data, "failed"));
    const QString counts = T(qv::tr("Gönderildi:")) + " " + sent + "  |  " + T(qv::tr("Başarısız:")) + " " + failed;
    if (stopped) {
        progress_label->setText(T(qv::tr("Durduruldu — Gönderildi:")) + " " + sent + "  |  " +
                                T(qv::tr("Başarısız:")) + " " + failed);
        // After a real stop the page forgets the checkpoint, which stop_sending already marked
        // paused, so it can be offered again at the next start.
        checkpoint_id_.reset();
        info(this, T(qv::tr("Durduruldu")),
             T(qv::tr("Gönderim durduruldu.")) + "\n" + counts + "\n\n" +
                 T(qv::tr("Uygulama yeniden açıldığında kaldığı yerden devam etmeniz önerilir.")));
        return;
    }
    progress_label->setText(T(qv::tr("Tamamlandı — Gönderildi:")) + " " + sent + "  |  " + T(qv::tr("Başarısız:")) +
                            " " + failed);
    // A run that was finished, or stopped after its last answer, completes its checkpoint, which
    // is then no longer offered.
    if (checkpoint_id_) {
        try {
            db::complete_email_checkpoint(*checkpoint_id_);
        } catch (const std::exception& e) {
            diag(std::string("checkpoint not completed: ") + e.what());
        }
        checkpoint_id_.reset();
    }
    info(this, T(qv::tr("Tamamlandı")),
         T(qv::tr("Toplam:")) + " " + N(int_of(data, "total")) + "\n" + T(qv::tr("Gönderildi:")) + " " + sent + "\n" +
             T(qv::tr("Başarısız:")) + " " + failed);
}

// ---- resuming ----

void EmailPage::check_resume() {
    try {
        // Only the first active checkpoint is offered in one start.
        const std::vector<Json> active = db::get_active_email_checkpoints();
        if (active.empty()) return;
        const Json& cp = active.front();
        const std::int64_t id = int_of(cp, "id");
        const std::int64_t sent = int_of(cp, "sent_count"), failed = int_of(cp, "failed_count");
        // For example, total 100 with 30 sent and 5 failed leaves 65. A count of 0 or less means
        // nothing is left, so the row is completed without asking.
        const std::int64_t remaining = int_of(cp, "total_contacts") - sent - failed;
        if (remaining <= 0) {
            db::complete_email_checkpoint(id);
            return;
        }
        std::weak_ptr<bool> alive = alive_;
        const bool yes = confirm(this, T(qv::tr("Devam")),
                                 T(qv::tr("Tamamlanmamış e-posta gönderimi bulundu.")) + "\n" + T(qv::tr("Gönderildi:")) +
                                     " " + N(sent) + ", " + T(qv::tr("Kalan:")) + " " + N(remaining) + "\n" +
                                     T(qv::tr("Devam etmek ister misiniz?")));
        if (alive.expired()) return;
        // Declining completes the row, so the same campaign is not offered again.
        if (yes) resume(cp);
        else db::complete_email_checkpoint(id);
    } catch (const std::exception& e) {
        diag(std::string("resume check failed: ") + e.what());
    }
}

void EmailPage::resume(const Json& cp) {
    // Without the stored account there is no resume; the checkpoint row is left as it is.
    std::optional<Json> account = db::get_smtp_account(int_of(cp, "smtp_account_id"));
    if (!account) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("SMTP hesabı bulunamadı.")));
        return;
    }
    // resuming_ marks a pending resume; resumed_start, fail_resume and the watchdog all check it.
    resuming_ = cp;
    take_source(cp);
    subject_template = T(text_of(cp.value("subject_template", Json())));
    body_template = T(text_of(cp.value("body_template", Json())));
    attachment_paths = checkpoint_attachments(cp);
    delay_base = static_cast<int>(int_of(cp, "delay_base", 10));
    delay_random = static_cast<int>(int_of(cp, "delay_random", 5));
    checkpoint_id_ = int_of(cp, "id");
    // Signals are blocked so the two setValue calls do not run on_delay_changed with one slider
    // updated and the other not; the labels are then refreshed once.
    for (QSlider* s : {base_slider, spread_slider}) s->blockSignals(true);
    base_slider->setValue(delay_base);
    spread_slider->setValue(delay_random);
    for (QSlider* s : {base_slider, spread_slider}) s->blockSignals(false);
    refresh_delay_labels();
    // The watchdog is started before any connect, so a connect that never reports "connected"
    // still ends the resume.
    resume_wait_->start(scaled(RESUME_CONNECT_WAIT_MS));
    // An existing connection is used whatever its account is; resumed_start then writes that
    // account into the checkpoint.
    if (manager_->state() == EmailState::connected) {
        resumed_start();
        return;
    }
    // Otherwise resumed_start is called from the "connected" event of this connect.
    connect_with(*account, true);
}

void EmailPage::take_source(const Json& cp) {
    // The same normalisation as on_dataset_saved: anything other than "imported" becomes
    // "scraper".
    source_type = text_of(cp.value("session_type", Json())) == "imported" ? "imported" : "scraper";
    source_id = int_of(cp, "session_id");
}

void EmailPage::fail_resume() {
    resuming_.reset();
    resume_wait_->stop();
    // Only the page forgets the checkpoint; the row stays in the database.
    checkpoint_id_.reset();
    ui_kit::error(this, T(qv::tr("Devam Hatası")),
                  T(qv::tr("SMTP bağlantısı kurulamadı. Devam işlemi iptal edildi.\nLütfen manuel olarak tekrar "
                           "bağlanın.")));
}

void EmailPage::resumed_start() {
    // Called from "connected" events too, so it returns at once when no resume is pending.
    if (!resuming_) return;
    if (manager_->state() != EmailState::connected) return fail_resume();
    const Json cp = *resuming_;
    // Cleared before the run starts, so the watchdog can no longer call fail_resume on it.
    resuming_.reset();
    resume_wait_->stop();
    // A run in progress keeps the list; the pending resume is then simply dropped.
    if (run_unfinished()) return;

    // The campaign's own people and texts, whatever the page was handed meanwhile; the page shows its source.
    take_source(cp);
    try {
        // A source that cannot be read ends the resume silently: only a log line, and
        // checkpoint_id_ is cleared.
        load_source();
    } catch (const std::exception& e) {
        diag(std::string("resume: source not read: ") + e.what());
        checkpoint_id_.reset();
        return;
    }
    // last is the stored position of the last recipient that was handled; -1 means nothing was
    // handled yet.
    const std::int64_t last = int_of(cp, "last_sent_index", -1);
    Json list = Json::array();
    send_index_map.clear();
    checkpoint_positions_.clear();
    int start_index = 0;
    // Positions in `contacts` of the recipients the earlier runs handled.
    std::vector<int> earlier;
    // With stored ids, the remaining list is rebuilt by id. For ids [7, 8, 9, 10] with last 1 and
    // contact 9 deleted, earlier holds 7 and 8, the list is [10], checkpoint_positions_ is [3] and
    // start_index stays 0.
    if (std::optional<Json> stored = stored_list(cp.value("recipient_ids", Json()))) {
        // The stored list in its order, by id: deleted records and contacts excluded since are left out.
        std::unordered_map<std::int64_t, int> by_id;
        for (std::size_t i = 0; i < contacts.size(); ++i)
            by_id.emplace(int_of(contacts[i], "id", -1), static_cast<int>(i));
        // Every earlier id still present is marked, even one that is now excluded.
        for (std::int64_t k = 0; k <= last && k < static_cast<std::int64_t>(stored->size()); ++k) {
            const Json& id = (*stored)[static_cast<std::size_t>(k)];
            if (!id.is_number_integer()) continue;
            if (auto it = by_id.find(id.get<std::int64_t>()); it != by_id.end()) earlier.push_back(it->second);
        }
        for (std::size_t k = static_cast<std::size_t>(std::max<std::int64_t>(0, last + 1)); k < stored->size(); ++k) {
            const Json& id = (*stored)[k];
            if (!id.is_number_integer()) continue;
            auto it = by_id.find(id.get<std::int64_t>());
            if (it == by_id.end()) continue;
            const Json& c = contacts[static_cast<std::size_t>(it->second)];
            // Excluded contacts and contacts without an e-mail are skipped, but their stored
            // positions still count toward the total.
            if (is_excluded(c) || blank_value(c.value("email", Json()))) continue;
            list.push_back(c);
            send_index_map.push_back(it->second);
            checkpoint_positions_.push_back(static_cast<int>(k));
        }
        // The total is the stored list's length, so progress counts positions across the whole
        // campaign.
        checkpoint_total_ = static_cast<int>(stored->size());
    } else {
        // An older row without its list: the source as it is now, from the next position on.
        for (std::size_t i = 0; i < contacts.size(); ++i) {
            // Without stored ids the list is rebuilt from the source as it is now, and send_bulk
            // skips to last+1. For 50 sendable contacts with last 19, sending starts at index 20
            // of 50.
            const Json& c = contacts[i];
            if (is_excluded(c) || blank_value(c.value("email", Json()))) continue;
            checkpoint_positions_.push_back(static_cast<int>(list.size()));
            list.push_back(c);
            send_index_map.push_back(static_cast<int>(i));
        }
        checkpoint_total_ = static_cast<int>(list.size());
        start_index = static_cast<int>(last + 1);
        // The first last+1 list positions are marked as handled in the earlier runs.
        for (int k = 0; k <= last && k < static_cast<int>(send_index_map.size()); ++k)
            earlier.push_back(send_index_map[static_cast<std::size_t>(k)]);
    }
    // The earlier counts are added by the checkpoint hook, so the database totals go on from where
    // they were.
    base_sent_ = int_of(cp, "sent_count");
    base_failed_ = int_of(cp, "failed_count");
    send_results.clear();
    // Handled before: shown as such, neither as waiting nor as unsent.
    for (int pos : earlier) send_results[pos] = earlier_run_result();
    // The columns are rebuilt because the page may now show another source than before.
    recipients->rebuild_columns();

    const std::vector<std::string> attachments = checkpoint_attachments(cp);
    const int base = static_cast<int>(int_of(cp, "delay_base", 10));
    const int spread = static_cast<int>(int_of(cp, "delay_random", 5));
    // The answers still owed: the list size minus the skipped start, never below 0 when last
    // points past the list.
    run_left_ = std::max<std::int64_t>(0, static_cast<std::int64_t>(list.size()) - start_index);
    refresh_summaries();
    // The page was already connected to another account: the campaign's mails go through that one from now on,
    // and so does its next resume.
    if (account_ && checkpoint_id_ && int_of(*account_, "id") != int_of(cp, "smtp_account_id")) {
        try {
            db::set_email_checkpoint_account(*checkpoint_id_, int_of(*account_, "id"));
        } catch (const std::exception& e) {
            diag(std::string("checkpoint account not written: ") + e.what());
        }
    }

    send_btn->setEnabled(false);
    stop_btn->setEnabled(true);
    sending_ = true;
    stopped_ = false;
    // The table is reloaded after sending_ is set, so the rows show the run's state.
    reload_table();
    progress_bar->setValue(0);
    progress_label->setText(T(qv::tr("Gönderim başladı...")));
    // The run is bound to the connection at the time of sending, as in finish_start.
    run_connection_ = manager_->connection();
    manager_->send_bulk(list, text_of(cp.value("subject_template", Json())), text_of(cp.value("body_template", Json())),
                        base, spread, start_index, attachments, checkpoint_writer());
}

// ---- shutdown ----

void EmailPage::shutdown() {
    // Each step has its own try, so a failure in one does not skip the steps after it.
    try {
        if (pump_timer) pump_timer->stop();
    } catch (...) {
    }
    try {
        if (dialog_) dialog_->close();
    } catch (...) {
    }
    try {
        const EmailState state = manager_->state();
        // A running send is stopped and its checkpoint paused, so the next start offers to resume
        // it.
        if (sending_ || state == EmailState::sending || state == EmailState::stopping) {
            manager_->stop_sending();
            pause_checkpoint();
        }
        // Any connection that is not idle is closed, including one whose run has already finished.
        if (manager_->state() != EmailState::idle) manager_->disconnect();
    } catch (const std::exception& e) {
        diag(std::string("shutdown: ") + e.what());
    }
}

QWidget* make_email_page(QWidget* main) { return new EmailPage(main); }

}  // namespace qv::email_page
