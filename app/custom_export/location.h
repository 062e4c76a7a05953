#pragma once
// Where a business is, decided once per record when the records are loaded: its country, Turkish province
// and district, and whether it is permanently closed. The address is trusted before the phone number:
// records with a Turkish address may carry foreign numbers.
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/common/pyjson.h"

namespace qv::custom_export {

struct RecInfo {
    std::string country;         // ISO 3166 alpha-2, upper case; empty when unknown
    std::string province;        // plate code ("34"), Turkish records only
    std::string district;        // district key, when province and district name are known
    std::string district_label;  // the district name as the record writes it
    bool closed = false;
    // Where the country came from: "field", "tr_addr", "addr_name", "tr_addr_il", "phone_intl", "phone_tr"
    // or empty.
    std::string source;

    bool operator==(const RecInfo&) const = default;
};

// The name tables, built once (on the GUI thread at start-up, through the preload) and read-only after.
// Each accessor builds them on first use when nothing did before, so a reader never sees them half-built.
const std::map<std::string, std::string>& COUNTRY_NAMES();              // ISO code -> Turkish name
const std::map<std::string, std::string>& PROVINCE_NAMES();             // plate code -> province name
const std::unordered_map<std::string, std::string>& COUNTRY_INDEX();    // folded country name -> ISO code
void build_location_tables();

// The record's RecInfo; raw_data is parsed here unless its map is given.
RecInfo rec_info(const Json& record, const Json* raw = nullptr);
// (code, source) for a record whose own country is missing or malformed; ("", "") when nothing decides.
std::pair<std::string, std::string> infer_country(const Json& record, const Json& raw, const Json& complete_address);
// Plate code from the end of a Turkish address without postal code, or empty.
std::string tr_province_from_address(std::string_view address);
bool is_closed(const Json& raw);
std::string country_name(std::string_view code);
std::string province_name(std::string_view code);
// Plate code, "|", district-folded name: ("34", "Kadıköy") -> "34|kadikoy".
std::string district_key(std::string_view province_code, std::string_view district_name);

namespace detail {
// A country named in the address's last comma piece (then in the state text), longest word group first.
std::string country_from_text(std::string_view address, std::string_view state);
// The index as pass 1 (Turkish names), pass 2 (ICU's names in every language) and pass 3 (aliases) build it.
std::unordered_map<std::string, std::string> build_country_index();
}  // namespace detail

}  // namespace qv::custom_export
