// The tab's sending flow: the checks of "Toplu Gönder", the pre-send checks and the pre-flight dialog,
// creating and starting a campaign, stop, the engine's and poller's events, the end of a campaign with the
// next-day resume after the daily quota, the manual status refresh and the resume offer after a restart.
#include "app_qt/pages/whatsapp_page/sending.h"

#include <QDialog>
#include <QLabel>

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <memory>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/whatsapp_api/engine/campaign_functions.h"
#include "app/whatsapp_api/engine/json_fields.h"
#include "app/whatsapp_api/engine/statuses.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/pages/whatsapp_page/preflight.h"
#include "app_qt/pages/whatsapp_page/resume_dialog.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
// The engine names a member `emit`, which Qt defines away.
#pragma push_macro("emit")
#undef emit
#include "app/whatsapp_api/engine/campaign_engine.h"
#pragma pop_macro("emit")

namespace qv::whatsapp_page {

using namespace ui_kit;
namespace store = whatsapp_api::store;
namespace engine = whatsapp_api::engine;
namespace pacing = whatsapp_api::pacing;
using engine::detail::member;
using engine::detail::text;

namespace {

std::int64_t int_of(const Json& value, std::int64_t fallback = 0) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number()) return static_cast<std::int64_t>(value.get<double>());
    return fallback;
}

std::optional<std::int64_t> int_id(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

std::size_t list_size(const Json& map, const char* key) {
    const Json& v = member(map, key);
    return v.is_array() ? v.size() : 0;
}

// Whole minutes of a wait, at least 1.
std::string minutes_of(const Json& data) {
    return std::to_string(std::max<std::int64_t>(1, int_of(member(data, "seconds")) / 60));
}

// 00:05:00 local time of the calendar day after `now`.
std::chrono::system_clock::time_point next_day_0005(std::chrono::system_clock::time_point now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_mday += 1;
    local.tm_hour = 0;
    local.tm_min = 5;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// What the pre-send worker found.
struct Checks {
    std::optional<double> balance;
    Json numbers;  // null when the request failed
    std::string optout_err;
};

struct Created {
    std::int64_t cid = 0;
    Json media;  // the header media as made ready; null when there was none
    std::string media_err;
};

// What a dialog left behind, read when it finished (the runner deletes it right after).
struct PreflightAnswer {
    bool ok = false;
    std::optional<std::int64_t> limit;
    std::string name;
};

}  // namespace

QString engine_state_text(const Json& data) {
    const std::string code = text(member(data, "code"));
    auto n = [&](const char* key) { return std::to_string(int_of(member(data, key))); };
    if (code == "sending") return T(qv::tr("Gönderiliyor... (satır {n})", {{"n", n("seq")}}));
    if (code == "waiting_window") return T(qv::tr("Zaman penceresi dışında — {m} dk sonra devam", {{"m", minutes_of(data)}}));
    if (code == "daily_cap")
        return T(qv::tr("Günlük limit doldu ({u}/{c}) — yarın devam edecek", {{"u", n("used")}, {"c", n("cap")}}));
    if (code == "rate_limited") return T(qv::tr("Hız sınırı — {n} sn bekleniyor", {{"n", n("seconds")}}));
    if (code == "retry_wait") return T(qv::tr("Sunucu hatası — {n} sn sonra tekrar", {{"n", n("seconds")}}));
    if (code == "reconciling") return T(qv::tr("Yarım kalan {n} gönderim doğrulanıyor…", {{"n", n("n")}}));
    if (code == "optout_sync") return T(qv::tr("Ret listesi senkronize ediliyor…"));
    if (code == "scheduled") return T(qv::tr("Planlı başlangıç bekleniyor — {m} dk", {{"m", minutes_of(data)}}));
    if (code == "deferred")
        return T(qv::tr("Ertelenen kişiler bekleniyor (son 24 saatte pazarlama mesajı almış) — {m} dk",
                        {{"m", minutes_of(data)}}));
    return T(code);
}

QString row_event_text(const Json& data) {
    const std::string status = text(member(data, "status"));
    std::string out = status_text(status);
    if (status == "skipped") {
        out += ": " + reason_text(text(member(data, "skip_reason")));
    } else if (status == "failed" || status == "unknown" || status == "retry") {
        const Json& code = member(data, "error_code");
        const Json& message = member(data, "error_message");
        if (!text(code).empty() || !text(message).empty()) out += " — " + error_text(code, message);
    }
    return T(out);
}

Clock& WhatsAppPage::engine_clock() const { return deps_.clock ? *deps_.clock : system_clock(); }

// ---- "Toplu Gönder" ----

void WhatsAppPage::do_bulk_send() {
    if (campaign_busy() || engine_running()) return;
    auto refuse = [this](const char* message) { warn(this, T(qv::tr("Uyarı")), T(qv::tr(message))); };
    if (!api) {
        refuse("Önce API anahtarınızı girin.");
        open_dialog(Dialog::gateway_settings);
        return;
    }
    if (!source.is_object() || rows.empty()) {
        refuse("Veri seti seçilmedi.\nVeri Seti Düzenle modalını açın.");
        return;
    }
    if (mode == "template") {
        if (!template_.is_object() || template_.empty()) {
            refuse("Şablon seçilmedi.\nŞablon & Parametre Eşleme penceresini açın.");
            return;
        }
        Json parsed;
        try {
            parsed = api->t().parse_template(template_);
        } catch (const std::exception&) {
            // A template record the client cannot read is no usable selection.
            refuse("Şablon seçilmedi.\nŞablon & Parametre Eşleme penceresini açın.");
            return;
        }
        const std::size_t needed =
            list_size(parsed, "header_vars") + list_size(parsed, "body_vars") + list_size(parsed, "url_buttons");
        const std::size_t mapped = list_size(mapping, "header") + list_size(mapping, "body") + list_size(mapping, "buttons");
        if (needed != mapped) {
            refuse("Şablon parametreleri eşlenmemiş.\nŞablon & Parametre Eşleme penceresini açın.");
            return;
        }
        const std::string format = pytext::upper(text(member(parsed, "header_format")));
        if ((format == "IMAGE" || format == "VIDEO" || format == "DOCUMENT") && !pyjson::truthy(member(header_media, "kind"))) {
            refuse("Bu şablon başlık medyası istiyor.\nŞablon & Parametre Eşleme penceresinden dosya veya bağlantı seçin.");
            return;
        }
    } else if (QString::fromStdString(freeform_text).trimmed().isEmpty()) {
        refuse("Mesaj boş olamaz.");
        return;
    }
    if (pnids().empty()) {
        refuse("Gönderim numarası seçilmedi.\nAPI Bağlantı Ayarları penceresini açın.");
        return;
    }
    bulk_checks();
}

void WhatsAppPage::bulk_checks() {
    if (!api) return;
    send_btn->setEnabled(false);
    progress_text->setText(T(qv::tr("Ön kontrol yapılıyor…")));
    const engine::Gateway gw = *api;
    const Clock* clk = &clock();
    // A campaign started meanwhile (the reports, the next-day timer) keeps its own progress line.
    auto back_to_idle = [this] {
        send_btn->setEnabled(!engine_running());
        if (!campaign_busy() && !engine_running()) progress_text->setText(T(qv::tr("Gönderim bekleniyor")));
    };
    run_bg(
        this,
        [gw, clk] {
            Checks r;
            const engine::OptoutSync optouts = engine::sync_optouts(gw, false, *clk);
            if (optouts.last && !gw.ok(*optouts.last)) r.optout_err = gw.describe(*optouts.last);
            r.balance = engine::refresh_credit(gw);
            const client::ApiResponse reply = gw.api->numbers("all");
            if (gw.ok(reply)) r.numbers = gw.t().extract_numbers(reply.body);
            return r;
        },
        [this, back_to_idle](Checks r) {
            back_to_idle();
            if (r.numbers.is_array() && !r.numbers.empty()) {
                numbers = r.numbers;
                store::put_json(store::K_NUMBERS_CACHE, numbers);
            }
            if (r.balance) set_balance(r.balance);
            refresh_conn_card();
            // A preparation started meanwhile (a dialog changed the selection) drops this follow-up.
            reprepare([this, err = T(r.optout_err)] { preflight(err); });
        },
        [this, back_to_idle](std::exception_ptr e, std::string) {
            back_to_idle();
            error(this, T(qv::tr("Hata")), T(what_of(e)));
        },
        "wa-preflight");
}

void WhatsAppPage::preflight(const QString& optout_err) {
    if (refuse_while_sending()) return;
    const std::int64_t valid = int_of(member(summary, "valid"));
    if (valid <= 0) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Gönderilecek geçerli alıcı yok.\nÖzet çiplerini kontrol edin.")));
        return;
    }
    // The dialog shows this preparation; a load or preparation landing while it is open would make the
    // campaign of other rows than it showed, or cap it for another count.
    const std::uint64_t shown_generation = prep_generation;
    const Json shown_source = source;
    auto answer = std::make_shared<PreflightAnswer>();
    const int result = run_modal([valid, optout_err, answer](WhatsAppPage& page) -> Modal* {
        auto* dialog = new PreflightModal(page, valid, optout_err);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer](int) {
            answer->ok = dialog->accepted_ok();
            answer->limit = dialog->limit();
            answer->name = dialog->name();
        });
        return dialog;
    });
    if (result != QDialog::Accepted || !answer->ok) return;
    // The engine is one: a campaign that took it while the dialog was open is not joined by a second.
    if (refuse_while_sending()) return;
    if (prep_generation != shown_generation || source != shown_source) {
        warn(this, T(qv::tr("Uyarı")),
             T(qv::tr("Onay penceresi açıkken veri seti değişti; kampanya oluşturulmadı.\n"
                      "Güncel liste için yeniden Toplu Gönder'e basın.")));
        return;
    }
    launch(answer->limit, answer->name);
}

void WhatsAppPage::launch(std::optional<std::int64_t> limit, const std::string& name) {
    if (!api) return;
    engine::NewCampaign nc;
    nc.name = name;
    nc.mode = mode;
    nc.pnids = pnids();
    if (template_.is_object()) nc.template_ = template_;
    nc.mapping = mapping.is_object() ? mapping : Json::object();
    nc.freeform_text = freeform_text;
    nc.source_type = text(member(source, "type"));
    nc.source_id = int_id(member(source, "id")) ? member(source, "id") : Json(nullptr);
    nc.source_name = text(member(source, "name"));
    Json cs = store::campaign_settings();
    const int ceil = ceiling();
    cs["_ceiling"] = ceil;
    // nearbyint rounds halves to the even number.
    nc.rate_per_min = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::nearbyint(pacing::per_minute(pacing::resolve(cs, ceil)))));
    nc.daily_cap = effective_cap();
    nc.schedule = cs;
    nc.is_test = api->api->is_test();
    nc.limit = limit;
    const Json media = header_media.is_object() && !header_media.empty() ? header_media : Json(nullptr);
    const engine::Gateway gw = *api;
    const Clock* clk = &clock();

    send_btn->setEnabled(false);
    progress_text->setText(T(qv::tr("Kampanya hazırlanıyor…")));
    creating_ = true;
    run_bg(
        this,
        [gw, clk, media, nc = std::move(nc), prepared = prepared]() mutable {
            Created out;
            if (media.is_object()) {
                auto [ready, err] = engine::ensure_header_media(gw, media, nc.pnids, *clk);
                if (!err.empty()) {
                    out.media_err = err;
                    return out;
                }
                out.media = ready;
                nc.header_media = ready;
            }
            out.cid = engine::create_campaign_from_prepared(prepared, nc, *clk);
            return out;
        },
        [this, media](Created r) {
            creating_ = false;
            send_btn->setEnabled(!engine_running());
            if (!r.media_err.empty()) {
                progress_text->setText(T(qv::tr("Gönderim bekleniyor")));
                error(this, T(qv::tr("Medya Hatası")), T(qv::tr("Başlık medyası yüklenemedi:")) + "\n" + T(r.media_err));
                return;
            }
            // The upload ids go with the selection, so the next campaign reuses them; a header chosen while
            // the campaign was being made stays the page's.
            if (r.media.is_object() && engine::same_header_choice(header_media, media)) {
                header_media = r.media;
                save_selection();
            }
            // A campaign that cannot start stays in the reports; the line no longer says it is being made.
            if (!start_now(r.cid)) progress_text->setText(T(qv::tr("Gönderim bekleniyor")));
        },
        [this](std::exception_ptr e, std::string) {
            creating_ = false;
            send_btn->setEnabled(!engine_running());
            progress_text->setText(T(qv::tr("Gönderim bekleniyor")));
            error(this, T(qv::tr("Hata")), T(what_of(e)));
        },
        "wa-create");
}

// ---- starting and stopping ----

void WhatsAppPage::start_campaign(std::int64_t cid) {
    if (!api) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Önce API anahtarınızı girin.")));
        return;
    }
    if (refuse_while_sending()) return;
    start_now(cid);
}

bool WhatsAppPage::refuse_while_sending() {
    // One campaign at a time from the moment one is being made; a run is the page's until it took its end.
    if (!campaign_busy() && !engine_running()) return false;
    info(this, T(qv::tr("Bilgi")), T(qv::tr("Başka bir gönderim devam ediyor.")));
    return true;
}

bool WhatsAppPage::start_now(std::int64_t cid) {
    if (!api || shut_) return false;
    auto busy = [this] {
        info(this, T(qv::tr("Bilgi")), T(qv::tr("Başka bir gönderim devam ediyor.")));
        return false;
    };
    if (refuse_while_sending()) return false;
    std::optional<Json> camp;
    try {
        camp = store::get_campaign(cid);
    } catch (const std::exception& e) {
        error(this, T(qv::tr("Hata")), T(e.what()));
        return false;
    }
    if (!camp) return false;
    // A campaign sends only under a key of the kind it was made with: a key put in while it was being made
    // would send a test campaign to real, charged recipients, or a live one to nobody.
    if (pyjson::truthy(member(*camp, "is_test")) != api->api->is_test()) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Bu kampanya farklı bir anahtar türüyle (test/canlı) oluşturuldu.")));
        return false;
    }
    // Another copy of the program (or a run that outlived its page) sends this campaign.
    const std::string uuid = text(member(*camp, "uuid"));
    if (!uuid.empty() && engine::campaign_locked(uuid)) return busy();

    auto handler = ui_cb(this, [this](std::string event, Json data) { on_engine_event(event, data); });
    auto next = std::make_unique<engine::CampaignEngine>(
        *api, [handler](std::string_view event, const Json& data) { handler(std::string(event), data); },
        engine::EngineOptions{}, engine_clock());
    const Json before{{"status", member(*camp, "status")}, {"pause_reason", member(*camp, "pause_reason")}};
    try {
        store::update_campaign(cid, {{"status", "running"}, {"pause_reason", nullptr}});
        if (!next->start(cid)) {
            // The lock went to another run between the look and the start: leave the campaign as it was.
            store::update_campaign(cid, before);
            return busy();
        }
    } catch (const std::exception& e) {
        error(this, T(qv::tr("Hata")), T(e.what()));
        return false;
    }
    engine = std::move(next);
    show_campaign(cid);
    if (poller) poller->watch(cid, true);
    sending_cid_ = cid;
    set_sending(true);
    return true;
}

void WhatsAppPage::set_sending(bool on) {
    sending_ = on;
    if (!on) sending_cid_.reset();
    stopping_ = false;
    send_btn->setEnabled(!on);
    stop_btn->setEnabled(on);
    for (VButton* b : {dataset_btn, template_btn, send_settings_btn, api_btn}) b->setEnabled(!on);
    render();
}

void WhatsAppPage::do_stop() {
    if (!engine_running()) return;
    engine->stop();
    stopping_ = true;
    progress_text->setText(T(qv::tr("Durduruluyor...")));
    stop_btn->setEnabled(false);
}

// ---- events ----

void WhatsAppPage::on_engine_event(const std::string& event, const Json& data) {
    if (shut_ || !table) return;  // late events after shutdown
    try {
        const std::optional<std::int64_t> cid = int_id(member(data, "cid"));
        const bool viewed = cid && view_cid && *cid == *view_cid;
        if (event == "row") {
            if (!viewed) return;
            const std::string status = text(member(data, "status"));
            update_row(int_of(member(data, "seq")), row_event_text(data), T(std::string(status_color(status))),
                       member(data, "sent_at"));
        } else if (event == "progress") {
            if (viewed && member(data, "counts").is_object()) apply_counts(member(data, "counts"));
        } else if (event == "status") {
            if (viewed) state_text->setText(engine_state_text(data));
        } else if (event == "credit") {
            const Json& b = member(data, "balance");
            if (b.is_number()) set_balance(b.get<double>());
        } else if (event == "sync") {
            if (!viewed || engine_running()) return;
            const Json& counts = member(data, "counts");
            apply_counts(counts.is_object() ? counts : store::campaign_counts(*cid));
            if (int_of(member(data, "updated")) > 0) render();
        } else if (event == "done") {
            if (!cid) return;
            on_done(*cid, text(member(data, "status")), text(member(data, "reason")), text(member(data, "message")));
        }
    } catch (const std::exception& e) {
        engine::detail::log(std::string("event ") + event + " not applied: " + e.what());
    }
}

void WhatsAppPage::on_done(std::int64_t cid, const std::string& status, const std::string& reason,
                           const std::string& message) {
    // The end of a run the page no longer sends, come after another campaign was made or started: the
    // sending state, "Durdur" and the progress line stay the current campaign's.
    if (creating_ || (sending_cid_ && *sending_cid_ != cid)) {
        if (poller) poller->finished(cid);
        if (view_cid && *view_cid == cid) render();
        if (reason == "quota" || reason == "quota_exceeded") schedule_quota_resume(cid);
        return;
    }
    set_sending(false);
    state_text->clear();
    if (poller) poller->finished(cid);
    const Json counts = store::campaign_counts(cid);
    if (view_cid && *view_cid == cid) {
        apply_counts(counts);
        render();
    }
    if (status == "completed") {
        progress_text->setText(T(qv::tr("Gönderim tamamlandı")));
        auto line = [&](const char* label, const char* key) {
            return T(qv::tr(label)) + " " + QString::number(int_of(member(counts, key)));
        };
        const QString lines = line("Toplam:", "total") + " " + T(qv::tr("kişi")) + "\n" + line("Gönderildi:", "sent_total") +
                              "\n" + line("Belirsiz:", "unknown") + "\n" + line("Başarısız:", "failed") + "\n" +
                              line("Atlandı:", "skipped");
        info(this, T(qv::tr("Gönderim Tamamlandı")), lines);
    } else if (reason == "user") {
        progress_text->setText(T(qv::tr("Gönderim duraklatıldı")));
        toast(this, T(qv::tr("Gönderim duraklatıldı. Raporlar & Kampanyalar'dan devam edebilirsiniz.")), "info");
    } else {
        const DoneMessage m = done_message(reason.empty() ? message : reason, balance);
        progress_text->setText(T(m.text));
        error(this, T(m.title), T(m.text));
        if (reason == "quota" || reason == "quota_exceeded") schedule_quota_resume(cid);
    }
    refresh_summary();
}

// ---- next-day resume ----

void WhatsAppPage::schedule_quota_resume(std::int64_t cid) {
    const auto due = next_day_0005(clock().now());
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - clock().now()).count();
    timer->setInterval(static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX)));
    connect(timer, &QTimer::timeout, this, [this, cid, due, timer] {
        timer->deleteLater();
        quota_resume(cid, due);
    });
    timer->start();
    quota_timer = timer;
    quota_due = due;
}

void WhatsAppPage::quota_resume(std::int64_t cid, std::chrono::system_clock::time_point due) {
    if (shut_) return;
    // A timer may run ahead of the page's clock (a clock that is not the wall clock, a long wait cut to
    // the timer's limit): wait for the rest.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - clock().now()).count();
    if (left > 0) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(static_cast<int>(std::min<long long>(left, INT_MAX)));
        connect(timer, &QTimer::timeout, this, [this, cid, due, timer] {
            timer->deleteLater();
            quota_resume(cid, due);
        });
        timer->start();
        if (quota_due == due) quota_timer = timer;
        return;
    }
    if (campaign_busy() || engine_running()) return;
    try {
        const std::optional<Json> camp = store::get_campaign(cid);
        if (!camp || text(member(*camp, "status")) != "paused") return;
        // Only a campaign still waiting for the quota: one the user resumed and stopped since is his to resume.
        const std::string reason = text(member(*camp, "pause_reason"));
        if (reason != "quota" && reason != "quota_exceeded") return;
        // A key of the other kind was put in since the pause: a test campaign would reach real, charged
        // recipients, a live one nobody. No one answers a box at 00:05: the progress line says why it waits.
        if (api && pyjson::truthy(member(*camp, "is_test")) != api->api->is_test()) {
            progress_text->setText(T(qv::tr("Bu kampanya farklı bir anahtar türüyle (test/canlı) oluşturuldu.")));
            return;
        }
    } catch (const std::exception& e) {
        engine::detail::log(std::string("quota resume: ") + e.what());
        return;
    }
    start_campaign(cid);
}

// ---- status refresh ----

void WhatsAppPage::sync_view_campaign() {
    if (!view_cid) {
        toast(this,
              T(qv::tr("Durum güncellemesi kampanya görünümünde yapılır. Raporlar & Kampanyalar'dan bir kampanya açın.")),
              "info");
        return;
    }
    if (!api) {
        toast(this, T(qv::tr("Önce API anahtarınızı girin.")), "warn");
        return;
    }
    const engine::Gateway gw = *api;
    const std::int64_t cid = *view_cid;
    const Clock* clk = &clock();
    run_bg(
        this, [gw, cid, clk] { return engine::sync_campaign_status(gw, cid, *clk); },
        [this, cid](std::pair<int, std::string> r) {
            // The user may have opened another campaign meanwhile: its counters stay its own.
            if (view_cid && *view_cid == cid) {
                apply_counts(store::campaign_counts(cid));
                render();
            }
            if (!r.second.empty())
                toast(this, T(r.second), "warn");
            else
                toast(this, T(qv::tr("{n} durum güncellendi", {{"n", std::to_string(r.first)}})), "success");
        },
        [this](std::exception_ptr e, std::string) { error(this, T(qv::tr("Hata")), T(what_of(e))); });
}

// ---- resume offer ----

void WhatsAppPage::check_resume() {
    if (shut_) return;
    std::vector<Json> camps;
    try {
        camps = store::active_campaigns();
    } catch (const std::exception& e) {
        engine::detail::log(std::string("resume check: ") + e.what());
        return;
    }
    std::vector<Json> offer;
    for (Json& camp : camps) {
        const std::optional<std::int64_t> cid = int_id(member(camp, "id"));
        if (!cid) continue;
        // One sender per campaign: a run of another copy (or one that outlived its page) holds the lock.
        const std::string uuid = text(member(camp, "uuid"));
        if (!uuid.empty() && engine::campaign_locked(uuid)) continue;
        try {
            if (text(member(camp, "status")) == "running") {
                store::update_campaign(*cid, {{"status", "paused"}, {"pause_reason", "app_closed"}});
                camp["status"] = "paused";
                camp["pause_reason"] = "app_closed";
            }
            const Json counts = store::campaign_counts(*cid);
            if (int_of(member(counts, "remaining")) <= 0) {
                store::update_campaign(*cid, {{"status", "completed"}, {"finished_at", store::now_iso(clock())}});
                continue;
            }
            camp["counts"] = counts;
            offer.push_back(std::move(camp));
        } catch (const std::exception& e) {
            engine::detail::log(std::string("resume check of a campaign: ") + e.what());
        }
    }
    if (offer.empty() || !api) return;
    auto chosen = std::make_shared<std::optional<std::int64_t>>();
    run_modal([offer = std::move(offer), chosen](WhatsAppPage& page) -> Modal* {
        auto* dialog = new ResumeModal(page, offer);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, chosen](int) { *chosen = dialog->chosen(); });
        return dialog;
    });
    if (*chosen) start_campaign(**chosen);
}

}  // namespace qv::whatsapp_page
