/*
 * Checks the custom export window on its own, without running an export: loading rows from stored
 * sessions, filling the count labels and the country, province, district and category lists,
 * round-tripping ExportOptions, the rules that block saving or only add a notice, progress and
 * cancel during the load, and letting the loaded rows go. write_places builds sessions whose
 * records have known countries, districts and categories, so each expected count can be traced
 * from its arguments. Boxes records every message box the window would show and answers yes. Each
 * fixture test opens an unparented window and waits until its load has finished before checking
 * anything.
 */
#include "app_qt/windows/custom_export.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QSpinBox>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/db_manager/db_manager.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/inputs.h"
#include "support/record_fixture.h"
#include "support/temp_dir.h"
#include "app_qt/support/wait.h"

namespace qv::custom_export {
namespace {

namespace db = qv::db_manager;
using ui_kit::MessageRequest;

// Records in Istanbul (Kadıköy, Beşiktaş), Ankara (Çankaya) and Berlin, in three categories.
Json place(std::int64_t n, const std::string& country, const std::string& postal, const std::string& city,
           const std::string& category) {
    // Only category and address are set on the engine record; state and borough stay empty, and
    // the address text is the city plus the postal code.
    Json record = fixture::engine_record(n);
    record["category"] = category;
    record["complete_address"] = {{"country", country}, {"state", ""}, {"city", city}, {"borough", ""},
                                  {"postal_code", postal}};
    record["address"] = city + " " + postal;
    return record;
}

// Istanbul records alternate Kadıköy (even i) and Beşiktaş (odd i) under one postal code, and they
// are "Restaurant" when i % 3 == 0 and "Kafe" otherwise. For istanbul = 6 that gives 3 and 3 by
// district and 2 restaurants against 4 cafes. Ankara records are all "Kafe", and Berlin records
// have an empty category. n runs on across the three loops.
std::int64_t write_places(int istanbul, int ankara, int berlin) {
    const std::int64_t session = fixture::new_session("places");
    std::vector<Json> records;
    std::int64_t n = 0;
    for (int i = 0; i < istanbul; ++i, ++n) {
        records.push_back(place(n, "TR", "34710", i % 2 ? "Beşiktaş" : "Kadıköy", i % 3 ? "Kafe" : "Restaurant"));
    }
    for (int i = 0; i < ankara; ++i, ++n) records.push_back(place(n, "TR", "06420", "Çankaya", "Kafe"));
    for (int i = 0; i < berlin; ++i, ++n) records.push_back(place(n, "DE", "10115", "Berlin", ""));
    fixture::bulk_insert(session, static_cast<std::int64_t>(records.size()),
                         [&](std::int64_t i) -> const Json& { return records[static_cast<std::size_t>(i)]; });
    return session;
}

// Every box the window would show, answered at once.
struct Boxes {
    Boxes() {
        // Each box is recorded and answered true. The old hook is kept so the destructor can
        // restore it, so a Boxes must live longer than any window it watches.
        previous = ui_kit::set_message_hook([this](const MessageRequest& r) {
            seen.push_back(r);
            return true;
        });
    }
    ~Boxes() { ui_kit::set_message_hook(previous); }
    std::vector<MessageRequest> seen;
    ui_kit::MessageHook previous;
};

class CustomExportWindow : public testing::Test {
protected:
    void SetUp() override {
        ui_kit::init_bridge();
        db::init_db();
    }
    void TearDown() override {
        // The release hook is cleared, because a hook set by a test captures its locals and could
        // fire after they are gone.
        detail::set_release_hook({});
        test::drain_events();
    }

    std::unique_ptr<CustomExportModal> open_loaded(std::vector<std::int64_t> sessions) {
        // Unparented and never shown; only the load is waited for.
        auto window = std::make_unique<CustomExportModal>(nullptr, std::move(sessions));
        EXPECT_TRUE(test::wait_until([&] { return !window->busy(); }));
        return window;
    }
};

TEST_F(CustomExportWindow, LoadFillsCountsScopeAndListsAndEnablesSaving) {
    Boxes boxes;
    const std::int64_t a = write_places(6, 2, 0);
    const std::int64_t b = write_places(0, 0, 3);
    auto window = open_loaded({a, b});
    ASSERT_TRUE(window->records());
    // 8 + 3 = 11 rows from two sessions. The countries are TR (6 + 2 = 8) and DE (3). The
    // categories are Kafe (4 + 2), Restaurant (2) and the empty one (3), and the empty one is
    // listed last.
    EXPECT_EQ(window->records()->size(), 11u);
    EXPECT_EQ(window->count_label()->text(), "11 kayıt  ·  11 telefon  ·  0 e-posta  ·  2 oturum");
    EXPECT_EQ(window->scope_label()->text(), "Seçili 2 oturumun 11 kaydı");
    const auto countries = window->country_select()->items();
    ASSERT_EQ(countries.size(), 2);
    EXPECT_EQ(countries[0].first, "TR");
    EXPECT_EQ(countries[0].second, "Türkiye  (8)");
    EXPECT_EQ(countries[1].second, "Almanya  (3)");
    const auto categories = window->category_select()->items();
    ASSERT_EQ(categories.size(), 3);
    EXPECT_EQ(categories.back().first, "");
    EXPECT_EQ(categories.back().second, "(Kategorisiz)  (3)");
    EXPECT_TRUE(window->save_button()->isEnabled());
    EXPECT_FALSE(window->progress_bar()->isVisible());
    EXPECT_EQ(window->save_button()->text(), "Özeti Gör ve Kaydet");
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(CustomExportWindow, DistrictListFollowsTheChosenProvinces) {
    auto window = open_loaded({write_places(6, 2, 0)});
    // The district list stays off until a province is chosen.
    EXPECT_FALSE(window->district_select()->isEnabled());
    window->province_select()->set_selected({"34", "06"}, true);
    const auto items = window->district_select()->items();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].first, "34|besiktas");
    EXPECT_EQ(items[0].second, "İstanbul · Beşiktaş  (3)");
    EXPECT_EQ(items[2].second, "Ankara · Çankaya  (2)");
    EXPECT_TRUE(window->district_select()->isEnabled());

    // A chosen district of a province that stays chosen survives without data; of one dropped, it goes.
    window->district_select()->set_selected({"34|kadikoy", "06|cankaya"});
    // Dropping province 06 also drops its chosen district. The Kadıköy choice stays because
    // province 34 is still chosen.
    window->province_select()->set_selected({"34"}, true);
    EXPECT_EQ(window->district_select()->selected(), QStringList{"34|kadikoy"});
}

TEST_F(CustomExportWindow, AFullOptionsValueComesBackUnchanged) {
    test::TempDir dir;
    // The comparison list file is written first so that previous_paths points to a file that
    // exists.
    const QString list = QString::fromStdString((dir.path() / "liste.csv").string());
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("phone\n+905301112233\n");
    file.close();
    auto window = open_loaded({write_places(6, 2, 3)});

    ExportOptions o;
    o.all_records = false;
    o.skip_fixed = true;
    o.skip_corporate = true;
    o.skip_no_phone = true;
    o.invalid_as_none = false;
    o.country_mode = "selected";
    o.countries = {"DE", "TR"};
    o.provinces = {"06", "34"};
    o.districts = {"34|kadikoy", "06|cankaya"};
    o.drop_unknown_province = true;
    o.drop_unknown_country = true;
    o.categories = {"Kafe", ""};
    o.name_include = "kuaför, berber";
    o.name_exclude = "  otel ";
    o.min_rating = 4.5;
    o.min_reviews = 25;
    o.max_age_months = 12;
    o.drop_undated = true;
    o.skip_closed = true;
    o.require_email = true;
    o.skip_role_email = true;
    o.website = "without";
    o.dedup_phone = true;
    o.dedup_business = true;
    o.previous_paths = {list.toStdString()};
    o.fmt = "xml";
    o.phone_format = "e164";
    o.columns = {"title", "phone", "email", "place_id"};
    o.reviews_sheet = false;
    o.compare_mode = "new_only";
    o.compare_sources = {"sessions", "file"};
    o.matched_file = true;

    window->apply_options(o);
    // Every selection exists in this data, so nothing is reported missing and the notice stays
    // empty.
    EXPECT_EQ(window->options(), o);
    EXPECT_FALSE(window->missing_label()->isVisible());
    EXPECT_EQ(window->missing_label()->text(), "");
}

TEST_F(CustomExportWindow, StoredSelectionsMissingFromTheDataStayWithANotice) {
    // Only Istanbul records are loaded, so FR, province 35, its district and "Kuaför" are each
    // missing once. They stay selected, are listed with a marker and are still returned by
    // options().
    auto window = open_loaded({write_places(4, 0, 0)});
    ExportOptions o;
    o.country_mode = "selected";
    o.countries = {"TR", "FR"};
    o.provinces = {"34", "35"};
    o.districts = {"35|bornova"};
    o.categories = {"Kuaför"};
    window->apply_options(o);

    const auto countries = window->country_select()->items();
    ASSERT_EQ(countries.size(), 2);
    EXPECT_EQ(countries[1].first, "FR");
    EXPECT_EQ(countries[1].second, "Fransa  (veride yok)");
    EXPECT_EQ(window->country_select()->selected(), (QStringList{"TR", "FR"}));
    EXPECT_EQ(window->district_select()->items().back().second, "İzmir · Bornova  (veride yok)");
    EXPECT_EQ(window->missing_count(CustomExportModal::Country), 1);
    EXPECT_EQ(window->missing_label()->text(),
              "Kayıtlı ayardaki 1 ülke, 1 il, 1 ilçe, 1 kategori bu veride yok; filtre yine uygulanır (sonuç boş "
              "olabilir).");
    EXPECT_FALSE(window->missing_label()->isHidden());
    EXPECT_EQ(window->options().categories, std::vector<std::string>{"Kuaför"});

    window->apply_options(ExportOptions{});
    // Applying the defaults clears every stored selection, so the notice is hidden again.
    EXPECT_TRUE(window->missing_label()->isHidden());
}

// The rules, one case per row: what is set, then what the window must show.
struct RuleCase {
    const char* name;
    std::function<void(CustomExportModal&)> set;
    std::function<void(CustomExportModal&)> check;
};

// Starts from default-constructed options, so each case names only what it changes.
ExportOptions with(const std::function<void(ExportOptions&)>& change) {
    ExportOptions o;
    change(o);
    return o;
}

std::vector<std::string> nine_pdf_columns() {
    return {"title", "category", "address", "phone", "website", "rating", "reviews_count", "email", "latitude",
            "place_id"};
}

TEST_F(CustomExportWindow, RulesTable) {
    auto window = open_loaded({write_places(6, 2, 3)});
    const QString none_ticked = "En az bir sütun seçin.";
    const std::vector<RuleCase> cases = {
        {"rating 4.2 is no step",
         [](CustomExportModal& w) { w.apply_options(with([](ExportOptions& o) { o.min_rating = 4.2; })); },
         [](CustomExportModal& w) {
             // 4.2 is not one of the rating steps, so the choice falls back to "0" and options()
             // returns 0.
             EXPECT_EQ(w.rating_choice()->current(), "0");
             EXPECT_EQ(w.options().min_rating, 0.0);
         }},
        {"rating 4.0 shows 4,0+",
         [](CustomExportModal& w) { w.apply_options(with([](ExportOptions& o) { o.min_rating = 4.0; })); },
         [](CustomExportModal& w) { EXPECT_EQ(w.rating_choice()->current(), "4.0"); }},
        {"review age 300 shows 240",
         [](CustomExportModal& w) { w.apply_options(with([](ExportOptions& o) { o.max_age_months = 300; })); },
         [](CustomExportModal& w) { EXPECT_EQ(w.max_age_box()->value(), 240); }},
        {"district of an unstored province dropped",
         [](CustomExportModal& w) {
             w.apply_options(with([](ExportOptions& o) {
                 o.provinces = {"34"};
                 o.districts = {"34|kadikoy", "06|cankaya"};
             }));
         },
         [](CustomExportModal& w) {
             EXPECT_EQ(w.options().districts, std::vector<std::string>{"34|kadikoy"});
             // A district whose province is not stored is dropped, not counted as missing.
             EXPECT_EQ(w.missing_count(CustomExportModal::District), 0);
         }},
        {"DE only: no place filtering",
         [](CustomExportModal& w) {
             w.apply_options(with([](ExportOptions& o) {
                 o.country_mode = "selected";
                 o.countries = {"DE"};
                 o.provinces = {"34"};
             }));
         },
         [](CustomExportModal& w) {
             EXPECT_TRUE(w.country_select()->isEnabled());
             EXPECT_FALSE(w.province_select()->isEnabled());
             EXPECT_FALSE(w.district_select()->isEnabled());
             EXPECT_FALSE(w.drop_unknown_province_row()->isEnabled());
             EXPECT_FALSE(w.place_hint()->isHidden());
             EXPECT_EQ(w.place_hint()->text(),
                       "İl/ilçe filtresi yalnız Türkiye kayıtlarına uygulanır; seçili ülkelerde Türkiye yok.");
             // With only DE chosen the place filters are switched off and a hint is shown, but
             // saving is not blocked.
             EXPECT_TRUE(w.blocking_message().isEmpty());
         }},
        {"TR and DE: provinces, then districts",
         [](CustomExportModal& w) {
             w.apply_options(with([](ExportOptions& o) {
                 o.country_mode = "selected";
                 o.countries = {"TR", "DE"};
             }));
         },
         [](CustomExportModal& w) {
             EXPECT_TRUE(w.province_select()->isEnabled());
             EXPECT_TRUE(w.drop_unknown_province_row()->isEnabled());
             EXPECT_FALSE(w.district_select()->isEnabled());
             EXPECT_TRUE(w.place_hint()->isHidden());
             w.province_select()->set_selected({"34"}, true);
             EXPECT_TRUE(w.district_select()->isEnabled());
         }},
        {"foreign: hint, unknown-country switch on",
         [](CustomExportModal& w) { w.apply_options(with([](ExportOptions& o) { o.country_mode = "foreign"; })); },
         [](CustomExportModal& w) {
             EXPECT_FALSE(w.country_select()->isEnabled());
             EXPECT_TRUE(w.drop_unknown_country_row()->isEnabled());
             EXPECT_FALSE(w.province_select()->isEnabled());
             EXPECT_EQ(w.place_hint()->text(), "Yurt dışı kayıtlarda il/ilçe filtresi uygulanmaz.");
         }},
        {"all: no country controls",
         [](CustomExportModal& w) { w.apply_options(ExportOptions{}); },
         [](CustomExportModal& w) {
             EXPECT_FALSE(w.country_select()->isEnabled());
             EXPECT_FALSE(w.drop_unknown_country_row()->isEnabled());
             EXPECT_TRUE(w.save_button()->isEnabled());
         }},
        {"selected without countries blocks, all records on too",
         [](CustomExportModal& w) {
             w.apply_options(with([](ExportOptions& o) {
                 o.all_records = true;
                 o.country_mode = "selected";
             }));
         },
         [](CustomExportModal& w) {
             // Choosing "selected" with no country blocks saving even when all_records is on. The
             // filter area is also disabled and drawn at 0.42 opacity.
             EXPECT_EQ(w.blocking_message(), "En az bir ülke seçin (ya da başka bir ülke seçeneği).");
             EXPECT_FALSE(w.country_warning()->isHidden());
             EXPECT_FALSE(w.save_button()->isEnabled());
             EXPECT_FALSE(w.filter_area()->isEnabled());
             EXPECT_DOUBLE_EQ(w.filter_opacity(), 0.42);
         }},
        {"pdf with nine columns blocks",
         [](CustomExportModal& w) {
             w.apply_options(with([](ExportOptions& o) {
                 o.fmt = "pdf";
                 o.columns = nine_pdf_columns();
             }));
         },
         [](CustomExportModal& w) {
             EXPECT_EQ(w.blocking_message(),
                       "PDF en çok 8 sütun alabilir (9 seçili). Sütun azaltın ya da Excel/XML seçin.");
             // With PDF alone the column limit blocks saving, and the column warning shows the
             // same text.
             EXPECT_EQ(w.column_warning()->text(), w.blocking_message());
             EXPECT_FALSE(w.save_button()->isEnabled());
             EXPECT_FALSE(w.reviews_row()->isEnabled());
         }},
        {"all formats with nine columns only notes",
         [](CustomExportModal& w) {
             w.apply_options(with([](ExportOptions& o) {
                 o.fmt = "all";
                 o.columns = nine_pdf_columns();
             }));
         },
         [](CustomExportModal& w) {
             EXPECT_TRUE(w.blocking_message().isEmpty());
             // With all formats the same columns only add a note, because PDF takes the first 8.
             EXPECT_EQ(w.column_warning()->text(), "Excel ve XML'e seçili 10 sütunun hepsi, PDF'e ilk 8 sütun yazılır.");
             EXPECT_TRUE(w.save_button()->isEnabled());
             EXPECT_TRUE(w.reviews_row()->isEnabled());
         }},
        {"pdf with all sixteen is allowed with a notice",
         [](CustomExportModal& w) { w.apply_options(with([](ExportOptions& o) { o.fmt = "pdf"; })); },
         [](CustomExportModal& w) {
             EXPECT_TRUE(w.blocking_message().isEmpty());
             // The default options tick all 16 columns, which PDF allows with a notice.
             EXPECT_EQ(w.column_warning()->text(),
                       "Tüm sütunlar seçili: PDF'te normal dışa aktarımın 8 sütunu kullanılır.");
             EXPECT_TRUE(w.save_button()->isEnabled());
         }},
        {"no column ticked blocks",
         [](CustomExportModal& w) {
             w.apply_options(ExportOptions{});
             // Every key of COLUMN_LABELS is unticked, leaving no column at all.
             for (const auto& [key, label] : COLUMN_LABELS()) w.column_box(key)->setChecked(false);
         },
         [none_ticked](CustomExportModal& w) {
             EXPECT_EQ(w.blocking_message(), none_ticked);
             EXPECT_FALSE(w.save_button()->isEnabled());
         }},
        {"pdf default button ticks eight",
         [](CustomExportModal& w) {
             w.apply_options(with([](ExportOptions& o) { o.fmt = "pdf"; }));
             w.pdf_columns_button()->click();
         },
         [](CustomExportModal& w) {
             EXPECT_EQ(w.options().columns.size(), 8u);
             EXPECT_TRUE(w.column_warning()->isHidden());
             w.all_columns_button()->click();
             // The PDF button ticks 8 columns and hides the warning, and the all-columns button
             // ticks all 16 again.
             EXPECT_EQ(w.options().columns.size(), 16u);
         }},
        {"a blocking comparison blocks, but not with all records",
         [](CustomExportModal& w) {
             w.apply_options(ExportOptions{});
             // A verdict whose flag is true blocks saving with its text, unless all_records is on.
             w.set_compare_rule([] { return RuleVerdict{"karşılaştırma", true}; });
         },
         [](CustomExportModal& w) {
             EXPECT_EQ(w.blocking_message(), "karşılaştırma");
             w.all_records_row()->setChecked(true);
             EXPECT_TRUE(w.blocking_message().isEmpty());
             // The rule is cleared so that it blocks nothing after this case.
             w.set_compare_rule({});
         }},
    };
    for (const RuleCase& c : cases) {
        // The case name is attached to any failure inside it.
        SCOPED_TRACE(c.name);
        c.set(*window);
        c.check(*window);
    }
}

TEST_F(CustomExportWindow, OptionsSetWhileLoadingApplyAtItsEnd) {
    auto window = std::make_unique<CustomExportModal>(nullptr, std::vector<std::int64_t>{write_places(6, 2, 3)});
    // Checked straight after construction, while the load is still running.
    ASSERT_TRUE(window->busy());
    EXPECT_EQ(window->count_label()->text(), "Kayıtlar yükleniyor...");
    EXPECT_EQ(window->progress_label()->text(), "Kayıtlar okunuyor…");
    EXPECT_EQ(window->save_button()->text(), "İşlem sürüyor…");
    const ExportOptions chosen = with([](ExportOptions& o) {
        o.country_mode = "selected";
        o.countries = {"DE"};
        o.categories = {"Kafe"};
        o.fmt = "pdf";
        o.columns = {"title", "phone"};
    });
    // Options set during the load are kept and applied when the load ends. DE exists in this data,
    // so no country is missing afterwards.
    window->set_pending_options(chosen);
    ASSERT_TRUE(test::wait_until([&] { return !window->busy(); }));
    EXPECT_EQ(window->options(), chosen);
    EXPECT_EQ(window->missing_count(CustomExportModal::Country), 0);
}

TEST_F(CustomExportWindow, ProgressIsGroupedWithDotsAndScaledToPermille) {
    // Thousands are grouped with dots. 0 / 0 is also allowed.
    EXPECT_EQ(detail::progress_text(2000, 15000), "2.000 / 15.000");
    EXPECT_EQ(detail::progress_text(0, 0), "0 / 0");
    auto window = open_loaded({write_places(1, 0, 0)});
    window->enter_running("x");
    window->report_progress(2000, 15000);
    // The bar counts in thousandths: 2000 * 1000 / 15000 = 133.3, shown as 133.
    EXPECT_EQ(window->progress_bar()->value(), 133);
    EXPECT_EQ(window->progress_label()->text(), "2.000 / 15.000");
    window->cancel_button()->click();
    // Cancel sets the shared flag, shows the cancelling text and disables itself, so it can be
    // pressed only once.
    EXPECT_TRUE(window->cancel_flag()->load());
    EXPECT_EQ(window->progress_label()->text(), "İptal ediliyor…");
    EXPECT_FALSE(window->cancel_button()->isEnabled());
    window->leave_running();
    EXPECT_TRUE(window->cancel_button()->isHidden());
}

TEST_F(CustomExportWindow, ClosingDuringTheLoadShowsNothingAndDropsTheResult) {
    Boxes boxes;
    // 12000 records keep the load running long enough for it to be closed partway through.
    const std::int64_t session = fixture::write_session(12000);
    auto window = std::make_unique<CustomExportModal>(nullptr, std::vector<std::int64_t>{session});
    window->show();
    ASSERT_TRUE(test::wait_until([&] { return window->progress_bar()->value() > 0; }));
    window->reject();
    EXPECT_TRUE(window->gone());
    EXPECT_TRUE(window->cancel_flag()->load());
    // The load stops at its next tick; its end, cancelled or not, is dropped without a box.
    for (int i = 0; i < 20; ++i) {
        test::drain_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(window->records());
    EXPECT_EQ(window->count_label()->text(), "Kayıtlar yükleniyor...");
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(CustomExportWindow, ClosingFreesTheRowsOnTheFreeWorker) {
    std::atomic<bool> freed{false};
    std::atomic<bool> on_gui{true};
    // The hook notes whether the rows were freed off the GUI thread.
    detail::set_release_hook([&] {
        on_gui = ui_kit::is_gui_thread();
        freed = true;
    });
    auto window = open_loaded({write_places(3, 0, 0)});
    // A weak_ptr watches the rows without keeping them alive.
    std::weak_ptr<const Rows> rows = window->records();
    ASSERT_FALSE(rows.expired());
    window->reject();
    EXPECT_FALSE(window->records());
    ASSERT_TRUE(test::wait_until([&] { return freed.load(); }));
    EXPECT_FALSE(on_gui.load());
    EXPECT_TRUE(rows.expired());
    // A closed window must never have both saving enabled and rows still held.
    EXPECT_FALSE(window->save_button()->isEnabled() && window->records());
}

TEST_F(CustomExportWindow, ARunningWriteKeepsItsRowsWhenTheWindowLetsGo) {
    auto window = open_loaded({write_places(3, 0, 0)});
    // Holding a copy of the row pointer keeps the rows alive after the window lets go of its own.
    const RowList held = window->records();  // as a running write holds them
    std::atomic<bool> freed{false};
    detail::set_release_hook([&] { freed = true; });
    window->release_data();
    ASSERT_TRUE(test::wait_until([&] { return freed.load(); }));
    ASSERT_EQ(held->size(), 3u);
    // The third row's id is the first one's plus two, so the held rows are intact and in insert
    // order.
    EXPECT_EQ((*held)[2]->id, (*held)[0]->id + 2);
}

TEST_F(CustomExportWindow, ASecondWindowFreesTheFirstOnesData) {
    const std::int64_t session = write_places(3, 0, 0);
    auto first = open_loaded({session});
    ASSERT_TRUE(first->records());
    auto second = open_loaded({session});
    // Opening a second window frees the first one's rows, marks it gone and turns its saving off.
    EXPECT_FALSE(first->records());
    EXPECT_TRUE(first->gone());
    EXPECT_FALSE(first->save_button()->isEnabled());
    ASSERT_TRUE(second->records());
    // Both windows stay listed until the first one is destroyed.
    EXPECT_EQ(detail::live_windows().size(), 2u);
    first.reset();
    EXPECT_EQ(detail::live_windows().size(), 1u);
}

TEST_F(CustomExportWindow, ACancelledLoadSaysSoAndKeepsSavingBlocked) {
    Boxes boxes;
    const std::int64_t session = fixture::write_session(12000);
    auto window = std::make_unique<CustomExportModal>(nullptr, std::vector<std::int64_t>{session});
    // Cancel is pressed right after construction, while the large load is still running.
    window->cancel_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return !window->busy(); }));
    EXPECT_EQ(window->count_label()->text(), "Yükleme iptal edildi.");
    ASSERT_TRUE(window->records());
    // A cancelled load leaves an empty row list, not a null one, and saving stays off.
    EXPECT_TRUE(window->records()->empty());
    EXPECT_FALSE(window->save_button()->isEnabled());
    EXPECT_TRUE(boxes.seen.empty());
}

}  // namespace
}  // namespace qv::custom_export
