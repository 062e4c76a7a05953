#include "app/komuta_merkezi/geo.h"

#include <gtest/gtest.h>

namespace qv::komuta_merkezi {
namespace {

TEST(GlobeCity, LastPlaceLikePartOfTheAddress) {
    struct Case {
        const char* address;
        const char* city;
    };
    const Case cases[] = {
        {"Atatürk Cd. No:5, 34000 Kadıköy, İstanbul, Türkiye", "İstanbul"},
        {"Atatürk Cd. No:5, 34000 Kadıköy", "Kadıköy"},
        {"Bağdat Cd. 12, 34710 Kadıköy/İstanbul", "Kadıköy/İstanbul"},
        {"Main St 1, 80331 München, Germany", "München"},
        {"Kızılay, 06420, Ankara, Turkey", "Ankara"},
        {"12 Rue X, 75001, FRANCE", "12 Rue X"},                 // "france" in lower case is a country
        {"", ""},
        {"34000, 06420", "34000"},                                // nothing qualifies: the first part
        {"AB, 12", "AB"},                                         // too short, too few letters
        {"Çok uzun bir mahalle adı ki otuz karakteri aşıyor, İzmir", "İzmir"},
        {"A very long first part that goes on beyond thirty, 1", "A very long first part that go"},
        {"x1y2, 1234 56", "x1y2"},                                 // "1234 56" is a postal code; x1y2 has 2 letters
        {"Sokak 3, 1234567 Bursa", "Bursa"},
        {"Sokak 3, 12345678 Bursa", "12345678 Bursa"},            // eight digits stay
    };
    for (const Case& c : cases) EXPECT_EQ(city_of(c.address), c.city) << c.address;
}

TEST(GlobeCountry, NamedInTheAddressOrByCoordinates) {
    struct Case {
        const char* address;
        double lat, lon;
        const char* country;
    };
    const Case cases[] = {
        {"Atatürk Cd. No:5, 34000 Kadıköy, İstanbul, Türkiye", 0, 0, "Türkiye"},
        {"Tverskaya 1, Moscow, Россия", 0, 0, "Russia"},
        {"1 Main St, New York, united states", 0, 0, "USA"},
        {"Dubai, Birleşik Arap Emirlikleri", 0, 0, "UAE"},
        {"Pekin, Çin", 0, 0, "China"},
        {"London, uk", 41, 29, "UK"},                   // the address before the coordinates
        {"Marienplatz 1, München", 48.1, 11.6, "Germany"},
        {"Somewhere", 42, 40, "Türkiye"},                // in the Türkiye and the Russia box: Türkiye first
        {"Somewhere", 55.7, 37.6, "Russia"},
        {"Somewhere", 25.2, 55.3, "UAE"},
        {"Somewhere", 40.7, -74.0, "USA"},
        {"Somewhere", 51.5, -0.1, "UK"},
        {"Somewhere", 35.5, 30, "Other"},               // bounds are exclusive
        {"Somewhere", -33.9, 151.2, "Other"},
        {"", 39.9, 32.8, "Türkiye"},
    };
    for (const Case& c : cases) EXPECT_EQ(country_of(c.address, c.lat, c.lon), c.country) << c.address;
}

}  // namespace
}  // namespace qv::komuta_merkezi
