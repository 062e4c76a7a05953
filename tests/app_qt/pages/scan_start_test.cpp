// The scan start from the page: the connection check, every validation branch, the plan, the saved form
// state, the session record, the plan line and the runner's options; one runner at a time.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeyEvent>

#include <fstream>
#include <functional>
#include <set>
#include <re2/re2.h>

#include "app/browser_setup/browser_setup.h"
#include "app/common/paths.h"
#include "app/countries_cities/countries_cities.h"
#include "app/db_manager/db_manager.h"
#include "app/query_builder/query_builder.h"
#include "app/system_detector/system_detector.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/core/widgets/status_line.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/pages/scraper_widgets.h"
#include "app_qt/windows/data_viewer/biz_model.h"
#include "app_qt/windows/data_viewer/data_viewer.h"
#include "tests/app/support/scaled_clock.h"
#include "tests/app/support/standin_engine.h"
#include "tests/app_qt/support/wait.h"
#include "tests/app_qt/pages/scan_rig.h"

namespace qv::scraper_page {
namespace {

namespace fs = std::filesystem;
namespace db = qv::db_manager;
namespace sm = qv::scraper_manager;
using sm::ScraperState;

using StartRig = qv::test::ScanRig;

// With no country or city picked, the page's form covers Türkiye as a whole: the saved state shows
// "full_country": true. The expected queries come from the same query builder over every province,
// so the test holds whatever the province list is.
TEST(ScanStart, TurkeyAsAWholeSavesTheFormAndStartsOverEveryDistrict) {
    StartRig rig;
    rig.form({"kafe"}, "unlimited");
    rig.press_start();
    // One probe per press: the connection check ran exactly once before the plan was made.
    ASSERT_EQ(rig.probes, 1);
    ASSERT_EQ(rig.options.size(), 1u);
    // `options` holds what each make_runner call received. `engine` is false, so the runner
    // declines at once and ends IDLE, and these options are all the test can check.
    const sm::ScraperOptions& o = rig.options.front();
    const auto provinces = countries_cities::get_cities("Türkiye");
    const auto plan = query_builder::build_tr_queries({"kafe"}, provinces);
    EXPECT_EQ(o.queries, plan.queries);
    // The 6 matches the value that the rig's second `workers` function returns.
    EXPECT_EQ(o.concurrency, 6);
    EXPECT_EQ(o.depth, 20);
    EXPECT_EQ(o.lang, "tr");
    EXPECT_TRUE(o.email);
    EXPECT_TRUE(o.extra_reviews);
    EXPECT_FALSE(o.fast_mode);
    // Unlimited is passed on as 0, just as the saved form pairs "max_results": "0" with
    // "unlimited": true.
    EXPECT_EQ(o.max_results, 0);
    EXPECT_EQ(o.geo, "");
    EXPECT_EQ(o.grid_bbox, "");
    EXPECT_EQ(o.region_provinces, provinces);
    EXPECT_FALSE(o.region_mixed);
    EXPECT_EQ(o.resume_completed, 0);

    // only_session also expects exactly one stored session, so a second record made by the same
    // start fails here.
    const Json s = rig.only_session();
    EXPECT_EQ(o.session_id, s["id"].get<std::int64_t>());
    EXPECT_EQ(rig.page->current_session_id(), o.session_id);
    // The session name is the first keyword followed by an 8-digit group and a 6-digit group, for
    // example kafe_ then eight digits, an underscore and six digits.
    EXPECT_TRUE(RE2::FullMatch(s["name"].get<std::string>(), (R"(kafe_\d{8}_\d{6})")));
    EXPECT_EQ(s["total_queries"], static_cast<std::int64_t>(plan.queries.size()));
    EXPECT_TRUE(s["grid_bbox"].is_null());
    // The form state is compared as exact text. Key order and the ", " and ": " spacing are
    // therefore part of the contract, and auto_district_count must equal the builder's own
    // district count.
    EXPECT_EQ(s["form_state"].get<std::string>(),
              R"({"country": "Türkiye", "countries": ["Türkiye"], "cities": [], "full_country": true, )"
              R"("districts": [], "keywords": ["kafe"], "max_results": "0", "unlimited": true, )"
              R"("scrape_mode": "full", "extra_reviews": true, "auto_districts": true, "auto_district_count": )" +
                  std::to_string(plan.summary.district_count) + "}");
    // The cities column is stored as JSON text, with one entry per province.
    EXPECT_EQ(pyjson::loads(s["cities"].get<std::string>()).size(), provinces.size());

    // One plan line per start.
    std::ifstream log(paths::qv_appdata() / "scrape_debug.log");
    std::string line, plan_line;
    // rfind(…, 0) is a prefix test. Only the last "PLAN:" line is kept, so this start's line is
    // the one matched.
    while (std::getline(log, line))
        if (line.rfind("PLAN:", 0) == 0) plan_line = line;
    // The plan line has a fixed form. It lists the country, 0 cities from the form, 81 planned
    // provinces and 0 picked districts, and the query count is fixed by the builder. The
    // auto-district count and the estimate range may vary, and the line must end in "\r".
    EXPECT_TRUE(RE2::FullMatch(
        plan_line, (R"(PLAN: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ülkeler=\['Türkiye'\] ui_şehir=0 plan_şehir=81 )"
                              R"(ilçe_seçili=0 oto_ilçe=\d+ sorgu=)" +
                              std::to_string(plan.queries.size()) + R"( grid=False tahmin_sn=\d+-\d+\r)")))
        << plan_line;
}

// Six keywords are given but only the first five become queries, with "eczane" left out. The saved
// form state still keeps all six.
TEST(ScanStart, BerlinIsAGridOfKeywordsAlone) {
    StartRig rig;
    rig.countries({"Almanya"}, {"Berlin"});
    rig.form({"kafe", "bar", "otel", "berber", "fırın", "eczane"}, "120");
    rig.page->set_scrape_mode("fast");
    rig.press_start();
    ASSERT_EQ(rig.options.size(), 1u);
    const sm::ScraperOptions& o = rig.options.front();
    EXPECT_EQ(o.queries, (std::vector<std::string>{"kafe", "bar", "otel", "berber", "fırın"}));
    // The grid box frames Berlin, and the geo value is its centre: (52.41 + 52.63) / 2 = 52.52 and
    // (13.295 + 13.515) / 2 = 13.405.
    EXPECT_EQ(o.grid_bbox, "52.4100,13.2950,52.6300,13.5150");
    EXPECT_EQ(o.grid_cell, "5");
    EXPECT_EQ(o.geo, "52.5200,13.4050");
    EXPECT_EQ(o.lang, "de");
    EXPECT_EQ(o.max_results, 120);
    // The fast mode turns off both the e-mail lookup and the extra reviews.
    EXPECT_FALSE(o.email);
    EXPECT_FALSE(o.extra_reviews);
    // A run outside Türkiye carries no province list and is not mixed.
    EXPECT_EQ(o.region_provinces, std::nullopt);
    EXPECT_FALSE(o.region_mixed);
    const Json s = rig.only_session();
    EXPECT_EQ(s["grid_bbox"], "52.4100,13.2950,52.6300,13.5150");
    EXPECT_EQ(s["grid_cell"], "5");
    EXPECT_EQ(s["form_state"].get<std::string>(),
              R"({"country": "Almanya", "countries": ["Almanya"], "cities": ["Berlin"], "full_country": false, )"
              R"("districts": [], "keywords": ["kafe", "bar", "otel", "berber", "fırın", "eczane"], )"
              R"("max_results": "120", "unlimited": false, "scrape_mode": "fast", "extra_reviews": false, )"
              R"("auto_districts": false, "auto_district_count": 0})");
}

// Two countries with no cities are planned as the Türkiye query set followed by one query per
// German city. No centre point is set and the run is marked mixed. The language stays "tr",
// following the first country.
TEST(ScanStart, TurkeyWithGermanyIsAMixedRunWithoutGeo) {
    StartRig rig;
    rig.countries({"Türkiye", "Almanya"});
    rig.form({"kafe"}, "50");
    rig.press_start();
    ASSERT_EQ(rig.options.size(), 1u);
    const sm::ScraperOptions& o = rig.options.front();
    const auto provinces = countries_cities::get_cities("Türkiye");
    const auto de = countries_cities::get_cities("Almanya");
    const auto tr = query_builder::build_tr_queries({"kafe"}, provinces);
    ASSERT_EQ(o.queries.size(), tr.queries.size() + de.size());
    // The last query is built from the last German city, which shows the German queries follow the
    // Turkish ones.
    EXPECT_EQ(o.queries.back(), "kafe " + de.back() + " Almanya");
    EXPECT_EQ(o.geo, "");
    EXPECT_TRUE(o.region_mixed);
    EXPECT_EQ(o.region_provinces, provinces);
    EXPECT_EQ(o.lang, "tr");
    const Json state = pyjson::loads(rig.only_session()["form_state"].get<std::string>());
    EXPECT_EQ(state["countries"], Json::array({"Türkiye", "Almanya"}));
    EXPECT_EQ(state["full_country"], true);
    EXPECT_EQ(state["auto_districts"], true);
}

TEST(ScanStart, EveryRefusalCreatesNoSession) {
    struct Case {
        const char* name;
        QStringList keywords;
        QString limit;
        bool online;
        bool throws;
        QString title;
        QString text_start;
    };
    // The first four cases fail on the limit and the fifth on the keywords. The last two fail at
    // the connection check: "offline" when the probe returns false, and "probe failure" when it
    // throws, with the box text starting with the exception's message.
    const std::vector<Case> cases = {
        {"empty limit", {"kafe"}, "  ", true, false, "Eksik Bilgi", "Lütfen kaç işletme"},
        {"letters", {"kafe"}, "abc", true, false, "Geçersiz Değer", "İşletme sayısı için"},
        {"zero", {"kafe"}, "0", true, false, "Geçersiz Değer", "İşletme sayısı için"},
        {"negative", {"kafe"}, "-5", true, false, "Geçersiz Değer", "İşletme sayısı için"},
        {"no keyword", {}, "50", true, false, "Uyarı", "Lütfen en az bir anahtar kelime girin!"},
        {"offline", {"kafe"}, "50", false, false, "Bağlantı Hatası", "İnternet bağlantısı yok."},
        {"probe failure", {"kafe"}, "50", true, true, "Hata", "soket açılamadı"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps the box list, the probe count and the runner options
        // from carrying over between cases.
        StartRig rig;
        rig.online = c.online;
        rig.probe_throws = c.throws;
        rig.form(c.keywords, c.limit);
        // The settings section is collapsed first, so the missing-limit case can show that the
        // refusal opens it again.
        rig.page->sec_set->set_expanded(false);
        rig.press_start();
        ASSERT_EQ(rig.boxes.size(), 1u);
        EXPECT_EQ(rig.boxes[0].title, c.title);
        EXPECT_TRUE(rig.boxes[0].text.startsWith(c.text_start)) << rig.boxes[0].text.toStdString();
        EXPECT_TRUE(db::get_all_sessions().empty());
        EXPECT_TRUE(rig.options.empty());
        EXPECT_EQ(rig.page->current_scraper(), nullptr);
        // Only the missing-limit refusal opens the section and writes its warning into the status
        // line.
        if (c.title == "Eksik Bilgi") {
            EXPECT_TRUE(rig.page->sec_set->is_expanded());
            EXPECT_TRUE(rig.page->status_lbl->text().contains("İşletme sayısı girilmedi."));
        }
        // A refused connection check puts the status back to the plain "Hazır.".
        if (!c.online || c.throws) {
            EXPECT_EQ(rig.page->status_lbl->text(), "Hazır.");
        }
    }
}

// The missing-limit warning stays only while the limit is missing: a number typed or "unlimited" ticked
// puts the ready text back, so the next refusal does not show the old warning. A status that replaced the
// warning in the meantime is left alone.
TEST(ScanStart, TheMissingLimitWarningGoesWhenTheLimitIsGiven) {
    const QString warning = QStringLiteral("İşletme sayısı girilmedi.");
    const QString ready = QStringLiteral("Hazır. Başlatmak için Başlat butonuna tıklayın.");
    struct Case {
        const char* name;
        std::function<void(StartRig&)> fix;
        bool replaced_first;  // another status came before the fix
        QString shown;        // after the fix; empty: the warning
    };
    // Blanks still count as a missing limit, so the warning stays. In the last case the status set
    // before the fix must survive the fix.
    const std::vector<Case> cases = {
        {"blanks typed", [](StartRig& r) { r.page->max_entry->setText("   "); }, false, warning},
        {"a number typed", [](StartRig& r) { r.page->max_entry->setText("50"); }, false, ready},
        {"unlimited ticked", [](StartRig& r) { r.page->unlimited_chk->click(); }, false, ready},
        {"another status first", [](StartRig& r) { r.page->max_entry->setText("50"); }, true, "beklemede"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartRig rig;
        // Both the keywords and the limit are missing, yet the warning shows, so the limit is
        // checked before the keywords.
        rig.form({}, "");
        rig.press_start();
        ASSERT_EQ(rig.boxes.size(), 1u);
        ASSERT_EQ(rig.page->status_lbl->text(), warning);
        if (c.replaced_first) rig.page->set_status("beklemede");
        c.fix(rig);
        EXPECT_EQ(rig.page->status_lbl->text(), c.shown);
        if (c.shown == ready) {
            rig.press_start();  // no keyword yet: the next refusal
            ASSERT_EQ(rig.boxes.size(), 2u);
            EXPECT_EQ(rig.boxes[1].text, "Lütfen en az bir anahtar kelime girin!");
            EXPECT_EQ(rig.page->status_lbl->text(), ready);
        }
    }
}

// Both clicks land before the check answers. While check_pending is set, the second click starts
// neither a probe nor a session.
TEST(ScanStart, TwoQuickClicksGiveOneCheckAndOneSession) {
    StartRig rig;
    rig.form({"kafe"}, "20");
    rig.page->start_btn->click();
    rig.page->start_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.page->check_pending; }));
    qv::test::drain_events();
    EXPECT_EQ(rig.probes, 1);
    EXPECT_EQ(db::get_all_sessions().size(), 1u);
    EXPECT_EQ(rig.options.size(), 1u);
}

TEST(ScanStart, CountQuestionSetsTheLimitAndStarts) {
    StartRig rig;
    rig.form({"kafe"}, "");
    // The answers are used in turn through `asked`, and a third question would throw from at().
    // The first answer, with no choice made, starts nothing, which is why the probe count stays at
    // 0. The second writes 75 into the limit field and then starts.
    rig.answers = {{std::nullopt, 500}, {QStringLiteral("limited"), 75}};  // closed, then a number
    rig.page->ask_count_and_start();
    qv::test::drain_events();
    EXPECT_EQ(rig.probes, 0);
    rig.page->ask_count_and_start();
    // ask_count_and_start does not wait for the check the way press_start does, so the test polls
    // for the runner's options.
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.options.size() == 1; }));
    EXPECT_EQ(rig.page->max_entry->text(), "75");
    EXPECT_EQ(rig.options.front().max_results, 75);
}

TEST(ScanStart, NoSecondRunnerBesideARunningOneButAPausedOneIsReplaced) {
    StartRig rig({{"places_per_query", 3}, {"delay_ms", 400}});
    rig.engine = true;
    rig.form({"kafe"}, "unlimited");
    rig.countries({"Türkiye"}, {"Konya"});
    rig.press_start();
    ASSERT_EQ(rig.options.size(), 1u);
    auto first = rig.page->scraper();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->state(), ScraperState::RUNNING);
    EXPECT_FALSE(rig.page->start_btn->isEnabled());

    // Neither a direct start nor the count path gets past a running runner. Each shows one box,
    // and the probe count stays at 1, so neither reached the connection check.
    rig.page->start();  // e.g. a delayed start
    rig.page->ask_count_and_start();
    ASSERT_EQ(rig.boxes.size(), 2u);
    EXPECT_TRUE(rig.boxes[0].text.startsWith("Şu anda bir tarama çalışıyor."));
    EXPECT_EQ(rig.probes, 1);
    EXPECT_EQ(db::get_all_sessions().size(), 1u);

    first->pause();
    // The test waits for the run thread to end, so the first runner is paused and no longer
    // running before the next start.
    ASSERT_TRUE(qv::test::wait_until([&] { return !first->run_thread_alive(); }));
    qv::test::drain_events();
    const auto first_id = first->session_id();
    const std::weak_ptr<sm::ScraperManager> old = first;
    // Dropping this reference leaves the page as the only owner, so replacing the runner lets
    // `old` expire.
    first.reset();  // the page's slot was the only owner besides this test
    rig.press_start();
    ASSERT_EQ(rig.options.size(), 2u);
    EXPECT_NE(rig.page->current_session_id(), first_id);
    // The replaced run's session stays in the store marked "paused".
    EXPECT_EQ((*db::get_session(first_id))["status"], "paused");
    EXPECT_TRUE(qv::test::wait_until([&] { return old.expired(); }));  // retired off the GUI thread
    // The second runner is paused as well, so the rig's destructor, which waits for every runner
    // to end, does not reach its time limit.
    rig.page->scraper()->pause();
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.page->scraper()->run_thread_alive(); }));
}

// "Başlat" runs the form it was clicked on. While its connection check runs, the assistant's proposal is
// applied (its country and keywords at once, its places a step later) and the check answers between those
// steps or after the last, or the user edits the form by hand: the start plans, saves and launches the
// clicked form (cafés in Konya, 500, fast), while the form keeps what was put in it.
enum class Meanwhile { assistant_between_its_steps, assistant_after_its_places, hand_edit };
struct MeanwhileCase {
    const char* name;
    Meanwhile what;
};

// Gives each case a readable name in gtest's output.
void PrintTo(const MeanwhileCase& c, std::ostream* out) { *out << c.name; }

class ScanStartRunsTheClickedForm : public testing::TestWithParam<MeanwhileCase> {};

TEST_P(ScanStartRunsTheClickedForm, WhateverTheFormShowsAtTheAnswer) {
    const Meanwhile meanwhile = GetParam().what;
    StartRig rig;
    rig.form({"kafe"}, "500");
    rig.countries({"Türkiye"}, {"Konya"});
    rig.page->set_scrape_mode("fast");
    const std::size_t sessions = db::get_all_sessions().size();
    // While `hold` is set, each probe blocks in CheckGate::pass. held() == 1 then proves that the
    // start is waiting on its check.
    rig.checks->hold = true;
    rig.page->start_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.checks->held() == 1; }));

    bool applied = false;
    switch (meanwhile) {
        case Meanwhile::assistant_between_its_steps:
            rig.page->apply_ai_result("Türkiye", "Karaman", nullptr, {"fırın"}, false);
            // Without a completion callback, the city list is still empty here, because the
            // assistant sets the places in a later step.
            ASSERT_TRUE(rig.page->get_selected_cities().isEmpty()) << "the places come a step later";
            break;
        case Meanwhile::assistant_after_its_places:
            rig.page->apply_ai_result("Türkiye", "Karaman", nullptr, {"fırın"}, false, false,
                                      [&applied] { applied = true; });
            // The test waits for the callback, so the places step has run before the check
            // answers.
            ASSERT_TRUE(qv::test::wait_until([&] { return applied; }));
            ASSERT_EQ(rig.page->get_selected_cities(), QStringList({"Karaman"}));
            break;
        case Meanwhile::hand_edit:
            rig.page->kw_text->set_keywords({"fırın"});
            rig.page->city_dropdown->set_selected({"Karaman"});
            rig.page->on_city_dd_change({"Karaman"});
            rig.page->max_entry->setText("1");
            rig.page->set_scrape_mode("full");
            break;
    }
    // Lets the held probe go on. It returns `online`, which is true, so the start goes ahead.
    rig.checks->release();
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.page->check_pending; }));
    qv::test::drain_events();

    EXPECT_TRUE(rig.boxes.empty());
    ASSERT_EQ(rig.options.size(), 1u);
    const sm::ScraperOptions& o = rig.options.front();
    // The queries, the limit and the fast-mode flags all come from the form as it was clicked
    // (kafe, Konya, 500), not from what it shows now.
    EXPECT_EQ(o.queries, query_builder::build_tr_queries({"kafe"}, {"Konya"}).queries);
    EXPECT_EQ(o.max_results, 500);
    EXPECT_FALSE(o.email);
    EXPECT_FALSE(o.extra_reviews);
    EXPECT_EQ(o.region_provinces, std::optional<std::vector<std::string>>({"Konya"}));
    // Counted against the total taken before the click, so exactly one session was added.
    ASSERT_EQ(db::get_all_sessions().size(), sessions + 1);
    const Json s = *db::get_session(o.session_id);
    EXPECT_EQ(rig.page->current_session_id(), o.session_id);
    EXPECT_TRUE(RE2::FullMatch(s["name"].get<std::string>(), (R"(kafe_\d{8}_\d{6})")));
    const Json state = pyjson::loads(s["form_state"].get<std::string>());
    EXPECT_EQ(state["keywords"], Json::array({"kafe"}));
    EXPECT_EQ(state["cities"], Json::array({"Konya"}));
    EXPECT_EQ(state["full_country"], false);
    EXPECT_EQ(state["max_results"], "500");
    EXPECT_EQ(state["scrape_mode"], "fast");
    // The form is left as the user or the assistant made it.
    EXPECT_EQ(rig.page->kw_text->get_keywords(), QStringList({"fırın"}));
    // The test polls, because in the between-steps case the assistant's places may land after the
    // start has finished.
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.page->get_selected_cities() == QStringList({"Karaman"}); }));
}

// The last argument names each instance after its case's name.
INSTANTIATE_TEST_SUITE_P(
    Ways, ScanStartRunsTheClickedForm,
    testing::Values(MeanwhileCase{"assistant_applied_answer_between_its_steps", Meanwhile::assistant_between_its_steps},
                    MeanwhileCase{"assistant_applied_answer_after_its_places", Meanwhile::assistant_after_its_places},
                    MeanwhileCase{"hand_edit", Meanwhile::hand_edit}),
    [](const testing::TestParamInfo<MeanwhileCase>& info) { return info.param.name; });

// The whole road on the stand-in engine: places arrive at the scenario's pace, the table grows through the
// periodic refresh without a model reset, the scan finishes and every place is stored and shown once.
TEST(ScanStart, PlacesArriveLiveInTheTableAndTheScanFinishes) {
    StartRig rig({{"places_per_query", 3}, {"delay_ms", 60}, {"state", "Karaman"}, {"postal_prefix", "70"}});
    rig.engine = true;
    auto* viewer = qobject_cast<data_viewer::DataViewer*>(rig.page->viewer);
    ASSERT_NE(viewer, nullptr);
    // The keyword is typed and Enter is sent, so it is added through the entry's own key handling.
    rig.page->kw_text->clear();
    rig.page->kw_text->entry()->setText(QStringLiteral("kafe"));  // typed, then Enter
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(rig.page->kw_text->entry(), &enter);
    ASSERT_EQ(rig.page->kw_text->get_keywords(), QStringList({"kafe"}));
    rig.countries({"Türkiye"}, {"Karaman"});
    rig.page->max_entry->setText(QStringLiteral("200"));
    rig.page->set_scrape_mode("fast");  // no website visits: the test stays on loopback
    rig.press_start();
    ASSERT_EQ(rig.options.size(), 1u);
    const auto runner = rig.page->scraper();
    ASSERT_TRUE(runner);
    const std::int64_t session = runner->session_id();

    int resets = 0;
    bool running = true;
    std::vector<int> sizes;
    // Resets are counted only while the scan runs. The count after the first row is the baseline,
    // so only resets during later growth make the test fail.
    QObject::connect(viewer->model, &QAbstractItemModel::modelReset, [&] { resets += running ? 1 : 0; });
    ASSERT_TRUE(qv::test::wait_until([&] { return viewer->model->rowCount() > 0; }))
        << "state " << static_cast<int>(runner->state()) << ", status " << rig.page->status_lbl->text().toStdString();
    const int resets_after_first = resets;
    ASSERT_TRUE(qv::test::wait_until(
        [&] {
            // Each new row count seen while polling is recorded. Sorted order shows the table
            // never shrank, and three or more sizes show it grew in steps.
            if (sizes.empty() || sizes.back() != viewer->model->rowCount()) sizes.push_back(viewer->model->rowCount());
            return runner->state() == ScraperState::FINISHED;
        },
        120000));
    running = false;
    EXPECT_EQ(resets, resets_after_first) << "rows arrive by appending, not by reloading";
    EXPECT_GE(sizes.size(), 3u) << "the table grew in several steps";
    EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));

    // The push's own status may follow the finish text within one round of events on a busy machine.
    ASSERT_TRUE(qv::test::wait_until([&] {
        const QString status = rig.page->status_lbl->text();
        return status.contains("Tamamlandı") || status.contains("kayıt başarıyla toplandı.");
    }));
    const std::vector<Json> stored = db::get_all_businesses(session);
    // More than 6 rows are stored, as many as the runner's total found. Distinct titles show that
    // no place was stored twice.
    ASSERT_GT(stored.size(), 6u);
    EXPECT_EQ(static_cast<std::int64_t>(stored.size()), runner->total_found());
    std::set<std::string> places;
    for (const Json& r : stored) places.insert(pyjson::text_form(r["title"]));  // one title per place
    EXPECT_EQ(places.size(), stored.size());
    ASSERT_TRUE(qv::test::wait_until([&] { return viewer->model->rowCount() == static_cast<int>(stored.size()); }));
    EXPECT_EQ(viewer->total(), static_cast<std::int64_t>(stored.size()));
    // Distinct row ids, as many as the stored rows, show that each place appears once in the
    // table.
    const QStringList ids = viewer->model->ids();
    const std::set<QString> shown(ids.begin(), ids.end());
    EXPECT_EQ(shown.size(), stored.size());
    // Once the scan has finished, start is enabled again and pause is disabled.
    EXPECT_TRUE(rig.page->start_btn->isEnabled());
    EXPECT_FALSE(rig.page->pause_btn->isEnabled());
}

}  // namespace
}  // namespace qv::scraper_page
