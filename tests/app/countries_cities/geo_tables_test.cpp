/*
 * Tests the fixed geography tables: countries with their cities, Turkish provinces with their
 * districts, and the alias tables for cities, regions and places. It also covers the lookups built
 * on them, such as get_cities, get_districts, get_flag, strip_flag and get_all_tr_districts. The
 * tests pin exact orders, counts and totals, so any edit to a table row must update these
 * expectations. Cross-table tests check that every alias target exists in the table it refers to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/countries_cities/countries_cities.h"

namespace cc = qv::countries_cities;

namespace {

// Wraps get_all_tr_districts so tests can pass a braced list of province names.
std::vector<std::string> districts_of_all(const std::vector<std::string>& provinces) {
    return cc::get_all_tr_districts(provinces);
}

}  // namespace

// The country table keeps this exact order, and each key is a bracketed code, a space and the
// Turkish name, for example "[CYN] Kuzey Kıbrıs".
TEST(GeoTables, CountriesAndCityCountsInTableOrder) {
    const std::vector<std::pair<std::string, std::size_t>> expected{
        {"[TR] Türkiye", 81}, {"[DE] Almanya", 40}, {"[US] ABD", 60}, {"[GB] İngiltere", 32},
        {"[FR] Fransa", 33}, {"[IT] İtalya", 30}, {"[ES] İspanya", 27}, {"[NL] Hollanda", 20},
        {"[BE] Belçika", 14}, {"[CH] İsviçre", 12}, {"[AT] Avusturya", 10}, {"[PL] Polonya", 15},
        {"[RO] Romanya", 12}, {"[GR] Yunanistan", 11}, {"[CY] Güney Kıbrıs", 8}, {"[CYN] Kuzey Kıbrıs", 12},
        {"[AE] Birleşik Arap Emirlikleri", 8}, {"[IR] İran", 30}, {"[SA] Suudi Arabistan", 11},
        {"[PT] Portekiz", 10}, {"[SE] İsveç", 12}, {"[NO] Norveç", 10}, {"[DK] Danimarka", 10},
        {"[FI] Finlandiya", 10}, {"[IE] İrlanda", 9}, {"[CZ] Çekya", 9}, {"[HU] Macaristan", 9},
        {"[HR] Hırvatistan", 9}, {"[BG] Bulgaristan", 9}, {"[RS] Sırbistan", 8}, {"[UA] Ukrayna", 10},
        {"[RU] Rusya", 15}, {"[JP] Japonya", 15}, {"[KR] Güney Kore", 10}, {"[CN] Çin", 15},
        {"[IN] Hindistan", 15}, {"[BR] Brezilya", 13}, {"[MX] Meksika", 13}, {"[AR] Arjantin", 9},
        {"[CA] Kanada", 14}, {"[AU] Avustralya", 11}, {"[NZ] Yeni Zelanda", 8}, {"[IL] İsrail", 9},
        {"[EG] Mısır", 10}, {"[MA] Fas", 10}, {"[TN] Tunus", 6}, {"[QA] Katar", 5}, {"[KW] Kuveyt", 5},
        {"[BH] Bahreyn", 4}, {"[OM] Umman", 5}, {"[JO] Ürdün", 5}, {"[LB] Lübnan", 5}, {"[KZ] Kazakistan", 15},
        {"[KG] Kırgızistan", 15}, {"[UZ] Özbekistan", 19}, {"[TJ] Tacikistan", 13}, {"[TM] Türkmenistan", 10},
        {"[GE] Gürcistan", 5}, {"[AZ] Azerbaycan", 5}, {"[TH] Tayland", 8}, {"[VN] Vietnam", 8},
        {"[ID] Endonezya", 9}, {"[MY] Malezya", 8}, {"[SG] Singapur", 1}, {"[PH] Filipinler", 8},
        {"[ZA] Güney Afrika", 8}, {"[NG] Nijerya", 7}, {"[KE] Kenya", 5}, {"[CO] Kolombiya", 8},
        {"[CL] Şili", 7}, {"[PE] Peru", 7}, {"[DZ] Cezayir", 10}, {"[LY] Libya", 7}, {"[SD] Sudan", 8},
        {"[CI] Fildişi Sahili", 10}, {"[GH] Gana", 8}, {"[SN] Senegal", 8}, {"[ML] Mali", 7},
        {"[BF] Burkina Faso", 5}, {"[GN] Gine", 6}, {"[BJ] Benin", 6}, {"[TG] Togo", 6}, {"[NE] Nijer", 6},
        {"[ET] Etiyopya", 8}, {"[TZ] Tanzanya", 8}, {"[UG] Uganda", 7}, {"[RW] Ruanda", 5}, {"[CM] Kamerun", 8},
        {"[CD] Kongo Demokratik Cumhuriyeti", 8}, {"[GA] Gabon", 5}, {"[AO] Angola", 7}, {"[ZW] Zimbabve", 6},
        {"[ZM] Zambiya", 6}, {"[MZ] Mozambik", 6}, {"[BW] Botsvana", 5}, {"[NA] Namibya", 5},
        {"[MG] Madagaskar", 5}, {"[MW] Malavi", 5}, {"[MU] Mauritius", 5}, {"[PK] Pakistan", 10},
        {"[BD] Bangladeş", 8}, {"[IQ] Irak", 10}, {"[AL] Arnavutluk", 7}, {"[XK] Kosova", 7},
        {"[BA] Bosna Hersek", 6}, {"[MK] Kuzey Makedonya", 6}, {"[VE] Venezuela", 7}};
    const auto& table = cc::COUNTRIES_CITIES();
    ASSERT_EQ(table.size(), 107u);
    std::size_t total = 0;
    // Besides order and counts, every country's city list must be free of duplicates; the
    // per-country counts sum to 1196.
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].key, expected[i].first);
        EXPECT_EQ(table[i].cities.size(), expected[i].second) << table[i].key;
        const std::set<std::string> unique(table[i].cities.begin(), table[i].cities.end());
        EXPECT_EQ(unique.size(), table[i].cities.size()) << "repeated city in " << table[i].key;
        total += table[i].cities.size();
    }
    EXPECT_EQ(total, 1196u);
    // get_countries returns names without the bracketed code, while get_countries_with_flags keeps
    // it, both in table order.
    EXPECT_EQ(cc::get_countries().front(), "Türkiye");
    EXPECT_EQ(cc::get_countries().size(), 107u);
    EXPECT_EQ(cc::get_countries_with_flags().back(), "[VE] Venezuela");
}

TEST(GeoTables, RowsWrittenOutInFull) {
    // Whole rows are compared, so adding, removing or reordering a city in these rows fails here.
    EXPECT_EQ(cc::get_cities("Kuzey Kıbrıs"),
              (std::vector<std::string>{"Lefkoşa", "Girne", "Gazimağusa", "Güzelyurt", "İskele", "Lefke", "Lapta",
                                        "Alsancak", "Dipkarpaz", "Akdoğan", "Yeni Boğaziçi", "Tatlısu"}));
    EXPECT_EQ(cc::get_cities("Singapur"), std::vector<std::string>{"Singapur"});
    const auto& germany = cc::get_cities("Almanya");
    EXPECT_EQ(germany.front(), "Berlin");
    EXPECT_EQ(germany[25], "Mönchengladbach");
    EXPECT_EQ(germany.back(), "Kassel");
    // Names shared by two countries.
    for (const auto& [a, b, city] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"Güney Kıbrıs", "Kuzey Kıbrıs", "Lefkoşa"}, {"Lübnan", "Libya", "Trablus"},
             {"İspanya", "Venezuela", "Valencia"}}) {
        // Lefkoşa, Trablus and Valencia each belong to two countries, so a city name alone does
        // not identify its country.
        for (const auto& country : {a, b}) {
            const auto& list = cc::get_cities(country);
            EXPECT_NE(std::find(list.begin(), list.end(), city), list.end()) << city << " in " << country;
        }
    }
}

// Türkiye's cities are its 81 provinces in licence-plate order, not alphabetical order, and each
// has the listed number of districts, 970 in all.
TEST(GeoTables, ProvincesInPlateOrderWithTheirDistrictCounts) {
    const std::vector<std::pair<std::string, std::size_t>> plate_order{
        {"Adana", 15}, {"Adıyaman", 9}, {"Afyonkarahisar", 18}, {"Ağrı", 8}, {"Amasya", 7}, {"Ankara", 25},
        {"Antalya", 19}, {"Artvin", 8}, {"Aydın", 17}, {"Balıkesir", 20}, {"Bilecik", 8}, {"Bingöl", 8},
        {"Bitlis", 7}, {"Bolu", 9}, {"Burdur", 11}, {"Bursa", 17}, {"Çanakkale", 12}, {"Çankırı", 12},
        {"Çorum", 14}, {"Denizli", 19}, {"Diyarbakır", 17}, {"Edirne", 9}, {"Elazığ", 11}, {"Erzincan", 9},
        {"Erzurum", 20}, {"Eskişehir", 14}, {"Gaziantep", 9}, {"Giresun", 16}, {"Gümüşhane", 6}, {"Hakkari", 4},
        {"Hatay", 15}, {"Isparta", 13}, {"Mersin", 13}, {"İstanbul", 39}, {"İzmir", 30}, {"Kars", 8},
        {"Kastamonu", 20}, {"Kayseri", 16}, {"Kırklareli", 8}, {"Kırşehir", 7}, {"Kocaeli", 12}, {"Konya", 31},
        {"Kütahya", 13}, {"Malatya", 13}, {"Manisa", 17}, {"Kahramanmaraş", 11}, {"Mardin", 10}, {"Muğla", 13},
        {"Muş", 6}, {"Nevşehir", 8}, {"Niğde", 6}, {"Ordu", 19}, {"Rize", 12}, {"Sakarya", 16}, {"Samsun", 17},
        {"Siirt", 7}, {"Sinop", 9}, {"Sivas", 17}, {"Tekirdağ", 11}, {"Tokat", 12}, {"Trabzon", 18},
        {"Tunceli", 8}, {"Şanlıurfa", 13}, {"Uşak", 6}, {"Van", 13}, {"Yozgat", 14}, {"Zonguldak", 8},
        {"Aksaray", 7}, {"Bayburt", 3}, {"Karaman", 6}, {"Kırıkkale", 9}, {"Batman", 6}, {"Şırnak", 7},
        {"Bartın", 4}, {"Ardahan", 6}, {"Iğdır", 4}, {"Yalova", 6}, {"Karabük", 6}, {"Kilis", 4},
        {"Osmaniye", 7}, {"Düzce", 8}};
    const auto& provinces = cc::get_cities("Türkiye");
    // get_cities accepts the flagged key as well as the bare name and returns the same list.
    EXPECT_EQ(cc::get_cities("[TR] Türkiye"), provinces);
    ASSERT_EQ(provinces.size(), 81u);
    std::size_t total = 0;
    for (std::size_t i = 0; i < plate_order.size(); ++i) {
        EXPECT_EQ(provinces[i], plate_order[i].first);
        EXPECT_EQ(cc::get_districts(provinces[i]).size(), plate_order[i].second) << provinces[i];
        total += cc::get_districts(provinces[i]).size();
    }
    EXPECT_EQ(total, 970u);

    // The district table has exactly Turkey's 81 provinces, in Turkish alphabetical order.
    const auto& districts = cc::TR_DISTRICTS();
    ASSERT_EQ(districts.size(), 81u);
    std::vector<std::string> keys;
    for (const auto& row : districts) {
        keys.push_back(row.province);
    }
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), std::set<std::string>(provinces.begin(), provinces.end()));
    // position gives a province's index in the district table, or the table size if the name is
    // absent.
    auto position = [&](const std::string& name) { return std::find(keys.begin(), keys.end(), name) - keys.begin(); };
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7),
              (std::vector<std::string>{"Adana", "Adıyaman", "Afyonkarahisar", "Ağrı", "Aksaray", "Amasya", "Ankara"}));
    for (const auto& [before, after] : std::vector<std::pair<std::string, std::string>>{
             {"Bursa", "Çanakkale"}, {"Isparta", "İstanbul"}, {"Kırşehir", "Kilis"}, {"Sivas", "Şanlıurfa"}}) {
        // Each pair must be adjacent, which follows the Turkish alphabet: Ç follows C, İ follows
        // I, Ş follows S, and dotless ı sorts before i, so Kırşehir precedes Kilis.
        EXPECT_EQ(position(before) + 1, position(after)) << after;
    }
    // A district starting with a digit sorts before letters, so "19 Mayıs" is Samsun's first.
    EXPECT_EQ(cc::get_districts("Samsun").front(), "19 Mayıs");
}

TEST(GeoTables, DistrictRowsWrittenOutInFull) {
    const std::map<std::string, std::string> rows{
        {"İstanbul", "Adalar Arnavutköy Ataşehir Avcılar Bağcılar Bahçelievler Bakırköy Başakşehir Bayrampaşa "
                     "Beşiktaş Beykoz Beylikdüzü Beyoğlu Büyükçekmece Çatalca Çekmeköy Esenler Esenyurt Eyüp Fatih "
                     "Gaziosmanpaşa Güngören Kadıköy Kağıthane Kartal Küçükçekmece Maltepe Pendik Sancaktepe "
                     "Sarıyer Silivri Sultanbeyli Sultangazi Şile Şişli Tuzla Ümraniye Üsküdar Zeytinburnu"},
        {"Ankara", "Akyurt Altındağ Ayaş Bala Beypazarı Çamlıdere Çankaya Çubuk Elmadağ Etimesgut Evren Gölbaşı "
                   "Güdül Haymana Kahramankazan Kalecik Keçiören Kızılcahamam Mamak Nallıhan Polatlı Pursaklar "
                   "Sincan Şereflikoçhisar Yenimahalle"},
        {"Ağrı", "Diyadin Doğubayazıt Eleşkirt Hamur Merkez Patnos Taşlıçay Tutak"},
        {"Antalya", "Akseki Aksu Alanya Demre Döşemealtı Elmalı Finike Gazipaşa Gündoğmuş İbradı Kaş Kemer Kepez "
                    "Konyaaltı Korkuteli Kumluca Manavgat Muratpaşa Serik"},
        {"Burdur", "Ağlasun Altınyayla Bucak Çavdır Çeltikçi Gölhisar Karamanlı Kemer Merkez Tefenni Yeşilova"},
        {"Muğla", "Bodrum Dalaman Datça Fethiye Kavaklıdere Köyceğiz Marmaris Menteşe Milas Ortaca Seydikemer Ula "
                  "Yatağan"},
        {"Nevşehir", "Acıgöl Avanos Derinkuyu Gülşehir Hacıbektaş Kozaklı Merkez Ürgüp"},
        {"Yalova", "Altınova Armutlu Çınarcık Çiftlikköy Merkez Termal"}};
    for (const auto& [province, names] : rows) {
        std::vector<std::string> expected;
        // Splits on single spaces; the last name has no space after it, so find returns npos,
        // which min clamps to the string's size.
        for (std::size_t start = 0; start < names.size();) {
            const auto stop = std::min(names.find(' ', start), names.size());
            expected.push_back(names.substr(start, stop - start));
            start = stop + 1;
        }
        EXPECT_EQ(cc::get_districts(province), expected) << province;
    }
}

// "Merkez" names the central district of 51 provinces, and the test derives its owners from the
// table itself.
TEST(GeoTables, MerkezProvincesAndAmbiguousNames) {
    const std::set<std::string> merkez{
        "Adıyaman", "Afyonkarahisar", "Ağrı", "Amasya", "Artvin", "Bilecik", "Bingöl", "Bitlis", "Bolu", "Burdur",
        "Çanakkale", "Çankırı", "Çorum", "Edirne", "Elazığ", "Erzincan", "Giresun", "Gümüşhane", "Hakkari", "Isparta",
        "Kars", "Kastamonu", "Kırklareli", "Kırşehir", "Kütahya", "Muş", "Nevşehir", "Niğde", "Rize", "Siirt", "Sinop",
        "Sivas", "Tokat", "Tunceli", "Uşak", "Yozgat", "Zonguldak", "Aksaray", "Bayburt", "Karaman", "Kırıkkale",
        "Batman", "Şırnak", "Bartın", "Ardahan", "Iğdır", "Yalova", "Karabük", "Kilis", "Osmaniye", "Düzce"};
    ASSERT_EQ(merkez.size(), 51u);
    std::map<std::string, std::set<std::string>> owners;
    for (const auto& row : cc::TR_DISTRICTS()) {
        for (const auto& district : row.districts) {
            owners[district].insert(row.province);
        }
    }
    EXPECT_EQ(owners["Merkez"], merkez);

    const std::map<std::string, std::set<std::string>> ambiguous{
        {"Merkez", merkez},
        {"Aksu", {"Antalya", "Isparta"}}, {"Altınyayla", {"Burdur", "Sivas"}}, {"Aydıncık", {"Mersin", "Yozgat"}},
        {"Ayvacık", {"Çanakkale", "Samsun"}}, {"Bayat", {"Afyonkarahisar", "Çorum"}},
        {"Bozkurt", {"Denizli", "Kastamonu"}}, {"Edremit", {"Balıkesir", "Van"}}, {"Ereğli", {"Konya", "Zonguldak"}},
        {"Gölbaşı", {"Adıyaman", "Ankara"}}, {"Gönen", {"Balıkesir", "Isparta"}}, {"Kale", {"Denizli", "Malatya"}},
        {"Kemer", {"Antalya", "Burdur"}}, {"Köprübaşı", {"Manisa", "Trabzon"}}, {"Ortaköy", {"Aksaray", "Çorum"}},
        {"Ovacık", {"Karabük", "Tunceli"}}, {"Pazar", {"Rize", "Tokat"}}, {"Pınarbaşı", {"Kastamonu", "Kayseri"}},
        {"Saray", {"Tekirdağ", "Van"}}, {"Ulubey", {"Ordu", "Uşak"}}, {"Yenice", {"Çanakkale", "Karabük"}},
        {"Yenipazar", {"Aydın", "Bilecik"}}, {"Yenişehir", {"Bursa", "Diyarbakır", "Mersin"}},
        {"Yeşilyurt", {"Malatya", "Tokat"}}};
    std::map<std::string, std::set<std::string>> shared;
    // Any district name owned by more than one province counts as shared. The set must equal the
    // expected list exactly, so a new duplicate name anywhere fails the test.
    for (const auto& [name, provinces] : owners) {
        if (provinces.size() > 1) {
            shared[name] = provinces;
        }
    }
    EXPECT_EQ(shared, ambiguous);
}

// Each city alias row names a country that exists, and every alias must point at a city in that
// country's list; there are 60 rows with 231 aliases.
TEST(GeoTables, EveryCityAliasTargetIsInItsCountrysList) {
    std::size_t aliases = 0;
    for (const auto& row : cc::CITY_ALIASES()) {
        const auto& cities = cc::get_cities(row.country);
        ASSERT_FALSE(cities.empty()) << row.country;
        for (const auto& alias : row.aliases) {
            EXPECT_NE(std::find(cities.begin(), cities.end(), alias.city), cities.end())
                << alias.alias << " -> " << alias.city << " in " << row.country;
            ++aliases;
        }
    }
    EXPECT_EQ(cc::CITY_ALIASES().size(), 60u);
    EXPECT_EQ(aliases, 231u);

    const auto& provinces = cc::get_cities("Türkiye");
    // Region aliases may list only real provinces, and each of the 12 place aliases must point at
    // a district of its stated province.
    for (const auto& region : cc::TR_REGION_ALIASES()) {
        for (const auto& province : region.provinces) {
            EXPECT_NE(std::find(provinces.begin(), provinces.end(), province), provinces.end()) << region.region;
        }
    }
    EXPECT_EQ(cc::TR_PLACE_ALIASES().size(), 12u);
    for (const auto& place : cc::TR_PLACE_ALIASES()) {
        const auto& list = cc::get_districts(place.province);
        EXPECT_NE(std::find(list.begin(), list.end(), place.district), list.end()) << place.place;
    }
}

// Lookups take exact, case-sensitive names: an English name or lowercase spelling finds nothing,
// and so does a province that is not Turkish.
TEST(GeoTables, Lookups) {
    EXPECT_TRUE(cc::get_cities("Turkey").empty());
    EXPECT_TRUE(cc::get_cities("türkiye").empty());
    EXPECT_TRUE(cc::get_districts("Berlin").empty());
    EXPECT_TRUE(districts_of_all({"Berlin"}).empty());

    const std::vector<std::pair<std::string, std::string>> flags{
        {"Kuzey Kıbrıs", "[CYN]"}, {"[DE] Almanya", "[DE]"}, {"Germany", ""}, {"Türkiye", "[TR]"}, {"", ""}};
    // get_flag accepts a bare or flagged Turkish name and returns only the bracket part, or an
    // empty string when the country is unknown or the name is empty.
    for (const auto& [country, flag] : flags) {
        EXPECT_EQ(cc::get_flag(country), flag) << country;
    }

    const std::vector<std::pair<std::string, std::string>> strip{
        {"[CYN] Kuzey Kıbrıs", "Kuzey Kıbrıs"}, {"[DE]   Almanya", "Almanya"}, {"[de] Almanya", "[de] Almanya"},
        {"[ABCD] X", "[ABCD] X"}, {"[D] X", "[D] X"}, {"Almanya", "Almanya"}, {"[DE]", ""}};
    // strip_flag removes a leading bracket holding two or three uppercase ASCII letters, plus the
    // spaces after it. Lowercase, one-letter or four-letter brackets are left alone, and a lone
    // "[DE]" leaves an empty string.
    for (const auto& [in, out] : strip) {
        EXPECT_EQ(cc::detail::strip_flag(in), out) << in;
    }
}

// The merged list is sorted by code point, so Turkish initials Ç, Ü and Ş, all above U+007F, land
// after Z. Names are listed once, and unknown or repeated provinces add nothing.
TEST(GeoTables, AllDistrictsListedOnceInCodePointOrder) {
    const auto istanbul = districts_of_all({"İstanbul"});
    ASSERT_EQ(istanbul.size(), 39u);
    EXPECT_EQ(std::vector<std::string>(istanbul.end() - 7, istanbul.end()),
              (std::vector<std::string>{"Zeytinburnu", "Çatalca", "Çekmeköy", "Ümraniye", "Üsküdar", "Şile", "Şişli"}));

    const auto antalya_burdur = districts_of_all({"Antalya", "Burdur"});
    // Antalya's 19 and Burdur's 11 districts share Kemer, so 30 names collapse to 29.
    EXPECT_EQ(antalya_burdur.size(), 29u);
    EXPECT_EQ(std::count(antalya_burdur.begin(), antalya_burdur.end(), "Kemer"), 1);

    const auto two_merkez = districts_of_all({"Ağrı", "Yalova", "Berlin", "Ağrı"});
    // Ağrı's 8 and Yalova's 6 districts share only Merkez. Berlin and the second Ağrı add nothing,
    // so the result has 13.
    EXPECT_EQ(two_merkez.size(), 13u);
    EXPECT_EQ(std::count(two_merkez.begin(), two_merkez.end(), "Merkez"), 1);
}
