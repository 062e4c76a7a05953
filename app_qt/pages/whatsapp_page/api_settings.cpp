// The gateway settings dialog.
#include "app_qt/pages/whatsapp_page/api_settings.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidgetItem>
#include <QVBoxLayout>

#include <array>
#include <set>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/whatsapp_api/store/caches.h"
#include "app/whatsapp_api/store/settings.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/pages/whatsapp_page/widgets.h"
#include "client/keys.h"
#include "client/table.h"

namespace qv::whatsapp_page {

using namespace ui_kit;
namespace store = whatsapp_api::store;
namespace engine = whatsapp_api::engine;

namespace {

// Two blanks and the value, "—" for an empty one, as the tables show values.
QTableWidgetItem* value_item(const std::string& value) {
    // Each cell starts with two spaces of padding, and an empty value shows a dash. So "" becomes
    // "  —" and "905551112233" becomes "  905551112233". recolor_quality and ping trim this
    // padding off again before reading the text.
    auto* item = new QTableWidgetItem("  " + (value.empty() ? QStringLiteral("—") : T(value)));
    item->setFont(qfont(12));
    return item;
}

// Maps a quality rating, already upper-cased by fill_numbers and trimmed by recolor_quality, to a
// palette key. Any other value, including an empty one, gives an empty string, which
// recolor_quality reads as "no colour of its own".
QString quality_color(const QString& rating) {
    if (rating == "GREEN") return "green";
    if (rating == "YELLOW") return "warn_txt";
    if (rating == "RED") return "red";
    return {};
}

// A label whose colour follows a "tone" property (a palette key), across theme switches.
QLabel* toned_label(int size, int weight, const QString& tone) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(qfont(size, weight));
    label->setWordWrap(true);
    label->setProperty("tone", tone);
    // The sheet is rebuilt from the current "tone" property on each theme callback. A later
    // set_tone on this label therefore survives theme switches instead of falling back to the tone
    // passed here.
    themed(label, [label] {
        return QString("QLabel{color:%1;background:transparent;}").arg(c(label->property("tone").toString()));
    });
    return label;
}

// Stores the tone so themed callbacks can read it again, and applies the sheet at once with the
// palette colour in place of %1. The sheet is expected to hold a single %1, as LABEL_SHEET and
// DOT_SHEET do.
void set_tone(QWidget* widget, const QString& tone, const QString& sheet) {
    widget->setProperty("tone", tone);
    widget->setStyleSheet(sheet.arg(c(tone)));
}

// Templates for set_tone and the themed callbacks: each has one %1 that receives the palette
// colour.
const QString LABEL_SHEET = QStringLiteral("QLabel{color:%1;background:transparent;}");
const QString DOT_SHEET = QStringLiteral("QFrame{background:%1;border-radius:4px;}");

// Carries every reply of the connection test from the background worker to the UI-thread callback
// in one value. found holds the numbers taken from the numbers or me reply, and messages stays
// empty when no number was found.
struct TestReplies {
    client::ApiResponse me;
    client::ApiResponse numbers;
    client::ApiResponse balance;
    Json found = Json::array();
    client::ApiResponse templates;
    client::ApiResponse opted_out;
    client::ApiResponse report;
    std::optional<client::ApiResponse> messages;
};

}  // namespace

// Scope names in the order the scope card shows them. build_scopes_card pairs each index with the
// same index of its five descriptions, so adding a name needs a matching description.
const std::vector<std::string>& ApiSettingsModal::scope_names() {
    static const std::vector<std::string> names = {"templates:read", "contacts:read", "messages:read", "reports:read",
                                                   "messages:send"};
    return names;
}

ApiSettingsModal::ApiSettingsModal(WhatsAppPage& page)
    : Modal(&page, T(qv::tr("API Bağlantı Ayarları")), 820, 760), page_(page) {
    QVBoxLayout* layout = scroll_body();
    heading(layout, T(qv::tr("API Bağlantı Ayarları")),
            T(qv::tr("Quorvane WhatsApp BSP API — resmi Meta altyapısı. QR / proxy gerekmez.")));
    // The cards must be built before fill_numbers and fill_account run, because those methods
    // write into number_table and account_label, which are created here.
    build_key_card(layout);
    build_numbers_card(layout);
    build_scopes_card(layout);
    build_general_card(layout);
    build_webhook_card(layout);
    layout->addStretch(1);

    add_footer_button(T(qv::tr("Kapat")), [this] { reject(); }, "ghost", NamedIcon(), true);
    add_footer_button(T(qv::tr("Kaydet ve Kapat")), [this] { save(); }, "primary");

    // The table first shows the numbers the page already holds. A successful test later replaces
    // them with freshly fetched ones.
    fill_numbers(page_.numbers);
    fill_account();
    // Quality colours are stored as item data rather than through a stylesheet, so they are
    // recomputed on every theme change.
    on_theme(this, &ApiSettingsModal::recolor_quality);
}

void ApiSettingsModal::build_key_card(QVBoxLayout* layout) {
    // Only the inner layout is used; the header and frame returned by card are discarded.
    auto [header, frame, inner] = card(layout, T(qv::tr("API Anahtarı")), "VPN");
    (void)header;
    (void)frame;
    const QString live(client::LIVE_PREFIX.data());
    const QString test_prefix(client::TEST_PREFIX.data());
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    key_edit = new KitLineEdit;
    // Password echo keeps a typed key hidden on screen. The field always starts empty, so
    // throughout this class an empty field means "keep the stored key".
    key_edit->setEchoMode(QLineEdit::Password);
    key_edit->setFixedHeight(32);
    key_edit->setFont(qfont(13));
    key_edit->setPlaceholderText(live + "…  /  " + test_prefix + "…");
    test_btn = brand_btn(T(qv::tr("Bağlantıyı Test Et")), "WIFI", 32);
    connect(test_btn, &QPushButton::clicked, this, [this] { test(); });
    row->addWidget(key_edit, 1);
    row->addWidget(test_btn);
    inner->addLayout(row);

    const std::string stored = store::get_api_key();
    const client::Table* table = page_.client_table();
    // When a key is stored and a client table exists, the hint shows the masked stored key.
    // Otherwise it explains where a key comes from and that the test prefix means free test mode.
    if (!stored.empty() && table) {
        key_hint = lab(T(qv::tr("Kayıtlı anahtar:")) + " " + T(table->mask_key(stored)), 11, 400, "hint", true);
    } else {
        key_hint = lab(T(qv::tr("Anahtar Quorvane panelinden alınır. ")) + test_prefix +
                           T(qv::tr(" anahtarı ücretsiz test modudur.")),
                       11, 400, "hint", true);
    }
    inner->addWidget(key_hint);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    clear_btn = small_ghost(T(qv::tr("Anahtarı Sil")), "DELETE");
    connect(clear_btn, &QPushButton::clicked, this, [this] { clear_key(); });
    // Starts with the "ink" tone; show_result later retones it green or red for test outcomes.
    result_label = toned_label(12, 500, "ink");
    actions->addWidget(clear_btn);
    actions->addStretch(1);
    actions->addWidget(result_label, 1);
    inner->addLayout(actions);
}

void ApiSettingsModal::build_numbers_card(QVBoxLayout* layout) {
    auto [header, frame, inner] = card(layout, T(qv::tr("Hesap ve Numaralar")), "PHONE");
    (void)header;
    (void)frame;
    // Left empty here and filled by fill_account at the end of the constructor.
    account_label = lab({}, 12, 500, "ink", true);
    inner->addWidget(account_label);
    // Seven columns: a checkbox holding the phone number id, then display number, name, status,
    // quality, tier and WABA id. fill_numbers, recolor_quality and checked_pnids address columns 0
    // and 4 by index.
    number_table = make_table({"", T(qv::tr("Numara")), T(qv::tr("Ad")), T(qv::tr("Durum")), T(qv::tr("Kalite")),
                               "Tier", "WABA"},
                              {40, 160, 0, 76, 84, 96, 96}, 2, 32);
    number_table->setFixedHeight(170);
    inner->addWidget(number_table);
    inner->addWidget(lab(T(qv::tr("İşaretli numaralar gönderimde sırayla kullanılır (aynı WABA). İlk işaretli numara "
                                  "varsayılandır.")),
                         11, 400, "hint", true));
}

void ApiSettingsModal::build_scopes_card(QVBoxLayout* layout) {
    auto [header, frame, inner] = card(layout, T(qv::tr("Yetki Kontrolü")), "ACCEPT");
    (void)header;
    (void)frame;
    // Five descriptions, one per entry of scope_names, in the same order.
    const std::array<QString, 5> descriptions = {
        T(qv::tr("Şablonları okuma")), T(qv::tr("Ret listesi (opt-out)")), T(qv::tr("Mesaj durumu senkronu")),
        T(qv::tr("Raporlar")), T(qv::tr("Gönderim (yalnız test gönderimiyle doğrulanır)"))};
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(2, 1);
    // Each row gets a dot coloured by verdict, the scope name, and a description label that
    // set_scope later extends with a note.
    for (std::size_t i = 0; i < scope_names().size(); ++i) {
        ScopeRow row;
        row.scope = scope_names()[i];
        row.description = descriptions[i];
        row.dot = new QFrame;
        row.dot->setFixedSize(9, 9);
        QFrame* dot_frame = row.dot;
        // The themed callback reads the dot's "tone" property on every theme change, so a colour
        // set later by set_scope survives. set_tone then gives the initial neutral "slate".
        themed(dot_frame, [dot_frame] { return DOT_SHEET.arg(c(dot_frame->property("tone").toString())); });
        set_tone(dot_frame, "slate", DOT_SHEET);
        row.label = lab(row.description, 12, 400, "sub", true);
        const int r = static_cast<int>(i);
        grid->addWidget(row.dot, r, 0, Qt::AlignVCenter);
        grid->addWidget(lab(T(row.scope), 12, 600), r, 1);
        grid->addWidget(row.label, r, 2);
        // scopes_ is searched by scope name in set_scope, scope_verdict and scope_text.
        scopes_.push_back(std::move(row));
    }
    inner->addLayout(grid);
}

void ApiSettingsModal::build_general_card(QVBoxLayout* layout) {
    auto [header, frame, inner] = card(layout, T(qv::tr("Genel")), "GLOBE");
    (void)header;
    (void)frame;
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(lab(T(qv::tr("Varsayılan ülke kodu")), 12, 500));
    cc_edit = new KitLineEdit;
    cc_edit->setFixedSize(90, 32);
    // Starts with the stored default country code. save keeps only its digits and falls back to
    // "90" when none remain.
    cc_edit->setText(T(text_of(store::send_settings(), "default_cc")));
    row->addWidget(cc_edit);
    row->addWidget(lab(T(qv::tr("0 ile başlayan numaralar bu kodla tamamlanır (TR = 90).")), 12, 400, "hint"));
    row->addStretch(1);
    inner->addLayout(row);
}

void ApiSettingsModal::build_webhook_card(QVBoxLayout* layout) {
    auto [header, frame, inner] = card(layout, T(qv::tr("Webhook (isteğe bağlı)")), "MEGAPHONE");
    (void)header;
    (void)frame;
    inner->addWidget(lab(T(qv::tr("Masaüstü uygulaması webhook ALAMAZ — teslim/okundu durumları otomatik yoklama ile "
                                  "alınır. Webhook yalnızca kendi sunucunuz / CRM'iniz içindir; oluşturma ve silme "
                                  "Quorvane panelinden yapılır.")),
                         12, 400, "ink", true));
    // Column 0 holds the webhook id, which ping reads back from the selected row.
    webhook_table = make_table({"ID", "URL", T(qv::tr("Olaylar")), T(qv::tr("Aktif")), T(qv::tr("Son başarı")),
                                T(qv::tr("Hata"))},
                               {60, 0, 140, 60, 130, 60}, 1, 34);
    webhook_table->setFixedHeight(130);
    inner->addWidget(webhook_table);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    list_btn = small_ghost(T(qv::tr("Listele")), "SYNC");
    ping_btn = small_ghost(T(qv::tr("Test Ping")), "SEND");
    health_btn = small_ghost(T(qv::tr("Teslim Sağlığı")), "HEART");
    connect(list_btn, &QPushButton::clicked, this, [this] { list_webhooks(); });
    connect(ping_btn, &QPushButton::clicked, this, [this] { ping(); });
    connect(health_btn, &QPushButton::clicked, this, [this] { health(); });
    row->addWidget(list_btn);
    row->addWidget(ping_btn);
    row->addWidget(health_btn);
    row->addStretch(1);
    inner->addLayout(row);
    webhook_label = lab({}, 12, 400, "sub", true);
    inner->addWidget(webhook_label);
}

// ---- account, numbers, scopes ----

void ApiSettingsModal::fill_account(std::optional<Json> account, std::optional<double> balance) {
    // Called without arguments, this shows the page's cached account and balance; test passes
    // fresh values. A balance still missing after the fallback reaches money as a null Json.
    const Json acct = account ? *account : page_.account;
    if (!balance) balance = page_.balance;
    QStringList parts;
    // Name and plan are added only when present, and credit is always added. For example, name
    // "Shop", plan "pro" and balance 12.5 give three parts joined by SEP.
    if (const std::string name = text_of(acct, "name"); !name.empty()) parts << T(name);
    if (const std::string plan = text_of(acct, "plan"); !plan.empty()) parts << T(qv::tr("Plan: {p}", {{"p", plan}}));
    parts << T(qv::tr("Kredi:")) + " " + T(money(balance ? Json(*balance) : Json()));
    account_label->setText(parts.join(SEP));
}

void ApiSettingsModal::fill_numbers(const Json& records) {
    // A row is ticked when its phone_number_id is among the stored ids. Ticks therefore follow the
    // store, not what was ticked in the table before the refill.
    const std::vector<std::string> stored = store::phone_number_ids();
    const std::set<std::string> ticked(stored.begin(), stored.end());
    // A non-array input empties the table instead of failing.
    const Json list = records.is_array() ? records : Json::array();
    // Setting the count to zero first drops every old item before the new row count is set.
    number_table->setRowCount(0);
    number_table->setRowCount(static_cast<int>(list.size()));
    int r = 0;
    for (const Json& n : list) {
        const std::string id = text_of(n, "phone_number_id");
        auto* check = new QTableWidgetItem;
        check->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        check->setCheckState(ticked.count(id) ? Qt::Checked : Qt::Unchecked);
        // The id is kept in UserRole so checked_pnids can return it without parsing the displayed
        // text.
        check->setData(Qt::UserRole, T(id));
        number_table->setItem(r, 0, check);
        number_table->setItem(r, 1, value_item(text_of(n, "display_phone_number")));
        number_table->setItem(r, 2, value_item(text_of(n, "verified_name")));
        number_table->setItem(r, 3, value_item(text_of(n, "status")));
        // Upper-casing lets quality_color match a rating such as "green" as "GREEN".
        number_table->setItem(r, 4, value_item(pytext::upper(text_of(n, "quality_rating"))));
        number_table->setItem(r, 5, value_item(text_of(n, "messaging_limit_tier")));
        number_table->setItem(r, 6, value_item(text_of(n, "waba_id")));
        ++r;
    }
    // save looks up the WABA of each ticked id in number_list_, so it must always match the rows
    // in the table.
    number_list_ = list;
    recolor_quality();
}

void ApiSettingsModal::recolor_quality() {
    // Rows without a quality item are skipped. trimmed() removes the padding added by value_item
    // before the lookup.
    for (int r = 0; r < number_table->rowCount(); ++r) {
        QTableWidgetItem* item = number_table->item(r, 4);
        if (!item) continue;
        const QString color = quality_color(item->text().trimmed());
        // An empty colour clears the foreground so the table's default text colour applies. For
        // example, "  RED" turns the palette's red, while "  UNKNOWN" gets no override.
        item->setData(Qt::ForegroundRole, color.isEmpty() ? QVariant() : QVariant(QColor(c(color))));
    }
}

// Returns ids in table row order, so the first ticked row becomes the default number in save.
std::vector<std::string> ApiSettingsModal::checked_pnids() const {
    std::vector<std::string> out;
    for (int r = 0; r < number_table->rowCount(); ++r) {
        const QTableWidgetItem* item = number_table->item(r, 0);
        if (item && item->checkState() == Qt::Checked) out.push_back(item->data(Qt::UserRole).toString().toStdString());
    }
    return out;
}

// A true verdict paints the dot green, false paints it red, and no verdict paints it slate. A
// non-empty note is appended after a dash, while an empty one restores the bare description; every
// row with this name is updated.
void ApiSettingsModal::set_scope(const std::string& scope, std::optional<bool> verdict, const QString& note) {
    for (ScopeRow& row : scopes_) {
        if (row.scope != scope) continue;
        row.verdict = verdict;
        set_tone(row.dot, verdict ? (*verdict ? "green" : "red") : "slate", DOT_SHEET);
        row.label->setText(note.isEmpty() ? row.description : row.description + "  —  " + note);
    }
}

// Returns nullopt both for a scope not yet tested and for an unknown name.
std::optional<bool> ApiSettingsModal::scope_verdict(const std::string& scope) const {
    for (const ScopeRow& row : scopes_)
        if (row.scope == scope) return row.verdict;
    return std::nullopt;
}

QString ApiSettingsModal::scope_text(const std::string& scope) const {
    for (const ScopeRow& row : scopes_)
        if (row.scope == scope) return row.label->text();
    return {};
}

// An empty tone is remembered as empty in result_tone_ but displayed with "ink".
void ApiSettingsModal::show_result(const QString& text, const QString& tone) {
    result_tone_ = tone;
    set_tone(result_label, tone.isEmpty() ? QStringLiteral("ink") : tone, LABEL_SHEET);
    result_label->setText(text);
}

// ---- the client, the test, the key ----

void ApiSettingsModal::warn_format() {
    const QString live(client::LIVE_PREFIX.data());
    const QString test_prefix(client::TEST_PREFIX.data());
    warn(this, T(qv::tr("Uyarı")),
         T(qv::tr("Anahtar biçimi geçersiz. ")) + live + T(qv::tr("… veya ")) + test_prefix + T(qv::tr("… ile başlamalı.")));
}

// An empty field falls back to the page's own gateway, which may itself be empty. A typed key must
// pass the table's format check and is built into a new gateway. Returns nullopt after a warning
// or after showing the build error.
std::optional<engine::Gateway> ApiSettingsModal::action_client() {
    const std::string key = key_edit->text().trimmed().toStdString();
    if (key.empty()) return page_.api;
    const client::Table* table = page_.client_table();
    if (!table || !table->valid_key(key)) {
        warn_format();
        return std::nullopt;
    }
    try {
        return page_.make_gateway(key);
    } catch (const std::exception& e) {
        // The message names the failure, never the key.
        show_result(T(e.what()), "red");
        return std::nullopt;
    }
}

void ApiSettingsModal::test() {
    // testing_ blocks a second run while one is in flight; the button is disabled as well.
    if (testing_) return;
    // Read before action_client so that an empty field with no page gateway gets the "enter a key
    // first" warning. A typed but invalid key has already been warned about inside action_client.
    const bool typed = !key_edit->text().trimmed().isEmpty();
    const std::optional<engine::Gateway> gw = action_client();
    if (!gw) {
        if (!typed) warn(this, T(qv::tr("Uyarı")), T(qv::tr("Önce API anahtarınızı girin.")));
        return;
    }
    testing_ = true;
    test_btn->setEnabled(false);
    show_result(T(qv::tr("Test ediliyor…")), {});
    // All requests run off the UI thread. Each lambda captures its own copy of the gateway, so the
    // dialog's widgets are touched only in the result and error callbacks.
    run_bg(
        this,
        [gw = *gw] {
            TestReplies r;
            r.me = gw.api->me();
            r.numbers = gw.api->numbers("all");
            r.balance = gw.api->balance();
            // Numbers come from the numbers reply when it succeeded, otherwise from the me reply
            // body.
            r.found = gw.t().extract_numbers(gw.ok(r.numbers) ? r.numbers.body : r.me.body);
            if (!r.found.is_array()) r.found = Json::array();
            // Each probe asks for a single item, since only the success or failure status matters
            // for the scope check.
            r.templates = gw.api->templates(nullptr, 1);
            r.opted_out = gw.api->opted_out(nullptr, nullptr, 1);
            r.report = gw.api->report("7d");
            // Message reading can only be probed with a number id, so it uses the first found
            // number. The probe is skipped when no numbers were found.
            if (!r.found.empty()) r.messages = gw.api->messages(Json(text_of(r.found[0], "phone_number_id")), nullptr,
                                                                nullptr, 1);
            return r;
        },
        [this, gw = *gw](TestReplies r) {
            testing_ = false;
            test_btn->setEnabled(true);
            const client::Table& t = gw.t();
            const bool me_ok = t.ok(r.me);
            // The test fails only when both me and numbers failed. The error shown comes from
            // numbers when me has status 0, otherwise from me.
            if (!me_ok && !t.ok(r.numbers)) {
                show_result(T(api_error_text(t, r.me.status == 0 ? r.numbers : r.me)), "red");
                return;
            }
            show_result(T(qv::tr("Bağlantı başarılı")) + (gw.api->is_test() ? "  ·  TEST" : "  ·  LIVE"), "green");
            Json user = Json::object();
            // user stays an empty object when me has no "user" object, which leaves name, plan and
            // email empty.
            if (r.me.body.is_object() && r.me.body.contains("user") && r.me.body["user"].is_object())
                user = r.me.body["user"];
            std::optional<double> b = t.extract_balance(t.ok(r.balance) ? r.balance.body : r.me.body);
            // A reply without a balance keeps the known one, as the page does.
            if (!b) b = page_.balance;
            Json acct = {{"name", text_of(user, "name")}, {"plan", text_of(user, "plan")},
                         {"email", text_of(user, "email")}, {"balance", b ? Json(*b) : Json()}};
            fill_account(acct, b);
            // tested_ keeps the gateway and results so save can store them without another
            // request. save uses them only if the saved key is the tested one.
            tested_ = Tested{gw, r.found, acct, b};
            // Found numbers replace the table. When none of them is among the stored ids, the
            // first row is ticked so a default exists.
            if (!r.found.empty()) {
                fill_numbers(r.found);
                if (checked_pnids().empty() && number_table->rowCount() > 0)
                    number_table->item(0, 0)->setCheckState(Qt::Checked);
            }
            // Success paints the dot green, and 401 or 403 counts as refused and paints it red.
            // Any other failure, e.g. 500 or status 0, leaves the verdict unknown with the error
            // code, or else the status, as the note.
            auto probe = [&](const std::string& scope, const client::ApiResponse& reply) {
                if (t.ok(reply)) return set_scope(scope, true);
                std::string note = t.code(reply);
                if (note.empty()) note = std::to_string(reply.status);
                const bool refused = reply.status == 401 || reply.status == 403;
                set_scope(scope, refused ? std::optional<bool>(false) : std::nullopt, T(note));
            };
            probe("templates:read", r.templates);
            probe("contacts:read", r.opted_out);
            probe("reports:read", r.report);
            if (r.messages) probe("messages:read", *r.messages);
            // Sending is not probed by the test; this row always stays unknown with a hint
            // pointing to the test message.
            set_scope("messages:send", std::nullopt, T(qv::tr("Test Mesajı Gönder ile doğrulayın")));
        },
        [this](std::exception_ptr e, std::string) {
            // An exception thrown in the worker unlocks the button and shows its message in red.
            testing_ = false;
            test_btn->setEnabled(true);
            show_result(T(what_of(e)), "red");
        });
}

void ApiSettingsModal::clear_key() {
    if (!confirm(this, T(qv::tr("Anahtarı Sil")), T(qv::tr("Kayıtlı API anahtarı silinsin mi?")))) return;
    try {
        // Storing an empty key removes it. On success the page reloads its client from the store,
        // which now holds no key.
        store::set_api_key("");
    } catch (const std::exception& e) {
        fail(T(e.what()));
        return;
    }
    key_hint->setText(T(qv::tr("Anahtar silindi.")));
    page_.load_api();
}

void ApiSettingsModal::fail(const QString& reason) { error(this, T(qv::tr("Hata")), reason); }

// Returns false, leaving the dialog open, on any failure; it closes the dialog only after every
// write succeeded.
bool ApiSettingsModal::save() {
    const std::string key = key_edit->text().trimmed().toStdString();
    const client::Table* table = page_.client_table();
    // An empty field is allowed and keeps the stored key.
    if (!key.empty() && (!table || !table->valid_key(key))) {
        warn_format();
        return false;
    }
    std::vector<std::string> ticked = checked_pnids();
    std::set<std::string> wabas;
    // Collects the WABA ids of the ticked numbers. Ticks on two numbers under WABAs "A" and "B"
    // give a set of size 2 and are refused, while two numbers under "A" pass.
    for (const Json& n : number_list_)
        if (std::find(ticked.begin(), ticked.end(), text_of(n, "phone_number_id")) != ticked.end())
            wabas.insert(text_of(n, "waba_id"));
    if (wabas.size() > 1) {
        warn(this, T(qv::tr("Uyarı")),
             T(qv::tr("Seçili numaralar farklı WABA'lara ait. Şablonlar WABA'ya bağlıdır — aynı WABA'dan numara "
                      "seçin.")));
        return false;
    }
    std::string cc;
    // Only ASCII digits are kept, so "+90 " becomes "90". A field with no digits falls back to 90.
    for (const QChar ch : cc_edit->text())
        if (ch >= '0' && ch <= '9') cc += static_cast<char>(ch.unicode());
    if (cc.empty()) cc = "90";

    // The key goes first: when it cannot be stored, nothing else changes.
    const bool key_changed = !key.empty() && key != store::get_api_key();
    if (!key.empty()) {
        try {
            store::set_api_key(key);
        } catch (const std::exception& e) {
            fail(T(qv::tr("API anahtarı kaydedilemedi: {e}", {{"e", e.what()}})));
            return false;
        }
    }
    // A later failure still leaves the page on the key that is stored now.
    auto failed = [&](const QString& reason) {
        // Reloading the page matters only when a new key was written.
        if (!key.empty()) page_.load_api();
        fail(reason);
        return false;
    };
    const QString not_saved = T(qv::tr("Ayarlar kaydedilemedi."));
    if (!store::put(store::K_CC, cc)) return failed(not_saved);
    // The test result applies only when the test ran with the key being saved, or when no key was
    // typed and the page's own gateway was tested.
    const bool tested_with_key = tested_ && (key.empty() || tested_->client.api->key() == key);
    // A new key makes the cached numbers, account, chosen ids and templates stale. The page's
    // copies are cleared even when a store write fails, and the failure is reported afterwards.
    if (key_changed) {
        bool ok = store::put(store::K_NUMBERS_CACHE, "") && store::put(store::K_ACCOUNT_CACHE, "") &&
                  store::put(store::K_PNID, "") && store::put(store::K_PNIDS, "");
        try {
            store::clear_templates_cache();
        } catch (const std::exception&) {
            ok = false;
        }
        page_.numbers = Json::array();
        page_.account = Json::object();
        page_.balance.reset();
        if (!ok) return failed(not_saved);
        // Ticks from an untested new key belong to the old account's numbers, so they are dropped
        // unless the test ran with this key.
        if (!tested_with_key) ticked.clear();
    }
    // The first ticked id becomes the default and all ticked ids, in row order, are stored as the
    // list. With nothing ticked and an unchanged key, the stored ids stay as they were.
    if (!ticked.empty()) {
        Json ids = Json::array();
        for (const std::string& id : ticked) ids.push_back(id);
        if (!store::put(store::K_PNID, ticked.front()) || !store::put_json(store::K_PNIDS, ids))
            return failed(not_saved);
    }
    // An empty tested number list keeps the page's existing numbers, while account and balance are
    // always taken from the test.
    if (tested_with_key) {
        if (!tested_->numbers.empty()) {
            page_.numbers = tested_->numbers;
            if (!store::put_json(store::K_NUMBERS_CACHE, tested_->numbers)) return failed(not_saved);
        }
        page_.account = tested_->account;
        page_.balance = tested_->balance;
        if (!store::put_json(store::K_ACCOUNT_CACHE, tested_->account)) return failed(not_saved);
    }
    // A saved key needs the page to rebuild its client; otherwise only the connection card is
    // redrawn. Summary and reprepare follow in every successful path.
    if (!key.empty())
        page_.load_api();
    else
        page_.refresh_conn_card();
    page_.refresh_summary();
    page_.reprepare();
    accept();
    return true;
}

// ---- webhooks ----

void ApiSettingsModal::list_webhooks() {
    const std::optional<engine::Gateway> gw = action_client();
    if (!gw) return;
    // The error handler is empty, so an exception in the request leaves the table and label
    // unchanged.
    run_bg(
        this, [gw = *gw] { return gw.api->list_webhooks(); },
        [this, gw = *gw](client::ApiResponse reply) {
            const client::Table& t = gw.t();
            if (!t.ok(reply)) {
                webhook_label->setText(T(api_error_text(t, reply)));
                return;
            }
            static constexpr std::array<std::string_view, 2> keys = {"webhooks", "data"};
            // extract_list receives both candidate keys, "webhooks" and "data", for where the list
            // may sit in the body; a non-array result is treated as an empty list.
            const Json items = t.extract_list(reply.body, keys);
            const Json list = items.is_array() ? items : Json::array();
            // Zeroing first drops the previous listing before the new rows are created.
            webhook_table->setRowCount(0);
            webhook_table->setRowCount(static_cast<int>(list.size()));
            int r = 0;
            for (const Json& hook : list) {
                // Appended and chosen rather than `"x" + text` and `text = "x"`: GCC 12 misreads those string
                // copies as unbounded here.
                std::string joined;
                // Events may be an array, joined with ", ", or a single value; an empty result
                // shows "*". For example, ["sent","read"] becomes "sent, read".
                const Json ev = hook.is_object() ? hook.value("events", Json()) : Json();
                if (ev.is_array()) {
                    for (const Json& e : ev) {
                        if (!joined.empty()) joined.append(", ");
                        joined.append(text_of(e));
                    }
                } else {
                    joined = text_of(ev);
                }
                const std::string events = joined.empty() ? std::string("*") : joined;
                const Json active = hook.is_object() ? hook.value("active", Json()) : Json();
                // A missing or null active field counts as active; otherwise truthiness decides,
                // so 0 or "" read as inactive.
                const bool on = active.is_null() || pyjson::truthy(active);
                const std::string count = text_of(hook, "failure_count");
                // A missing failure count is shown as 0.
                const std::string failures = count.empty() ? std::string("0") : count;
                std::string last = text_of(hook, "last_success_at");
                auto cell = [&](int col, const std::string& value) {
                    auto* item = new QTableWidgetItem("  " + T(value));
                    item->setFont(qfont(12));
                    webhook_table->setItem(r, col, item);
                };
                cell(0, text_of(hook, "id"));
                cell(1, text_of(hook, "url"));
                cell(2, events);
                cell(3, on ? qv::tr("Evet") : qv::tr("Hayır"));
                cell(4, last.empty() ? "—" : last);
                cell(5, failures);
                ++r;
            }
            webhook_label->setText(T(qv::tr("{n} webhook bulundu.", {{"n", std::to_string(list.size())}})));
        },
        [](std::exception_ptr, std::string) {});
}

void ApiSettingsModal::ping() {
    const std::optional<engine::Gateway> gw = action_client();
    if (!gw) return;
    // currentRow is -1 with no selection, which yields a null item and an info message instead of
    // a request.
    const int row = webhook_table->currentRow();
    const QTableWidgetItem* item = row >= 0 ? webhook_table->item(row, 0) : nullptr;
    if (!item) {
        info(this, T(qv::tr("Bilgi")), T(qv::tr("Önce listeden bir webhook seçin.")));
        return;
    }
    // The id is read back from column 0 with the two-space padding trimmed off.
    const std::string wid = item->text().trimmed().toStdString();
    run_bg(
        this, [gw = *gw, wid] { return gw.api->test_webhook(Json(wid)); },
        [this, gw = *gw](client::ApiResponse reply) {
            const client::Table& t = gw.t();
            if (!t.ok(reply)) {
                webhook_label->setText(T(api_error_text(t, reply)));
                return;
            }
            // A reply without "result" is reported as "ok".
            std::string result = text_of(reply.body, "result");
            if (result.empty()) result = "ok";
            webhook_label->setText(T(qv::tr("Test olayı iletildi")) + " (" + T(result) + ")");
        },
        [](std::exception_ptr, std::string) {});
}

void ApiSettingsModal::health() {
    const std::optional<engine::Gateway> gw = action_client();
    if (!gw) return;
    run_bg(
        this, [gw = *gw] { return gw.api->health(); },
        [this, gw = *gw](client::ApiResponse reply) {
            const client::Table& t = gw.t();
            if (!t.ok(reply)) {
                webhook_label->setText(T(api_error_text(t, reply)));
                return;
            }
            // A missing or non-object webhook_delivery becomes an empty object, so every delivery
            // field falls back to a dash.
            const Json delivery = reply.body.is_object() && reply.body.contains("webhook_delivery") &&
                                          reply.body["webhook_delivery"].is_object()
                                      ? reply.body["webhook_delivery"]
                                      : Json::object();
            auto or_dash = [](const std::string& v) { return v.empty() ? std::string("—") : v; };
            // Latency defaults to an empty object, so a missing average also shows a dash.
            const Json latency = delivery.value("latency_seconds_last_hour", Json::object());
            // A missing status is shown as "?".
            std::string status = text_of(reply.body, "status");
            webhook_label->setText(T(qv::tr(
                "Durum: {s} · aktif abonelik {a} · kuyruk {q} · son 1 saatte teslim {d} · gecikme ort. {avg} sn · "
                "24 saatte ölü {dead}",
                {{"s", status.empty() ? std::string("?") : status},
                 {"a", or_dash(text_of(delivery, "active_subscriptions"))},
                 {"q", or_dash(text_of(delivery, "queue_depth"))},
                 {"d", or_dash(text_of(delivery, "delivered_last_hour"))},
                 {"avg", or_dash(text_of(latency, "avg"))},
                 {"dead", or_dash(text_of(delivery, "dead_last_24h"))}})));
        },
        [](std::exception_ptr, std::string) {});
}

}  // namespace qv::whatsapp_page
