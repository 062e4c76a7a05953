/*
 * Checks that the AI service loader turns a missing or unloadable library into a null service with
 * a logged reason. It also checks that the built library answers through its table against a
 * scripted fake vendor server, and that settings and credentials are read through a key-lookup
 * callback. The loader cases share the error log file: diag reads it and each case removes it
 * first.
 */
#include "app/ai_service_loader/ai_service_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/paths.h"
#include "fakes/fake_vendor_ai.h"
#include "support/temp_dir.h"
#include "qv_test_paths.h"

namespace {

namespace loader = qv::ai_service_loader;
using qv::Json;

// Returns the error log's text, or an empty string when no log was written, so the find checks
// fail cleanly instead of failing on a read.
std::string diag() {
    return std::filesystem::exists(qv::paths::error_log()) ? qv::test::read_file(qv::paths::error_log()) : "";
}

TEST(AiServiceLoader, AMissingOrBrokenLibraryOnlyTurnsTheFeaturesOff) {
    const qv::test::TempDir dir;
    // 512 bytes of 'G' make a file that exists but is not a library, so this case reaches the load
    // failure on a real path rather than a missing one.
    qv::test::write_file(dir / "garbage.so", std::string(512, 'G'));
    struct Case {
        const char* name;
        std::filesystem::path file;
        const char* reason;
    };
    for (const Case& c : {Case{"missing", dir / "libtessavo.so", "cannot load"},
                          Case{"not a library", dir / "garbage.so", "cannot load"}}) {
        SCOPED_TRACE(c.name);
        // Clearing the log per case keeps the previous case's lines from satisfying this case's
        // find checks.
        std::filesystem::remove(qv::paths::error_log());
        EXPECT_EQ(loader::load({}, c.file), nullptr);
        const std::string log = diag();
        EXPECT_NE(log.find("[AI_SERVICE]"), std::string::npos);
        EXPECT_NE(log.find("The AI features are off: " + std::string(c.reason)), std::string::npos) << log;
    }
}

TEST(AiServiceLoader, TheBuiltLibraryAnswersThroughItsTable) {
    qv::fakes::FakeVendorAi fake;
    // The fake answers the two requests in order: the reply with the unsigned 64-bit maximum goes
    // to send_message, the JSON null goes to analyze_business.
    fake.script({{.status = 200, .body = R"({"success": true, "conversation_id": 5, "big": 18446744073709551615})"},
                 {.status = 200, .body = "null"}});
    const qv::test::TempDir data;
    loader::Settings settings;
    settings.vendor_host = fake.host();
    settings.signing_key = qv::fakes::FakeVendorAi::TEST_KEY;
    settings.data_dir = data.path();
    const auto ai = loader::load(settings, QV_TESSAVO_LIBRARY);
    ASSERT_NE(ai, nullptr) << diag();

    const loader::Credentials who{"LIC", "machine"};
    const auto reply = ai->send_message(who, "kafe");
    ASSERT_TRUE(reply);
    // The dump must match the body byte for byte, so key order and the full 18446744073709551615
    // survive the round trip.
    EXPECT_EQ(qv::pyjson::dumps(*reply), R"({"success": true, "conversation_id": 5, "big": 18446744073709551615})");
    EXPECT_FALSE(ai->analyze_business(who, Json{{"title", "x"}}));  // JSON null: an empty result
    // Index 1 is the analyze_business request; signature_ok records that the fake accepted its
    // signature made with TEST_KEY.
    ASSERT_EQ(fake.seen().size(), 2u);
    EXPECT_TRUE(fake.seen()[1].signature_ok);
    EXPECT_THROW(ai->analyze_business(who, Json::array()), std::runtime_error);  // wrong kind: refused

    // An empty title is expected to come back as the default title checked in the listing.
    const auto id = ai->create_chat("");
    ai->add_message(id, "user", "İzmir");
    loader::ChatMeta meta;
    // The keywords are expected to be listed joined with ", ", so {"a", "b"} reads "a, b".
    meta.keywords = std::vector<std::string>{"a", "b"};
    ai->update_chat_meta(id, meta);
    const auto chats = ai->list_chats();
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["title"], "Yeni Sohbet");
    EXPECT_EQ(chats[0]["message_count"], 1);
    EXPECT_EQ(chats[0]["detected_keywords"], "a, b");
    EXPECT_EQ(ai->get_chat_messages(id).at(0)["content"], "İzmir");
    EXPECT_TRUE(std::filesystem::exists(data / "ai_chats.db"));
    EXPECT_FALSE(ai->history_is_temporary());
    ai->delete_chat(id);
    EXPECT_FALSE(ai->get_chat(id));
}

TEST(AiServiceLoader, CredentialsAndSettingsComeFromTheStore) {
    const std::map<std::string, std::string, std::less<>> stored = {
        {"vendor_host", "vendor.example"}, {"machine_id", "m-1"}, {"vendor_account_key", "ACC"}};
    // Absent keys give nullopt; the std::less<> comparator lets find take the string_view without
    // building a string.
    const loader::SettingReader read = [&](std::string_view key) -> std::optional<std::string> {
        const auto it = stored.find(key);
        return it == stored.end() ? std::nullopt : std::optional(it->second);
    };
    const auto settings = loader::settings_from(read);
    EXPECT_EQ(settings.vendor_host, "vendor.example");
    // Keys missing from the store fall back: signing_key to empty and data_dir to the standard
    // data folder.
    EXPECT_EQ(settings.signing_key, "");
    EXPECT_EQ(settings.data_dir, qv::paths::data_dir());
    const auto who = loader::credentials_from(read);
    EXPECT_EQ(who.account_key, "ACC");
    EXPECT_EQ(who.machine_id, "m-1");
}

}  // namespace
