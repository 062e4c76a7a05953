#include "app/db_manager/schema.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/common/paths.h"
#include "app/db_manager/campaigns.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/reads.h"
#include "app/platform/named_mutex.h"
#include "store_test_util.h"
#include "support/temp_dir.h"

namespace qv::db_manager {
namespace {

using test::raw_exec;
using test::raw_row;
using test::raw_value;

// The whole layout as the pragmas report it: tables by name, columns in order, foreign keys, indexes.
// The search index's own tables are left out: search_index_test checks what the index does.
std::string describe_schema() {
    // Each call opens its own connection, so the description reflects whatever init_db last
    // committed to the file.
    SQLite::Database db = get_connection();
    std::string out;
    // The type filter keeps ordinary tables only, so views and virtual tables are skipped. The
    // name filter also drops ordinary tables starting with businesses_fts, such as
    // businesses_fts_backfill. The wr column is 1 for a WITHOUT ROWID table.
    for (const Json& table : query_all(db,
                                       "SELECT name, wr FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
                                       "AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'businesses_fts%' "
                                       "ORDER BY name")) {
        const std::string name = table["name"];
        out += "table " + name + (table["wr"] == 1 ? " WITHOUT ROWID" : "") + "\n";
        for (const Json& c : query_all(db, "SELECT * FROM pragma_table_info(?) ORDER BY cid", {name})) {
            out += "  " + c["name"].get<std::string>() + " " + c["type"].get<std::string>();
            if (c["notnull"] == 1) out += " NOT NULL";
            // dflt_value is the default's SQL text, not its value. That is why a datetime default
            // shows up as text and the expected layout spells it through kNow.
            if (!c["dflt_value"].is_null()) out += " DEFAULT " + c["dflt_value"].get<std::string>();
            // pk gives a column's 1-based place in the primary key and 0 otherwise. So a
            // two-column key prints PK1 and PK2, as export_items and pushed_records do.
            if (c["pk"] != 0) out += " PK" + std::to_string(c["pk"].get<int>());
            out += "\n";
        }
        // Ordering by id, then seq, keeps the columns of a multi-column foreign key together and
        // in declared order.
        for (const Json& f : query_all(db, "SELECT * FROM pragma_foreign_key_list(?) ORDER BY id, seq", {name}))
            out += "  fk " + f["from"].get<std::string>() + " -> " + f["table"].get<std::string>() + "(" +
                   f["to"].get<std::string>() + ") ON DELETE " + f["on_delete"].get<std::string>() + "\n";
        // origin is c for CREATE INDEX, u for a UNIQUE constraint and pk for a primary key. This
        // lets the layout tell a declared index from an automatic one.
        for (const Json& i : query_all(db, "SELECT * FROM pragma_index_list(?) ORDER BY name", {name})) {
            const std::string index = i["name"];
            out += "  index " + index + (i["unique"] == 1 ? " UNIQUE" : "") + " [" +
                   i["origin"].get<std::string>() + "] (";
            bool first = true;
            // key = 1 drops the trailing rowid entry that index_xinfo lists for every index. A cid
            // of -2 marks an expression column, whose text the first test reads from sqlite_master
            // instead.
            for (const Json& k : query_all(db, "SELECT * FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno",
                                           {index})) {
                out += (first ? "" : ", ") + (k["cid"] == -2 ? std::string("<expression>") : k["name"].get<std::string>());
                first = false;
            }
            out += ")\n";
        }
    }
    return out;
}

// The exact default text shared by every timestamp column, written once so the expected layout
// stays readable.
constexpr std::string_view kNow = "datetime('now','localtime')";

std::string expected_schema() {
    std::string s = R"(table app_settings
  key TEXT PK1
  value TEXT
  index sqlite_autoindex_app_settings_1 UNIQUE [pk] (key)
table businesses
  id INTEGER PK1
  session_id INTEGER NOT NULL
  title TEXT
  category TEXT
  address TEXT
  phone TEXT
  website TEXT
  rating REAL
  reviews_count INTEGER
  email TEXT
  latitude REAL
  longitude REAL
  google_maps_link TEXT
  place_id TEXT
  raw_data TEXT
  created_at TEXT DEFAULT NOW
  fk session_id -> sessions(id) ON DELETE CASCADE
  index idx_businesses_dup_lookup [c] (session_id, <expression>)
  index idx_businesses_phone [c] (phone)
  index idx_businesses_session [c] (session_id)
  index idx_businesses_session_placeid [c] (session_id, place_id)
table email_send_checkpoints
  id INTEGER PK1
  session_type TEXT NOT NULL
  session_id INTEGER NOT NULL
  smtp_account_id INTEGER NOT NULL
  subject_template TEXT
  body_template TEXT
  last_sent_index INTEGER DEFAULT -1
  total_contacts INTEGER DEFAULT 0
  sent_count INTEGER DEFAULT 0
  failed_count INTEGER DEFAULT 0
  status TEXT DEFAULT 'paused'
  delay_base INTEGER DEFAULT 10
  delay_random INTEGER DEFAULT 5
  excluded_ids TEXT
  attachment_paths TEXT
  started_at TEXT
  updated_at TEXT DEFAULT NOW
  recipient_ids TEXT DEFAULT NULL
table email_templates
  id INTEGER PK1
  name TEXT NOT NULL
  subject TEXT NOT NULL DEFAULT ''
  content TEXT NOT NULL
  created_at TEXT DEFAULT NOW
  index sqlite_autoindex_email_templates_1 UNIQUE [u] (name)
table export_history
  id INTEGER PK1
  created_at TEXT DEFAULT NOW
  kind TEXT NOT NULL
  session_ids TEXT
  formats TEXT
  files TEXT
  record_count INTEGER DEFAULT 0
  key_count INTEGER DEFAULT 0
  keyless_count INTEGER DEFAULT 0
  summary TEXT
  options_json TEXT
  options_ver INTEGER DEFAULT 0
  index idx_export_history_kind [c] (kind)
table export_items WITHOUT ROWID
  export_id INTEGER NOT NULL PK1
  biz_key INTEGER NOT NULL PK2
  business_id INTEGER
  fk export_id -> export_history(id) ON DELETE CASCADE
  index sqlite_autoindex_export_items_1 UNIQUE [pk] (export_id, biz_key)
table imported_contacts
  id INTEGER PK1
  dataset_id INTEGER NOT NULL
  telefon TEXT
  firma TEXT
  isim TEXT
  adres TEXT
  website TEXT
  kategori TEXT
  puan TEXT
  yorum TEXT
  email TEXT
  raw_data TEXT
  excluded INTEGER DEFAULT 0
  fk dataset_id -> imported_datasets(id) ON DELETE CASCADE
  index idx_imported_contacts_dataset [c] (dataset_id)
table imported_datasets
  id INTEGER PK1
  name TEXT NOT NULL
  source_file TEXT
  import_date TEXT DEFAULT NOW
  column_mapping TEXT
  row_count INTEGER DEFAULT 0
table phone_slots
  id INTEGER PK1
  slot_index INTEGER NOT NULL
  profile_dir TEXT NOT NULL
  display_name TEXT
  status TEXT DEFAULT 'disconnected'
  last_connected TEXT
  proxy_id INTEGER DEFAULT NULL
table proxies
  id INTEGER PK1
  name TEXT NOT NULL
  proxy_type TEXT NOT NULL DEFAULT 'http'
  host TEXT NOT NULL
  port INTEGER NOT NULL
  username TEXT DEFAULT ''
  password TEXT DEFAULT ''
  status TEXT DEFAULT 'untested'
  last_tested TEXT
  created_at TEXT DEFAULT NOW
table push_progress
  session_id INTEGER PK1
  upto_id INTEGER NOT NULL DEFAULT 0
  rejected_at REAL
  reject_reason TEXT
table pushed_records
  session_id INTEGER NOT NULL PK1
  push_key TEXT NOT NULL PK2
  pushed_at TEXT DEFAULT NOW
  fk session_id -> sessions(id) ON DELETE CASCADE
  index sqlite_autoindex_pushed_records_1 UNIQUE [pk] (session_id, push_key)
table send_checkpoints
  id INTEGER PK1
  session_type TEXT NOT NULL
  session_id INTEGER NOT NULL
  template_content TEXT
  last_sent_index INTEGER DEFAULT -1
  total_contacts INTEGER DEFAULT 0
  sent_count INTEGER DEFAULT 0
  failed_count INTEGER DEFAULT 0
  status TEXT DEFAULT 'paused'
  started_at TEXT
  updated_at TEXT DEFAULT NOW
  delay_base INTEGER DEFAULT 10
  delay_random INTEGER DEFAULT 5
  excluded_ids TEXT
  attachment_path TEXT
  send_mode TEXT DEFAULT 'caption'
table sessions
  id INTEGER PK1
  name TEXT NOT NULL
  created_at TEXT DEFAULT NOW
  status TEXT DEFAULT 'running'
  total_queries INTEGER DEFAULT 0
  completed_queries INTEGER DEFAULT 0
  keywords TEXT
  countries TEXT
  cities TEXT
  queries_json TEXT DEFAULT NULL
  grid_bbox TEXT DEFAULT NULL
  grid_cell TEXT DEFAULT NULL
  form_state TEXT DEFAULT NULL
  skipped_queries TEXT DEFAULT NULL
table smtp_accounts
  id INTEGER PK1
  name TEXT NOT NULL
  provider TEXT NOT NULL DEFAULT 'custom'
  smtp_host TEXT NOT NULL
  smtp_port INTEGER NOT NULL DEFAULT 587
  use_tls INTEGER DEFAULT 1
  use_ssl INTEGER DEFAULT 0
  email_addr TEXT NOT NULL
  password TEXT NOT NULL DEFAULT ''
  display_name TEXT DEFAULT ''
  status TEXT DEFAULT 'disconnected'
  created_at TEXT DEFAULT NOW
table templates
  id INTEGER PK1
  name TEXT NOT NULL
  content TEXT NOT NULL
  created_at TEXT DEFAULT NOW
  index sqlite_autoindex_templates_1 UNIQUE [u] (name)
table whatsapp_sends
  id INTEGER PK1
  business_id INTEGER
  session_id INTEGER
  phone TEXT
  message TEXT
  status TEXT DEFAULT 'pending'
  sent_at TEXT
  fk business_id -> businesses(id) ON DELETE SET NULL
)";
    // Each pass searches from the start again. This ends because the inserted text only has
    // lowercase now, and no other part of the layout has capital NOW. For example, "created_at
    // TEXT DEFAULT NOW" becomes that line ending in datetime('now','localtime').
    for (std::size_t at; (at = s.find("NOW")) != std::string::npos;) s.replace(at, 3, kNow);
    return s;
}

std::string templates_text() {
    std::string out;
    // The connection lives only inside the lambda. It is closed when the rows come back, and the
    // range loop keeps the returned rows alive.
    for (const Json& t : [] {
             SQLite::Database db = get_connection();
             return query_all(db, "SELECT name, content FROM templates ORDER BY id");
         }())
        out += "=== " + t["name"].get<std::string>() + "\n" + t["content"].get<std::string>() + "\n";
    return out;
}

// The table name is pasted into the SQL unquoted, so only the fixed names these tests pass belong
// here.
std::int64_t count(const std::string& table) { return raw_value("SELECT COUNT(*) FROM " + table).get<std::int64_t>(); }

TEST(Schema, FreshFileHasTheWholeLayout) {
    // The store's folder must not exist yet, so this test sees init_db create the folder, the file
    // and every table from nothing.
    ASSERT_FALSE(std::filesystem::exists(DB_PATH().parent_path()));
    init_db(true);
    EXPECT_EQ(describe_schema(), expected_schema());
    // describe_schema only prints <expression> for this index's second key. Here the stored CREATE
    // text pins down the exact normalisation of the title.
    EXPECT_EQ(raw_value("SELECT sql FROM sqlite_master WHERE name = 'idx_businesses_dup_lookup'").get<std::string>(),
              "CREATE INDEX idx_businesses_dup_lookup ON businesses(session_id, LOWER(REPLACE(title,' ','')))");
    EXPECT_EQ(raw_value("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw_value("PRAGMA foreign_keys"), 1);
    // The busy timeout is in milliseconds, so this is thirty seconds of waiting on a locked file.
    EXPECT_EQ(raw_value("PRAGMA busy_timeout"), 30000);
    EXPECT_EQ(raw_value("PRAGMA synchronous"), 1);  // NORMAL
}

// The store holds contacts, campaigns and scraped data: its folder, file and journal files are this
// user's only, also when an earlier version left them open.
TEST(Schema, TheStoreIsForThisUserOnly) {
    // Keeps the permission bits plus the setuid, setgid and sticky bits. A stat failure gives 0,
    // so a missing path fails the comparison rather than passing.
    const auto mode = [](const std::filesystem::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    init_db(true);
    // A write makes the journal file likely to exist. A checkpoint may already have removed it, so
    // its mode is only checked when present.
    raw_exec("INSERT INTO app_settings (key, value) VALUES ('k', 'v')");
    EXPECT_EQ(mode(DB_PATH().parent_path()), 0700u);
    EXPECT_EQ(mode(DB_PATH()), 0600u);
    const std::filesystem::path wal = DB_PATH().string() + "-wal";
    if (std::filesystem::exists(wal)) {
        EXPECT_EQ(mode(wal), 0600u);
    }

    // Loosens the folder and the file to group- and world-readable. The second init_db must narrow
    // both again, not only set them on creation.
    ASSERT_EQ(::chmod(DB_PATH().parent_path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(DB_PATH().c_str(), 0644), 0);
    init_db(false);
    EXPECT_EQ(mode(DB_PATH().parent_path()), 0700u);
    EXPECT_EQ(mode(DB_PATH()), 0600u);
}

TEST(Schema, SeedsTheDefaultTemplatesWordForWord) {
    init_db(true);
    // The golden file holds each seeded template as "=== name", then its content, in id order,
    // which is the format templates_text writes.
    const auto golden = (qv::test::source_dir() / "app/db_manager") / "golden" / "default_templates.txt";
    EXPECT_EQ(templates_text(), qv::test::read_file(golden));
}

TEST(Schema, SeedsOnlyIntoAnEmptyTemplateTable) {
    init_db(true);
    // A fresh store is seeded with five templates.
    ASSERT_EQ(count("templates"), 5);

    raw_exec("DELETE FROM templates");
    // A single user template makes the table non-empty, so the next init_db must add none of the
    // defaults.
    save_template("Benim şablonum", "Merhaba {firma}");
    init_db(true);
    EXPECT_EQ(count("templates"), 1) << "a single template of the user's blocks the seed";

    delete_template("Benim şablonum");
    init_db(true);
    EXPECT_EQ(count("templates"), 5) << "an emptied table is seeded again";
}

TEST(Schema, SecondRunChangesNothingButRunningSessions) {
    init_db(true);
    const std::string layout = describe_schema();
    // Each session is named after its status, so the check below can tell what each status was
    // before the second run.
    for (const char* status : {"running", "paused", "cancelled", "completed", "interrupted"})
        raw_exec("INSERT INTO sessions (name, status) VALUES (?, ?)", {status, status});

    init_db(true);
    EXPECT_EQ(describe_schema(), layout);
    EXPECT_EQ(count("templates"), 5);
    SQLite::Database db = get_connection();
    for (const Json& s : query_all(db, "SELECT name, status FROM sessions"))
        EXPECT_EQ(s["status"], s["name"] == "running" ? "interrupted" : s["name"].get<std::string>()) << s["name"];
}

TEST(Schema, MigratesAnEarlierLayoutKeepingItsData) {
    // Builds the older layout with a plain connection, without init_db. The braces close it before
    // the migration opens the file.
    std::filesystem::create_directories(DB_PATH().parent_path());
    {
        SQLite::Database old(DB_PATH().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec(R"(
            CREATE TABLE sessions (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
                created_at TEXT DEFAULT (datetime('now','localtime')), status TEXT DEFAULT 'running',
                total_queries INTEGER DEFAULT 0, completed_queries INTEGER DEFAULT 0,
                keywords TEXT, countries TEXT, cities TEXT);
            CREATE TABLE businesses (id INTEGER PRIMARY KEY AUTOINCREMENT,
                session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
                title TEXT, category TEXT, address TEXT, phone TEXT, website TEXT, rating REAL,
                reviews_count INTEGER, email TEXT, latitude REAL, longitude REAL, google_maps_link TEXT,
                place_id TEXT, raw_data TEXT, created_at TEXT DEFAULT (datetime('now','localtime')));
            CREATE TABLE templates (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE,
                content TEXT NOT NULL, created_at TEXT DEFAULT (datetime('now','localtime')));
            CREATE TABLE phone_slots (id INTEGER PRIMARY KEY AUTOINCREMENT, slot_index INTEGER NOT NULL,
                profile_dir TEXT NOT NULL, display_name TEXT, status TEXT DEFAULT 'disconnected',
                last_connected TEXT);
            CREATE TABLE send_checkpoints (id INTEGER PRIMARY KEY AUTOINCREMENT, session_type TEXT NOT NULL,
                session_id INTEGER NOT NULL, template_content TEXT, last_sent_index INTEGER DEFAULT -1,
                total_contacts INTEGER DEFAULT 0, sent_count INTEGER DEFAULT 0, failed_count INTEGER DEFAULT 0,
                status TEXT DEFAULT 'paused', started_at TEXT,
                updated_at TEXT DEFAULT (datetime('now','localtime')), delay_base INTEGER DEFAULT 10,
                delay_random INTEGER DEFAULT 5, excluded_ids TEXT, attachment_path TEXT);
            CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT);
            CREATE TABLE push_progress (session_id INTEGER PRIMARY KEY, upto_id INTEGER NOT NULL DEFAULT 0);
            INSERT INTO sessions (id, name, created_at, status, total_queries, completed_queries, keywords)
                VALUES (7, 'Eski tarama', '2023-05-01 10:00:00', 'running', 40, 12, '["kafe"]'),
                       (8, 'Bitmiş', '2023-05-02 10:00:00', 'completed', 3, 3, '[]');
            INSERT INTO businesses (id, session_id, title, phone, rating, raw_data)
                VALUES (100, 7, 'Çınar Kafe', '+90 212 555 12 34', 4.5, '{"title": "Çınar Kafe"}');
            INSERT INTO templates (name, content) VALUES ('Kendi şablonum', 'Merhaba');
            INSERT INTO phone_slots (slot_index, profile_dir) VALUES (0, '/profiles/0');
            INSERT INTO send_checkpoints (session_type, session_id) VALUES ('scraper', 7);
            INSERT INTO app_settings VALUES ('push_progress_seeded', '1');
            INSERT INTO push_progress VALUES (7, 99);
        )");
    }

    init_db(true);

    // The migrated file must match the fresh layout exactly, including column order. So new
    // columns end up after the old ones, and the missing tables and indexes are created.
    EXPECT_EQ(describe_schema(), expected_schema());
    // The old row keeps every value it had. The new columns read null, and its running status
    // becomes interrupted like any cut-off run.
    EXPECT_EQ(raw_row("SELECT * FROM sessions WHERE id = 7"),
              Json::parse(R"({"id": 7, "name": "Eski tarama", "created_at": "2023-05-01 10:00:00",
                  "status": "interrupted", "total_queries": 40, "completed_queries": 12, "keywords": "[\"kafe\"]",
                  "countries": null, "cities": null, "queries_json": null, "grid_bbox": null, "grid_cell": null,
                  "form_state": null, "skipped_queries": null})"));
    EXPECT_EQ(raw_value("SELECT status FROM sessions WHERE id = 8"), "completed");
    EXPECT_EQ(raw_row("SELECT id, session_id, title, phone, rating, raw_data FROM businesses"),
              Json::parse(R"({"id": 100, "session_id": 7, "title": "Çınar Kafe", "phone": "+90 212 555 12 34",
                  "rating": 4.5, "raw_data": "{\"title\": \"Çınar Kafe\"}"})"));
    EXPECT_EQ(raw_row("SELECT * FROM push_progress"),
              Json::parse(R"({"session_id": 7, "upto_id": 99, "rejected_at": null, "reject_reason": null})"));
    // Columns added to an existing table give old rows their default: null for proxy_id, 'caption'
    // for send_mode.
    EXPECT_EQ(raw_value("SELECT proxy_id FROM phone_slots"), nullptr);
    EXPECT_EQ(raw_value("SELECT send_mode FROM send_checkpoints"), "caption");
    EXPECT_EQ(raw_value("SELECT value FROM app_settings WHERE key = 'push_progress_seeded'"), "1");
    // The old file's own template keeps the table non-empty, so migration seeds no defaults over
    // it.
    EXPECT_EQ(count("templates"), 1);
}

TEST(Schema, MigrationFailureIsReported) {
    // A column that cannot be added is a real failure, not "the column exists already".
    std::filesystem::create_directories(DB_PATH().parent_path());
    {
        SQLite::Database old(DB_PATH().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // A view named phone_slots cannot take an added column. init_db has to raise this rather
        // than treat the failure as a column that already exists.
        old.exec("CREATE VIEW phone_slots AS SELECT 1 AS slot_index");
    }
    try {
        init_db(true);
        FAIL() << "init_db must raise";
    } catch (const SQLite::Exception& e) {
        // The raised message must name the view, so the real SQLite error reaches the caller.
        EXPECT_NE(std::string(e.what()).find("view"), std::string::npos) << e.what();
    }
}

TEST(Schema, LockedFileMakesInitFail) {
    init_db(true);
    SQLite::Database holder = get_connection();
    // BEGIN IMMEDIATE takes the write lock until holder is destroyed. The short busy timeout makes
    // init_db give up after about 20 ms instead of thirty seconds.
    holder.exec("BEGIN IMMEDIATE");
    ScopedBusyTimeout short_wait(std::chrono::milliseconds(20));
    EXPECT_THROW(init_db(true), SQLite::Exception);
}

TEST(Schema, DeletesCascadeAsDeclared) {
    init_db(true);
    raw_exec("INSERT INTO sessions (id, name) VALUES (1, 'a'), (2, 'b')");
    raw_exec("INSERT INTO businesses (id, session_id, title) VALUES (10, 1, 'x'), (11, 1, 'y'), (20, 2, 'z')");
    raw_exec("INSERT INTO pushed_records (session_id, push_key) VALUES (1, 'p1'), (2, 'p2')");
    raw_exec("INSERT INTO push_progress (session_id, upto_id) VALUES (1, 11)");
    raw_exec("INSERT INTO whatsapp_sends (business_id, session_id, phone) VALUES (20, 2, '1')");
    raw_exec("INSERT INTO imported_datasets (id, name) VALUES (5, 'liste')");
    raw_exec("INSERT INTO imported_contacts (dataset_id, telefon) VALUES (5, '1'), (5, '2')");
    raw_exec("INSERT INTO export_history (id, kind) VALUES (3, 'xlsx')");
    // biz_key gets the smallest 64-bit integer, so the cascade is also checked with a key at the
    // edge of its range.
    raw_exec("INSERT INTO export_items (export_id, biz_key, business_id) VALUES (3, -9223372036854775808, 10)");

    raw_exec("DELETE FROM sessions WHERE id = 1");
    EXPECT_EQ(raw_value("SELECT group_concat(id) FROM businesses"), "20");
    EXPECT_EQ(raw_value("SELECT group_concat(session_id) FROM pushed_records"), "2");
    // push_progress declares no foreign key, so session 1's row stays after the session is
    // deleted.
    EXPECT_EQ(raw_value("SELECT upto_id FROM push_progress WHERE session_id = 1"), 11) << "push_progress outlives";

    raw_exec("DELETE FROM businesses WHERE id = 20");
    // whatsapp_sends.business_id is ON DELETE SET NULL. The send row stays and keeps its
    // session_id, but loses the business.
    EXPECT_EQ(raw_row("SELECT business_id, session_id FROM whatsapp_sends"),
              Json::parse(R"({"business_id": null, "session_id": 2})"));

    raw_exec("DELETE FROM imported_datasets WHERE id = 5");
    EXPECT_EQ(count("imported_contacts"), 0);
    raw_exec("DELETE FROM export_history WHERE id = 3");
    EXPECT_EQ(count("export_items"), 0);
}

TEST(Schema, SecondCopyLeavesTheFirstCopysRunAlone) {
    init_db(true);
    raw_exec("INSERT INTO sessions (name, status) VALUES ('canlı tarama', 'running')");

    // Another process holds the named mutex, as the first copy of the program does.
    int ready[2], release[2];
    // ready carries one byte from child to parent, saying whether the child owns the mutex.
    // release keeps the child, and so the mutex, alive until the parent closes its end.
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        // The mutex is owned for as long as held lives, which is until _exit.
        platform::NamedMutex held;
        const char owned = held.owns() ? '1' : '0';
        (void)!::write(ready[1], &owned, 1);
        char byte;
        (void)!::read(release[0], &byte, 1);  // returns when the test closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char owned = 0;
    ASSERT_EQ(::read(ready[0], &owned, 1), 1);
    // If the child did not get the mutex, this process would count as the first copy and the test
    // would prove nothing.
    ASSERT_EQ(owned, '1');

    // With the child holding the mutex, this process is a second copy. So its init_db must leave
    // the first copy's running session alone.
    EXPECT_FALSE(platform::first_copy());
    init_db();
    EXPECT_EQ(raw_value("SELECT status FROM sessions"), "running");

    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    // waitpid also collects the child, and its exit code 0 shows it ran to the end without
    // failing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Schema, FirstCopyMarksRunsCutOffAsInterrupted) {
    init_db();
    raw_exec("INSERT INTO sessions (name, status) VALUES ('yarım kalan', 'running')");
    // No other process holds the mutex here, so this process is the first copy. Its init_db takes
    // the running session for one a crash cut off.
    ASSERT_TRUE(platform::first_copy());
    init_db();
    EXPECT_EQ(raw_value("SELECT status FROM sessions"), "interrupted");
}

}  // namespace
}  // namespace qv::db_manager
