/*
 * Keeps chats and their messages in two SQLite tables, created if missing at each connection.
 * Every public operation takes a Lease from connect, runs its statements in one transaction and
 * commits. The Lease holds either a fresh file connection or the store's single in-memory database
 * together with its mutex. connect falls back to that in-memory database whenever the file cannot
 * be opened or prepared, logs the first such failure once and records in temporary_ which kind the
 * latest operation used.
 */
#include "tessavo/chat_store.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <system_error>
#include <utility>

#include "app/common/logs.h"
#include "app/common/paths.h"
#include "app/common/pytext.h"

namespace qv::tessavo {

namespace {

// Milliseconds SQLite waits on a locked database before failing, since each operation opens its
// own connection to the file.
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchemaChats = R"(CREATE TABLE IF NOT EXISTS ai_chats (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    server_conv_id INTEGER DEFAULT 0,
    title TEXT,
    started_at TEXT DEFAULT CURRENT_TIMESTAMP,
    message_count INTEGER DEFAULT 0,
    detected_country TEXT,
    detected_city TEXT,
    detected_district TEXT,
    detected_keywords TEXT
))";

constexpr const char* kSchemaMessages = R"(CREATE TABLE IF NOT EXISTS ai_chat_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    chat_id INTEGER NOT NULL,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    created_at TEXT DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (chat_id) REFERENCES ai_chats(id)
))";

void setup_schema(SQLite::Database& db) {
    db.exec(kSchemaChats);
    db.exec(kSchemaMessages);
}

// Maps each column by its stored kind; anything that is not integer, float or null, blobs
// included, is read as a string.
Json row_of(const SQLite::Statement& statement) {
    Json row = Json::object();
    for (int i = 0; i < statement.getColumnCount(); ++i) {
        const SQLite::Column column = statement.getColumn(i);
        Json& value = row[statement.getColumnName(i)];
        if (column.isInteger()) {
            value = column.getInt64();
        } else if (column.isFloat()) {
            value = column.getDouble();
        } else if (column.isNull()) {
            value = nullptr;
        } else {
            value = column.getString();
        }
    }
    return row;
}

}  // namespace

// A connection for one operation: a file connection of its own, or the shared in-memory database held
// under its lock until the operation ends.
class ChatStore::Lease {
public:
    // own_ is declared before db_, so db_ is set from the pointer after it has been moved in.
    explicit Lease(std::unique_ptr<SQLite::Database> own) : own_(std::move(own)), db_(own_.get()) {}
    // Holds the fallback mutex for the lease's whole life, so only one operation uses the
    // in-memory handle at a time.
    Lease(SQLite::Database& shared, std::unique_lock<std::mutex> lock) : lock_(std::move(lock)), db_(&shared) {}
    SQLite::Database& db() { return *db_; }

private:
    std::unique_ptr<SQLite::Database> own_;
    std::unique_lock<std::mutex> lock_;
    SQLite::Database* db_;
};

ChatStore::PathFn ChatStore::path_in(std::filesystem::path data_dir) {
    return [data_dir = std::move(data_dir)] {
        return (data_dir.empty() ? paths::data_dir() : data_dir) / "ai_chats.db";
    };
}

ChatStore::ChatStore(PathFn db_path) : db_path_(std::move(db_path)) {}

ChatStore::~ChatStore() = default;

ChatStore::Lease ChatStore::connect() {
    const std::filesystem::path path = db_path_();  // outside the guard: its failures reach the caller
    std::string failure;
    try {
        // Failing to create the folder, open the file or create the tables all lead to the
        // fallback below.
        std::filesystem::create_directories(path.parent_path());
        auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                     kBusyTimeoutMs);
        setup_schema(*db);
        temporary_ = false;
        return Lease(std::move(db));
    } catch (const SQLite::Exception& e) {
        failure = e.what();
    } catch (const std::system_error& e) {  // filesystem_error included
        failure = e.what();
    }

    std::unique_lock lock(fallback_mutex_);
    // Built on the first failure and then reused, so the history kept in memory lasts as long as
    // the store.
    if (!fallback_) {
        auto memory = std::make_unique<SQLite::Database>(
            ":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_FULLMUTEX, kBusyTimeoutMs);
        setup_schema(*memory);
        fallback_ = std::move(memory);
    }
    // Only the first fallback's failure text is logged; later failures are silent.
    std::call_once(fallback_logged_, [&] {
        logs::diag_block("AI_CHATS", "ai_chats.db cannot be used; the chat history is kept in memory until the "
                                     "program ends.\n" + failure);
    });
    temporary_ = true;
    return Lease(*fallback_, std::move(lock));
}

std::int64_t ChatStore::create_chat(std::string_view title) {
    // The Lease is declared before the transaction and statements, so they finish before the
    // connection closes or the lock is released.
    Lease lease = connect();
    SQLite::Transaction transaction(lease.db());
    SQLite::Statement insert(lease.db(), "INSERT INTO ai_chats (title) VALUES (?)");
    // An empty title is stored as DEFAULT_CHAT_TITLE.
    insert.bind(1, std::string(title.empty() ? DEFAULT_CHAT_TITLE : title));
    insert.exec();
    // Read on the same connection right after the insert, before the commit.
    const std::int64_t id = lease.db().getLastInsertRowid();
    transaction.commit();
    return id;
}

void ChatStore::add_message(std::int64_t chat_id, std::string_view role, std::string_view content) {
    Lease lease = connect();
    SQLite::Transaction transaction(lease.db());
    SQLite::Statement insert(lease.db(), "INSERT INTO ai_chat_messages (chat_id, role, content) VALUES (?, ?, ?)");
    insert.bind(1, chat_id);
    insert.bind(2, std::string(role));
    insert.bind(3, std::string(content));
    insert.exec();
    // The count rises in the same transaction as the insert, so both happen or neither; an unknown
    // chat id updates no row.
    SQLite::Statement count(lease.db(), "UPDATE ai_chats SET message_count = message_count + 1 WHERE id = ?");
    count.bind(1, chat_id);
    count.exec();
    transaction.commit();
}

void ChatStore::update_chat_meta(std::int64_t chat_id, const ChatMeta& meta) {
    // Column names are fixed here; only values are bound.
    std::string assignments;
    std::vector<Json> values;
    // Appends each column assignment and its value in step, so a meta with city and title gives
    // "detected_city = ?, title = ?" with values at 1 and 2 and chat_id bound at 3.
    const auto gather = [&](const char* column, Json value) {
        if (!assignments.empty()) assignments += ", ";
        assignments.append(column).append(" = ?");
        values.push_back(std::move(value));
    };
    if (meta.server_conv_id) gather("server_conv_id", *meta.server_conv_id);
    if (meta.country) gather("detected_country", *meta.country);
    if (meta.city) gather("detected_city", *meta.city);
    if (meta.district) gather("detected_district", *meta.district);
    if (meta.keywords) gather("detected_keywords", pytext::join(*meta.keywords, ", "));
    if (meta.title) gather("title", *meta.title);
    // An empty meta returns before connecting, so nothing is opened and is_temporary keeps its
    // last value.
    if (values.empty()) return;

    Lease lease = connect();
    SQLite::Transaction transaction(lease.db());
    SQLite::Statement update(lease.db(), "UPDATE ai_chats SET " + assignments + " WHERE id = ?");
    int index = 1;
    for (const Json& value : values) {
        // Only server_conv_id is an integer; every other gathered value is a string.
        if (value.is_string()) {
            update.bind(index++, value.get<std::string>());
        } else {
            update.bind(index++, value.get<std::int64_t>());
        }
    }
    update.bind(index, chat_id);
    update.exec();
    transaction.commit();
}

std::vector<Json> ChatStore::select(const char* sql, std::int64_t value) {
    Lease lease = connect();
    SQLite::Transaction transaction(lease.db());
    SQLite::Statement query(lease.db(), sql);
    query.bind(1, value);
    std::vector<Json> rows;
    while (query.executeStep()) rows.push_back(row_of(query));
    transaction.commit();
    return rows;
}

std::vector<Json> ChatStore::list_chats(std::int64_t limit) {
    return select("SELECT * FROM ai_chats ORDER BY started_at DESC LIMIT ?", limit);
}

std::vector<Json> ChatStore::get_chat_messages(std::int64_t chat_id) {
    return select("SELECT * FROM ai_chat_messages WHERE chat_id = ? ORDER BY id ASC", chat_id);
}

std::optional<Json> ChatStore::get_chat(std::int64_t chat_id) {
    std::vector<Json> rows = select("SELECT * FROM ai_chats WHERE id = ?", chat_id);
    // A missing id gives an empty result rather than an error.
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

void ChatStore::delete_chat(std::int64_t chat_id) {
    Lease lease = connect();
    SQLite::Transaction transaction(lease.db());
    // Messages are removed before the chat row inside one transaction, so a chat never loses only
    // part of its data.
    SQLite::Statement messages(lease.db(), "DELETE FROM ai_chat_messages WHERE chat_id = ?");
    messages.bind(1, chat_id);
    messages.exec();
    SQLite::Statement chat(lease.db(), "DELETE FROM ai_chats WHERE id = ?");
    chat.bind(1, chat_id);
    chat.exec();
    transaction.commit();
}

}  // namespace qv::tessavo
