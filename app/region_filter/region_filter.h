#pragma once
// Turkish province filter: recognises engine records that lie certainly outside the chosen
// provinces. The first two digits of a Turkish postal code are the province's plate code. Whenever
// the evidence is missing or unclear the record stays.
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::region_filter {

// Folded province name -> plate code ("istanbul" -> "34"), with four older or short names.
const std::unordered_map<std::string, std::string>& PROVINCE_CODE();

struct ProvinceTarget {
    std::set<std::string> names;  // folded province keys
    std::set<std::string> codes;  // their plate codes
    bool require_tr_marker = false;
};

ProvinceTarget build_target(const std::vector<std::string>& cities, bool require_tr_marker = false);

// True when the record is certainly outside the target provinces (drop it).
bool is_out_of_target(const Json& record, const ProvinceTarget& target);

// Plate code of a record's province from its postal code or state; empty when neither tells.
std::string province_code(const Json& record);

namespace detail {
// Province comparison key: after any "]", Turkish letters to ASCII, lower case, no blanks.
std::string norm(std::string_view s);
// True when a record without a country is certainly in Turkey.
bool is_certain_tr(const Json& record);
// First two digits of the record's postal code (or of the address's first five-digit number).
std::string postal_prefix(const Json& record);
// The record's complete_address when it is an object, else an empty object.
Json ca(const Json& record);
}  // namespace detail

}  // namespace qv::region_filter
