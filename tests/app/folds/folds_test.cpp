/*
 * Pins the five text folds of qv::folds against one shared table, so each row shows what every
 * fold keeps and drops. tr_fold lowercases and turns Turkish letters to ASCII but keeps spacing,
 * punctuation, ß and Cyrillic. ascii_az keeps only a to z, so "Москва 34" becomes empty.
 * country_fold also trims, collapses whitespace, drops edge punctuation and spells ß as ss.
 * district_fold keeps only ASCII letters and digits, and header_fold does the same but spells ß as
 * ss.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/folds/folds.h"

namespace fo = qv::folds;

// Each fold side by side: the same input shows what each keeps and drops.
TEST(Folds, EachFoldOnOneTable) {
    struct Case {
        std::string input;
        std::string tr, az, country, district, header;
    };
    const Case cases[] = {
        {"KUAFÖR Salonu", "kuafor salonu", "kuaforsalonu", "kuafor salonu", "kuaforsalonu", "kuaforsalonu"},
        {"İSTANBUL", "istanbul", "istanbul", "istanbul", "istanbul", "istanbul"},
        {"Iğdır", "igdir", "igdir", "igdir", "igdir", "igdir"},
        {"Kadıköy", "kadikoy", "kadikoy", "kadikoy", "kadikoy", "kadikoy"},
        {"ÂŞIK Çağrı", "asik cagri", "asikcagri", "asik cagri", "asikcagri", "asikcagri"},
        {"Île-de-France", "ile-de-france", "iledefrance", "ile-de-france", "iledefrance", "iledefrance"},
        {" - United  Arab\tEmirates. ", " - united  arab\temirates. ", "unitedarabemirates",
         "united arab emirates", "unitedarabemirates", "unitedarabemirates"},
        {"Straße", "straße", "strae", "strasse", "strae", "strasse"},
        {"Place ID", "place id", "placeid", "place id", "placeid", "placeid"},
        {"place_id", "place_id", "placeid", "place_id", "placeid", "placeid"},
        {"Google Maps Bağlantısı", "google maps baglantisi", "googlemapsbaglantisi", "google maps baglantisi",
         "googlemapsbaglantisi", "googlemapsbaglantisi"},
        {"Москва 34", "москва 34", "", "москва 34", "34", "34"},
        {"–Türkiye–", "–turkiye–", "turkiye", "turkiye", "turkiye", "turkiye"},
        {"", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        // Tags each failure with its input, so a broken row is found without counting rows.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(fo::tr_fold(c.input), c.tr);
        EXPECT_EQ(fo::ascii_az(c.input), c.az);
        EXPECT_EQ(fo::country_fold(c.input), c.country);
        EXPECT_EQ(fo::district_fold(c.input), c.district);
        EXPECT_EQ(fo::header_fold(c.input), c.header);
    }
}
