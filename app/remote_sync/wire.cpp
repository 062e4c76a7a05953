/*
 * Builds the data the sync client exchanges with the vendor's push endpoint. push_record reduces
 * each stored record to a fixed set of twelve keys. request_body wraps a batch of these with the
 * header fields into one JSON text, and push_url gives the address to send it to. retry_after and
 * reply_count read the server's answer. Every function depends only on its arguments and
 * PUSH_PATH.
 */
#include "app/remote_sync/wire.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/common/pytext.h"

namespace qv::remote_sync {

namespace {

// The stored value as text: empty for a missing or empty value, cut to `limit` code points (0: no cut).
std::string text_field(const Json& record, const char* key, std::size_t limit) {
    // A missing key and a value that pyjson::truthy rejects both give an empty string, so each
    // text field of a push record is a string and never null.
    const auto it = record.find(key);
    if (it == record.end() || !pyjson::truthy(*it)) return {};
    // Non-string values are turned into text with pyjson::text_form rather than dropped, so a
    // numeric phone still arrives as text.
    std::string text = it->is_string() ? it->get<std::string>() : pyjson::text_form(*it);
    return limit > 0 ? pytext::left(text, limit) : text;
}

// Unlike text_field, this keeps the stored JSON type (number, string or null) unchanged. A missing
// key becomes JSON null, so the key is still present in the output.
Json value_field(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? Json(nullptr) : *it;
}

}  // namespace

std::string push_url(std::string_view vendor_host) {
    std::string url = pytext::strip(vendor_host);
    while (url.ends_with('/')) url.pop_back();
    // A blank host returns here before any scheme is added, which is what lets callers treat an
    // empty result as "no host set".
    if (url.empty()) return url;
    if (url.find("://") == std::string::npos) url = "https://" + url;
    return url + std::string(PUSH_PATH);
}

Json push_record(const Json& record) {
    Json out = Json::object();
    out["title"] = text_field(record, "title", 500);
    out["category"] = text_field(record, "category", 200);
    // Limit 0 means no cut, so the address and the map link are sent at full length.
    out["address"] = text_field(record, "address", 0);
    out["phone"] = text_field(record, "phone", 100);
    out["website"] = text_field(record, "website", 500);
    // Rating, review count and coordinates go through value_field, so a 4.5 rating stays a JSON
    // number.
    out["rating"] = value_field(record, "rating");
    out["reviews_count"] = value_field(record, "reviews_count");
    out["email"] = text_field(record, "email", 200);
    out["latitude"] = value_field(record, "latitude");
    out["longitude"] = value_field(record, "longitude");
    out["google_maps_link"] = text_field(record, "google_maps_link", 0);
    out["place_id"] = text_field(record, "place_id", 200);
    return out;
}

std::string request_body(const BodyHeader& header, const std::vector<Json>& records) {
    Json body = Json::object();
    // On the wire the account key is sent under the name license_key.
    body["license_key"] = header.account_key;
    body["machine_id"] = header.machine_id;
    body["session_name"] = header.session_name;
    body["client_version"] = header.client_version;
    body["keywords"] = header.keywords;
    body["cities"] = header.cities;
    Json businesses = Json::array();
    // Records keep their input order. Any keys beyond the twelve that push_record copies are left
    // out.
    for (const Json& record : records) businesses.push_back(push_record(record));
    body["businesses"] = std::move(businesses);
    // ASCII escapes keep the body independent of how the server decodes it.
    return pyjson::dumps_ascii(body);
}

// Only a plain decimal number of seconds is read; fixed format rejects exponents. Traced with a
// cap of 60000 ms: "2.5" gives 2500 ms, "120" gives 60000 ms and "-3" gives 0 ms.
std::optional<std::chrono::milliseconds> retry_after(std::string_view header, std::chrono::milliseconds cap) {
    const std::string text = pytext::strip(header);
    if (text.empty()) return std::nullopt;
    double seconds = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars does not accept a leading plus, so it is skipped by hand, and "+5" reads as 5
    // seconds.
    if (*first == '+') ++first;
    const auto [end, error] = std::from_chars(first, last, seconds, std::chars_format::fixed);
    // Trailing text such as "5s", or an HTTP date, leaves end short of last. isfinite rejects
    // "inf" and "nan", which from_chars would otherwise accept.
    if (error != std::errc() || end != last || !std::isfinite(seconds)) return std::nullopt;
    // The integer cast drops fractions of a millisecond, so "0.0004" gives 0 ms.
    const double capped = std::clamp(seconds * 1000.0, 0.0, static_cast<double>(cap.count()));
    return std::chrono::milliseconds(static_cast<std::int64_t>(capped));
}

// Floats are truncated toward zero, so 3.9 gives 3. Strings such as "7", booleans and null all
// give 0.
std::int64_t reply_count(const Json& reply, std::string_view key) {
    const auto it = reply.find(key);
    if (it == reply.end()) return 0;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
    return 0;
}

}  // namespace qv::remote_sync
