/*
 * Builds the confirmation dialog shown before a bulk send. The constructor reads the campaign
 * settings, sending numbers, daily cap, credit balance and recipient summary once, runs the pacing
 * estimate, and lays out stat tiles, skip reasons, warnings and a summary grid. With a
 * PreflightScope, built by scope_of_campaign from a stored campaign record, the settings, numbers,
 * cap and source name come from that record instead of the page. update_start runs on every
 * checkbox toggle to decide whether the start button is enabled, and ok() records the campaign
 * name before accepting.
 */
#include "app_qt/pages/whatsapp_page/preflight.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/whatsapp_api/engine/retry.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/pages/whatsapp_page/test_send.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"

namespace qv::whatsapp_page {

using namespace ui_kit;
namespace engine = whatsapp_api::engine;
namespace pacing = whatsapp_api::pacing;
namespace store = whatsapp_api::store;

namespace {

// The campaign name edit accepts at most this many characters.
constexpr int kNameMax = 191;

// Skip reasons in the order the card lists them; landline numbers count on the invalid row.
constexpr const char* SKIP_ORDER[] = {"optout",        "invalid",  "duplicate", "dup_template", "overlap",
                                      "missing_param", "excluded", "recent",    "window_closed"};

// A whole number of a map (numbers, or digits as text in a settings map); 0 when absent or unreadable.
std::int64_t number_at(const Json& map, const char* key) {
    // A non-object map or a missing key gives 0; a fraction is truncated toward zero (12.9 gives
    // 12), and NaN or infinity give 0.
    if (!map.is_object() || !map.contains(key)) return 0;
    const std::optional<double> v = pacing::detail::number(map[key]);
    return v && std::isfinite(*v) ? static_cast<std::int64_t>(*v) : 0;
}

// "2025-03-03 10:00:00" as "03.03.2025 10:00".
std::string dmy_hm(const std::optional<engine::LocalTime>& at) {
    const std::optional<std::string> ts = engine::fmt_local(at);
    // Fewer than 16 characters, or no time at all, gives "" so callers can fall back to their own
    // text.
    if (!ts || ts->size() < 16) return {};
    // Reorders "YYYY-MM-DD HH:MM:SS": the day comes from positions 8–9, the month from 5–6, the
    // year from 0–3, and the time from 11–15.
    return ts->substr(8, 2) + "." + ts->substr(5, 2) + "." + ts->substr(0, 4) + " " + ts->substr(11, 5);
}

std::vector<std::string> ids_of(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const Json& v : list) {
        // Strings are kept as they are, nulls become empty, and any other value is turned into its
        // text form; empty results are dropped.
        std::string id = v.is_string() ? v.get<std::string>() : v.is_null() ? std::string() : pyjson::text_form(v);
        if (!id.empty()) out.push_back(std::move(id));
    }
    return out;
}

}  // namespace

PreflightScope scope_of_campaign(const Json& campaign) {
    PreflightScope scope;
    if (!campaign.is_object()) return scope;
    if (campaign.contains("phone_number_ids")) {
        const Json& ids = campaign["phone_number_ids"];
        // The ids may be a JSON array or JSON text holding one; text that does not parse gives an
        // empty list.
        scope.pnids = ids.is_string() ? ids_of(pyjson::try_loads(ids.get<std::string>()).value_or(Json::array())) : ids_of(ids);
    }
    if (campaign.contains("schedule_json")) {
        const Json& s = campaign["schedule_json"];
        // schedule_json may be stored as JSON text; anything that is not an object leaves the
        // scope's settings at their default.
        const Json parsed = s.is_string() ? pyjson::try_loads(s.get<std::string>()).value_or(Json::object()) : s;
        if (parsed.is_object()) scope.settings = parsed;
    }
    // A negative cap is clamped to 0, and the constructor reads 0 as "derive the cap".
    scope.daily_cap = std::max<std::int64_t>(0, number_at(campaign, "daily_cap"));
    scope.source_name = text_of(campaign, "source_name");
    return scope;
}

PreflightModal::PreflightModal(WhatsAppPage& page, std::int64_t valid, const QString& optout_err, const Json& summary,
                               const QString& what, const QString& name, const std::optional<PreflightScope>& scope)
    : Modal(&page, QString::fromStdString(qv::tr("Toplu Gönderim Onayı")), 720, 780), page_(page) {
    // Everything is read once: a top-up or a settings change shows only when the dialog is opened again.
    const Json cs = scope ? scope->settings : store::campaign_settings();
    // A stored "_ceiling" replaces the page's ceiling only when it is positive; without a scope
    // the page's ceiling is always used.
    int ceiling = page.ceiling();
    if (scope) {
        const std::int64_t stored = number_at(cs, "_ceiling");
        if (stored > 0) ceiling = static_cast<int>(stored);
    }
    // With no API object the dialog counts as live, so the credit checks below apply; only a
    // test-mode key turns them off.
    const bool live = !(page.api && page.api->api->is_test());
    const std::optional<double> balance = page.balance;

    // The sending numbers: the page's choice, or the clone's ids as the page knows them.
    std::vector<QString> number_texts;
    std::size_t number_count = 0;
    auto number_text = [](const Json& n) {
        return T(text_of(n, "display_phone_number")) + " · " + T(text_of(n, "verified_name"));
    };
    if (scope) {
        number_count = scope->pnids.size();
        for (const std::string& id : scope->pnids) {
            QString shown = T(id);
            // An id the page does not know is shown as the raw id; when several page numbers
            // match, the last match is shown.
            for (const Json& n : page.numbers)
                if (text_of(n, "phone_number_id") == id) shown = number_text(n);
            number_texts.push_back(shown);
        }
    } else {
        const Json selected = page.numbers_selected();
        number_count = selected.size();
        for (const Json& n : selected) number_texts.push_back(number_text(n));
    }
    const std::int64_t user_cap = std::max<std::int64_t>(0, number_at(cs, "daily_cap"));
    std::int64_t cap = page.effective_cap();
    if (scope) {
        cap = scope->daily_cap;
        // A scoped campaign without a stored cap derives one: from the tier data when an API is
        // present, otherwise the user cap limited to DEFAULT_TIER_CAP, or DEFAULT_TIER_CAP itself
        // when the user set none.
        if (cap <= 0)
            cap = page.api ? engine::daily_cap_for(page.api->t(), page.numbers, scope->pnids, user_cap)
                           : (user_cap > 0 ? std::min(user_cap, engine::DEFAULT_TIER_CAP) : engine::DEFAULT_TIER_CAP);
    }

    const Json sum = summary.is_object() ? summary : page.summary;
    std::int64_t total = number_at(sum, "total");
    // Without a "total" in the summary, the total falls back to valid, so the skip tile shows 0;
    // e.g. total 120 and valid 100 give 20 skipped.
    if (total == 0) total = valid;
    const std::int64_t skipped = std::max<std::int64_t>(0, total - valid);

    // The credit cap: a live key whose known balance covers fewer than `valid` sends that many only.
    send_ = valid;
    // Example: valid 100 and balance 37.8 give send_ 37 and limit_ 37; a balance of 0.5 gives 0
    // and blocks the start; test mode or an unknown balance keep send_ equal to valid.
    if (live && balance && *balance < static_cast<double>(valid)) {
        send_ = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(*balance)));
        limit_ = send_;
        blocked_ = send_ == 0;
    }

    // The daily cap applies per sending number: a cap of 250 with two numbers allows 500 a day,
    // and zero numbers count as one.
    const std::int64_t day_cap = cap * static_cast<std::int64_t>(std::max<std::size_t>(1, number_count));
    // Whole seconds: the estimate steps to a window's opening by whole seconds, and a fraction left over
    // would put the first day's start just before the window and push everything to the next day.
    const engine::LocalTime now = std::chrono::floor<std::chrono::seconds>(engine::local_now(page.clock()));
    // The estimate uses send_, not valid, so a credit-limited run is timed only for the sends it
    // can make.
    const pacing::Estimate est = pacing::estimate(send_, cs, ceiling, day_cap, now);

    QVBoxLayout* layout = scroll_body();
    heading(layout, T(qv::tr("Onay")),
            T(qv::tr("Başlatmadan önce kaç kişiye gideceğini, atlananları ve tahmini süreyi görürsünüz.")));
    if (!live) {
        test_line = lab(T(qv::tr("TEST MODU — mesajlar gerçek alıcıya gitmez, kredi düşmez")), 12, 600, "warn_txt", true);
        layout->addWidget(test_line);
    }

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    send_stat = new Stat(T(qv::tr("Gönderilecek")), "ink");
    send_stat->set(Json(send_));
    skip_stat = new Stat(T(qv::tr("Atlanacak")), "ink");
    skip_stat->set(Json(skipped));
    duration_stat = new Stat(T(qv::tr("Tahmini süre")), "ink");
    // A run of one day or less shows its active time; a longer run shows only the number of days.
    duration_stat->set(Json(est.days <= 1 ? pacing::fmt_duration(est.active_sec)
                                          : qv::tr("{d} gün", {{"d", std::to_string(est.days)}})));
    for (Stat* s : {send_stat, skip_stat, duration_stat}) tiles->addWidget(s, 1);
    layout->addLayout(tiles);

    per_day_line = lab(T(qv::tr("Günde en çok {n} kişi · bitiş {t}",
                                {{"n", money(Json(est.per_day))}, {"t", dmy_hm(est.finish)}})),
                       12, 400, "sub");
    layout->addWidget(per_day_line);
    // The multi-day note appears only for the three reasons known here; any other reason adds no
    // line.
    if (est.days > 1 && est.reason) {
        std::string text;
        if (*est.reason == "tier") text = qv::tr("Numaranın Meta günlük hakkı nedeniyle birden çok güne yayılır.");
        if (*est.reason == "daily_cap") text = qv::tr("Günlük üst sınır nedeniyle birden çok güne yayılır.");
        if (*est.reason == "speed") text = qv::tr("Gönderim hızı ve saatler nedeniyle birden çok güne yayılır.");
        if (!text.empty()) {
            multi_day_line = lab(T(text), 12, 500, "warn_txt", true);
            layout->addWidget(multi_day_line);
        }
    }

    for (const char* code : SKIP_ORDER) {
        std::int64_t n = number_at(sum, code);
        // Landline numbers are added into the invalid row, and reasons with a zero count get no
        // row.
        if (std::string_view(code) == "invalid") n += number_at(sum, "landline");
        if (n > 0) skip_rows.emplace_back(code, T(money(Json(n))));
    }
    if (!skip_rows.empty()) {
        auto [header, frame, inner] = card(layout, T(qv::tr("Atlanma nedenleri")), "FILTER");
        (void)header;
        (void)frame;
        for (const auto& [code, count] : skip_rows) {
            auto* row = new QHBoxLayout;
            row->addWidget(lab(T(reason_text(code)), 12, 400, "ink"), 1);
            row->addWidget(lab(count, 12, 600, "ink"));
            inner->addLayout(row);
        }
    }

    if (const std::int64_t deferred = number_at(sum, "deferred"); deferred > 0) {
        deferred_line = lab(T(qv::tr("{n} kişi son 24 saatte pazarlama mesajı aldığı için ertesi güne ertelenir.",
                                     {{"n", money(Json(deferred))}})),
                            12, 400, "sub", true);
        layout->addWidget(deferred_line);
    }
    if (!optout_err.isEmpty()) {
        optout_line = lab(T(qv::tr("Ret listesi senkronize edilemedi:")) + " " + optout_err, 12, 500, "warn_txt", true);
        layout->addWidget(optout_line);
    }
    if (live) {
        // The same condition as the credit cap above; the text repeats the floored balance as the
        // number of recipients who will be reached.
        if (balance && *balance < static_cast<double>(valid)) {
            const std::int64_t whole = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(*balance)));
            credit_line = lab(T(qv::tr("{n} kişi için {n} kredi gerekiyor, {m} krediniz var; {m} kişiye gönderilir, "
                                       "kalan için kredi yükleyin.",
                                       {{"n", std::to_string(valid)}, {"m", std::to_string(whole)}})),
                              12, 600, "warn_txt", true);
            layout->addWidget(credit_line);
        } else if (!balance) {
            credit_line = lab(T(qv::tr("Kredi bakiyesi alınamadı. Gönderim krediniz yetmezse duraklar.")), 12, 600,
                              "warn_txt", true);
            layout->addWidget(credit_line);
            override_box = new KitCheckBox(T(qv::tr("Bakiye doğrulanmadan yine de gönder")));
            connect(override_box, &QCheckBox::toggled, this, [this] { update_start(); });
            layout->addWidget(override_box);
        }
    }

    // The summary.
    {
        auto [header, frame, inner] = card(layout, T(qv::tr("Özet")), "INFO");
        (void)header;
        (void)frame;
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(7);
        grid->setColumnStretch(1, 1);
        int row = 0;
        // Both lambdas share the row counter by reference, so each row they add lands below the
        // previous one.
        auto add_row = [&](const QString& label, QWidget* value) {
            grid->addWidget(lab(label, 12, 500, "sub"), row, 0, Qt::AlignTop);
            grid->addWidget(value, row, 1);
            ++row;
        };
        auto add_text = [&](const QString& label, const QString& value) {
            add_row(label, lab(value, 12, 500, "ink", true));
            // Each text row is also kept in summary_rows as a label and value pair.
            summary_rows.emplace_back(label, value);
        };
        name_edit = new KitLineEdit;
        name_edit->setFixedHeight(32);
        name_edit->setMaxLength(kNameMax);
        name_edit->setPlaceholderText(T(qv::tr("Örn: Kasım indirimi duyurusu")));
        name_edit->setText(name);
        add_row(T(qv::tr("Kampanya")), name_edit);

        QStringList numbers_shown;
        for (const QString& n : number_texts) numbers_shown << n;
        add_text(T(qv::tr("Numara")), numbers_shown.isEmpty() ? QStringLiteral("—") : numbers_shown.join(", "));

        QString template_text = what;
        // Without a given description, only template mode with a non-empty template object shows
        // "name (language)"; every other case is labeled as free text.
        if (template_text.isEmpty()) {
            if (page.mode == "template" && page.template_.is_object() && !page.template_.empty())
                template_text = T(text_of(page.template_, "name")) + " (" + T(text_of(page.template_, "language")) + ")";
            else
                template_text = T(qv::tr("serbest metin (24 saat penceresi)"));
        }
        add_text(T(qv::tr("Şablon")), template_text);

        // An empty source name is shown as "—".
        std::string src = scope ? scope->source_name : text_of(page.source, "name");
        if (src.empty()) src = "—";
        add_text(T(qv::tr("Kişiler")), T(qv::tr("{src} · {n} kayıt", {{"src", src}, {"n", money(Json(total))}})));
        const std::string start = dmy_hm(pacing::start_dt(cs));
        // Settings without a start time are shown as "Hemen".
        add_text(T(qv::tr("Başlangıç")), start.empty() ? T(qv::tr("Hemen")) : T(start));
        add_text(T(qv::tr("Saatler")), T(pacing::hours_summary(cs)));
        add_text(T(qv::tr("Gönderim hızı")), T(pacing::speed_summary(cs, ceiling)));
        // A user cap is shown with a note that Meta's own limit still applies; without one, the
        // cap derived above is shown.
        add_text(T(qv::tr("Günlük üst sınır")),
                 user_cap > 0 ? T(money(Json(user_cap)) + " · " + qv::tr("Meta günlük hakkı ayrıca uygulanır"))
                              : T(qv::tr("Numaranın günlük hakkı ({n})", {{"n", money(Json(cap))}})));
        add_text(T(qv::tr("Korumalar")), T(pacing::protections_summary(cs)));
        add_text(T(qv::tr("Kalan kredi")), live ? T(money(balance ? Json(*balance) : Json()))
                                               : T(qv::tr("Test modu (kredi düşmez)")));
        inner->addLayout(grid);
    }

    layout->addWidget(lab(T(qv::tr("Her mesaj 1 kredi kullanır. Meta'nın mesaj ücreti WhatsApp hesabınıza ekli "
                                   "karttan ayrıca alınır.")),
                          12, 400, "hint", true));
    optin_box = new KitCheckBox(T(qv::tr("Bu listedeki kişilerden WhatsApp ileti izni (opt-in) alınmıştır")));
    connect(optin_box, &QCheckBox::toggled, this, [this] { update_start(); });
    layout->addWidget(optin_box);
    layout->addWidget(lab(T(qv::tr("Meta politikası, işletme tarafından başlatılan mesajlar için alıcının önceden izin "
                                   "vermesini şart koşar. İzinsiz toplu gönderim kalite puanını düşürür, numaranın "
                                   "kısıtlanmasına ve KVKK/İYS yükümlülüklerine yol açabilir.")),
                          12, 400, "hint", true));
    layout->addStretch(1);

    add_footer_button(T(qv::tr("İptal")), [this] { reject(); });
    self_test_button = add_footer_button(T(qv::tr("Kendime test gönder")), [this] { self_test(); }, "ghost",
                                         NamedIcon("SEND"), true);
    start_button = add_footer_button(T(qv::tr("{n} kişiye başlat", {{"n", money(Json(send_))}})), [this] { ok(); },
                                     "primary", NamedIcon("PLAY"));
    // Runs once at build time, so the start button begins disabled until the opt-in box is
    // checked.
    update_start();
}

void PreflightModal::update_start() {
    // Example: opt-in checked, send_ 37 and no override box gives enabled; opt-in checked with
    // send_ 0 stays disabled.
    const bool on = optin_box->isChecked() && !blocked_ && (!override_box || override_box->isChecked());
    start_button->setEnabled(on);
}

void PreflightModal::self_test() {
    // Without an API object the self-test button does nothing.
    if (!page_.api) return;
    TestSendModal dialog(page_, this);
    page_.run_nested(dialog);
}

void PreflightModal::ok() {
    // Surrounding whitespace is stripped, and a blank name falls back to the page's default
    // campaign name.
    name_ = pytext::strip(name_edit->text().toStdString());
    if (name_.empty()) name_ = page_.default_campaign_name();
    // Set before accept() so it is already true by the time the dialog's result is read.
    accepted_ok_ = true;
    accept();
}

}  // namespace qv::whatsapp_page
