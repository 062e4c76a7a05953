#include "app/db_manager/change_watch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace qv::db_manager::detail {

namespace {

// SQLite's own automatic checkpoint size, which setting a WAL hook switches off.
constexpr int kAutoCheckpointPages = 1000;

std::atomic<std::uint64_t> generation{0};
std::atomic<std::uint64_t> new_files{0};
std::atomic<int> unsettled{0};
std::atomic<std::int64_t> learnt_id{0};

thread_local int unsearched_depth = 0;
// This thread's connections whose open transaction rewrote a business row. A connection stays on the
// thread that opened it, and so do its hooks.
thread_local std::vector<sqlite3*> rewriting;

void begin_rewrite(sqlite3* db) {
    generation.fetch_add(1);
    if (std::find(rewriting.begin(), rewriting.end(), db) != rewriting.end()) return;
    rewriting.push_back(db);
    unsettled.fetch_add(1);
}

// After the commit (or rollback) is final, so that a reader that saw the old generation also saw the old
// rows.
void settle(sqlite3* db) {
    const auto it = std::find(rewriting.begin(), rewriting.end(), db);
    if (it == rewriting.end()) return;
    rewriting.erase(it);
    generation.fetch_add(1);
    unsettled.fetch_sub(1);
}

void on_row_change(void* db, int op, const char*, const char* table, sqlite3_int64 rowid) {
    if (std::strcmp(table, "businesses") != 0) return;
    if (op == SQLITE_INSERT && rowid > learnt_id.load()) return;  // an append
    if (op == SQLITE_UPDATE && unsearched_depth > 0) return;
    begin_rewrite(static_cast<sqlite3*>(db));
}

void on_rollback(void* db) { settle(static_cast<sqlite3*>(db)); }

// Runs after the commit, with the write lock released.
int on_wal_commit(void*, sqlite3* db, const char* name, int frames) {
    settle(db);
    if (frames >= kAutoCheckpointPages) sqlite3_wal_checkpoint(db, name);
    return SQLITE_OK;
}

}  // namespace

void watch_connection(sqlite3* db) {
    sqlite3_update_hook(db, on_row_change, db);
    sqlite3_rollback_hook(db, on_rollback, db);
    // Replaces the automatic checkpoint, which on_wal_commit runs in its place.
    sqlite3_wal_hook(db, on_wal_commit, nullptr);
}

void note_new_file() {
    new_files.fetch_add(1);
    generation.fetch_add(1);
}

std::uint64_t new_file_count() { return new_files.load(); }

RewriteStamp rewrite_stamp() {
    // Unsettled first: a rewrite that starts in between moves the generation the caller compares later.
    const bool settled = unsettled.load() == 0;
    return {generation.load(), settled};
}

void note_learnt_id(std::int64_t id) {
    std::int64_t seen = learnt_id.load();
    while (id > seen && !learnt_id.compare_exchange_weak(seen, id)) {
    }
}

ColumnsUnsearched::ColumnsUnsearched() { ++unsearched_depth; }
ColumnsUnsearched::~ColumnsUnsearched() { --unsearched_depth; }

}  // namespace qv::db_manager::detail
