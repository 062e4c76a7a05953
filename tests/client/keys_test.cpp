// Key format, display and fingerprint; failure kinds; messaging tiers.
#include <gtest/gtest.h>

#include "client/keys.h"

namespace qv::client {
namespace {

// Surrounding whitespace is stripped first, as the row ending in a newline shows. After that the
// lowercase qvk_live_ or qvk_test_ prefix must be followed by at least 8 ASCII letters, digits, _
// or -. "abcdefg" has 7 characters and fails, and dots, spaces or é anywhere reject the key.
TEST(Keys, ValidKey) {
    struct Case { const char* key; bool valid; };
    const Case cases[] = {
        {"qvk_live_abcdefgh", true},
        {"qvk_test_AZaz09_-", true},
        {"qvk_live_abcdefg", false},
        {"  qvk_live_abcdefgh12\n", true},
        {"qvk_Live_abcdefgh", false},
        {"qvk_live_abcd.efgh", false},
        {"qvk_live_abcd efgh", false},
        {"qvk_live_abcdéfgh", false},
        {"xqvk_live_abcdefgh", false},
        {"qvk_prod_abcdefgh", false},
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases) EXPECT_EQ(valid_key(c.key), c.valid) << c.key;
}

// Only the stripped prefix is checked, so a bare "qvk_test_" counts as a test key even though
// valid_key would reject it.
TEST(Keys, IsTestKey) {
    EXPECT_TRUE(is_test_key("qvk_test_"));
    EXPECT_TRUE(is_test_key(" qvk_test_x"));
    EXPECT_FALSE(is_test_key("qvk_live_abcdefgh"));
    EXPECT_FALSE(is_test_key(""));
}

// The known prefix plus the next 4 characters are kept, then an ellipsis. The last 2 characters
// are added only when more than 6 follow the prefix: a 7-character body shows "fg", but a
// 6-character one shows none. Counting is by character, not byte, as the Turkish row shows. A
// string that is not a whole key, such as one with an embedded newline, keeps just its first 4
// characters.
TEST(Keys, MaskKey) {
    struct Case { const char* key; const char* masked; };
    const Case cases[] = {
        {"", ""},
        {"qvk_live_0123456789abcdefghijklmnopqrstuv", "qvk_live_0123\u2026uv"},
        {" qvk_test_abcdefg ", "qvk_test_abcd\u2026fg"},
        {"qvk_live_abcdef", "qvk_live_abcd\u2026"},
        {"qvk_live_abc", "qvk_live_abc\u2026"},
        {"qvk_live_", "qvk_live_\u2026"},
        {"qvk_live_ab\ncdefgh", "qvk_\u2026"},
        {"0123456789", "0123\u2026"},
        {"ab", "ab\u2026"},
        {"qvk_live_çğışöüxyz", "qvk_live_çğış\u2026yz"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_key(c.key), c.masked) << c.key;
}

// Expects 16 lowercase hex characters, and keys that differ only by surrounding whitespace give
// the same value.
TEST(Keys, FingerprintIsTheDigestStartOfTheStrippedKey) {
    struct Case { const char* key; const char* fingerprint; };
    const Case cases[] = {
        {"qvk_live_abcdefgh12345678", "744cb1af4ee80dcb"},
        {"\t qvk_live_abcdefgh12345678 \n", "744cb1af4ee80dcb"},
        {"qvk_test_XYZ-_0123", "483ea772b101776e"},
        {"Anahtar ğüş", "a915e221eb75f627"},
    };
    for (const Case& c : cases) EXPECT_EQ(key_fingerprint(c.key), c.fingerprint) << c.key;
}

// Every kind except connection, read_timeout and other means "connect" whatever its text says.
// read_timeout and other stay ambiguous even with connect-like text. For connection the text
// decides: "Failed to establish a new connection", NameResolutionError and getaddrinfo mean
// connect, and anything else, empty included, is ambiguous.
TEST(Keys, NetworkKind) {
    struct Case { FailureKind kind; const char* text; const char* answer; };
    const Case cases[] = {
        {FailureKind::connect_timeout, "RemoteDisconnected", "connect"},
        {FailureKind::tls, "", "connect"},
        {FailureKind::proxy, "", "connect"},
        {FailureKind::malformed_url, "", "connect"},
        {FailureKind::missing_scheme, "", "connect"},
        {FailureKind::unsupported_scheme, "", "connect"},
        {FailureKind::name_lookup, "", "connect"},
        {FailureKind::refused, "", "connect"},
        {FailureKind::read_timeout, "Failed to establish a new connection", "ambiguous"},
        {FailureKind::other, "", "ambiguous"},
        {FailureKind::connection, "x: Failed to establish a new connection: [Errno 111]", "connect"},
        {FailureKind::connection, "NameResolutionError(...)", "connect"},
        {FailureKind::connection, "getaddrinfo failed", "connect"},
        {FailureKind::connection, "Max retries exceeded (RemoteDisconnected)", "ambiguous"},
        {FailureKind::connection, "('Connection aborted.', NewConnectionError())", "ambiguous"},
        {FailureKind::connection, "max retries exceeded", "ambiguous"},
        {FailureKind::connection, "", "ambiguous"},
    };
    for (const Case& c : cases) EXPECT_EQ(network_kind({c.kind, c.text}), c.answer) << c.text;
}

// Only strings are accepted, trimmed and compared case-insensitively. The form is TIER_ then
// digits with an optional K that multiplies by 1000, so "TIER_007" gives 7. UNLIMITED gives
// 1000000. Signs, separators, M, a missing number, overflow and any non-string yield nullopt.
TEST(Keys, TierToCap) {
    struct Case { Json tier; std::optional<std::int64_t> cap; };
    const Case cases[] = {
        {"TIER_50", 50},
        {"tier_1k", 1000},
        {"  TIER_2K\n", 2000},
        {"TIER_UNLIMITED", 1000000},
        {"TIER_5K", 5000},
        {"TIER_500", 500},
        {"TIER_0", 0},
        {"TIER_007", 7},
        {"UNLIMITED", std::nullopt},
        {"TIER_1M", std::nullopt},
        {"TIER_K", std::nullopt},
        {"TIER_-5", std::nullopt},
        {"TIER_1_000", std::nullopt},
        {"TIER_99999999999999999K", std::nullopt},
        {250, std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
        {false, std::nullopt},
        {0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(tier_to_cap(c.tier), c.cap) << c.tier.dump();
}

}  // namespace
}  // namespace qv::client
