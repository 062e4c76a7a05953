/*
 * Builds the SMTP account dialog and the small widget helpers the other e-mail dialogs reuse. The
 * constructor lays out a saved-accounts card and a new-account form, wires each button to a member
 * method and ends with load_accounts, which fills the combo from the store with one entry per
 * address. Every action that reads the form goes through form() and check_form(), so validate's
 * rules gate both testing and saving. Testing runs test_account on a background job from copies of
 * the form, while saving and selecting write or read the store and then pass the account to the
 * callback after the dialog closes.
 */
#include "app_qt/dialogs/email_smtp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/common/i18n.h"
#include "app/db_manager/campaigns.h"
#include "app/email_manager/smtp_client.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::email_smtp {

using namespace ui_kit;

namespace {

QLabel* field_label(const QString& text, int weight = 600, const QString& color = "ink") {
    return lab(text, 12, weight, color);
}

// Gives each single-line input the same fixed height and a 13-point font, and returns the same
// pointer typed as W so it can be assigned straight to a member of that type.
template <class W>
W* sized(W* widget, int height) {
    widget->setFixedHeight(height);
    widget->setFont(qfont(13));
    return widget;
}

// Checks bytes, not characters: the cast to unsigned char lets every byte of 0x80 and up pass, so
// only ASCII control codes below 0x20 and DEL are flagged; "a\r\nb" fails, while a UTF-8 letter
// such as "ş" does not.
bool has_control(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; });
}

std::string cut(const std::string& text, std::size_t n) { return email::cut_text(text, n); }

}  // namespace

// ---- shared builders ----

StatusLabel::StatusLabel(int size, QWidget* parent) : QLabel(parent) {
    setWordWrap(true);
    setFont(qfont(size, 500));
    // Plain text format keeps server error text from being read as rich text markup.
    setTextFormat(Qt::PlainText);
    restyle();
    // Re-applies the stylesheet on each theme change, since c(color_) turns the palette key into a
    // colour only at the moment restyle runs.
    on_theme([this] { restyle(); }, this);
}

void StatusLabel::set_status(const QString& text, const QString& color) {
    // The key is stored before restyle so the chosen colour survives later theme switches.
    color_ = color;
    setText(text);
    restyle();
}

void StatusLabel::restyle() { setStyleSheet(QString("color:%1;background:transparent;").arg(c(color_))); }

StatusLabel* status_label(int size) { return new StatusLabel(size); }

VButton* danger_btn(const QString& text, NamedIcon icon, int height) {
    // Heights above 32 are clamped: the default 34 becomes 32, while 28 stays 28.
    return soft_btn(text, std::move(icon), std::min(height, 32), true);
}

std::pair<QScrollArea*, QVBoxLayout*> fluent_scroll(const QString& bg) {
    auto* area = new QScrollArea;
    area->setObjectName("FluentScroll");
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    themed(area, [] { return QString("QScrollArea#FluentScroll{background:transparent;border:none;}"); });
    auto* inner = new QWidget;
    inner->setObjectName("FluentScrollInner");
    // bg is captured by value and looked up through c() on each theme pass; an empty key skips the
    // lookup and paints transparent.
    themed(inner, [bg] {
        return QString("QWidget#FluentScrollInner{background:%1;}").arg(bg.isEmpty() ? "transparent" : c(bg));
    });
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 12, 0);
    layout->setSpacing(10);
    area->setWidget(inner);
    return {area, layout};
}

QVBoxLayout* scroll_body(BaseModal* modal) {
    auto [area, layout] = fluent_scroll("page");
    // Stretch 1 lets the scroll area take all spare height in the modal body.
    modal->body_layout->addWidget(area, 1);
    return layout;
}

QFrame* info_banner(const QString& text) {
    auto* frame = new QFrame;
    frame->setObjectName("InfoBanner");
    themed(frame, [] {
        return QString("QFrame#InfoBanner{background:%1;border:1px solid %2;border-radius:8px;}")
            .arg(c("soft"), c("line"));
    });
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 9, 12, 9);
    layout->addWidget(lab(text, 12, 500, "sub", true));
    return frame;
}

// ---- validation and test ----

int parse_port(const QString& text) {
    bool ok = false;
    // Whitespace is trimmed first, so " 465 " gives 465; "abc" or an empty field gives 587, while
    // "0" or "70000" parse fine and are left for validate's range check to reject.
    const int port = text.trimmed().toInt(&ok);
    return ok ? port : 587;
}

// Rules run in a fixed order and only the first failure is reported, so an empty address hides any
// host or port problem.
std::optional<std::string> validate(const SmtpForm& f) {
    if (f.email_addr.empty()) return qv::tr("E-posta adresi girin");
    // Only the presence of '@' is checked: "a@" passes.
    if (f.email_addr.find('@') == std::string::npos) return qv::tr("Geçerli bir e-posta adresi girin");
    if (f.password.empty()) return qv::tr("Şifre girin");
    if (f.smtp_host.empty()) return qv::tr("SMTP host girin");
    if (f.smtp_port < 1 || f.smtp_port > 65535) return qv::tr("Geçerli bir port girin (1-65535)");
    // The sender never logs in over plain text.
    if (!f.use_tls && !f.use_ssl) return qv::tr("Şifreli bağlantı gerekli: TLS veya SSL seçin.");
    // The control-character test covers the address, host and display name; the password is only
    // checked for being empty.
    if (has_control(f.email_addr) || has_control(f.smtp_host) || has_control(f.display_name))
        return qv::tr("Adres, sunucu ve görüntülenen ad kontrol karakteri içeremez.");
    return std::nullopt;
}

// Copies the form into SmtpParams and counts the account good only if connecting and logging in
// both succeed; the session is ended right away with quit.
std::pair<QString, QString> test_account(const SmtpForm& f, const SmtpTestOptions& options) {
    email::SmtpParams params;
    params.host = f.smtp_host;
    params.port = f.smtp_port;
    params.use_tls = f.use_tls;
    params.use_ssl = f.use_ssl;
    params.email_addr = f.email_addr;
    params.password = f.password;
    params.extra_root_pems = options.extra_root_pems;
    try {
        std::unique_ptr<email::SmtpClient> client = email::smtp_open_and_login(params, options.timeout);
        client->quit();
        return {"green", T(qv::tr("Bağlantı başarılı!"))};
    } catch (const email::SmtpError& e) {
        // An authentication rejection gets its own hint about app passwords; every other SMTP or
        // standard exception shows its message cut to 100 characters.
        if (e.kind() == email::SmtpFailure::auth_rejected)
            return {"red", T(qv::tr("Kimlik doğrulama başarısız. Şifrenizi/uygulama şifresini kontrol edin."))};
        return {"red", T(qv::tr("Hata:")) + " " + T(cut(e.what(), 100))};
    } catch (const std::exception& e) {
        return {"red", T(qv::tr("Hata:")) + " " + T(cut(e.what(), 100))};
    }
}

// ---- the dialog ----

SmtpConnectModal::SmtpConnectModal(QWidget* parent, Callback on_connect_callback, SmtpTestOptions test_options)
    : BaseModal(parent, T(qv::tr("E-posta Hesabı Bağla")), 620, 640),
      callback_(std::move(on_connect_callback)),
      test_options_(std::move(test_options)) {
    QVBoxLayout* body = email_smtp::scroll_body(this);
    heading(body, T(qv::tr("SMTP Hesabı Bağla")),
            T(qv::tr("E-posta göndermek için SMTP sunucu bilgilerinizi girin.\nGmail/Outlook kullanıyorsanız "
                     "'uygulama şifresi' (app password)\noluşturmanız gerekebilir.")));

    // card returns the title, the frame and its content layout; only the layout is used here.
    auto [saved_title, saved_card, saved] = card(body, T(qv::tr("Kayıtlı Hesaplar")), NamedIcon("PEOPLE"));
    (void)saved_title;
    (void)saved_card;
    account_combo = sized(new QComboBox, 34);
    account_combo->addItem(T(qv::tr("-- Hesap seçin --")));
    saved->addWidget(account_combo);
    auto* saved_row = new QHBoxLayout;
    select_btn = brand_btn(T(qv::tr("Seç ve Bağlan")), "LINK", 32);
    select_btn->setMinimumWidth(150);
    delete_btn = danger_btn(T(qv::tr("Sil")), "DELETE");
    saved_row->addWidget(select_btn);
    saved_row->addStretch(1);
    saved_row->addWidget(delete_btn);
    saved->addLayout(saved_row);
    connect(select_btn, &QPushButton::clicked, this, &SmtpConnectModal::select_and_connect);
    connect(delete_btn, &QPushButton::clicked, this, &SmtpConnectModal::delete_selected);

    auto [new_title, new_card, fields] = card(body, T(qv::tr("Yeni Hesap Ekle")), NamedIcon("ADD"));
    (void)new_title;
    (void)new_card;
    fields->addWidget(info_banner(
        T(qv::tr("SMTP bilgilerini e-posta sağlayıcınızdan alabilirsiniz.\nÖrnekler: smtp.gmail.com:587 (TLS), "
                 "smtp.office365.com:587 (TLS)\nsmtp.yandex.com:465 (SSL)"))));
    auto add_field = [&](const QString& label, QLineEdit* edit) {
        fields->addWidget(field_label(label));
        fields->addWidget(edit);
    };
    email_edit = sized(new KitLineEdit, 34);
    email_edit->setPlaceholderText(T(qv::tr("ornek@firma.com")));
    add_field(T(qv::tr("E-posta Adresi *")), email_edit);
    password_edit = sized(new KitLineEdit, 34);
    password_edit->setEchoMode(QLineEdit::Password);
    password_edit->setPlaceholderText(T(qv::tr("SMTP şifresi veya uygulama şifresi")));
    add_field(T(qv::tr("Şifre / Uygulama Şifresi *")), password_edit);
    host_edit = sized(new KitLineEdit, 34);
    host_edit->setPlaceholderText(T(qv::tr("smtp.firma.com")));
    add_field(T(qv::tr("SMTP Host *")), host_edit);

    auto* port_row = new QHBoxLayout;
    port_row->addWidget(field_label(T(qv::tr("Port *"))));
    port_edit = sized(new KitLineEdit, 34);
    port_edit->setFixedWidth(90);
    // The default port 587 and the checked TLS box match SmtpForm's own defaults, so an untouched
    // form reads back the values the struct starts with.
    port_edit->setText("587");
    port_row->addWidget(port_edit);
    port_row->addSpacing(8);
    tls_box = new KitCheckBox(T(qv::tr("TLS (STARTTLS)")));
    tls_box->setChecked(true);
    ssl_box = new KitCheckBox(T(qv::tr("SSL")));
    port_row->addWidget(tls_box);
    port_row->addWidget(ssl_box);
    port_row->addStretch(1);
    fields->addLayout(port_row);

    name_edit = sized(new KitLineEdit, 34);
    name_edit->setPlaceholderText(T(qv::tr("Firma Adınız")));
    fields->addWidget(field_label(T(qv::tr("Görüntülenen Ad (opsiyonel)")), 400, "sub"));
    fields->addWidget(name_edit);

    result_label = status_label();
    fields->addWidget(result_label);
    auto* action_row = new QHBoxLayout;
    test_btn = soft_btn(T(qv::tr("Bağlantıyı Test Et")), "SYNC", 32);
    test_btn->setMinimumWidth(170);
    save_btn = brand_btn(T(qv::tr("Kaydet ve Bağlan")), "ACCEPT", 32);
    action_row->addWidget(test_btn);
    action_row->addWidget(save_btn, 1);
    fields->addLayout(action_row);
    connect(test_btn, &QPushButton::clicked, this, &SmtpConnectModal::test_connection);
    connect(save_btn, &QPushButton::clicked, this, &SmtpConnectModal::save_and_connect);
    body->addStretch(1);

    add_footer_button(T(qv::tr("Kapat")), [this] { close(); }, "ghost", NamedIcon(), true);
    // Called last because it clears and refills account_combo, which drops the "-- Hesap seçin --"
    // item added above; when reading the store fails, that item stays.
    load_accounts();
}

SmtpForm SmtpConnectModal::form() const {
    SmtpForm f;
    f.smtp_host = host_edit->text().trimmed().toStdString();
    f.smtp_port = parse_port(port_edit->text());
    f.email_addr = email_edit->text().trimmed().toStdString();
    // The password is trimmed like the other fields, so leading or trailing spaces typed into it
    // are not kept.
    f.password = password_edit->text().trimmed().toStdString();
    f.display_name = name_edit->text().trimmed().toStdString();
    f.use_tls = tls_box->isChecked();
    f.use_ssl = ssl_box->isChecked();
    return f;
}

void SmtpConnectModal::load_accounts() {
    std::vector<Json> rows;
    try {
        rows = db_manager::get_all_smtp_accounts();
    } catch (const std::exception&) {
        // A failed read leaves the combo as it was instead of clearing it.
        return;
    }
    account_combo->clear();
    std::vector<std::string> seen;
    for (const Json& row : rows) {
        const std::string addr = row.value("email_addr", std::string());
        // Only the first row met for each address is kept; later rows with the same email_addr are
        // skipped.
        if (std::find(seen.begin(), seen.end(), addr) != seen.end()) continue;
        seen.push_back(addr);
        // Saving updates the newest row of an address, so that row is the one to connect with.
        account_combo->addItem(T(addr), QVariant::fromValue<qlonglong>(row.value("id", 0LL)));
    }
    // This item carries no data, so select_and_connect and delete_selected see an invalid QVariant
    // and do nothing.
    if (seen.empty()) account_combo->addItem(T(qv::tr("-- Kayıtlı hesap yok --")));
    // Index 0 is the first account, or the empty-list item.
    account_combo->setCurrentIndex(0);
}

void SmtpConnectModal::hand_over(const Json& account) {
    // The callback and account are copied into the deferred lambda instead of capturing this, so
    // the call does not rely on the dialog after close; singleShot with 0 runs it once control
    // returns to the event loop.
    close();
    Callback callback = callback_;
    QTimer::singleShot(0, [callback, account] {
        if (callback) callback(account);
    });
}

void SmtpConnectModal::select_and_connect() {
    const QVariant id = account_combo->currentData();
    // Covers the no-accounts item and any other entry without an id.
    if (!id.isValid()) return;
    std::optional<Json> account;
    // Store errors and a missing row both end silently with the dialog left open.
    try {
        account = db_manager::get_smtp_account(id.toLongLong());
    } catch (const std::exception&) {
        return;
    }
    if (account) hand_over(*account);
}

void SmtpConnectModal::delete_selected() {
    const QVariant id = account_combo->currentData();
    if (!id.isValid()) return;
    // Asks with the address shown; declining returns before anything is deleted.
    if (!confirm(this, T(qv::tr("Hesabı Sil")),
                 account_combo->currentText() + "\n" + T(qv::tr("Bu hesap silinsin mi?")), {}, {}, true))
        return;
    try {
        db_manager::delete_smtp_account(id.toLongLong());
    } catch (const std::exception& e) {
        result_label->set_status(T(qv::tr("Hata:")) + " " + T(e.what()), "red");
        return;
    }
    // Reloads so the deleted entry disappears; if another row shares that address, the address
    // comes back with that row's id.
    load_accounts();
}

bool SmtpConnectModal::check_form() {
    // Amber marks input problems, keeping red for failures reported by the store or the server.
    if (std::optional<std::string> problem = validate(form())) {
        result_label->set_status(T(*problem), "amber");
        return false;
    }
    return true;
}

void SmtpConnectModal::test_connection() {
    if (!check_form()) return;
    result_label->set_status(T(qv::tr("Test ediliyor...")), "sub");
    const SmtpForm f = form();
    // The form and options are copied into the worker lambda so the background job never reads
    // widgets or members; only the two result lambdas touch result_label.
    const SmtpTestOptions options = test_options_;
    run_bg(
        this, [f, options] { return test_account(f, options); },
        [this](std::pair<QString, QString> result) { result_label->set_status(result.second, result.first); },
        [this](std::exception_ptr, std::string) { result_label->set_status(T(qv::tr("Hata:")), "red"); },
        "smtp-test");
}

void SmtpConnectModal::save_and_connect() {
    if (!check_form()) return;
    const SmtpForm f = form();
    std::optional<Json> account;
    try {
        // The address is passed both as the first argument and as the eighth, and the provider is
        // fixed to "custom"; the new or updated id is then read back so the callback gets the
        // stored row.
        const std::int64_t id =
            db_manager::upsert_smtp_account(f.email_addr, "custom", f.smtp_host, f.smtp_port, f.use_tls, f.use_ssl,
                                            f.email_addr, f.password, f.display_name);
        account = db_manager::get_smtp_account(id);
    } catch (const std::exception& e) {
        result_label->set_status(T(qv::tr("Hata:")) + " " + T(e.what()), "red");
        return;
    }
    // Closing comes only after a successful write, so a store error keeps the dialog open with the
    // message in red.
    close();
    Callback callback = callback_;
    // Same deferred hand-off as hand_over, but it also skips the callback when the row could not
    // be read back.
    QTimer::singleShot(0, [callback, account] {
        if (callback && account) callback(*account);
    });
}

}  // namespace qv::email_smtp
