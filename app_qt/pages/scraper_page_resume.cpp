// Continuing a past session from the scraping page: the saved form put back, the session re-opened in the
// results table, the connection checked and the runner restarted after the queries already processed.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/common/i18n.h"
#include "app/db_manager/sessions.h"
#include "app/query_builder/query_builder.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/pages/scraper_widgets.h"

namespace qv::scraper_page {

using namespace qv::ui_kit;
using scraper_manager::ScraperState;

namespace {

std::vector<std::string> text_items(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const Json& item : list)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// A JSON list stored as text; [] when missing or unparsable.
Json stored_list(const Json& session, const char* column) {
    try {
        const Json& value = session.contains(column) ? session[column] : Json();
        if (value.is_array()) return value;
        if (!value.is_string()) return Json::array();
        const Json parsed = pyjson::loads(value.get<std::string>());
        return parsed.is_array() ? parsed : Json::array();
    } catch (...) {
        return Json::array();
    }
}

// The countries a saved form selects, primary first: its non-empty `countries`, else its `country`, else
// Türkiye; "Turkey" is Türkiye.
Json saved_countries(const Json& fs) {
    Json countries = Json::array();
    for (const std::string& c : text_items(fs.value("countries", Json::array())))
        if (!QString::fromStdString(c).trimmed().isEmpty()) countries.push_back(c == "Turkey" ? "Türkiye" : c);
    if (countries.empty()) {
        const std::string one =
            fs.contains("country") && fs["country"].is_string() ? fs["country"].get<std::string>() : "";
        countries.push_back(QString::fromStdString(one).trimmed().isEmpty() || one == "Turkey" ? "Türkiye" : one);
    }
    return countries;
}

// The limit field's text of a saved form; empty when missing.
QString saved_limit(const Json& fs) {
    if (!fs.contains("max_results")) return {};
    const Json& m = fs["max_results"];
    if (m.is_string()) return QString::fromStdString(m.get<std::string>());
    if (m.is_number_integer()) return QString::number(m.get<std::int64_t>());
    return {};
}

}  // namespace

namespace detail {

Json parse_form_state(const Json& session) {
    try {
        const Json& raw = session.contains("form_state") ? session["form_state"] : Json();
        Json fs = raw.is_string() && !raw.get<std::string>().empty() ? pyjson::loads(raw.get<std::string>()) : raw;
        if (fs.is_object() && !fs.empty()) return fs;
    } catch (...) {
        // An unreadable form state is rebuilt from the older columns below.
    }
    const Json countries = stored_list(session, "countries");
    const std::vector<std::string> names = text_items(countries);
    Json fs = Json::object();
    fs["country"] = names.empty() ? std::string("Türkiye") : names.front();
    fs["countries"] = names.empty() ? Json::array({"Türkiye"}) : countries;
    fs["cities"] = stored_list(session, "cities");
    fs["districts"] = Json::array();
    fs["keywords"] = stored_list(session, "keywords");
    fs["_partial"] = true;
    return fs;
}

QString mode_from_formstate(const Json& fs) {
    return fs.is_object() && fs.value("scrape_mode", std::string()) == "fast" ? QStringLiteral("fast")
                                                                             : QStringLiteral("full");
}

}  // namespace detail

void ScraperPage::restore_form(const Json& fs, std::function<void()> on_done) {
    if (!fs.is_object() || fs.empty()) {
        if (on_done) on_done();
        return;
    }
    try {
        set_unlimited_ui(fs.value("unlimited", false) == true, saved_limit(fs));
        set_scrape_mode(detail::mode_from_formstate(fs));
    } catch (...) {
        // A limit or mode that cannot be read leaves the fields as they are.
    }
    const Json countries = saved_countries(fs);
    const auto list_of = [&fs](const char* key) { return Json(text_items(fs.value(key, Json::array()))); };
    // The same steps as an assistant's proposal: the cities and districts follow once their lists are in.
    apply_ai_result(countries, list_of("cities"), list_of("districts"), text_items(fs.value("keywords", Json::array())),
                    false, true, std::move(on_done));
}

void ScraperPage::load_for_edit(const Json& session) {
    // The form being checked or launched is the one that runs: it is not replaced under it.
    if (launch_under_way()) {
        warn_scan_running();
        return;
    }
    const Json fs = detail::parse_form_state(session);
    busy->show_msg(T(qv::tr("Eski kayıtlar hazırlanıyor…")));
    QPointer<ScraperPage> self(this);
    restore_form(fs, [self] {
        if (self && self->busy) self->busy->done();
    });
    if (fs.contains("_partial") && fs["_partial"] == true)
        info(this, T(qv::tr("Bilgi")),
             T(qv::tr("Bu eski kayıt tüm ayarları içermiyor (eski sürümde oluşturuldu).")) + '\n' +
                 T(qv::tr("Anahtar kelime ve şehir geldi; ilçe ve seçenekleri kontrol edin.")));
    // The line under the status told of the run before; a running scan's next report paints it again.
    clear_email_line();
    // So did the bar of a finished run: the loaded form starts a new one. A scan running or paused keeps its
    // bar, which still tells of it.
    const std::optional<ScraperState> state = run_->state();
    if (state != ScraperState::RUNNING && state != ScraperState::PAUSED)
        set_progress(QStringLiteral("determinate"), 0.0);
    set_status(T(qv::tr("📝 Eski kayıt forma yüklendi — düzenleyip 'Başlat' ile başlatın.")));
}

void ScraperPage::resume_from_db() {
    std::optional<Json> newest;
    try {
        for (const Json& s : db_manager::get_all_sessions()) {
            const std::string status = s.value("status", std::string());
            if (status != "paused" && status != "interrupted") continue;
            // A cancel confirmed here may not have reached the store yet.
            if (cancelled_sessions_.count(s.value("id", std::int64_t{0})) > 0) continue;
            if (!newest || pyjson::text_form(s["created_at"]) > pyjson::text_form((*newest)["created_at"])) newest = s;
        }
    } catch (...) {
        newest.reset();
    }
    if (!newest) {
        info(this, T(qv::tr("Bilgi")), T(qv::tr("Devam edilecek işlem bulunamadı.")));
        return;
    }
    resume_session(*newest);
}

bool ScraperPage::refuse_cancelled(std::int64_t sid) {
    if (cancelled_sessions_.count(sid) == 0) return false;
    info(this, T(qv::tr("Bilgi")), T(qv::tr("Devam edilecek işlem bulunamadı.")));
    return true;
}

void ScraperPage::resume_session(const Json& session) {
    if (shut_down_) return;
    const std::int64_t sid = session.value("id", std::int64_t{0});
    if (refuse_cancelled(sid)) return;
    if (launch_under_way() || run_->state() == ScraperState::RUNNING) {
        warn_scan_running();
        return;
    }
    if (email_job_blocks(sid)) return;
    const Json fs = detail::parse_form_state(session);

    std::vector<std::string> queries = text_items(stored_list(session, "queries_json"));
    std::int64_t offset = 0;
    if (!queries.empty()) {
        offset = detail::resume_offset(session, queries.size());
    } else {
        try {
            queries = query_builder::build_queries(text_items(fs.value("keywords", Json::array())),
                                                   text_items(fs.value("cities", Json::array())),
                                                   text_items(fs.value("districts", Json::array())),
                                                   fs.value("country", std::string()));
        } catch (...) {
            queries.clear();
        }
    }
    if (queries.empty()) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Devam edilecek sorgu bulunamadı.")));
        return;
    }

    // The continue runs the session as it was saved: the form put back below only shows it.
    const auto column_text = [&](const char* column) {
        const Json& v = session.contains(column) ? session[column] : Json();
        return v.is_null() ? QString() : QString::fromStdString(pyjson::text_form(v));
    };
    ScanLaunch launch;
    launch.session_id = sid;
    launch.queries = queries;
    launch.resume_completed = offset;
    launch.unlimited = fs.value("unlimited", false) == true;
    launch.limit = saved_limit(fs);
    launch.full_mode = detail::mode_from_formstate(fs) != QLatin1String("fast");
    for (const std::string& c : text_items(saved_countries(fs))) launch.countries << QString::fromStdString(c);
    launch.country = launch.countries.value(0);
    launch.cities = text_items(fs.value("cities", Json::array()));
    launch.districts = text_items(fs.value("districts", Json::array()));
    launch.grid_bbox = column_text("grid_bbox");
    launch.grid_cell = column_text("grid_cell");

    busy->show_msg(T(qv::tr("Eski kayıtlar hazırlanıyor…")));
    restore_form(fs);
    grid_bbox = launch.grid_bbox;
    grid_cell = launch.grid_cell;
    set_session_id(sid);
    try {
        load_viewer_session(sid);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "table load: %s\n", e.what());
    }
    set_status(T(qv::tr("▶  Tarama kaldığı yerden devam ediyor…")));
    start_btn->setEnabled(false);
    resume_btn->setEnabled(false);
    check_pending = true;
    auto clicked = std::make_shared<QElapsedTimer>();
    clicked->start();
    auto probe = deps_.probe_connection;
    const auto answer = [this, launch, clicked](bool online, std::exception_ptr failure) {
        check_pending = false;
        // The program quits: a late answer launches nothing and shows nothing.
        if (shut_down_) return;
        if (failure || !online) {
            busy->done();
            if (failure) error(this, T(qv::tr("Hata")), T(what_of(failure)));
            else
                error(this, T(qv::tr("Bağlantı Hatası")),
                      T(qv::tr("İnternet bağlantısı yok. Bağlantıyı kontrol edin.")));
            set_status(T(qv::tr("Hazır.")));
            abort_resume();
            return;
        }
        busy->show_msg(T(qv::tr("Eski kayıtlar hazırlanıyor…")));
        const int wait = std::max<qint64>(0, scaled(1800) - clicked->elapsed());
        continue_waits_ = true;
        const QPointer<ScraperPage> self(this);
        auto go = [self, launch] {
            if (self) self->launch_resumed(launch);
        };
        if (deps_.continue_wait) deps_.continue_wait(wait, std::move(go));
        else after(wait, std::move(go));
    };
    run_bg(
        this, [probe] { return probe ? probe() : true; }, [answer](bool online) { answer(online, nullptr); },
        [answer](std::exception_ptr failure, std::string) { answer(false, failure); }, "qv-net-check");
}

void ScraperPage::abort_resume() {
    continue_waits_ = false;
    busy->done();
    set_progress(QStringLiteral("determinate"), 0.0);
    const std::optional<ScraperState> state = run_->state();
    start_btn->setEnabled(state != ScraperState::RUNNING && state != ScraperState::PAUSED);
    resume_btn->setEnabled(state == ScraperState::PAUSED);
    // The paused runner's session is the one "Devam" continues: the page shows it again.
    if (const auto runner = scraper(); runner && state == ScraperState::PAUSED && session_id() != runner->session_id()) {
        set_session_id(runner->session_id());
        try {
            load_viewer_session(runner->session_id());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "table load: %s\n", e.what());
        }
    }
}

void ScraperPage::launch_resumed(const ScanLaunch& launch) {
    // The continue is on its way until this returns: the count question below runs an event loop.
    struct Landed {
        bool& waits;
        ~Landed() { waits = false; }
    } landed{continue_waits_};
    if (shut_down_) return;
    busy->done();
    if (refuse_cancelled(launch.session_id)) {
        set_status(T(qv::tr("Hazır.")));
        abort_resume();
        return;
    }
    const auto runner = scraper();
    const std::optional<ScraperState> state = run_->state();
    if (state == ScraperState::RUNNING) return;
    if (runner && state == ScraperState::PAUSED && runner->session_id() == launch.session_id) {
        if (email_job_blocks(launch.session_id)) {
            start_btn->setEnabled(true);
            return;
        }
        resume_btn->setEnabled(false);
        ++launches_;
        run_bg([runner] { runner->resume(); }, {},
               [](std::exception_ptr, std::string text) { std::fprintf(stderr, "resume: %s\n", text.c_str()); });
        return;
    }
    if (email_job_blocks(launch.session_id)) {
        start_btn->setEnabled(true);
        return;
    }
    // A session saved before the limit was part of the form has no limit: it is asked for again rather than
    // running without one.
    ScanLaunch asked = launch;
    if (!asked.unlimited && asked.limit.trimmed().isEmpty()) {
        CountAnswer answer;
        if (deps_.ask_count) answer = deps_.ask_count(this);
        if (!answer.mode) {
            set_status(T(qv::tr("Hazır.")));
            abort_resume();
            return;
        }
        asked.unlimited = *answer.mode == QLatin1String("unlimited");
        asked.limit = asked.unlimited ? QStringLiteral("0") : QString::number(answer.count);
        set_unlimited_ui(asked.unlimited, asked.limit);
    }
    try {
        launch_scraper(asked);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "continue: %s\n", e.what());
        start_btn->setEnabled(true);
    }
}

}  // namespace qv::scraper_page
