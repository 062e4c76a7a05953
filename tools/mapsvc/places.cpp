/*
 * Builds one synthetic place record as JSON from a query, an index and a style, without any state,
 * so the same arguments always give the same record. The query is hashed; for index 0 only its
 * first word is hashed. Further bit-scrambled values derived from that hash fill the ids, address,
 * phone, coordinates, rating and review count. The index then picks one of four record shapes that
 * differ in key names and in which fields appear. When loose_values is set, titles, ids and phone
 * are overwritten afterwards.
 */
#include "places.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace mapsvc {

namespace {

// Each byte is folded in by xor then multiply, so the result depends on every byte and on their
// order.
std::uint64_t fnv1a(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Scrambles all 64 bits, so neighbouring inputs such as seed and seed+1 in reviews give unrelated
// outputs.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Lowercase hex without leading zeros, so the length varies from 1 to 16 characters; 20 bytes hold
// that plus the terminator.
std::string hex(std::uint64_t v) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Lowest n decimal digits, zero-padded: digits(1234567, 3) is "567" and digits(7, 3) is "007"; n
// of zero or less gives an empty string.
std::string digits(std::uint64_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out.insert(out.begin(), static_cast<char>('0' + v % 10));
        v /= 10;
    }
    return out;
}

// Leading spaces are skipped, and an empty or all-space query comes back unchanged: "  apple pie"
// gives "apple".
std::string first_word(const std::string& q) {
    auto start = q.find_first_not_of(' ');
    if (start == std::string::npos) return q;
    auto end = q.find(' ', start);
    return q.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Six decimals, as the engine writes coordinates.
double coord(double base, std::uint64_t v) {
    // Adds v%100000 millionths to base, so the value stays below base+0.1: base 37.8 with v ending
    // in 12345 gives 37.812345.
    return std::round((base + static_cast<double>(v % 100000) / 1000000.0) * 1e6) / 1e6;
}

// Entry i derives from mix(seed+i), giving a rating of 1 to 5 and an age of 1 to 11 months.
Json reviews(std::uint64_t seed, int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        std::uint64_t r = mix(seed + i);
        list.push_back(Json{{"Name", "Reviewer " + digits(r, 3)},
                            {"Rating", static_cast<int>(1 + r % 5)},
                            {"Description", "Review text " + digits(r >> 8, 4)},
                            {"When", std::to_string(1 + r % 11) + " months ago"}});
    }
    return list;
}

}  // namespace

Json make_place(const std::string& query, int index, const PlaceStyle& style) {
    const bool shared = index == 0;
    const std::string word = first_word(query);
    // Place 0 hashes only "shared|" plus the first word, so two queries with the same first word
    // produce an identical place 0.
    const std::uint64_t h = fnv1a(shared ? "shared|" + word : query + "|" + std::to_string(index));
    // The shift clears the top four bits and bit 59 is then set, so cid lies in [2^59, 2^60) and
    // hex(cid) is always 15 characters, which the substr in place_id relies on.
    const std::uint64_t cid = (mix(h) >> 4) | (1ull << 59);
    const std::uint64_t r = mix(h ^ 0x5bd1e995u);
    const std::string data_id = "0x" + hex(mix(cid)) + ":0x" + hex(cid);
    const std::string place_id = "ChIJ" + hex(h) + hex(cid).substr(0, 6);
    const std::string link = "https://www.google.com/maps/place/data=!4m2!3m1!1s" + data_id;
    const std::string title = shared ? word + " Merkez" : query + " " + std::to_string(index + 1);
    // The digit count fills the code up to 5 characters: prefix "42" leaves 3 digits, and a prefix
    // of 5 or more characters adds none.
    const std::string postal = style.postal_prefix + digits(r, 5 - static_cast<int>(style.postal_prefix.size()));
    const std::string street = "Cadde " + digits(r >> 4, 2) + " No:" + std::to_string(1 + r % 90);
    const std::string address = street + ", " + postal + " " + style.state;
    const std::string website = style.website_base + hex(h).substr(0, 8);
    const std::string phone = "+90 (332) 555 " + digits(r >> 12, 2) + " " + digits(r >> 20, 2);
    const double lat = coord(37.8, r >> 3);
    const double lon = coord(32.4, r >> 23);
    // r%21 runs 0 to 20, so the rating is 3.0 to 5.0 in tenths; count below is 0 to 399.
    const double rating = 3.0 + static_cast<double>(r % 21) / 10.0;
    const int count = static_cast<int>(r % 400);
    Json complete = {{"borough", "Merkez"},     {"street", street},       {"city", style.state},
                     {"postal_code", postal},   {"state", style.state},   {"country", style.country}};

    Json p = Json::object();
    // Indexes 4, 8 and so on also take shape 0, as index 0 does.
    switch (shared ? 0 : index % 4) {
        case 0:  // every field under its first alias
            p["title"] = title;
            p["category"] = "Eczane";
            p["categories"] = Json::array({"Eczane", "Sağlık"});
            p["address"] = address;
            p["phone"] = phone;
            p["web_site"] = website;
            p["review_rating"] = rating;
            p["review_count"] = count;
            p["latitude"] = lat;
            p["longtitude"] = lon;  // the engine's spelling
            p["link"] = link;
            p["cid"] = std::to_string(cid);
            p["data_id"] = data_id;
            p["place_id"] = place_id;
            p["complete_address"] = complete;
            // The two counts add up to count: 37 gives 3 and 34.
            p["reviews_per_rating"] = {{"1", count / 10}, {"5", count - count / 10}};
            p["user_reviews"] = reviews(r, style.reviews);
            break;
        case 1:  // "name" without "title", lists for category and phone
            p["name"] = title;
            p["categories"] = Json::array({"pharmacy", "Health"});
            p["full_address"] = address;
            p["phones"] = Json::array({phone});
            p["webSite"] = website;
            p["rating"] = rating;
            p["reviewsCount"] = count;
            p["lat"] = lat;
            p["lng"] = lon;
            p["google_maps_link"] = link;
            p["placeId"] = place_id;
            p["complete_address"] = complete;
            break;
        case 2:  // no place id, no link and too few phone digits: no de-duplication key
            p["title"] = title;
            p["category"] = "Restaurant, Bar";
            p["address"] = address;
            p["phone"] = digits(r >> 28, 3) + " " + digits(r >> 36, 3);
            p["latitude"] = lat;
            p["longitude"] = lon;
            p["complete_address"] = complete;
            break;
        default:  // rarer aliases; the count comes only from the per-rating counts
            p["title"] = title;
            p["categories"] = Json::array();
            p["address"] = address;
            p["phone"] = "0332 555 " + digits(r >> 12, 2) + " " + digits(r >> 20, 2);
            p["website"] = website;
            p["stars"] = rating;
            p["number_of_reviews"] = 0;
            // The "1" count is text and the "5" count a number, so both value kinds occur.
            p["reviews_per_rating"] = {{"1", "2"}, {"5", 3}};
            p["emails"] = Json::array({"info@" + hex(h).substr(0, 6) + ".example"});
            p["latitude"] = lat;
            p["lon"] = lon;
            p["data_id"] = data_id;
            p["complete_address"] = complete;
            p["reviews"] = reviews(r, style.reviews);
            break;
    }
    // Titles are replaced only where the shape has them, but all four id keys are set even on
    // shape 2, which had none; the phone comes from a separate scramble of h.
    if (style.loose_values) {
        for (const char* key : {"title", "name"})
            if (p.contains(key)) p[key] = true;
        for (const char* key : {"place_id", "placeId", "cid", "data_id"}) p[key] = Json::object();
        p.erase("link");
        p.erase("google_maps_link");
        p.erase("phones");
        p["phone"] = "+90 " + digits(mix(h ^ 0x27d4eb2fu), 10);
    }
    return p;
}

}  // namespace mapsvc
