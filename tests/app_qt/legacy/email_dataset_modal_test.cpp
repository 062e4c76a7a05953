/*
 * Checks EmailDatasetModal over a HarnessWindow: choosing a session, reading a CSV and mapping its
 * columns, importing it into the store as one unit, and handing the chosen source and id to the
 * save callback. make() builds a dialog whose callback records (source, id) pairs in saved and
 * expects base and spread to be 0 on every save here.
 */
#include "app_qt/legacy/email_modals/email_dataset_modal.h"

#include <gtest/gtest.h>

#include "app/db_manager/connection.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/sessions.h"
#include "app_qt/legacy/harness.h"
#include "tests/app_qt/legacy/modal_fixture.h"
#include "tests/support/record_fixture.h"

namespace qv::legacy {
namespace {

namespace db = qv::db_manager;

class LegacyDataset : public test_support::LegacyModalTest {
protected:
    HarnessWindow harness;
    std::vector<std::pair<QString, std::int64_t>> saved;

    // Each call makes a new dialog parented on the harness, so the session menu is built from the
    // store as it is at that moment.
    EmailDatasetModal* make() {
        return new EmailDatasetModal(&harness, [this](const QString& s, std::int64_t id, int base, int spread) {
            EXPECT_EQ(base, 0);
            EXPECT_EQ(spread, 0);
            saved.emplace_back(s, id);
        });
    }

    // Five data rows, of which only A and C hold an address. B and E are empty and D is a single
    // space, so the import reports 2 e-mails.
    static constexpr const char* kFive =
        "Firma,E-posta,Telefon\nA,a@x.co,1\nB,,2\nC,c@x.co,3\nD, ,4\nE,,5\n";
};

// With no session stored, the menu holds only its placeholder, and saving warns while keeping the
// dialog open.
TEST_F(LegacyDataset, NoSessionsAsksForOne) {
    auto* d = make();
    ASSERT_EQ(d->session_menu->count(), 1);
    EXPECT_EQ(d->session_menu->itemText(0), "-- Veri seti yok --");
    d->save_btn->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Bir oturum seçin.");
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(saved.empty());
    d->close_modal();
}

TEST_F(LegacyDataset, ImportsFiveRowsWithTwoEmails) {
    auto* d = make();
    d->set_source("import");
    d->read_chosen_file(write("liste.csv", kFive));
    // The header row is not counted: 3 columns and 5 data rows.
    EXPECT_EQ(d->result_label->text(), "3 sütun, 5 satır");
    ASSERT_TRUE(d->mapping_menus.count("email"));
    // The e-mail variable is matched to the "E-posta" header without user action.
    EXPECT_EQ(d->mapping_menus["email"]->currentText(), "E-posta");
    d->import_btn->click();
    EXPECT_EQ(d->result_label->text(), "Başarılı! 5 kayıt, 2 e-posta");
    ASSERT_EQ(d->imported_menu->count(), 1);
    // The list entry uses the file name without its extension plus the record count.
    EXPECT_EQ(d->imported_menu->itemText(0), "liste  (5 kayıt)");
    EXPECT_EQ(d->source(), "import");
    // While the source is still "import", saving shows an info message and calls nothing.
    d->save_btn->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, "info");
    d->set_source("imported");
    d->save_btn->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].first, "imported");
    // The id handed over is the new dataset's, which holds all 5 rows, including those without an
    // address.
    EXPECT_EQ(db::get_imported_contacts(saved[0].second).size(), 5u);
}

TEST_F(LegacyDataset, UnmappedEmailStoresNothing) {
    auto* d = make();
    d->read_chosen_file(write("liste.csv", kFive));
    // The first menu entry leaves e-mail unassigned, and the import refuses to start.
    d->mapping_menus["email"]->setCurrentIndex(0);
    d->do_import();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "E-posta değişkenini bir sütuna atamanız gerekiyor.");
    EXPECT_TRUE(db::get_all_imported_datasets().empty());
    d->close_modal();
}

// A trigger aborts the insert of row C, the third row. Because no dataset remains afterwards, rows
// A and B are not kept either.
TEST_F(LegacyDataset, StoreFailureMidImportLeavesNoList) {
    {
        // The braces end this connection before the dialog's import runs.
        SQLite::Database conn = db::get_connection();
        conn.exec("CREATE TRIGGER refuse_c AFTER INSERT ON imported_contacts WHEN NEW.firma = 'C' "
                  "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
    auto* d = make();
    d->read_chosen_file(write("liste.csv", kFive));
    d->do_import();
    EXPECT_TRUE(d->result_label->text().startsWith("Hata: ")) << d->result_label->text().toStdString();
    EXPECT_TRUE(db::get_all_imported_datasets().empty());
    d->close_modal();
}

TEST_F(LegacyDataset, FailedSecondReadKeepsTheFirstFile) {
    auto* d = make();
    d->read_chosen_file(write("ilk.csv", kFive));
    QWidget* first_area = d->mapping_area;
    // Reading a missing file reports an error but keeps the first file's name, mapping area and
    // data.
    d->read_chosen_file(QString::fromStdString((dir / "yok.csv").string()));
    EXPECT_TRUE(d->result_label->text().startsWith("Hata: "));
    EXPECT_EQ(d->file_label->text(), "ilk.csv");
    EXPECT_EQ(d->mapping_area, first_area);
    d->do_import();
    ASSERT_EQ(db::get_all_imported_datasets().size(), 1u);
    // The dataset is named after the first file, without its extension.
    EXPECT_EQ(db::get_all_imported_datasets()[0]["name"], "ilk");
    // A second good file replaces the mapping area.
    d->read_chosen_file(write("iki.csv", "Ad,Mail\nX,x@y.z\n"));
    EXPECT_NE(d->mapping_area, first_area);
    d->close_modal();
}

// Two sessions whose labels match are told apart by the " #id" suffix. The callback gets the id of
// the row actually picked, not the first match by name.
TEST_F(LegacyDataset, EqualLabelsPickTheirOwnRows) {
    const std::int64_t older = fixture::write_session(3);
    {
        SQLite::Database conn = db::get_connection();
        // At this point only the first session exists, so only it is renamed.
        conn.exec("UPDATE sessions SET name = 'fixture'");
    }
    const std::int64_t newer = fixture::write_session(3);
    auto* d = make();
    ASSERT_EQ(d->session_menu->count(), 2);
    EXPECT_TRUE(d->session_menu->itemText(1).endsWith(" #" + QString::number(older)));
    d->session_menu->setCurrentIndex(1);
    d->save_btn->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].second, older);
    // A fresh dialog with the default selection, index 0, saves the newer session.
    d = make();
    d->save_btn->click();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].second, newer);
}

}  // namespace
}  // namespace qv::legacy
