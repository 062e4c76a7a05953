/*
 * Builds the proxy dialog and drives it. The constructor lays out a header, the stored-proxy list,
 * the add form and a close bar, then fills the list. Form actions validate host and port through
 * checked_port before testing or storing, and list rows carry their proxy id into test_existing
 * and delete_proxy. Every change to the store ends in load_proxies, which rebuilds all rows from
 * the proxies table and keeps rows_ in step with the widgets. Tests go through ui_kit::run_bg and
 * report back only while the dialog still exists and is visible.
 */
#include "app_qt/legacy/proxy_modal.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/common/i18n.h"
#include "app/db_manager/campaigns.h"
#include "app/icons.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/legacy/modal_text.h"
#include "app_qt/legacy/theme.h"

namespace qv::legacy {

namespace db = qv::db_manager;
namespace pm = qv::proxy_manager;

namespace {

// "active" and "failed" get their own palette entries; anything else, including an empty or
// missing status, gets the light text colour.
QString dot_colour(const std::string& status) {
    if (status == "active") return color("success");
    if (status == "failed") return color("danger");
    return color("text_light");
}

// Plain copies of the form values, so the test work holds no widget pointer.
struct TypedProxy {
    std::string type, host, user, password;
    std::int64_t port = 0;
};

}  // namespace

ProxyModal::ProxyModal(QWidget* parent, std::optional<pm::TestConfig> test_config)
    : DarkModal(parent, T(qv::tr("Proxy Yönetimi")), 600, 560), test_config_(std::move(test_config)) {
    // Each section below is appended to the page's column in order: header, list card, form card,
    // footer, then a stretch that keeps them at the top.
    QWidget* page = scrollable_body();
    auto* column = static_cast<QVBoxLayout*>(page->layout());

    auto* head = new QWidget(page);
    set_fill(head, color("bg_dark"));
    auto* head_column = new QVBoxLayout(head);
    head_column->setContentsMargins(16, 16, 16, 0);
    head_column->addWidget(label(head, E("globe") + QStringLiteral("  ") + T(qv::tr("Proxy Yönetimi")), true, false, 14));
    head_column->addWidget(label(head, T(qv::tr("WhatsApp çoklu telefon için proxy ekleyin ve yönetin.")), false, true, 10));
    column->addWidget(head);

    list_area = card_inner(card(page, T(qv::tr("Kayıtlı Proxy'ler")), "list"), 10);

    QWidget* form = card_inner(card(page, T(qv::tr("Yeni Proxy Ekle")), "add"), 12);
    auto* form_column = static_cast<QVBoxLayout*>(form->layout());
    form_column->addWidget(label(form, T(qv::tr("Proxy Adı")), false, true));
    name_entry = entry(form, T(qv::tr("Örnek: Proxy-1")));
    form_column->addWidget(name_entry);

    auto* type_row = new QHBoxLayout;
    type_row->addWidget(label(form, T(qv::tr("Tip:"))));
    const QString radio_style = QStringLiteral("QRadioButton { color: %1; background: %2; }").arg(color("text_white"), color("bg_medium"));
    http_radio = new QRadioButton(QStringLiteral("HTTP"), form);
    socks5_radio = new QRadioButton(QStringLiteral("SOCKS5"), form);
    // The group makes the two radios exclusive, so chosen_type only needs to look at one of them.
    auto* types = new QButtonGroup(form);
    for (QRadioButton* radio : {http_radio, socks5_radio}) {
        radio->setStyleSheet(radio_style);
        radio->setCursor(Qt::PointingHandCursor);
        types->addButton(radio);
        type_row->addWidget(radio);
    }
    // HTTP starts checked; chosen_type gives "http" whenever SOCKS5 is not checked.
    http_radio->setChecked(true);
    type_row->addStretch(1);
    form_column->addLayout(type_row);

    auto* address_row = new QHBoxLayout;
    host_entry = entry(form, T(qv::tr("Host (IP veya domain)")));
    port_entry = entry(form, T(qv::tr("Port")), WidgetOptions::sized(90));
    address_row->addWidget(host_entry, 1);
    address_row->addWidget(port_entry);
    form_column->addLayout(address_row);

    auto* login_row = new QHBoxLayout;
    user_entry = entry(form, T(qv::tr("Kullanıcı adı (opsiyonel)")));
    password_entry = entry(form, T(qv::tr("Şifre (opsiyonel)")));
    password_entry->setEchoMode(QLineEdit::Password);
    login_row->addWidget(user_entry, 1);
    login_row->addWidget(password_entry, 1);
    form_column->addLayout(login_row);

    result_label = status_line(form);
    form_column->addWidget(result_label);

    auto* action_row = new QHBoxLayout;
    test_btn = ghost_btn(form, T(qv::tr("Bağlantıyı Test Et")), [this] { test_proxy(); });
    add_btn = accent_btn(form, E("add") + QStringLiteral(" Ekle"), [this] { add_proxy(); });
    action_row->addWidget(test_btn, 1);
    action_row->addWidget(add_btn, 1);
    form_column->addLayout(action_row);

    auto* foot = new QWidget(page);
    set_fill(foot, color("bg_dark"));
    auto* foot_row = new QHBoxLayout(foot);
    foot_row->setContentsMargins(16, 12, 16, 0);
    foot_row->addStretch(1);
    close_btn = ghost_btn(foot, T(qv::tr("Kapat")), [this] { close_modal(); }, WidgetOptions::sized(100));
    foot_row->addWidget(close_btn);
    column->addWidget(foot);
    column->addStretch(1);

    // Runs last, because it fills the layout of list_area built above.
    load_proxies();
}

// The override given at construction wins; otherwise the settings are read anew on each call, just
// before a test is handed to run_bg.
pm::TestConfig ProxyModal::config() const { return test_config_ ? *test_config_ : pm::TestConfig::from_settings(); }

QString ProxyModal::chosen_type() const {
    return socks5_radio->isChecked() ? QStringLiteral("socks5") : QStringLiteral("http");
}

// Clears every widget in the list and builds one row per stored proxy, in the order the store
// returns them.
void ProxyModal::load_proxies() {
    std::vector<Json> proxies;
    try {
        proxies = db::get_all_proxies();
    } catch (const std::exception&) {
        return;  // the list stays as it was
    }
    QLayout* layout = list_area->layout();
    // Deleting a row widget also deletes its labels and buttons, which are its children, so the
    // pointers in rows_ and empty_label go stale and are reset next; an item without a widget only
    // frees itself.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    rows_.clear();
    empty_label = nullptr;
    // An empty table shows a single placeholder label and leaves rows_ empty.
    if (proxies.empty()) {
        empty_label = label(list_area, T(qv::tr("Henüz proxy eklenmedi.")), false, true);
        layout->addWidget(empty_label);
        return;
    }
    for (const Json& proxy : proxies) {
        Row row;
        // A record without an id gives 0, which the row buttons then pass on unchanged.
        row.id = proxy.value("id", std::int64_t{0});
        auto* line = new QWidget(list_area);
        line->setProperty("qv_legacy_fill", color("bg_medium"));
        auto* items = new QHBoxLayout(line);
        items->setContentsMargins(0, 2, 0, 2);
        row.dot = label(line, QStringLiteral("●"));
        const std::string status = proxy.contains("status") && proxy["status"].is_string() ? proxy["status"].get<std::string>() : "";
        row.dot->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(dot_colour(status), color("bg_medium")));
        row.text = label(line, QString::fromStdString(pm::ProxyManager::format_display(proxy)));
        // The id is copied into each button's lambda, so a click acts on the proxy its row showed
        // even after rows_ changes.
        const std::int64_t id = row.id;
        row.test_btn = ghost_btn(line, T(qv::tr("Test")), [this, id] { test_existing(id); }, WidgetOptions::sized(60, 28));
        row.delete_btn = danger_btn(line, T(qv::tr("Sil")), [this, id] { delete_proxy(id); }, WidgetOptions::sized(50, 28));
        items->addWidget(row.dot);
        items->addWidget(row.text, 1);
        items->addWidget(row.test_btn);
        items->addWidget(row.delete_btn);
        layout->addWidget(line);
        rows_.push_back(row);
    }
}

// Checks host and port in order and shows only the first problem. The pattern separates a
// non-number from a number out of range: "abc" fails the pattern, "+80" passes and gives 80, "0"
// and "70000" fail the range check, and a digit string too long for 64 bits fails through `fits`.
std::optional<std::int64_t> ProxyModal::checked_port() {
    const QString host = host_entry->text().trimmed();
    const QString port = port_entry->text().trimmed();
    if (host.isEmpty() || port.isEmpty()) {
        show_status(result_label, T(qv::tr("Host ve port girin")), "warning");
        return std::nullopt;
    }
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(port).hasMatch()) {
        show_status(result_label, T(qv::tr("Port sayı olmalı")), "warning");
        return std::nullopt;
    }
    bool fits = false;
    const qlonglong value = port.toLongLong(&fits);
    // A port the store keeps but no test can ever reach is refused here.
    if (!fits || value < 1 || value > 65535) {
        show_status(result_label, T(qv::tr("Geçerli bir port girin (1-65535)")), "warning");
        return std::nullopt;
    }
    return value;
}

void ProxyModal::test_proxy() {
    const std::optional<std::int64_t> port = checked_port();
    if (!port) return;
    show_status(result_label, T(qv::tr("Test ediliyor...")), "text_light");
    // The password is trimmed like the other fields, so blanks at its ends are not sent.
    TypedProxy typed{chosen_type().toStdString(), host_entry->text().trimmed().toStdString(),
                     user_entry->text().trimmed().toStdString(), password_entry->text().trimmed().toStdString(), *port};
    // The QPointer becomes null if the dialog is destroyed before the result arrives; the done
    // lambda checks it before touching result_label.
    QPointer<ProxyModal> self(this);
    ui_kit::run_bg(
        this,
        [typed = std::move(typed), settings = config()] {
            return pm::ProxyManager::test_proxy(typed.type, typed.host, typed.port, typed.user, typed.password, settings);
        },
        [self](pm::TestResult result) {
            // A dialog already closing shows nothing more.
            if (!self || !self->isVisible()) return;
            show_status(self->result_label, QString::fromStdString(result.message), result.ok ? "success" : "danger");
        },
        {}, "proxy-test");
}

// Stores the form as a new proxy; a blank name is stored as "Proxy". The port is checked before
// the store is touched, so an invalid address adds nothing.
void ProxyModal::add_proxy() {
    QString name = name_entry->text().trimmed();
    if (name.isEmpty()) name = QStringLiteral("Proxy");
    const std::optional<std::int64_t> port = checked_port();
    if (!port) return;
    try {
        db::create_proxy(name.toStdString(), chosen_type().toStdString(), host_entry->text().trimmed().toStdString(), *port,
                         user_entry->text().trimmed().toStdString(), password_entry->text().trimmed().toStdString());
    } catch (const std::exception&) {
        // A refused insert leaves the form filled and the list unchanged, with no message.
        return;
    }
    show_status(result_label, T(qv::tr("Proxy eklendi:")) + QStringLiteral(" ") + name, "success");
    // The list is rebuilt before the fields are cleared; the type radio keeps its choice for the
    // next entry.
    load_proxies();
    for (QLineEdit* field : {name_entry, host_entry, port_entry, user_entry, password_entry}) field->clear();
}

// test_and_update records the outcome in the store, and the list is then rebuilt from it, so the
// row's dot shows the new status.
void ProxyModal::test_existing(std::int64_t proxy_id) {
    QPointer<ProxyModal> self(this);
    ui_kit::run_bg(
        this,
        [proxy_id, settings = config()] {
            try {
                pm::ProxyManager::test_and_update(proxy_id, settings);
            } catch (const std::exception&) {
                // The dot keeps its state; the store refused the outcome.
            }
            // The value only gives the done callback something to receive; success and failure are
            // both read back from the store.
            return true;
        },
        [self](bool) {
            if (!self || !self->isVisible()) return;
            self->load_proxies();
        },
        {}, "proxy-test");
}

// Asks first; a refusal, or a store that throws, leaves the list as it was.
void ProxyModal::delete_proxy(std::int64_t proxy_id) {
    if (!ui_kit::confirm(this, T(qv::tr("Sil")), T(qv::tr("Bu proxy silinsin mi?")))) return;
    try {
        db::delete_proxy(proxy_id);
    } catch (const std::exception&) {
        return;
    }
    load_proxies();
}

}  // namespace qv::legacy
