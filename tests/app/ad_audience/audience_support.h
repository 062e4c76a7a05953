/*
 * Builds business records in the JSON shape the audience code reads, for the audience tests, with
 * the address nested inside a JSON-encoded raw_data text.
 */
#pragma once
// Small record builders for the audience tests.
#include <string>

#include "app/common/pyjson.h"

namespace qv::test {

struct Place {
    std::string country, city, state, zip;
};

// Only non-empty place parts enter complete_address, so a default Place gives an empty address
// object; the zip is stored as postal_code, and raw_data is serialised text rather than a nested
// object.
inline Json business(const std::string& title, const std::string& phone, const std::string& email,
                     const Place& place = {}, const std::string& category = "", std::int64_t id = 0) {
    Json address = Json::object();
    if (!place.country.empty()) address["country"] = place.country;
    if (!place.city.empty()) address["city"] = place.city;
    if (!place.state.empty()) address["state"] = place.state;
    if (!place.zip.empty()) address["postal_code"] = place.zip;
    Json raw = {{"complete_address", address}};
    return {{"id", id},           {"title", title},   {"category", category}, {"phone", phone},
            {"email", email},     {"raw_data", pyjson::dumps(raw)}};
}

}  // namespace qv::test
