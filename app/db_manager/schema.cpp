/*
 * Creates and migrates the SQLite store at DB_PATH() on each start, then seeds the default
 * WhatsApp templates and repairs records with empty columns. init_db makes the folder and file
 * private and opens one connection. Inside a single IMMEDIATE transaction it runs the CREATE ...
 * IF NOT EXISTS lists and appends missing columns, in this order: core tables, core added columns,
 * settings and push tables, push columns, search index, export history. After that transaction
 * commits, the seed and the repair run on their own. Each step checks before it writes, so running
 * it again on a finished file changes nothing.
 */
#include "app/db_manager/schema.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/repair.h"
#include "app/db_manager/search_index.h"
#include "app/platform/named_mutex.h"

namespace qv::db_manager {

namespace {

// Tables in their first layout. Columns that later versions added are not here: migrate() adds them to
// old and new files alike, so they always stand at the end of their table.
constexpr std::string_view kCoreSchema[] = {
    R"(CREATE TABLE IF NOT EXISTS sessions (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        created_at TEXT DEFAULT (datetime('now','localtime')),
        status TEXT DEFAULT 'running',
        total_queries INTEGER DEFAULT 0,
        completed_queries INTEGER DEFAULT 0,
        keywords TEXT,
        countries TEXT,
        cities TEXT
    ))",
    R"(CREATE TABLE IF NOT EXISTS businesses (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
        title TEXT,
        category TEXT,
        address TEXT,
        phone TEXT,
        website TEXT,
        rating REAL,
        reviews_count INTEGER,
        email TEXT,
        latitude REAL,
        longitude REAL,
        google_maps_link TEXT,
        place_id TEXT,
        raw_data TEXT,
        created_at TEXT DEFAULT (datetime('now','localtime'))
    ))",
    "CREATE INDEX IF NOT EXISTS idx_businesses_session ON businesses(session_id)",
    "CREATE INDEX IF NOT EXISTS idx_businesses_phone ON businesses(phone)",
    "CREATE INDEX IF NOT EXISTS idx_businesses_session_placeid ON businesses(session_id, place_id)",
    "CREATE INDEX IF NOT EXISTS idx_businesses_dup_lookup ON businesses(session_id, LOWER(REPLACE(title,' ','')))",
    R"(CREATE TABLE IF NOT EXISTS pushed_records (
        session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
        push_key TEXT NOT NULL,
        pushed_at TEXT DEFAULT (datetime('now','localtime')),
        PRIMARY KEY (session_id, push_key)
    ))",
    R"(CREATE TABLE IF NOT EXISTS whatsapp_sends (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        business_id INTEGER REFERENCES businesses(id) ON DELETE SET NULL,
        session_id INTEGER,
        phone TEXT,
        message TEXT,
        status TEXT DEFAULT 'pending',
        sent_at TEXT
    ))",
    R"(CREATE TABLE IF NOT EXISTS templates (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL UNIQUE,
        content TEXT NOT NULL,
        created_at TEXT DEFAULT (datetime('now','localtime'))
    ))",
    R"(CREATE TABLE IF NOT EXISTS imported_datasets (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        source_file TEXT,
        import_date TEXT DEFAULT (datetime('now','localtime')),
        column_mapping TEXT,
        row_count INTEGER DEFAULT 0
    ))",
    R"(CREATE TABLE IF NOT EXISTS imported_contacts (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        dataset_id INTEGER NOT NULL REFERENCES imported_datasets(id) ON DELETE CASCADE,
        telefon TEXT,
        firma TEXT,
        isim TEXT,
        adres TEXT,
        website TEXT,
        kategori TEXT,
        puan TEXT,
        yorum TEXT,
        email TEXT,
        raw_data TEXT,
        excluded INTEGER DEFAULT 0
    ))",
    "CREATE INDEX IF NOT EXISTS idx_imported_contacts_dataset ON imported_contacts(dataset_id)",
    R"(CREATE TABLE IF NOT EXISTS send_checkpoints (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        session_type TEXT NOT NULL,
        session_id INTEGER NOT NULL,
        template_content TEXT,
        last_sent_index INTEGER DEFAULT -1,
        total_contacts INTEGER DEFAULT 0,
        sent_count INTEGER DEFAULT 0,
        failed_count INTEGER DEFAULT 0,
        status TEXT DEFAULT 'paused',
        started_at TEXT,
        updated_at TEXT DEFAULT (datetime('now','localtime')),
        delay_base INTEGER DEFAULT 10,
        delay_random INTEGER DEFAULT 5,
        excluded_ids TEXT,
        attachment_path TEXT
    ))",
    R"(CREATE TABLE IF NOT EXISTS phone_slots (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        slot_index INTEGER NOT NULL,
        profile_dir TEXT NOT NULL,
        display_name TEXT,
        status TEXT DEFAULT 'disconnected',
        last_connected TEXT
    ))",
    R"(CREATE TABLE IF NOT EXISTS proxies (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        proxy_type TEXT NOT NULL DEFAULT 'http',
        host TEXT NOT NULL,
        port INTEGER NOT NULL,
        username TEXT DEFAULT '',
        password TEXT DEFAULT '',
        status TEXT DEFAULT 'untested',
        last_tested TEXT,
        created_at TEXT DEFAULT (datetime('now','localtime'))
    ))",
    R"(CREATE TABLE IF NOT EXISTS smtp_accounts (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        provider TEXT NOT NULL DEFAULT 'custom',
        smtp_host TEXT NOT NULL,
        smtp_port INTEGER NOT NULL DEFAULT 587,
        use_tls INTEGER DEFAULT 1,
        use_ssl INTEGER DEFAULT 0,
        email_addr TEXT NOT NULL,
        password TEXT NOT NULL DEFAULT '',
        display_name TEXT DEFAULT '',
        status TEXT DEFAULT 'disconnected',
        created_at TEXT DEFAULT (datetime('now','localtime'))
    ))",
    R"(CREATE TABLE IF NOT EXISTS email_templates (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL UNIQUE,
        subject TEXT NOT NULL DEFAULT '',
        content TEXT NOT NULL,
        created_at TEXT DEFAULT (datetime('now','localtime'))
    ))",
    R"(CREATE TABLE IF NOT EXISTS email_send_checkpoints (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        session_type TEXT NOT NULL,
        session_id INTEGER NOT NULL,
        smtp_account_id INTEGER NOT NULL,
        subject_template TEXT,
        body_template TEXT,
        last_sent_index INTEGER DEFAULT -1,
        total_contacts INTEGER DEFAULT 0,
        sent_count INTEGER DEFAULT 0,
        failed_count INTEGER DEFAULT 0,
        status TEXT DEFAULT 'paused',
        delay_base INTEGER DEFAULT 10,
        delay_random INTEGER DEFAULT 5,
        excluded_ids TEXT,
        attachment_paths TEXT,
        started_at TEXT,
        updated_at TEXT DEFAULT (datetime('now','localtime'))
    ))",
};

// Tables created after the core columns are migrated; push_progress must exist before
// kAddedPushColumns is applied to it.
constexpr std::string_view kSettingsAndPushSchema[] = {
    R"(CREATE TABLE IF NOT EXISTS app_settings (
        key TEXT PRIMARY KEY,
        value TEXT
    ))",
    R"(CREATE TABLE IF NOT EXISTS push_progress (
        session_id INTEGER PRIMARY KEY,
        upto_id INTEGER NOT NULL DEFAULT 0
    ))",
};

// Export history tables: each export_items row is keyed by (export_id, biz_key), and deleting its
// export_history row removes it through the cascade.
constexpr std::string_view kExportHistorySchema[] = {
    R"(CREATE TABLE IF NOT EXISTS export_history (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        created_at TEXT DEFAULT (datetime('now','localtime')),
        kind TEXT NOT NULL,
        session_ids TEXT,
        formats TEXT,
        files TEXT,
        record_count INTEGER DEFAULT 0,
        key_count INTEGER DEFAULT 0,
        keyless_count INTEGER DEFAULT 0,
        summary TEXT,
        options_json TEXT,
        options_ver INTEGER DEFAULT 0
    ))",
    R"(CREATE TABLE IF NOT EXISTS export_items (
        export_id INTEGER NOT NULL REFERENCES export_history(id) ON DELETE CASCADE,
        biz_key INTEGER NOT NULL,
        business_id INTEGER,
        PRIMARY KEY (export_id, biz_key)
    ) WITHOUT ROWID)",
    "CREATE INDEX IF NOT EXISTS idx_export_history_kind ON export_history(kind)",
};

// One column to append with ALTER TABLE ADD COLUMN.
struct AddedColumn {
    std::string_view table;
    std::string_view column;
    // Everything after the column name in the ALTER, such as its type and default.
    std::string_view declaration;
};

// Columns added after the first layout, in the order they are appended.
constexpr AddedColumn kAddedColumns[] = {
    {"phone_slots", "proxy_id", "INTEGER DEFAULT NULL"},
    {"send_checkpoints", "send_mode", "TEXT DEFAULT 'caption'"},
    {"sessions", "queries_json", "TEXT DEFAULT NULL"},
    {"sessions", "grid_bbox", "TEXT DEFAULT NULL"},
    {"sessions", "grid_cell", "TEXT DEFAULT NULL"},
    {"sessions", "form_state", "TEXT DEFAULT NULL"},
    {"sessions", "skipped_queries", "TEXT DEFAULT NULL"},
    {"email_send_checkpoints", "recipient_ids", "TEXT DEFAULT NULL"},
};

// Applied only after kSettingsAndPushSchema has created push_progress.
constexpr AddedColumn kAddedPushColumns[] = {
    {"push_progress", "rejected_at", "REAL"},
    {"push_progress", "reject_reason", "TEXT"},
};

// Runs the statements in array order and stops at the first one that throws, leaving the rest
// unrun.
template <std::size_t N>
void run_all(SQLite::Database& db, const std::string_view (&statements)[N]) {
    // SQLiteCpp's exec takes a NUL-terminated string, which a string_view does not promise, so
    // each statement is copied first.
    for (std::string_view sql : statements) db.exec(std::string(sql));
}

// True when the table has a column of that name. A table that does not exist gives no rows and
// reads as lacking the column, so the ALTER that follows it throws.
bool has_column(SQLite::Database& db, std::string_view table, std::string_view column) {
    SQLite::Statement stmt(db, "SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    stmt.bind(1, std::string(table));
    stmt.bind(2, std::string(column));
    // executeStep returns true only when a row came back, meaning the column exists.
    return stmt.executeStep();
}

// Adds the columns a file lacks. Only absent columns are added, so any failure here is real
// (locked, full disk, I/O) and reaches the caller.
template <std::size_t N>
void add_missing_columns(SQLite::Database& db, const AddedColumn (&columns)[N]) {
    for (const AddedColumn& c : columns) {
        // Skipping columns already present lets every start run the whole list again without an
        // error for a duplicate column.
        if (has_column(db, c.table, c.column)) continue;
        // For example {"phone_slots", "proxy_id", "INTEGER DEFAULT NULL"} runs "ALTER TABLE
        // phone_slots ADD COLUMN proxy_id INTEGER DEFAULT NULL".
        db.exec("ALTER TABLE " + std::string(c.table) + " ADD COLUMN " + std::string(c.column) + " " +
                std::string(c.declaration));
    }
}

// Seeds only an empty templates table. A user who keeps even one template gets no defaults back,
// while one who deletes them all gets the five again on the next start.
void seed_default_templates() {
    run_write([](SQLite::Database& db) {
        if (query_value(db, "SELECT COUNT(*) FROM templates").get<std::int64_t>() > 0) return;
        // templates.name is UNIQUE, so INSERT OR IGNORE skips any name already present instead of
        // failing the seed.
        for (const DefaultTemplate& t : DEFAULT_TEMPLATES)
            execute(db, "INSERT OR IGNORE INTO templates (name, content) VALUES (?, ?)", {t.name, t.content});
    });
}

}  // namespace

// Seeded in this order; the braced names inside the contents are spelled like the
// imported_contacts columns (firma, adres, website, puan, yorum, kategori, telefon).
const DefaultTemplate DEFAULT_TEMPLATES[5] = {
    {"🎯 Genel Tanıtım",
     "Merhaba {firma} 👋\n"
     "\n"
     "Google Maps üzerinden işletmenize ulaştım ve size özel bir teklifimiz olduğunu paylaşmak istedim.\n"
     "\n"
     "📍 Adresiniz: {adres}\n"
     "🌐 Web siteniz: {website}\n"
     "\n"
     "Detaylı bilgi almak ister misiniz? Yanıt vermeniz yeterli!\n"
     "\n"
     "İyi çalışmalar 🙏"},
    {"⭐ Yüksek Puanlı İşletme",
     "Sayın {firma} yetkilileri,\n"
     "\n"
     "Google'da {puan} yıldız ile öne çıkan işletmenizi fark ettik. Bu başarınızı daha da büyütmek için dijital çözümlerimizi sizinle paylaşmak istiyoruz.\n"
     "\n"
     "📊 {yorum} değerlendirme ile sektörünüzde güçlü bir konumdasınız.\n"
     "📍 {adres}\n"
     "\n"
     "Ücretsiz danışmanlık için bize ulaşabilirsiniz.\n"
     "\n"
     "Saygılarımızla 🤝"},
    {"🛒 Ürün / Hizmet Teklifi",
     "Merhaba {firma},\n"
     "\n"
     "Size {kategori} sektöründe büyük avantaj sağlayacak bir çözümümüz var!\n"
     "\n"
     "✅ Hızlı kurulum\n"
     "✅ Uygun fiyat\n"
     "✅ 7/24 destek\n"
     "\n"
     "📞 Mevcut numaranız: {telefon}\n"
     "📍 Konum: {adres}\n"
     "\n"
     "Teklif almak için bu mesajı yanıtlayabilirsiniz.\n"
     "\n"
     "Teşekkürler 😊"},
    {"🌐 Web Sitesi / SEO",
     "Merhaba {firma} 👋\n"
     "\n"
     "Google aramasında \"{kategori}\" için {adres} bölgesinde sizi bulduk.\n"
     "\n"
     "🔎 Web sitenizi ({website}) analiz ettik ve organik trafiğinizi ciddi oranda artırabilecek fırsatlar tespit ettik.\n"
     "\n"
     "📈 SEO optimizasyonu\n"
     "🖥️ Web tasarım yenileme\n"
     "📢 Google Ads yönetimi\n"
     "\n"
     "Ücretsiz analiz raporu için yanıt verin!\n"
     "\n"
     "İyi günler 🌟"},
    {"🤝 İş Birliği Teklifi",
     "Sayın {firma},\n"
     "\n"
     "{kategori} alanında faaliyet gösteren işletmenizle iş birliği yapmak istiyoruz.\n"
     "\n"
     "Karşılıklı fayda sağlayacak bir ortaklık modelimiz mevcut.\n"
     "\n"
     "📍 {adres}\n"
     "⭐ Google Puanı: {puan} ({yorum} yorum)\n"
     "\n"
     "Görüşmek için uygun olduğunuz bir zaman belirtir misiniz?\n"
     "\n"
     "Saygılarımla 🙏"},
};

// Has no transaction of its own: the statements join whatever the caller's connection has open.
void ensure_export_history_schema(SQLite::Database& conn) { run_all(conn, kExportHistorySchema); }

// Decides the first-copy question with platform::first_copy().
void init_db() { init_db(platform::first_copy()); }

namespace {

// The store holds the user's contacts, campaigns and scraped data: its folder and files are for this user
// only. The file is made 0600 before SQLite first opens it, so its journal files take that mode too.
void make_store_private(const std::filesystem::path& db) {
    // When paths::make_private_dir reports failure, the folder is still made with
    // create_directories, which throws if it cannot, so the open below always has a folder.
    if (!paths::make_private_dir(db.parent_path())) std::filesystem::create_directories(db.parent_path());
    // The 0600 mode applies only when this call creates the file; an existing file keeps its mode
    // until the chmod below. The descriptor is closed at once, and a failed open is not checked
    // here.
    if (const int fd = ::open(db.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR); fd >= 0) ::close(fd);
    // Applied to the main file and both journal names; the chmod results are discarded, so a
    // journal file that does not exist yet causes no error.
    for (const char* suffix : {"", "-wal", "-shm"}) (void)::chmod((db.string() + suffix).c_str(), S_IRUSR | S_IWUSR);
}

}  // namespace

// The steps inside the braces share one connection and one transaction; the seed and the repair
// run after it has committed and the connection has gone out of scope.
void init_db(bool first_copy) {
    make_store_private(DB_PATH());
    {
        SQLite::Database db = get_connection();
        // get_connection switches to WAL once per process; a file made afresh here is switched too.
        db.exec("PRAGMA journal_mode=WAL");
        // IMMEDIATE takes the write lock at BEGIN. If anything below throws before commit, the
        // Transaction destructor rolls back, so a file is either fully migrated or left as it was.
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        // Core tables come first, because the ALTERs below need their tables to exist.
        run_all(db, kCoreSchema);
        add_missing_columns(db, kAddedColumns);
        if (first_copy) {
            // Runs cut off by the end of their process. A failure here must not stop the start.
            try {
                // Only the first copy runs this, because a second copy would mark the first copy's
                // live runs as interrupted.
                db.exec("UPDATE sessions SET status = 'interrupted' WHERE status = 'running'");
            } catch (const SQLite::Exception&) {
            }
        }
        run_all(db, kSettingsAndPushSchema);
        // This comes after push_progress is created, since has_column on an absent table reports
        // false and the ALTER would then throw.
        add_missing_columns(db, kAddedPushColumns);
        // Only the index and its triggers: the records already stored are indexed after the start.
        search_index::ensure(db);
        // The export history creates its tables again before its first use.
        try {
            // A failure here is swallowed, so the rest of the schema still commits.
            ensure_export_history_schema(db);
        } catch (const SQLite::Exception&) {
        }
        // Commits everything from the core tables to the export tables in one go.
        tx.commit();
    }
    // Runs through its own run_write call outside the schema transaction, and an exception from it
    // leaves init_db.
    seed_default_templates();
    // A damaged record must not keep the program from starting: the failure is logged and the next
    // start tries again.
    try {
        // With no session given it repairs the whole database, committing page by page.
        repair_empty_records();
    } catch (const std::exception& e) {
        // Logged only: whatever pages the repair had already committed stay.
        logs::diag_block("DB_REPAIR", std::string("Repairing empty records failed: ") + e.what());
    }
}

}  // namespace qv::db_manager
