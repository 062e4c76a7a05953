// The campaign tables: layout, migration of older files, folder creation and the once-per-path rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>

#include "app/common/paths.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace qv::whatsapp_api::store::test {
namespace {

namespace fs = std::filesystem;

// The campaign tables as the pragmas report them: columns in order, indexes with their key columns.
std::string describe_campaign_tables() {
    SQLite::Database db = db_manager::get_connection();
    std::string out;
    // The underscore is escaped because LIKE treats a bare `_` as a one-character wildcard, so
    // only names that really begin with "wa_" are listed.
    for (const Json& table : db_manager::query_all(db,
                                                   "SELECT name FROM sqlite_schema WHERE type = 'table' "
                                                   "AND name LIKE 'wa\\_%' ESCAPE '\\' ORDER BY name")) {
        const std::string name = table["name"];
        out += "table " + name + "\n";
        // Ordering by cid keeps columns in declaration order, so a changed column order also shows
        // up against the golden text.
        for (const Json& c : db_manager::query_all(db, "SELECT * FROM pragma_table_info(?) ORDER BY cid", {name})) {
            out += "  " + c["name"].get<std::string>() + " " + c["type"].get<std::string>();
            if (c["notnull"] == 1) out += " NOT NULL";
            // dflt_value holds the default's SQL text and is null when the column has none, which
            // is why the null check comes first.
            if (!c["dflt_value"].is_null()) out += " DEFAULT " + c["dflt_value"].get<std::string>();
            // pk is the column's position in the primary key, starting at 1, and 0 for columns
            // outside it.
            if (c["pk"] != 0) out += " PK" + std::to_string(c["pk"].get<int>());
            out += "\n";
        }
        // Indexes are sorted by name so the text does not depend on the order in which they were
        // created.
        for (const Json& i : db_manager::query_all(db, "SELECT * FROM pragma_index_list(?) ORDER BY name", {name})) {
            const std::string index = i["name"];
            out += "  index " + index + (i["unique"] == 1 ? " UNIQUE" : "") + (i["partial"] == 1 ? " PARTIAL" : "") +
                   " (";
            bool first = true;
            // index_xinfo also lists auxiliary columns such as the rowid with key = 0; keeping key
            // = 1 leaves only the indexed columns, in their key order.
            for (const Json& k : db_manager::query_all(
                     db, "SELECT name FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno", {index})) {
                out += (first ? "" : ", ") + k["name"].get<std::string>();
                first = false;
            }
            out += ")\n";
        }
    }
    return out;
}

TEST_F(StoreTest, FreshFileHasTheCampaignLayout) {
    ensure_schema();
    const std::string golden = qv::test::read_file(qv::test::source_dir() / "app/whatsapp_api/golden/campaign_tables.txt");
    EXPECT_EQ(describe_campaign_tables(), golden);
    // app_settings is checked only by its column count, since it is not one of the wa_ tables in
    // the golden text.
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM pragma_table_info('app_settings')"), 2);
    // The check constraint on the campaign mode.
    EXPECT_THROW(raw_exec("INSERT INTO wa_campaigns (uuid, mode) VALUES ('x', 'other')"), SQLite::Exception);
}

TEST_F(StoreTest, EarlierFileGainsTheNewColumnsAndKeepsItsRows) {
    // The old tables are written by hand before any store call, so the first store call below is
    // what finds and upgrades them.
    fs::create_directories(paths::data_dir());
    raw_exec(R"sql(
        CREATE TABLE wa_campaigns (id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL UNIQUE, name TEXT,
            status TEXT NOT NULL DEFAULT 'running');
        CREATE TABLE wa_campaign_recipients (id INTEGER PRIMARY KEY AUTOINCREMENT, campaign_id INTEGER NOT NULL,
            seq INTEGER NOT NULL, phone_e164 TEXT, status TEXT NOT NULL DEFAULT 'queued', wamid TEXT, sent_at TEXT,
            last_attempt_at TEXT);
        CREATE TABLE wa_templates_cache (id TEXT PRIMARY KEY, name TEXT, language TEXT, category TEXT, status TEXT,
            waba_id TEXT, quality_score TEXT, rejected_reason TEXT, components_json TEXT, synced_at TEXT);
        INSERT INTO wa_campaigns (uuid, name) VALUES ('0011223344556677', 'old');
        INSERT INTO wa_campaign_recipients (campaign_id, seq, phone_e164) VALUES (1, 1, '905320000001');
        INSERT INTO wa_templates_cache (id, name, components_json) VALUES ('t1', 'welcome', '[]');
    )sql");

    // This first read runs the upgrade: the old row survives and the columns it never had read as
    // null.
    const std::optional<Json> row = get_recipient(1);
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE((*row)["cloned_to"].is_null());
    EXPECT_TRUE((*row)["defer_until"].is_null());
    EXPECT_EQ((*row)["phone_e164"], "905320000001");
    // The template cache also gains header_media_json, null for the cached row.
    EXPECT_EQ(raw_row("SELECT id, header_media_json FROM wa_templates_cache"),
              (Json{{"id", "t1"}, {"header_media_json", nullptr}}));
    EXPECT_EQ(raw_value("SELECT name FROM wa_campaigns WHERE id = 1"), "old");
    // The tables that were missing are there now.
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM sqlite_schema WHERE name IN ('wa_optout_cache', "
                        "'wa_inbound_last_seen', 'wa_exclusions', 'ix_wa_rcp_campaign_status')"),
              4);
}

TEST_F(StoreTest, MissingFolderIsCreated) {
    // The folder does not exist yet, so this store call must create the folder and the database
    // file itself.
    ASSERT_FALSE(fs::exists(paths::data_dir()));
    EXPECT_TRUE(list_campaigns().empty());
    EXPECT_TRUE(fs::exists(db_manager::DB_PATH()));
}

TEST_F(StoreTest, RacingFirstCallsCreateTheSchemaOnce) {
    const std::uint64_t before = detail::schema_creations();
    // Each thread waits on the latch until both have arrived, so the two first calls to
    // ensure_schema start as close together as possible.
    std::latch start(2);
    auto first_call = [&] {
        start.arrive_and_wait();
        ensure_schema();
    };
    std::thread a(first_call), b(first_call);
    a.join();
    b.join();
    // The creation counter goes up by one for the pair, and a later call leaves it unchanged.
    EXPECT_EQ(detail::schema_creations() - before, 1u);
    ensure_schema();
    EXPECT_EQ(detail::schema_creations() - before, 1u);
}

TEST_F(StoreTest, FailedCreationIsTriedAgainByTheNextCall) {
    const fs::path data = paths::data_dir();
    // A plain file where the data folder belongs makes creating the folder fail.
    qv::test::write_file(data, "a file where the folder belongs");
    EXPECT_ANY_THROW(list_campaigns());
    fs::remove(data);
    // Once the file is gone the next call succeeds, so a failed attempt is not remembered as done.
    EXPECT_TRUE(list_campaigns().empty());
}

TEST_F(StoreTest, AnotherDatabasePathGetsItsOwnTables) {
    ensure_schema();
    // Changing the per-user folder changes the database path, and the once-per-path rule gives the
    // new file its six wa_ tables.
    qv::test::ScopedAppData other;  // another per-user folder, so another bot.db
    EXPECT_TRUE(list_campaigns().empty());
    EXPECT_EQ(raw_value("SELECT COUNT(*) FROM sqlite_schema WHERE name LIKE 'wa\\_%' ESCAPE '\\' AND type = 'table'"), 6);
}

TEST_F(StoreTest, NowIsLocalTimeText) {
    // The text is the clock's local time with a blank between date and time and no offset.
    EXPECT_EQ(now_iso(ManualClock(istanbul(2025, 3, 3, 23, 59, 59))), "2025-03-03 23:59:59");
}

}  // namespace
}  // namespace qv::whatsapp_api::store::test
