#pragma once
// The place facts a scan start needs beside the planner: the language the map engine searches in, the
// centre of a foreign city for a grid run, and the grid box around it. Pure functions of their arguments
// over two tables compiled in from data files.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::scan_plan {

// Half the side of the grid box around one foreign city, in degrees.
inline constexpr double GRID_BBOX_DELTA = 0.11;

// (country key, language code) in lookup order; the first key equal to the looked-up name wins.
const std::vector<std::pair<std::string, std::string>>& language_table();
// (folded city name, "lat,lon") in file order.
const std::vector<std::pair<std::string, std::string>>& city_coordinates();

// The two-letter language code for a country name ("[DE] Almanya", "İSVİÇRE"); "tr" when empty or unknown.
std::string lang_for_country(std::string_view country);
// "lat,lon" of the first non-blank district, else the first non-blank city; empty for Türkiye, an empty
// country or a place the table does not know.
std::string geo_for_location(std::string_view country, const std::vector<std::string>& cities,
                             const std::vector<std::string>& districts = {});
// "min_lat,min_lon,max_lat,max_lon" around a "lat,lon" text, four decimals each; empty for bad input.
std::string bbox_from_geo(std::string_view geo, double delta = GRID_BBOX_DELTA);
// One foreign country and exactly one real city: the run searches a grid around that city.
bool is_single_foreign_city(const std::vector<std::string>& countries, const std::vector<std::string>& cities);

namespace detail {
// Trimmed, case-folded, "ı" as "i", combining dot above removed.
std::string fold_place(std::string_view name);
// The name after a bracketed code ("[DE] Almanya" -> "Almanya"), trimmed.
std::string strip_code(std::string_view name);
// Whether a folded country name means Türkiye or nothing.
bool is_home_or_empty(std::string_view country);
}  // namespace detail

}  // namespace qv::scan_plan
