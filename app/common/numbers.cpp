/*
 * Formats signed 64-bit counts with a thousands mark chosen by the caller, or by the active
 * language.
 */
#include "app/common/numbers.h"

#include "app/common/i18n.h"

namespace qv::numbers {

namespace {

std::string grouped(std::int64_t value, char mark) {
    // Unsigned magnitude: the lowest int64 has no positive counterpart.
    const bool negative = value < 0;
    // Example: the lowest int64 becomes 9223372036854775808 as unsigned, which int64 negation
    // could not hold.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    if (negative) out += '-';
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A mark goes before every digit whose distance from the end is a multiple of three. For
        // "1234567" that is before '2' and '5', giving "1.234.567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out += mark;
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string group_dot(std::int64_t value) { return grouped(value, '.'); }
std::string group_comma(std::int64_t value) { return grouped(value, ','); }

// An empty code counts as Turkish.
bool turkish_marks(std::string_view language) { return language.empty() || language.starts_with("tr"); }

std::string group_for_language(std::int64_t value, std::string_view language) {
    return grouped(value, turkish_marks(language) ? '.' : ',');
}

std::string group_localized(std::int64_t value) { return group_for_language(value, i18n::get_locale()); }

}  // namespace qv::numbers
