#pragma once
// The number test of imported cells: the text forms Python's float() accepts.
//
// Accepted: surrounding white space (Python's set, but not U+001C-U+001F), a sign, digits with an
// optional point and fraction, an exponent, "_" between two digits, any Unicode decimal digits, and the
// words inf, infinity and nan in any case. Refused: hexadecimal, inner blanks, anything else.
#include <optional>
#include <string_view>

namespace qv::file_importer {

// The value float(text) would give, or nothing where it raises ValueError. Out-of-range values become
// infinities or zeros, as in Python.
std::optional<double> py_float(std::string_view text);

// A cell is numeric when, with every comma replaced by a point, py_float accepts it.
bool is_numeric_text(std::string_view text);

}  // namespace qv::file_importer
