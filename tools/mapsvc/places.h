#pragma once
// Deterministic synthetic places for the stand-in map engine.
//
// The same query always gives the same places. Place 1 of every query depends only on the query's first
// word, so two queries with one keyword share it (the store must keep it once). Places rotate through the
// record shapes the store accepts: full records, "name" without "title", keyless records and records with
// the less common aliases. Place 1 always carries "title".
#include <nlohmann/json.hpp>

#include <string>

namespace mapsvc {

using Json = nlohmann::ordered_json;

struct PlaceStyle {
    std::string state = "Konya";          // complete_address.state
    std::string postal_prefix = "42";     // first digits of the postal code
    std::string country = "TR";
    std::string website_base = "https://www.example.com/";
    int reviews = 3;                       // length of the review list
    // Values a new user's data brings: titles as booleans, every id an empty object, and a phone of ten
    // digits on every place, so the phone and title alone tell the places apart.
    bool loose_values = false;
};

// Place `index` (0-based) of `query`.
Json make_place(const std::string& query, int index, const PlaceStyle& style);

}  // namespace mapsvc
