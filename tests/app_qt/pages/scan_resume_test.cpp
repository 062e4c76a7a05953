// Continuing a past session from the scraping page: the offset into the stored queries, the saved form
// put back, the paused runner of the same session resumed, another session on a new runner.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>

#include <filesystem>

#include "app/common/paths.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/db_manager.h"
#include "app/query_builder/query_builder.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/status_line.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/pages/scraper_widgets.h"
#include "tests/app/support/run_recorder.h"
#include "tests/app_qt/pages/scan_rig.h"
#include "tests/app_qt/support/wait.h"

namespace qv::scraper_page {
namespace {

namespace db = qv::db_manager;
namespace sm = qv::scraper_manager;
using qv::test::ScanRig;
using sm::ScraperState;

TEST(ScanResume, OffsetIntoTheStoredQueries) {
    struct Case {
        Json completed;
        Json skipped;
        std::size_t queries;
        std::int64_t offset;
    };
    const Case cases[] = {
        {970, "[]", 1000, 970},          // a partial last chunk counts: continue at query 971
        {970, Json(), 1000, 0},          // older session: off a chunk boundary, start again
        {960, Json(), 1000, 960},        // on a boundary
        {960, "[\"a\"]", 1000, 960},
        {1200, "[]", 1000, 1000},        // more than the list
        {1200, Json(), 1000, 1000},
        {7, Json(), 7, 7},               // the whole list
        {"", Json(), 40, 0},             // empty column
        {-3, "[]", 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.completed.dump() + " " + c.skipped.dump());
        const Json session = {{"completed_queries", c.completed}, {"skipped_queries", c.skipped}};
        EXPECT_EQ(detail::resume_offset(session, c.queries), c.offset);
    }
    EXPECT_EQ(detail::resume_offset(Json::object(), 10), 0);
}

TEST(ScanResume, ALegacySessionRestoresFromItsOlderColumns) {
    const Json session = {{"form_state", Json()},
                          {"countries", "[\"Turkey\", \"Almanya\"]"},
                          {"cities", "[\"Konya\"]"},
                          {"keywords", "[\"kafe\", \"fırın\"]"}};
    const Json fs = detail::parse_form_state(session);
    EXPECT_EQ(fs["_partial"], true);
    EXPECT_EQ(fs["country"], "Turkey");
    EXPECT_EQ(fs["districts"], Json::array());
    EXPECT_EQ(detail::mode_from_formstate(fs), "full");
    EXPECT_EQ(detail::parse_form_state({{"form_state", "{bozuk"}, {"countries", "bozuk"}})["countries"],
              Json::array({"Türkiye"}));

    ScanRig rig;
    rig.page->set_unlimited_ui(true, "0");
    rig.page->set_scrape_mode("fast");
    rig.page->restore_form(fs);
    EXPECT_FALSE(rig.page->unlimited_chk->isChecked());
    EXPECT_TRUE(rig.page->max_entry->text().isEmpty());
    EXPECT_EQ(rig.page->scrape_mode(), "full");
    EXPECT_EQ(rig.page->selected_countries, QStringList({"Türkiye", "Almanya"}));
    EXPECT_EQ(rig.page->selected_country, "Türkiye");
    EXPECT_EQ(rig.page->kw_text->get_keywords(), QStringList({"kafe", "fırın"}));
}

std::shared_ptr<sm::ScraperManager> start_and_pause(ScanRig& rig, const QString& city = "Konya") {
    rig.engine = true;
    rig.form({"kafe"}, "unlimited");
    rig.countries({"Türkiye"}, {city});
    rig.page->set_scrape_mode("fast");
    rig.press_start();
    auto runner = rig.page->scraper();
    EXPECT_TRUE(runner);
    if (!runner) return runner;
    EXPECT_TRUE(qv::test::wait_until([&] { return runner->total_found() > 0; }, 60000));
    rig.page->pause_btn->click();
    EXPECT_TRUE(qv::test::wait_until([&] { return !runner->run_thread_alive(); }, 60000));
    qv::test::drain_events();
    return runner;
}

// A paused session B, saved before the limit was part of the form, with 45 stored queries of which 40
// were processed.
std::int64_t other_session() {
    std::vector<std::string> queries;
    for (int i = 0; i < 45; ++i) queries.push_back("fırın Karaman " + std::to_string(i));
    const std::int64_t id = db::create_session("eski", 45, Json::array({"fırın"}), Json::array({"Türkiye"}),
                                               Json::array({"Karaman"}), Json(queries));
    db::update_session_progress(id, 40);
    db::update_session_status(id, "paused");
    return id;
}

TEST(ScanResume, ThePausedRunnerOfTheSameSessionIsResumed) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 150}});
    const auto runner = start_and_pause(rig);
    ASSERT_TRUE(runner);
    ASSERT_EQ(runner->state(), ScraperState::PAUSED);
    rig.page->resume_session(*db::get_session(runner->session_id()));
    ASSERT_TRUE(qv::test::wait_until([&] { return runner->state() == ScraperState::RUNNING; }, 30000));
    EXPECT_EQ(rig.page->scraper(), runner);
    EXPECT_EQ(rig.options.size(), 1u);
    runner->pause();
    ASSERT_TRUE(qv::test::wait_until([&] { return !runner->run_thread_alive(); }, 60000));
}

TEST(ScanResume, AnotherSessionGetsANewRunnerAfterItsProcessedQueries) {
    ScanRig rig({{"places_per_query", 1}, {"delay_ms", 100}, {"state", "Karaman"}, {"postal_prefix", "70"}});
    const auto first = start_and_pause(rig, "Karaman");
    ASSERT_TRUE(first);
    const std::int64_t other = other_session();
    rig.answers = {CountAnswer{QStringLiteral("limited"), 300}};  // the empty limit is asked for again
    rig.page->resume_session(*db::get_session(other));
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.options.size() == 2; }, 30000));
    EXPECT_EQ(rig.asked, 1u);
    EXPECT_EQ(rig.options[1].session_id, other);
    EXPECT_EQ(rig.options[1].resume_completed, 40);
    EXPECT_EQ(rig.options[1].max_results, 300);
    EXPECT_EQ(rig.page->current_session_id(), other);
    EXPECT_EQ((*db::get_session(first->session_id()))["status"], "paused");
    const auto second = rig.page->scraper();
    ASSERT_TRUE(qv::test::wait_until([&] { return !second->run_thread_alive(); }, 60000));
    EXPECT_EQ(second->state(), ScraperState::FINISHED);
    const Json done = *db::get_session(other);
    EXPECT_EQ(done["completed_queries"], 45) << done.dump();
    EXPECT_EQ(done["status"], "completed");
    // Only the five queries not yet processed ran, in one chunk.
    const std::vector<std::string> chunks = qv::test::setup_log_messages("CHUNK_START");
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.back().rfind("40/45 tamam, parça=5 sorgu", 0), 0u) << chunks.back();
}

TEST(ScanResume, CancellingTheLimitQuestionAbortsTheContinue) {
    ScanRig rig;
    const std::int64_t other = other_session();
    rig.answers = {CountAnswer{}};
    rig.page->resume_session(*db::get_session(other));
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.asked == 1; }));
    qv::test::drain_events();
    EXPECT_TRUE(rig.options.empty()) << "a legacy session never silently becomes unlimited";
    EXPECT_TRUE(rig.page->start_btn->isEnabled());
}

// A continue of B refused by the probe while A is paused shows A again, and "Devam" then continues A.
TEST(ScanResume, AFailedCheckPutsThePausedSessionBack) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 150}});
    const auto first = start_and_pause(rig);
    ASSERT_TRUE(first);
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.pushed().size() == 1; }));
    const std::int64_t other = other_session();
    rig.online = false;
    rig.boxes.clear();
    rig.page->resume_session(*db::get_session(other));
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.page->check_pending; }));
    qv::test::drain_events();
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0].title, "Bağlantı Hatası");
    EXPECT_EQ(rig.page->current_session_id(), first->session_id());
    EXPECT_TRUE(rig.page->resume_btn->isEnabled());
    EXPECT_FALSE(rig.page->start_btn->isEnabled());  // a paused runner keeps "Başlat" off after an abort
    EXPECT_EQ(rig.options.size(), 1u);

    rig.online = true;
    rig.page->resume_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return first->state() == ScraperState::RUNNING; }, 30000));
    first->pause();
    ASSERT_TRUE(qv::test::wait_until([&] { return !first->run_thread_alive(); }, 60000));
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.pushed().size() == 2; }));
    EXPECT_EQ(rig.pushed()[1].session_id, first->session_id());
}

// Quitting during a run: shutdown pauses the scan; the next program's page continues the session after
// exactly the queries processed, and the places are stored once.
TEST(ScanResume, ShutdownPausesAndANewPageContinuesAtTheProcessedQueries) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 60}});
    rig.chunk_size = 4;
    auto first = rig.start_konya_scan("fast");
    ASSERT_TRUE(first);
    const std::int64_t session = first->session_id();
    const auto completed = [&] { return (*db::get_session(session))["completed_queries"].get<std::int64_t>(); };
    ASSERT_TRUE(qv::test::wait_until([&] { return completed() >= 4; }, 60000));

    rig.page->shutdown();
    ASSERT_TRUE(qv::test::wait_until([&] { return !first->run_thread_alive(); }, 60000));
    EXPECT_FALSE(rig.page->exit_busy());
    const Json paused = *db::get_session(session);
    EXPECT_EQ(paused["status"], "paused");
    const std::int64_t done = paused["completed_queries"].get<std::int64_t>();
    const std::int64_t total = paused["total_queries"].get<std::int64_t>();
    ASSERT_LT(done, total) << "the scan was paused before its end";
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.pushed().size() == 1; }));

    // The next start of the program: a new page over the same store, "Devam" on the newest paused session.
    const std::size_t chunks_before = qv::test::setup_log_messages("CHUNK_START").size();
    rig.page.reset();
    // The old program's runner is gone with its process; here it ends on its worker.
    const std::weak_ptr<sm::ScraperManager> gone = first;
    first.reset();
    ASSERT_TRUE(qv::test::wait_until([&] { return gone.expired(); }, 60000));
    rig.make_page();
    EXPECT_FALSE(rig.page->resume_btn->isEnabled());
    rig.page->resume_from_db();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.options.size() == 2; }, 30000));
    EXPECT_EQ(rig.options[1].session_id, session);
    EXPECT_EQ(rig.options[1].resume_completed, done);
    EXPECT_EQ(rig.page->current_session_id(), session);
    const auto second = rig.page->scraper();
    ASSERT_TRUE(second);
    ASSERT_TRUE(qv::test::wait_until(
        [&] { return second->state() == ScraperState::FINISHED && !second->run_thread_alive(); }, 120000))
        << rig.page->status_lbl->text().toStdString() << " | " << db::get_session(session)->dump() << " | "
        << qv::test::read_file(qv::paths::qv_appdata() / "browser_setup.log");
    const Json finished = *db::get_session(session);
    EXPECT_EQ(finished["status"], "completed");
    EXPECT_EQ(finished["completed_queries"], total);
    EXPECT_EQ(db::get_all_sessions().size(), 1u);

    // The continued run's first chunk starts at the processed prefix.
    const std::vector<std::string> chunks = qv::test::setup_log_messages("CHUNK_START");
    ASSERT_GT(chunks.size(), chunks_before);
    const std::string resumed = std::to_string(done) + "/" + std::to_string(total) + " tamam";
    EXPECT_EQ(chunks[chunks_before].rfind(resumed, 0), 0u) << chunks[chunks_before];
    SQLite::Database store = db::get_connection();
    SQLite::Statement twice(store, "SELECT COUNT(*) - COUNT(DISTINCT place_id), COUNT(*) FROM businesses WHERE session_id = ?");
    twice.bind(1, session);
    ASSERT_TRUE(twice.executeStep());
    EXPECT_EQ(twice.getColumn(0).getInt64(), 0) << "every place stored once";
    EXPECT_GT(twice.getColumn(1).getInt64(), 0);
}

// "Getir ve Düzenle" after a run in full mode: the e-mail line of that run goes with it, and a repaint
// already due does not bring it back; the next run's reports paint the line again.
TEST(ScanResume, LoadingAPastSessionForEditingClearsTheLastRunsEmailLine) {
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 150}});
    const auto runner = rig.start_konya_scan("full");
    ASSERT_TRUE(runner);
    QLabel* line = rig.page->email_prog_lbl;
    ASSERT_TRUE(qv::test::wait_until([&] { return !line->isHidden(); }, 60000));
    rig.page->pause_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return !runner->run_thread_alive(); }, 60000));
    qv::test::drain_events();
    ASSERT_FALSE(line->isHidden());
    ASSERT_TRUE(line->text().startsWith("E-posta: ")) << line->text().toStdString();

    rig.page->on_enrich_progress(0, 7, 0);  // a late report: its repaint is due when the session is loaded
    ASSERT_TRUE(rig.page->email_prog_timer->isActive());
    rig.boxes.clear();
    rig.page->load_for_edit(*db::get_session(other_session()));
    EXPECT_TRUE(line->isHidden());
    EXPECT_TRUE(line->text().isEmpty()) << line->text().toStdString();
    EXPECT_FALSE(rig.page->email_prog_timer->isActive());
    EXPECT_EQ(rig.page->status_lbl->text(), "Eski kayıt forma yüklendi — düzenleyip 'Başlat' ile başlatın.");
    ASSERT_EQ(rig.boxes.size(), 1u);  // the older session's partial form
    EXPECT_EQ(rig.boxes[0].title, "Bilgi");

    rig.page->on_enrich_progress(1, 2, 0);
    ASSERT_TRUE(qv::test::wait_until([&] { return !line->isHidden(); }));
    EXPECT_EQ(line->text(), "E-posta: 2 site tarandı · 1 e-posta bulundu");
}

// "Getir ve Düzenle" after a finished run starts the bar afresh with the form, so no full bar is left over
// a form that has not run; a paused run keeps its bar, as "Devam" still continues it.
TEST(ScanResume, LoadingAPastSessionForEditingResetsAFinishedRunsBar) {
    struct Case {
        const char* label;
        bool finish;
        int before, after;
    };
    const Case cases[] = {{"finished", true, 100, 0}, {"paused", false, 50, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScanRig rig({{"places_per_query", 2}, {"delay_ms", 150}});
        std::shared_ptr<sm::ScraperManager> runner;
        if (c.finish) {
            runner = rig.start_konya_scan("fast");
            ASSERT_TRUE(runner);
            ASSERT_TRUE(qv::test::wait_until(
                [&] { return runner->state() == ScraperState::FINISHED && !runner->run_thread_alive(); }, 120000));
        } else {
            runner = start_and_pause(rig);
            ASSERT_TRUE(runner);
            ASSERT_EQ(runner->state(), ScraperState::PAUSED);
        }
        qv::test::drain_events();
        ASSERT_EQ(rig.page->prog_stack->currentWidget(), static_cast<QWidget*>(rig.page->prog_det));
        ASSERT_EQ(rig.page->prog_det->value(), c.before);

        rig.page->load_for_edit(*db::get_session(other_session()));
        EXPECT_EQ(rig.page->prog_stack->currentWidget(), static_cast<QWidget*>(rig.page->prog_det));
        EXPECT_EQ(rig.page->prog_det->value(), c.after);
        EXPECT_EQ(rig.page->status_lbl->text(), "Eski kayıt forma yüklendi — düzenleyip 'Başlat' ile başlatın.");
        ASSERT_TRUE(qv::test::wait_until([&] { return !rig.page->busy->isVisible(); }));
        EXPECT_EQ(rig.page->prog_det->value(), c.after) << "the restored form leaves the bar as it is";
        EXPECT_EQ(rig.page->scraper(), runner) << "the runner stays";
    }
}

std::vector<std::string> queries_in(const std::string& keyword, const std::string& province) {
    std::vector<std::string> queries;
    for (int i = 0; i < 45; ++i) queries.push_back(keyword + " " + std::to_string(i) + " " + province);
    return queries;
}

// A paused session of 45 stored queries in one province, 40 of them processed, saved with a full form.
std::int64_t paused_in(const std::string& keyword, const std::string& province, const std::string& limit,
                       const std::string& mode) {
    const std::vector<std::string> queries = queries_in(keyword, province);
    const Json form = {{"country", "Türkiye"},  {"countries", {"Türkiye"}}, {"cities", {province}},
                       {"full_country", false}, {"districts", Json::array()}, {"keywords", {keyword}},
                       {"max_results", limit},  {"unlimited", false},         {"scrape_mode", mode},
                       {"extra_reviews", mode == "full"}, {"auto_districts", false}, {"auto_district_count", 0}};
    const std::int64_t id = db::create_session(keyword, 45, Json::array({keyword}), Json::array({"Türkiye"}),
                                               Json::array({province}), Json(queries), {}, {}, form);
    db::update_session_progress(id, 40);
    db::update_session_status(id, "paused");
    return id;
}

std::string status_of(std::int64_t session) { return pyjson::text_form((*db::get_session(session))["status"]); }

// The places stored under a session, and how many of them lie in `province`.
std::pair<std::int64_t, std::int64_t> places_in(std::int64_t session, const std::string& province) {
    std::int64_t all = 0, inside = 0;
    for (const Json& r : db::get_all_businesses(session)) {
        ++all;
        inside += pyjson::text_form(r["address"]).find(" " + province) != std::string::npos;
    }
    return {all, inside};
}

// A scan is fixed when the user clicks "Devam" (or "Başlat"): while its connection check runs, or while a
// continue's launch waits after the check, a hand edit of the form changes nothing of a continue, and a
// second "Devam" or a "Düzenle" is refused with the running scan's warning. Every place lands under its own
// session.
enum class ContinueMoment { start_check, check, wait };
enum class ContinueAct { devam_other, edit_other, edit_cities, edit_limit, edit_mode };
struct ContinueCase {
    const char* name;
    ContinueMoment when;
    ContinueAct act;
};

void PrintTo(const ContinueCase& c, std::ostream* out) { *out << c.name; }

class ScanContinueIsFixed : public testing::TestWithParam<ContinueCase> {};

TEST_P(ScanContinueIsFixed, FromTheClick) {
    const ContinueCase& c = GetParam();
    ScanRig rig({{"places_per_query", 2}, {"delay_ms", 20}, {"query_states", {{"Konya", "42"}, {"Karaman", "70"}}}});
    rig.engine = true;
    const std::int64_t a = paused_in("kafe", "Konya", "500", "fast");
    const std::int64_t b = paused_in("fırın", "Karaman", "300", "fast");
    const std::int64_t other = paused_in("eczane", "Karaman", "7", "full");
    db::update_session_status(other, "completed");

    const bool start = c.when == ContinueMoment::start_check;
    rig.checks->hold = true;
    rig.hold_launch = true;
    if (start) {
        rig.form({"kafe"}, "500");
        rig.countries({"Türkiye"}, {"Konya"});
        rig.page->set_scrape_mode("fast");
        rig.page->start_btn->click();
    } else {
        rig.page->resume_session(*db::get_session(a));
    }
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.checks->held() == 1; }));
    if (c.when == ContinueMoment::wait) {
        rig.checks->release();
        ASSERT_TRUE(qv::test::wait_until([&] { return !rig.held_launches.empty(); }));
    }
    // The saved form is back in place before the user touches it.
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.page->get_selected_cities() == QStringList{"Konya"}; }));
    rig.boxes.clear();
    switch (c.act) {
        case ContinueAct::devam_other: rig.page->resume_session(*db::get_session(b)); break;
        case ContinueAct::edit_other: rig.page->load_for_edit(*db::get_session(other)); break;
        case ContinueAct::edit_cities:
            rig.page->city_dropdown->set_selected({"Karaman"});
            rig.page->on_city_dd_change({"Karaman"});
            break;
        case ContinueAct::edit_limit: rig.page->max_entry->setText("1"); break;
        case ContinueAct::edit_mode: rig.page->set_scrape_mode("full"); break;
    }
    const bool refusal = c.act == ContinueAct::devam_other || c.act == ContinueAct::edit_other;
    if (refusal) {
        EXPECT_EQ(rig.boxes.size(), 1u) << "the second click is refused, not dropped in silence";
        if (!rig.boxes.empty()) {
            EXPECT_EQ(rig.boxes[0].title, "Uyarı");
            EXPECT_EQ(rig.boxes[0].text,
                      "Şu anda bir tarama çalışıyor. Önce onu durdurun veya bitmesini bekleyin, sonra bu kaydı devam "
                      "ettirin.");
        }
    } else {
        EXPECT_TRUE(rig.boxes.empty());
    }
    qv::test::drain_events();  // a later step of whatever the click began
    rig.checks->release();
    if (!start) {
        ASSERT_TRUE(qv::test::wait_until([&] { return !rig.held_launches.empty(); }));
    }
    rig.run_held_launches();
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.options.empty(); }, 30000));
    const auto first = rig.page->scraper();
    ASSERT_TRUE(first);
    ASSERT_TRUE(qv::test::wait_until([&] { return !first->run_thread_alive() && first->state() != ScraperState::RUNNING; },
                                     120000));
    qv::test::drain_events();

    ASSERT_EQ(rig.options.size(), 1u) << "one launch";
    const sm::ScraperOptions& o = rig.options[0];
    // The scan clicked: a new session of the form's Konya scan, or A after its 40 processed queries.
    const std::vector<std::string> queries =
        start ? query_builder::build_tr_queries({"kafe"}, {"Konya"}).queries : queries_in("kafe", "Konya");
    const std::int64_t job = start ? o.session_id : a;
    if (start) {
        EXPECT_NE(job, a);
    }
    EXPECT_NE(job, b);
    EXPECT_NE(job, other);
    EXPECT_EQ(o.session_id, job);
    EXPECT_EQ(o.queries, queries);
    EXPECT_EQ(o.resume_completed, start ? 0 : 40);
    EXPECT_EQ(o.max_results, 500);
    EXPECT_FALSE(o.email);
    EXPECT_FALSE(o.extra_reviews);
    EXPECT_EQ(o.lang, "tr");
    EXPECT_EQ(o.geo, "");
    EXPECT_EQ(o.region_provinces, std::optional<std::vector<std::string>>({"Konya"}));
    EXPECT_FALSE(o.region_mixed);
    EXPECT_EQ(first->region_filtered(), 0) << "none of its places left out as out of area";
    EXPECT_EQ(status_of(job), "completed");
    EXPECT_EQ((*db::get_session(job))["completed_queries"].dump(), std::to_string(queries.size()));
    if (start) {
        EXPECT_EQ(status_of(a), "paused");
    }
    // Each query that ran left its own place and the keyword's shared one (as the stand-in makes them).
    const auto [a_all, a_konya] = places_in(job, "Konya");
    EXPECT_EQ(a_all, static_cast<std::int64_t>(queries.size() - o.resume_completed + 1));
    EXPECT_EQ(a_konya, a_all);
    EXPECT_EQ(places_in(b, "Karaman").first, 0);
    EXPECT_EQ(status_of(b), "paused");
    EXPECT_EQ((*db::get_session(b))["completed_queries"].dump(), "40");
    EXPECT_EQ(status_of(other), "completed");

    // The refused session is continued as one would now: its own queries, its own province.
    rig.page->resume_session(*db::get_session(b));
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.options.size() == 2; }, 30000));
    EXPECT_EQ(rig.options[1].session_id, b);
    EXPECT_EQ(rig.options[1].max_results, 300);
    EXPECT_EQ(rig.options[1].region_provinces, std::optional<std::vector<std::string>>({"Karaman"}));
    const auto second = rig.page->scraper();
    ASSERT_TRUE(qv::test::wait_until([&] { return !second->run_thread_alive() && second->state() != ScraperState::RUNNING; },
                                     120000));
    EXPECT_EQ(status_of(b), "completed");
    const auto [b_all, b_karaman] = places_in(b, "Karaman");
    EXPECT_EQ(b_all, 6);
    EXPECT_EQ(b_karaman, b_all);
    EXPECT_EQ(places_in(job, "Konya"), std::make_pair(a_all, a_konya)) << "the first scan keeps what it had";
    EXPECT_EQ(status_of(job), "completed");
}

const ContinueCase continue_ways[] = {
    ContinueCase{"devam_on_b_during_a_starts_check", ContinueMoment::start_check, ContinueAct::devam_other},
    ContinueCase{"duzenle_on_c_during_a_starts_check", ContinueMoment::start_check, ContinueAct::edit_other},
    ContinueCase{"devam_on_b_during_the_check", ContinueMoment::check, ContinueAct::devam_other},
    ContinueCase{"devam_on_b_during_the_wait", ContinueMoment::wait, ContinueAct::devam_other},
    ContinueCase{"duzenle_on_c_during_the_check", ContinueMoment::check, ContinueAct::edit_other},
    ContinueCase{"duzenle_on_c_during_the_wait", ContinueMoment::wait, ContinueAct::edit_other},
    ContinueCase{"cities_edited_during_the_check", ContinueMoment::check, ContinueAct::edit_cities},
    ContinueCase{"cities_edited_during_the_wait", ContinueMoment::wait, ContinueAct::edit_cities},
    ContinueCase{"limit_edited_during_the_wait", ContinueMoment::wait, ContinueAct::edit_limit},
    ContinueCase{"mode_edited_during_the_wait", ContinueMoment::wait, ContinueAct::edit_mode}
};

INSTANTIATE_TEST_SUITE_P(Ways, ScanContinueIsFixed, testing::ValuesIn(continue_ways),
                         [](const testing::TestParamInfo<ContinueCase>& info) { return info.param.name; });

const char* const RUNNING_WARNING =
    "Şu anda bir tarama çalışıyor. Önce onu durdurun veya bitmesini bekleyin, sonra bu kaydı devam ettirin.";
const char* const CONTINUE_SHOWN = "Tarama kaldığı yerden devam ediyor…";

// A rig whose Konya scan stops after its first query until `run_free`: "Duraklat" then finds it running.
struct GatedKonya {
    qv::test::TempDir held;
    std::filesystem::path gate = held / "gate";
    ScanRig rig{Json{{"places_per_query", 2},
                     {"gate_file", gate.string()},
                     {"query_states", {{"Konya", "42"}, {"Karaman", "70"}}}}};
    GatedKonya() { qv::test::write_file(gate, "1"); }
    // A Konya scan started and paused with "Duraklat"; its continue then runs without a stop.
    std::shared_ptr<sm::ScraperManager> paused_scan() {
        auto runner = start_and_pause(rig);
        std::filesystem::remove(gate);
        return runner;
    }
};

bool no_session_cancelled() {
    for (const Json& s : db::get_all_sessions())
        if (s["status"] == "cancelled") return false;
    return true;
}

// "İptal" while a continue is being checked or waits for its launch, or "Evet" given after a continue
// launched while the question was open: the click is refused with the running-scan warning, no scan is
// cancelled (neither the paused one the page no longer shows nor the one the continue runs), and the
// continue runs to its end. The continue is of another paused session or of the paused scan itself.
enum class CancelMoment { check, wait, launched_in_question };
struct CancelCase {
    const char* name;
    bool same_session;
    CancelMoment when;
};

void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class ScanCancelDuringAContinue : public testing::TestWithParam<CancelCase> {};

TEST_P(ScanCancelDuringAContinue, ReachesNoScan) {
    const CancelCase& c = GetParam();
    GatedKonya konya;
    ScanRig& rig = konya.rig;
    const auto a = konya.paused_scan();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->state(), ScraperState::PAUSED);
    const std::int64_t a_id = a->session_id();
    const std::int64_t b_id = paused_in("fırın", "Karaman", "300", "fast");
    const std::int64_t target = c.same_session ? a_id : b_id;
    const Json row = *db::get_session(target);
    ASSERT_TRUE(rig.page->cancel_btn->isEnabled());

    rig.answer_yes = true;
    rig.boxes.clear();
    // The paused runner resumed, or a runner of its own for the other session.
    const auto launched = [&] {
        return c.same_session ? a->state() != ScraperState::PAUSED : rig.options.size() == 2;
    };
    switch (c.when) {
        case CancelMoment::check:
            rig.checks->hold = true;
            rig.page->resume_session(row);
            ASSERT_TRUE(qv::test::wait_until([&] { return rig.checks->held() == 1; }));
            rig.page->cancel_btn->click();
            break;
        case CancelMoment::wait:
            rig.hold_launch = true;
            rig.page->resume_session(row);
            ASSERT_TRUE(qv::test::wait_until([&] { return !rig.held_launches.empty(); }));
            rig.page->cancel_btn->click();
            break;
        case CancelMoment::launched_in_question:
            // The question's own event loop runs the continue's check, its wait and its launch.
            rig.on_box = [&](const ui_kit::MessageRequest& box) {
                if (box.title != "İptal") return;
                rig.page->resume_session(row);
                ASSERT_TRUE(qv::test::wait_until(launched, 30000));
            };
            rig.page->cancel_btn->click();
            rig.on_box = nullptr;
            break;
    }
    const bool asked = c.when == CancelMoment::launched_in_question;
    EXPECT_EQ(rig.boxes.size(), asked ? 2u : 1u);
    ASSERT_FALSE(rig.boxes.empty());
    if (asked) {
        EXPECT_EQ(rig.boxes[0].title.toStdString(), "İptal");
    }
    EXPECT_EQ(rig.boxes.back().title.toStdString(), "Uyarı");
    EXPECT_EQ(rig.boxes.back().text.toStdString(), RUNNING_WARNING);
    if (!asked) {
        EXPECT_EQ(rig.page->status_lbl->text().toStdString(), CONTINUE_SHOWN);
    }
    qv::test::drain_events();
    EXPECT_TRUE(rig.page->cancel_btn->isEnabled()) << "the refused click leaves 'İptal' as it was";
    EXPECT_TRUE(no_session_cancelled());
    EXPECT_NE(sm::state_name(a->state()), "CANCELLED");
    if (!c.same_session) {
        EXPECT_EQ(status_of(a_id), "paused");
    }

    rig.checks->release();
    if (c.when == CancelMoment::wait) rig.run_held_launches();
    ASSERT_TRUE(qv::test::wait_until(launched, 30000));
    const auto runner = rig.page->scraper();
    ASSERT_TRUE(runner);
    EXPECT_EQ(runner->session_id(), target);
    ASSERT_TRUE(qv::test::wait_until(
        [&] { return !runner->run_thread_alive() && runner->state() != ScraperState::RUNNING; }, 120000));
    EXPECT_EQ(sm::state_name(runner->state()), "FINISHED");
    const std::string done = std::to_string(db::get_session_count(target)) + " kayıt başarıyla toplandı.";
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.page->status_lbl->text().toStdString() == done; }))
        << rig.page->status_lbl->text().toStdString();
    qv::test::drain_events();
    EXPECT_TRUE(rig.page->start_btn->isEnabled());
    EXPECT_FALSE(rig.page->cancel_btn->isEnabled());

    EXPECT_EQ(status_of(target), "completed");
    EXPECT_EQ(status_of(c.same_session ? b_id : a_id), "paused") << "the other session is left as it was";
    if (!c.same_session) {
        EXPECT_EQ((*db::get_session(b_id))["completed_queries"].dump(), "45");
    }
    EXPECT_TRUE(no_session_cancelled());
    // The paused scan itself goes on in its own runner; another session gets a runner of its own.
    ASSERT_EQ(rig.options.size(), c.same_session ? 1u : 2u);
    EXPECT_EQ(rig.options.back().session_id, target);
    for (const std::string& r : rig.reported()) EXPECT_EQ(r.find("İşlem iptal edildi"), std::string::npos) << r;
}

const CancelCase cancel_ways[] = {
    CancelCase{"another_session_during_its_check", false, CancelMoment::check},
    CancelCase{"another_session_during_its_wait", false, CancelMoment::wait},
    CancelCase{"another_session_launched_in_the_question", false, CancelMoment::launched_in_question},
    CancelCase{"the_paused_scan_during_its_check", true, CancelMoment::check},
    CancelCase{"the_paused_scan_during_its_wait", true, CancelMoment::wait},
    CancelCase{"the_paused_scan_launched_in_the_question", true, CancelMoment::launched_in_question},
};

INSTANTIATE_TEST_SUITE_P(Ways, ScanCancelDuringAContinue, testing::ValuesIn(cancel_ways),
                         [](const testing::TestParamInfo<CancelCase>& info) { return info.param.name; });

// "Devam" or "İptal" on the paused scan while a start is being checked: refused with the running-scan
// warning, the paused scan left as it is, and the start goes on to launch the form it was clicked on.
struct StartCheckCase {
    const char* name;
    bool cancel;
};

void PrintTo(const StartCheckCase& c, std::ostream* out) { *out << c.name; }

class ScanControlDuringAStartsCheck : public testing::TestWithParam<StartCheckCase> {};

TEST_P(ScanControlDuringAStartsCheck, IsRefusedWithTheWarning) {
    GatedKonya konya;
    ScanRig& rig = konya.rig;
    const auto a = konya.paused_scan();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->state(), ScraperState::PAUSED);
    const std::int64_t a_id = a->session_id();
    rig.form({"fırın"}, "300");
    rig.countries({"Türkiye"}, {"Karaman"});
    rig.answer_yes = true;
    rig.checks->hold = true;
    rig.page->start_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.checks->held() == 1; }));
    ASSERT_TRUE(rig.page->resume_btn->isEnabled());
    ASSERT_TRUE(rig.page->cancel_btn->isEnabled());
    const QString shown = rig.page->status_lbl->text();
    rig.boxes.clear();

    (GetParam().cancel ? rig.page->cancel_btn : rig.page->resume_btn)->click();
    EXPECT_EQ(rig.boxes.size(), 1u) << "refused before any question";
    ASSERT_FALSE(rig.boxes.empty());
    EXPECT_EQ(rig.boxes[0].title.toStdString(), "Uyarı");
    EXPECT_EQ(rig.boxes[0].text.toStdString(), RUNNING_WARNING);
    EXPECT_EQ(rig.page->status_lbl->text().toStdString(), shown.toStdString());
    qv::test::drain_events();
    EXPECT_EQ(sm::state_name(a->state()), "PAUSED");
    EXPECT_EQ(status_of(a_id), "paused");

    rig.checks->release();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.options.size() == 2; }));
    EXPECT_EQ(rig.options[1].queries, query_builder::build_tr_queries({"fırın"}, {"Karaman"}).queries);
    EXPECT_NE(rig.options[1].session_id, a_id);
    const auto second = rig.page->scraper();
    ASSERT_TRUE(second);
    EXPECT_NE(second, a);
    ASSERT_TRUE(qv::test::wait_until(
        [&] { return !second->run_thread_alive() && second->state() != ScraperState::RUNNING; }, 120000));
    EXPECT_EQ(sm::state_name(second->state()), "FINISHED");
    EXPECT_EQ(status_of(a_id), "paused") << "the replaced scan can still be continued";
    EXPECT_TRUE(no_session_cancelled());
}

INSTANTIATE_TEST_SUITE_P(Ways, ScanControlDuringAStartsCheck,
                         testing::Values(StartCheckCase{"devam", false}, StartCheckCase{"iptal", true}),
                         [](const testing::TestParamInfo<StartCheckCase>& info) { return info.param.name; });

// A paused scan cancelled with "Evet" stays cancelled: a continue of it from a row read before the cancel
// (the store may say "cancelled" only later) is answered as a session with nothing to continue.
TEST(ScanResume, AConfirmedCancelIsNeverUndoneByAContinue) {
    GatedKonya konya;
    ScanRig& rig = konya.rig;
    const auto a = konya.paused_scan();
    ASSERT_TRUE(a);
    const std::int64_t a_id = a->session_id();
    const Json before_cancel = *db::get_session(a_id);
    ASSERT_EQ(before_cancel["status"], "paused");

    rig.answer_yes = true;
    rig.hold_push = true;  // the cancelled status stays in view
    rig.boxes.clear();
    rig.page->cancel_btn->click();
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0].title.toStdString(), "İptal");
    ASSERT_TRUE(qv::test::wait_until([&] { return status_of(a_id) == "cancelled"; }));
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.page->status_lbl->text().startsWith("İptal edildi. "); }));
    qv::test::drain_events();
    ASSERT_TRUE(rig.page->start_btn->isEnabled());
    const QString shown = rig.page->status_lbl->text();

    // A continue that went ahead would stop at its check: the test sees it there.
    rig.checks->hold = true;
    rig.hold_launch = true;
    rig.page->resume_session(before_cancel);
    EXPECT_FALSE(rig.page->check_pending) << "no continue on its way";
    EXPECT_EQ(rig.boxes.size(), 2u);
    if (rig.boxes.size() == 2) {
        EXPECT_EQ(rig.boxes[1].title.toStdString(), "Bilgi");
        EXPECT_EQ(rig.boxes[1].text.toStdString(), "Devam edilecek işlem bulunamadı.");
    }
    qv::test::drain_events();
    EXPECT_EQ(rig.page->status_lbl->text().toStdString(), shown.toStdString());
    EXPECT_TRUE(rig.page->start_btn->isEnabled());
    EXPECT_FALSE(rig.page->resume_btn->isEnabled());
    EXPECT_EQ(rig.options.size(), 1u) << "no launch";
    EXPECT_EQ(rig.page->scraper(), a);
    EXPECT_EQ(sm::state_name(a->state()), "CANCELLED");
    EXPECT_EQ(status_of(a_id), "cancelled");
}

// The program quits while a start is being checked or a continue is checked or waits: the late answer or
// the wait's end launches nothing, shows nothing, and leaves every session as it was, so the quit has no
// scan to wait for.
enum class QuitMoment { start_check, continue_check, continue_wait };
struct QuitCase {
    const char* name;
    QuitMoment when;
};

void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }

class ScanShutdownWhileOnItsWay : public testing::TestWithParam<QuitCase> {};

TEST_P(ScanShutdownWhileOnItsWay, LaunchesNothing) {
    const QuitMoment when = GetParam().when;
    ScanRig rig;
    rig.engine = true;
    const std::int64_t b = paused_in("fırın", "Karaman", "300", "fast");
    rig.checks->hold = when != QuitMoment::continue_wait;
    // A launch the continue still asks for after the quit is held until the test has seen the page.
    rig.hold_launch = when != QuitMoment::start_check;
    if (when == QuitMoment::start_check) {
        rig.form({"kafe"}, "500");
        rig.countries({"Türkiye"}, {"Konya"});
        rig.page->start_btn->click();
    } else {
        rig.page->resume_session(*db::get_session(b));
    }
    if (when == QuitMoment::continue_wait) {
        ASSERT_TRUE(qv::test::wait_until([&] { return !rig.held_launches.empty(); }));
    } else {
        ASSERT_TRUE(qv::test::wait_until([&] { return rig.checks->held() == 1; }));
    }
    const QString shown = rig.page->status_lbl->text();

    rig.page->shutdown();
    rig.checks->release();
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.page->check_pending; }));
    rig.run_held_launches();
    qv::test::drain_events();

    EXPECT_TRUE(rig.boxes.empty());
    EXPECT_TRUE(rig.options.empty()) << "no runner built";
    EXPECT_FALSE(rig.page->scraper());
    EXPECT_FALSE(rig.page->exit_busy());
    EXPECT_EQ(db::get_all_sessions().size(), 1u) << "no new session";
    EXPECT_EQ(status_of(b), "paused");
    EXPECT_EQ((*db::get_session(b))["completed_queries"].dump(), "40");
    EXPECT_EQ(rig.page->status_lbl->text(), shown);
}

INSTANTIATE_TEST_SUITE_P(Ways, ScanShutdownWhileOnItsWay,
                         testing::Values(QuitCase{"during_a_starts_check", QuitMoment::start_check},
                                         QuitCase{"during_a_continues_check", QuitMoment::continue_check},
                                         QuitCase{"during_a_continues_wait", QuitMoment::continue_wait}),
                         [](const testing::TestParamInfo<QuitCase>& info) { return info.param.name; });

TEST(ScanResume, NothingToContinueSaysSo) {
    ScanRig rig;
    rig.page->resume_btn->setEnabled(true);
    rig.page->resume_btn->click();
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0].text, "Devam edilecek işlem bulunamadı.");
}

}  // namespace
}  // namespace qv::scraper_page
