/*
 * Derives a display city and country from a free-form, comma-separated address, with coordinate
 * boxes as the country fallback. Both functions split the address the same way. city_of ignores
 * coordinates, and country_of prefers any part that is a known country name over the boxes.
 */
#include "app/komuta_merkezi/geo.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "app/common/pytext.h"

namespace qv::komuta_merkezi {

namespace {

struct CountryName {
    std::string_view name;  // lower case, as written in addresses
    std::string_view country;
};

// Matched against a whole lower-cased address part, not a substring, so a part such as istanbul
// turkey matches nothing.
constexpr std::array<CountryName, 29> COUNTRY_NAMES{{
    {"russia", "Russia"},   {"rusya", "Russia"},     {"россия", "Russia"},
    {"türkiye", "Türkiye"}, {"turkiye", "Türkiye"},  {"turkey", "Türkiye"},
    {"germany", "Germany"}, {"almanya", "Germany"},  {"deutschland", "Germany"},
    {"france", "France"},   {"fransa", "France"},
    {"italy", "Italy"},     {"italya", "Italy"},
    {"spain", "Spain"},     {"ispanya", "Spain"},
    {"uk", "UK"},           {"ingiltere", "UK"},     {"england", "UK"},           {"united kingdom", "UK"},
    {"usa", "USA"},         {"abd", "USA"},          {"united states", "USA"},
    {"uae", "UAE"},         {"birleşik arap emirlikleri", "UAE"}, {"u.a.e.", "UAE"},
    {"japan", "Japan"},     {"japonya", "Japan"},
    {"china", "China"},     {"çin", "China"},
}};

struct Box {
    std::string_view country;
    double lat_min, lat_max, lon_min, lon_max;  // exclusive bounds
};

// Order matters where boxes overlap. The point 42.0, 30.0 lies in both the Türkiye and Russia
// boxes and gets Türkiye, because that box comes first.
constexpr std::array<Box, 6> COUNTRY_BOXES{{
    {"Türkiye", 35.5, 42.5, 25.5, 45.5},
    {"Russia", 41, 82, 19, 180},
    {"UAE", 22, 26.5, 51, 56.5},
    {"Germany", 47, 55.5, 5.5, 15.5},
    {"USA", 24, 50, -125, -66},
    {"UK", 49, 61, -8.5, 2},
}};

std::optional<std::string_view> country_named(std::string_view lowered) {
    for (const CountryName& c : COUNTRY_NAMES)
        if (c.name == lowered) return c.country;
    return std::nullopt;
}

std::vector<std::string> address_parts(std::string_view address) {
    std::vector<std::string> parts;
    for (const std::string& part : pytext::split(address, ",")) parts.push_back(pytext::strip(part));
    return parts;
}

// After removing blanks and hyphens: digits only, at most 7 of them.
bool is_postal_code(std::string_view part) {
    std::u32string kept;
    for (char32_t cp : pytext::to_u32(part))
        if (cp != U' ' && cp != U'-') kept.push_back(cp);
    if (kept.empty() || kept.size() > 7) return false;
    for (char32_t cp : kept)
        if (!pytext::is_digit(cp)) return false;
    return true;
}

bool is_city_candidate(std::string_view part) {
    if (part.empty() || is_postal_code(part) || country_named(pytext::lower(part))) return false;
    const std::u32string cps = pytext::to_u32(part);
    // Length and letters are counted in code points, so Kadıköy counts as 7.
    if (cps.size() < 3 || cps.size() > 29) return false;
    int letters = 0;
    for (char32_t cp : cps) letters += pytext::is_alpha(cp) ? 1 : 0;
    return letters >= 3;
}

// "34000 Kadıköy" -> "Kadıköy": a leading number of 4 to 7 digits followed by white space.
std::string without_postal_prefix(const std::string& text) {
    const std::u32string cps = pytext::to_u32(text);
    std::size_t digits = 0;
    while (digits < cps.size() && pytext::is_decimal(cps[digits])) ++digits;
    // Example: 123 Main keeps its 3-digit prefix, and a part made only of digits is also returned
    // unchanged.
    if (digits < 4 || digits > 7 || digits == cps.size() || !pytext::is_space(cps[digits])) return text;
    std::size_t rest = digits;
    while (rest < cps.size() && pytext::is_space(cps[rest])) ++rest;
    return pytext::from_u32(std::u32string_view(cps).substr(rest));
}

}  // namespace

// Example: Main St 5, 34000 Kadıköy, Türkiye gives Kadıköy. Türkiye is a country name, and the
// last candidate loses its postal prefix. When no part qualifies, the first part cut to 30
// characters is used.
std::string city_of(std::string_view address) {
    if (address.empty()) return {};
    const std::vector<std::string> parts = address_parts(address);
    std::optional<std::string> last;
    for (const std::string& part : parts)
        if (is_city_candidate(part)) last = part;
    std::string city = last ? without_postal_prefix(*last) : std::string();
    if (!city.empty()) return city;
    return parts.empty() ? std::string() : pytext::left(parts.front(), 30);
}

// An address part is checked before the boxes, so an address naming a country overrides the
// coordinates. The bounds are strict, so a point exactly on an edge is outside the box.
std::string country_of(std::string_view address, double lat, double lon) {
    if (!address.empty()) {
        for (const std::string& part : address_parts(address))
            if (const auto country = country_named(pytext::lower(part))) return std::string(*country);
    }
    for (const Box& box : COUNTRY_BOXES)
        if (lat > box.lat_min && lat < box.lat_max && lon > box.lon_min && lon < box.lon_max)
            return std::string(box.country);
    return "Other";
}

}  // namespace qv::komuta_merkezi
