/*
 * Reads loosely typed JSON the way Python code would. find and is_set give key lookup and
 * truthiness, and text_of gives a text form. read_int and read_float reproduce int() and float()
 * on text in three steps: ascii_number trims blanks and maps every decimal digit to ASCII,
 * take_digits checks the digit runs with their single underscores, and std::from_chars converts
 * the cleaned numeral. to_int and to_float dispatch on the JSON kind and send texts through those
 * readers. Nothing here keeps state between calls.
 */
#include "client/values.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "app/common/pytext.h"

namespace qv::client {

const Json* find(const Json& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    // The key is copied into a std::string because the JSON lookup takes one.
    auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &*it;
}

bool is_set(const Json* value) {
    if (!value) return false;
    switch (value->type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value->get<bool>();
        case Json::value_t::number_integer: return value->get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return value->get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value->get<double>() != 0.0;  // NaN is set
        case Json::value_t::string: return !value->get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value->empty();
        // Binary values follow the same rule: empty is unset.
        case Json::value_t::binary: return !value->get_binary().empty();
        case Json::value_t::discarded: return false;
    }
    // Reached only for a type value outside the listed cases.
    return false;
}

std::string text_of(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    // Whole numbers are printed in decimal, so 7 gives "7". Floats, booleans, null and containers
    // go to pyjson::text_form.
    if (value.is_number_integer()) return value.dump();
    return pyjson::text_form(value);
}

namespace {

// Python's int() and float() strip ASCII white space and any non-ASCII white space, but not U+001C-U+001F.
bool number_space(char32_t cp) { return pytext::is_space(cp) && (cp < 0x1C || cp > 0x1F); }

// The number text with blanks removed and every decimal digit of any script written as ASCII.
std::optional<std::string> ascii_number(std::string_view text) {
    // Working on code points lets non-ASCII blanks and digits be recognised.
    std::u32string cps = pytext::to_u32(text);
    std::size_t begin = 0, end = cps.size();
    while (begin < end && number_space(cps[begin])) ++begin;
    while (end > begin && number_space(cps[end - 1])) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        char32_t cp = cps[i];
        // ASCII is kept as it is, letters included, because the grammar check comes later. Any
        // non-ASCII character that is not a digit rejects the text.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (pytext::is_decimal(cp)) {
            // A Devanagari digit five, for example, becomes '5'.
            out.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(cp))));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single "_" between them, from `pos`; appends the digits to `out`. False when none or malformed.
bool take_digits(std::string_view s, std::size_t& pos, std::string& out) {
    // start marks where the run began. An underscore is skipped only between two digits, so
    // "1_000" appends "1000" and leaves pos at 5. In "1__0" the run stops at the first "_", and
    // the caller's end-of-text check then fails.
    std::size_t start = pos;
    while (pos < s.size()) {
        if (is_ascii_digit(s[pos])) {
            out.push_back(s[pos++]);
        } else if (s[pos] == '_' && pos > start && is_ascii_digit(s[pos - 1]) && pos + 1 < s.size() &&
                   is_ascii_digit(s[pos + 1])) {
            ++pos;
        } else {
            break;
        }
    }
    return pos > start;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only a is lower-cased, so b must be given in lower case.
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        if (x != b[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<std::int64_t> read_int(std::string_view text) {
    auto ascii = ascii_number(text);
    if (!ascii) return std::nullopt;
    std::string_view s = *ascii;
    bool negative = false;
    std::size_t pos = 0;
    // Only one sign is taken; "+-1" then fails the digit check.
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
    std::string digits;
    // Rejects a bare sign, trailing characters such as "12a", and an empty text.
    if (!take_digits(s, pos, digits) || pos != s.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    // More digits than uint64 can hold make from_chars fail, which gives nothing.
    if (ec != std::errc{}) return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::int64_t>::max();
    if (negative) {
        if (magnitude > max + 1) return std::nullopt;
        // The magnitude one past max is allowed only when negative: "-9223372036854775808" gives
        // the minimum value, because negating max + 1 as int64 would overflow.
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<double> read_float(std::string_view text) {
    auto ascii = ascii_number(text);
    if (!ascii) return std::nullopt;
    std::string_view s = *ascii;
    std::size_t pos = 0;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
    const double sign = negative ? -1.0 : 1.0;
    std::string_view word = s.substr(pos);
    if (iequals(word, "inf") || iequals(word, "infinity")) return sign * std::numeric_limits<double>::infinity();
    // NaN takes no sign here, so "-nan" gives a plain NaN.
    if (iequals(word, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // Rebuild the numeral without "_" and check it against Python's grammar before converting.
    std::string clean, int_part, frac_part, exp_part;
    bool has_int = take_digits(s, pos, int_part);
    bool has_frac = false;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        has_frac = take_digits(s, pos, frac_part);
    }
    // Accepts "5." and ".5" but not "." or "e5".
    if (!has_int && !has_frac) return std::nullopt;
    std::int64_t exponent = 0;
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        std::string exp_sign;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) exp_sign = s[pos++];
        if (!take_digits(s, pos, exp_part)) return std::nullopt;
        exp_part = exp_sign + exp_part;
        auto e = read_int(exp_part);
        // An exponent that does not fit int64 is replaced by half the limit, so the sum with the
        // magnitude below cannot overflow.
        exponent = e ? *e : (exp_sign == "-" ? std::numeric_limits<std::int64_t>::min() / 2
                                              : std::numeric_limits<std::int64_t>::max() / 2);
    }
    // Anything left after the exponent, such as "1.0x", rejects the text.
    if (pos != s.size()) return std::nullopt;
    // The numeral always takes the form int.frac: "5." becomes "5.0" and ".5" becomes "0.5".
    clean = (int_part.empty() ? "0" : int_part) + "." + (frac_part.empty() ? "0" : frac_part);
    if (!exp_part.empty()) clean += "e" + exp_part;

    double value = 0.0;
    auto [ptr, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: Python gives infinity or zero. Decide by the magnitude.
        std::size_t lead = int_part.find_first_not_of('0');
        std::int64_t magnitude;
        if (lead != std::string::npos) {
            // The magnitude counts the integer digits from the first non-zero one. Otherwise it is
            // minus the number of leading fraction zeros, and an all-zero numeral counts as very
            // small. For example, "1e400" gives 1 + 400 > 0, which is infinity, and "0.001e-400"
            // gives -2 - 400, which is zero.
            magnitude = static_cast<std::int64_t>(int_part.size() - lead);
        } else {
            std::size_t first = frac_part.find_first_not_of('0');
            magnitude = first == std::string::npos ? std::numeric_limits<std::int64_t>::min() / 2
                                                   : -static_cast<std::int64_t>(first);
        }
        value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{} || ptr != clean.data() + clean.size()) {
        return std::nullopt;
    }
    // The sign is applied last, so "-0" gives negative zero.
    return sign * value;
}

std::optional<std::int64_t> to_int(const Json& value) {
    switch (value.type()) {
        // true and false give 1 and 0.
        case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer: return value.get<std::int64_t>();
        case Json::value_t::number_unsigned: {
            auto u = value.get<std::uint64_t>();
            // Unsigned values above the int64 maximum give nothing.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float: {
            // Truncation cuts toward zero: -2.7 becomes -2.
            double d = std::trunc(value.get<double>());
            // 2^63 is exactly representable; everything below it converts without overflow.
            if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) return std::nullopt;
            return static_cast<std::int64_t>(d);
        }
        // Texts follow int() rules, so "1.5" gives nothing, unlike the float 1.5.
        case Json::value_t::string: return read_int(value.get_ref<const std::string&>());
        // Null, lists, maps and binary give nothing.
        default: return std::nullopt;
    }
}

std::optional<double> to_float(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        // Integers are converted to double, so values above 2^53 may be rounded.
        case Json::value_t::number_float: return value.get<double>();
        case Json::value_t::string: return read_float(value.get_ref<const std::string&>());
        default: return std::nullopt;
    }
}

}  // namespace qv::client
