/*
 * Tests imported contact lists and the key-value settings table against a freshly initialised
 * database. Each contacts test creates a dataset, inserts contacts into it and reads them back
 * through the contact, recipient and phone-count readers, checking stored columns with the raw
 * query helpers. The settings tests check the text each value is stored as, and check that
 * get_setting and set_setting report a missing database, a missing table or a locked file through
 * the default or false rather than by throwing.
 */
#include "app/db_manager/contacts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/db_manager/connection.h"
#include "app/db_manager/schema.h"
#include "store_test_util.h"

namespace qv::db_manager {
namespace {

using test::raw_row;
using test::raw_value;

class Contacts : public ::testing::Test {
protected:
    void SetUp() override { init_db(true); }
};

// Collects the "firma" of each contact in read order, so a test can compare which contacts a read
// returned.
std::vector<std::string> firms(const std::vector<Json>& contacts) {
    std::vector<std::string> out;
    for (const Json& c : contacts) out.push_back(c["firma"]);
    return out;
}

TEST_F(Contacts, StoresAListWithItsContacts) {
    const Json mapping = {{"telefon", "Telefon No"}, {"firma", "Şirket"}};
    // The last argument is stored as row_count exactly as given, whatever number of contacts
    // follows.
    const std::int64_t id = create_imported_dataset("Müşteriler", "/tmp/liste.xlsx", mapping, 3);
    insert_imported_contacts(
        id, {
                {{"telefon", "+90 555 000 00 01"}, {"firma", "Ağaç Ltd"}, {"_raw", {{"Şirket", "Ağaç Ltd"}, {"No", 1}}}},
                {{"telefon", ""}, {"firma", "Boş Telefon"}, {"email", "a@b.c"}},
                {{"telefon", "5"}, {"firma", "Dışlanan"}},
            });

    const Json list = raw_row("SELECT * FROM imported_datasets");
    EXPECT_EQ(list["name"], "Müşteriler");
    // The mapping is stored as JSON text that keeps the order its keys were given in ("telefon"
    // before "firma"), with ", " and ": " separators.
    EXPECT_EQ(list["column_mapping"], R"({"telefon": "Telefon No", "firma": "Şirket"})");
    EXPECT_EQ(list["row_count"], 3);
    EXPECT_TRUE(list["import_date"].is_string());

    std::vector<Json> contacts = get_imported_contacts(id);
    ASSERT_EQ(contacts.size(), 3u);
    // Columns a contact did not set read back as "", its "_raw" object becomes the raw_data text,
    // and "excluded" starts at 0.
    EXPECT_EQ(contacts[0], Json::parse(R"({"id": 1, "dataset_id": 1, "telefon": "+90 555 000 00 01",
        "firma": "Ağaç Ltd", "isim": "", "adres": "", "website": "", "kategori": "", "puan": "", "yorum": "",
        "email": "", "raw_data": "{\"Şirket\": \"Ağaç Ltd\", \"No\": 1}", "excluded": 0})"));
    // A contact without "_raw" stores "{}" rather than NULL.
    EXPECT_EQ(contacts[1]["raw_data"], "{}");

    // Excludes the contact whose phone is "5".
    toggle_contact_excluded(contacts[2]["id"], true);
    const std::vector<Json> recipients = get_imported_recipients(id);
    // Recipients keep excluded rows and carry the excluded flag, so filtering is left to the
    // caller.
    ASSERT_EQ(recipients.size(), 3u) << "excluded ones included";
    EXPECT_FALSE(recipients[0].contains("raw_data"));
    EXPECT_EQ(recipients[2]["excluded"], 1);
    EXPECT_EQ(recipients[1]["email"], "a@b.c");
    EXPECT_EQ(firms(get_imported_contacts(id, false)), (std::vector<std::string>{"Ağaç Ltd", "Boş Telefon"}));
    EXPECT_EQ(firms(get_imported_contacts(id, true)).size(), 3u);
    // Row one counts; row two has an empty phone and row three is excluded. Once it is included
    // again, "5" counts, so the phone's length is not checked.
    EXPECT_EQ(get_imported_phone_count(id), 1) << "empty and excluded phones do not count";
    toggle_contact_excluded(contacts[2]["id"], false);
    EXPECT_EQ(get_imported_phone_count(id), 2);

    delete_imported_dataset(id);
    // Deleting the dataset also removes its contacts.
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM imported_contacts"), 0);
}

TEST_F(Contacts, EmptyListAndNewestFirst) {
    const std::int64_t older = create_imported_dataset("eski", "a.csv", Json::object(), 0);
    const std::int64_t newer = create_imported_dataset("yeni", "b.csv", Json::object(), 0);
    // An empty batch inserts nothing and does not throw.
    insert_imported_contacts(newer, {});
    EXPECT_TRUE(get_imported_contacts(newer).empty());
    const std::vector<Json> lists = get_all_imported_datasets();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0]["id"], newer);
    EXPECT_EQ(lists[1]["id"], older);
}

TEST_F(Contacts, InsertIsAllOrNothing) {
    const std::int64_t id = create_imported_dataset("liste", "", Json::object(), 2);
    // The second contact's "firma" is an array and the insert throws; the valid first contact must
    // not remain either.
    EXPECT_ANY_THROW(insert_imported_contacts(id, {{{"firma", "iyi"}}, {{"firma", Json::array({1, 2})}}}));
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM imported_contacts"), 0);
}

class Settings : public ::testing::Test {};

TEST_F(Settings, StoresTheTextFormOfAValue) {
    init_db(true);
    // Each value is paired with its stored text: booleans and null become "True" and "None", and a
    // whole float keeps ".0".
    const std::pair<Json, std::string> cases[] = {
        {5, "5"}, {"metin ğ", "metin ğ"}, {true, "True"}, {1.0, "1.0"}, {-2.5, "-2.5"}, {nullptr, "None"}};
    for (const auto& [value, text] : cases) {
        ASSERT_TRUE(set_setting("k", value)) << value;
        EXPECT_EQ(raw_value("SELECT value FROM app_settings WHERE key = 'k'"), text) << value;
        EXPECT_EQ(get_setting("k"), text);
    }
    // A missing key with no default gives "", an explicit nullopt default gives nullopt, and a
    // stored SQL NULL gives nullopt even when a default is passed.
    EXPECT_EQ(get_setting("never stored"), "");
    EXPECT_EQ(get_setting("never stored", "varsayılan"), "varsayılan");
    EXPECT_EQ(get_setting("never stored", std::nullopt), std::nullopt);
    test::raw_exec("INSERT INTO app_settings VALUES ('null value', NULL)");
    EXPECT_EQ(get_setting("null value", "varsayılan"), std::nullopt);
}

TEST_F(Settings, NeverRaise) {
    // No folder at all, then a file without the table.
    EXPECT_EQ(get_setting("k", "d"), "d");
    // No init_db has run, so there is no folder yet: the read falls back to the default and the
    // write reports false.
    EXPECT_FALSE(set_setting("k", "v"));
    std::filesystem::create_directories(DB_PATH().parent_path());
    EXPECT_EQ(get_setting("k", "d"), "d");
    EXPECT_FALSE(set_setting("k", "v"));

    init_db(true);
    ASSERT_TRUE(set_setting("k", "v"));
    // A 20 ms busy timeout makes the calls against the locked file give up quickly instead of
    // waiting.
    ScopedBusyTimeout short_wait(std::chrono::milliseconds(20));
    {
        // Another connection keeps the file locked for reading and writing.
        SQLite::Database holder(DB_PATH().string(), SQLite::OPEN_READWRITE);
        // Exclusive locking mode, an exclusive transaction and an uncommitted write keep the file
        // locked for readers and writers until holder is destroyed.
        holder.exec("PRAGMA locking_mode=EXCLUSIVE");
        holder.exec("BEGIN EXCLUSIVE");
        holder.exec("INSERT INTO app_settings VALUES ('other', 'x')");
        EXPECT_EQ(get_setting("k", "d"), "d");
        EXPECT_FALSE(set_setting("k", "w"));
    }
    // Once holder is gone its uncommitted insert is dropped, and the failed write of "w" left "v"
    // in place.
    EXPECT_EQ(get_setting("k", "d"), "v");
}

}  // namespace
}  // namespace qv::db_manager
