#pragma once
// bot.db: where it lies, how a connection is opened, and the small tools every store operation uses.
//
// Every store operation opens its own connection, runs as one transaction and closes the connection
// before it returns; database errors reach the caller as SQLite::Exception.
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::db_manager {

// data_dir()/bot.db; follows LOCALAPPDATA at the time of the call.
std::filesystem::path DB_PATH();

// A new connection to DB_PATH(): 30 s busy timeout, WAL (set once per process), synchronous=NORMAL,
// foreign keys on, watched for changes of business rows (change_watch.h; its WAL hook also runs the
// automatic checkpoint at SQLite's 1000 pages, so do not set wal_autocheckpoint on it), with the search's
// SQL function (search_term.h). The caller owns it; it closes when destroyed.
SQLite::Database get_connection();

// Closes the connections kept open between operations (each thread's insert connection and the idle
// one that spares every close a checkpoint); the next operation opens them again. Call it before bot.db
// is deleted or replaced: an open connection would keep writing to the old file.
void close_kept_connections();

// The wait for a locked database, 30 s. Tests shorten it with ScopedBusyTimeout.
std::chrono::milliseconds busy_timeout();

// Test seam: connections opened while this lives wait `timeout` for a lock instead of 30 s.
class ScopedBusyTimeout {
public:
    explicit ScopedBusyTimeout(std::chrono::milliseconds timeout);
    ~ScopedBusyTimeout();
    ScopedBusyTimeout(const ScopedBusyTimeout&) = delete;
    ScopedBusyTimeout& operator=(const ScopedBusyTimeout&) = delete;

private:
    std::chrono::milliseconds previous_;
};

// ---- rows and parameters -------------------------------------------------------------------------

// The statement's current row as an object keyed by column name, in column order:
// INTEGER -> int64, REAL -> double, TEXT -> string, NULL -> null (a BLOB reads as its bytes).
Json row_to_json(SQLite::Statement& stmt);

// Binds a value to the 1-based parameter `index`: null, bool (0/1), integers, floats and strings.
// Containers and integers beyond int64 throw std::invalid_argument: they need converting first.
void bind_json(SQLite::Statement& stmt, int index, const Json& value);
// A stored value as text: null empty, anything else as the store prints it.
inline std::string text_of(const Json& value) { return value.is_null() ? std::string() : pyjson::text_form(value); }

using Params = std::vector<Json>;

// Runs `sql` with bound parameters and returns every row / the first row.
std::vector<Json> query_all(SQLite::Database& db, std::string_view sql, const Params& params = {});
std::optional<Json> query_one(SQLite::Database& db, std::string_view sql, const Params& params = {});
// The first column of the first row (null when there is no row).
Json query_value(SQLite::Database& db, std::string_view sql, const Params& params = {});
// Runs a statement that returns no rows; the number of rows it changed.
int execute(SQLite::Database& db, std::string_view sql, const Params& params = {});
// Runs an INSERT; the new row's id.
std::int64_t insert(SQLite::Database& db, std::string_view sql, const Params& params = {});

// ---- operations ----------------------------------------------------------------------------------

namespace detail {

// This thread's connection to DB_PATH() kept between operations, with its prepared statements. It is
// opened on first use, again when DB_PATH() or the busy timeout changed, and closed when its thread ends
// or by close_kept_connections(). Every use still runs as its own transaction.
class KeptConnection {
public:
    SQLite::Database& db() { return *db_; }
    // The statement prepared once for `sql`, reset and its parameters cleared.
    SQLite::Statement& statement(const std::string& sql);

private:
    friend class KeptConnectionUse;
    friend void qv::db_manager::close_kept_connections();
    void close();

    std::mutex lock_;  // held while its thread uses it, and while another thread closes it
    std::string path_;
    std::chrono::milliseconds timeout_{};
    std::optional<SQLite::Database> db_;
    std::map<std::string, SQLite::Statement, std::less<>> statements_;  // closed before db_
};

// Holds this thread's kept connection, open for the current DB_PATH(), for the life of the object.
class KeptConnectionUse {
public:
    KeptConnectionUse();
    KeptConnectionUse(const KeptConnectionUse&) = delete;
    KeptConnectionUse& operator=(const KeptConnectionUse&) = delete;
    KeptConnection* operator->() const { return conn_; }

private:
    KeptConnection* conn_;
    std::unique_lock<std::mutex> hold_;
};

template <class Fn>
auto run_in_transaction(SQLite::TransactionBehavior behavior, Fn&& fn) -> std::invoke_result_t<Fn, SQLite::Database&> {
    SQLite::Database db = get_connection();
    SQLite::Transaction tx(db, behavior);  // rolls back unless committed
    if constexpr (std::is_void_v<std::invoke_result_t<Fn, SQLite::Database&>>) {
        std::forward<Fn>(fn)(db);
        tx.commit();
    } else {
        auto result = std::forward<Fn>(fn)(db);
        tx.commit();
        return result;
    }
}
}  // namespace detail

// Runs `fn(db)` as one read transaction on a new connection (one consistent snapshot) and returns its
// result.
template <class Fn>
auto run_read(Fn&& fn) -> std::invoke_result_t<Fn, SQLite::Database&> {
    return detail::run_in_transaction(SQLite::TransactionBehavior::DEFERRED, std::forward<Fn>(fn));
}

// Runs `fn(db)` as one write transaction on a new connection: the write lock is taken at the start
// (waiting up to the busy timeout), committed when `fn` returns and rolled back when it throws.
template <class Fn>
auto run_write(Fn&& fn) -> std::invoke_result_t<Fn, SQLite::Database&> {
    return detail::run_in_transaction(SQLite::TransactionBehavior::IMMEDIATE, std::forward<Fn>(fn));
}

}  // namespace qv::db_manager
