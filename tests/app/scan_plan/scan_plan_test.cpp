// The scan start's tables and plan pieces: language and city tables, grid box and condition, the plan over
// several countries, the form state, the worker count and the diagnostic lines.
#include "app/scan_plan/scan_plan.h"

#include <gtest/gtest.h>

#include <re2/re2.h>
#include <set>
#include <stdexcept>

#include "app/countries_cities/countries_cities.h"
#include "app/scan_plan/scan_places.h"

namespace qv::scan_plan {
namespace {

// Walks both tables once and uses the second flag of a set insert to catch a repeated key. Each
// city key must already equal its folded form, so a lookup only has to fold its input before
// comparing. Each value must be "lat,lon" with exactly four decimals. 75 distinct values for 109
// keys means several spellings share one coordinate pair.
TEST(ScanPlaces, TablesHoldEveryKeyOnce) {
    std::set<std::string> lang_keys, city_keys, city_values;
    for (const auto& [k, code] : language_table()) {
        EXPECT_TRUE(lang_keys.insert(k).second) << k;
        EXPECT_FALSE(code.empty());
    }
    for (const auto& [k, value] : city_coordinates()) {
        EXPECT_TRUE(city_keys.insert(k).second) << k;
        EXPECT_EQ(k, detail::fold_place(k)) << "stored folded: " << k;
        EXPECT_TRUE(RE2::FullMatch(value, (R"(-?\d+\.\d{4},-?\d+\.\d{4})"))) << value;
        city_values.insert(value);
    }
    EXPECT_EQ(lang_keys.size(), 180u);
    EXPECT_EQ(city_keys.size(), 109u);
    EXPECT_EQ(city_values.size(), 75u);
}

// The cases trace how a country name is normalised: a bracketed code prefix, dotted upper-case
// letters and surrounding blanks are all accepted. An empty name, an unknown name or a name with
// only a code falls back to "tr".
TEST(ScanPlaces, LanguageForCountry) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[DE] Almanya", "de"}, {"İSVİÇRE", "de"}, {"Isviçre", "de"},  {"  Kazakistan ", "ru"},
        {"Güney Kore", "ko"},   {"ABD", "en"},      {"Çin", "zh-CN"},   {"İsrail", "iw"},
        {"Türkiye", "tr"},      {"", "tr"},         {"Atlantis", "tr"}, {"[XX]", "tr"},
    };
    for (const auto& [country, code] : cases) EXPECT_EQ(lang_for_country(country), code) << country;
}

// The lookup is scoped to the country. It returns an empty string instead of a guess when the
// country is Turkey in any spelling, when the country is empty, or when no listed place is in the
// table.
TEST(ScanPlaces, GeoForLocation) {
    EXPECT_EQ(geo_for_location("Kazakistan", {"Almatı"}), "43.2220,76.8512");
    EXPECT_EQ(geo_for_location("Almanya", {"Berlin"}), "52.5200,13.4050");
    EXPECT_EQ(geo_for_location("Almanya", {" ", "KÖLN"}), "50.9375,6.9603");           // first non-blank
    EXPECT_EQ(geo_for_location("Almanya", {"Berlin"}, {"München"}), "48.1351,11.5820");  // district first
    EXPECT_EQ(geo_for_location("Kıbrıs", {"İskele"}), "35.2857,33.8839");
    EXPECT_EQ(geo_for_location("Türkiye", {"Berlin"}), "");
    EXPECT_EQ(geo_for_location("[TR] Turkey", {"Berlin"}), "");
    EXPECT_EQ(geo_for_location("", {"Berlin"}), "");
    EXPECT_EQ(geo_for_location("Almanya", {"Dresden"}), "");  // no country-level fallback
    EXPECT_EQ(geo_for_location("Almanya", {}), "");
}

// The box is the point widened by 0.11 degrees on each side and printed with four decimals. For
// example, 52.5200 − 0.11 = 52.4100 and 13.4050 + 0.11 = 13.5150, ordered as lower latitude, lower
// longitude, upper latitude, upper longitude. Blanks around the numbers are trimmed.
TEST(ScanPlaces, BoxFromGeo) {
    EXPECT_EQ(bbox_from_geo("52.5200,13.4050"), "52.4100,13.2950,52.6300,13.5150");
    EXPECT_EQ(bbox_from_geo("51.5074,-0.1278"), "51.3974,-0.2378,51.6174,-0.0178");
    EXPECT_EQ(bbox_from_geo(" 1 , 2 "), "0.8900,1.8900,1.1100,2.1100");
    // Any input that is not exactly two finite numbers joined by one comma gives an empty string.
    // This covers a trailing junk character, a missing half, NaN and a third field.
    for (const char* bad : {"", "52.52", "abc,13.4", "52.5,", ",13.4", "52.5,13.4x", "nan,1", "52,5,13"})
        EXPECT_EQ(bbox_from_geo(bad), "") << bad;
}

// True only for one non-Turkish country with exactly one real city, once blank entries and "Tümü"
// are ignored. Turkey in any form, an empty country or two countries give false.
TEST(ScanPlaces, SingleForeignCity) {
    EXPECT_TRUE(is_single_foreign_city({"Almanya"}, {"Berlin"}));
    EXPECT_TRUE(is_single_foreign_city({"Almanya"}, {"Berlin", " ", "Tümü"}));
    EXPECT_FALSE(is_single_foreign_city({"Almanya"}, {"Berlin", "Köln"}));
    EXPECT_FALSE(is_single_foreign_city({"Almanya"}, {}));
    EXPECT_FALSE(is_single_foreign_city({"Türkiye"}, {"Konya"}));
    EXPECT_FALSE(is_single_foreign_city({"[TR] TÜRKİYE"}, {"Konya"}));
    EXPECT_FALSE(is_single_foreign_city({""}, {"Berlin"}));
    EXPECT_FALSE(is_single_foreign_city({"Almanya", "Fransa"}, {"Berlin"}));
}

// With Turkey listed first, the plan starts with the Turkish queries, built by the same builder
// and compared one by one. After them comes one query per German city, in the city list's order.
// The summary's district fields come from the Turkish part.
TEST(ScanPlan, TurkeyWithGermanyPlansDistrictsFirstThenGermanCities) {
    const Plan plan = plan_queries({"kafe"}, {"Türkiye", "Almanya"}, {"Konya"}, {});
    const auto& de = countries_cities::get_cities("Almanya");
    ASSERT_FALSE(de.empty());
    const auto tr = query_builder::build_tr_queries({"kafe"}, {"Konya"});
    ASSERT_EQ(plan.queries.size(), tr.queries.size() + de.size());
    EXPECT_TRUE(std::equal(tr.queries.begin(), tr.queries.end(), plan.queries.begin()));
    EXPECT_EQ(plan.queries.back(), "kafe " + de.back() + " Almanya");
    EXPECT_TRUE(plan.summary.auto_districts);
    EXPECT_EQ(plan.summary.district_count, tr.summary.district_count);
}

// With Germany first, the Berlin query leads. Turkey has no province chosen here, so it is planned
// over its whole province list, and the district count matches a full Turkish build.
TEST(ScanPlan, GermanyWithTurkeyAddsTheTurkishDistrictCounts) {
    const Plan plan = plan_queries({"kafe"}, {"Almanya", "Türkiye"}, {"Berlin"}, {});
    const auto all_tr = query_builder::build_tr_queries({"kafe"}, countries_cities::get_cities("Türkiye"));
    EXPECT_EQ(plan.queries.front(), "kafe Berlin Almanya");
    EXPECT_EQ(plan.queries.size(), 1 + all_tr.queries.size());
    EXPECT_TRUE(plan.summary.auto_districts);
    EXPECT_EQ(plan.summary.district_count, all_tr.summary.district_count);
}

// Repeated keywords and countries give one query each. A country with no city list gets a single
// "keyword country" query with no city in it.
TEST(ScanPlan, CountryWithoutCityListAndRepeatsDropped) {
    const Plan plan = plan_queries({"kafe", "kafe"}, {"Almanya", "Atlantis", "Atlantis"}, {"Berlin"}, {});
    EXPECT_EQ(plan.queries, (std::vector<std::string>{"kafe Berlin Almanya", "kafe Atlantis"}));
}

// Only the first five entries are taken and the repeat among them is dropped afterwards, which
// leaves four. A pipe inside a keyword becomes a space.
TEST(ScanPlan, GridQueriesKeepFiveCleanKeywords) {
    EXPECT_EQ(grid_queries({"a|b", "kafe", "kafe", "c", "d", "e", "f"}),
              (std::vector<std::string>{"a b", "kafe", "c", "d"}));
}

// The dumped JSON must keep the keys in insertion order, with ", " and ": " as separators.
// "extra_reviews" follows from scrape_mode "full". Grid mode sets both auto-district fields to
// false and 0, whatever the plan summary says.
TEST(ScanPlan, FormStateKeysInOrder) {
    FormInput form{"Türkiye", {"Türkiye"}, {"Konya"}, {}, {"kafe"}, "120", false, "full"};
    query_builder::PlanSummary plan;
    plan.auto_districts = true;
    plan.district_count = 31;
    EXPECT_EQ(pyjson::dumps(form_state(form, plan, false)),
              R"({"country": "Türkiye", "countries": ["Türkiye"], "cities": ["Konya"], "full_country": false, )"
              R"("districts": [], "keywords": ["kafe"], "max_results": "120", "unlimited": false, )"
              R"("scrape_mode": "full", "extra_reviews": true, "auto_districts": true, "auto_district_count": 31})");
    const Json grid = form_state(form, plan, true);
    EXPECT_EQ(grid["auto_districts"], false);
    EXPECT_EQ(grid["auto_district_count"], 0);
    form.scrape_mode = "fast";
    EXPECT_EQ(form_state(form, plan, false)["extra_reviews"], false);
}

// Builds a WorkerSource from three callbacks. The first gives the engine name, or throws to stand
// for an unreadable engine state. The second gives the same automatic count for any engine. The
// third gives a per-engine limit: 4 for "fallback" and 8 for any other engine.
WorkerSource source(int automatic, std::string engine = "current", bool fail = false) {
    return {[engine, fail]() -> std::string {
                if (fail) throw std::runtime_error("no engine state");
                return engine;
            },
            [automatic](std::string_view) { return automatic; },
            [](std::string_view engine) { return engine == "fallback" ? 4 : 8; }};
}

TEST(ScanPlan, DecideConcurrency) {
    struct Case {
        std::optional<int> override_;
        bool full;
        WorkerSource src;
        int count;
        std::string label;
    };
    // Manual overrides of 6 and 12 are used as given, while 0 and 13 fall back to the automatic
    // count. In full mode an automatic 11 is capped at the engine limit, 8 or 4, with the "Tam
    // Veri" label, and this also beats a manual 10. An automatic 5 under the limit stays "Oto".
    // When reading the engine throws, both the automatic and the manual case give 4 with
    // "Varsayılan".
    const std::vector<Case> cases = {
        {6, false, source(3), 6, "Manuel"},
        {12, false, source(3), 12, "Manuel"},
        {13, false, source(3), 3, "Oto"},  // out of range: automatic
        {0, false, source(3), 3, "Oto"},
        {std::nullopt, false, source(11), 11, "Oto"},
        {std::nullopt, true, source(11), 8, "Tam Veri · yorum güvenli"},
        {std::nullopt, true, source(11, "fallback"), 4, "Tam Veri · yorum güvenli"},
        {10, true, source(3), 8, "Tam Veri · yorum güvenli"},
        {std::nullopt, true, source(5), 5, "Oto"},
        {std::nullopt, true, source(11, "current", true), 4, "Varsayılan"},
        {12, true, source(11, "current", true), 4, "Varsayılan"},
    };
    for (const Case& c : cases) {
        const Workers w = decide_concurrency(c.override_, c.full, c.src);
        EXPECT_EQ(w.count, c.count) << c.label;
        EXPECT_EQ(w.label, c.label);
    }
}

// Turkey alone with no cities gives the whole province list, and a chosen province narrows it.
// Germany mixed with Turkey sets region_mixed, keeps all provinces and leaves geo empty. Germany
// alone gives no province filter but does give Berlin's coordinates.
TEST(ScanPlan, RegionHints) {
    const std::vector<std::string> provinces = countries_cities::get_cities("Türkiye");
    auto h = region_hints("Türkiye", {"Türkiye"}, {}, {}, provinces);
    EXPECT_EQ(h.region_provinces, provinces);
    EXPECT_FALSE(h.region_mixed);
    h = region_hints("Türkiye", {"Türkiye"}, {"Konya"}, {}, provinces);
    EXPECT_EQ(h.region_provinces, (std::vector<std::string>{"Konya"}));
    h = region_hints("Almanya", {"Almanya", "Türkiye"}, {"Berlin"}, {}, provinces);
    EXPECT_EQ(h.region_provinces, provinces);
    EXPECT_TRUE(h.region_mixed);
    EXPECT_EQ(h.geo, "");
    h = region_hints("Almanya", {"Almanya"}, {"Berlin"}, {}, provinces);
    EXPECT_EQ(h.region_provinces, std::nullopt);
    EXPECT_EQ(h.geo, "52.5200,13.4050");
}

TEST(ScanPlan, DiagnosticLines) {
    PlanLine line;
    line.countries = {"Türkiye", "Côte d'Ivoire"};
    line.form_cities = 1;
    line.planned_cities = 1;
    line.districts = 2;
    line.plan.auto_districts = true;
    line.plan.district_count = 31;
    line.queries = 40;
    line.estimate = {12, 30};
    // The timestamp comes from the current time, so the pattern matches its shape only. Countries
    // print as a Python-style list, with double quotes for the name that holds an apostrophe, and
    // the grid flag prints as False.
    const std::string text = plan_line(line, std::chrono::system_clock::now());
    EXPECT_TRUE(RE2::FullMatch(text, (R"(PLAN: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ülkeler=\['Türkiye', )"
                                                  R"("Côte d'Ivoire"\] ui_şehir=1 plan_şehir=1 ilçe_seçili=2 )"
                                                  R"(oto_ilçe=31 sorgu=40 grid=False tahmin_sn=12-30)")))
        << text;
    RegionHints hints;
    hints.region_provinces = std::vector<std::string>{"Konya", "Ankara"};
    // RAM is rounded to one decimal, so 31.26 becomes 31.3. An empty geo prints as "-", and
    // il_filtresi is the number of provinces in the hints.
    EXPECT_EQ(scan_start_message({8, "Oto"}, 16, 31.26, "tr", hints, {"Türkiye"}),
              "8 işçi (Oto) · 16 CPU · 31.3 GB RAM · lang=tr geo=- ülkeler=['Türkiye'] il_filtresi=2 karma=False");
}

TEST(ScanPlan, SessionName) {
    // tm_year counts from 1900 and tm_mon from zero. A tm_isdst of -1 lets mktime work out
    // daylight saving, so the local time reads back exactly. The name is the prefix, an
    // underscore, the date digits, an underscore and the time digits.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 13;
    tm.tm_hour = 18;
    tm.tm_min = 30;
    tm.tm_sec = 5;
    tm.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    EXPECT_EQ(session_name("restoran", when), "restoran_20261213_183005");
}

}  // namespace
}  // namespace qv::scan_plan
