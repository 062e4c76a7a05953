/*
 * Answers the place questions of a scan start from two tables parsed from JSON compiled into the
 * program. The language table maps country names to search-language codes. The coordinate table
 * maps folded city names to "lat,lon" centres. lang_for_country looks a country up in the first
 * table. geo_for_location picks one district or city and looks up its centre, and bbox_from_geo
 * widens that centre into a grid box. The detail folding helpers make differently cased or dotted
 * spellings of the same place compare equal, and is_single_foreign_city decides whether a run
 * takes the grid path.
 */
#include "app/scan_plan/scan_places.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "app/common/pytext.h"
#include "app/query_builder/query_builder.h"

namespace qv::embedded {
std::string_view scan_languages_json();
std::string_view scan_city_coords_json();
}  // namespace qv::embedded

namespace qv::scan_plan {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each row must be a two-element array of strings; at() and get throw otherwise. Because the
// tables are function-local statics, an exception here reaches the first caller, and the next call
// tries the parse again.
Pairs load_pairs(std::string_view text, const char* key) {
    const nlohmann::json doc = nlohmann::json::parse(text);
    Pairs out;
    for (const auto& row : doc.at(key)) out.emplace_back(row.at(0).get<std::string>(), row.at(1).get<std::string>());
    return out;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not scanned
// again and the loop always ends.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// A decimal number as Python's float() reads it: surrounding blanks allowed, nothing else.
bool parse_number(std::string_view text, double& out) {
    const std::string s = pytext::strip(text);
    if (s.empty()) return false;
    const char* first = s.data();
    // from_chars rejects a leading plus, so it is skipped to accept "+1.5" as 1.5.
    if (*first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, s.data() + s.size(), out);
    // Trailing text fails the end check and inf or nan fail isfinite, so "41.0x" and "nan" both
    // give false.
    return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

}  // namespace

namespace detail {

std::string fold_place(std::string_view name) {
    std::string s = pytext::casefold(pytext::strip(name));
    // Dotless ı is mapped to i after case folding, so names spelled with either letter fold to the
    // same key.
    s = replace_all(std::move(s), "ı", "i");
    // This runs after folding because folding "İ" is what leaves the combining dot behind.
    return replace_all(std::move(s), "\xCC\x87", "");  // U+0307 left by "İ"
}

std::string strip_code(std::string_view name) {
    std::string s = pytext::strip(name);
    // Everything up to and including the first ']' is dropped. A name without ']' is only trimmed.
    const std::size_t bracket = s.find(']');
    if (bracket != std::string::npos) s = pytext::strip(std::string_view(s).substr(bracket + 1));
    return s;
}

bool is_home_or_empty(std::string_view country) {
    const std::string c = fold_place(strip_code(country));
    // "Türkiye", "TURKIYE", "[TR] Turkey" and an empty or blank text all count as home.
    return c.empty() || c == "türkiye" || c == "turkiye" || c == "turkey";
}

}  // namespace detail

// Parsed once per process on first use; C++ makes the static initialisation thread-safe.
const Pairs& language_table() {
    static const Pairs table = load_pairs(embedded::scan_languages_json(), "languages");
    return table;
}

const Pairs& city_coordinates() {
    static const Pairs table = load_pairs(embedded::scan_city_coords_json(), "cities");
    return table;
}

std::string lang_for_country(std::string_view country) {
    if (country.empty()) return "tr";
    // This folds differently from fold_place. It case-folds, maps ı to i, cuts after the first
    // ']', and then applies query_builder::fold to both the name and each table key, so table keys
    // need not be stored pre-folded.
    std::string name = replace_all(pytext::casefold(pytext::strip(country)), "ı", "i");
    const std::size_t bracket = name.find(']');
    if (bracket != std::string::npos) name = name.substr(bracket + 1);
    const std::string key = query_builder::fold(name);
    for (const auto& [k, code] : language_table())
        if (query_builder::fold(k) == key) return code;
    return "tr";
}

std::string geo_for_location(std::string_view country, const std::vector<std::string>& cities,
                             const std::vector<std::string>& districts) {
    // Home-country runs return no geo centre at all.
    if (detail::is_home_or_empty(country)) return {};
    std::string target;
    // Only the first non-blank entry of the first list that has one is looked up. With districts
    // {"", "X"} and cities {"Y"}, only "X" is tried, and an unknown "X" gives empty even if "Y" is
    // in the table.
    for (const auto* list : {&districts, &cities}) {
        for (const std::string& place : *list) {
            target = pytext::strip(place);
            if (!target.empty()) break;
        }
        if (!target.empty()) break;
    }
    if (target.empty()) return {};
    const std::string key = detail::fold_place(target);
    // Keys are compared to fold_place output byte for byte, so the city table's keys must already
    // be in that folded form.
    for (const auto& [k, value] : city_coordinates())
        if (k == key) return value;
    return {};
}

// The text is split at the first comma, so "1,2,3" fails because "2,3" is not a number. Traced
// with delta 0.11, "41.0082,28.9784" gives "40.8982,28.8684,41.1182,29.0884".
std::string bbox_from_geo(std::string_view geo, double delta) {
    const std::size_t comma = geo.find(',');
    if (geo.empty() || comma == std::string_view::npos) return {};
    double lat = 0, lon = 0;
    if (!parse_number(geo.substr(0, comma), lat) || !parse_number(geo.substr(comma + 1), lon)) return {};
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.4f,%.4f,%.4f,%.4f", lat - delta, lon - delta, lat + delta, lon + delta);
    return buf;
}

bool is_single_foreign_city(const std::vector<std::string>& countries, const std::vector<std::string>& cities) {
    // Exactly one country is allowed, and it must not be home or empty.
    if (countries.size() != 1 || detail::is_home_or_empty(countries.front())) return false;
    int real = 0;
    for (const std::string& c : cities) {
        // A city counts as real when its folded name is non-empty and not "tümü". So {"Tümü",
        // "Berlin"} has one real city and gives true, while {"A", "B"} gives false.
        const std::string f = detail::fold_place(c);
        if (!f.empty() && f != "tümü") ++real;
    }
    return real == 1;
}

}  // namespace qv::scan_plan
