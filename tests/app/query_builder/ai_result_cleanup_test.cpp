/*
 * Tests the cleanup of AI-produced search fields in the query builder. It covers splitting a token
 * into a stem and a locative flag, removing place names from keywords, finding district names in
 * free text, and turning scalars and nulls into lists. It ends with the whole sanitize step, which
 * returns the cleaned result together with a report of each change. Expected JSON is compared as
 * pyjson text, so key order and separators are part of each expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app/query_builder/ai_result.h"

namespace qb = qv::query_builder;
using qv::Json;
using Strings = std::vector<std::string>;

namespace {

// Compares values as text, so key order and the ", " and ": " separators count as well as the
// content.
std::string dumps(const Json& v) { return qv::pyjson::dumps(v); }

}  // namespace

TEST(AiResultCleanup, TokenKeyTable) {
    struct Case {
        std::string token;
        std::optional<std::string> stem;
        bool locative;
    };
    // Surrounding punctuation is stripped and case and Turkish letters are folded, with a straight
    // or curly apostrophe before a locative suffix setting the flag. A non-locative suffix or an
    // empty stem gives nullopt. "a'b'te" splits at the last apostrophe, and an empty token gives
    // an empty stem, not nullopt.
    const std::vector<Case> cases{
        {"İstanbul'da", "istanbul", true}, {"(Kadıköy’deki),", "kadikoy", true}, {"Ankara", "ankara", false},
        {"İstanbul'un", std::nullopt, false}, {"'da", std::nullopt, false}, {"Kemer'DE", "kemer", true},
        {"a'b'te", "a'b", true}, {"simidi.", "simidi", false}, {"", "", false}};
    for (const auto& c : cases) {
        const auto got = qb::detail::loc_token_key(c.token);
        EXPECT_EQ(got.stem, c.stem) << c.token;
        EXPECT_EQ(got.locative, c.locative) << c.token;
    }
}

TEST(AiResultCleanup, StripLocationsTable) {
    struct Case {
        std::string keyword;
        Strings phrases, districts;
        std::string out;
    };
    // A place is removed only at the end of a keyword, together with "in", "near", "ve", a dash or
    // commas before it; "İstanbul'da kuaför" and "Ankara simidi" stay. A lowercase district is
    // removed only with a locative suffix, and a lowercase phrase "bodrum" is kept. A keyword that
    // is just "Çay" stays, and spaces are collapsed.
    const std::vector<Case> cases{
        {"kuaför İstanbul'da", {"İstanbul"}, {}, "kuaför"},
        {"Ankara simidi", {"Ankara"}, {}, "Ankara simidi"},
        {"pazar yeri", {"Pazar"}, {"Pazar"}, "pazar yeri"},
        {"cafe Ankara, Türkiye", {"Ankara", "Türkiye"}, {}, "cafe"},
        {"Kadıköy İstanbul", {"İstanbul"}, {"Kadıköy"}, ""},
        {"restoran bodrum", {"Bodrum"}, {}, "restoran bodrum"},
        {"restoran Kemer", {}, {"Kemer"}, "restoran"},
        {"restoran kemer'de", {}, {"Kemer"}, "restoran"},
        {"restoran kemer", {}, {"Kemer"}, "restoran kemer"},
        {"otel in Antalya", {"Antalya"}, {}, "otel"},
        {"hotels near New York", {"New York"}, {}, "hotels"},
        {"Çay", {"Çay"}, {}, "Çay"},
        {"ve İzmir", {"İzmir"}, {}, ""},
        {"  su   tesisatı  İzmir ", {"İzmir"}, {}, "su tesisatı"},
        {"", {"İzmir"}, {}, ""},
        {"diş - İzmir", {"İzmir"}, {}, "diş"},
        {"İstanbul'da kuaför", {"İstanbul"}, {}, "İstanbul'da kuaför"},
        {"Kadıköy'de İstanbul", {"Kadıköy İstanbul"}, {}, "Kadıköy'de İstanbul"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qb::strip_locations(c.keyword, c.phrases, c.districts), c.out) << c.keyword;
    }
}

TEST(AiResultCleanup, DistrictsNamedInText) {
    // A district counts when it is capitalised, carries a locative suffix or is followed by an
    // "ilçe" word, and it must belong to the given province. A lowercase "bodrum katı", a longer
    // suffix "'dekiler", a prefixed "xkemer" or an unknown province give nothing. Results come
    // back sorted.
    const std::vector<std::tuple<std::string, std::string, Strings>> cases{
        {"Kemer'de otel, Bodrum ilçesinde", "Muğla", {"Bodrum"}},
        {"Kemer'de otel", "Antalya", {"Kemer"}},
        {"Kadıköy'deki kafeler, Beşiktaş’ta bar, Şişli ilçe", "İstanbul", {"Beşiktaş", "Kadıköy", "Şişli"}},
        {"Muğla bodrum katı tadilat", "Muğla", {}},
        {"Antalya'da kemer tamircisi", "Antalya", {}},
        {"İzmir konak oteli", "İzmir", {}},
        {"Kemer'dekiler", "Antalya", {}},
        {"Merkez'de", "Ağrı", {}},
        {"xkemer'de", "Antalya", {}},
        {"Kemer'de", "Berlin", {}},
        {"", "Antalya", {}},
    };
    for (const auto& [text, province, out] : cases) {
        EXPECT_EQ(qb::find_districts_in_text(text, province), out) << text;
    }
}

TEST(AiResultCleanup, AsList) {
    // Null and "" give an empty list, "" and null elements are dropped from arrays, and a single
    // string becomes a one-element list.
    EXPECT_TRUE(qb::detail::as_list(nullptr).empty());
    EXPECT_TRUE(qb::detail::as_list("").empty());
    EXPECT_EQ(qb::detail::as_list(Json::array({"a", "", nullptr, "b"})), (std::vector<Json>{"a", "b"}));
    EXPECT_EQ(qb::detail::as_list("x"), std::vector<Json>{"x"});
}

TEST(AiResultCleanup, SanitizeExamples) {
    struct Case {
        const char* input;
        const char* output;
        const char* report;
    };
    // In the first case, "Turkey" becomes "Türkiye" and is reported in country_from, the district
    // "Kadıköy Moda" is cut to "Kadıköy", and "travel agency Istanbul" loses its city. "Travel
    // Agency" then drops as a case-insensitive duplicate without a report entry, while "İstanbul",
    // being only a place, is listed in dropped_keywords. A district given as a city moves to
    // district and its provinces become the city.
    const std::vector<Case> cases{
        {R"({"country": "Turkey", "city": "Istanbul", "district": "Kadıköy Moda", "keywords": ["travel agency Istanbul", "Travel Agency", "İstanbul"], "note": 1})",
         R"({"country": "Türkiye", "city": "İstanbul", "district": "Kadıköy", "keywords": ["travel agency"], "note": 1})",
         R"({"changed_keywords": [["travel agency Istanbul", "travel agency"]], "dropped_keywords": ["İstanbul"], "unknown_districts": [], "country_from": ["Turkey", "Türkiye"], "unknown_countries": [], "unknown_cities": []})"},
        {R"({"country": "Türkiye", "city": "Bodrum", "district": null, "keywords": ["otel Bodrum", "Bodrum"]})",
         R"({"country": "Türkiye", "city": "Muğla", "district": ["Bodrum"], "keywords": ["otel", "Bodrum"]})",
         R"({"changed_keywords": [["otel Bodrum", "otel"]], "dropped_keywords": [], "unknown_districts": [], "country_from": null, "unknown_countries": [], "unknown_cities": []})"},
        {R"({"country": "Türkiye", "city": "Antalya", "district": ["Kemer", "Atlantis"], "keywords": "otel"})",
         R"({"country": "Türkiye", "city": "Antalya", "district": ["Kemer"], "keywords": ["otel"]})",
         R"({"changed_keywords": [], "dropped_keywords": [], "unknown_districts": ["Atlantis"], "country_from": null, "unknown_countries": [], "unknown_cities": []})"},
        {R"({"country": "Türkiye", "city": "Antalya", "district": "Atlantis", "keywords": []})",
         R"({"country": "Türkiye", "city": "Antalya", "district": null, "keywords": []})",
         R"({"changed_keywords": [], "dropped_keywords": [], "unknown_districts": ["Atlantis"], "country_from": null, "unknown_countries": [], "unknown_cities": []})"},
        {R"({"country": "Narnia", "city": "Paris", "keywords": ["cafe"]})",
         R"({"country": "Narnia", "city": "Paris", "keywords": ["cafe"]})",
         R"({"changed_keywords": [], "dropped_keywords": [], "unknown_districts": [], "country_from": null, "unknown_countries": ["Narnia"], "unknown_cities": []})"},
        {R"({"city": "Paris", "keywords": null})",
         R"({"city": "Paris", "keywords": []})",
         R"({"changed_keywords": [], "dropped_keywords": [], "unknown_districts": [], "country_from": null, "unknown_countries": [], "unknown_cities": ["Paris"]})"},
        {R"({"country": ["Germany", "Narnia"], "city": ["Munich", "Atlantis", "Tümü"], "keywords": ["Bäckerei München", "bäckerei"]})",
         R"({"country": ["Almanya", "Narnia"], "city": ["München", "Atlantis", "Tümü"], "keywords": ["Bäckerei"]})",
         R"({"changed_keywords": [["Bäckerei München", "Bäckerei"]], "dropped_keywords": [], "unknown_districts": [], "country_from": null, "unknown_countries": ["Narnia"], "unknown_cities": ["Atlantis"]})"},
        {R"({"country": "Türkiye", "city": "Kemer", "keywords": ["otel in Kemer"]})",
         R"({"country": "Türkiye", "city": ["Antalya", "Burdur"], "keywords": ["otel"], "district": ["Kemer"]})",
         R"({"changed_keywords": [["otel in Kemer", "otel"]], "dropped_keywords": [], "unknown_districts": [], "country_from": null, "unknown_countries": [], "unknown_cities": []})"},
        {"null", R"({"keywords": []})",
         R"({"changed_keywords": [], "dropped_keywords": [], "unknown_districts": [], "country_from": null, "unknown_countries": [], "unknown_cities": []})"},
    };
    for (const auto& c : cases) {
        const Json input = qv::pyjson::loads(c.input);
        const Json before = input;
        const auto [out, report] = qb::sanitize_ai_result(input);
        EXPECT_EQ(dumps(out), c.output) << c.input;
        EXPECT_EQ(dumps(report), c.report) << c.input;
        // The input must be left unchanged; sanitize builds new values.
        EXPECT_EQ(input, before);
    }
}
