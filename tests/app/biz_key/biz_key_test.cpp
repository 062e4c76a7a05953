/*
 * Tests the business-key parser, which pulls a 64-bit place number out of hex pairs, cid and
 * ludocid link parameters, bare digits (only when allowed), ChIJ place ids, raw JSON record text
 * and whole records, and maps keys to and from signed storage. Each table row pins one rule: which
 * forms count, which is searched first, and where parsing gives up (zero, overflow, digit runs
 * past 20, over-long text).
 */
#include <gtest/gtest.h>

#include "app/biz_key/biz_key.h"

namespace bk = qv::biz_key;
using qv::Json;

namespace {

// Bytes 0A 12 09, eight bytes 01..08, 11, then 42 little-endian.
constexpr const char* kPlaceId42 = "ChIJAQIDBAUGBwgRKgAAAAAAAAA";
// The same with byte 11 = 0x10.
constexpr const char* kPlaceIdBadTag = "ChIJAQIDBAUGBwgQKgAAAAAAAAA";
// CID 2^64 - 1.
constexpr const char* kPlaceIdMax = "ChIJAAAAAAAAAAAR__________8";

// One text input, whether bare digits may count, and the expected Key, where nullopt means no key
// was found.
struct TextCase {
    std::string input;
    bool allow_digits;
    bk::Key expected;
};

}  // namespace

TEST(BizKey, TextForms) {
    // 4000 'a' plus "?cid=42" gives 4007 characters, past the length limit; the 3907-character
    // link checked after the table still yields 42.
    const std::string long_link = std::string(4000, 'a') + "?cid=42";
    // Worked values: 0x2a is 42 and 0xff is 255, so the key is the pair's second half; "%3A" is
    // read as the colon; a zero half or "?cid=0" gives no key; 18446744073709551616 is one past
    // 2^64-1 and overflows to nullopt; "acid" is not read as cid.
    const TextCase cases[] = {
        {"0x1:0x2a", false, 42},
        {"  0X1:0Xff  ", false, 255},
        {"https://maps.example/place/x/data=!4m2!1s0x1:0x2a!8m2", false, 42},
        {"https://maps.example/?q=0x1%3A0x2a", false, 42},
        {"0x1:0x0", false, std::nullopt},
        {"0x1:0x2a0000000000000000", false, std::nullopt},  // 17+ digits never end a pair
        {"12345", false, std::nullopt},
        {"12345", true, 12345},
        {" 12345 ", true, 12345},
        {"18446744073709551615", true, 18446744073709551615ull},
        {"18446744073709551616", true, std::nullopt},
        {"https://maps.example/?cid=42", false, 42},
        {"https://maps.example/?x=1&ludocid=42", false, 42},
        {"https://maps.example/?LUDOCID=42", false, 42},
        {"cid=42", false, 42},
        {"https://maps.example/?acid=42", false, std::nullopt},
        {"?cid=123456789012345678901", false, std::nullopt},  // 21 digits
        {"?cid=0&x=0x1:0x2a", false, 42},                     // the hex pair is searched first
        {"?cid=0", false, std::nullopt},
        {kPlaceId42, false, 42},
        {std::string("https://maps.example/?q=place_id:") + kPlaceId42, false, 42},
        {std::string("x") + kPlaceId42 + "Z", false, std::nullopt},  // 24 characters after ChIJ
        {kPlaceIdBadTag, false, std::nullopt},
        {"ChIJAQIDBAUGBwgRKgAAAAAAAAB", false, 42},  // unused low bits of the last character are ignored
        {"ChIJ+QIDBAUGBwgRKgAAAAAAAAA", false, 42},  // "+" reads as "-"
        {"ChIJ-QIDBAUGBwgRKgAAAAAAAAA", false, 42},
        {kPlaceIdMax, false, 18446744073709551615ull},
        {"ChIJ!!!!!!!!!!!!!!!!!!!!!!!", false, std::nullopt},
        {long_link, false, std::nullopt},  // over 4000 characters
        {"", true, std::nullopt},
        {"+90 212 555 12 34", false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The input is cut to 80 characters in the failure message so the long link does not flood
        // the output.
        EXPECT_EQ(bk::biz_key(Json(c.input), c.allow_digits), c.expected) << c.input.substr(0, 80) << " digits=" << c.allow_digits;
    }
    EXPECT_EQ(bk::biz_key(Json(std::string(3900, 'a') + "?cid=42")), 42u);
}

TEST(BizKey, NonTextValues) {
    // A JSON integer counts only when digits are allowed; zero, negatives, booleans and null never
    // give a key, while 2^64-1 is kept whole.
    EXPECT_EQ(bk::biz_key(Json(12345)), std::nullopt);
    EXPECT_EQ(bk::biz_key(Json(12345), true), 12345u);
    EXPECT_EQ(bk::biz_key(Json(0), true), std::nullopt);
    EXPECT_EQ(bk::biz_key(Json(-5), true), std::nullopt);
    EXPECT_EQ(bk::biz_key(Json(18446744073709551615ull), true), 18446744073709551615ull);
    EXPECT_EQ(bk::biz_key(Json(true), true), std::nullopt);
    EXPECT_EQ(bk::biz_key(Json(nullptr), true), std::nullopt);
    // An array is searched through its text form, so the pair inside it is found even without
    // allowing digits.
    EXPECT_EQ(bk::biz_key(Json::array({"0x1:0x2a"})), 42u);  // its text form holds a pair
}

TEST(BizKey, HexPairMustBeTheWholeText) {
    // Surrounding spaces are trimmed, but any other character before or after the pair refuses it.
    EXPECT_EQ(bk::from_hex_pair(" 0x1:0x2a "), 42u);
    EXPECT_EQ(bk::from_hex_pair("0x1:0x2a!"), std::nullopt);
    EXPECT_EQ(bk::from_hex_pair("a0x1:0x2a"), std::nullopt);
}

TEST(BizKey, RawRecords) {
    // A parsed object and a JSON string holding the same object text give the same key; cid "0" is
    // no key, so the data_id pair decides.
    EXPECT_EQ(bk::from_raw(Json::parse(R"({"cid": "0", "data_id": "0x1:0x2a"})")), 42u);
    EXPECT_EQ(bk::from_raw(Json(R"({"cid": "0", "data_id": "0x1:0x2a"})")), 42u);
    EXPECT_EQ(bk::from_raw(Json(R"({"cid":77})")), 77u);
    EXPECT_EQ(bk::from_raw(Json(R"({"title": "x", "cid": "99"})")), 99u);
    EXPECT_EQ(bk::from_raw(Json(std::string(R"({"place_id": ")") + kPlaceId42 + "\"}")), 42u);
    // Links inside JSON text are not searched.
    EXPECT_EQ(bk::from_raw(Json(R"({"link": "https://maps.example/?cid=42"})")), std::nullopt);
    // The same link in a parsed object's field is searched and gives 42.
    EXPECT_EQ(bk::from_raw(Json::parse(R"({"link": "https://maps.example/?cid=42"})")), 42u);
    EXPECT_EQ(bk::from_raw(Json::parse(R"({"cid": 18446744073709551615})")), 18446744073709551615ull);
    // Empty text, an empty object and unparseable text give no key rather than throwing.
    EXPECT_EQ(bk::from_raw(Json("")), std::nullopt);
    EXPECT_EQ(bk::from_raw(Json::object()), std::nullopt);
    EXPECT_EQ(bk::from_raw(Json("not json {")), std::nullopt);
}

TEST(BizKey, RecordsPreferPlaceIdThenLinkThenRaw) {
    // "12345" as place_id is refused as bare digits, so the first result comes from raw_data's
    // cid; a link then overrides raw_data (7), and a real place id overrides both (42).
    Json b = {{"place_id", "12345"}, {"google_maps_link", ""}, {"raw_data", R"({"cid": "12345"})"}};
    EXPECT_EQ(bk::of_record(b), 12345u);  // digits are not allowed for place_id
    b["google_maps_link"] = "https://maps.example/?cid=7";
    EXPECT_EQ(bk::of_record(b), 7u);
    b["place_id"] = kPlaceId42;
    EXPECT_EQ(bk::of_record(b), 42u);
    // A bare string is not a record, so of_record finds nothing even though the text holds a valid
    // pair.
    EXPECT_EQ(bk::of_record(Json("0x1:0x2a")), std::nullopt);
}

TEST(BizKey, SignedStorageRoundTrip) {
    // to_db reads the unsigned key as two's complement: 2^64-1 becomes -1, 2^63 becomes INT64_MIN
    // and 2^63-1 stays INT64_MAX; from_db reverses it, so each case round-trips.
    struct Case { std::uint64_t key; std::int64_t stored; };
    const Case cases[] = {
        {18446744073709551615ull, -1},
        {9223372036854775808ull, INT64_MIN},
        {9223372036854775807ull, INT64_MAX},
        {42, 42},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bk::to_db(c.key), c.stored);
        EXPECT_EQ(bk::from_db(c.stored), c.key);
    }
}

TEST(BizKey, DigitRunsEndAtANonDigit) {
    // A number longer than 20 digits is no cid: its first 20 digits belong to another place.
    const std::pair<const char*, bk::Key> raw_texts[] = {
        {R"({"cid": 123456789012345678901})", std::nullopt},
        {R"({"cid": "123456789012345678901"})", std::nullopt},
        {R"({"cid": "12345678901234567890"})", 12345678901234567890ull},
        {R"({"cid":42,"x":1})", 42u},
        {R"({"cid": 42})", 42u},
        {R"({"cid": 123456789012345678901, "data_id": "0x1:0x2a"})", 42u},
    };
    for (const auto& [text, expected] : raw_texts) EXPECT_EQ(bk::from_raw(Json(text)), expected) << text;

    // A 21-digit ludocid is refused, yet a later cid=7 in the same link is still found; a 17-digit
    // hex half fails the pair.
    const std::pair<const char*, bk::Key> links[] = {
        {"https://maps.example/?cid=123456789012345678901", std::nullopt},
        {"https://maps.example/?ludocid=123456789012345678901&cid=7", 7u},
        {"0x1:0x12345678901234567", std::nullopt},
    };
    for (const auto& [text, expected] : links) EXPECT_EQ(bk::from_link(text), expected) << text;
}

TEST(BizKey, TextArgumentsMeanTheTextForm) {
    // Literals, std::string and const char* all take the text form, so "12345" counts only with
    // digits allowed, and a null char pointer yields no key.
    const std::string pair = "0x1:0x2a";
    EXPECT_EQ(bk::biz_key("0x1:0x2a"), 42u);
    EXPECT_EQ(bk::biz_key(pair), 42u);
    EXPECT_EQ(bk::biz_key("12345", true), 12345u);
    EXPECT_EQ(bk::biz_key(std::string("12345")), std::nullopt);
    EXPECT_EQ(bk::biz_key(static_cast<const char*>(nullptr)), std::nullopt);
}
