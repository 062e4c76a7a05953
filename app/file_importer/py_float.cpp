/*
 * Tests whether an imported cell's text is a number in the way Python's float() reads it, and
 * gives that number. py_float folds the text to ASCII, trims blanks at both ends, drops each "_"
 * that sits between two digits, and takes one sign. It then matches the words inf, infinity or
 * nan, or the decimal grammar. decimal_value parses with from_chars and settles out-of-range
 * results itself, and is_numeric_text first turns commas into points.
 */
#include "app/file_importer/py_float.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "app/common/pytext.h"

namespace qv::file_importer {

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Folds the text to ASCII the way float() does before parsing: non-ASCII white space becomes a blank
// and non-ASCII decimal digits their ASCII digit; any other non-ASCII character makes it invalid.
std::optional<std::string> to_ascii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = pytext::decode_next(text, pos);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (pytext::is_space(cp)) {
            out += ' ';
        } else if (pytext::is_decimal(cp)) {
            // ICU's digit value of a decimal code point (0 to 9) is added to '0', so any script's
            // decimal digit becomes its ASCII digit.
            out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(cp)));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only the left text is lowered, so the right one must already be lower case, as every
        // literal passed here is.
        const char c = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != b[i]) return false;
    }
    return true;
}

// Decimal grammar without underscores: digits [. digits] | . digits, then [e [sign] digits].
bool decimal_form(std::string_view s) {
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && ascii_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && ascii_digit(s[i])) ++i, ++frac_digits;
    }
    // A point alone, or an exponent with no mantissa such as "e5", has no digits and is refused.
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && ascii_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// The value of a checked decimal form; from_chars leaves out-of-range results to us.
double decimal_value(std::string_view s) {
    double value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    (void)end;
    // decimal_form has already checked the form, so the only error left to handle is a value out
    // of range.
    if (ec != std::errc::result_out_of_range) return value;
    // Too large or too small: the sign of (position of the first significant digit + exponent) decides.
    long exponent = 0;
    const auto e = s.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view digits = s.substr(e + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
        // Each step is capped at 100,000,000, so a very long exponent cannot overflow long and
        // still decides the result.
        for (const char c : digits) exponent = std::min<long>(exponent * 10 + (c - '0'), 100'000'000);
        if (negative) exponent = -exponent;
    }
    const std::string_view mantissa = s.substr(0, e);
    const auto point = mantissa.find('.');
    const auto first = mantissa.find_first_of("123456789");
    const long position = point == std::string_view::npos ? static_cast<long>(mantissa.size()) : static_cast<long>(point);
    // Example: in "12e400" there is no point, so the position is 2 and the first digit is at 0: 2
    // + 400 > 0 gives infinity. In "0.001e-400", 1 - 4 - 400 = -403 gives 0.
    const long magnitude = static_cast<long>(position) - static_cast<long>(first) + exponent;
    return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

std::optional<double> py_float(std::string_view text) {
    const auto folded = to_ascii(text);
    if (!folded) return std::nullopt;
    // Trimming comes after folding, so non-ASCII white space has already become a blank and is
    // trimmed too.
    std::string_view s = *folded;
    while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);

    // "_" only between two digits; then it is dropped.
    std::string clean;
    clean.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '_') {
            clean += s[i];
            continue;
        }
        // "1_000" becomes "1000". "_1", "1_", "1__0" and "1_.5" are refused because each "_" needs
        // a digit on both sides.
        if (i == 0 || i + 1 >= s.size() || !ascii_digit(s[i - 1]) || !ascii_digit(s[i + 1])) return std::nullopt;
    }

    std::string_view body = clean;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    double value;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_case(body, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (decimal_form(body)) {
        value = decimal_value(body);
    } else {
        return std::nullopt;
    }
    // The sign is applied after parsing, so "-0" gives negative zero and "-inf" negative infinity.
    return negative ? -value : value;
}

bool is_numeric_text(std::string_view text) {
    std::string pointed(text);
    for (char& c : pointed) {
        // Every comma is replaced, not only one, so "3,5" is numeric but "1,234,5" becomes
        // "1.234.5" and is refused.
        if (c == ',') c = '.';
    }
    return py_float(pointed).has_value();
}

}  // namespace qv::file_importer
