// The page's gateway client and status poller, the account refresh, the credit timer, the connection card,
// the active-settings summary and the persisted selection.
#include <QDateTime>
#include <QFrame>
#include <QLabel>

#include <algorithm>
#include <filesystem>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/whatsapp_api/engine/campaign_functions.h"
#include "app/whatsapp_api/engine/retry.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/pages/whatsapp_page/widgets.h"

namespace qv::whatsapp_page {

using namespace ui_kit;
namespace store = whatsapp_api::store;
namespace engine = whatsapp_api::engine;
namespace pacing = whatsapp_api::pacing;

namespace {

// Carries the three replies from the background job to the UI callback. The callback judges
// success by me and numbers, and reads balance with a fallback to the me body.
struct AccountReplies {
    client::ApiResponse me;
    client::ApiResponse numbers;
    client::ApiResponse balance;
};

}  // namespace

// Reads the chosen phone number ids from the store on every call, so a change saved elsewhere
// shows at once.
std::vector<std::string> WhatsAppPage::pnids() const { return store::phone_number_ids(); }

// Keeps the order of `numbers`, not of the stored ids, and drops ids that no cached number
// carries. Example: ids ["b","a"] and numbers [a,b,c] give [a,b].
Json WhatsAppPage::numbers_selected() const {
    const std::vector<std::string> ids = pnids();
    Json out = Json::array();
    for (const Json& n : numbers) {
        const std::string id = text_of(n, "phone_number_id");
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) out.push_back(n);
    }
    return out;
}

// Rebuilds the gateway from the stored key. An empty key, a throwing factory or a gateway without
// api or table all leave `api` empty. The old gateway is kept only to compare keys below.
void WhatsAppPage::load_api() {
    const std::string key = store::get_api_key();
    std::optional<engine::Gateway> previous = std::move(api);
    api.reset();
    if (!key.empty()) {
        try {
            api = deps_.make_gateway(key);
            if (!api->api || !api->table) api.reset();
        } catch (const std::exception&) {
            api.reset();
        }
    }
    // True when either side is missing or the keys differ. The old poller is then stopped and
    // dropped, and any exception from stop is swallowed so the reset still happens.
    const bool key_changed = !previous || !api || previous->api->key() != api->api->key();
    if (poller && key_changed) {
        try {
            poller->stop();
        } catch (...) {
        }
        poller.reset();
    }
    if (api && !poller) {
        // The poller hands a string_view, while the handler takes an owned std::string, so the
        // event text is copied before on_engine_event runs through ui_cb.
        auto handler = ui_cb(this, [this](std::string event, Json data) { on_engine_event(event, data); });
        // An injected clock in deps_ wins; otherwise the system clock drives polling.
        Clock& poll_clock = deps_.clock ? *deps_.clock : system_clock();
        poller = std::make_unique<engine::StatusPoller>(
            *api, [handler](std::string_view event, const Json& data) { handler(std::string(event), data); },
            deps_.poller_timing, poll_clock);
        try {
            // A new poller syncs each recent campaign once. Running ones and entries without an
            // integer id are skipped. A read failure is only logged, so loading continues.
            for (const Json& camp : store::recent_campaigns(7, clock())) {
                if (text_of(camp, "status") == "running") continue;
                if (camp.contains("id") && camp["id"].is_number_integer())
                    poller->sync_once(camp["id"].get<std::int64_t>());
            }
        } catch (const std::exception& e) {
            engine::detail::log(std::string("recent campaigns not read: ") + e.what());
        }
    }
    // The test bar shows only for a test gateway. The state is "ok" only with a gateway and a
    // non-empty number cache, else "none".
    if (test_bar) test_bar->setVisible(api && api->api->is_test());
    conn_state = (api && !numbers.empty()) ? "ok" : "none";
    refresh_conn_card();
    if (api) refresh_account(false);
}

// Without a gateway this only opens the gateway settings, and only when errors are to be shown.
// The gateway is copied into the job, and `remembered` lets both callbacks drop replies once `api`
// was reloaded or cleared meanwhile.
void WhatsAppPage::refresh_account(bool show_errors) {
    if (!api) {
        if (show_errors) open_dialog(Dialog::gateway_settings);
        return;
    }
    const engine::Gateway gw = *api;
    const std::shared_ptr<client::QVApi> remembered = gw.api;
    // "connecting" is drawn before the job starts, so the card shows progress at once.
    conn_state = "connecting";
    refresh_conn_card();
    run_bg(
        this,
        [gw] {
            AccountReplies r;
            r.me = gw.api->me();
            r.numbers = gw.api->numbers("all");
            r.balance = gw.api->balance();
            return r;
        },
        [this, remembered, show_errors](AccountReplies r) {
            if (!api || api->api != remembered) return;
            const client::Table& t = api->t();
            const bool me_ok = t.ok(r.me);
            const bool numbers_ok = t.ok(r.numbers);
            // An error needs both me and numbers to fail. The text comes from the numbers reply
            // when its status is nonzero, else from me: numbers status 0 and me 401 give me's
            // text.
            if (!me_ok && !numbers_ok) {
                conn_state = "error";
                conn_error = api_error_text(t, r.numbers.status != 0 ? r.numbers : r.me);
                refresh_conn_card();
                if (show_errors) error(this, T(qv::tr("Bağlantı Hatası")), Q(conn_error));
                return;
            }
            // Numbers come from the numbers reply, or from the me body when that failed. Only a
            // non-empty array replaces the cache, so an empty result keeps the previous list.
            const Json found = t.extract_numbers(numbers_ok ? r.numbers.body : r.me.body);
            if (found.is_array() && !found.empty()) {
                numbers = found;
                store::put_json(store::K_NUMBERS_CACHE, numbers);
                // With no stored choice, this picks the first number whose lowercased status is
                // active, connected or empty, else numbers[0]. It is stored both as the single id
                // and as a one-element list.
                if (pnids().empty()) {
                    const Json* chosen = &numbers[0];
                    for (const Json& n : numbers) {
                        const std::string status = pytext::lower(text_of(n, "status"));
                        if (status == "active" || status == "connected" || status.empty()) {
                            chosen = &n;
                            break;
                        }
                    }
                    const std::string id = text_of(*chosen, "phone_number_id");
                    store::put(store::K_PNID, id);
                    store::put_json(store::K_PNIDS, Json::array({id}));
                }
            }
            // User fields are read only from a successful me reply with an object "user";
            // otherwise they are read from an empty object.
            Json user = Json::object();
            if (me_ok && r.me.body.is_object() && r.me.body.contains("user") && r.me.body["user"].is_object())
                user = r.me.body["user"];
            // Balance comes from the balance reply when ok, else from the me body. When nothing is
            // found, the previous balance stays.
            std::optional<double> b = t.extract_balance(t.ok(r.balance) ? r.balance.body : r.me.body);
            if (b) balance = b;
            std::string name = text_of(user, "name");
            if (name.empty()) name = text_of(user, "company");
            // The account record is rebuilt each time and cached. Plan and balance are null when
            // unknown.
            account = Json::object();
            account["name"] = name;
            account["plan"] = user.contains("plan") ? user["plan"] : Json(nullptr);
            account["email"] = text_of(user, "email");
            account["balance"] = balance ? Json(*balance) : Json(nullptr);
            store::put_json(store::K_ACCOUNT_CACHE, account);
            conn_state = "ok";
            conn_error.clear();
            refresh_conn_card();
            refresh_summary();
        },
        [this, remembered](std::exception_ptr e, std::string) {
            if (!api || api->api != remembered) return;
            conn_state = "error";
            conn_error = what_of(e);
            refresh_conn_card();
        },
        "wa-account");
}

// An absent value changes nothing. Otherwise the balance is written into the account cache,
// creating the object if needed. Only the card is redrawn, not the summary.
void WhatsAppPage::set_balance(std::optional<double> b) {
    if (!b) return;
    balance = b;
    if (!account.is_object()) account = Json::object();
    account["balance"] = *b;
    store::put_json(store::K_ACCOUNT_CACHE, account);
    refresh_conn_card();
}

// Skipped without a gateway or while the engine runs. Failures are ignored, and an absent result
// leaves the balance as it is, through set_balance.
void WhatsAppPage::refresh_credit_tick() {
    if (!api || engine_running()) return;
    const engine::Gateway gw = *api;
    run_bg(this, [gw] { return engine::refresh_credit(gw); },
           [this](std::optional<double> b) { set_balance(b); }, [](std::exception_ptr, std::string) {});
}

// The colour key is remembered even before conn_dot exists.
void WhatsAppPage::redraw_dot(const QString& color) {
    dot_color_ = color;
    if (conn_dot) conn_dot->setStyleSheet(QString("background:%1;border-radius:4px;").arg(c(color)));
}

// Returns early until the card's labels are built. The branches are checked in order: no gateway,
// connecting, error, numbers present, no numbers.
void WhatsAppPage::refresh_conn_card() {
    if (!conn_state_label) return;
    const Json selected = numbers_selected();
    const Json first = selected.empty() ? Json() : selected[0];
    QString dot;
    QString state;
    QString info;
    // Builds the first selected number's display number and verified name, then "(+n numara)" for
    // the rest (3 selected give +2) and a credit line. The account name is appended only when no
    // number is selected or it differs from the first verified name.
    auto number_line = [&] {
        QString line;
        if (!selected.empty()) {
            line = Q(text_of(first, "display_phone_number")) + SEP + Q(text_of(first, "verified_name"));
            if (selected.size() > 1)
                line += "  " + Q(qv::tr("(+{n} numara)", {{"n", std::to_string(selected.size() - 1)}}));
        } else {
            line = T(qv::tr("Gönderim numarası seçilmedi"));
        }
        line += "\n" + T(qv::tr("Kredi:")) + " " + Q(money(balance ? Json(*balance) : Json()));
        const std::string name = text_of(account, "name");
        if (!name.empty() && (selected.empty() || name != text_of(first, "verified_name"))) line += SEP + Q(name);
        return line;
    };
    if (!api) {
        dot = "red";
        state = T(qv::tr("Bağlı Değil"));
        info = T(qv::tr("API anahtarı girilmedi. “API Bağlantı Ayarları” ile Quorvane WhatsApp API anahtarınızı ekleyin."));
    } else if (conn_state == "connecting") {
        dot = "warn_txt";
        state = T(qv::tr("Bağlanıyor..."));
        info = T(qv::tr("Hesap ve numara bilgileri alınıyor…"));
    } else if (conn_state == "error") {
        dot = "red";
        state = T(qv::tr("Bağlantı Hatası"));
        info = Q(conn_error);
    } else if (!numbers.empty()) {
        dot = "green";
        state = T(qv::tr("Bağlı"));
        info = number_line();
    } else {
        dot = "warn_txt";
        state = T(qv::tr("Numara yok"));
        info = number_line();
    }
    redraw_dot(dot);
    conn_state_label->setText(state);
    conn_info->setText(info);
    key_label->setText(api ? Q(api->t().mask_key(api->api->key())) : QString());
    rebuild_badges();

    // Builds the collapsed summary from the state, the first display number and the credit.
    // removeAll drops empty parts so no stray separators appear.
    QStringList parts{state};
    if (api && !selected.empty()) {
        const QString shown = Q(text_of(first, "display_phone_number"));
        if (!shown.isEmpty()) parts << shown;
    }
    if (api) parts << T(qv::tr("Kredi:")) + " " + Q(money(balance ? Json(*balance) : Json()));
    parts.removeAll(QString());
    conn_summary = parts.join(SEP);
    if (sec_conn) sec_conn->refresh_summary();
}

// Empties the badge layout, disposing each widget through discard_widget. The badge box is hidden
// without a gateway.
void WhatsAppPage::rebuild_badges() {
    while (QLayoutItem* item = badges->takeAt(0)) {
        discard_widget(item->widget());
        delete item;
    }
    badge_box->setVisible(api.has_value());
    if (!api) return;
    if (api->api->is_test())
        badges->addWidget(chip_widget("TEST", "warn_txt"));
    else
        badges->addWidget(chip_widget("LIVE", "green"));
    const Json selected = numbers_selected();
    if (selected.empty()) return;
    const Json& first = selected[0];
    QString tier = Q(text_of(first, "messaging_limit_tier"));
    // "TIER_1K" becomes "Tier 1K"; an empty tier adds no chip.
    if (!tier.isEmpty()) badges->addWidget(chip_widget(tier.replace("TIER_", "Tier "), "blue"));
    // The quality text is uppercased, and an empty one becomes UNKNOWN. GREEN, YELLOW and RED get
    // their colours, anything else slate.
    std::string q = pytext::upper(text_of(first, "quality_rating"));
    if (q.empty()) q = "UNKNOWN";
    const QString color = q == "GREEN" ? "green" : q == "YELLOW" ? "warn_txt" : q == "RED" ? "red" : "slate";
    badges->addWidget(chip_widget(Q(qv::tr("Kalite: {q}", {{"q", q}})), color));
}

// The total falls back to the row count and the valid count to 0 when the summary lacks numeric
// fields.
void WhatsAppPage::refresh_summary() {
    if (!sum_data) return;
    const bool has_source = source.is_object();
    const std::string source_name = has_source && !text_of(source, "name").empty() ? text_of(source, "name") : "?";
    if (has_source) {
        const std::int64_t n = summary.is_object() && summary.contains("total") && summary["total"].is_number()
                                   ? summary["total"].get<std::int64_t>()
                                   : static_cast<std::int64_t>(rows.size());
        const std::int64_t p = summary.is_object() && summary.contains("valid") && summary["valid"].is_number()
                                   ? summary["valid"].get<std::int64_t>()
                                   : 0;
        sum_data->setText(Q(qv::tr("Veri: {name}  ({n} kayıt, {p} geçerli)",
                                   {{"name", source_name}, {"n", std::to_string(n)}, {"p", std::to_string(p)}})));
    } else {
        sum_data->setText(T(qv::tr("Veri Seti: seçilmedi")));
    }
    const bool has_template = template_.is_object() && !template_.empty();
    // Freeform mode wins over a chosen template. The count uses pytext::length of the freeform
    // text.
    if (mode == "freeform") {
        QString text = T(qv::tr("Serbest metin (24 saat penceresi)"));
        if (!freeform_text.empty())
            text += " · " + QString::number(pytext::length(freeform_text)) + " " + T(qv::tr("karakter"));
        sum_template->setText(text);
    } else if (has_template) {
        sum_template->setText(Q(qv::tr("Şablon: {name} ({lang})", {{"name", text_of(template_, "name")},
                                                                  {"lang", text_of(template_, "language")}})));
    } else {
        sum_template->setText(T(qv::tr("Şablon: seçilmedi")));
    }
    // Media counts only with a non-empty kind. The link is preferred, else the path's file name:
    // "/x/y/a.jpg" shows "a.jpg".
    if (header_media.is_object() && !text_of(header_media, "kind").empty()) {
        std::string f = text_of(header_media, "link");
        if (f.empty()) f = std::filesystem::path(text_of(header_media, "path")).filename().string();
        sum_media->setText(Q(qv::tr("Başlık medyası: {f}", {{"f", f}})));
    } else {
        sum_media->setText(T(qv::tr("Başlık medyası: yok")));
    }
    const Json selected = numbers_selected();
    // Follows the stored id order. Each id shows its display number, or "?" when no cached number
    // matches or it has none; a later match overwrites an earlier one.
    if (!pnids().empty()) {
        QStringList shown;
        for (const std::string& id : pnids()) {
            std::string d = "?";
            for (const Json& n : selected)
                if (text_of(n, "phone_number_id") == id && !text_of(n, "display_phone_number").empty())
                    d = text_of(n, "display_phone_number");
            shown << Q(d);
        }
        sum_number->setText(shown.join(", "));
    } else {
        sum_number->setText(T(qv::tr("Numara: seçilmedi")));
    }
    const Json cs = store::campaign_settings();
    sum_speed->setText(Q(qv::tr("Hız: {s} · Günlük limit: {c}",
                                {{"s", pacing::speed_summary(cs, ceiling())}, {"c", money(Json(effective_cap()))}})));
    sum_schedule->setText(Q(cs_summary(cs)));

    // Builds the short summary: the data source, the template, freeform or none, and the speed
    // label.
    QStringList parts;
    parts << (has_source ? Q(source_name) : T(qv::tr("Veri seti yok")));
    if (mode != "freeform" && has_template)
        parts << Q(text_of(template_, "name"));
    else if (mode == "freeform")
        parts << T(qv::tr("Serbest metin"));
    else
        parts << T(qv::tr("Şablon yok"));
    parts << Q(pacing::speed_label(text_of(cs, "speed")));
    settings_summary = parts.join(SEP);
    if (sec_summary) sec_summary->refresh_summary();
}

void WhatsAppPage::save_selection() {
    Json record = Json::object();
    record["source"] = source;
    record["mode"] = mode;
    record["template"] = template_;
    record["mapping"] = mapping;
    record["header_media"] = header_media;
    record["freeform_text"] = freeform_text;
    // A failed write only warns. The in-memory selection stays in use for this session.
    if (!store::put_json(store::K_SELECTION, record))
        toast(this, T(qv::tr("Seçim kaydedilemedi; bu oturumda geçerli kalır.")), "warn");
}

// The user cap is 0 when missing or not numeric. The table comes from the gateway, else from
// deps_.table, else from program_table. Without any table, a cap of 0 yields DEFAULT_TIER_CAP, and
// a positive cap is limited by it.
std::int64_t WhatsAppPage::effective_cap() const {
    const Json cs = store::campaign_settings();
    std::int64_t user_cap = 0;
    if (cs.contains("daily_cap") && cs["daily_cap"].is_number()) user_cap = cs["daily_cap"].get<std::int64_t>();
    const client::Table* t = api ? api->table : (deps_.table ? deps_.table() : program_table());
    if (t) return engine::daily_cap_for(*t, numbers, pnids(), user_cap);
    return user_cap > 0 ? std::min(user_cap, engine::DEFAULT_TIER_CAP) : engine::DEFAULT_TIER_CAP;
}

int WhatsAppPage::ceiling() const { return pacing::number_ceiling(numbers, pnids()); }

std::string WhatsAppPage::default_campaign_name() const {
    // Uses the page clock, so tests can fix the time. QDateTime formats the milliseconds in local
    // time.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock().now().time_since_epoch()).count();
    const QString t = QDateTime::fromMSecsSinceEpoch(ms).toString("dd.MM.yyyy HH:mm");
    return qv::tr("Gönderim {t}", {{"t", t.toStdString()}});
}

}  // namespace qv::whatsapp_page
