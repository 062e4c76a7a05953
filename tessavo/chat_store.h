#pragma once
// The assistant's chat history in ai_chats.db: chats and their messages, kept as handed in.
//
// Every operation opens its own connection and runs as one transaction. When the file cannot be used
// the operation runs on an in-memory database instead (one per store, kept until the store dies), so the
// assistant keeps working; is_temporary() then says the history will not survive the program.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"
#include "tessavo/chat_meta.h"

namespace SQLite {
class Database;
}

namespace qv::tessavo {

inline constexpr std::string_view DEFAULT_CHAT_TITLE = "Yeni Sohbet";

// Rows are Json objects with every column in table order: integers, texts or null.
class ChatStore {
public:
    // Gives the database file at every operation; a throw from it reaches the caller.
    using PathFn = std::function<std::filesystem::path()>;

    // `data_dir` empty: the per-user data folder, resolved at every operation.
    static PathFn path_in(std::filesystem::path data_dir = {});

    explicit ChatStore(PathFn db_path = path_in());
    ~ChatStore();
    ChatStore(const ChatStore&) = delete;
    ChatStore& operator=(const ChatStore&) = delete;

    std::int64_t create_chat(std::string_view title = "");
    void add_message(std::int64_t chat_id, std::string_view role, std::string_view content);
    void update_chat_meta(std::int64_t chat_id, const ChatMeta& meta);
    // Newest first by start time; a negative limit means no limit.
    std::vector<Json> list_chats(std::int64_t limit = 50);
    std::vector<Json> get_chat_messages(std::int64_t chat_id);
    std::optional<Json> get_chat(std::int64_t chat_id);
    void delete_chat(std::int64_t chat_id);

    // True when the latest operation had to use the in-memory database.
    bool is_temporary() const { return temporary_.load(); }

private:
    class Lease;
    Lease connect();
    // Rows of a query with one bound value, read in one transaction.
    std::vector<Json> select(const char* sql, std::int64_t value);

    PathFn db_path_;
    std::mutex fallback_mutex_;  // the in-memory database is one handle shared by every caller
    std::unique_ptr<SQLite::Database> fallback_;
    std::once_flag fallback_logged_;
    std::atomic<bool> temporary_{false};
};

}  // namespace qv::tessavo
