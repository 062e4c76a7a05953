#include "app/db_manager/connection.h"

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/paths.h"
#include "app/db_manager/change_watch.h"
#include "app/db_manager/search_term.h"

namespace qv::db_manager {

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{30000};

// The journal mode is stored in the file, so one switch per process is enough.
std::atomic<bool> wal_done{false};
std::atomic<std::chrono::milliseconds::rep> busy_timeout_ms{kBusyTimeout.count()};

// One idle connection stays open for the life of the process. While it is open, closing an
// operation's connection is never the last close, so SQLite neither checkpoints and syncs on every
// close nor rebuilds the WAL index from the whole WAL when the next operation opens. It runs no
// statements and holds no lock while idle.
struct Keeper {
    std::mutex mutex;
    std::unique_ptr<SQLite::Database> db;
    std::string path;
};
// Never destroyed: threads may still close connections while statics are torn down.
Keeper& keeper() {
    static auto* instance = new Keeper;
    return *instance;
}

void keep_open(const std::string& path) {
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    if (k.db && k.path == path) return;
    k.db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE);
    k.path = path;
}

// Every thread's kept connection, for close_kept_connections(); never destroyed, like the keeper.
struct KeptRegistry {
    std::mutex mutex;
    std::vector<detail::KeptConnection*> connections;
};
KeptRegistry& kept_registry() {
    static auto* instance = new KeptRegistry;
    return *instance;
}

// The thread's kept connection, registered while the thread lives.
struct ThreadKept {
    ThreadKept() {
        KeptRegistry& r = kept_registry();
        std::lock_guard lock(r.mutex);
        r.connections.push_back(&conn);
    }
    ~ThreadKept() {
        KeptRegistry& r = kept_registry();
        std::lock_guard lock(r.mutex);
        std::erase(r.connections, &conn);
    }
    detail::KeptConnection conn;
};

// After a checkpoint the WAL is reused from its start; this cuts it back so one large write does not
// leave a file of that size behind.
constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit=67108864";

SQLite::Statement prepare(SQLite::Database& db, std::string_view sql, const Params& params) {
    SQLite::Statement stmt(db, std::string(sql));
    for (std::size_t i = 0; i < params.size(); ++i) bind_json(stmt, static_cast<int>(i + 1), params[i]);
    return stmt;
}

}  // namespace

std::filesystem::path DB_PATH() { return paths::data_dir() / "bot.db"; }

std::chrono::milliseconds busy_timeout() { return std::chrono::milliseconds(busy_timeout_ms.load()); }

ScopedBusyTimeout::ScopedBusyTimeout(std::chrono::milliseconds timeout) : previous_(busy_timeout()) {
    busy_timeout_ms.store(timeout.count());
}

ScopedBusyTimeout::~ScopedBusyTimeout() { busy_timeout_ms.store(previous_.count()); }

SQLite::Database get_connection() {
    const int timeout_ms = static_cast<int>(busy_timeout().count());
    const std::string path = DB_PATH().string();
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, timeout_ms);
    if (!existed) detail::note_new_file();
    detail::watch_connection(db.getHandle());
    db.check(search_term::add_sql_function(db.getHandle()));
    db.exec("PRAGMA busy_timeout=" + std::to_string(timeout_ms));
    if (!wal_done.load(std::memory_order_acquire)) {
        db.exec("PRAGMA journal_mode=WAL");
        wal_done.store(true, std::memory_order_release);
    }
    keep_open(path);
    db.exec(kJournalSizeLimit);
    db.exec("PRAGMA synchronous=NORMAL");
    db.exec("PRAGMA foreign_keys=ON");
    return db;
}

void close_kept_connections() {
    {
        KeptRegistry& r = kept_registry();
        std::lock_guard lock(r.mutex);
        for (detail::KeptConnection* conn : r.connections) {
            std::lock_guard hold(conn->lock_);
            conn->close();
        }
    }
    Keeper& k = keeper();
    std::lock_guard lock(k.mutex);
    k.db.reset();
    k.path.clear();
}

namespace detail {

SQLite::Statement& KeptConnection::statement(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) it = statements_.emplace(sql, SQLite::Statement(*db_, sql)).first;
    SQLite::Statement& stmt = it->second;
    stmt.tryReset();  // reports the last step's failure, which has been raised already
    stmt.clearBindings();
    return stmt;
}

void KeptConnection::close() {
    statements_.clear();
    db_.reset();
}

KeptConnectionUse::KeptConnectionUse() {
    thread_local ThreadKept kept;
    conn_ = &kept.conn;
    hold_ = std::unique_lock(conn_->lock_);
    const std::string path = DB_PATH().string();
    if (!conn_->db_ || conn_->path_ != path || conn_->timeout_ != busy_timeout()) {
        conn_->close();
        conn_->db_.emplace(get_connection());
        conn_->path_ = path;
        conn_->timeout_ = busy_timeout();
    }
}

}  // namespace detail

Json row_to_json(SQLite::Statement& stmt) {
    Json row = Json::object();
    const int count = stmt.getColumnCount();
    for (int i = 0; i < count; ++i) {
        const SQLite::Column column = stmt.getColumn(i);
        Json& value = row[column.getName()];
        switch (column.getType()) {
            case SQLITE_INTEGER:
                value = column.getInt64();
                break;
            case SQLITE_FLOAT:
                value = column.getDouble();
                break;
            case SQLITE_TEXT:
            case SQLITE_BLOB:
                value = column.getString();
                break;
            default:
                value = nullptr;
                break;
        }
    }
    return row;
}

void bind_json(SQLite::Statement& stmt, int index, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            stmt.bind(index);
            break;
        case Json::value_t::boolean:
            stmt.bind(index, static_cast<std::int64_t>(value.get<bool>() ? 1 : 0));
            break;
        case Json::value_t::number_integer:
            stmt.bind(index, value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned: {
            const auto v = value.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw std::invalid_argument("integer parameter " + std::to_string(v) + " is beyond SQLite's range");
            stmt.bind(index, static_cast<std::int64_t>(v));
            break;
        }
        case Json::value_t::number_float:
            stmt.bind(index, value.get<double>());
            break;
        case Json::value_t::string:
            stmt.bind(index, value.get_ref<const std::string&>());
            break;
        default:
            throw std::invalid_argument(std::string("cannot bind a JSON ") + value.type_name() + " as a parameter");
    }
}

std::vector<Json> query_all(SQLite::Database& db, std::string_view sql, const Params& params) {
    SQLite::Statement stmt = prepare(db, sql, params);
    std::vector<Json> rows;
    while (stmt.executeStep()) rows.push_back(row_to_json(stmt));
    return rows;
}

std::optional<Json> query_one(SQLite::Database& db, std::string_view sql, const Params& params) {
    SQLite::Statement stmt = prepare(db, sql, params);
    if (!stmt.executeStep()) return std::nullopt;
    return row_to_json(stmt);
}

Json query_value(SQLite::Database& db, std::string_view sql, const Params& params) {
    std::optional<Json> row = query_one(db, sql, params);
    if (!row || row->empty()) return nullptr;
    return row->begin().value();
}

int execute(SQLite::Database& db, std::string_view sql, const Params& params) {
    SQLite::Statement stmt = prepare(db, sql, params);
    return stmt.exec();
}

std::int64_t insert(SQLite::Database& db, std::string_view sql, const Params& params) {
    execute(db, sql, params);
    return db.getLastInsertRowid();
}

}  // namespace qv::db_manager
