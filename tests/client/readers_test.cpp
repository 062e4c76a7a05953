// Body readers on every shape the gateway uses, and on bodies of the wrong shape.
#include <gtest/gtest.h>

#include "client/readers.h"
#include "support.h"

namespace qv::client {
namespace {

using test::json;

// Tests the functions that read values out of gateway reply bodies: message ids, item lists, next
// cursors, balances, number records and bulk-contact counts. Each reader is fed both the shapes
// the gateway uses and bodies of the wrong shape. Wrong shapes give an empty or absent result
// rather than an exception. The one exception is bulk_result, which throws invalid_argument for a
// count that is not a whole number.
TEST(Readers, ExtractWamid) {
    struct Case { const char* body; std::optional<std::string> wamid; };
    // A non-empty top-level wamid wins; next comes the first message's id, then its wamid; then
    // the search goes down into a "data" object, at any depth. A message that is not an object is
    // skipped, so the search falls through to data. A numeric id becomes its decimal string, and a
    // body that is not an object gives nullopt.
    const Case cases[] = {
        {R"({"wamid": "w1", "messages": [{"id": "m1"}]})", "w1"},
        {R"({"wamid": "", "messages": [{"id": "m1"}]})", "m1"},
        {R"({"messages": [{"id": "", "wamid": "m2"}]})", "m2"},
        {R"({"messages": [], "data": {"wamid": "inner"}})", "inner"},
        {R"({"data": {"data": {"messages": [{"id": "deep"}]}}})", "deep"},
        {R"({"messages": ["m1"]})", std::nullopt},
        {R"({"messages": ["m1"], "data": {"wamid": "d"}})", "d"},
        {R"({"wamid": 12345})", "12345"},
        {R"({"data": "w"})", std::nullopt},
        {R"(["w"])", std::nullopt},
        {R"("wamid")", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_wamid(json(c.body)), c.wamid) << c.body;
}

TEST(Readers, ExtractListTakesTheFirstKeyHoldingAList) {
    struct Case { const char* body; const char* list; };
    // The first listed key whose value is an array wins, even an empty one; keys holding objects,
    // strings or null are passed over. A bare array body and an empty key list give an empty
    // array.
    const Case cases[] = {
        {R"({"templates": [], "data": [1]})", "[]"},
        {R"({"templates": {"a": 1}, "data": [1, 2]})", "[1, 2]"},
        {R"({"templates": null})", "[]"},
        {R"({"templates": "abc", "data": "def"})", "[]"},
        {R"([1, 2])", "[]"},
        {"null", "[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_list(json(c.body), {"templates", "data"}), json(c.list)) << c.body;
    EXPECT_EQ(extract_list(json(R"({"data": [1]})"), {}), Json::array());
}

TEST(Readers, NextCursor) {
    struct Case { const char* body; const char* cursor; };
    // The top-level value is used unless it is null or an empty string, so 0, false and 17 come
    // back unchanged. Otherwise paging.next_cursor is used when paging is an object. When paging
    // is not an object, the top-level value stands, which gives "" rather than null.
    const Case cases[] = {
        {R"({"next_cursor": "c2", "paging": {"next_cursor": "p"}})", R"("c2")"},
        {R"({"next_cursor": "", "paging": {"next_cursor": "p"}})", R"("p")"},
        {R"({"paging": {"next_cursor": "p"}})", R"("p")"},
        {R"({"paging": {}})", "null"},
        {R"({"next_cursor": "", "paging": {}})", "null"},
        {R"({"next_cursor": null, "paging": "p"})", "null"},
        {R"({"next_cursor": "", "paging": "p"})", R"("")"},
        {R"({"next_cursor": 0, "paging": {"next_cursor": "p"}})", "0"},
        {R"({"next_cursor": false, "paging": {"next_cursor": "p"}})", "false"},
        {R"({"next_cursor": 17})", "17"},
        {R"(["c"])", "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(next_cursor(json(c.body)), json(c.cursor)) << c.body;
}

TEST(Readers, ExtractBalance) {
    struct Case { const char* body; std::optional<double> balance; };
    // The reader tries "balance", then the nested balance under "credits" or "data". Strings are
    // trimmed and parsed, including exponents ("1e3" gives 1000). true counts as 1, and 0 is a
    // real balance that stops the search. Unparseable strings and objects fall through, while an
    // empty string or a number held directly in "credits" gives nullopt.
    const Case cases[] = {
        {R"({"balance": " 12.5 "})", 12.5},
        {R"({"balance": "lots", "credits": {"balance": 40}})", 40.0},
        {R"({"balance": null, "data": {"balance": 7}})", 7.0},
        {R"({"balance": {"v": 1}, "credits": {"balance": "3"}})", 3.0},
        {R"({"credits": 5})", std::nullopt},
        {R"({"balance": 0, "credits": {"balance": 9}})", 0.0},
        {R"({"balance": true})", 1.0},
        {R"({"balance": "1e3"})", 1000.0},
        {R"({"balance": ""})", std::nullopt},
        {R"([{"balance": 1}])", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_balance(json(c.body)), c.balance) << c.body;
}

TEST(Readers, ExtractNumbersBuildsTenFieldRecords) {
    const Json body = json(R"({
        "numbers": [
            {"id": 123, "phone": "+90 555"},
            "not a map",
            {"id": "x", "phone_number_id": 987, "display_phone_number": "+1", "phone": "ignored",
             "verified_name": "", "name": "Cafe", "status": "CONNECTED", "quality_rating": "GREEN",
             "messaging_limit_tier": null, "tier": "TIER_1K", "connection_type": "cloud", "waba_id": 55,
             "throughput": {"level": "STANDARD"}}
        ],
        "data": [{"id": 1}]
    })");
    // Each object becomes ten keys in a fixed order, and non-objects are dropped. phone_number_id
    // falls back to id and is made a string, as waba_id is. An empty verified_name falls back to
    // name, and a null messaging_limit_tier falls back to tier. quality_rating defaults to
    // "UNKNOWN" and throughput to null. "numbers" is read before "data".
    const Json expected = json(R"([
        {"id": 123, "phone_number_id": "123", "display_phone_number": "+90 555", "verified_name": "",
         "status": "", "quality_rating": "UNKNOWN", "messaging_limit_tier": "", "connection_type": "",
         "waba_id": "", "throughput": null},
        {"id": "x", "phone_number_id": "987", "display_phone_number": "+1", "verified_name": "Cafe",
         "status": "CONNECTED", "quality_rating": "GREEN", "messaging_limit_tier": "TIER_1K",
         "connection_type": "cloud", "waba_id": "55", "throughput": {"level": "STANDARD"}}
    ])");
    const Json numbers = extract_numbers(body);
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(pyjson::dumps(numbers), pyjson::dumps(expected));  // key order too
    // The "phone_numbers" key is also read, and an absent id becomes null.
    EXPECT_EQ(extract_numbers(json(R"({"phone_numbers": [{"phone": "1"}]})"))[0]["id"], nullptr);
    EXPECT_EQ(extract_numbers(json("[1]")), Json::array());
}

TEST(Readers, BulkResult) {
    struct Case { const char* body; BulkResult result; };
    // An "inserted" key, even a null one, shuts out "added", so that case gives 0 rather than 4.
    // Counts are trimmed strings, truncated numbers (2.9 gives 2) or true for 1, and empty strings
    // or arrays count 0. Errors that are an object are kept, while an empty string becomes an
    // empty array.
    const Case cases[] = {
        {R"({"added": 4})", {4, 0, 0, Json::array()}},
        {R"({"inserted": null, "added": 4})", {0, 0, 0, Json::array()}},
        {R"({"inserted": " 3 ", "updated": 2.9, "skipped": true, "errors": [{"row": 1}]})",
         {3, 2, 1, json(R"([{"row": 1}])")}},
        {R"({"inserted": "", "updated": [], "errors": ""})", {0, 0, 0, Json::array()}},
        {R"({"errors": {"row": 2}})", {0, 0, 0, json(R"({"row": 2})")}},
        {R"(["inserted"])", {0, 0, 0, Json::array()}},
    };
    for (const Case& c : cases) EXPECT_EQ(bulk_result(json(c.body)), c.result) << c.body;
}

TEST(Readers, BulkResultRefusesCountsThatAreNoWholeNumber) {
    // A fractional string, an object, a non-empty array and a word each throw, though an empty
    // array counts as 0.
    for (const char* body : {R"({"inserted": "1.5"})", R"({"updated": {"n": 1}})", R"({"skipped": [1]})",
                             R"({"added": "many"})"}) {
        EXPECT_THROW(bulk_result(json(body)), std::invalid_argument) << body;
    }
}

}  // namespace
}  // namespace qv::client
