/*
 * Lets the user pick a stored SMTP account or enter a new one, test it, and pass the resulting
 * account row to the opener's callback. Form fields are read into a JSON config by
 * get_smtp_config, and validate checks that config before both testing and saving. test_connection
 * runs detail::run_smtp_test as a background task on copies of the config and test settings, then
 * reports through a guarded pointer to the dialog. Saving creates a database row, reads it back
 * and hands it over; choosing a stored account reads its row by the menu's id. Database errors end
 * each action without a message.
 */
#include "app_qt/legacy/email_modals/smtp_connect_modal.h"

#include <QGridLayout>
#include <QHBoxLayout>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/db_manager/campaigns.h"
#include "app/email_manager/smtp_client.h"
#include "app/icons.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/legacy/menu_labels.h"
#include "app_qt/legacy/modal_text.h"
#include "app_qt/legacy/theme.h"

namespace qv::legacy {

namespace {

}  // namespace

namespace detail {

// Turns a config into one login attempt and a three-part outcome: success, whether the failure was
// an authentication refusal, and the error text. Missing keys fall back to empty strings, port 587
// and neither TLS nor SSL. An SmtpError is flagged as refused only when its kind is auth_rejected;
// any other std::exception is reported with its message alone.
SmtpTestOutcome run_smtp_test(const Json& config, const SmtpTestSettings& settings) {
    email::SmtpParams params;
    params.host = config.value("smtp_host", "");
    params.port = config.value("smtp_port", 587);
    params.use_tls = config.value("use_tls", false);
    params.use_ssl = config.value("use_ssl", false);
    params.email_addr = config.value("email_addr", "");
    params.password = config.value("password", "");
    params.extra_root_pems = settings.extra_root_pems;
    try {
        // Connect, EHLO, STARTTLS unless SSL, login; a session without either refuses the login itself.
        std::unique_ptr<email::SmtpClient> client = email::smtp_open_and_login(params, settings.timeout);
        // The session is closed right after login; the test sends no mail.
        client->quit();
        return {true, false, {}};
    } catch (const email::SmtpError& error) {
        return {false, error.kind() == email::SmtpFailure::auth_rejected, error.what()};
    } catch (const std::exception& error) {
        return {false, false, error.what()};
    }
}

}  // namespace detail

SmtpConnectModal::SmtpConnectModal(QWidget* parent, ConnectCallback on_connect_callback, SmtpTestSettings test_settings)
    : DarkModal(parent, T(qv::tr("E-posta Hesabı Bağla")), 620, 640),
      callback_(std::move(on_connect_callback)),
      test_settings_(std::move(test_settings)) {
    QWidget* body = scrollable_body();
    auto* column = static_cast<QVBoxLayout*>(body->layout());

    auto* head = new QWidget(body);
    set_fill(head, color("bg_dark"));
    auto* head_column = new QVBoxLayout(head);
    head_column->setContentsMargins(16, 16, 16, 0);
    head_column->addWidget(label(head, E("mail") + QStringLiteral("  ") + T(qv::tr("SMTP Hesabı Bağla")), true, false, 14));
    head_column->addWidget(label(head,
                                 T(qv::tr("E-posta göndermek için SMTP sunucu bilgilerinizi girin.")) + "\n" +
                                     T(qv::tr("Gmail/Outlook kullanıyorsanız 'uygulama şifresi' (app password)")) + "\n" +
                                     T(qv::tr("oluşturmanız gerekebilir.")),
                                 false, true, 9));
    column->addWidget(head);

    // Stored accounts.
    QWidget* stored = card_inner(card(body, T(qv::tr("Kayıtlı Hesaplar")), "person"));
    account_menu = option_menu(stored);
    account_menu->addItem(T(qv::tr("-- Hesap seçin --")));
    stored->layout()->addWidget(account_menu);
    auto* stored_row = new QHBoxLayout;
    use_btn = accent_btn(stored, T(qv::tr("Seç ve Bağlan")), [this] { use_existing(); });
    delete_btn = danger_btn(stored, E("delete") + QStringLiteral(" ") + T(qv::tr("Sil")), [this] { delete_account(); });
    stored_row->addWidget(use_btn, 1);
    stored_row->addWidget(delete_btn);
    static_cast<QVBoxLayout*>(stored->layout())->addLayout(stored_row);

    // A new account.
    QWidget* fresh = card_inner(card(body, T(qv::tr("Yeni Hesap Ekle")), "add"));
    auto* fresh_column = static_cast<QVBoxLayout*>(fresh->layout());
    QLabel* info = label(fresh,
                         E("info") + QStringLiteral("  ") + T(qv::tr("SMTP sunucu bilgilerinizi e-posta sağlayıcınızdan")) +
                             "\n" + T(qv::tr("alabilirsiniz. Örnek:")) +
                             QStringLiteral("\nsmtp.gmail.com:587 (TLS), smtp.office365.com:587 (TLS), smtp.yandex.com:465 (SSL)"),
                         false, false, 9);
    info->setWordWrap(true);
    info->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 6px; padding: 8px;")
                            .arg(adapt(QStringLiteral("#93c5fd")), adapt(QStringLiteral("#1e3a5f"))));
    fresh_column->addWidget(info);
    fresh_column->addWidget(label(fresh, T(qv::tr("E-posta Adresi *")), true));
    email_entry = entry(fresh, QStringLiteral("satis@firmaniz.com"));
    fresh_column->addWidget(email_entry);
    fresh_column->addWidget(label(fresh, T(qv::tr("Şifre / Uygulama Şifresi *"))));
    password_entry = entry(fresh, T(qv::tr("SMTP şifresi veya uygulama şifresi")));
    password_entry->setEchoMode(QLineEdit::Password);
    password_entry->setStyleSheet(password_entry->styleSheet() + QStringLiteral(" QLineEdit { lineedit-password-character: 42; }"));
    fresh_column->addWidget(password_entry);
    fresh_column->addWidget(label(fresh, T(qv::tr("SMTP Host *"))));
    host_entry = entry(fresh, QStringLiteral("smtp.firmaniz.com"));
    fresh_column->addWidget(host_entry);
    auto* port_row = new QHBoxLayout;
    port_row->addWidget(label(fresh, T(qv::tr("Port *"))));
    port_entry = entry(fresh, {}, WidgetOptions::sized(80));
    port_entry->setText(QStringLiteral("587"));
    port_row->addWidget(port_entry);
    const QString box_style = QStringLiteral("color: %1; background: %2;").arg(color("text_white"), color("bg_medium"));
    tls_box = new QCheckBox(T(qv::tr("TLS (STARTTLS)")), fresh);
    // Defaults are port 587 with STARTTLS on and SSL off; both boxes can be checked at once and
    // are passed on exactly as set.
    tls_box->setChecked(true);
    tls_box->setStyleSheet(box_style);
    ssl_box = new QCheckBox(QStringLiteral("SSL"), fresh);
    ssl_box->setStyleSheet(box_style);
    port_row->addWidget(tls_box);
    port_row->addWidget(ssl_box);
    port_row->addStretch(1);
    fresh_column->addLayout(port_row);
    fresh_column->addWidget(label(fresh, T(qv::tr("Görüntülenen Ad (opsiyonel)")), false, true));
    name_entry = entry(fresh, T(qv::tr("Firma Adınız")));
    fresh_column->addWidget(name_entry);
    result_label = status_line(fresh);
    fresh_column->addWidget(result_label);
    auto* action_row = new QHBoxLayout;
    test_btn = ghost_btn(fresh, T(qv::tr("Bağlantıyı Test Et")), [this] { test_connection(); });
    save_btn = accent_btn(fresh, E("check") + QStringLiteral(" ") + T(qv::tr("Kaydet ve Bağlan")), [this] { save_and_connect(); });
    action_row->addWidget(test_btn);
    action_row->addWidget(save_btn, 1);
    fresh_column->addLayout(action_row);

    auto* bottom = new QWidget(body);
    set_fill(bottom, color("bg_dark"));
    auto* bottom_row = new QHBoxLayout(bottom);
    bottom_row->setContentsMargins(16, 12, 16, 0);
    bottom_row->addStretch(1);
    close_btn = ghost_btn(bottom, T(qv::tr("Kapat")), [this] { close_modal(); });
    bottom_row->addWidget(close_btn);
    column->addWidget(bottom);
    column->addStretch(1);

    // Run last, once account_menu exists, so the stored accounts fill the menu on opening.
    load_accounts();
}

Json SmtpConnectModal::get_smtp_config() const {
    bool ok = false;
    // Port text that is not an integer falls back to 587, e.g. "abc" gives 587; a parsed number
    // out of range, such as 70000, is kept for validate to refuse.
    int port = port_entry->text().trimmed().toInt(&ok);
    if (!ok) port = 587;
    return Json{{"provider", "custom"},
                {"smtp_host", qv::pytext::strip(S(host_entry->text()))},
                {"smtp_port", port},
                {"use_tls", tls_box->isChecked()},
                {"use_ssl", ssl_box->isChecked()},
                {"email_addr", qv::pytext::strip(S(email_entry->text()))},
                // Blanks can belong to a password: kept exactly as typed.
                {"password", S(password_entry->text())},
                {"display_name", qv::pytext::strip(S(name_entry->text()))}};
}

// Returns the first problem found or nullopt, checking in order: address present, address contains
// '@', password non-empty, host non-empty, port within 1–65535. The password is not stripped, so
// one made only of blanks passes.
std::optional<QString> SmtpConnectModal::validate(const Json& config) {
    const std::string address = config.value("email_addr", "");
    if (address.empty()) return T(qv::tr("E-posta adresi girin"));
    if (address.find('@') == std::string::npos) return T(qv::tr("Geçerli bir e-posta adresi girin"));
    if (config.value("password", "").empty()) return T(qv::tr("Şifre girin"));
    if (config.value("smtp_host", "").empty()) return T(qv::tr("SMTP host girin"));
    const int port = config.value("smtp_port", 0);
    if (port < 1 || port > 65535) return T(qv::tr("Geçerli bir port girin (1-65535)"));
    return std::nullopt;
}

void SmtpConnectModal::load_accounts() {
    std::vector<Json> accounts;
    try {
        accounts = qv::db_manager::get_all_smtp_accounts();
    } catch (const std::exception&) {
        // Returning before fill_menu keeps the entries already shown.
        return;  // the menu stays as it was
    }
    std::vector<std::pair<QString, std::int64_t>> rows;
    for (const Json& account : accounts)
        rows.emplace_back(QString::fromStdString(account.value("email_addr", "")), account.value("id", std::int64_t{0}));
    fill_menu(account_menu, rows, T(qv::tr("-- Kayıtlı hesap yok --")));
}

void SmtpConnectModal::test_connection() {
    const Json config = get_smtp_config();
    if (const auto problem = validate(config)) {
        show_status(result_label, *problem, "warning");
        return;
    }
    show_status(result_label, T(qv::tr("Test ediliyor...")), "text_light");
    // The guard becomes null if the dialog is destroyed before the background test finishes, so
    // the callback below never touches a deleted dialog.
    QPointer<SmtpConnectModal> self(this);
    ui_kit::run_bg(
        this, [config, settings = test_settings_] { return detail::run_smtp_test(config, settings); },
        [self](detail::SmtpTestOutcome outcome) {
            // A dialog already closing shows nothing more.
            if (!self || !self->isVisible()) return;
            if (outcome.ok) {
                show_status(self->result_label, T(qv::tr("Bağlantı başarılı!")), "success");
            } else if (outcome.auth_refused) {
                show_status(self->result_label,
                            T(qv::tr("Kimlik doğrulama başarısız. Şifrenizi/uygulama şifresini kontrol edin.")), "danger");
            } else {
                // Other errors show at most the first 100 characters of the exception text.
                show_status(self->result_label,
                            T(qv::tr("Hata:")) + QStringLiteral(" ") + QString::fromStdString(outcome.text).left(100),
                            "danger");
            }
        },
        {}, "smtp-test");
}

// Used by use_existing: the callback, if any, receives the stored row before the dialog closes.
void SmtpConnectModal::hand_over(const Json& account) {
    if (callback_) callback_(account);
    close_modal();
}

void SmtpConnectModal::save_and_connect() {
    const Json config = get_smtp_config();
    if (const auto problem = validate(config)) {
        show_status(result_label, *problem, "warning");
        return;
    }
    std::optional<Json> row;
    try {
        // The entered address fills both the first argument and the later address argument of
        // create_smtp_account.
        const std::string address = config["email_addr"];
        const std::int64_t id = qv::db_manager::create_smtp_account(
            address, "custom", config["smtp_host"].get<std::string>(), config["smtp_port"].get<int>(),
            config["use_tls"].get<bool>(), config["use_ssl"].get<bool>(), address,
            config["password"].get<std::string>(), config["display_name"].get<std::string>());
        row = qv::db_manager::get_smtp_account(id);
    } catch (const std::exception&) {
        return;  // the dialog stays open
    }
    // If the new row cannot be read back, the dialog still closes, but without calling the
    // callback.
    if (row && callback_) callback_(*row);
    close_modal();
}

void SmtpConnectModal::use_existing() {
    const std::optional<std::int64_t> id = chosen_id(account_menu);
    // Nothing happens when chosen_id finds no account, for example while the placeholder entry is
    // selected.
    if (!id) return;
    std::optional<Json> row;
    try {
        row = qv::db_manager::get_smtp_account(*id);
    } catch (const std::exception&) {
        return;
    }
    // A missing row or a database error leaves the dialog open.
    if (!row) return;
    hand_over(*row);
}

void SmtpConnectModal::delete_account() {
    const std::optional<std::int64_t> id = chosen_id(account_menu);
    if (!id) return;
    // The confirmation names the account by the menu's current text.
    if (!ui_kit::confirm(this, T(qv::tr("Hesabı Sil")),
                         T(qv::tr("Seçili hesap silinsin mi?")) + QStringLiteral("\n") + account_menu->currentText()))
        return;
    try {
        qv::db_manager::delete_smtp_account(*id);
    } catch (const std::exception&) {
        return;
    }
    // The menu is refreshed only after a successful delete; on a database error it keeps the
    // deleted entry.
    load_accounts();
}

}  // namespace qv::legacy
