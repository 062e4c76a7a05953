/*
 * Tests location inference. rec_info reads a record's JSON (address, phone,
 * raw_data.complete_address and raw_data status fields) and returns a RecInfo holding country,
 * province code, district key, district name, closed flag and the name of the source that gave the
 * country. The other tests cover province lookup from address endings, the country and province
 * name tables with the folded multilingual country index, and the small Code2 and CountrySource
 * types.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/custom_export/location.h"
#include "app/folds/folds.h"

namespace ce = qv::custom_export;
using qv::Json;

namespace {

// Builds the shape rec_info reads: address and phone at the top, complete_address inside raw_data.
// extra adds other raw_data keys such as status, and a complete_address key in extra is
// overwritten.
Json located(const std::string& address, const std::string& phone, const Json& complete_address = Json::object(),
            Json extra = Json::object()) {
    Json raw = extra;
    raw["complete_address"] = complete_address;
    return {{"address", address}, {"phone", phone}, {"raw_data", raw}};
}

}  // namespace

TEST(Location, EdgeCases) {
    struct Case {
        std::string name;
        Json rec;
        ce::RecInfo info;
    };
    // Codes are trimmed and upper-cased; a three-letter code gives way to another source, here the
    // +49 phone. A Turkish address ending in district/province yields the province even beside a
    // foreign phone, and in these cases the district key comes only from the city or borough
    // field. Endings with one digit-bearing or two-word piece, or no slash, give nothing, while a
    // lone province name is accepted. A status text counts as closed only with the closing phrase,
    // and permanently_closed is read from trimmed text.
    const std::vector<Case> cases = {
        {"lower-case code from the field", located("", "", {{"country", " tr "}}), {"TR", "", "", "", false, "field"}},
        {"three-letter code is inferred", located("", "+49 30 12345678", {{"country", "DEU"}}),
         {"DE", "", "", "", false, "phone_intl"}},
        {"postal code and district/province", located("Moda Cd. 5, 34710 Kadıköy/İstanbul", ""),
         {"TR", "34", "", "", false, "tr_addr"}},
        {"country name, longest word group", located("Sheikh Zayed Rd, Dubai - United Arab Emirates", ""),
         {"AE", "", "", "", false, "addr_name"}},
        {"alias beats every language", located("12 Main St, Amerika", ""), {"US", "", "", "", false, "addr_name"}},
        {"country name in another language", located("Hauptstr. 1, 10115 Berlin, Deutschland", ""),
         {"DE", "", "", "", false, "addr_name"}},
        {"district/province without postal code", located("Bahariye Cd., Kadıköy/İstanbul", "+49 30 12345678",
                                                          {{"city", "Kadıköy"}}),
         {"TR", "34", "34|kadikoy", "Kadıköy", false, "tr_addr_il"}},
        {"one piece with a digit", located("Konya 42", ""), {"", "", "", "", false, ""}},
        {"last piece without slash", located("Merkez, Konya", ""), {"", "", "", "", false, ""}},
        {"one piece of two words", located("Konya Merkez", ""), {"", "", "", "", false, ""}},
        {"one-piece province", located("Konya", "", {{"borough", "Selçuklu"}}),
         {"TR", "42", "42|selcuklu", "Selçuklu", false, "tr_addr_il"}},
        {"turkish mobile with 0", located("", "0532 123 45 67"), {"TR", "", "", "", false, "phone_tr"}},
        {"turkish mobile without 0", located("", "5321234567"), {"TR", "", "", "", false, "phone_tr"}},
        {"non-geographic number", located("", "+800 1234 5678"), {"", "", "", "", false, ""}},
        {"state with a dash part", located("", "", {{"country", "TR"}, {"state", "İstanbul - Europe"}}),
         {"TR", "34", "", "", false, "field"}},
        {"province without city or borough", located("", "", {{"country", "TR"}, {"postal_code", "06100"}}),
         {"TR", "06", "", "", false, "field"}},
        {"closed with a full stop", located("", "", {{"country", "TR"}}, {{"status", "Kalıcı olarak kapandı."}}),
         {"TR", "", "", "", true, "field"}},
        {"menu words are not closed", located("", "", {{"country", "TR"}}, {{"status", "Geç kahvaltı"}}),
         {"TR", "", "", "", false, "field"}},
        {"closed flag as text", located("", "", {{"country", "FR"}}, {{"permanently_closed", " TRUE "}}),
         {"FR", "", "", "", true, "field"}},
        {"nothing at all", Json{{"raw_data", "not json"}}, {"", "", "", "", false, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison covers all six RecInfo fields, so a case fails on any of them.
        EXPECT_EQ(ce::rec_info(c.rec), c.info);
    }
}

// The province comes from the address ending after a slash or comma, including the Arabic comma. A
// trailing dash part is ignored and an older name is still recognised. Empty text or an unknown
// final name gives an empty code.
TEST(Location, ProvinceFromAddressEndings) {
    EXPECT_EQ(ce::tr_province_from_address("Atatürk Cd., Çankaya / Ankara"), "06");
    EXPECT_EQ(ce::tr_province_from_address("Bir yer، Seyhan/Adana"), "01");  // Arabic comma
    EXPECT_EQ(ce::tr_province_from_address("Afyon"), "03");                 // an older name
    EXPECT_EQ(ce::tr_province_from_address("Kadıköy/İstanbul-Asya"), "34");
    EXPECT_EQ(ce::tr_province_from_address(""), "");
    EXPECT_EQ(ce::tr_province_from_address("Kadıköy/Atlantis"), "");
}

// Fixed table sizes pin both name lists. An unknown code comes back unchanged from the name
// lookups and an empty code comes back empty.
TEST(Location, NameTablesAndKeys) {
    EXPECT_EQ(ce::COUNTRY_NAMES().size(), 107u);
    EXPECT_EQ(ce::country_name("TR"), "Türkiye");
    EXPECT_EQ(ce::country_name("ZZ"), "ZZ");
    EXPECT_EQ(ce::country_name(""), "");
    EXPECT_EQ(ce::province_name("34"), "İstanbul");
    EXPECT_EQ(ce::province_name("99"), "99");
    EXPECT_EQ(ce::PROVINCE_NAMES().size(), 81u);
    // The key joins the province code and the folded district name with a bar, so case and Turkish
    // letter marks drop out.
    EXPECT_EQ(ce::district_key("34", "Kadıköy"), "34|kadikoy");

    const auto& index = ce::COUNTRY_INDEX();
    EXPECT_EQ(index.at("almanya"), "DE");         // Turkish names first
    EXPECT_EQ(index.at("germany"), "DE");         // then every language ICU carries
    EXPECT_EQ(index.at("allemagne"), "DE");
    EXPECT_EQ(index.at("deutschland"), "DE");
    EXPECT_EQ(index.at("turkey"), "TR");
    EXPECT_EQ(index.at("アメリカ合衆国"), "US");
    EXPECT_EQ(index.count("德国"), 0u);          // names under four code points stay out
    EXPECT_EQ(index.count("ドイツ"), 0u);
    EXPECT_EQ(index.at("dubai"), "AE");           // aliases last, replacing what was there
    EXPECT_EQ(index.at("uk"), "GB");              // an alias shorter than four letters
    EXPECT_EQ(index.count("usa") + index.count("abd"), 2u);
    // Every key must already be in country_fold form, so a lookup has to fold its input the same
    // way before searching.
    for (const auto& [name, code] : index) {
        // Two-letter codes, apart from the geography table's own "[CYN] Kuzey Kıbrıs".
        ASSERT_TRUE(code.size() == 2 || code == "CYN") << name << " " << code;
        ASSERT_EQ(name, qv::folds::country_fold(name)) << name;
    }
    // The same index on every build.
    EXPECT_EQ(ce::detail::build_country_index(), index);
}

TEST(Location, CodesAndSourcesHeldInPlace) {
    EXPECT_EQ(ce::Code2("TR"), "TR");
    EXPECT_TRUE(ce::Code2("").empty());
    EXPECT_TRUE(ce::Code2("TUR").empty());  // never a cut-off code
    EXPECT_EQ(ce::Code2("34").str(), "34");
    EXPECT_NE(ce::Code2("34"), ce::Code2("06"));
    for (const std::string_view name : {"field", "tr_addr", "addr_name", "tr_addr_il", "phone_intl", "phone_tr", ""})
        EXPECT_EQ(ce::source_name(ce::source_of(name)), name);
    EXPECT_EQ(ce::source_of("gps"), ce::CountrySource::none);
}
