#pragma once
// Digit grouping of counts shown to the user. Where a text groups with "." or "," is fixed per place, not by
// the language everywhere, so each rule is its own function; never QLocale for these.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::numbers {

// 1234567 -> "1.234.567" in every language.
std::string group_dot(std::int64_t value);
// 1234567 -> "1,234,567" in every language.
std::string group_comma(std::int64_t value);
// By language: "." for a code beginning "tr" and for an empty (unknown) code, else ",".
std::string group_for_language(std::int64_t value, std::string_view language);
// group_for_language with the active language.
std::string group_localized(std::int64_t value);

// Whether the language writes "," as its decimal mark and "." between thousands: codes beginning "tr",
// and an empty code.
bool turkish_marks(std::string_view language);

}  // namespace qv::numbers
