/*
 * Tests ScraperPage built from ScraperPageDeps fakes held by PageRig: a fixed machine probe, a
 * system dialog that applies a scripted answer, and a mode dialog that records what it was asked
 * to show. Dropdown set_selected is silent, so tests call the page's on_country_dd_change and
 * on_city_dd_change handlers themselves. This drives the country → city → district cascade. Other
 * tests cover section summaries, the worker pill's text and tone, progress and status, revealing
 * fields, the modal list, deferred callbacks and shutdown.
 */
#include "app_qt/pages/scraper_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>

#include "app/system_detector/system_detector.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/core/widgets/status_line.h"
#include "app_qt/dialogs/keyword_manager.h"
#include "app_qt/pages/scraper_widgets.h"

namespace qv::scraper_page {
namespace {

namespace sd = qv::system_detector;

// Builds system info from a probe that reports 8 cores and 16 GiB as its first two figures, which
// the pill shows as "8C · 16GB". The ULL suffix keeps 16 * 1024^3 = 17179869184 from overflowing a
// 32-bit int.
Json eight_cores() {
    const sd::MachineProbe probe = [] {
        return sd::MachineFigures{8, 16ULL * 1024 * 1024 * 1024, 8ULL * 1024 * 1024 * 1024};
    };
    return sd::get_system_info(probe, sd::ENGINE_CURRENT);
}

struct PageRig {
    // The value handed to the page's apply callback. nullopt means the user picked automatic.
    std::optional<int> answer;         // what the system dialog applies
    // Separates "applied nullopt" (back to automatic) from "closed without applying", when apply
    // is never called.
    bool answer_given = false;
    // mode_titles and mode_heights are filled in step, one entry per mode dialog request.
    std::vector<QString> mode_titles;  // mode dialogs opened
    std::vector<int> mode_heights;
    // Declared last so it is destroyed first, while the vectors and flags its dependency lambdas
    // write through this are still alive.
    std::unique_ptr<ScraperPage> page;

    explicit PageRig(bool with_info = true) {
        ScraperPageDeps deps;
        // With with_info false, system_info throws, so the page has to build without machine
        // facts.
        if (with_info) deps.system_info = [] { return eight_cores(); };
        else deps.system_info = []() -> Json { throw std::runtime_error("no facts"); };
        // apply runs synchronously inside the fake, so a pill click's effect can be checked on the
        // next line.
        deps.open_system_dialog = [this](QWidget*, std::optional<int>, std::function<void(std::optional<int>)> apply) {
            if (answer_given) apply(answer);
        };
        deps.open_mode_dialog = [this](QWidget*, const QString& title, const QString&,
                                       const std::vector<scraper_small::ModeSection>&, int height) {
            mode_titles.push_back(title);
            mode_heights.push_back(height);
        };
        // No parent: the page is top-level and owned only by the unique_ptr.
        page = std::make_unique<ScraperPage>(nullptr, std::move(deps));
    }
};

// Defaults: Türkiye is the only country, its 81 cities are offered with none picked, and districts
// are visible. Mode is full and only Start is enabled. Progress is determinate at 0, three default
// keywords are loaded, settings are folded and keywords are open.
TEST(ScraperPageTest, AfterConstruction) {
    PageRig rig;
    ScraperPage& p = *rig.page;
    EXPECT_EQ(p.objectName(), "ScraperPage");
    EXPECT_EQ(p.selected_country, "Türkiye");
    EXPECT_EQ(p.selected_countries, QStringList({"Türkiye"}));
    EXPECT_EQ(p.country_dropdown->get_selected(), QStringList({"Türkiye"}));
    EXPECT_EQ(p.city_dropdown->items().size(), 81);
    EXPECT_EQ(p.all_cities_cache.size(), 81);
    EXPECT_TRUE(p.get_selected_cities().isEmpty());
    EXPECT_FALSE(p.district_box->isHidden());
    EXPECT_TRUE(p.max_entry->text().isEmpty());
    EXPECT_EQ(p.scrape_mode(), "full");
    EXPECT_TRUE(p.start_btn->isEnabled());
    EXPECT_FALSE(p.pause_btn->isEnabled());
    EXPECT_FALSE(p.resume_btn->isEnabled());
    EXPECT_FALSE(p.cancel_btn->isEnabled());
    EXPECT_EQ(p.prog_det->value(), 0);
    EXPECT_EQ(p.prog_stack->currentWidget(), p.prog_det);
    EXPECT_EQ(p.kw_text->get_keywords(), QStringList({"restoran", "kuaför", "emlak ofisi"}));
    EXPECT_EQ(p.status_lbl->text(), "Hazır. Başlatmak için Başlat butonuna tıklayın.");
    EXPECT_TRUE(p.email_prog_lbl->isHidden());
    EXPECT_EQ(p.current_session_id(), std::nullopt);
    EXPECT_EQ(p.current_scraper(), nullptr);
    EXPECT_EQ(p.viewer_total(), 0);
    EXPECT_EQ(p.viewer_page(), 0);
    EXPECT_FALSE(p.sec_set->is_expanded());
    EXPECT_TRUE(p.sec_kw->is_expanded());
    EXPECT_EQ(keyword_hint(), "Yaz + Enter ile ekle  ·  × ile sil");
}

// Emptying the country selection blanks selected_country but neither reloads nor clears the city
// list or the cities already picked.
TEST(ScraperPageTest, DeselectingEveryCountryKeepsTheCities) {
    PageRig rig;
    ScraperPage& p = *rig.page;
    p.city_dropdown->set_selected({"Adana", "Ankara"});
    p.country_dropdown->clear();  // reports the empty selection
    EXPECT_EQ(p.selected_country, "");
    EXPECT_TRUE(p.selected_countries.isEmpty());
    EXPECT_EQ(p.city_dropdown->items().size(), 81);
    EXPECT_EQ(p.get_selected_cities(), QStringList({"Adana", "Ankara"}));
}

// Opening and then hiding the country popup fires its close report even though the country did not
// change. That report clears the picked cities and districts and refills the 81 cities.
TEST(ScraperPageTest, OpeningAndClosingTheCountryPopupClearsCitiesAndDistricts) {
    PageRig rig;
    ScraperPage& p = *rig.page;
    p.city_dropdown->set_selected({"Ankara"});
    // set_selected reports nothing, so the handler is called by hand to load Ankara's districts.
    p.on_city_dd_change(p.get_selected_cities());
    p.district_dropdown->set_selected({"Çankaya"});
    ASSERT_EQ(p.get_selected_districts(), QStringList({"Çankaya"}));
    p.country_dropdown->toggle_popup();
    p.country_dropdown->popup()->hide();
    EXPECT_TRUE(p.get_selected_cities().isEmpty());
    EXPECT_TRUE(p.get_selected_districts().isEmpty());
    EXPECT_TRUE(p.district_dropdown->items().isEmpty());
    EXPECT_EQ(p.city_dropdown->items().size(), 81);
}

// Narrowing the cities drops the districts of cities no longer chosen from both the offered items
// and the selection. Districts of cities still chosen stay picked. No cities leaves
// all_districts_cache empty.
TEST(ScraperPageTest, DistrictsStillOfferedSurviveAChangeOfCities) {
    PageRig rig;
    ScraperPage& p = *rig.page;
    p.city_dropdown->set_selected({"Ankara", "İzmir"});
    p.on_city_dd_change(p.get_selected_cities());
    ASSERT_TRUE(p.district_dropdown->items().contains("Çankaya"));
    ASSERT_TRUE(p.district_dropdown->items().contains("Bornova"));
    p.district_dropdown->set_selected({"Çankaya", "Bornova"});
    p.city_dropdown->set_selected({"İzmir"});
    p.on_city_dd_change(p.get_selected_cities());
    EXPECT_EQ(p.get_selected_districts(), QStringList({"Bornova"}));
    EXPECT_FALSE(p.district_dropdown->items().contains("Çankaya"));
    p.city_dropdown->set_selected({});
    p.on_city_dd_change({});
    EXPECT_TRUE(p.district_dropdown->items().isEmpty());
    EXPECT_TRUE(p.all_districts_cache.isEmpty());
}

// Türkiye becomes primary even though Almanya comes first in the list. Once only a foreign country
// is chosen, it becomes primary, the district box hides and its own cities are loaded.
TEST(ScraperPageTest, TurkeyIsPrimaryWhenChosenWithGermanyAndAForeignPrimaryHidesDistricts) {
    PageRig rig;
    ScraperPage& p = *rig.page;
    p.country_dropdown->set_selected({"Almanya", "Türkiye"});
    p.on_country_dd_change(p.country_dropdown->get_selected());
    EXPECT_EQ(p.selected_country, "Türkiye");
    EXPECT_EQ(p.selected_countries.first(), "Türkiye");
    EXPECT_FALSE(p.district_box->isHidden());
    p.country_dropdown->set_selected({"Almanya"});
    p.on_country_dd_change(p.country_dropdown->get_selected());
    EXPECT_EQ(p.selected_country, "Almanya");
    EXPECT_TRUE(p.district_box->isHidden());
    EXPECT_TRUE(p.city_dropdown->items().contains("Berlin"));
    // Cities chosen in a foreign country do not fill districts.
    p.city_dropdown->set_selected({"Berlin"});
    p.on_city_dd_change(p.get_selected_cities());
    EXPECT_TRUE(p.district_dropdown->items().isEmpty());
}

TEST(ScraperPageTest, SectionSummaries) {
    PageRig rig;
    ScraperPage& p = *rig.page;
    EXPECT_EQ(p.sum_keywords(), "3 kelime");
    struct SettingsCase {
        bool unlimited;
        const char* limit;
        const char* mode;
        const char* summary;
    };
    // A ticked unlimited box wins over the limit text. An empty limit shows a dash. " 250 " is
    // trimmed to "250 işletme".
    const SettingsCase settings[] = {
        {true, "0", "full", "Sınırsız  ·  Tam Veri"},
        {false, "", "fast", "—  ·  Hızlı Mod"},
        {false, " 250 ", "full", "250 işletme  ·  Tam Veri"},
    };
    for (const SettingsCase& k : settings) {
        p.set_unlimited_ui(k.unlimited, k.limit);
        p.set_scrape_mode(k.mode);
        EXPECT_EQ(p.sum_settings(), QString::fromUtf8(k.summary));
    }
    EXPECT_EQ(p.sum_location(), "Türkiye");
    p.city_dropdown->set_selected({"Ankara", "İzmir"});
    p.on_city_dd_change(p.get_selected_cities());
    p.district_dropdown->set_selected({"Çankaya"});
    EXPECT_EQ(p.sum_location(), "Türkiye  ·  2 şehir  ·  1 ilçe");
    // sum_location reads the country dropdown directly, without the change handler. The countries
    // after the primary are counted as "+2".
    p.country_dropdown->set_selected({"Almanya", "Türkiye", "Fransa"});
    EXPECT_EQ(p.sum_location(), "Türkiye +2  ·  2 şehir  ·  1 ilçe");
    p.country_dropdown->set_selected({});
    p.city_dropdown->set_selected({});
    p.district_dropdown->set_selected({});
    // With nothing chosen anywhere, the summary is the empty string, not a dash.
    EXPECT_EQ(p.sum_location(), "");
}

// Ticking writes "0" and disables the field. Unticking leaves it blank and enabled rather than
// restoring the earlier "40".
TEST(ScraperPageTest, UnlimitedBoxFillsAndLocksTheLimit) {
    PageRig rig;
    ScraperPage& p = *rig.page;
    p.max_entry->setText("40");
    p.unlimited_chk->click();
    EXPECT_EQ(p.max_entry->text(), "0");
    EXPECT_FALSE(p.max_entry->isEnabled());
    p.unlimited_chk->click();
    EXPECT_TRUE(p.max_entry->text().isEmpty());
    EXPECT_TRUE(p.max_entry->isEnabled());
}

// Under these 8-core figures the recommendation is 4. An override above it turns the pill and its
// icon amber. An override equal to it stays neutral but is still labelled manual. nullopt returns
// to automatic, and closing without applying leaves the override unchanged.
TEST(ScraperPageTest, WorkerPillTurnsAmberAboveTheRecommendationAndBackOnAutomatic) {
    PageRig rig;
    ScraperPage& p = *rig.page;
    ASSERT_NE(p.sys_pill, nullptr);
    EXPECT_EQ(p.sys_pill->text(), "8C · 16GB · Hız: Otomatik");
    EXPECT_EQ(p.sys_pill_tone(), "sub");
    rig.answer_given = true;
    rig.answer = 9;
    p.sys_pill->click();
    EXPECT_EQ(p.user_concurrency_override, 9);
    EXPECT_EQ(p.sys_pill->text(), "8C · 16GB · Hız: Manuel");
    EXPECT_EQ(p.sys_pill_tone(), "amber");
    EXPECT_EQ(p.sys_pill->icon_color_now(), "amber");
    rig.answer = 4;  // the recommendation itself: manual, neutral
    p.sys_pill->click();
    EXPECT_EQ(p.sys_pill->text(), "8C · 16GB · Hız: Manuel");
    EXPECT_EQ(p.sys_pill_tone(), "sub");
    // Sets a manual override of 10 first, so the nullopt that follows is shown clearing a real
    // override.
    rig.answer = 10;
    p.sys_pill->click();
    rig.answer = std::nullopt;
    p.sys_pill->click();
    EXPECT_EQ(p.user_concurrency_override, std::nullopt);
    EXPECT_EQ(p.sys_pill->text(), "8C · 16GB · Hız: Otomatik");
    EXPECT_EQ(p.sys_pill_tone(), "sub");
    rig.answer_given = false;  // closed without applying
    p.sys_pill->click();
    EXPECT_EQ(p.user_concurrency_override, std::nullopt);
}

// When system_info throws no pill is created, and refresh_sys_pill must tolerate the null pointer.
TEST(ScraperPageTest, WithoutSystemFactsThereIsNoPill) {
    PageRig rig(false);
    EXPECT_EQ(rig.page->sys_pill, nullptr);
    rig.page->refresh_sys_pill();  // does nothing
}

// Each link passes its title and a fixed dialog height (470 fast, 560 full) to open_mode_dialog.
// Each mode has four sections.
TEST(ScraperPageTest, ModeInfoLinksOpenTheirDialogs) {
    PageRig rig;
    rig.page->show_mode_info_fast();
    rig.page->show_mode_info_full();
    ASSERT_EQ(rig.mode_titles.size(), 2u);
    EXPECT_EQ(rig.mode_titles[0], "Hızlı Mod");
    EXPECT_EQ(rig.mode_heights[0], 470);
    EXPECT_EQ(rig.mode_titles[1], "Tam Veri");
    EXPECT_EQ(rig.mode_heights[1], 560);
    EXPECT_EQ(fast_mode_sections().size(), 4u);
    EXPECT_EQ(full_mode_sections().size(), 4u);
    EXPECT_EQ(full_mode_sections()[0].lines.size(), 4);
}

// Switching to determinate stops the indeterminate bar. A fraction of 0.426 is shown as 43, so
// 42.6 is rounded, not truncated. set_status strips the leading check mark and its space.
TEST(ScraperPageTest, ProgressModesAndStatus) {
    PageRig rig;
    ScraperPage& p = *rig.page;
    p.set_progress("indeterminate");
    EXPECT_EQ(p.prog_stack->currentWidget(), p.prog_ind);
    EXPECT_TRUE(p.prog_ind->is_started());
    p.set_progress("determinate", 0.426);
    EXPECT_EQ(p.prog_stack->currentWidget(), p.prog_det);
    EXPECT_FALSE(p.prog_ind->is_started());
    EXPECT_EQ(p.prog_det->value(), 43);
    p.set_status("✓ Bitti");
    EXPECT_EQ(p.status_lbl->text(), "Bitti");
}

// reveal_field expands the section and selects the field's whole text. Null section and field are
// a no-op.
TEST(ScraperPageTest, RevealFieldOpensTheSectionAndSelectsTheText) {
    PageRig rig;
    ScraperPage& p = *rig.page;
    p.max_entry->setText("120");
    p.reveal_field(p.sec_set, p.max_entry);
    EXPECT_TRUE(p.sec_set->is_expanded());
    EXPECT_EQ(p.max_entry->selectedText(), "120");
    p.reveal_field(nullptr, nullptr);  // nothing to do, no failure
}

// Showing a new modal prunes entries already hidden, so only the second window remains. A null
// widget is ignored and adds nothing.
TEST(ScraperPageTest, ShowModalKeepsLiveDialogsOnly) {
    PageRig rig;
    ScraperPage& p = *rig.page;
    auto* first = new QWidget(&p, Qt::Window);
    p.show_modal(first);
    EXPECT_TRUE(first->isVisible());
    first->hide();
    auto* second = new QWidget(&p, Qt::Window);
    p.show_modal(second);
    ASSERT_EQ(p.modals.size(), 1u);
    EXPECT_EQ(p.modals[0].data(), second);
    p.show_modal(nullptr);
    EXPECT_EQ(p.modals.size(), 1u);
}

// A callback scheduled with after is tied to the page: when the page is destroyed before the event
// loop runs, it never fires. The second part runs the loop twice and still counts one call, so the
// callback does not repeat.
TEST(ScraperPageTest, AfterNeverFiresOnceThePageIsGone) {
    int fired = 0;
    {
        PageRig rig;
        rig.page->after(0, [&fired] { ++fired; });
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 0);
    PageRig rig;
    rig.page->after(0, [&fired] { ++fired; });
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 1);
}

// shutdown closes the keyword manager opened from the keyword field, so the static open_manager
// lookup returns null afterwards.
TEST(ScraperPageTest, ShutdownClosesTheKeywordManager) {
    PageRig rig;
    rig.page->kw_text->open_modal();
    ASSERT_NE(keyword_manager::KeywordManagerModal::open_manager(), nullptr);
    rig.page->shutdown();
    EXPECT_EQ(keyword_manager::KeywordManagerModal::open_manager(), nullptr);
    // Runs pending deferred deletions here so objects queued with deleteLater go away within this
    // test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace qv::scraper_page
