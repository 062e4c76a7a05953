/*
 * Tests of the versioned C function table. Only the current ABI version is served, and settings
 * are accepted only once. Argument errors come back as texts through an out parameter that is then
 * passed to free_text. Failing calls return null or -1. With an empty vendor host a send answers
 * as unreachable, and the chat store file appears in the configured data_dir.
 */
#include "tessavo/c_api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Takes a text the table handed out.
std::string take(const QvTessavoApi* api, char* text) {
    std::string out = text != nullptr ? text : "<none>";
    api->free_text(text);
    return out;
}

TEST(TessavoTable, ServesOnlyItsVersionAndTurnsErrorsIntoTexts) {
    EXPECT_EQ(qv::tessavo::api_table(QV_TESSAVO_ABI + 1), nullptr);
    const QvTessavoApi* api = qv::tessavo::api_table(QV_TESSAVO_ABI);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->struct_size, sizeof(QvTessavoApi));

    const qv::test::TempDir data;
    char* error = nullptr;
    // A JSON array is refused, since settings must be an object.
    EXPECT_EQ(api->configure("[]", &error), -1);
    EXPECT_EQ(take(api, error), "settings must be an object");
    const std::string settings = R"({"vendor_host": "", "data_dir": ")" + data.path().string() + "\"}";
    ASSERT_EQ(api->configure(settings.c_str(), &error), 0);
    // On success the error out parameter stays null.
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(api->configure(settings.c_str(), &error), -1);  // settings are fixed once loaded
    EXPECT_EQ(take(api, error), "the library is configured already");

    struct Case {
        const char* name;
        std::function<bool(char**)> call;  // true when the call reported failure
        const char* error;
    };
    // Each call fails on the type of one argument. Calls that return text report failure as null,
    // and the others return -1.
    const std::vector<Case> cases = {
        {"null message", [&](char** e) { return api->send_message("L", "M", nullptr, 0, 25, e) == nullptr; },
         "message must be a text"},
        {"business list",
         [&](char** e) { return api->analyze_business("L", "M", "[]", 200, "full", e) == nullptr; },
         "business payload must be an object"},
        {"meta keyword kind", [&](char** e) { return api->update_chat_meta(1, R"({"keywords": [1]})", e) == -1; },
         "keywords must be a list of texts"},
        {"meta id kind", [&](char** e) { return api->update_chat_meta(1, R"({"server_conv_id": "1"})", e) == -1; },
         "server_conv_id must be an integer"},
        {"null title", [&](char** e) { return api->create_chat(nullptr, e) == -1; }, "title must be a text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char* e = nullptr;
        EXPECT_TRUE(c.call(&e));
        EXPECT_EQ(take(api, e), c.error);
    }

    // Without a host the request answers as unreachable, and the chat store uses the given folder.
    const std::string reply = take(api, api->send_message("L", "M", "x", 0, 25, &error));
    EXPECT_TRUE(reply.starts_with(R"({"success": false, "message": "Sunucuya ulasilamiyor (conn: )")) << reply;
    // An empty title is accepted, and this first chat gets id 1. Chat 2 does not exist, which
    // get_chat returns as the text "null".
    EXPECT_EQ(api->create_chat("", &error), 1);
    EXPECT_TRUE(std::filesystem::exists(data / "ai_chats.db"));
    EXPECT_EQ(take(api, api->get_chat(2, &error)), "null");
}

}  // namespace
