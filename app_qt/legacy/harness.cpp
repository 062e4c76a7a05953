/*
 * Builds a row of buttons, each opening one earlier-generation dialog over the window, above a
 * status line with the account address, the recipient count and any connection text. Each open_*
 * method creates its dialog with a callback that writes what the dialog hands over into the
 * window's public fields, where it can be read back. The window owns one EmailManager and one
 * WhatsAppManager for its whole life. The SMTP callback reconnects the e-mail manager, the dataset
 * callback loads recipients from the database, and the test dialogs get raw pointers to the
 * managers. Any change to a value the status line shows must be followed by refresh_state.
 */
#include "app_qt/legacy/harness.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/common/i18n.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/reads.h"
#include "app_qt/core/qtext.h"
#include "app_qt/legacy/base_modal.h"
#include "app_qt/legacy/email_modals/email_dataset_modal.h"
#include "app_qt/legacy/email_modals/email_editor_modal.h"
#include "app_qt/legacy/email_modals/email_test_modal.h"
#include "app_qt/legacy/fonts.h"
#include "app_qt/legacy/proxy_modal.h"
#include "app_qt/legacy/theme.h"
#include "app_qt/legacy/whatsapp_modals/advanced_send_modal.h"
#include "app_qt/legacy/whatsapp_modals/message_editor_modal.h"
#include "app_qt/legacy/whatsapp_modals/test_message_modal.h"

namespace qv::legacy {

namespace {
}  // namespace

HarnessWindow::HarnessWindow(EmailManagerOptions manager_options, SmtpTestSettings smtp_test, QWidget* parent,
                             whatsapp_manager::WhatsAppManagerOptions wa_options)
    : QWidget(parent), manager_(std::make_unique<EmailManager>(std::move(manager_options))), smtp_test_(std::move(smtp_test)) {
    // The copy is taken before wa_options is moved into the manager below; open_advanced later
    // reuses these options for each phone slot.
    wa_options_ = wa_options;
    wa_manager_ = std::make_unique<whatsapp_manager::WhatsAppManager>(whatsapp_manager::default_profile_dir(), nullptr, "90",
                                                                      std::move(wa_options));
    install_font_substitutes();
    setWindowTitle(T(qv::tr("E-posta Gönderimi")));
    set_fill(this, color("bg_dark"));
    auto* column = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    // make takes the button text and a pointer to a member function. The click slot calls that
    // member on this and drops the returned dialog. Using this as the context object ends the
    // connection when the window goes away.
    auto make = [this, row](const QString& text, auto open) {
        auto* btn = new QPushButton(text, this);
        btn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 0; border-radius: 8px;"
                                          " padding: 8px 14px; }")
                               .arg(color("bg_light"), color("text_white")));
        // open is captured by value, so each button keeps the member pointer it was made with.
        connect(btn, &QPushButton::clicked, this, [this, open] { (this->*open)(); });
        row->addWidget(btn);
        return btn;
    };
    smtp_btn = make(T(qv::tr("E-posta Hesabı Bağla")), &HarnessWindow::open_smtp);
    dataset_btn = make(T(qv::tr("E-posta Veri Seti")), &HarnessWindow::open_dataset);
    editor_btn = make(T(qv::tr("E-posta Düzenleyici")), &HarnessWindow::open_editor);
    test_btn = make(T(qv::tr("Test E-posta Gönder")), &HarnessWindow::open_test);
    wa_test_btn = make(T(qv::tr("Test Mesajı Gönder")), &HarnessWindow::open_wa_test);
    advanced_btn = make(T(qv::tr("Gelişmiş Gönderim Ayarları")), &HarnessWindow::open_advanced);
    message_btn = make(T(qv::tr("Mesaj Düzenleyici")), &HarnessWindow::open_message_editor);
    proxy_btn = make(T(qv::tr("Proxy Yönetimi")), &HarnessWindow::open_proxies);
    column->addLayout(row);
    state_label = new QLabel(this);
    state_label->setStyleSheet(QStringLiteral("color: %1;").arg(color("text_light")));
    column->addWidget(state_label);
    column->addStretch(1);
    resize(900, 600);
    // This needs state_label, which is created just above; calling it earlier would dereference a
    // null pointer.
    refresh_state();
}

HarnessWindow::~HarnessWindow() = default;

void HarnessWindow::set_contacts(Json contacts) {
    // A non-array value becomes an empty array, so contacts_.size() in the status line always
    // counts rows.
    contacts_ = contacts.is_array() ? std::move(contacts) : Json::array();
    refresh_state();
}

void HarnessWindow::refresh_state() {
    // Before the SMTP dialog hands over an account, account is not an object and the address shows
    // as empty.
    const std::string address = account.is_object() ? account.value("email_addr", "") : std::string();
    state_label->setText(T(qv::tr("Hesap:")) + QStringLiteral(" ") + QString::fromStdString(address) +
                         QStringLiteral("   ") + T(qv::tr("Alıcı sayısı:")) + QStringLiteral(" ") +
                         QString::number(contacts_.size()) +
                         (conn_text.isEmpty() ? QString() : QStringLiteral("   ") + conn_text));
}

void HarnessWindow::set_conn_state(const QString& state, const QString& text) {
    conn_state = state;
    conn_text = text;
    refresh_state();
}

QWidget* HarnessWindow::open_wa_test() { return new TestMessageModal(this, wa_manager_.get()); }

QWidget* HarnessWindow::open_advanced() {
    whatsapp_multi_manager::MultiPhoneOptions options;
    // The multi-phone options carry the same single-phone options this window's own bridge was
    // built with.
    options.slot = wa_options_;
    return new AdvancedSendModal(
        this,
        [this](std::shared_ptr<whatsapp_multi_manager::MultiPhoneManager> manager, const QString& strategy,
               const std::vector<int>& counts) {
            // Each save overwrites the previous manager, strategy and counts; save_calls tells how
            // often the dialog saved.
            saved_manager = std::move(manager);
            saved_strategy = strategy;
            saved_counts = counts;
            ++save_calls;
        },
        std::move(options));
}

void HarnessWindow::keep_multi_manager(std::shared_ptr<whatsapp_multi_manager::MultiPhoneManager> manager) {
    multi_manager = std::move(manager);
}

QWidget* HarnessWindow::open_smtp() {
    return new SmtpConnectModal(
        this,
        [this](const Json& chosen) {
            // The account is recorded before connecting, so the status line shows it whatever the
            // connection does. The old session is dropped first.
            account = chosen;
            manager_->disconnect();
            // Missing keys fall back to port 587, empty strings and flags 0. For example,
            // {"use_tls":1} connects with TLS on and SSL off.
            manager_->connect(chosen.value("smtp_host", ""), static_cast<int>(chosen.value("smtp_port", 587)),
                              chosen.value("email_addr", ""), chosen.value("password", ""),
                              chosen.value("use_tls", 0) != 0, chosen.value("use_ssl", 0) != 0,
                              chosen.value("display_name", ""));
            refresh_state();
        },
        smtp_test_);
}

QWidget* HarnessWindow::open_dataset() {
    // The two trailing integers from the dataset dialog are ignored here.
    return new EmailDatasetModal(this, [this](const QString& kind, std::int64_t id, int, int) {
        source = kind;
        source_id = id;
        Json rows = Json::array();
        try {
            // Kind "imported" reads the imported contacts of that id with false as the second
            // argument. Any other kind reads the businesses with e-mail for the id.
            const std::vector<Json> found = kind == QLatin1String("imported")
                                                ? qv::db_manager::get_imported_contacts(id, false)
                                                : qv::db_manager::get_businesses_with_email(id);
            for (const Json& r : found) rows.push_back(r);
        } catch (const std::exception&) {
            // The choice stands; the recipients stay empty.
        }
        // This runs even after a failed read, so the previous recipients are replaced by an empty
        // list.
        set_contacts(std::move(rows));
    });
}

QWidget* HarnessWindow::open_editor() {
    return new EmailEditorModal(this, [this](const QString& s, const QString& b, const QStringList& files) {
        subject = s;
        body = b;
        attachments = files;
    });
}

QWidget* HarnessWindow::open_message_editor() {
    return new MessageEditorModal(this, [this](const QString& text, const std::optional<QString>& file, const QString& mode) {
        wa_message = text;
        // No attachment is stored as an empty string.
        wa_attachment = file.value_or(QString());
        wa_send_mode = mode;
    });
}

QWidget* HarnessWindow::open_proxies() { return new ProxyModal(this); }

// The test dialog sends through this window's own manager, which the SMTP callback connected, with
// the subject and body the editor last handed over.
QWidget* HarnessWindow::open_test() { return new EmailTestModal(this, manager_.get(), subject, body); }

}  // namespace qv::legacy
