/*
 * Creates and upgrades the campaign tables once per database path, and provides the helpers the
 * store's queries rely on. ensure_schema runs the create script, adds the columns an older file
 * lacks and builds the two extra indexes, all inside one write transaction. A process-wide
 * SchemaState guards this: a lock-free check of the last recorded path comes first, then a recheck
 * under the lock. The path is recorded and the run counted only after the transaction returns, so
 * a failing run records nothing and the next call tries again.
 */
#include "app/whatsapp_api/store/schema.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>

#include "app/db_manager/connection.h"
#include "app/whatsapp_api/store/detail.h"

namespace qv::whatsapp_api::store {

namespace {

// Every statement uses IF NOT EXISTS, so running it on an existing file changes nothing. Columns
// missing from a table that already exists are not added by it, which is why ensure_schema adds
// them afterwards.
constexpr const char* kCreateScript = R"sql(
CREATE TABLE IF NOT EXISTS wa_campaigns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    uuid TEXT NOT NULL UNIQUE,
    name TEXT,
    mode TEXT NOT NULL DEFAULT 'template' CHECK (mode IN ('template', 'freeform')),
    phone_number_ids TEXT,
    template_name TEXT,
    template_language TEXT,
    template_id TEXT,
    template_json TEXT,
    param_mapping TEXT,
    header_media TEXT,
    freeform_text TEXT,
    source_type TEXT,
    source_id INTEGER,
    source_name TEXT,
    rate_per_min INTEGER,
    daily_cap INTEGER,
    schedule_json TEXT,
    status TEXT NOT NULL DEFAULT 'running',
    pause_reason TEXT,
    is_test INTEGER NOT NULL DEFAULT 0,
    created_at TEXT,
    started_at TEXT,
    finished_at TEXT,
    last_sync_at TEXT,
    total INTEGER DEFAULT 0,
    sent INTEGER DEFAULT 0,
    delivered INTEGER DEFAULT 0,
    read_count INTEGER DEFAULT 0,
    failed INTEGER DEFAULT 0,
    skipped INTEGER DEFAULT 0,
    credits_used REAL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS wa_campaign_recipients (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    campaign_id INTEGER NOT NULL,
    seq INTEGER NOT NULL,
    contact_ref TEXT,
    phone_e164 TEXT,
    display_name TEXT,
    extra_json TEXT,
    params_json TEXT,
    status TEXT NOT NULL DEFAULT 'queued',
    skip_reason TEXT,
    idempotency_key TEXT UNIQUE,
    wamid TEXT,
    phone_number_id TEXT,
    http_status INTEGER,
    error_code TEXT,
    error_message TEXT,
    meta_code INTEGER,
    attempts INTEGER DEFAULT 0,
    queued_at TEXT,
    last_attempt_at TEXT,
    sent_at TEXT,
    delivered_at TEXT,
    read_at TEXT,
    failed_at TEXT,
    cloned_to INTEGER,
    defer_until TEXT
);
CREATE INDEX IF NOT EXISTS ix_wa_rcp_campaign_status ON wa_campaign_recipients (campaign_id, status);
CREATE INDEX IF NOT EXISTS ix_wa_rcp_campaign_seq ON wa_campaign_recipients (campaign_id, seq);
CREATE INDEX IF NOT EXISTS ix_wa_rcp_wamid ON wa_campaign_recipients (wamid);
CREATE INDEX IF NOT EXISTS ix_wa_rcp_phone ON wa_campaign_recipients (phone_e164);
CREATE INDEX IF NOT EXISTS ix_wa_rcp_sent_at ON wa_campaign_recipients (sent_at);
CREATE TABLE IF NOT EXISTS wa_optout_cache (
    phone_e164 TEXT PRIMARY KEY,
    opted_out_at TEXT,
    reason TEXT,
    synced_at TEXT
);
CREATE TABLE IF NOT EXISTS wa_inbound_last_seen (
    phone_e164 TEXT NOT NULL,
    phone_number_id TEXT NOT NULL,
    last_inbound_at TEXT,
    PRIMARY KEY (phone_e164, phone_number_id)
);
CREATE TABLE IF NOT EXISTS wa_templates_cache (
    id TEXT PRIMARY KEY,
    name TEXT,
    language TEXT,
    category TEXT,
    status TEXT,
    waba_id TEXT,
    quality_score TEXT,
    rejected_reason TEXT,
    components_json TEXT,
    header_media_json TEXT,
    synced_at TEXT
);
CREATE TABLE IF NOT EXISTS wa_exclusions (
    source_type TEXT NOT NULL,
    source_id INTEGER NOT NULL,
    contact_id TEXT NOT NULL,
    PRIMARY KEY (source_type, source_id, contact_id)
);
)sql";

// The daily count and the send history look up rows without a send time (an "unknown" row counts from its
// last attempt) by that attempt's time; only consumed rows without sent_at are in it, so it stays small.
constexpr const char* kUnsentAttemptIndex =
    "CREATE INDEX IF NOT EXISTS ix_wa_rcp_unsent_attempt ON wa_campaign_recipients (last_attempt_at) "
    "WHERE sent_at IS NULL AND status IN ('sent', 'delivered', 'read', 'unknown')";

// The daily count of one sending number reads only this index: its sends of the day in sent_at order, with
// the status and campaign it filters on.
constexpr const char* kNumberSentIndex =
    "CREATE INDEX IF NOT EXISTS ix_wa_rcp_number_sent ON wa_campaign_recipients "
    "(phone_number_id, sent_at, status, campaign_id)";

std::set<std::string> column_names(SQLite::Database& db, const char* table) {
    std::set<std::string> names;
    for (const Json& c : db_manager::query_all(db, "SELECT name FROM pragma_table_info(?)", {table}))
        names.insert(c["name"].get<std::string>());
    return names;
}

// The table, column and type are pasted into the statement text, and every caller here passes
// literals. A column already in `have` is left alone, so repeated runs add nothing.
void add_missing_column(SQLite::Database& db, const std::set<std::string>& have, const char* table,
                        const char* column, const char* type) {
    if (have.count(column)) return;
    db.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + type);
}

struct SchemaState {
    std::mutex lock;
    // Every path recorded so far; never shrinks, so a pointer read without the lock stays valid.
    std::deque<std::string> paths;
    // Points at the deque's newest entry. emplace_back on a std::deque keeps references to earlier
    // elements valid, so a pointer loaded before a later record still names a live string.
    std::atomic<const std::string*> recorded{nullptr};
    std::atomic<std::uint64_t> creations{0};
};

// A function-local static is built once, thread-safely, on first use.
SchemaState& schema_state() {
    static SchemaState state;
    return state;
}

}  // namespace

std::string now_iso(const Clock& clock) { return local_timestamp(clock.now()); }

void ensure_schema() {
    SchemaState& state = schema_state();
    const std::filesystem::path db_path = db_manager::DB_PATH();
    const std::string path = db_path.string();
    // The acquire load pairs with the release store at the end, so a thread that sees the pointer
    // also sees the whole string.
    if (const std::string* done = state.recorded.load(std::memory_order_acquire); done && *done == path) return;

    std::lock_guard lock(state.lock);
    // Checked again under the lock: another thread may have finished this path while this one
    // waited.
    if (const std::string* done = state.recorded.load(std::memory_order_acquire); done && *done == path) return;
    // SQLite does not create missing folders, so the file could not be opened without this.
    std::filesystem::create_directories(db_path.parent_path());
    db_manager::run_write([](SQLite::Database& db) {
        db.exec(kCreateScript);
        // Read after the create script, so on a new file both added columns already exist and only
        // older files get ALTER TABLE.
        const auto recipients = column_names(db, "wa_campaign_recipients");
        add_missing_column(db, recipients, "wa_campaign_recipients", "cloned_to", "INTEGER");
        add_missing_column(db, recipients, "wa_campaign_recipients", "defer_until", "TEXT");
        add_missing_column(db, column_names(db, "wa_templates_cache"), "wa_templates_cache", "header_media_json",
                           "TEXT");
        db.exec(kUnsentAttemptIndex);
        // `recipients` was read before the columns were added, and phone_number_id is never added
        // here. A table without that column skips this index instead of failing the transaction.
        if (recipients.contains("phone_number_id")) db.exec(kNumberSentIndex);
        db.exec("CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT)");
    });
    state.creations.fetch_add(1, std::memory_order_relaxed);
    // Only the most recent path is compared: for paths A, then B, then A again, the creation runs
    // three times and the deque gains three entries.
    state.recorded.store(&state.paths.emplace_back(path), std::memory_order_release);
}

namespace detail {

std::uint64_t schema_creations() { return schema_state().creations.load(); }

std::string consumed_sql_list() {
    std::string out;
    // For CONSUMED this gives 'sent', 'delivered', 'read', 'unknown': each item quoted and
    // comma-separated, with no comma before the first, in the form an SQL IN list takes.
    for (std::string_view s : CONSUMED) out += (out.empty() ? "'" : ", '") + std::string(s) + "'";
    return out;
}

}  // namespace detail

}  // namespace qv::whatsapp_api::store
