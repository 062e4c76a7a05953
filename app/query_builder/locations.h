#pragma once
// Location normalisation: loosely written countries, cities, districts, regions and resorts mapped
// onto the names of the geography tables. What cannot be matched with certainty stays unresolved;
// nothing is guessed from part of a word.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::query_builder {

// The table's country name for a country value ("Turkey", "[TR] Türkiye", "UK", "deutschland").
std::optional<std::string> normalize_country(std::string_view name);

// Comparison form of place names: fold, then accents, blanks, hyphens, dots and apostrophes removed.
std::string loc_key(std::string_view s);

// The city name of the country's list, an all-word unchanged (trimmed), or nothing.
std::optional<std::string> normalize_city(std::string_view name, std::string_view country);

struct ResolvedLocation {
    std::vector<std::string> cities;
    std::vector<std::string> districts;
    std::vector<std::string> unresolved;
};

// Country, city and district may each be a text, a list of texts or null; the first country counts.
ResolvedLocation resolve_location(const Json& country, const Json& city, const Json& district = nullptr);

// A district of the given Turkish provinces, an all-word unchanged (trimmed), or nothing.
std::optional<std::string> normalize_district(std::string_view name, const std::vector<std::string>& provinces);

// Whether a value means "everything" ("Tümü", "all cities", "tüm ilçeler", ...).
bool is_all_word(std::string_view value);

namespace detail {
// The trimmed text without a leading bracketed part ("[TR] Türkiye" -> "Türkiye").
std::string strip_prefix(std::string_view s);

struct CountryAlias {
    std::string_view alias;  // folded
    std::string_view country;
};
// Every alias of a country name, in table order.
const std::vector<CountryAlias>& COUNTRY_EN();

// A JSON value as the text a member stands for: a string itself, null empty, others printed.
std::string text_of(const Json& value);
}  // namespace detail

}  // namespace qv::query_builder
