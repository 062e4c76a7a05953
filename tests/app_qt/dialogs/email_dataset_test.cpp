/*
 * Drives the email dataset dialog against a fresh database, reading its labels and combo boxes
 * directly. The fixture collects every message request in a list and records each list the dialog
 * hands over through its callback as a type and an id. Import tests write CSV or xlsx files into a
 * temporary folder and load them, checking the column and row counts and the automatic mapping.
 * They then import and read back the stored datasets, and refused files or mappings must leave the
 * database empty. The session test waits for the combo to fill, since the session list arrives
 * after construction.
 */
#include "app_qt/dialogs/email_dataset.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <QComboBox>
#include <QLabel>

#include <fstream>

#include "app/db_manager/contacts.h"
#include "app/file_importer/import_budget.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/dialogs/email_smtp.h"
#include "app_qt/support/wait.h"
#include "support/temp_dir.h"

namespace qv::email_dataset {
namespace {

namespace db = qv::db_manager;
using test::wait_until;

// One hand-over from the dialog: the source type and the id of the chosen list.
struct Handed {
    std::string type;
    std::int64_t id;
};

class DatasetDialogTest : public testing::Test {
protected:
    test::TempDir dir;
    std::vector<Handed> handed;
    // Every message request the dialog raised, newest last.
    std::vector<ui_kit::MessageRequest> boxes;
    // The hook in place before SetUp, put back in TearDown so later tests get it again.
    ui_kit::MessageHook previous;

    void SetUp() override {
        ui_kit::init_bridge();
        db::init_db(true);
        // Each request is appended to boxes, and the hook returns true for it.
        previous = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            return true;
        });
    }
    void TearDown() override { ui_kit::set_message_hook(previous); }

    // The callback's two int arguments are ignored; only the type and the id are kept.
    std::unique_ptr<EmailDatasetModal> make() {
        auto d = std::make_unique<EmailDatasetModal>(
            nullptr, [this](const std::string& type, std::int64_t id, int, int) { handed.push_back({type, id}); });
        return d;
    }

    QString write(const std::string& name, const std::string& text) {
        const auto path = dir.path() / name;
        // Binary mode lets the line endings reach the file unchanged.
        std::ofstream(path, std::ios::binary) << text;
        return QString::fromStdString(path.string());
    }
};

TEST_F(DatasetDialogTest, ImportsASemicolonCsvAndHandsTheListOver) {
    auto d = make();
    d->set_source("import");
    // Semicolon-separated with a header row: 3 columns and 2 data rows. The second row has no
    // e-mail, so the import counts 2 records and 1 address.
    d->load_file(write("kişiler.csv", "Firma;E-posta;Telefon\nAğaç Ltd;a@agac.com;555\nBoş;;556\n"));
    EXPECT_EQ(d->import_result->text(), "3 sütun, 2 satır");
    // There are nine mapping fields, each a combo, and the automatic mapping matches them to
    // headers by name.
    ASSERT_EQ(d->mapping_combos.size(), 9u);
    EXPECT_EQ(d->mapping_combos["email"]->currentText(), "E-posta");
    EXPECT_EQ(d->mapping_combos["firma"]->currentText(), "Firma");
    EXPECT_FALSE(d->import_btn->isHidden());
    d->import_file();
    EXPECT_EQ(d->import_result->text(), "Başarılı! 2 kayıt, 1 e-posta");
    EXPECT_EQ(d->import_result->color(), "green");

    const std::vector<Json> lists = db::get_all_imported_datasets();
    ASSERT_EQ(lists.size(), 1u);
    // The list is named after the file without its extension, and the combo shows that name with
    // its record count.
    EXPECT_EQ(lists[0]["name"], "kişiler");
    EXPECT_EQ(d->import_combo->itemText(0), "kişiler  (2 kayıt)");
    EXPECT_TRUE(d->import_info->text().isEmpty()) << "until the selection changes";

    // On the import page saving only raises a message. After switching to the earlier imports, the
    // stored list's id is handed over under type "imported".
    d->save_and_close();
    EXPECT_TRUE(handed.empty()) << "the import page hands nothing over";
    EXPECT_EQ(boxes.back().text, "Dosyayı önce aktarın, sonra 'Önceki İçe Aktarımlar'dan seçin.");
    d->set_source("imported");
    d->save_and_close();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].type, "imported");
    EXPECT_EQ(handed[0].id, lists[0]["id"]);
}

TEST_F(DatasetDialogTest, ImportsASmallWorkbook) {
    const std::string path = (dir.path() / "liste.xlsx").string();
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    worksheet_write_string(sheet, 0, 0, "Şirket Adı", nullptr);
    worksheet_write_string(sheet, 0, 1, "Mail", nullptr);
    worksheet_write_string(sheet, 1, 0, "Bir", nullptr);
    worksheet_write_string(sheet, 1, 1, "bir@firma.com", nullptr);
    worksheet_write_string(sheet, 2, 0, "İki", nullptr);
    worksheet_write_string(sheet, 2, 1, "iki@firma.com", nullptr);
    // A real workbook written with libxlsxwriter: a header row and two data rows in two columns.
    ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);

    auto d = make();
    // No set_source call comes before load_file in this test.
    d->load_file(QString::fromStdString(path));
    EXPECT_EQ(d->import_result->text(), "2 sütun, 2 satır");
    d->import_file();
    EXPECT_EQ(d->import_result->text(), "Başarılı! 2 kayıt, 2 e-posta");
    const std::vector<Json> lists = db::get_all_imported_datasets();
    ASSERT_EQ(lists.size(), 1u);
    const std::vector<Json> contacts = db::get_imported_contacts(lists[0]["id"]);
    ASSERT_EQ(contacts.size(), 2u);
    // Contacts keep the file's row order: the second one is the second data row.
    EXPECT_EQ(contacts[1]["email"], "iki@firma.com");
}

TEST_F(DatasetDialogTest, FileProblemsStoreNothing) {
    auto d = make();
    // An empty file is a warning (amber); an unknown extension and a damaged workbook are errors
    // (red).
    d->load_file(write("bos.csv", ""));
    EXPECT_EQ(d->import_result->text(), "Dosya boş.");
    EXPECT_EQ(d->import_result->color(), "amber");
    d->load_file(write("liste.pdf", "x"));
    EXPECT_TRUE(d->import_result->text().startsWith("Hata: Desteklenmeyen dosya formatı:"));
    EXPECT_EQ(d->import_result->color(), "red");
    // A damaged workbook is told in the user's language, not in the zip library's words.
    d->load_file(write("bozuk.xlsx", "bu bir çalışma kitabı değil"));
    EXPECT_EQ(d->import_result->text(), "Hata: Dosya bozuk ya da okunamıyor.");
    EXPECT_EQ(d->import_result->color(), "red");

    d->load_file(write("liste.csv", "Ad,Adres\nBir,Yol 1\n"));
    // Index 0 leaves e-mail unmapped, which stops the import with a message and stores nothing.
    d->mapping_combos["email"]->setCurrentIndex(0);
    d->import_file();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, "E-posta değişkenini bir sütuna atamanız gerekiyor.");
    EXPECT_TRUE(db::get_all_imported_datasets().empty());
}

// The automatic mapping gives "Web Adresi" to two fields. Under a budget that takes each column once but not
// twice, the import is refused with the file's figures and nothing is stored; with one of the two fields let go,
// the same file is taken.
TEST_F(DatasetDialogTest, AMappingThatCopiesPastTheBudgetIsRefusedUntilItCopiesLess) {
    // Each address is padded to 2000 characters with 'a', so a second copy of the column weighs
    // heavily in the byte count.
    std::string csv = "Firma,Web Adresi,E-posta\n";
    for (int r = 0; r < 30; ++r) {
        std::string address = "www.kafe" + std::to_string(r) + ".com.tr/";
        address.resize(2000, 'a');
        csv += "Kafe " + std::to_string(r) + "," + address + ",kafe" + std::to_string(r) + "@ornek.com\n";
    }
    const QString path = write("liste.csv", csv);
    const file_importer::Table table = file_importer::read_file(path.toStdString());
    // The budget is measured for the mapping with adres cleared, so Web Adresi is copied once.
    // With UINT64_MAX every row is taken, and bytes() then gives exactly what that mapping needs.
    Json once = file_importer::auto_detect_mapping(table.headers);
    once["adres"] = nullptr;
    file_importer::detail::ImportBudget fits(table.headers, table.named, UINT64_MAX,
                                             file_importer::detail::record_shape(table.headers, once));
    for (const auto& row : table.rows) ASSERT_TRUE(fits.take(row));

    auto d = make();
    // That figure becomes the dialog's byte limit: enough for one copy of the column, not for the
    // two the automatic mapping makes.
    d->import_limits.max_bytes = fits.bytes();
    d->set_source("import");
    d->load_file(path);
    EXPECT_EQ(d->import_result->text(), "3 sütun, 30 satır");
    ASSERT_EQ(d->mapping_combos["adres"]->currentText(), "Web Adresi");
    ASSERT_EQ(d->mapping_combos["website"]->currentText(), "Web Adresi");
    d->import_file();
    EXPECT_TRUE(d->import_result->text().startsWith(
        "Hata: Dosyada 30 satır ve 3 başlıklı sütun var; bu eşleştirmeyle bu satırlardan en fazla "))
        << d->import_result->text().toStdString();
    EXPECT_EQ(d->import_result->color(), "red");
    EXPECT_TRUE(db::get_all_imported_datasets().empty());

    d->mapping_combos["adres"]->setCurrentIndex(0);  // "-- Yok --"
    d->import_file();
    // With adres unmapped, the same rows fit the limit and all 30 are stored.
    EXPECT_EQ(d->import_result->text(), "Başarılı! 30 kayıt, 30 e-posta");
    ASSERT_EQ(db::get_all_imported_datasets().size(), 1u);
}

TEST_F(DatasetDialogTest, SessionsWithOneLabelStaySelectable) {
    {
        auto d = make();
        // The session list fills after construction, and "…" is shown until it does.
        ASSERT_TRUE(wait_until([&] { return d->session_info->text() != "…"; }));
        EXPECT_EQ(d->session_combo->itemText(0), "-- Veri seti yok --");
        d->save_and_close();
        EXPECT_EQ(boxes.back().text, "Bir oturum seçin.");
        EXPECT_TRUE(handed.empty());
    }
    // Two sessions with the same name give identical combo texts, so only their position tells
    // them apart.
    const std::int64_t older = db::create_session("Kafe", 0, Json::array(), Json::array(), Json::array());
    const std::int64_t newer = db::create_session("Kafe", 0, Json::array(), Json::array(), Json::array());
    auto d = make();
    ASSERT_TRUE(wait_until([&] { return d->session_combo->count() == 2 && !d->session_info->text().isEmpty(); }));
    EXPECT_EQ(d->session_combo->itemText(0), d->session_combo->itemText(1));
    EXPECT_EQ(d->session_combo->itemText(0), "Kafe  (0 kayıt, 0 email)");
    EXPECT_EQ(d->session_info->text(), "0 kayıt  |  0 e-posta adresi");
    // Index 0 is the newer session; the second save, after moving to index 1, hands over the older
    // one, both under type "scraper".
    d->save_and_close();
    d->session_combo->setCurrentIndex(1);
    d->save_and_close();
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0].type, "scraper");
    EXPECT_EQ(handed[0].id, newer);
    EXPECT_EQ(handed[1].id, older);
}

}  // namespace
}  // namespace qv::email_dataset
