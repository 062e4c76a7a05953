#pragma once
// Search-query planning: one map search per keyword and place, Turkish provinces expanded into
// their districts and interleaved so that a limited scan spreads over every province.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::query_builder {

// The name under which the district table lists a province's central district.
inline constexpr std::string_view MERKEZ = "Merkez";
// Queries per engine run; the engine runner uses the same chunk size.
inline constexpr std::int64_t CHUNK_SIZE = 20;
// Longest query that the planner builds by dropping keyword words (a location is never cut).
inline constexpr std::size_t MAX_QUERY_LENGTH = 80;

// Turkish-aware comparison key of place names and keywords: Turkish letters to ASCII, full case
// folding, combining dots above removed, trimmed. Other accents stay.
std::string fold(std::string_view s);

// Whether a country value names Turkey ("Türkiye", "[TR] Türkiye", "Turkey", "TÜRKİYE").
bool is_turkey(std::string_view country);

// Plans queries for any country: every keyword with every location (districts win over cities);
// a foreign country is appended to every location.
std::vector<std::string> build_queries(const std::vector<std::string>& keywords,
                                       const std::vector<std::string>& cities,
                                       const std::vector<std::string>& districts = {},
                                       std::string_view country = {});

// District names found in more than one province ("Merkez" among them), built once per process.
const std::unordered_set<std::string>& ambiguous_districts();

struct PlanSummary {
    bool auto_districts = false;
    std::vector<std::pair<std::string, std::int64_t>> per_city;  // province -> districts added
    std::int64_t district_count = 0;
    std::int64_t manual_count = 0;
    std::int64_t ambiguous_split = 0;

    // The five keys in their fixed order, as the session's form state stores them.
    Json to_json() const;
};

struct TrPlan {
    std::vector<std::string> queries;
    PlanSummary summary;
};

// Plans queries for Turkey: provinces expand into their districts, chosen districts go to their
// provinces, and the groups are interleaved round-robin.
TrPlan build_tr_queries(const std::vector<std::string>& keywords, const std::vector<std::string>& cities,
                        const std::vector<std::string>& districts = {});

// Rough run time (low, high) in seconds for a number of queries and workers; mode "fast" or "full".
std::pair<std::int64_t, std::int64_t> estimate_duration(std::int64_t n_queries, std::int64_t concurrency,
                                                        std::string_view mode = "full");

namespace detail {
// The Turkish letters that fold to their ASCII base (İ, I, ı, Ş, Ğ, Ü, Ö, Ç, Â, Î, Û in both cases).
char32_t trfold(char32_t c);
// Cleans a keyword that stands without a location.
std::string clean_query(std::string_view q);
// Cleans a location: symbols to blanks, a word that repeats the word before it dropped.
std::string clean_loc(std::string_view loc);
// Keyword and location as one query; the location is never shortened.
std::string join_query(std::string_view kw, std::string_view loc);
// The country test of build_queries: trimmed, case-folded, "ı" as "i", then not a name of Turkey.
bool is_foreign_country(std::string_view country);
// The location text of a district: the province alone for "Merkez".
std::string district_loc(std::string_view district, std::string_view province);
}  // namespace detail

}  // namespace qv::query_builder
