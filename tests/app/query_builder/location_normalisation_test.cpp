/*
 * Table tests for the location normalisation in the query builder: countries, bracketed prefixes,
 * comparison keys, cities, districts, whole-location resolution and the words that mean "all".
 * Each table lists inputs with the expected output, where nullopt or an unresolved entry marks a
 * name that is not recognised.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/query_builder/locations.h"

namespace qb = qv::query_builder;
using qv::Json;
using Strings = std::vector<std::string>;
using Maybe = std::optional<std::string>;

TEST(LocationNormalisation, CountryTable) {
    const std::vector<std::pair<std::string, Maybe>> cases{
        {"Turkey", "Türkiye"}, {"[TR] Türkiye", "Türkiye"}, {"TÜRKİYE", "Türkiye"}, {"t.c.", "Türkiye"},
        {"tr", "Türkiye"}, {"UK", "İngiltere"}, {"deutschland", "Almanya"}, {"cote d'ivoire", "Fildişi Sahili"},
        {"côte d'ivoire", "Fildişi Sahili"}, {"  almanya ", "Almanya"}, {"[XX] Germany", "Almanya"},
        {"Narnia", std::nullopt}, {"", std::nullopt}, {"[TR]", std::nullopt}};
    // A leading bracket tag is stripped and ignored, so "[XX] Germany" still resolves; case,
    // spaces, dotted forms, English and native names and accents all map to one name. An empty
    // name or a bare tag gives nullopt.
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(qb::normalize_country(in), out) << in;
    }
    // Pins the entry count of the English country table at 158.
    EXPECT_EQ(qb::detail::COUNTRY_EN().size(), 158u);
}

TEST(LocationNormalisation, StripPrefixTable) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {" [TR] Türkiye ", "Türkiye"}, {"[any text] x", "x"}, {"[open", "[open"}, {"a [b] c", "a [b] c"}, {"", ""}};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(qb::detail::strip_prefix(in), out) << in;
    }
}

TEST(LocationNormalisation, LocKeyTable) {
    // Keys are lowercased with diacritics removed and with spaces, dots, hyphens and every
    // apostrophe form dropped; "Ł" is only lowercased, so "Łódź" keeps "ł".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Düsseldorf", "dusseldorf"}, {"Kraków", "krakow"}, {"St. Pölten", "stpolten"}, {"St Polten", "stpolten"},
        {"'s-Hertogenbosch", "shertogenbosch"}, {"Xi’an", "xian"}, {"Şanlı`urfa", "sanliurfa"},
        {"  Murat  Paşa ", "muratpasa"}, {"Łódź", "łodz"}, {"", ""}};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(qb::loc_key(in), out) << in;
    }
    EXPECT_EQ(qb::loc_key("Kraków"), qb::loc_key("Krakow"));
}

TEST(LocationNormalisation, CityTable) {
    // The country may be given in any form normalize_country accepts, including tagged ones. An
    // "ili" suffix and a "City" word are dropped where the table has no such name, and a city
    // outside the given country gives nullopt.
    const std::vector<std::tuple<std::string, std::string, Maybe>> cases{
        {"Istanbul", "Türkiye", "İstanbul"},
        {"Munich", "Germany", "München"},
        {"Ankara ili", "Türkiye", "Ankara"},
        {"New York City", "ABD", "New York"},
        {" Tümü ", "Türkiye", "Tümü"},
        {"LA", "ABD", std::nullopt},
        {"Philly", "[US] ABD", "Philadelphia"},
        {"urfa", "Türkiye", "Şanlıurfa"},
        {"dusseldorf", "Almanya", "Düsseldorf"},
        {"Mexico City", "Meksika", "Mexico City"},
        {"Nicosia", "Kuzey Kıbrıs", "Lefkoşa"},
        {"Munich", "Fransa", std::nullopt},
        {"Berlin", "Narnia", std::nullopt},
        {"", "Türkiye", std::nullopt},
    };
    for (const auto& [name, country, out] : cases) {
        EXPECT_EQ(qb::normalize_city(name, country), out) << name << " / " << country;
    }
}

TEST(LocationNormalisation, ResolveTable) {
    struct Case {
        Json country, city, district;
        Strings cities, districts, unresolved;
    };
    // A district given as a city yields its provinces plus the district; Kemer lies in two. Cities
    // are de-duplicated and empty ones skipped, while unknown names stay in unresolved each time
    // they occur and districts pass through unchanged.
    const std::vector<Case> cases{
        {"Türkiye", "Bodrum", nullptr, {"Muğla"}, {"Bodrum"}, {}},
        {"Türkiye", "Bodrum ilçesi", nullptr, {"Muğla"}, {"Bodrum"}, {}},
        {"Türkiye", "Kemer", nullptr, {"Antalya", "Burdur"}, {"Kemer"}, {}},
        {"Türkiye", "Kapadokya", nullptr, {"Nevşehir"}, {}, {}},
        {"Türkiye", "Side", nullptr, {"Antalya"}, {"Manavgat"}, {}},
        {"Türkiye", "Göreme", nullptr, {"Nevşehir"}, {"Merkez"}, {}},
        {"Türkiye", "Merkez", nullptr, {}, {}, {"Merkez"}},
        {"Almanya", "Bodrum", nullptr, {}, {}, {"Bodrum"}},
        {Json::array({"Türkiye", "Almanya"}), "Alanya", nullptr, {"Antalya"}, {"Alanya"}, {}},
        {"Turkey", Json::array({"Istanbul", "", "istanbul", "Tümü", "Xyz", "Xyz"}), Json::array({"Kadıköy", "Moda "}),
         {"İstanbul", "Tümü"}, {"Kadıköy", "Moda "}, {"Xyz", "Xyz"}},
        {nullptr, "Paris", nullptr, {}, {}, {"Paris"}},
    };
    for (const auto& c : cases) {
        const auto got = qb::resolve_location(c.country, c.city, c.district);
        EXPECT_EQ(got.cities, c.cities) << c.city.dump();
        EXPECT_EQ(got.districts, c.districts) << c.city.dump();
        EXPECT_EQ(got.unresolved, c.unresolved) << c.city.dump();
    }
}

TEST(LocationNormalisation, DistrictTable) {
    // A two-word name resolves through its known word in either order. Aliases are mapped,
    // provinces unknown to the table are skipped, and a district outside the given provinces gives
    // nullopt.
    const std::vector<std::tuple<std::string, Strings, Maybe>> cases{
        {"Kadıköy Moda", {"İstanbul"}, "Kadıköy"},
        {"Moda Kadıköy", {"İstanbul"}, "Kadıköy"},
        {"Eyüpsultan", {"İstanbul"}, "Eyüp"},
        {"Murat Paşa", {"Antalya"}, "Muratpaşa"},
        {"Bodrum", {"İzmir"}, std::nullopt},
        {" tüm ilçeler ", {"İzmir"}, "tüm ilçeler"},
        {"KADIKÖY", {"Ankara", "İstanbul"}, "Kadıköy"},
        {"Kemer", {"Narnia", "Burdur"}, "Kemer"},
        {"Moda", {"İstanbul"}, std::nullopt},
        {"", {"İstanbul"}, std::nullopt},
    };
    for (const auto& [name, provinces, out] : cases) {
        EXPECT_EQ(qb::normalize_district(name, provinces), out) << name;
    }
}

TEST(LocationNormalisation, AllWordTable) {
    for (const char* word : {"Tümü", "TÜM", "all", "Hepsi", "tüm şehirler", "All Cities", "her şehir", "tüm ilçeler",
                             "all districts"}) {
        EXPECT_TRUE(qb::is_all_word(word)) << word;
    }
    // The words must match whole, so "tümüyle", and "all  city" with its double space, are not
    // "all" words.
    for (const char* word : {"tümüyle", "every", "", "all  city"}) {
        EXPECT_FALSE(qb::is_all_word(word)) << word;
    }
}
