/*
 * Tests of the SQLite-backed chat store. The default store depends on the per-test LOCALAPPDATA,
 * so it always starts without a data folder. Other tests pass a path or a path function, which
 * lets them count database openings or aim at a spoiled file. The checks cover id allocation,
 * message counts and order, partial meta updates, listing order and limits, the in-memory fallback
 * for an unusable file, and statement errors reaching the caller.
 */
#include "tessavo/chat_store.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>
#include <string>

#include "app/common/paths.h"
#include "support/temp_dir.h"

namespace {

using qv::Json;
using qv::tessavo::ChatMeta;
using qv::tessavo::ChatStore;

std::string dump(const Json& value) {
    return qv::pyjson::dumps(value);
}

// Seconds between a "YYYY-MM-DD HH:MM:SS" UTC text and now.
long long seconds_from_now(const std::string& utc) {
    // strptime fills the fields with no time zone, and timegm reads them as UTC. An unparsable
    // text returns a distance big enough to fail any of the checks here.
    std::tm tm{};
    if (strptime(utc.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) return 1'000'000;
    const auto then = timegm(&tm);
    return std::llabs(static_cast<long long>(std::time(nullptr) - then));
}

void exec_sql(const std::filesystem::path& db, const std::string& sql) {
    // Opened read-write without OPEN_CREATE, so the file must already exist. The connection closes
    // at scope end.
    SQLite::Database connection(db, SQLite::OPEN_READWRITE);
    connection.exec(sql);
}

TEST(ChatStore, FirstUseMakesFolderFileAndTables) {
    // The folder is absent because each test gets a fresh, empty LOCALAPPDATA.
    ASSERT_FALSE(std::filesystem::exists(qv::paths::data_dir()));
    ChatStore store;
    EXPECT_EQ(store.create_chat(), 1);
    EXPECT_TRUE(std::filesystem::exists(qv::paths::data_dir() / "ai_chats.db"));
    EXPECT_FALSE(store.is_temporary());

    Json chat = *store.get_chat(1);
    // started_at is stored as UTC text and must lie within five minutes of now. It is then
    // replaced so the rest of the row can be compared exactly.
    EXPECT_LE(seconds_from_now(chat["started_at"].get<std::string>()), 300);
    chat["started_at"] = "T";
    EXPECT_EQ(dump(chat),
              R"({"id": 1, "server_conv_id": 0, "title": "Yeni Sohbet", "started_at": "T", "message_count": 0, )"
              R"("detected_country": null, "detected_city": null, "detected_district": null, "detected_keywords": null})");

    // Titles are stored without trimming.
    EXPECT_EQ(store.create_chat("  Başlık, kept as given  "), 2);
    EXPECT_EQ((*store.get_chat(2))["title"], "  Başlık, kept as given  ");
}

TEST(ChatStore, IdsAreNeverHandedOutTwice) {
    const qv::test::TempDir dir;
    ChatStore store(ChatStore::path_in(dir.path()));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(store.create_chat("c"), i);
    store.add_message(3, "user", "hello");
    // Deleting a chat also drops its messages.
    store.delete_chat(3);
    EXPECT_FALSE(store.get_chat(3));
    EXPECT_TRUE(store.get_chat_messages(3).empty());
    // The next id follows the highest one ever given, so deleted id 3 is not reused.
    EXPECT_EQ(store.create_chat("d"), 4);
    store.delete_chat(999);  // missing: nothing happens
    // A negative limit lists every chat, leaving 1, 2 and 4.
    EXPECT_EQ(store.list_chats(-1).size(), 3u);
}

TEST(ChatStore, MessagesCountAndKeepTheirOrder) {
    const qv::test::TempDir dir;
    ChatStore store(ChatStore::path_in(dir.path()));
    const auto id = store.create_chat("c");
    store.add_message(id, "user", "İzmir'de kafe");
    store.add_message(id, "assistant", R"({"city": "İzmir"})");
    EXPECT_EQ((*store.get_chat(id))["message_count"], 2);

    // A message for a missing chat is kept but changes no chat's count.
    store.add_message(77, "user", "orphan");  // no such chat: stored, nothing else changes
    EXPECT_EQ((*store.get_chat(id))["message_count"], 2);
    ASSERT_EQ(store.get_chat_messages(77).size(), 1u);

    const auto messages = store.get_chat_messages(id);
    ASSERT_EQ(messages.size(), 2u);
    Json first = messages[0];
    first["created_at"] = "T";
    // Message ids are shared across chats, and this was the first message stored.
    EXPECT_EQ(dump(first), R"({"id": 1, "chat_id": 1, "role": "user", "content": "İzmir'de kafe", "created_at": "T"})");
    EXPECT_EQ(messages[1]["role"], "assistant");
}

TEST(ChatStore, MetaUpdatesTouchOnlyWhatIsGiven) {
    using Keywords = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(ChatMeta&)> set;
        const char* expected;  // server_conv_id, title and the four detected columns afterwards
    };
    // An empty keyword list still counts as a change and stores an empty text. Keywords are joined
    // with ", ", and an empty country stays empty rather than null.
    const std::vector<Case> cases = {
        {"nothing", [](ChatMeta&) {}, R"([0, "c", "TR", "Ankara", "Çankaya", "a, b"])"},
        {"country alone", [](ChatMeta& m) { m.country = "DE"; }, R"([0, "c", "DE", "Ankara", "Çankaya", "a, b"])"},
        {"empty keywords", [](ChatMeta& m) { m.keywords = Keywords{}; },
         R"([0, "c", "TR", "Ankara", "Çankaya", ""])"},
        {"three keywords", [](ChatMeta& m) { m.keywords = Keywords{"kafe", "pastane", "fırın"}; },
         R"([0, "c", "TR", "Ankara", "Çankaya", "kafe, pastane, fırın"])"},
        {"all six",
         [](ChatMeta& m) {
             // A value above 2^53 checks that the id is kept exactly, not through a double.
             m.server_conv_id = 9'007'199'254'740'993;
             m.country = "";
             m.city = "x";
             m.district = "y";
             m.keywords = Keywords{"k"};
             m.title = "t";
         },
         R"([9007199254740993, "t", "", "x", "y", "k"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qv::test::TempDir dir;
        int opened = 0;
        // The function runs each time the store opens its database, so opened counts the openings.
        ChatStore store([&] {
            ++opened;
            return dir / "ai_chats.db";
        });
        const auto id = store.create_chat("c");
        ChatMeta first;
        first.country = "TR";
        first.city = "Ankara";
        first.district = "Çankaya";
        first.keywords = Keywords{"a", "b"};
        store.update_chat_meta(id, first);

        ChatMeta meta;
        c.set(meta);
        // A meta with every field unset is a no-op.
        const bool any = meta.server_conv_id || meta.country || meta.city || meta.district || meta.keywords || meta.title;
        const int before = opened;
        store.update_chat_meta(id, meta);
        EXPECT_EQ(opened - before, any ? 1 : 0);  // nothing to change: the database is not even opened
        const Json chat = *store.get_chat(id);
        EXPECT_EQ(dump(Json{chat["server_conv_id"], chat["title"], chat["detected_country"], chat["detected_city"],
                            chat["detected_district"], chat["detected_keywords"]}),
                  c.expected);

        ChatMeta ghost;
        ghost.title = "ghost";
        store.update_chat_meta(404, ghost);  // missing chat: nothing changes, nothing raised
        EXPECT_FALSE(store.get_chat(404));
    }
}

TEST(ChatStore, ListsNewestStartFirstWithinTheLimit) {
    const qv::test::TempDir dir;
    ChatStore store(ChatStore::path_in(dir.path()));
    for (int i = 1; i <= 3; ++i) store.create_chat("c" + std::to_string(i));
    // Distinct start times; chat 2 is the oldest and then receives a message, which must not move it up.
    exec_sql(dir / "ai_chats.db", "UPDATE ai_chats SET started_at = '2024-01-0' || (4 - id) || ' 10:00:00'");
    exec_sql(dir / "ai_chats.db", "UPDATE ai_chats SET started_at = '2023-12-31 10:00:00' WHERE id = 2");
    store.add_message(2, "user", "later");

    const auto ids = [&](std::int64_t limit) {
        Json out = Json::array();
        for (const Json& chat : store.list_chats(limit)) out.push_back(chat["id"]);
        return dump(out);
    };
    EXPECT_EQ(ids(50), "[1, 3, 2]");
    EXPECT_EQ(ids(2), "[1, 3]");
    // A zero limit gives none and a negative one gives all.
    EXPECT_EQ(ids(0), "[]");
    EXPECT_EQ(ids(-1), "[1, 3, 2]");
}

TEST(ChatStore, AnUnusableFileFallsBackToMemoryOncePerStore) {
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path&)> spoil;  // returns the db path
    };
    const std::vector<Case> cases = {
        {"not a database",
         [](const std::filesystem::path& root) {
             // 4096 bytes of one letter make a file that SQLite cannot open as a database.
             qv::test::write_file(root / "data" / "ai_chats.db", std::string(4096, 'G'));
             return root / "data" / "ai_chats.db";
         }},
        {"folder cannot be made",
         [](const std::filesystem::path& root) {
             // A plain file named data stops the data folder from being made.
             qv::test::write_file(root / "data", "a file where the folder should be");
             return root / "data" / "ai_chats.db";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qv::test::TempDir dir;
        const auto db = c.spoil(dir.path());
        // The spoiled contents are recorded to show that the fallback never writes to them.
        const std::string spoiled = qv::test::read_file(std::filesystem::exists(db) ? db : dir / "data");
        ChatStore store([&] { return db; });

        EXPECT_EQ(store.create_chat("temp"), 1);
        EXPECT_TRUE(store.is_temporary());
        store.add_message(1, "user", "hi");
        // The in-memory database lasts across operations of one store.
        EXPECT_EQ((*store.get_chat(1))["message_count"], 1);  // a second operation sees the first one's chat
        EXPECT_EQ(qv::test::read_file(std::filesystem::exists(db) ? db : dir / "data"), spoiled);

        // Logged once, however many operations fall back.
        const std::string diag = qv::test::read_file(qv::paths::error_log());
        // Equal first and last positions mean at most one entry, and the next check makes it
        // exactly one.
        EXPECT_EQ(diag.find("[AI_CHATS]"), diag.rfind("[AI_CHATS]"));
        EXPECT_NE(diag.find("[AI_CHATS]"), std::string::npos);

        // Once the file can be used again, its chats are the ones seen.
        std::filesystem::remove_all(dir / "data");
        EXPECT_TRUE(store.list_chats().empty());
        EXPECT_FALSE(store.is_temporary());
        EXPECT_EQ(store.create_chat("real"), 1);
        EXPECT_EQ((*store.get_chat(1))["title"], "real");
        // Removed so the next case's single-entry check starts from an empty log.
        std::filesystem::remove(qv::paths::error_log());
    }
}

TEST(ChatStore, StatementErrorsReachTheCaller) {
    const qv::test::TempDir dir;
    // A file from elsewhere whose table lacks a column: the layout is kept, the insert fails.
    {
        // A table with only id and started_at. The store keeps this layout, so create_chat's
        // insert fails.
        SQLite::Database db(dir / "ai_chats.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE ai_chats (id INTEGER PRIMARY KEY AUTOINCREMENT, started_at TEXT)");
    }
    ChatStore store(ChatStore::path_in(dir.path()));
    EXPECT_THROW(store.create_chat("x"), SQLite::Exception);
    // A statement error is thrown to the caller rather than treated as an unusable file, so there
    // is no fallback to memory.
    EXPECT_FALSE(store.is_temporary());
    EXPECT_TRUE(store.list_chats().empty());
}

}  // namespace
