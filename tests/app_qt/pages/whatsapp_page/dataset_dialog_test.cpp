// The recipient data-set dialog on a real database: the lists, reading a file for the mapping, importing,
// deleting an import, the two filters, the analysis chips, and how the page follows (or does not).
#include "app_qt/pages/whatsapp_page/dataset_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSpinBox>
#include <QTableWidget>

#include <filesystem>
#include <fstream>

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/db_manager/connection.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/db_manager.h"
#include "app/whatsapp_api/recipients/recipients.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/dialog_fixture.h"
#include "app_qt/pages/whatsapp_page/fixture.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/support/wait.h"
#include "client/loader.h"
#include "qv_test_paths.h"

namespace qv::whatsapp_page {
namespace {

using testing_support::dialog_library;
using testing_support::refuse_writes_to;
namespace store = whatsapp_api::store;
namespace recipients = whatsapp_api::recipients;
using test::wait_until;

// Collects every item text of a combo in order, so a whole list of choices, placeholders included,
// can be compared in one assertion.
QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Runs the dataset dialog against a fresh database from the base fixture, with the file chooser
// replaced so each pick() opens whatever `chosen_file` holds at that moment.
class WaPageDatasetTest : public testing_support::BoxesPageTest {
protected:
    // Set before each pick(); an unset value is what the replaced chooser returns for a cancelled
    // choice.
    std::optional<QString> chosen_file;
    // Kept so TearDown can put back the hook that was there before this test.
    ui_kit::ChooserHook previous_chooser;
    // Folder under LOCALAPPDATA where the test files for picking are written.
    std::filesystem::path dir;

    void SetUp() override {
        BoxesPageTest::SetUp();
        // The hook ignores the request and returns `chosen_file`, so a test changes what the
        // dialog reads by assigning it before calling pick().
        previous_chooser = ui_kit::set_chooser_hook([this](const ui_kit::ChooserRequest&) { return chosen_file; });
        dir = std::filesystem::path(std::getenv("LOCALAPPDATA")) / "dataset_files";
        std::filesystem::create_directories(dir);
    }
    // The chooser hook is restored before the base TearDown restores the message hook and section
    // persistence.
    void TearDown() override {
        ui_kit::set_chooser_hook(previous_chooser);
        BoxesPageTest::TearDown();
    }

    // A page with no gateway maker; `driver` receives every dialog the page runs instead of
    // exec(), and the empty default leaves it unset.
    std::unique_ptr<WhatsAppPage> make_page(ModalDriver driver = {}) {
        WhatsAppPageDeps deps;
        deps.table = [] { return &dialog_library().table(); };
        // One hour between credit refreshes keeps that timer from firing during a test.
        deps.timing.credit_ms = 3600000;
        deps.modal_driver = std::move(driver);
        return std::make_unique<WhatsAppPage>(nullptr, deps);
    }

    // A page whose source is a seeded list of `count` rows, prepared.
    std::unique_ptr<WhatsAppPage> page_on_list(std::int64_t list, std::size_t count, ModalDriver driver = {}) {
        // Stores the selection before the page exists, so its constructor starts with the imported
        // list `list` as its source.
        store::put_json(store::K_SELECTION, Json{{"source", {{"type", "imported"}, {"id", list}, {"name", "Liste"}}}});
        auto page = make_page(std::move(driver));
        // Preparation runs in the background, so this waits for both the prepared rows and the
        // summary; EXPECT lets the page be returned even on timeout.
        EXPECT_TRUE(wait_until([&] { return page->prepared.size() == count && page->summary.is_object(); }));
        return page;
    }

    // The dialog loads its session and import lists in the background; until loading() turns false
    // the combos can still hold only placeholders.
    static void wait_lists(const DatasetModal& dialog) {
        ASSERT_TRUE(wait_until([&] { return !dialog.loading(); }));
    }

    QString write_file(const std::string& name, const std::string& content) {
        const std::filesystem::path path = dir / name;
        // Binary mode writes the content byte for byte, so the "\n" line ends the reader sees are
        // exactly those in the test strings.
        std::ofstream(path, std::ios::binary) << content;
        return QString::fromStdString(path.string());
    }

    // Writes the file, points the chooser at it, then runs the dialog's own pick(), as a click on
    // its file button would.
    void pick(DatasetModal& dialog, const std::string& name, const std::string& content) {
        chosen_file = write_file(name, content);
        dialog.pick();
    }

    // Each import item carries a JSON string with an "id"; an item with no data yields nullopt
    // instead of a parse.
    static std::optional<std::int64_t> selected_import(const DatasetModal& dialog) {
        const QVariant data = dialog.import_combo->currentData();
        if (!data.isValid()) return std::nullopt;
        return Json::parse(data.toString().toStdString())["id"].get<std::int64_t>();
    }
};

// On an empty database both combos hold one placeholder, the scraper segment is current, and
// selected() is empty.
TEST_F(WaPageDatasetTest, WithoutSessionsOrImportsTheListsSayThereIsNothingYet) {
    auto page = make_page();
    DatasetModal dialog(*page);
    wait_lists(dialog);
    EXPECT_EQ(dialog.segment->current(), "scraper");
    EXPECT_EQ(items(dialog.session_combo), QStringList{"-- Veri seti yok --"});
    EXPECT_EQ(dialog.session_info->text(), "Öncelikle Veri Toplama sekmesinden veri çekin");
    EXPECT_EQ(items(dialog.import_combo), QStringList{"-- İçe aktarım yok --"});
    EXPECT_EQ(dialog.import_info->text(), "");
    EXPECT_FALSE(dialog.selected());
}

// Two lists exist, so this checks that the dialog selects the page's own list (the second), not
// just the first one. Contacts 1 to 5 have distinct valid numbers, which gives "5 kayıt, 5 tel".
TEST_F(WaPageDatasetTest, ThePagesImportedSourceOpensItsPanelWithItSelectedAndCounted) {
    fixture::seed_list(3, "Eski");
    const std::int64_t list = fixture::seed_list(5, "Yeni");
    auto page = page_on_list(list, 5);
    DatasetModal dialog(*page);
    wait_lists(dialog);
    EXPECT_EQ(dialog.segment->current(), "imported");
    EXPECT_TRUE(dialog.panel_imported->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.panel_scraper->isVisibleTo(&dialog));
    EXPECT_EQ(selected_import(dialog), list);
    EXPECT_EQ(dialog.import_combo->currentText(), "Yeni  (5 kayıt, 5 tel)");
    EXPECT_EQ(dialog.import_info->text(), "5 kayıt  |  5 telefon numarası");
    EXPECT_EQ(dialog.selected(), (SourceRef{"imported", list}));
    // The page's preparation is already there: its chips show at once.
    EXPECT_EQ(dialog.chips->count(), 9);
}

// One file pick and what the dialog must show afterwards.
struct PickCase {
    const char* name;
    const char* file;
    const char* content;
    // The same items are expected in every mapping combo; the first is always the "-- Yok --"
    // choice.
    QStringList combo;      // the items of each mapping combo afterwards
    QString telefon;        // the guessed header for telefon
    QString line;           // the file line
    QString warning;        // a warning shown, if any
};

// Three cases: a header row names the columns and "Telefon" is guessed; a numeric first row counts
// as data, so the columns get numbered names, both lines count as rows, and nothing is guessed; a
// header with no rows gives a warning and clears the file.
TEST_F(WaPageDatasetTest, PickingAFileFillsTheMappingOrKeepsThePreviousChoice) {
    const std::vector<PickCase> cases = {
        {"headers", "liste.csv", "Firma,Telefon,Adres\nA,05321112233,X\nB,05321112234,Y\n",
         {"-- Yok --", "Firma", "Telefon", "Adres"}, "Telefon", "liste.csv  ·  3 sütun, 2 satır bulundu.", ""},
        {"numeric first row", "sayilar.csv", "5321112233,12\n5321112234,13\n",
         {"-- Yok --", "Sütun 1", "Sütun 2"}, "-- Yok --", "sayilar.csv  ·  2 sütun, 2 satır bulundu.", ""},
        {"header only", "bos.csv", "Firma,Telefon\n", {"-- Yok --"}, "-- Yok --", "Dosya seçilmedi",
         "Dosya boş veya okunamadı."},
    };
    // One page serves all cases; each case opens a new dialog and clears the recorded boxes, so
    // the box checks see only that case's boxes.
    auto page = make_page();
    for (const PickCase& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        DatasetModal dialog(*page);
        pick(dialog, c.file, c.content);
        for (const auto& [key, box] : dialog.mapping_combos) EXPECT_EQ(items(box), c.combo) << key;
        EXPECT_EQ(dialog.mapping_combos.at("telefon")->currentText(), c.telefon);
        EXPECT_EQ(dialog.file_label->text(), c.line);
        if (QString(c.warning).isEmpty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].title, "Uyarı");
            EXPECT_EQ(boxes[0].text, c.warning);
            EXPECT_TRUE(dialog.file_path.empty());
        }
    }
}

// After a good file is chosen, picking a path that does not exist shows an error box but keeps the
// earlier file path and its phone mapping.
TEST_F(WaPageDatasetTest, AnUnreadableFileKeepsTheFileAndMappingAlreadyChosen) {
    auto page = make_page();
    DatasetModal dialog(*page);
    pick(dialog, "liste.csv", "Firma,Telefon\nA,05321112233\n");
    chosen_file = QString::fromStdString((dir / "yok.csv").string());
    dialog.pick();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].title, "Hata");
    EXPECT_EQ(std::filesystem::path(dialog.file_path).filename().string(), "liste.csv");
    EXPECT_EQ(dialog.mapping_combos.at("telefon")->currentText(), "Telefon");
}

// The dialog is run by the page's modal driver during dataset_btn->click(). The file has three
// rows, and B's phone is empty, hence "3 kayıt" but "2 telefon numarası".
TEST_F(WaPageDatasetTest, ImportingWithOnlyThePhoneMappedPreselectsTheListAndKapatLeavesThePageAsItWas) {
    const std::int64_t list = fixture::seed_list(4, "Eski");
    std::int64_t made = 0;
    auto page = page_on_list(list, 4, [&](Modal& modal) {
        auto& dialog = dynamic_cast<DatasetModal&>(modal);
        wait_lists(dialog);
        dialog.seg("file");
        pick(dialog, "Yeni Liste.csv", "Firma,Telefon,Adres\nA,05321112233,X\nB,,Y\nC,05321112235,Z\n");
        for (const auto& [key, box] : dialog.mapping_combos)
            if (key != "telefon") box->setCurrentIndex(0);
        dialog.import();
        // The import disables its button at once and enables it again when it finishes, so the
        // wait checks completion, not just the start.
        EXPECT_FALSE(dialog.import_btn->isEnabled());
        EXPECT_TRUE(wait_until([&] { return dialog.import_btn->isEnabled() && !dialog.loading(); }));
        EXPECT_EQ(dialog.import_status->text(), "Başarılı! 3 kayıt aktarıldı. 2 telefon numarası mevcut.");
        EXPECT_EQ(dialog.segment->current(), "imported");
        EXPECT_TRUE(dialog.panel_imported->isVisibleTo(&dialog));
        made = selected_import(dialog).value_or(0);
        EXPECT_NE(made, list);
        EXPECT_EQ(dialog.import_combo->currentText(), "Yeni Liste  (3 kayıt, 2 tel)");
        // Closing with reject (Kapat) after an import; the driver returns that result to the page.
        dialog.reject();
        return dialog.result();
    });
    // Snapshots taken before the click, so the page can be shown unchanged after a Kapat that
    // followed a successful import.
    const Json summary_before = page->summary;
    const std::vector<Json> rows_before = page->rows;
    const QString summary_line = page->sum_data->text();
    page->dataset_btn->click();

    // `made` is set inside the driver, so a zero here means the driver never ran or no import was
    // selected.
    ASSERT_NE(made, 0);
    const std::vector<Json> contacts = db_manager::get_imported_contacts(made);
    ASSERT_EQ(contacts.size(), 3u);
    for (const Json& c : contacts) {
        // Each unmapped field must be absent, null or an empty string in every stored contact.
        for (const char* field : {"firma", "isim", "adres", "website", "kategori", "puan", "yorum", "email"})
            EXPECT_TRUE(!c.contains(field) || c[field].is_null() || c[field] == "") << field << " " << c.dump();
    }
    EXPECT_EQ(page->source["id"], list);
    EXPECT_EQ(page->rows, rows_before);
    EXPECT_EQ(page->summary, summary_before);
    EXPECT_EQ(page->sum_data->text(), summary_line);
    EXPECT_EQ(store::get_json(store::K_SELECTION)["source"]["id"], list);
}

// `view_cid` is set so the check below shows that saving a new source clears the page's campaign
// view.
TEST_F(WaPageDatasetTest, KaydetVeKapatHandsTheChosenImportToThePage) {
    const std::int64_t first = fixture::seed_list(4, "Eski");
    const std::int64_t second = fixture::seed_list(6, "Yeni");
    auto page = page_on_list(first, 4);
    page->view_cid = 7;
    DatasetModal dialog(*page);
    wait_lists(dialog);
    dialog.import_combo->setCurrentIndex(dialog.import_combo->findText("Yeni  (6 kayıt, 6 tel)"));
    dialog.save();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(page->view_cid);
    ASSERT_TRUE(wait_until([&] { return page->source["id"] == second && page->prepared.size() == 6; }));
    // Saving stores the mobile filter even though the switch was never touched; "1" is what it
    // held.
    EXPECT_EQ(store::get(store::K_MOBILE_ONLY), "1");
}

// One exclusion is stored for the list so the deletion can be shown to remove exclusions too.
TEST_F(WaPageDatasetTest, DeletingThePagesSourceEmptiesItsTableAndItsExclusions) {
    const std::int64_t list = fixture::seed_list(4, "Liste");
    store::set_excluded("imported", list, {"1"}, true);
    auto page = page_on_list(list, 4);
    ASSERT_GT(page->table->rowCount(), 0);
    DatasetModal dialog(*page);
    wait_lists(dialog);
    ASSERT_EQ(selected_import(dialog), list);
    // The confirm box is answered yes by the fixture's `box_answer`; the page is reset before
    // delete_ds() returns, while the import list reloads in the background.
    dialog.delete_ds();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "confirm");
    EXPECT_EQ(boxes[0].text, "Bu içe aktarım silinsin mi?");
    EXPECT_TRUE(page->source.is_null());
    EXPECT_TRUE(page->rows.empty());
    EXPECT_TRUE(page->prepared.empty());
    EXPECT_TRUE(page->summary.is_null());
    EXPECT_EQ(page->table->rowCount(), 0);
    EXPECT_EQ(page->sum_data->text(), "Veri Seti: seçilmedi");
    EXPECT_TRUE(store::get_json(store::K_SELECTION)["source"].is_null());
    EXPECT_TRUE(db_manager::get_imported_contacts(list).empty());
    EXPECT_TRUE(store::exclusions("imported", list).empty());
    wait_lists(dialog);
    EXPECT_EQ(items(dialog.import_combo), QStringList{"-- İçe aktarım yok --"});
}

// Deleting a list that is not the page's source removes its contacts but leaves the page's source
// and prepared rows as they were.
TEST_F(WaPageDatasetTest, DeletingAnotherImportLeavesThePageAlone) {
    const std::int64_t other = fixture::seed_list(2, "Diğer");
    const std::int64_t list = fixture::seed_list(4, "Liste");
    auto page = page_on_list(list, 4);
    DatasetModal dialog(*page);
    wait_lists(dialog);
    dialog.import_combo->setCurrentIndex(dialog.import_combo->findText("Diğer  (2 kayıt, 2 tel)"));
    dialog.delete_ds();
    EXPECT_EQ(page->source["id"], list);
    EXPECT_EQ(page->prepared.size(), 4u);
    wait_lists(dialog);
    EXPECT_EQ(items(dialog.import_combo), QStringList{"Liste  (4 kayıt, 4 tel)"});
    EXPECT_TRUE(db_manager::get_imported_contacts(other).empty());
}

// The first dialog changes both filters and is rejected: the mobile flag keeps its stored "1", and
// K_SKIP_RECENT stays unset, shown by the "?" default coming back.
TEST_F(WaPageDatasetTest, TheFiltersAreStoredOnlyBySavingOrAnalysing) {
    const std::int64_t list = fixture::seed_list(4, "Liste");
    auto page = page_on_list(list, 4);
    ASSERT_TRUE(store::put(store::K_MOBILE_ONLY, "1"));
    {
        DatasetModal dialog(*page);
        wait_lists(dialog);
        dialog.mobile_switch->setChecked(false);
        dialog.recent_days->setValue(30);
        dialog.reject();
    }
    EXPECT_EQ(store::get(store::K_MOBILE_ONLY), "1");
    EXPECT_EQ(store::get(store::K_SKIP_RECENT, "?"), "?");
    {
        // A new dialog reads the stored "1" back into the switch; this time save() writes both
        // filters.
        DatasetModal dialog(*page);
        wait_lists(dialog);
        EXPECT_TRUE(dialog.mobile_switch->isChecked());
        dialog.mobile_switch->setChecked(false);
        dialog.recent_days->setValue(30);
        dialog.save();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    EXPECT_EQ(store::get(store::K_MOBILE_ONLY), "0");
    EXPECT_EQ(store::get(store::K_SKIP_RECENT), "30");
}

// Blocks writes to the settings table only after the dialog has loaded, so the filter write made
// by save() is the step that fails.
TEST_F(WaPageDatasetTest, AFailedFilterWriteSaysHataAndKeepsTheDialogAndThePageSource) {
    const std::int64_t first = fixture::seed_list(4, "Eski");
    fixture::seed_list(6, "Yeni");
    auto page = page_on_list(first, 4);
    DatasetModal dialog(*page);
    wait_lists(dialog);
    dialog.import_combo->setCurrentIndex(dialog.import_combo->findText("Yeni  (6 kayıt, 6 tel)"));
    refuse_writes_to("app_settings");
    dialog.mobile_switch->setChecked(false);
    dialog.save();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "error");
    EXPECT_EQ(boxes[0].title, "Hata");
    // The failed write must stop the save before the dialog is accepted and before the page
    // changes source.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(page->source["id"], first);
}

// One guard: the segment to show, whether a file is picked first, the action, and the single box
// expected.
struct GuardCase {
    const char* name;
    QString segment;
    bool with_file;
    std::function<void(DatasetModal&)> act;
    QString kind;
    QString title;
    QString text;
};

// Each case needs exactly one box and must leave the dialog open with its import button enabled;
// afterwards no guard may have stored the mobile filter.
TEST_F(WaPageDatasetTest, MissingChoicesAreWarnedAbout) {
    const std::vector<GuardCase> cases = {
        {"import without a file", "file", false, [](DatasetModal& d) { d.import(); }, "warn", "Uyarı",
         "Öncelikle bir dosya seçin."},
        {"import without a phone column", "file", true,
         [](DatasetModal& d) {
             d.mapping_combos.at("telefon")->setCurrentIndex(0);
             d.import();
         },
         "warn", "Uyarı", "Telefon değişkenini bir sütuna atamanız gerekiyor."},
        {"analysis on the file panel", "file", false, [](DatasetModal& d) { d.analyze(); }, "warn", "Uyarı",
         "Bir oturum seçin."},
        {"saving on the file panel", "file", false, [](DatasetModal& d) { d.save(); }, "info", "Bilgi",
         "Önce dosyayı içeri aktarın, ardından “Önceki İçe Aktarımlar” sekmesinden seçin."},
        {"saving without a session", "scraper", false, [](DatasetModal& d) { d.save(); }, "warn", "Uyarı",
         "Bir oturum seçin."},
        {"saving without an import", "imported", false, [](DatasetModal& d) { d.save(); }, "warn", "Uyarı",
         "Bir içe aktarım seçin."},
    };
    auto page = make_page();
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        DatasetModal dialog(*page);
        wait_lists(dialog);
        dialog.seg(c.segment);
        if (c.with_file) pick(dialog, "liste.csv", "Firma,Telefon\nA,05321112233\n");
        c.act(dialog);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].kind, c.kind);
        EXPECT_EQ(boxes[0].title, c.title);
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.import_btn->isEnabled(), true);
    }
    EXPECT_EQ(store::get(store::K_MOBILE_ONLY, "?"), "?");
}

// The page has no source, so the dialog opens on the scraper segment and is moved to the list by
// hand. Of 100 rows, 50 and 100 are invalid and 45 and 90 repeat the first number, leaving 96
// valid.
TEST_F(WaPageDatasetTest, TheAnalysisShowsAllNineChipsWithTheSkipCounts) {
    // 100 rows: two invalid (50, 100) and two repeats of the first number (45, 90).
    const std::int64_t list = fixture::seed_list(100, "Liste");
    auto page = make_page();
    DatasetModal dialog(*page);
    wait_lists(dialog);
    dialog.seg("imported");
    // Zero days turns the recent-send check off, and analyze() stores that value, as checked
    // below.
    dialog.recent_days->setValue(0);
    dialog.analyze();
    // The analyse button stays disabled while the analysis runs and is enabled again when its
    // chips are filled.
    EXPECT_FALSE(dialog.analyze_btn->isEnabled());
    ASSERT_TRUE(wait_until([&] { return dialog.analyze_btn->isEnabled(); }));
    ASSERT_TRUE(boxes.empty());
    QStringList texts;
    // Each layout item of `chips` holds a Chip; their texts are read in layout order.
    for (int i = 0; i < dialog.chips->count(); ++i)
        texts << static_cast<ui_kit::Chip*>(dialog.chips->itemAt(i)->widget())->text();
    EXPECT_EQ(texts, (QStringList{"Toplam: 100", "Geçerli: 96", "Mükerrer: 2", "Ret listesinde: 0", "Geçersiz: 2",
                                  "Hariç: 0", "Sabit hat: 0", "Yakın zamanda: 0", "Eksik parametre: 0"}));
    EXPECT_EQ(store::get(store::K_SKIP_RECENT), "0");
    // The analysis leaves the page's source alone.
    EXPECT_TRUE(page->source.is_null());
    (void)list;
}

}  // namespace
}  // namespace qv::whatsapp_page
