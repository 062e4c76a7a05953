#pragma once
// Ordered, lossless JSON with Python's text output.
//
// Values are nlohmann::ordered_json: insertion order kept, int64/uint64 exact, 1 and 1.0 kept apart.
// The writer produces exactly what Python's json.dumps writes: ", " and ": " separators, raw non-ASCII
// unless ensure_ascii, indent 2 where a file is indented, Python float repr, NaN/Infinity literals.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {
using Json = nlohmann::ordered_json;
}

namespace qv::pyjson {

struct DumpOptions {
    bool ensure_ascii = false;  // non-ASCII as \uXXXX (lower-case hex, surrogate pairs)
    int indent = -1;            // -1: one line; >= 0: Python's indented layout with that many blanks
};

// json.dumps(value, ensure_ascii=..., indent=...).
std::string dumps(const Json& value, const DumpOptions& options = {});
inline std::string dumps_ascii(const Json& value) { return dumps(value, {.ensure_ascii = true}); }
inline std::string dumps_indented(const Json& value) { return dumps(value, {.indent = 2}); }

class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Integers beyond 64 bits keep their digits: a binary value of this subtype holding the decimal text
// ("-" and digits, no leading zeros). The writer and text_form give the digits back unchanged.
inline constexpr std::uint8_t BIG_INTEGER_SUBTYPE = 0x42;
// A big integer from its decimal text; std::invalid_argument when the text is not one.
Json big_integer(std::string_view digits);
bool is_big_integer(const Json& value) noexcept;
// The decimal text of a big integer; empty for any other value.
std::string big_integer_text(const Json& value);

// json.loads: accepts NaN, Infinity and -Infinity; on duplicate keys the last value wins at the
// first key's position. Throws ParseError with Python's message and position on malformed text.
// Integers beyond 64 bits stay exact as big integers (above). Where UTF-8 text cannot hold what Python
// would keep, the nearest is kept: lone surrogate escapes and invalid UTF-8 become U+FFFD. Nesting deeper
// than 1000 is an error.
Json loads(std::string_view text);
// The same, returning nothing instead of throwing.
std::optional<Json> try_loads(std::string_view text) noexcept;
// The members under `keys` of the object that is the text: what try_loads gives with every other member
// left out, without building them. Nothing where try_loads gives nothing or no object.
std::optional<Json> try_loads_members(std::string_view text, std::span<const std::string_view> keys) noexcept;

// Python's repr(float): shortest round trip, ".0" for whole values, "1e-05", "1e+16", "nan", "inf".
std::string float_repr(double value);

// Python's repr(str): single quotes unless the text holds ' and no ", backslash, the quote and
// non-printable characters escaped, everything else as it is.
std::string repr(std::string_view text);

// Python's bool(value): false for null, false, zero, "" and empty containers.
bool truthy(const Json& value) noexcept;

// Python's str(value): "5", "1.0", "True", "None", the text itself for a string, repr for containers.
std::string text_form(const Json& value);

}  // namespace qv::pyjson
