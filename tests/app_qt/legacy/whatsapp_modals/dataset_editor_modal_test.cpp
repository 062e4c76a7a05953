/*
 * Tests the dataset editor modal against a real database. Each test builds the modal on a harness
 * window, switches between its session, import and imported sources, and drives it through its
 * public widgets and methods. It then checks three things: the message boxes the fixture records
 * in `boxes`, the rows left in the database, and what the save callback put into `saved`. The
 * fixture's `answer` sets the reply to yes/no questions, and `write` creates the input files.
 */
#include "app_qt/legacy/whatsapp_modals/dataset_editor_modal.h"

#include <gtest/gtest.h>

#include "app/db_manager/connection.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/sessions.h"
#include "app/file_importer/file_importer.h"
#include "app_qt/legacy/harness.h"
#include "tests/app_qt/legacy/modal_fixture.h"
#include "tests/support/record_fixture.h"

namespace qv::legacy {
namespace {

namespace db = qv::db_manager;

class LegacyWaDataset : public test_support::LegacyModalTest {
protected:
    HarnessWindow harness;
    // Each (source, id) pair the modal handed to its save callback, in call order; staying empty
    // proves a refusal really handed nothing over.
    std::vector<std::pair<QString, std::int64_t>> saved;

    DatasetEditorModal* make() {
        // Every test here expects base and spread to arrive as zero, so the callback checks them
        // once instead of each test.
        return new DatasetEditorModal(&harness, [this](const QString& s, std::int64_t id, int base, int spread) {
            EXPECT_EQ(base, 0);
            EXPECT_EQ(spread, 0);
            saved.emplace_back(s, id);
        });
    }

    // Three data rows under three headers; row B's phone is a single blank, which is why an import
    // of this text reports 3 records but only 2 phone numbers.
    static constexpr const char* kThree = "Firma,Telefon,Adres\nA,0212 1,X\nB, ,Y\nC,0312 3,Z\n";
};

// With no sessions and no imports, saving refuses in both segments with a segment-specific box,
// calls nothing back and leaves the modal open.
TEST_F(LegacyWaDataset, NoSessionsAsksForOne) {
    auto* d = make();
    EXPECT_EQ(d->windowTitle(), "Veri Seti Düzenle");
    EXPECT_EQ(d->size(), QSize(750, 720));
    ASSERT_EQ(d->session_menu->count(), 1);
    EXPECT_EQ(d->session_menu->currentText(), "-- Veri seti yok --");
    EXPECT_EQ(d->session_info->text(), "Öncelikle Veri Toplama sekmesinden veri çekin");
    EXPECT_EQ(d->imported_menu->currentText(), "-- İçe aktarım yok --");
    d->save_and_close();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Bir oturum seçin.");
    d->set_source("imported");
    d->save_and_close();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Bir içe aktarım seçin.");
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(d->isVisible());
    d->close_modal();
}

// The UPDATE has no WHERE, so each run renames every session to 'fixture' and the two sessions end
// up with equal names.
TEST_F(LegacyWaDataset, SessionLabelsCountRecordsAndPhonesAndEqualLabelsPickTheirOwnRows) {
    const std::int64_t older = fixture::write_session(3);
    {
        SQLite::Database conn = db::get_connection();
        conn.exec("UPDATE sessions SET name = 'fixture'");
    }
    const std::int64_t newer = fixture::write_session(3);
    {
        SQLite::Database conn = db::get_connection();
        conn.exec("UPDATE sessions SET name = 'fixture'");
    }
    auto* d = make();
    // The phone count comes from the store rather than a literal, because the session fixture
    // decides how many of its 3 records carry a phone.
    const QString phones = QString::number(db::get_phone_count(newer));
    ASSERT_EQ(d->session_menu->count(), 2);
    EXPECT_EQ(d->session_menu->itemText(0), "fixture  (3 kayıt, " + phones + " tel)");
    // The newer session is listed first; the older one's otherwise equal label gets " #<id>"
    // appended.
    EXPECT_TRUE(d->session_menu->itemText(1).endsWith(" tel) #" + QString::number(older)));
    EXPECT_EQ(d->session_info->text(), "3 kayıt  |  " + phones + " telefon numarası");
    // Picking the second entry must hand over the older id, so each item maps to its own row even
    // though the names match.
    d->session_menu->setCurrentIndex(1);
    d->save_btn->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], (std::pair<QString, std::int64_t>{"scraper", older}));
    EXPECT_FALSE(d->isVisible());
    // A fresh modal preselects the first entry, the newest session.
    d = make();
    d->save_btn->click();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[1].second, newer);
}

// Index 0 of a mapping menu is the unassigned placeholder: leaving the phone there refuses the
// import and stores nothing.
TEST_F(LegacyWaDataset, MappingNeedsThePhoneAndThePhoneAloneImportsEveryRow) {
    auto* d = make();
    d->set_source("import");
    d->do_import();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Öncelikle bir dosya seçin.");

    d->read_chosen_file(write("musteri.csv", kThree));
    EXPECT_EQ(d->result_label->text(), "3 sütun, 3 satır bulundu.");
    EXPECT_EQ(d->file_label->text(), "musteri.csv");
    ASSERT_TRUE(d->mapping_menus.count("telefon"));
    // Reading the file preselects the matching "Telefon" column for the phone variable.
    EXPECT_EQ(d->mapping_menus["telefon"]->currentText(), "Telefon");
    d->mapping_menus["telefon"]->setCurrentIndex(0);
    d->do_import();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Telefon değişkenini bir sütuna atamanız gerekiyor.\nTelefon numarası olmadan mesaj gönderilemez.");
    EXPECT_TRUE(db::get_all_imported_datasets().empty());

    // Only the phone gets a column; every other variable goes back to the placeholder, so
    // contacts[0] has an empty firma.
    for (auto& [key, menu] : d->mapping_menus) menu->setCurrentIndex(key == "telefon" ? menu->findText("Telefon") : 0);
    d->do_import();
    // 3 records were imported but only 2 have phones: row B's blank phone is not counted.
    EXPECT_EQ(d->result_label->text(), "Başarılı! 3 kayıt aktarıldı. 2 telefon numarası mevcut.");
    const std::vector<Json> sets = db::get_all_imported_datasets();
    ASSERT_EQ(sets.size(), 1u);
    // The dataset is named after the file name without its extension.
    EXPECT_EQ(sets[0]["name"], "musteri");
    EXPECT_EQ(sets[0]["row_count"], 3);
    const std::vector<Json> contacts = db::get_imported_contacts(sets[0]["id"].get<std::int64_t>());
    ASSERT_EQ(contacts.size(), 3u);
    EXPECT_EQ(contacts[0].value("telefon", ""), "0212 1");
    EXPECT_EQ(contacts[0].value("firma", ""), "");
    // After an import, the imported menu already selects the new dataset.
    EXPECT_EQ(d->imported_menu->currentText(), "musteri  (3 kayıt, 2 tel)");

    // The import segment never hands anything over, even right after an import.
    d->save_and_close();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].title, "Bilgi");
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(d->isVisible());
    d->close_modal();
}

// The expected values are read back through file_importer::read_file instead of being written as
// literals, so the test holds whatever header names are generated for a first row of numbers.
TEST_F(LegacyWaDataset, NumbersOnlyFirstRowGetsGeneratedHeaders) {
    auto* d = make();
    const QString path = write("sayilar.csv", "5321,12\n5322,13\n");
    const file_importer::Table table = file_importer::read_file(path.toStdString());
    d->read_chosen_file(path);
    EXPECT_EQ(d->result_label->text(), QString::number(table.headers.size()) + " sütun, " +
                                           QString::number(table.rows.size()) + " satır bulundu.");
    EXPECT_EQ(table.rows.size(), 2u);
    const QComboBox* menu = d->mapping_menus.at("telefon");
    // One more item than headers: item 0 is the placeholder, and header n sits at item n + 1.
    ASSERT_EQ(menu->count(), static_cast<int>(table.headers.size()) + 1);
    for (std::size_t n = 0; n < table.headers.size(); ++n)
        EXPECT_EQ(menu->itemText(static_cast<int>(n) + 1), QString::fromStdString(table.headers[n]));
    d->close_modal();
}

// A failed read must leave the earlier file's label and mapping area in place, so a later import
// still uses that file.
TEST_F(LegacyWaDataset, FailedReadKeepsTheEarlierFile) {
    auto* d = make();
    // Nothing read before: the line goes back to its empty text.
    d->read_chosen_file(write("bos.csv", ""));
    EXPECT_EQ(d->result_label->text(), "Dosya boş veya okunamadı.");
    EXPECT_EQ(d->file_label->text(), "Dosya seçilmedi");

    d->read_chosen_file(write("ilk.csv", kThree));
    // Comparing the pointer proves the mapping area was not rebuilt by the failed reads.
    QWidget* first_area = d->mapping_area;
    struct Case {
        const char* label;
        QString path;
        const char* starts;
    };
    // A missing file and an unsupported extension report an error prefixed "Hata: ", while a file
    // with only a header row counts as empty.
    const Case cases[] = {
        {"missing", QString::fromStdString((dir / "yok.csv").string()), "Hata: "},
        {"unsupported", write("resim.png", "x"), "Hata: "},
        {"header only", write("baslik.csv", "Firma,Telefon\n"), "Dosya boş veya okunamadı."},
    };
    for (const Case& c : cases) {
        d->read_chosen_file(c.path);
        EXPECT_TRUE(d->result_label->text().startsWith(c.starts)) << c.label << ": " << d->result_label->text().toStdString();
        EXPECT_EQ(d->file_label->text(), "ilk.csv") << c.label;
        EXPECT_EQ(d->mapping_area, first_area) << c.label;
    }
    d->do_import();
    ASSERT_EQ(db::get_all_imported_datasets().size(), 1u);
    EXPECT_EQ(db::get_all_imported_datasets()[0]["name"], "ilk");
    d->close_modal();
}

// Three lists share one name; the menu lists the newest first, so index 0 is the third list with 1
// record.
TEST_F(LegacyWaDataset, DeleteAsksRemovesTheContactsAndSelectsTheNewestLeft) {
    const Json mapping = {{"telefon", "Telefon"}};
    auto contacts = [](int n) {
        std::vector<Json> rows;
        for (int i = 0; i < n; ++i) rows.push_back({{"telefon", std::to_string(i)}});
        return rows;
    };
    const std::int64_t first = file_importer::save_contact_list("liste", "/a.csv", mapping, contacts(2));
    const std::int64_t second = file_importer::save_contact_list("liste", "/b.csv", mapping, contacts(3));
    const std::int64_t third = file_importer::save_contact_list("liste", "/c.csv", mapping, contacts(1));
    auto* d = make();
    d->set_source("imported");
    ASSERT_EQ(d->imported_menu->count(), 3);
    EXPECT_EQ(d->imported_menu->itemText(0), "liste  (1 kayıt, 1 tel)");
    EXPECT_EQ(d->imported_info->text(), "1 kayıt  |  1 telefon  |  /c.csv");
    // Equal labels keep their own rows.
    d->imported_menu->setCurrentIndex(1);
    EXPECT_EQ(d->imported_menu->currentText(), "liste  (3 kayıt, 3 tel)");
    d->imported_menu->setCurrentIndex(0);

    // The fixture answers the confirmation with no, so the first click only asks and all three
    // datasets remain.
    answer = false;
    d->delete_btn->click();
    ASSERT_EQ(boxes.size(), 1u);
    // The confirmation shows one blank between name and parenthesis where the menu label has two.
    EXPECT_EQ(boxes[0].text, "Bu içe aktarım silinsin mi?\nliste (1 kayıt, 1 tel)");  // the kit folds blanks
    EXPECT_EQ(db::get_all_imported_datasets().size(), 3u);
    answer = true;
    d->delete_btn->click();
    EXPECT_EQ(db::get_all_imported_datasets().size(), 2u);
    EXPECT_TRUE(db::get_imported_contacts(third).empty());
    // With the newest list deleted, the selection moves to the newest one left, the second.
    EXPECT_EQ(d->imported_menu->currentData().toLongLong(), second);
    d->save_btn->click();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], (std::pair<QString, std::int64_t>{"imported", second}));
    (void)first;
}

}  // namespace
}  // namespace qv::legacy
