#pragma once
// The business key: Google's unsigned 64-bit feature id (CID) of a place, derived from a place id,
// a hex data id, a Maps link or the engine record. Pure functions; bad input gives no key, never an error.
// A key is never derived from a phone number or a name.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/common/pyjson.h"

namespace qv::biz_key {

// 1 <= key < 2^64.
using Key = std::optional<std::uint64_t>;

// Any value: a place id, hex pair, link, or (with allow_digits) bare decimal digits or an integer.
Key biz_key(const Json& value, bool allow_digits = false);
Key biz_key(std::string_view text, bool allow_digits = false);
// Texts in any spelling mean the text form (not a JSON value built from them).
inline Key biz_key(const char* text, bool allow_digits = false) {
    return text ? biz_key(std::string_view(text), allow_digits) : std::nullopt;
}
inline Key biz_key(const std::string& text, bool allow_digits = false) {
    return biz_key(std::string_view(text), allow_digits);
}
// A business record map: place_id, then google_maps_link, then raw_data.
Key of_record(const Json& business);
// raw_data as a map or as JSON text.
Key from_raw(const Json& raw);
Key from_place_id(std::string_view place_id);
Key from_hex_pair(std::string_view text);
Key from_link(std::string_view url);

// SQLite holds signed 64-bit integers: the two's-complement reading of the same 64 bits.
constexpr std::int64_t to_db(std::uint64_t key) { return static_cast<std::int64_t>(key); }
constexpr std::uint64_t from_db(std::int64_t value) { return static_cast<std::uint64_t>(value); }

}  // namespace qv::biz_key
