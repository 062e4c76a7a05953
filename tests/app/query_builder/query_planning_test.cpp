/*
 * Table-driven checks of query planning. fold is the text normaliser used for comparisons, and the
 * detail helpers clean and join keyword and location text under a length limit. build_queries
 * crosses keywords with cities or districts and a country. build_tr_queries expands Turkish
 * provinces into district queries and returns a summary of what it did. The tests also cover the
 * shared set of ambiguous district names and estimate_duration. Each table row is compared
 * exactly, so every row pins down order as well as content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app/common/pytext.h"
#include "app/query_builder/query_builder.h"

namespace qb = qv::query_builder;
using Strings = std::vector<std::string>;

// The expectations show fold lowercasing, mapping the Turkish letters ş, ı, İ, ç, ğ, ö and ü and
// the circumflex vowels to plain ASCII, applying full case folding, keeping other accents, and
// trimming non-breaking and ideographic spaces.
TEST(QueryPlanning, FoldTable) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""},
        {"  İSTANBUL  ", "istanbul"},
        {"Iğdır", "igdir"},
        {"ŞİŞLİ Çğöü", "sisli cgou"},
        {"Âşık Îmâ Ûmut", "asik ima umut"},
        {"Straße", "strasse"},            // full case folding
        {"Élysée", "élysée"},             // other accents stay
        {"i\u0307stanbul", "istanbul"},   // combining dot above removed
        {"\u00a0Kadıköy\u3000", "kadikoy"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(qb::fold(in), out) << in;
    }
}

TEST(QueryPlanning, CleanAndJoinTable) {
    const std::string twenty_words =
        "alpha bravo charlie delta echo foxtrot golf hotel india juliett kilo lima mike november oscar papa "
        "quebec romeo sierra tango";
    const std::string loc30 = "Kadıköy Moda Caddesi İstanbul1";  // 30 code points
    // A location that alone exceeds the length limit, used to show that the location is never
    // shortened.
    const std::string loc90(90, 'x');
    struct Case {
        const char* fn;
        std::string kw;
        std::string loc;
        std::string out;
    };
    // Separators such as |, &, <, >, / and brackets become word breaks, and a word shared by
    // keyword and location is kept twice. In the loc90 row the keyword shrinks to its first word,
    // but the 90-character location stays whole, so the result is 96 code points.
    const std::vector<Case> cases{
        {"join", "travel agency Istanbul", "Kadıköy İstanbul", "travel agency Kadıköy İstanbul"},
        {"join", "çay ocağı", "Çay Afyonkarahisar", "çay ocağı Çay Afyonkarahisar"},
        {"join", "pazar", "Pazar Rize", "pazar Pazar Rize"},
        {"join", "kebap", "", "kebap"},
        {"join", "Kadıköy", "Kadıköy İstanbul", "Kadıköy Kadıköy İstanbul"},
        {"join", "otel | pansiyon & <spa>", "Bodrum/Muğla", "otel pansiyon spa Bodrum Muğla"},
        {"join", twenty_words, loc30, "alpha bravo charlie delta echo foxtrot golf hotel " + loc30},
        {"join", "alpha bravo", loc90, "alpha " + loc90},
        {"join", "line\r\nbreak", "İzmir\nKonak", "line break İzmir Konak"},
        {"loc", "", "Kale Kale", "Kale"},
        {"loc", "", "Kale Ankara Kale", "Kale Ankara Kale"},
        {"loc", "", " [Bodrum]  {Muğla} ", "Bodrum Muğla"},
        {"query", "kuaför / berber kuaför", "", "kuaför berber"},
        {"query", "Berber BERBER berber", "", "Berber"},
        {"query", "", "", ""},
        {"query", twenty_words, "", "alpha bravo charlie delta echo foxtrot golf hotel"},
    };
    for (const auto& c : cases) {
        const std::string fn = c.fn;
        // A single table serves three helpers, picked by the row's fn text; any fn other than join
        // or loc falls through to clean_query.
        const std::string got = fn == "join"  ? qb::detail::join_query(c.kw, c.loc)
                                : fn == "loc" ? qb::detail::clean_loc(c.loc)
                                              : qb::detail::clean_query(c.kw);
        EXPECT_EQ(got, c.out) << fn << ": " << c.kw << " | " << c.loc;
        // Every row, not just the line-break row, must come out as a single line.
        EXPECT_EQ(got.find_first_of("\r\n"), std::string::npos);
    }
    // The eight kept words take 49 code points, plus one space and the 30-code-point location,
    // which makes exactly 80. The bound is checked in code points, so the multi-byte Turkish
    // letters count once each.
    EXPECT_LE(qv::pytext::length(qb::detail::join_query(twenty_words, loc30)), 80u);
}

// A district query drops both the city and the country. A country of Turkey in any spelling is
// left out, a bracketed prefix loses its brackets, and blank keywords and cities are skipped.
TEST(QueryPlanning, BuildQueriesTable) {
    struct Case {
        Strings keywords, cities, districts;
        std::string country;
        Strings out;
    };
    const std::vector<Case> cases{
        {{"lift"}, {"Moskova"}, {}, "Rusya", {"lift Moskova Rusya"}},
        {{"lift"}, {}, {}, "Rusya", {"lift Rusya"}},
        {{"lift"}, {"İstanbul"}, {"Kadıköy"}, "Türkiye", {"lift Kadıköy"}},
        {{"lift"}, {}, {"Kadıköy"}, "", {"lift Kadıköy"}},
        {{"lift"}, {"Köln"}, {}, "[DE] Almanya", {"lift Köln DE Almanya"}},
        {{"lift"}, {"Ankara"}, {}, "TURKEY", {"lift Ankara"}},
        {{"lift"}, {"Ankara"}, {}, "TÜRKİYE", {"lift Ankara"}},
        {{"lift"}, {}, {}, "TÜRKİYE", {"lift"}},
        // Every keyword gives all its queries before the next; exact repeats go, case variants stay.
        {{" kafe ", "", "bar", "kafe", "Kafe"}, {"Berlin", " ", "Hamburg"}, {}, "Almanya",
         {"kafe Berlin Almanya", "kafe Hamburg Almanya", "bar Berlin Almanya", "bar Hamburg Almanya",
          "Kafe Berlin Almanya", "Kafe Hamburg Almanya"}},
        {{"su / su", "tamir"}, {}, {}, "", {"su", "tamir"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qb::build_queries(c.keywords, c.cities, c.districts, c.country), c.out) << c.country;
    }
}

// is_foreign_country and is_turkey can disagree. A bracketed code before Türkiye makes the value
// foreign to the planner while is_turkey still accepts it. A longer official name is neither, and
// empty text is neither.
TEST(QueryPlanning, ForeignCountryAndTurkeyTests) {
    const std::vector<std::tuple<std::string, bool, bool>> cases{
        // value, is_foreign_country, is_turkey
        {"Türkiye", false, true},
        {" turkey ", false, true},
        {"TURKIYE", false, true},
        {"TÜRKİYE", false, true},
        {"türki̇ye", false, true},  // already folded: i and a combining dot above
        {"[TR] TÜRKİYE", true, true},  // a bracketed prefix still plans as abroad
        {"[TR] Türkiye", true, true},
        {"Rusya", true, false},
        {"", false, false},
        {"Türkiye Cumhuriyeti", true, false},
    };
    for (const auto& [value, foreign, turkey] : cases) {
        EXPECT_EQ(qb::detail::is_foreign_country(value), foreign) << value;
        EXPECT_EQ(qb::is_turkey(value), turkey) << value;
    }
}

// The districts of the two provinces alternate until Ankara's 25 run out. Those 25 pairs fill
// indexes 0 to 49, and indexes 50 to 63 hold the remaining 14 of İstanbul's 39, giving 64 queries
// in all.
TEST(QueryPlanning, TurkeyInterleavesProvincesAndExpandsDistricts) {
    const auto plan = qb::build_tr_queries({"restoran"}, {"İstanbul", "Ankara"});
    ASSERT_EQ(plan.queries.size(), 64u);
    EXPECT_EQ(Strings(plan.queries.begin(), plan.queries.begin() + 4),
              (Strings{"restoran Adalar İstanbul", "restoran Akyurt Ankara", "restoran Arnavutköy İstanbul",
                       "restoran Altındağ Ankara"}));
    EXPECT_EQ(plan.queries[49], "restoran Yenimahalle Ankara");  // Ankara's 25th
    EXPECT_EQ(plan.queries[50], "restoran Küçükçekmece İstanbul");  // then the last 14 of İstanbul
    EXPECT_EQ(plan.queries.back(), "restoran Zeytinburnu İstanbul");
    // The summary is compared as dumped text, so its key order matters, and per_city keeps the
    // order of the cities argument.
    EXPECT_EQ(qv::pyjson::dumps(plan.summary.to_json()),
              R"({"auto_districts": true, "per_city": {"İstanbul": 39, "Ankara": 25}, "district_count": 64, )"
              R"("manual_count": 0, "ambiguous_split": 0})");
}

TEST(QueryPlanning, TurkeyPlanTable) {
    struct Case {
        Strings cities, districts;
        Strings queries;  // the first ones, or all of them when `all`
        bool all;
        bool auto_districts;
        std::int64_t district_count, manual_count, ambiguous_split;
    };
    // Kemer belongs to both Antalya and Burdur, so it gives one query per province and counts one
    // ambiguous split. Merkez given with Ağrı and Yalova becomes the bare province names. When any
    // province is expanded, district_count counts the expanded districts (Yalova's 6, Bayburt's
    // 3), not the manual ones.
    const std::vector<Case> cases{
        {{"Ağrı"}, {}, {"restoran Diyadin Ağrı", "restoran Doğubayazıt Ağrı", "restoran Eleşkirt Ağrı",
                        "restoran Hamur Ağrı", "restoran Ağrı", "restoran Patnos Ağrı", "restoran Taşlıçay Ağrı",
                        "restoran Tutak Ağrı"}, true, true, 8, 0, 0},
        {{"İstanbul", "Antalya", "Burdur"}, {"Kadıköy", "Kemer"},
         {"restoran Kadıköy", "restoran Kemer Antalya", "restoran Kemer Burdur"}, true, false, 2, 2, 1},
        {{"İstanbul", "Yalova"}, {"Kadıköy"},
         {"restoran Kadıköy", "restoran Altınova Yalova", "restoran Armutlu Yalova", "restoran Çınarcık Yalova",
          "restoran Çiftlikköy Yalova", "restoran Yalova", "restoran Termal Yalova"}, true, true, 6, 1, 0},
        {{"Ankara"}, {"Kadıköy"}, {"restoran Kadıköy"}, true, false, 1, 1, 0},
        {{"Ağrı", "Yalova"}, {"Merkez"}, {"restoran Ağrı", "restoran Yalova"}, true, false, 1, 1, 1},
        {{}, {}, {"restoran"}, true, false, 0, 0, 0},
        {{" ", ""}, {"", " "}, {"restoran"}, true, false, 0, 0, 0},
        // A district of a province plus an orphan: manual group, orphans, then the other province expanded.
        {{"İstanbul", "Bayburt"}, {"Kadıköy", "Atlantis"},
         {"restoran Kadıköy", "restoran Atlantis", "restoran Aydıntepe Bayburt", "restoran Demirözü Bayburt",
          "restoran Bayburt"}, true, true, 3, 2, 0},
        // A name that is no province stands for itself.
        {{"Narnia"}, {}, {"restoran Narnia"}, true, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Every row uses the single keyword restoran, so the expected queries differ only in their
        // locations.
        const auto plan = qb::build_tr_queries({"restoran"}, c.cities, c.districts);
        if (c.all) {
            EXPECT_EQ(plan.queries, c.queries) << (c.cities.empty() ? "" : c.cities[0]);
        }
        EXPECT_EQ(plan.summary.auto_districts, c.auto_districts);
        EXPECT_EQ(plan.summary.district_count, c.district_count);
        EXPECT_EQ(plan.summary.manual_count, c.manual_count);
        EXPECT_EQ(plan.summary.ambiguous_split, c.ambiguous_split);
    }
    // İstanbul is covered by the manual Kadıköy and is not expanded, so per_city lists only
    // Yalova.
    const auto yalova = qb::build_tr_queries({"restoran"}, {"İstanbul", "Yalova"}, {"Kadıköy"});
    EXPECT_EQ(qv::pyjson::dumps(yalova.summary.to_json()),
              R"({"auto_districts": true, "per_city": {"Yalova": 6}, "district_count": 6, "manual_count": 1, )"
              R"("ambiguous_split": 0})");
}

// The blank keyword is skipped and the exact repeat kafe is dropped. Kafe differs only in case and
// keeps its own full run of three Bayburt queries.
TEST(QueryPlanning, KeywordsOuterLocationsInnerAndRepeatsDropped) {
    const auto plan = qb::build_tr_queries({"kafe", " ", "Kafe", "kafe"}, {"Bayburt"});
    EXPECT_EQ(plan.queries, (Strings{"kafe Aydıntepe Bayburt", "kafe Demirözü Bayburt", "kafe Bayburt",
                                     "Kafe Aydıntepe Bayburt", "Kafe Demirözü Bayburt", "Kafe Bayburt"}));
}

TEST(QueryPlanning, AmbiguousDistrictSet) {
    const auto& names = qb::ambiguous_districts();
    EXPECT_EQ(names.size(), 24u);
    // Comparing addresses shows that every call returns the same set object instead of a fresh
    // copy.
    EXPECT_EQ(&names, &qb::ambiguous_districts());
    for (const char* name : {"Merkez", "Kemer", "Yenişehir", "Yeşilyurt"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
    EXPECT_EQ(names.count("Kadıköy"), 0u);
}

// Each row lists query count, worker count, mode, and the expected low and high bounds. Zero or
// negative query counts give 0 and 0, and the fast mode yields smaller bounds than full.
TEST(QueryPlanning, DurationEstimateTable) {
    const std::vector<std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t, std::int64_t>> cases{
        {45, 4, "full", 810, 4080},
        {20, 8, "fast", 190, 1080},
        {0, 4, "full", 0, 0},
        {-5, 4, "full", 0, 0},
        {45, 0, "full", 3 * 20 * 65 - 15 * 65 + 30, 0},  // checked against 1 worker below
        {1, 1, "other", 65 + 10, 220 + 480},
        {21, 20, "fast", 2 * 60 + 20, 2 * 200 + 960},
    };
    for (const auto& [n, c, mode, low, high] : cases) {
        const auto got = qb::estimate_duration(n, c, mode);
        // For a worker count of zero the low and high columns are never compared. The row only
        // checks that the result equals the one-worker estimate.
        if (c == 0) {
            EXPECT_EQ(got, qb::estimate_duration(n, 1, mode));
            continue;
        }
        EXPECT_EQ(got, std::make_pair(low, high)) << n << " " << c << " " << mode;
    }
    // Leaving out the mode must give the same estimate as full.
    EXPECT_EQ(qb::estimate_duration(45, 4), qb::estimate_duration(45, 4, "full"));
}
