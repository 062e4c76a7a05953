#pragma once
// Clean-up of the AI assistant's search criteria before they fill the search form: places mapped
// onto the geography tables, unknown districts dropped, trailing place names stripped from keywords
// and keywords that fold alike merged. Nothing here throws on odd input.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::query_builder {

// (cleaned result, report). The report holds, in this order: changed_keywords, dropped_keywords,
// unknown_districts, country_from, unknown_countries, unknown_cities.
std::pair<Json, Json> sanitize_ai_result(const Json& data);

// The keyword without place names at its end; empty when the keyword was only places.
std::string strip_locations(std::string_view keyword, const std::vector<std::string>& phrases,
                            const std::vector<std::string>& district_phrases = {});

// The districts of a province named as locations in free text, longest name first.
std::vector<std::string> find_districts_in_text(std::string_view text, std::string_view province);

namespace detail {
struct TokenKey {
    std::optional<std::string> stem;  // none when the token carries another suffix
    bool locative = false;            // "İstanbul'da", "Kadıköy'deki"
};
// The comparison form of one keyword token.
TokenKey loc_token_key(std::string_view token);

// A value as a list: null and "" give nothing, a list its non-empty members, else the value alone.
std::vector<Json> as_list(const Json& value);
}  // namespace detail

}  // namespace qv::query_builder
