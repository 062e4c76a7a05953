#pragma once
// The fixed geography: countries with their cities, the districts of every Turkish province and the
// alias tables that map other written forms onto the tables' names. Lookups here are exact and
// case-sensitive; tolerant matching lives in query_builder.
#include <string>
#include <string_view>
#include <vector>

namespace qv::countries_cities {

struct CountryCities {
    std::string key;  // "[DE] Almanya"
    std::vector<std::string> cities;
};

struct ProvinceDistricts {
    std::string province;
    std::vector<std::string> districts;
};

struct CityAlias {
    std::string alias;
    std::string city;
};

struct CountryCityAliases {
    std::string country;  // the country name without its code
    std::vector<CityAlias> aliases;
};

struct RegionAlias {
    std::string region;
    std::vector<std::string> provinces;
};

struct PlaceAlias {
    std::string place;
    std::string province;
    std::string district;
};

// The tables, built on first use and constant afterwards (safe to read from any thread).
const std::vector<CountryCities>& COUNTRIES_CITIES();      // Turkey first, its provinces in plate order
const std::vector<ProvinceDistricts>& TR_DISTRICTS();      // provinces in Turkish alphabetical order
const std::vector<CountryCityAliases>& CITY_ALIASES();
const std::vector<RegionAlias>& TR_REGION_ALIASES();
const std::vector<PlaceAlias>& TR_PLACE_ALIASES();

std::vector<std::string> get_countries();
std::vector<std::string> get_countries_with_flags();
// "[DE]" for "Almanya" or "[DE] Almanya"; empty when no key matches.
std::string get_flag(std::string_view country);
// The table's own list for a country name or whole key; empty for anything else.
const std::vector<std::string>& get_cities(std::string_view country);
const std::vector<std::string>& get_districts(std::string_view province);
// The districts of all given provinces, each name once, sorted by code point.
std::vector<std::string> get_all_tr_districts(const std::vector<std::string>& provinces);

namespace detail {
// Drops a leading "[XX]" / "[XXX]" code (upper-case ASCII letters) and the blanks after it.
std::string strip_flag(std::string_view name);
}  // namespace detail

}  // namespace qv::countries_cities
