/*
 * Tests the contact import from file to database: read_file decodes a CSV, auto_detect_mapping and
 * apply_mapping turn its rows into contacts, and save_contact_list stores them as a list.
 * db_manager then reads the list and its contacts back. A second test checks that a failed contact
 * insert also removes the list. SetUp calls init_db(true) before each test.
 */
#include <gtest/gtest.h>

#include "app/db_manager/connection.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/schema.h"
#include "app/file_importer/file_importer.h"
#include "support/temp_dir.h"

namespace fi = qv::file_importer;
namespace db = qv::db_manager;
using qv::Json;

namespace {

class ContactList : public testing::Test {
protected:
    void SetUp() override { db::init_db(true); }
    qv::test::TempDir dir_;
};

}  // namespace

// A file read, mapped and stored comes back as the list's contacts.
TEST_F(ContactList, ImportsAFileAsAContactList) {
    // The bytes are written raw, not as UTF-8. The expected firma and raw_data values show that
    // read_file detected and decoded them. The last row has a name only.
    qv::test::write_file(dir_ / "liste.csv", "\xDD\xFEletme Ad\xFD;Telefon;E-posta\nK\xFDz\xFDlay;0532 111 22 33;a@b.c\nTek;;\n");
    const fi::Table table = fi::read_file(dir_ / "liste.csv");
    const Json mapping = fi::auto_detect_mapping(table.headers);
    const auto contacts = fi::apply_mapping(table, mapping);
    const std::int64_t id = fi::save_contact_list("Müşteriler", (dir_ / "liste.csv").string(), mapping, contacts);

    const auto lists = db::get_all_imported_datasets();
    ASSERT_EQ(lists.size(), 1u);
    // Both data rows are stored, including the one with no phone or email.
    EXPECT_EQ(lists[0]["row_count"], 2);
    EXPECT_EQ(qv::pyjson::loads(lists[0]["column_mapping"].get<std::string>()), mapping);
    const auto stored = db::get_imported_contacts(id);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["firma"], "Kızılay");
    EXPECT_EQ(stored[0]["telefon"], "0532 111 22 33");
    EXPECT_EQ(stored[0]["email"], "a@b.c");
    // A field the mapping leaves unset is stored as an empty string.
    EXPECT_EQ(stored[0]["isim"], "");
    EXPECT_EQ(stored[0]["raw_data"], R"({"İşletme Adı": "Kızılay", "Telefon": "0532 111 22 33", "E-posta": "a@b.c"})");
    // Only one of the two contacts has a phone.
    EXPECT_EQ(db::get_imported_phone_count(id), 1);
}

// When the contacts cannot be stored, the list is taken back too.
TEST_F(ContactList, StoresAllOrNothing) {
    // Dropping the table makes the contacts insert fail after the list itself could be created.
    db::get_connection().exec("DROP TABLE imported_contacts");
    const std::vector<Json> contacts{{{"firma", "A"}, {"_raw", Json::object()}}};
    EXPECT_ANY_THROW(fi::save_contact_list("Bozuk", "x.csv", Json::object(), contacts));
    EXPECT_TRUE(db::get_all_imported_datasets().empty());
}
