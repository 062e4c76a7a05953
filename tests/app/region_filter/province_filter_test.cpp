/*
 * Tests for the province filter that drops scraped records outside the requested Turkish
 * provinces. norm flattens a province name into a key, and PROVINCE_CODE maps those keys,
 * alternate names included, to two-digit codes. build_target turns the user's province list into
 * normalised names, codes and a flag that asks for proof a record is in Turkey. is_out_of_target
 * then weighs a record's country, state, postal prefix and address text against that target. The
 * record and ca helpers build records shaped like the stored ones, with an address string and a
 * complete_address object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/region_filter/region_filter.h"

namespace rf = qv::region_filter;
using qv::Json;

namespace {

// Builds a record with a fixed title. complete_address defaults to an empty object, so a record
// can carry only address text.
Json record(const std::string& address, Json complete_address = Json::object()) {
    Json r = Json::object();
    r["title"] = "x";
    r["address"] = address;
    r["complete_address"] = std::move(complete_address);
    return r;
}

// Empty arguments leave the field out, so a row can mean "absent" rather than an empty string.
Json ca(const std::string& country, const std::string& state, const std::string& postal_code) {
    Json c = Json::object();
    if (!country.empty()) c["country"] = country;
    if (!state.empty()) c["state"] = state;
    if (!postal_code.empty()) c["postal_code"] = postal_code;
    return c;
}

}  // namespace

// norm also drops spaces inside a name and a bracketed prefix, so Kahraman Maraş and the bracketed
// form both become one key.
TEST(ProvinceFilter, NormTable) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"Şanlıurfa", "sanliurfa"}, {" sanliurfa ", "sanliurfa"}, {"İSTANBUL", "istanbul"}, {"IĞDIR", "igdir"},
        {"[TR] Kahraman Maraş", "kahramanmaras"}, {"Afyon Karahisar", "afyonkarahisar"}, {"", ""},
        {"Çanakkale", "canakkale"}};
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(rf::detail::norm(in), out) << in;
    }
}

TEST(ProvinceFilter, ProvinceCodes) {
    const auto& codes = rf::PROVINCE_CODE();
    // Alternate names share a code (icel and mersin give 33, urfa and sanliurfa give 63), so the
    // table has more keys than distinct codes.
    EXPECT_EQ(codes.size(), 85u);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"adana", "01"}, {"afyon", "03"}, {"istanbul", "34"}, {"icel", "33"}, {"mersin", "33"}, {"maras", "46"},
        {"sanliurfa", "63"}, {"urfa", "63"}, {"duzce", "81"}, {"igdir", "76"}};
    for (const auto& [name, code] : cases) {
        ASSERT_EQ(codes.count(name), 1u) << name;
        EXPECT_EQ(codes.at(name), code) << name;
    }
    // Blank entries are dropped and spellings that normalise alike collapse. An unknown name such
    // as Narnia stays as a name but adds no code.
    const auto target = rf::build_target({"Şanlıurfa", "sanliurfa", "Urfa", " ", "Narnia"}, true);
    EXPECT_EQ(target.names, (std::set<std::string>{"sanliurfa", "urfa", "narnia"}));
    EXPECT_EQ(target.codes, (std::set<std::string>{"63"}));
    EXPECT_TRUE(target.require_tr_marker);
}

// A postal code's first two digits name the province, so 06500 means Ankara against an İstanbul
// target. A country other than TR is never dropped, even when its digits match. The state is
// compared without a suffix after " - ". Prefixes 00 and 99 name no province, so the state
// decides. With the marker flag and no country, a record is dropped only on clear evidence that it
// is Turkish. A complete_address that is a list falls back to the address text, while one that is
// plain text counts as no evidence.
TEST(ProvinceFilter, OutOfTargetTable) {
    struct Case {
        const char* what;
        Json record;
        bool marker;
        bool dropped;
    };
    const std::vector<Case> cases{
        {"Ankara postal code", record("", ca("TR", "", "06500")), false, true},
        {"İstanbul postal code", record("", ca("TR", "", "34710")), false, false},
        {"foreign country", record("", ca("DE", "", "34117")), false, false},
        {"Türkiye spelled out", record("", ca("Türkiye", "", "06500")), false, true},
        {"code from the address", record("Caferağa, 34710 Kadıköy/İstanbul", ca("TR", "", "")), false, false},
        {"Ankara code from the address", record("Kızılay, 06420 Çankaya/Ankara", ca("", "", "")), false, true},
        {"state Ankara", record("", ca("TR", "Ankara", "")), false, true},
        {"state with a suffix", record("", ca("TR", "İstanbul - Europe", "")), false, false},
        {"no evidence", record("", ca("TR", "", "")), false, false},
        {"postal 00 lets the state decide", record("", ca("TR", "İstanbul", "00123")), false, false},
        {"postal 99 lets the state decide", record("", ca("TR", "Ankara", "99123")), false, true},
        {"marker: Berlin address stays", record("10115 Berlin", ca("", "", "")), true, false},
        {"marker: Türkiye address dropped", record("Kızılay, Çankaya/Ankara, Türkiye", ca("", "", "06420")), true, true},
        {"marker: no sign stays", record("", ca("", "", "06420")), true, false},
        {"marker: state and postal agree", record("", ca("", "Ankara", "06420")), true, true},
        {"marker ignored with a country", record("", ca("TR", "", "06420")), true, true},
        {"complete_address as a list", Json{{"address", "06420 x"}, {"complete_address", Json::array({1})}}, false, true},
        {"complete_address as text", Json{{"address", "no code"}, {"complete_address", "06420"}}, false, false},
        {"no fields at all", Json::object(), false, false},
        {"six digits are no postal code", record("123456 Ankara", ca("TR", "", "")), false, false},
    };
    const auto istanbul = rf::build_target({"İstanbul"});
    // The marker target asks for Turkish evidence when a record names no country; the plain target
    // does not.
    const auto istanbul_marker = rf::build_target({"İstanbul"}, true);
    for (const auto& c : cases) {
        EXPECT_EQ(rf::is_out_of_target(c.record, c.marker ? istanbul_marker : istanbul), c.dropped) << c.what;
    }
    // Without provinces nothing is dropped.
    for (const auto& c : cases) {
        // An empty province list must drop nothing, and a list of blanks must drop nothing even
        // with the marker flag set.
        EXPECT_FALSE(rf::is_out_of_target(c.record, rf::build_target({})));
        EXPECT_FALSE(rf::is_out_of_target(c.record, rf::build_target({" ", ""}, true)));
    }
}

// A state written under another name of the target province, with or without a matching postal
// code, stays. A known other province, or a state name no table knows, still drops the record when
// the country is TR.
TEST(ProvinceFilter, OtherNamesOfATargetProvinceStay) {
    struct Case {
        std::vector<std::string> targets;
        Json record;
        bool dropped;
    };
    const std::vector<Case> cases{
        {{"Afyonkarahisar"}, record("", ca("TR", "Afyon", "")), false},
        {{"Afyonkarahisar"}, record("", ca("TR", "Afyon", "03200")), false},
        {{"Afyon"}, record("", ca("TR", "Afyonkarahisar - Merkez", "")), false},
        {{"Şanlıurfa"}, record("", ca("TR", "Urfa", "")), false},
        {{"Urfa"}, record("", ca("", "Şanlıurfa", "")), false},
        {{"Mersin"}, record("", ca("TR", "İçel", "")), false},
        {{"Kahramanmaraş"}, record("", ca("TR", "Maraş", "")), false},
        {{"Kahramanmaraş"}, record("", ca("TR", "Maraş", "46100")), false},
        // Another province, or a name no table knows, is still outside.
        {{"Afyonkarahisar"}, record("", ca("TR", "Urfa", "")), true},
        {{"Afyonkarahisar"}, record("", ca("TR", "Narnia", "")), true},
    };
    // The message shows the first target and the complete_address, so a failing row can be told
    // apart.
    for (const auto& c : cases) {
        EXPECT_EQ(rf::is_out_of_target(c.record, rf::build_target(c.targets)), c.dropped)
            << c.targets.front() << " / " << c.record["complete_address"].dump();
    }
}

// is_certain_tr accepts a country name at the end of the address (trailing dots and spaces
// allowed, dotless ı spellings too, but not Türkey). It also accepts a five-digit code followed by
// district/province where the province code matches the prefix, even after an earlier non-matching
// pattern, and with a hyphenated suffix ignored. Finally it accepts a state and five-digit postal
// code that agree.
TEST(ProvinceFilter, CertainlyTurkishTable) {
    const std::vector<std::tuple<std::string, Json, bool>> cases{
        {"Atatürk Cd., 06420 Çankaya/Ankara, Türkiye", ca("", "", ""), true},
        {"Bağdat Cd. Turkey.", ca("", "", ""), true},
        {"Bağdat Cd. TURKIYE  ", ca("", "", ""), true},
        {"x, Türkıye", ca("", "", ""), true},
        {"x, Turkıye", ca("", "", ""), true},
        {"x, Türkey", ca("", "", ""), false},
        {"Caferağa, 34710 Kadıköy/İstanbul", ca("", "", ""), true},
        {"34710 Kadıköy/Ankara", ca("", "", ""), false},
        {"10115 Berlin", ca("", "", ""), false},
        {"x 11111 a/b, 34710 Kadıköy/İstanbul-Avrupa", ca("", "", ""), true},
        {"34710 İstanbul", ca("", "", ""), false},
        {"", ca("", "Ankara", "06100"), true},
        {"", ca("", "Ankara - Merkez", "06100"), true},
        {"", ca("", "Ankara", "34100"), false},
        {"", ca("", "Ankara", "0610"), false},
    };
    for (const auto& [address, complete, certain] : cases) {
        EXPECT_EQ(rf::detail::is_certain_tr(record(address, complete)), certain) << address << complete.dump();
    }
}

// postal_prefix takes the postal_code field or a standalone five-digit run in the address, so
// 12345a is skipped for 06000. province_code prefers that prefix and falls back to the state when
// the prefix (99 here) names no province. TR-34 gives nothing.
TEST(ProvinceFilter, ProvinceCodeAndPostalPrefix) {
    const std::vector<std::tuple<Json, std::string, std::string>> cases{
        // record, postal prefix, province code
        {record("", ca("TR", "", "34710")), "34", "34"},
        {record("", ca("", "Ankara", "")), "", "06"},
        {record("", ca("", "", "")), "", ""},
        {record("Sok. 5, 35220 Konak/İzmir", ca("", "", "")), "35", "35"},
        {record("No:12345a 06000", ca("", "", "")), "06", "06"},
        {record("", ca("", "Urfa - Merkez", "")), "", "63"},
        {record("", ca("", "Ankara", "99000")), "99", "06"},
        {record("", ca("", "", "TR-34")), "", ""},
        {record("", ca("", "Narnia", "")), "", ""},
    };
    for (const auto& [r, prefix, code] : cases) {
        EXPECT_EQ(rf::detail::postal_prefix(r), prefix) << r.dump();
        EXPECT_EQ(rf::province_code(r), code) << r.dump();
    }
    // detail::ca yields an empty object when the record is not an object or when its
    // complete_address is not one.
    EXPECT_EQ(rf::detail::ca(Json::array()), Json::object());
    EXPECT_EQ(rf::detail::ca(Json{{"complete_address", "x"}}), Json::object());
}
