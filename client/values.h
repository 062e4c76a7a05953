#pragma once
// How the gateway client reads loosely typed JSON: truthiness, text forms and Python-style number texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/pyjson.h"

namespace qv::client {

// The entry `key` of `map`, or nullptr when `map` is not an object or has no such key.
const Json* find(const Json& map, std::string_view key);

// A value is set unless it is missing, null, false, 0, 0.0, "" or an empty list or map.
bool is_set(const Json* value);
inline bool is_set(const Json& value) { return is_set(&value); }

// The text form of a value: a text unchanged, a whole number in decimal, anything else as Python prints it.
std::string text_of(const Json& value);

// int(text): blanks around, an optional sign, decimal digits (any script, "_" between digits).
// Nothing when the text is no whole number or does not fit in 64 bits.
std::optional<std::int64_t> read_int(std::string_view text);
// float(text): blanks around, sign, fraction, exponent, "inf"/"infinity"/"nan" in any case.
std::optional<double> read_float(std::string_view text);

// int(value) of a JSON value: whole numbers as they are, fractions cut toward zero, true/false as 1/0,
// texts through read_int. Nothing for anything else, for non-finite numbers and out-of-range values.
std::optional<std::int64_t> to_int(const Json& value);
// float(value) of a JSON value: numbers as they are, true/false as 1/0, texts through read_float.
std::optional<double> to_float(const Json& value);

}  // namespace qv::client
