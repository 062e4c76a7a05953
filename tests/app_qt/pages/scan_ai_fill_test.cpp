// Filling the scraping form from the AI assistant's proposal and from a past session's saved form: lenient
// name matching, countries, cities and districts in their steps, the count question only once the places
// are in, and the assistant button's connection check.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>

#include "app/db_manager/db_manager.h"
#include "app/query_builder/query_builder.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/status_line.h"
#include "app_qt/pages/scraper_page.h"
#include "app_qt/pages/scraper_widgets.h"
#include "tests/app_qt/pages/scan_rig.h"
#include "tests/app_qt/support/wait.h"

namespace qv::scraper_page {
namespace {

namespace db = qv::db_manager;
using qv::test::ScanRig;

// The status text; a leading symbol shows as the line's icon.
QString status_of(const ScanRig& rig) { return rig.page->status_lbl->text(); }
// Reads whether the icon widget is visible rather than inspecting the text, so a case passes only
// if the status line actually showed the icon.
bool status_has_icon(const ScanRig& rig) { return !rig.page->status_lbl->icon()->isHidden(); }

// Applies a proposal and waits until its last step has run.
void apply(ScanRig& rig, const Json& country, const Json& city, const Json& district = nullptr,
           const std::vector<std::string>& keywords = {}, bool auto_start = false) {
    // The completion callback passed as the last argument sets this flag, so apply returns only
    // after the proposal's delayed steps have run.
    bool done = false;
    rig.page->apply_ai_result(country, city, district, keywords, auto_start, false, [&done] { done = true; });
    // An ASSERT inside a void helper returns from the helper only; the calling test keeps running
    // with the failure recorded.
    ASSERT_TRUE(qv::test::wait_until([&] { return done; }));
    // Runs whatever the last step queued, so the caller reads the finished form.
    qv::test::drain_events();
}

// norm_tr trims, lowercases and folds the Turkish dotted and dotless I, ğ, ş, ç and umlauts to
// ASCII; other accents stay, a combining dot after i is dropped, and whitespace-only input becomes
// empty.
TEST(ScanAiFill, ComparisonFormFoldsTurkishLetters) {
    const std::pair<QString, QString> cases[] = {
        {"  İSTANBUL ", "istanbul"},
        {"Iğdır", "igdir"},
        {"ŞANLIURFA", "sanliurfa"},
        {"Çanakkale", "canakkale"},
        {"Gümüşhane", "gumushane"},
        {"Köln", "koln"},
        {"Kâhta", "kâhta"},  // the circumflex stays
        {QString::fromUtf8("i\u0307zmir"), "izmir"},
        {"   ", ""},
        {"", ""},
    };
    // The input is streamed on failure, so a broken case names itself.
    for (const auto& [in, out] : cases) EXPECT_EQ(detail::norm_tr(in), out) << in.toStdString();
}

// partial_ok holds when every word of one side appears as a whole word in the other, in either
// direction, with word order free. Hyphens, dots and straight or curly apostrophes split words. A
// prefix never counts, and neither does a side with no words. Names of three letters or fewer fail
// even when equal, because exact matching handles them elsewhere.
TEST(ScanAiFill, PartialMatchIsWholeWordsOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool ok;
    };
    const Case cases[] = {
        {"kibris", "guney kibris", true},
        {"guney kibris", "kibris", true},
        {"kuzey kibris", "guney kibris", false},
        {"kib", "guney kibris", false},     // not part of a word
        {"van", "van golu", false},         // three letters or fewer: only an exact match elsewhere
        {"van", "van", false},
        {"ab", "ab", false},
        {"new-york", "york new", true},
        {"o'neil", "o neil", true},
        {"st. john’s", "john s st", true},
        {"", "istanbul", false},
        {"istanbul", "-- . '", false},
        {"ankara", "ankaray", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::partial_ok(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.ok) << c.a << " / " << c.b;
}

// English names map to the list's entries, while unknown and empty names pass through unchanged. A
// string stays a string, and an array stays an array of the same length. Null stays null.
TEST(ScanAiFill, CountryNamesMapToTheListKeepingTheirShape) {
    EXPECT_EQ(detail::resolve_country_names("Turkey"), "Türkiye");
    EXPECT_EQ(detail::resolve_country_names(Json::array({"Germany", "Atlantis", ""})),
              Json::array({"Almanya", "Atlantis", ""}));
    EXPECT_EQ(detail::resolve_country_names(""), "");
    EXPECT_EQ(detail::resolve_country_names(nullptr), Json());
    EXPECT_EQ(detail::resolve_country_names(Json::array()), Json::array());
}

// Bodrum is given as a city but resolves to its province Muğla, with Bodrum selected as the
// district. The count question is asked only after that.
TEST(ScanAiFill, ADistrictGivenAsCityBringsItsProvinceAndAsksTheCountAfterward) {
    ScanRig rig;
    rig.page->kw_text->set_keywords({"eski"});
    QStringList cities_at_question, districts_at_question;
    QElapsedTimer clock;
    qint64 asked_after = -1;
    // A default CountAnswer acts as closing the question, which the last check relies on.
    rig.answers = {CountAnswer{}};
    bool done = false;
    clock.start();
    // The keywords replace "eski" at once, trimmed and with the empty one dropped. The true
    // auto_start is what makes the page ask for a count.
    rig.page->apply_ai_result("Turkey", "Bodrum", nullptr, {" otel ", "", "pansiyon"}, true, false,
                              [&done] { done = true; });
    // Keywords and the country are in at once; the places follow.
    EXPECT_EQ(rig.page->kw_text->get_keywords(), QStringList({"otel", "pansiyon"}));
    EXPECT_EQ(rig.page->selected_country, "Türkiye");
    EXPECT_TRUE(rig.page->get_selected_cities().isEmpty());
    // The form is captured the first time the question has been asked, so the checks see the
    // selection as it stood when the count was requested.
    ASSERT_TRUE(qv::test::wait_until([&] {
        if (rig.asked == 1 && asked_after < 0) {
            asked_after = clock.elapsed();
            cities_at_question = rig.page->get_selected_cities();
            districts_at_question = rig.page->get_selected_districts();
        }
        return rig.asked == 1;
    }));
    // The completion callback has already fired by the time the question appears.
    EXPECT_TRUE(done);
    EXPECT_EQ(cities_at_question, QStringList({"Muğla"}));
    EXPECT_EQ(districts_at_question, QStringList({"Bodrum"}));
    // 300 ms for the country, then 900 ms, both scaled by the rig's 0.05.
    EXPECT_GE(asked_after, 55);
    EXPECT_TRUE(rig.options.empty()) << "the question was closed: nothing starts";
}

TEST(ScanAiFill, AllCitiesSelectsNoCityAndKeepsTheChipsWithoutKeywords) {
    ScanRig rig;
    rig.page->kw_text->set_keywords({"kafe", "fırın"});
    rig.countries({"Türkiye"}, {"Konya"});
    // The city's district list is built first, so the empty checks below show that "Tümü" cleared
    // a real selection.
    rig.page->on_city_select_for_districts();
    apply(rig, "Türkiye", "Tümü");
    EXPECT_TRUE(rig.page->get_selected_cities().isEmpty());
    EXPECT_TRUE(rig.page->get_selected_districts().isEmpty());
    EXPECT_EQ(rig.page->kw_text->get_keywords(), QStringList({"kafe", "fırın"}));
    // With auto_start off, nothing is asked, and the status line points the user to 'Başlat'.
    EXPECT_EQ(status_of(rig), "AI kriterleri uygulandı. 'Başlat' ile başlatabilirsiniz.");
}

TEST(ScanAiFill, TwoCountriesKeepTheGivenOrder) {
    ScanRig rig;
    // The first country becomes selected_country, and both countries are kept in input order.
    // Münih reaches München through the city aliases.
    apply(rig, Json::array({"Germany", "Türkiye"}), Json::array({"Berlin", "Münih"}));
    EXPECT_EQ(rig.page->selected_country, "Almanya");
    EXPECT_EQ(rig.page->selected_countries, QStringList({"Almanya", "Türkiye"}));
    EXPECT_EQ(rig.page->country_dropdown->get_selected().size(), 2);
    EXPECT_EQ(rig.page->get_selected_cities(), QStringList({"Berlin", "München"}));  // through the city aliases
    EXPECT_TRUE(rig.page->district_box->isHidden());
}

// Neither scope starts anything despite auto_start. In the first, no country resolves; in the
// second, only part of the places resolve.
TEST(ScanAiFill, UnresolvedNamesStartNothing) {
    {
        ScanRig rig;
        rig.answers = {CountAnswer{}};
        rig.countries({"Türkiye"}, {"Konya"});
        // The keywords still land, and the earlier Konya selection is cleared even though the
        // country lookup fails.
        apply(rig, Json::array({"Atlantis", "Lemurya"}), "Bodrum", nullptr, {"otel"}, true);
        EXPECT_EQ(status_of(rig), "'Atlantis, Lemurya' ülkesi listede bulunamadı, lütfen ülkeyi seçin.");
        EXPECT_TRUE(status_has_icon(rig));
        EXPECT_EQ(rig.page->kw_text->get_keywords(), QStringList({"otel"}));
        EXPECT_TRUE(rig.page->get_selected_cities().isEmpty());
        // The predicate never holds, so this simply waits 150 ms to give any scheduled question
        // time to appear.
        qv::test::wait_until([] { return false; }, 150);
        EXPECT_EQ(rig.asked, 0u);
    }
    {
        ScanRig rig;
        rig.answers = {CountAnswer{}};
        apply(rig, "Türkiye", Json::array({"Konya", "Xyzabad"}), nullptr, {}, true);
        EXPECT_EQ(status_of(rig), "'Xyzabad' konumu listede bulunamadı, lütfen şehri seçin.");
        EXPECT_TRUE(status_has_icon(rig));
        // The resolvable city stays selected; only the start is withheld.
        EXPECT_EQ(rig.page->get_selected_cities(), QStringList({"Konya"}));
        qv::test::wait_until([] { return false; }, 150);
        EXPECT_EQ(rig.asked, 0u) << "half a place is no order to start";
    }
}

// A failed or malformed lookup returns false and leaves the previous country selection untouched.
TEST(ScanAiFill, SelectingByLooseNames) {
    ScanRig rig;
    // Countries: bare names, English forms through the mapping, a one-word name inside a two-word entry.
    EXPECT_TRUE(rig.page->select_country_by_name(Json::array({"Kıbrıs"})));
    EXPECT_EQ(rig.page->selected_countries, QStringList({"Güney Kıbrıs"}));
    EXPECT_FALSE(rig.page->select_country_by_name(Json::array({"", "Hiçyer"})));
    EXPECT_FALSE(rig.page->select_country_by_name(Json(42)));
    EXPECT_EQ(rig.page->selected_countries, QStringList({"Güney Kıbrıs"}));

    // The ASCII lowercase form folds to match Türkiye.
    ASSERT_TRUE(rig.page->select_country_by_name("turkiye"));
    struct CityCase {
        QStringList names;
        int found;
        QStringList selected;
    };
    // Results come out in list order. Short names need an exact entry. No entry contains Afyon as
    // a whole word.
    const CityCase cities[] = {
        {{"istanbul", "KONYA"}, 2, {"İstanbul", "Konya"}},  // list order, not the names' order
        {{"Van"}, 1, {"Van"}},
        {{"Va", "Kon"}, 0, {}},  // three letters or fewer: exact only
        {{"Afyon"}, 0, {}},
    };
    // Each case starts from an empty selection, because select_cities_by_names adds to whatever is
    // already selected.
    for (const CityCase& c : cities) {
        rig.page->city_dropdown->set_selected({});
        EXPECT_EQ(rig.page->select_cities_by_names(c.names), c.found) << c.names.join(',').toStdString();
        EXPECT_EQ(rig.page->get_selected_cities(), c.selected);
    }
    // Each call adds to the selection.
    rig.page->city_dropdown->set_selected({});
    rig.page->select_cities_by_names({"Samsun"});
    EXPECT_EQ(rig.page->select_cities_by_names({"Muğla"}), 1);
    // Muğla comes before Samsun: the selection follows list order, not call order.
    EXPECT_EQ(rig.page->get_selected_cities(), QStringList({"Muğla", "Samsun"}));
    // Selecting cities fills the district list that the next lines search.
    EXPECT_FALSE(rig.page->district_dropdown->items().isEmpty());

    // The unmatched name is skipped, and the return counts matches only: 2 of 3.
    EXPECT_EQ(rig.page->select_districts_by_names({"19mayis", "BODRUM", "yok-böyle-ilçe"}), 2);
    EXPECT_EQ(rig.page->get_selected_districts(), QStringList({"19 Mayıs", "Bodrum"}));
    // The all-districts phrase selects every district and returns that count.
    const int all = rig.page->select_districts_by_names({"Tüm İlçeler"});
    EXPECT_EQ(all, rig.page->district_dropdown->items().size());
    EXPECT_EQ(rig.page->get_selected_districts().size(), all);

    EXPECT_EQ(rig.page->select_cities_by_names({"Hepsi"}), rig.page->city_dropdown->items().size());
    // The Türkiye city list here has 81 entries.
    EXPECT_EQ(rig.page->get_selected_cities().size(), 81);
}

// Each click while not busy runs one connection probe. Online, the rig's dialog factory opens the
// assistant and the page keeps it in modals. Offline, an error box appears instead of a dialog. A
// probe that throws still opens the dialog.
TEST(ScanAiFill, TheAssistantButtonChecksTheConnectionOnce) {
    ScanRig rig;
    std::vector<AiApply> dialogs;
    // The factory records the apply callback and returns a bare window, so the test can invoke the
    // proposal itself.
    rig.ai_dialog = [&](QWidget* parent, AiApply on_apply) {
        dialogs.push_back(std::move(on_apply));
        auto* w = new QWidget(parent, Qt::Window);
        w->setAttribute(Qt::WA_DeleteOnClose);
        return w;
    };
    rig.page->ai_btn->click();
    // ai_busy is already set by the first click, so this click neither probes nor opens a second
    // dialog.
    rig.page->ai_btn->click();  // while its check runs: nothing
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.page->ai_busy; }));
    qv::test::drain_events();
    EXPECT_EQ(rig.probes, 1);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(status_of(rig), "Hazır.");
    ASSERT_EQ(rig.page->modals.size(), 1u);
    EXPECT_TRUE(rig.page->modals[0]->isVisible());

    // The dialog's proposal lands in the form.
    dialogs[0]("Türkiye", "Konya", nullptr, {"kafe"}, false);
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.page->get_selected_cities().isEmpty(); }));
    EXPECT_EQ(rig.page->kw_text->get_keywords(), QStringList({"kafe"}));

    rig.online = false;
    rig.page->ai_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.page->ai_busy; }));
    qv::test::drain_events();
    // Offline, no new dialog is created; only the error box appears.
    EXPECT_EQ(dialogs.size(), 1u);
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0].title, "Bağlantı Hatası");

    // A probe that fails to run does not keep the user from the assistant.
    rig.probe_throws = true;
    rig.page->ai_btn->click();
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.page->ai_busy; }));
    qv::test::drain_events();
    EXPECT_EQ(dialogs.size(), 2u);
    // Closing triggers WA_DeleteOnClose, so no assistant window outlives the test.
    for (const auto& m : rig.page->modals)
        if (m) m->close();
}

// The assistant's "apply and start" while a start or continue is on its way: the page says a scan is on its
// way instead of dropping it without a word, asks no count, and only the clicked start or continue runs.
// The same holds for the start the assistant scheduled after its count question, landing during a
// continue's check.
enum class OnItsWay { start_check, continue_check, continue_wait, scheduled_start_in_continue_check };
// name labels the case both in failure output and in the generated test name.
struct OnItsWayCase {
    const char* name;
    OnItsWay when;
};

void PrintTo(const OnItsWayCase& c, std::ostream* out) { *out << c.name; }

class ScanAssistantStartWhileOnItsWay : public testing::TestWithParam<OnItsWayCase> {};

// The start or continue is parked in its connection check, or for continue_wait in its held
// launch. The assistant's start then lands and must be refused with one warning box. After the
// holds are released, exactly one launch runs: the clicked start with its own form, or the
// continue with the session's saved limit.
TEST_P(ScanAssistantStartWhileOnItsWay, IsRefusedWithTheWarning) {
    const OnItsWay when = GetParam().when;
    ScanRig rig;
    const Json form = {{"country", "Türkiye"}, {"countries", {"Türkiye"}}, {"cities", {"Karaman"}},
                       {"districts", Json::array()}, {"keywords", {"fırın"}}, {"max_results", "300"},
                       {"unlimited", false}, {"scrape_mode", "fast"}};
    // The session is marked paused so that resume_session can continue it.
    const std::int64_t paused =
        db::create_session("fırın", 2, Json::array({"fırın"}), Json::array({"Türkiye"}), Json::array({"Karaman"}),
                           Json::array({"fırın Karaman 1", "fırın Karaman 2"}), {}, {}, form);
    db::update_session_status(paused, "paused");
    const bool start = when == OnItsWay::start_check;
    const bool scheduled = when == OnItsWay::scheduled_start_in_continue_check;
    // Holding the checks parks the operation before launch. In continue_wait the check passes and
    // the launch itself is held instead.
    rig.checks->hold = when != OnItsWay::continue_wait;
    rig.hold_launch = when == OnItsWay::continue_wait;
    // If a count were asked, this answer would show up as asked == 1.
    rig.answers = {CountAnswer{QStringLiteral("limited"), 50}};
    if (start) {
        rig.form({"kafe"}, "500");
        rig.countries({"Türkiye"}, {"Konya"});
        rig.page->start_btn->click();
    } else {
        // The count was answered just before the continue: its start comes 300 ms later.
        if (scheduled) rig.page->ask_count_and_start();
        // In the scheduled case, ask_count_and_start consumes the answer and queues its delayed
        // start, which then lands during this continue's held check.
        rig.page->resume_session(*db::get_session(paused));
    }
    if (when == OnItsWay::continue_wait) {
        ASSERT_TRUE(qv::test::wait_until([&] { return !rig.held_launches.empty(); }));
    } else {
        ASSERT_TRUE(qv::test::wait_until([&] { return rig.checks->held() == 1; }));
    }
    // The warning goes to a message box, so the status line must stay exactly as the pending
    // operation left it.
    const QString shown = status_of(rig);
    // The scheduled case applies nothing, because its own queued start is the one being refused.
    if (!scheduled) rig.page->apply_ai_result("Türkiye", "Ankara", nullptr, {"otel"}, true);
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.boxes.empty(); }));
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0].title.toStdString(), "Uyarı");
    EXPECT_EQ(rig.boxes[0].text.toStdString(),
              "Şu anda bir tarama çalışıyor. Önce onu durdurun veya bitmesini bekleyin, sonra bu kaydı devam "
              "ettirin.");
    EXPECT_EQ(status_of(rig), shown);
    if (!start) {
        EXPECT_FALSE(rig.page->start_btn->isEnabled()) << "the continue keeps 'Başlat' off";
    }
    // The only count asked belongs to the scheduled case, and it was asked before the continue
    // began.
    EXPECT_EQ(rig.asked, scheduled ? 1u : 0u) << "no count asked for a start that cannot come";

    // Releasing both kinds of hold lets the pending operation finish. One launch and one probe
    // then show the refused start never checked or launched.
    rig.checks->release();
    rig.run_held_launches();
    ASSERT_TRUE(qv::test::wait_until([&] { return !rig.options.empty(); }));
    qv::test::drain_events();
    ASSERT_EQ(rig.options.size(), 1u) << "one launch";
    EXPECT_EQ(rig.probes, 1) << "no second check";
    if (start) {
        // These are the queries from kafe and Konya, not from the assistant's otel and Ankara.
        EXPECT_EQ(rig.options[0].queries, query_builder::build_tr_queries({"kafe"}, {"Konya"}).queries);
    } else {
        EXPECT_EQ(rig.options[0].session_id, paused);
        // The saved max_results of 300 wins over the answer's 50.
        EXPECT_EQ(rig.options[0].max_results, 300);
    }
    EXPECT_EQ(rig.boxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ScanAssistantStartWhileOnItsWay,
    testing::Values(OnItsWayCase{"during_a_starts_check", OnItsWay::start_check},
                    OnItsWayCase{"during_a_continues_check", OnItsWay::continue_check},
                    OnItsWayCase{"during_a_continues_wait", OnItsWay::continue_wait},
                    OnItsWayCase{"its_scheduled_start_in_a_continues_check",
                                 OnItsWay::scheduled_start_in_continue_check}),
    [](const testing::TestParamInfo<OnItsWayCase>& info) { return info.param.name; });

// load_for_edit fills the form from the session's saved form without resuming it: there is no
// session id, no scraper and no busy indicator. Districts arrive in a later step than cities.
TEST(ScanAiFill, EditingAPastSessionPutsItsFormBackAndStartsNothing) {
    ScanRig rig;
    const Json form = {{"country", "Türkiye"},       {"countries", {"Türkiye"}},
                       {"cities", {"Muğla"}},        {"districts", {"Bodrum", "Fethiye"}},
                       {"keywords", {"otel", "spa"}}, {"max_results", "250"},
                       {"unlimited", false},          {"scrape_mode", "fast"}};
    const std::int64_t id = db::create_session("bodrum", 4, Json::array({"otel", "spa"}), Json::array({"Türkiye"}),
                                               Json::array({"Muğla"}), Json::array({"q1", "q2", "q3", "q4"}), {}, {},
                                               form);
    rig.page->load_for_edit(*db::get_session(id));
    EXPECT_TRUE(rig.boxes.empty());
    EXPECT_EQ(status_of(rig), "Eski kayıt forma yüklendi — düzenleyip 'Başlat' ile başlatın.");
    // The districts land asynchronously after their city, so the test waits for both.
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.page->get_selected_districts().size() == 2; }));
    qv::test::drain_events();
    EXPECT_EQ(rig.page->get_selected_cities(), QStringList({"Muğla"}));
    EXPECT_EQ(rig.page->get_selected_districts(), QStringList({"Bodrum", "Fethiye"}));
    EXPECT_EQ(rig.page->kw_text->get_keywords(), QStringList({"otel", "spa"}));
    EXPECT_EQ(rig.page->max_entry->text(), "250");
    EXPECT_EQ(rig.page->scrape_mode(), "fast");
    EXPECT_FALSE(rig.page->current_session_id().has_value());
    EXPECT_EQ(rig.page->scraper(), nullptr);
    EXPECT_TRUE(rig.page->busy->isHidden());
    EXPECT_EQ(status_of(rig), "Eski kayıt forma yüklendi — düzenleyip 'Başlat' ile başlatın.");

    // A session saved before the form was kept: its older columns, and a note to check the rest.
    rig.page->set_unlimited_ui(true, "0");
    // A null form_state sends the load to the older columns, which hold JSON-encoded strings. The
    // English country name goes through the name mapping.
    const Json legacy = {{"id", 9},
                         {"form_state", Json()},
                         {"countries", "[\"Turkey\"]"},
                         {"cities", "[\"Konya\", \"Karaman\"]"},
                         {"keywords", "[\"fırın\"]"}};
    rig.page->load_for_edit(legacy);
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0].title, "Bilgi");
    EXPECT_EQ(rig.boxes[0].text,
              "Bu eski kayıt tüm ayarları içermiyor (eski sürümde oluşturuldu).\n"
              "Anahtar kelime ve şehir geldi; ilçe ve seçenekleri kontrol edin.");
    ASSERT_TRUE(qv::test::wait_until([&] { return rig.page->get_selected_cities().size() == 2; }));
    EXPECT_EQ(rig.page->get_selected_cities(), QStringList({"Konya", "Karaman"}));
    EXPECT_TRUE(rig.page->get_selected_districts().isEmpty());
    EXPECT_EQ(rig.page->kw_text->get_keywords(), QStringList({"fırın"}));
    EXPECT_FALSE(rig.page->unlimited_chk->isChecked());
    EXPECT_TRUE(rig.page->max_entry->text().isEmpty());
    // Without a saved form, the mode falls back to full and the limit field is left empty.
    EXPECT_EQ(rig.page->scrape_mode(), "full");
    EXPECT_FALSE(rig.page->current_session_id().has_value());
}

}  // namespace
}  // namespace qv::scraper_page
