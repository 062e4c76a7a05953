#pragma once
// From a filled search form to what a scan start writes and hands the runner: the query plan over the
// selected countries, the saved form state, the session name, the worker count and the two diagnostic
// lines. No window and no store access here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"
#include "app/query_builder/query_builder.h"

namespace qv::scan_plan {

inline constexpr const char* GRID_CELL_KM = "5";
inline constexpr int GRID_KEYWORD_CAP = 5;
inline constexpr int DEFAULT_WORKERS = 4;

struct Plan {
    std::vector<std::string> queries;
    query_builder::PlanSummary summary;
};

// One country: the Turkish planner for Türkiye, else every keyword with every place and the country.
Plan country_queries(const std::vector<std::string>& keywords, std::string_view country,
                     const std::vector<std::string>& cities, const std::vector<std::string>& districts);
// The primary country (first of `countries`) with the given places, then every further country over all
// of its cities (or "<keyword> <country>" when it has no city list); repeats and empty queries dropped.
Plan plan_queries(const std::vector<std::string>& keywords, const std::vector<std::string>& countries,
                  const std::vector<std::string>& cities, const std::vector<std::string>& districts);

// A grid run searches the keywords alone: at most GRID_KEYWORD_CAP of them, cleaned, repeats dropped.
std::vector<std::string> grid_queries(const std::vector<std::string>& keywords);

// The form as it was when a run started, saved with the session.
struct FormInput {
    std::string country;                 // primary country, empty when none is selected
    std::vector<std::string> countries;  // primary first
    std::vector<std::string> cities;     // chosen in the form
    std::vector<std::string> districts;  // chosen in the form
    std::vector<std::string> keywords;   // chip order
    std::string max_results;             // the limit field's text
    bool unlimited = false;
    std::string scrape_mode = "full";    // "full" or "fast"
};
Json form_state(const FormInput& form, const query_builder::PlanSummary& plan, bool grid);

// "<first keyword>_<YYYYmmdd>_<HHMMSS>" in local time.
std::string session_name(std::string_view first_keyword, std::chrono::system_clock::time_point when);

// Python's repr of a list of texts: ['Türkiye', 'Almanya'].
std::string repr_list(const std::vector<std::string>& items);

struct PlanLine {
    std::vector<std::string> countries;
    std::size_t form_cities = 0;
    std::size_t planned_cities = 0;
    std::size_t districts = 0;
    query_builder::PlanSummary plan;
    std::size_t queries = 0;
    bool grid = false;
    std::pair<std::int64_t, std::int64_t> estimate;  // seconds, low and high
};
// "PLAN: <local time> ülkeler=[...] ui_şehir=.. plan_şehir=.. ilçe_seçili=.. oto_ilçe=.. sorgu=.. grid=..
// tahmin_sn=low-high", without line end.
std::string plan_line(const PlanLine& line, std::chrono::system_clock::time_point when);
// Appends the line to scrape_debug.log in the per-user folder (created when missing); failures ignored.
void append_plan_line(const std::string& line) noexcept;

// Worker count and where it came from ("Manuel", "Oto", "Varsayılan", "Tam Veri · yorum güvenli"),
// the label translated.
struct Workers {
    int count = DEFAULT_WORKERS;
    std::string label;
};
struct WorkerSource {
    std::function<std::string()> engine;                      // "current" or "fallback"
    std::function<int(std::string_view engine)> automatic;    // automatic count, no review cap
    std::function<int(std::string_view engine)> review_cap;   // full-mode cap
};
WorkerSource machine_workers();
Workers decide_concurrency(std::optional<int> user_override, bool full_mode,
                           const WorkerSource& source = machine_workers());

// The place hints of a run: the runner's province filter and whether the run mixes countries.
struct RegionHints {
    std::string geo;
    std::optional<std::vector<std::string>> region_provinces;
    bool region_mixed = false;
};
// `countries` are the selected countries (empty entries dropped by the caller's rule), `cities` and
// `districts` the form's choices, `all_provinces` the Turkish province list.
RegionHints region_hints(std::string_view primary, const std::vector<std::string>& countries,
                         const std::vector<std::string>& cities, const std::vector<std::string>& districts,
                         const std::vector<std::string>& all_provinces);

// The SCAN_START message: "<n> işçi (<label>) · <cpu> CPU · <ram> GB RAM · lang=.. geo=.. ülkeler=[..]
// il_filtresi=.. karma=..".
std::string scan_start_message(const Workers& workers, std::int64_t cpu, double ram_gb, std::string_view lang,
                               const RegionHints& hints, const std::vector<std::string>& countries);

}  // namespace qv::scan_plan
