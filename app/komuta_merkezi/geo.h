#pragma once
// The city and country of a business for the globe, from its address and, failing that, its coordinates.
#include <string>
#include <string_view>

namespace qv::komuta_merkezi {

// The last comma-separated part of the address that looks like a place name (not a postal code, not a
// country name, 3 to 29 characters with at least 3 letters), without a leading 4-7 digit postal code;
// when none qualifies, the first part cut to 30 characters. Empty for an empty address.
std::string city_of(std::string_view address);

// The country named by the first comma-separated part that is a known country name; otherwise the first
// coordinate box that holds the point ("Türkiye" before "Russia"), else "Other".
std::string country_of(std::string_view address, double lat, double lon);

}  // namespace qv::komuta_merkezi
