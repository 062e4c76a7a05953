/*
 * Tests the deduplication key folds, the mapping of engine records to business columns, and the
 * business insert that refuses places already seen in a session. The pure functions are checked
 * with case tables, and each input's JSON dump is printed when a case fails. The Businesses
 * fixture calls init_db(true), makes two sessions and clears the dedup key sets before and after
 * each test. The insert tests then check that insert_business returns false for a repeated key,
 * that seed_dedup_cache rebuilds a set from stored rows, and that the sets follow the database
 * file behind the kept connections. Raw SQL helpers change or read the table behind the API's
 * back.
 */
#include "app/db_manager/businesses.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/common/paths.h"
#include "app/db_manager/engine_record.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "store_test_util.h"
#include "support/temp_dir.h"

namespace qv::db_manager {
namespace {

using test::raw_exec;
using test::raw_row;
using test::raw_value;

// ---- the folds -----------------------------------------------------------------------------------

TEST(DedupFolds, PlaceIdForm) {
    // Place ids lose every whitespace character, tab and no-break space included, and are
    // lower-cased. Numbers become their decimal text, even at the full 64-bit range. Null gives
    // "", as the empty string does. For example, "ChIJ Ab\tC" loses its space and tab and becomes
    // "chijabc".
    const std::pair<Json, std::string> cases[] = {
        {"ChIJ Ab\tC", "chijabc"},
        {" 0x1:0xAB \u00a0", "0x1:0xab"},
        {"İD", "i\u0307d"},  // full lower case: dotted capital I keeps its dot
        {18446744073709551615ull, "18446744073709551615"},
        {1.5, "1.5"},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(detail::norm_for_dedup(input), expected) << input.dump();
}

TEST(DedupFolds, TitleFold) {
    const std::pair<Json, std::string> cases[] = {
        {"IŞIK", "ışık"},
        {"ışık", "ışık"},
        {"İstanbul", "istanbul"},
        {"ISTANBUL", "ıstanbul"},  // so it does not meet "istanbul"
        {"Straße  Café", "strassecafé"},
        {"A\u3000B\u2028C", "abc"},
        {"", ""},
        {42, "42"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(detail::dedup_fold(input), expected) << input.dump();
}

// A non-blank place id gives "p:" plus its fold. Otherwise the key is "tp:" plus the folded title,
// "|" and the last ten phone digits, and it needs at least seven digits in all. For example, "+90
// (212) 555 12 34" has the digits 902125551234 and keeps 2125551234. "0212 555 12 34 56" keeps
// 2555123456. A blank title still gives a key, but a blank place id does not.
TEST(DedupFolds, Keys) {
    // The inputs are JSON so that numbers and non-Latin digits can be tested. An empty optional
    // means the record gets no dedup key.
    struct Case {
        Json place_id, title, phone;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"ChIJx", "Ad", "", "p:chijx"},
        {"", "Ağa Ltd", "+90 (212) 555 12 34", "tp:ağaltd|2125551234"},
        {"", "x", "555 12 34", "tp:x|5551234"},  // seven digits are enough
        {"", "x", "555 123", std::nullopt},        // six are not
        {"", "", "0212 555 12 34 56", "tp:|2555123456"},
        {"", "x", 2125551234, "tp:x|2125551234"},
        {"", "x", "٢١٢٥٥٥١٢٣٤", "tp:x|٢١٢٥٥٥١٢٣٤"},  // any decimal digits count
        {" ", "x", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::dedup_keys(c.place_id, c.title, c.phone), c.key) << c.place_id.dump() << " " << c.phone.dump();
    }
}

// push_key follows different rules from dedup_keys. A place id is only trimmed, so "ChIJ1" keeps
// its case. Otherwise the key is "fb:" plus the trimmed, lower-cased title with its inner spaces,
// then "|" and every phone digit, so "+90 212 555" gives 90212555. With neither a title nor a
// digit the key is "".
TEST(DedupFolds, PushKey) {
    const std::pair<Json, std::string> cases[] = {
        {{{"place_id", " ChIJ1 "}, {"title", "T"}}, "ChIJ1"},
        {{{"place_id", ""}, {"title", " İŞ Yeri "}, {"phone", "+90 212 555"}}, "fb:i̇ş yeri|90212555"},
        {{{"title", "ABC"}, {"phone", nullptr}}, "fb:abc|"},
        {{{"title", ""}, {"phone", "tel: 12"}}, "fb:|12"},
        {{{"title", "  "}, {"phone", "yok"}}, ""},
        {Json::object(), ""},
    };
    for (const auto& [record, expected] : cases) EXPECT_EQ(push_key(record), expected) << record.dump();
}

// Only the first comma-separated item is looked up. It is trimmed and matched without regard to
// case against a table that includes Cyrillic and Arabic-script names, so "Restaurant, Bar" gives
// "Restoran" and "shop, gift shop" gives "Mağaza". An unknown value comes back untouched, trailing
// space included. Null and numbers pass through.
TEST(CategoryTranslation, TableAndFallbacks) {
    const std::pair<Json, Json> cases[] = {
        {"Restaurant, Bar", "Restoran"},
        {"  Café ", "Kafe"},
        {"АВТОМОЙКА", "Oto Yıkama"},
        {"магазин автозапчастей", "Oto Yedek Parça Mağazası"},
        {"پمپ بنزین", "Benzin İstasyonu"},
        {"kaffee", "Kahve"},
        {"hotel", "Otel"},
        {"shop, gift shop", "Mağaza"},
        {"Gift Shop ", "Gift Shop "},  // unknown: exactly as it came
        {"", ""},
        {nullptr, nullptr},
        {5, 5},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(translate_category(input), expected) << input.dump();
}

// ---- the mapping ---------------------------------------------------------------------------------

struct MappingCase {
    const char* name;
    const char* record;   // engine record
    const char* columns;  // the mapped columns that matter for the case
};

// Each column reads an ordered list of aliases and takes the first one that is present and
// non-empty. A value of 0, "", null, {} or [] is passed over, and when none fits the column takes
// the last alias's value, or "" for text columns. A list gives its first scalar, objects give
// their JSON text, and integers past 64 bits keep their digits as text.
TEST(EngineMapping, Aliases) {
    // reviews_per_rating is summed from its non-negative whole-number entries, numeric text
    // included. In the first such case, 3 + "2" + 2.0 gives 7, while -4, "x" and 1.5 are skipped.
    // A sum of 0 maps to null, and a sum past the 64-bit range becomes digit text.
    const MappingCase cases[] = {
        {"first aliases", R"({"title": "A", "category": "cafe", "address": "Ad", "phone": "1", "website": "w",
            "rating": 4.5, "reviews_count": 7, "email": "e@x", "latitude": 1.5, "longitude": 2.5,
            "link": "L", "place_id": "P"})",
         R"({"title": "A", "category": "Kafe", "address": "Ad", "phone": "1", "website": "w", "rating": 4.5,
            "reviews_count": 7, "email": "e@x", "latitude": 1.5, "longitude": 2.5, "google_maps_link": "L",
            "place_id": "P"})"},
        {"later aliases", R"({"name": "N", "categories": ["bakery", "x"], "full_address": "F", "phones": ["p1", "p2"],
            "web_site": "w3", "stars": 3, "number_of_reviews": "12", "emails": ["m1"], "lat": 9, "lng": 8,
            "google_maps_link": "G", "data_id": "0x1:0x2"})",
         R"({"title": "N", "category": "Fırın", "address": "F", "phone": "p1", "website": "w3", "rating": 3,
            "reviews_count": "12", "email": "m1", "latitude": 9, "longitude": 8, "google_maps_link": "G",
            "place_id": "0x1:0x2"})"},
        {"first non-empty wins", R"({"title": "", "name": "N", "website": null, "webSite": "W", "rating": 0,
            "review_rating": 0.0, "reviewRating": 4, "latitude": 0, "lat": 5, "placeId": "", "cid": 77})",
         R"({"title": "N", "website": "W", "rating": 4, "latitude": 5, "place_id": 77})"},
        {"none: text columns empty, others the last alias", R"({"rating": 0, "stars": 0, "lat": "", "lon": false})",
         R"({"title": "", "category": "", "phone": "", "email": "", "rating": 0, "reviews_count": null,
            "latitude": "", "longitude": null})"},
        {"longtitude", R"({"latitude": 41.1, "longtitude": 29.2})", R"({"latitude": 41.1, "longitude": 29.2})"},
        {"phones and emails as text", R"({"phones": "+90 1", "emails": "a@b"})", R"({"phone": "+90 1", "email": "a@b"})"},
        {"phones as a number, emails not text", R"({"phones": 5551234, "emails": 5})", R"({"phone": "5551234", "email": ""})"},
        {"reviews per rating", R"({"reviews_count": 0, "reviews_per_rating": {"1": 3, "2": "2", "3": -4, "4": "x",
            "5": 1.5, "6": 2.0}})", R"({"reviews_count": 7})"},
        {"reviews per rating all zero", R"({"reviews_per_rating": {"1": 0}})", R"({"reviews_count": null})"},
        {"reviews per rating beyond int64", R"({"reviews_per_rating": {"1": 18446744073709551615, "2": 1}})",
         R"({"reviews_count": "18446744073709551616"})"},
        {"lists give their first scalar", R"({"title": [null, ["x"], "T", "U"], "rating": [4.5], "website": [{"u": 1}]})",
         R"({"title": "T", "rating": 4.5, "website": "[{\"u\": 1}]"})"},
        {"objects give their JSON text", R"({"title": {"tr": "Ad", "en": "Name"}, "address": {"a": [1, 2]}})",
         R"({"title": "{\"tr\": \"Ad\", \"en\": \"Name\"}", "address": "{\"a\": [1, 2]}"})"},
        {"category list of an object", R"({"categories": [{"n": "c"}]})", R"({"category": "{\"n\": \"c\"}"})"},
        {"huge cid", R"({"cid": 18446744073709551615})", R"({"place_id": "18446744073709551615"})"},
        {"booleans", R"({"title": true, "rating": true, "phone": false, "phones": true})",
         R"({"title": true, "rating": true, "phone": "True"})"},
        {"empty lists and objects are empty", R"({"title": {}, "name": [], "place_id": {}, "placeId": [],
            "cid": "", "data_id": {}, "address": {}, "link": [], "rating": {}, "stars": {}, "website": [{}]})",
         R"({"title": "", "place_id": "", "address": "", "google_maps_link": "", "rating": null,
            "website": "[{}]"})"},
        {"an empty object is passed over", R"({"data_id": {}, "cid": 77, "category": {}, "categories": "bar"})",
         R"({"place_id": 77, "category": "Bar"})"},
        {"integers beyond 64 bits keep their digits", R"({"cid": 123456789012345678901234,
            "reviews_count": 99999999999999999999, "reviews_per_rating": {"1": 123456789012345678901}})",
         R"({"place_id": "123456789012345678901234", "reviews_count": "99999999999999999999"})"},
        {"per-rating sum beyond 64 bits", R"({"reviews_per_rating": {"1": 123456789012345678901, "2": 9,
            "3": -123456789012345678901}})",
         R"({"reviews_count": "123456789012345678910"})"},
    };
    for (const auto& c : cases) {
        // pyjson::loads is used because the cases need integers past 64 bits, and NaN and
        // -Infinity further down, to survive parsing.
        const Json mapped = map_engine_record(pyjson::loads(c.record));
        // The mapping gives exactly twelve columns whatever the record holds. Only the columns
        // named in a case are compared.
        ASSERT_EQ(mapped.size(), 12u) << c.name;
        const Json expected = pyjson::loads(c.columns);
        for (const auto& [key, value] : expected.items()) EXPECT_EQ(mapped[key], value) << c.name << ": " << key;
    }
}

// With true, a "user_reviews" list is cut to its first 20 items, a non-list "reviews" becomes [],
// and the two-item "extra_reviews" is kept. With false, all three review keys become []. Key order
// and non-ASCII text survive the dump, and the record passed in keeps all 57 items.
TEST(EngineMapping, ReviewListsTrimmedInPlace) {
    Json reviews = Json::array();
    for (int i = 0; i < 57; ++i) reviews.push_back({{"n", i}});
    const Json record = {{"title", "Çay Evi"}, {"user_reviews", reviews}, {"x", 1}, {"reviews", "not a list"},
                         {"extra_reviews", Json::array({1, 2})}, {"z", "ş"}};
    const Json kept = record_for_raw_data(record, true);
    EXPECT_EQ(kept["user_reviews"].size(), 20u);
    EXPECT_EQ(kept["user_reviews"][19]["n"], 19);
    EXPECT_EQ(kept["reviews"], Json::array());
    EXPECT_EQ(kept["extra_reviews"], Json::array({1, 2}));
    const Json dropped = record_for_raw_data(record, false);
    EXPECT_EQ(pyjson::dumps(dropped),
              R"({"title": "Çay Evi", "user_reviews": [], "x": 1, "reviews": [], "extra_reviews": [], "z": "ş"})");
    EXPECT_EQ(record["user_reviews"].size(), 57u) << "the caller's record is not changed";
}

// ---- the insert ----------------------------------------------------------------------------------

class Businesses : public ::testing::Test {
protected:
    void SetUp() override {
        // The dedup sets live outside the database, so they are cleared after init_db to keep keys
        // from an earlier test out of this one.
        init_db(true);
        clear_dedup_cache();
        // Two sessions let the tests show that keys are kept per session.
        s1 = create_session("s1", 1, Json::array(), Json::array(), Json::array());
        s2 = create_session("s2", 1, Json::array(), Json::array(), Json::array());
    }
    // Clearing again on teardown leaves no keys for the next test.
    void TearDown() override { clear_dedup_cache(); }
    std::int64_t count(std::int64_t session) {
        return raw_value("SELECT COUNT(*) FROM businesses WHERE session_id = ?", {session}).get<std::int64_t>();
    }
    std::int64_t s1 = 0, s2 = 0;
};

TEST_F(Businesses, StoresTheMappedRowAndTheRawRecord) {
    Json reviews = Json::array();
    for (int i = 0; i < 25; ++i) reviews.push_back(i);
    const Json record = {{"title", "Kebapçı"}, {"category", "Restaurant"}, {"cid", 18446744073709551615ull},
                         {"lat", "41.5"}, {"longtitude", 29}, {"reviews_count", "12"}, {"user_reviews", reviews},
                         {"rating", {{"v", 4}}}, {"emails", Json::array({"a@b.c", "d@e.f"})}};
    EXPECT_TRUE(insert_business(s1, record, true));
    const Json row = raw_row("SELECT * FROM businesses");
    EXPECT_EQ(row["title"], "Kebapçı");
    EXPECT_EQ(row["category"], "Restoran");
    EXPECT_EQ(row["place_id"], "18446744073709551615");
    EXPECT_EQ(row["latitude"], 41.5) << "numeric text becomes a number by the column's affinity";
    EXPECT_EQ(row["longitude"], 29.0);
    EXPECT_EQ(row["reviews_count"], 12);
    EXPECT_EQ(row["rating"], R"({"v": 4})");
    EXPECT_EQ(row["email"], "a@b.c");
    EXPECT_EQ(row["address"], "");
    EXPECT_TRUE(row["created_at"].is_string());
    const Json raw = Json::parse(row["raw_data"].get<std::string>());
    EXPECT_EQ(raw["cid"], 18446744073709551615ull);
    EXPECT_EQ(raw["user_reviews"].size(), 20u);
    EXPECT_NE(row["raw_data"].get<std::string>().find("\"Kebapçı\""), std::string::npos) << "non-ASCII kept raw";
}

// Values that map to nothing usable, and records that are not objects at all, still insert a row
// without throwing, so all five count.
TEST_F(Businesses, NoEngineValueFailsTheInsert) {
    const char* records[] = {
        R"({"title": [[1]], "phone": [{}], "rating": [], "latitude": {"x": null}, "place_id": [null]})",
        R"({"title": 1e308, "reviews_count": 18446744073709551615, "longitude": NaN, "lat": -Infinity})",
        R"({"categories": [null], "phones": {"a": [1]}, "emails": ["x", 2]})",
        R"([1, 2])",
        R"("text")",
    };
    for (const char* text : records) EXPECT_NO_THROW(insert_business(s1, pyjson::loads(text))) << text;
    EXPECT_EQ(count(s1), 5);
}

// The steps run in order against the shared sets. The title+phone step with "0212 555 1234" folds
// to the same last ten digits, 2125551234, as the first one and is refused. The last step stores a
// row because its new place id gives a "p:" key, so its title and phone are not compared. That
// leaves 9 rows in s1.
TEST_F(Businesses, DuplicatesWithinASessionOnly) {
    struct Step {
        std::int64_t* session;
        const char* record;
        bool stored;
    };
    const Step steps[] = {
        {&s1, R"({"place_id": "ChIJabc", "title": "A"})", true},
        {&s1, R"({"place_id": " chij ABC ", "title": "other"})", false},  // case and blanks differ only
        {&s2, R"({"place_id": "ChIJabc"})", true},                       // another session
        {&s1, R"({"placeId": "ChIJabc"})", false},                       // any alias gives the place id
        {&s1, R"({"title": "IŞIK Kafe", "phone": "+90 (212) 555 12 34"})", true},
        {&s1, R"({"title": "ışık kafe", "phones": ["0212 555 1234"]})", false},
        {&s1, R"({"title": "ISIK KAFE", "phone": "2125551234"})", true},   // "I" is the dotless ı
        {&s1, R"({"title": "İstanbul", "phone": "5551234"})", true},
        {&s1, R"({"title": "istanbul", "phone": "555-12-34"})", false},
        {&s1, R"({"title": "Kısa", "phone": "555123"})", true},           // six digits: no key
        {&s1, R"({"title": "Kısa", "phone": "555123"})", true},
        {&s1, R"({"title": "Adsız"})", true},
        {&s1, R"({"title": "Adsız"})", true},
        {&s1, R"({"place_id": "ChIJnew", "title": "IŞIK Kafe", "phone": "+90 (212) 555 12 34"})", true},
    };
    for (const auto& step : steps)
        EXPECT_EQ(insert_business(*step.session, Json::parse(step.record)), step.stored) << step.record;
    EXPECT_EQ(count(s1), 9);
    EXPECT_EQ(count(s2), 1);
}

// The seed returns 2 because the keyless row yields no key. A cid of "chij1" is refused because
// cid is a place-id alias and the fold ignores case.
TEST_F(Businesses, SeedingReadsTheStoredRowsWithTheSameKeys) {
    EXPECT_TRUE(insert_business(s1, {{"place_id", "ChIJ1"}}));
    EXPECT_TRUE(insert_business(s1, {{"title", "IŞIK"}, {"phone", "555 12 34"}}));
    EXPECT_TRUE(insert_business(s1, {{"title", "keyless"}}));
    // With no argument, every session's set is dropped.
    clear_dedup_cache();
    EXPECT_EQ(seed_dedup_cache(s1), 2u);
    EXPECT_FALSE(insert_business(s1, {{"cid", "chij1"}}));
    clear_dedup_cache(s1);  // the first insert seeds again
    EXPECT_FALSE(insert_business(s1, {{"title", "ışık"}, {"phone", "5551234"}}));
    // Rows removed behind the set's back stay in it until it is rebuilt.
    raw_exec("DELETE FROM businesses");
    // The set still holds ChIJ1 after the rows are deleted. Only reseeding, which now finds 0
    // keys, lets it in again.
    EXPECT_FALSE(insert_business(s1, {{"place_id", "ChIJ1"}}));
    EXPECT_EQ(seed_dedup_cache(s1), 0u);
    EXPECT_TRUE(insert_business(s1, {{"place_id", "ChIJ1"}}));
}

// The key of a new record equals the key rebuilt from its stored row: after a restart (a cleared and
// seeded set) the same place is refused as it is within one run.
TEST_F(Businesses, KeysAgreeAcrossARestart) {
    // Booleans, fractions, 1e20 and integers past 64 bits must fold to the same key whether they
    // come from the record or from the TEXT column after a reseed.
    const char* records[] = {
        R"({"title": true, "phone": "555 12 34"})",
        R"({"title": false, "phone": "555 12 35"})",
        R"({"title": 1.5, "phone": 5551236})",
        R"({"title": 1e20, "phone": 5551237.0})",
        R"({"title": 0.30000000000000004, "phone": "5551238"})",
        R"({"title": 123456789012345678901, "phone": 123456789012345678901})",
        R"({"place_id": true})",
        R"({"cid": 12345678901234567890})",
        R"({"cid": -5})",
        R"({"placeId": 4.25})",
        R"({"data_id": 1e300})",
        R"({"cid": 123456789012345678901})",
    };
    for (const char* text : records) {
        const Json record = pyjson::loads(text);
        EXPECT_TRUE(insert_business(s1, record)) << text;
        EXPECT_FALSE(insert_business(s1, record)) << text << " (same run)";
        // Clearing every set stands for a restart, so the next insert reseeds from the stored
        // rows.
        clear_dedup_cache();
        EXPECT_FALSE(insert_business(s1, record)) << text << " (after a restart)";
    }
    EXPECT_EQ(count(s1), static_cast<std::int64_t>(std::size(records)));
    // What is stored is what SQLite's TEXT columns have always kept.
    EXPECT_EQ(raw_value("SELECT title FROM businesses WHERE id = 1"), "1");
    EXPECT_EQ(raw_value("SELECT phone FROM businesses WHERE id = 3"), "5551236");
}

TEST_F(Businesses, EmptyObjectIdsAreNoSharedKey) {
    // An empty object under data_id leaves place_id "", so the key falls back to title plus phone.
    // B's "555 98 76" has the same digits as before and is refused, and all three stored place ids
    // are empty.
    EXPECT_TRUE(insert_business(s1, pyjson::loads(R"({"data_id": {}, "title": "A", "phone": "5551234"})")));
    EXPECT_TRUE(insert_business(s1, pyjson::loads(R"({"data_id": {}, "title": "B", "phone": "5559876"})")));
    EXPECT_TRUE(insert_business(s1, pyjson::loads(R"({"place_id": [], "title": "C", "phone": "5554321"})")));
    EXPECT_FALSE(insert_business(s1, pyjson::loads(R"({"data_id": {}, "title": "B", "phone": "555 98 76"})")));
    EXPECT_EQ(raw_value("SELECT group_concat(place_id, ',') FROM businesses"), ",,");
}

// Rows of an earlier version keep their stored key ("{}", "True"): the set rebuilt from them counts, and
// nothing is rewritten.
TEST_F(Businesses, StoredRowsOfAnEarlierVersionKeepTheirKeys) {
    // A raw row stores '{}' as its place id. After the clear, the reseed reads that text back, so
    // a record whose place id is the text "{}" is refused. A record whose data_id is an empty
    // object has no place id and gets through on its title and phone.
    raw_exec("INSERT INTO businesses (session_id, title, phone, place_id) VALUES (?, 'x', '', '{}')", {s1});
    clear_dedup_cache();
    EXPECT_FALSE(insert_business(s1, {{"place_id", "{}"}}));
    EXPECT_TRUE(insert_business(s1, pyjson::loads(R"({"data_id": {}, "title": "y", "phone": "5551234"})")));
    EXPECT_EQ(raw_value("SELECT place_id FROM businesses WHERE id = 1"), "{}");
}

// The key sets belong to one database file.
TEST_F(Businesses, AnotherDatabaseFileStartsFromItsOwnKeys) {
    const Json place = {{"place_id", "ChIJsame"}};
    ASSERT_TRUE(insert_business(s1, place));
    // The path is kept so the test can check it comes back after the scoped folder ends.
    const std::filesystem::path first = DB_PATH();
    {
        // Another per-user folder: the same session id there has no such place.
        const qv::test::ScopedAppData other;
        ASSERT_NE(DB_PATH(), first);
        init_db(true);
        // The fresh file gives the same first session id, so s1 names a session in both files.
        ASSERT_EQ(create_session("s1", 1, Json::array(), Json::array(), Json::array()), s1);
        EXPECT_TRUE(insert_business(s1, place));
        EXPECT_FALSE(insert_business(s1, place));
        // The other folder's connections are closed before its scope ends, so later inserts open
        // the first file again.
        close_kept_connections();
    }
    ASSERT_EQ(DB_PATH(), first);
    EXPECT_FALSE(insert_business(s1, place)) << "back in the first file, whose row is there";

    // A file put in place of bot.db (an earlier copy without the place) is read afresh.
    close_kept_connections();
    const std::filesystem::path copy = first.parent_path() / "copy.db";
    // The rows are deleted and the WAL is truncated into the main file, so the copy made next is a
    // complete file without the place.
    raw_exec("DELETE FROM businesses");
    raw_value("PRAGMA wal_checkpoint(TRUNCATE)");
    close_kept_connections();
    std::filesystem::copy_file(first, copy);
    // The raw insert puts the place back in the live file with its key already folded. The clear
    // then makes the next insert seed from that row, so it is refused.
    raw_exec("INSERT INTO businesses (session_id, place_id) VALUES (?, 'chijsame')", {s1});
    clear_dedup_cache();
    EXPECT_FALSE(insert_business(s1, place));
    close_kept_connections();
    // The copy replaces the file, and the stale -wal and -shm files are removed so SQLite does not
    // replay the old log. The insert that follows, with no clear, is accepted, so the key set was
    // read again for the replaced file.
    std::filesystem::rename(copy, first);
    std::filesystem::remove(first.string() + "-wal");
    std::filesystem::remove(first.string() + "-shm");
    EXPECT_TRUE(insert_business(s1, place)) << "the replaced file does not hold the place";
}

// With the table renamed, the seed finds nothing and returns 0, and the next insert tries to seed,
// fails and throws, logging under [DEDUP_SEED]. Because no set was kept, the insert after the
// rename back seeds afresh, finds ChIJ1 and refuses it.
TEST_F(Businesses, AFailedSeedKeepsNothing) {
    EXPECT_TRUE(insert_business(s1, {{"place_id", "ChIJ1"}}));
    clear_dedup_cache();
    raw_exec("ALTER TABLE businesses RENAME TO businesses_away");
    EXPECT_EQ(seed_dedup_cache(s1), 0u);
    EXPECT_ANY_THROW(insert_business(s1, {{"place_id", "ChIJ2"}})) << "no set: the insert seeds and fails";
    EXPECT_NE(qv::test::read_file(paths::error_log()).find("[DEDUP_SEED]"), std::string::npos);
    raw_exec("ALTER TABLE businesses_away RENAME TO businesses");
    EXPECT_FALSE(insert_business(s1, {{"place_id", "ChIJ1"}})) << "an empty set was left behind";
    EXPECT_TRUE(insert_business(s1, {{"place_id", "ChIJ2"}}));
}

TEST_F(Businesses, AFailedInsertDoesNotRememberTheKey) {
    // The trigger aborts only rows titled 'x', so the first insert throws after its key is
    // computed. The later success shows the key was not kept.
    raw_exec("CREATE TRIGGER refuse BEFORE INSERT ON businesses WHEN NEW.title = 'x' BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_ANY_THROW(insert_business(s1, {{"place_id", "ChIJ1"}, {"title", "x"}}));
    raw_exec("DROP TRIGGER refuse");
    EXPECT_TRUE(insert_business(s1, {{"place_id", "ChIJ1"}, {"title", "x"}}));
}

// A row needs an email when its website is non-blank and its email is blank, so rows 1, 3 and 5
// qualify and rows 2 and 4 do not. The "_after" form returns (id, website) pairs with ids above
// the one given, up to the limit.
TEST_F(Businesses, EmailColumn) {
    const char* records[] = {
        R"({"title": "a", "website": "https://a"})",
        R"({"title": "b", "website": "  "})",
        R"({"title": "c", "website": "https://c", "email": " "})",
        R"({"title": "d", "website": "https://d", "email": "d@d"})",
        R"({"title": "e", "website": " https://e "})",
    };
    // The return values do not matter here. Each record is new, so each one is stored with ids 1
    // to 5 in order.
    for (const char* r : records) insert_business(s1, Json::parse(r));
    auto ids = [](const std::vector<std::pair<std::int64_t, std::string>>& pairs) {
        std::vector<std::int64_t> out;
        for (const auto& p : pairs) out.push_back(p.first);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(ids(get_businesses_needing_email(s1)), (std::vector<std::int64_t>{1, 3, 5}));
    // After id 1 with a limit of 1, only row 3 comes back.
    EXPECT_EQ(get_businesses_needing_email_after(s1, 1, 1),
              (std::vector<std::pair<std::int64_t, std::string>>{{3, "https://c"}}));
    EXPECT_EQ(get_businesses_needing_email_after(s1, 3, 0).size(), 1u) << "a limit of at least one";
    EXPECT_TRUE(get_businesses_needing_email_after(s1, 5).empty());
    EXPECT_TRUE(get_businesses_needing_email(s2).empty());

    // An empty or null email is refused and leaves the column as it was.
    EXPECT_FALSE(update_business_email(1, ""));
    EXPECT_FALSE(update_business_email(1, nullptr));
    EXPECT_TRUE(raw_value("SELECT email FROM businesses WHERE id = 1") == "");
    // An email of 250 characters is accepted and cut to its first 200.
    EXPECT_TRUE(update_business_email(1, std::string(250, 'x')));
    EXPECT_EQ(raw_value("SELECT email FROM businesses WHERE id = 1"), std::string(200, 'x'));
    EXPECT_TRUE(update_business_email(3, std::string(199, 'x') + "ğğ"));
    EXPECT_EQ(raw_value("SELECT email FROM businesses WHERE id = 3"), std::string(199, 'x') + "ğ") << "characters, not bytes";
    EXPECT_FALSE(update_business_email(999, "a@b.c")) << "no such record";
    // Rows 1 and 3 now have emails, so only row 5 still needs one.
    EXPECT_EQ(ids(get_businesses_needing_email(s1)), (std::vector<std::int64_t>{5}));
}

// Inserting threads keep their connection open between inserts; once the kept connections are closed,
// a database made afresh at the same path receives the next insert, also from a thread that lives on.
TEST_F(Businesses, ClosedKeptConnectionsFollowANewFile) {
    // The worker inserts on its own connection, signals step 1 and waits for step 2 while that
    // connection stays open. Meanwhile the main thread closes the kept connections, deletes the
    // whole data folder, rebuilds the database and session, and then releases the worker.
    std::mutex m;
    std::condition_variable cv;
    int step = 0;
    bool stored_after = false;
    std::thread worker([&] {
        EXPECT_TRUE(insert_business(s1, {{"place_id", "ChIJold"}}));
        std::unique_lock lock(m);
        step = 1;
        cv.notify_all();
        cv.wait(lock, [&] { return step == 2; });
        stored_after = insert_business(s1, {{"place_id", "ChIJnew"}});
    });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return step == 1; });
    }
    EXPECT_TRUE(insert_business(s1, {{"place_id", "ChIJmain"}}));
    close_kept_connections();
    std::filesystem::remove_all(DB_PATH().parent_path());
    init_db(true);
    clear_dedup_cache();
    // The same session id in the fresh file lets the worker's pending insert use s1.
    ASSERT_EQ(create_session("again", 1, Json::array(), Json::array(), Json::array()), s1);
    {
        std::lock_guard lock(m);
        step = 2;
    }
    cv.notify_all();
    worker.join();
    EXPECT_TRUE(stored_after);
    EXPECT_TRUE(insert_business(s1, {{"place_id", "ChIJmain2"}}));
    // Only the two inserts made after the rebuild remain, since ChIJold and ChIJmain went with the
    // deleted folder.
    EXPECT_EQ(raw_value("SELECT group_concat(place_id, ' ') FROM (SELECT place_id FROM businesses ORDER BY id)"),
              "ChIJnew ChIJmain2");
}

}  // namespace
}  // namespace qv::db_manager
