// Settings keys of the WhatsApp feature and the gateway API key at rest.
#include <gtest/gtest.h>

#include "app/common/paths.h"
#include "app/common/protect.h"
#include "app/db_manager/contacts.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace qv::whatsapp_api::store::test {
namespace {

TEST_F(StoreTest, SettingsRoundTripAndReportFailedWrites) {
    // The fallback applies only to an absent key: a number is stored as its text, and a stored
    // null reads back as "" rather than as "x".
    EXPECT_EQ(get("wa_missing", "fallback"), "fallback");
    EXPECT_TRUE(put(K_CC, 49));
    EXPECT_EQ(get(K_CC), "49");
    EXPECT_TRUE(put(K_CC, Json()));
    EXPECT_EQ(get(K_CC, "x"), "");

    EXPECT_TRUE(put_json(K_SELECTION, {{"source", "İşletmeler ğüşöç"}}));
    EXPECT_EQ(raw_value("SELECT value FROM app_settings WHERE key = ?", {K_SELECTION}),
              R"({"source": "İşletmeler ğüşöç"})");
    EXPECT_EQ(get_json(K_SELECTION), (Json{{"source", "İşletmeler ğüşöç"}}));
    EXPECT_TRUE(put(K_ACCOUNT_CACHE, "{not json"));
    // Text that does not parse as JSON reads as the given default, just like an absent key.
    EXPECT_EQ(get_json(K_ACCOUNT_CACHE, Json::object()), Json::object());
    EXPECT_EQ(get_json("wa_absent", 7), 7);

    // A write that fails says so and leaves the old value.
    raw_exec("CREATE TRIGGER no_writes BEFORE UPDATE ON app_settings BEGIN SELECT RAISE(ABORT, 'read only'); END");
    EXPECT_FALSE(put(K_SELECTION, "new"));
    EXPECT_FALSE(put_json(K_SELECTION, Json::array()));
    EXPECT_EQ(get_json(K_SELECTION), (Json{{"source", "İşletmeler ğüşöç"}}));
}

TEST_F(StoreTest, ApiKeyIsStoredEncryptedAndUnreadableValuesReadAsNoKey) {
    // With no key stored the result is empty; surrounding blanks are trimmed before storing.
    EXPECT_EQ(get_api_key(), "");
    set_api_key("  live_abc123  ");
    EXPECT_EQ(get_api_key(), "live_abc123");
    const std::string stored = raw_value("SELECT value FROM app_settings WHERE key = ?", {K_API_KEY});
    // The stored text is the protected form and does not contain the key itself.
    EXPECT_TRUE(protect::is_protected(stored));
    EXPECT_EQ(stored.find("live_abc123"), std::string::npos);

    // A key that is only blanks stores an empty string and reads back as no key.
    set_api_key(" \t ");
    EXPECT_EQ(raw_value("SELECT value FROM app_settings WHERE key = ?", {K_API_KEY}), "");
    EXPECT_EQ(get_api_key(), "");

    // A plain value and two values that cannot be unprotected each read as no key instead of
    // throwing.
    for (const char* unreadable : {"live_clear_text", "qvp1:AAAAbroken", "qvp1:"}) {
        ASSERT_TRUE(put(K_API_KEY, unreadable));
        EXPECT_EQ(get_api_key(), "") << unreadable;
    }
}

TEST_F(StoreTest, ApiKeyThatCannotBeEncryptedIsNotStored) {
    set_api_key("live_old");
    const Json before = raw_value("SELECT value FROM app_settings WHERE key = ?", {K_API_KEY});
    // A damaged key file makes protecting the new key fail.
    qv::test::write_file(paths::qv_appdata() / "secret.key", "short");  // damaged key file
    try {
        set_api_key("live_new_secret");
        FAIL() << "expected an error";
    } catch (const std::exception& e) {
        // The error message must not contain the secret, and the stored value stays the one from
        // before.
        EXPECT_EQ(std::string(e.what()).find("live_new_secret"), std::string::npos) << e.what();
    }
    EXPECT_EQ(raw_value("SELECT value FROM app_settings WHERE key = ?", {K_API_KEY}), before);
}

TEST_F(StoreTest, SendSettingsFromTheirKeys) {
    struct Case { std::vector<std::pair<std::string, std::string>> stored; Json expected; };
    // With nothing stored: code 90, mobile only, no skip. "+90 " keeps its digits, "0" turns
    // mobile_only off, and "7.9" and " -3.5 " cut toward zero to 7 and -3. A code with no digits,
    // such as " + ", falls back to default_country_code. An empty mobile_only keeps the default,
    // and "abc" or "inf" give 0 days.
    const Case cases[] = {
        {{}, {{"default_cc", "90"}, {"mobile_only", true}, {"skip_recent_days", 0}}},
        {{{"wa_default_cc", "+90 "}, {"wa_mobile_only", "0"}, {"wa_skip_recent_days", "7.9"}},
         {{"default_cc", "90"}, {"mobile_only", false}, {"skip_recent_days", 7}}},
        {{{"default_country_code", "+49"}, {"wa_mobile_only", ""}, {"wa_skip_recent_days", "abc"}},
         {{"default_cc", "49"}, {"mobile_only", true}, {"skip_recent_days", 0}}},
        {{{"wa_default_cc", " + "}, {"default_country_code", "44"}, {"wa_mobile_only", "false"},
          {"wa_skip_recent_days", "inf"}},
         {{"default_cc", "44"}, {"mobile_only", true}, {"skip_recent_days", 0}}},
        {{{"wa_skip_recent_days", " -3.5 "}}, {{"default_cc", "90"}, {"mobile_only", true}, {"skip_recent_days", -3}}},
    };
    ensure_schema();
    for (const Case& c : cases) {
        // Clearing the table keeps one case's keys, such as the legacy code key, from reaching the
        // next.
        raw_exec("DELETE FROM app_settings");
        for (const auto& [key, value] : c.stored) ASSERT_TRUE(db_manager::set_setting(key, value));
        EXPECT_EQ(send_settings(), c.expected) << c.expected.dump();
    }
}

TEST_F(StoreTest, PhoneNumberIdsFromTheListOrTheSingleKey) {
    struct Case { std::string ids; std::string single; std::vector<std::string> expected; };
    // The list key wins when it yields any id, dropping empty strings and nulls and turning
    // numbers into text. An empty or unparsable list falls back to the single key, and with both
    // empty there are no ids.
    const Case cases[] = {
        {"", "", {}},
        {"[]", "111", {"111"}},
        {R"(["111", "", 222, null])", "333", {"111", "222"}},
        {"not json", "333", {"333"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(put(K_PNIDS, c.ids));
        ASSERT_TRUE(put(K_PNID, c.single));
        EXPECT_EQ(phone_number_ids(), c.expected) << c.ids;
    }
}

}  // namespace
}  // namespace qv::whatsapp_api::store::test
