/*
 * Reads and writes JSON the way Python's json module does, and gives Python's str and repr forms
 * of values. dumps walks a value through write_value, which uses write_string for text and
 * float_repr for floats; loads and the try_ forms run Parser, a recursive descent reader that
 * reports Python's error texts with character positions. Integers beyond 64 bits travel as binary
 * values marked with BIG_INTEGER_SUBTYPE that hold their decimal digits, made by big_integer and
 * written back by dumps and text_form. Parser keeps the members of all open objects on one shared
 * stack, members_, which each object pops back to where it began.
 */
#include "app/common/pyjson.h"

#include "app/common/pytext.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv::pyjson {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
    out += "\\u";
    out.push_back(kHex[(unit >> 12) & 0xF]);
    out.push_back(kHex[(unit >> 8) & 0xF]);
    out.push_back(kHex[(unit >> 4) & 0xF]);
    out.push_back(kHex[unit & 0xF]);
}

// The bytes a string literal holds as they are: every byte from 0x20 but '"' and '\\'; under ensure_ascii
// only those below 0x7F.
constexpr std::array<bool, 256> plain_bytes(bool ensure_ascii) {
    // Without ensure_ascii, bytes from 0x80 up and DEL count as plain and are copied unchanged;
    // control bytes below 0x20 are never plain.
    std::array<bool, 256> plain{};
    for (int b = 0x20; b < 0x100; ++b) plain[b] = b != '"' && b != '\\' && (b < 0x7F || !ensure_ascii);
    return plain;
}
constexpr std::array<bool, 256> kPlainAscii = plain_bytes(true);
constexpr std::array<bool, 256> kPlainRaw = plain_bytes(false);

// A JSON string literal; text that is not valid UTF-8 is written with U+FFFD in place of bad bytes.
void write_string(std::string& out, std::string_view text, bool ensure_ascii) {
    std::string repaired;
    // Repairing first means every byte from 0x80 that reaches the escape branch starts a valid
    // sequence.
    if (!pytext::is_valid_utf8(text)) {
        repaired = pytext::decode_utf8_replace(text);
        text = repaired;
    }
    out.push_back('"');
    // Bytes that are written as they are go out in runs: raw_data texts are kilobytes long.
    const std::array<bool, 256>& plain = ensure_ascii ? kPlainAscii : kPlainRaw;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = i;
        while (run < text.size() && plain[static_cast<unsigned char>(text[run])]) ++run;
        if (run > i) {
            out.append(text, i, run - i);
            i = run;
            continue;
        }
        const auto b = static_cast<unsigned char>(text[i]);
        if (b >= 0x80) {  // ensure_ascii: not plain
            char32_t cp = pytext::decode_next(text, i);
            if (cp >= 0x10000) {
                cp -= 0x10000;
                append_u_escape(out, 0xD800 + (cp >> 10));
                append_u_escape(out, 0xDC00 + (cp & 0x3FF));
            } else {
                append_u_escape(out, cp);
            }
            continue;
        }
        ++i;
        switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            append_u_escape(out, b);  // other control characters, and DEL under ensure_ascii
        }
    }
    out.push_back('"');
}

template <typename Int>
void append_int(std::string& out, Int value) {
    // 24 bytes hold any 64-bit value: at most 20 digits, or a sign and 19.
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, result.ptr);
}

// NaN and the infinities go out as the bare words Python writes by default; finite values use the
// repr form, so 1.0 stays 1.0 and never becomes 1.
void write_float(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
    } else if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
    } else {
        out += float_repr(value);
    }
}

void newline(std::string& out, int indent, int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
}

// Separators follow Python: without indent ", " and ": " on one line; with indent a "," then a
// newline and indent times level spaces. With indent 2, {"a":[1]} puts "a": [ two spaces in, 1
// four spaces in, the ] two spaces in and the } at the margin.
void write_value(std::string& out, const Json& value, const DumpOptions& options, int level) {
    const bool indented = options.indent >= 0;
    switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: append_int(out, value.get<std::int64_t>()); break;
    case Json::value_t::number_unsigned: append_int(out, value.get<std::uint64_t>()); break;
    case Json::value_t::number_float: write_float(out, value.get<double>()); break;
    case Json::value_t::string:
        write_string(out, value.get_ref<const std::string&>(), options.ensure_ascii);
        break;
    case Json::value_t::array:
    case Json::value_t::object: {
        const bool object = value.is_object();
        // Empty containers stay {} and [] even when indenting, as in Python.
        if (value.empty()) {
            out += object ? "{}" : "[]";
            break;
        }
        out.push_back(object ? '{' : '[');
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it != value.begin()) out += indented ? "," : ", ";
            if (indented) newline(out, options.indent, level + 1);
            if (object) {
                write_string(out, it.key(), options.ensure_ascii);
                out += ": ";
            }
            write_value(out, it.value(), options, level + 1);
        }
        if (indented) newline(out, options.indent, level);
        out.push_back(object ? '}' : ']');
        break;
    }
    // Only a binary value marked as a big integer is written, as its bare digits; any other binary
    // falls through to the same error as a discarded value.
    case Json::value_t::binary:
        if (is_big_integer(value)) {
            out += big_integer_text(value);
            break;
        }
        [[fallthrough]];
    case Json::value_t::discarded:
        throw std::invalid_argument("value of type " + std::string(value.type_name()) + " is not JSON serializable");
    }
}

// Python's repr(str): single quotes unless the text holds ' and no ", non-printable characters escaped.
void write_repr_string(std::string& out, std::string_view text) {
    // Working on code points lets the printable test and the escapes go by character rather than
    // by byte.
    const std::u32string cps = pytext::to_u32(text);
    const bool has_single = cps.find(U'\'') != std::u32string::npos;
    const bool has_double = cps.find(U'"') != std::u32string::npos;
    // For it's the result is "it's"; a text holding both quote marks stays in single quotes, and
    // only the chosen quote mark is escaped.
    const char quote = has_single && !has_double ? '"' : '\'';
    out.push_back(quote);
    for (char32_t cp : cps) {
        if (cp == static_cast<char32_t>(quote) || cp == U'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(cp));
            continue;
        }
        if (cp == U'\n') { out += "\\n"; continue; }
        if (cp == U'\r') { out += "\\r"; continue; }
        if (cp == U'\t') { out += "\\t"; continue; }
        const auto category = u_charType(static_cast<UChar32>(cp));
        // Printable as in Python's str.isprintable: control, format, surrogate, private use,
        // unassigned and separator categories are escaped, the ASCII space aside; U+00A0, a space
        // separator, comes out as \xa0.
        const bool printable = cp == U' ' ||
            (category != U_CONTROL_CHAR && category != U_FORMAT_CHAR && category != U_SURROGATE &&
             category != U_PRIVATE_USE_CHAR && category != U_UNASSIGNED && category != U_LINE_SEPARATOR &&
             category != U_PARAGRAPH_SEPARATOR && category != U_SPACE_SEPARATOR);
        if (printable) {
            pytext::append_utf8(out, cp);
            continue;
        }
        int digits = 8;
        if (cp < 0x100) {
            out += "\\x";
            digits = 2;
        } else if (cp < 0x10000) {
            out += "\\u";
            digits = 4;
        } else {
            out += "\\U";
        }
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
    }
    out.push_back(quote);
}

// Python's repr of a list or dict: always ", " and ": ", no indent, strings quoted; other values
// take their text_form, such as True or None.
void write_repr(std::string& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::string: write_repr_string(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::array:
    case Json::value_t::object: {
        const bool object = value.is_object();
        out.push_back(object ? '{' : '[');
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it != value.begin()) out += ", ";
            if (object) {
                write_repr_string(out, it.key());
                out += ": ";
            }
            write_repr(out, it.value());
        }
        out.push_back(object ? '}' : ']');
        break;
    }
    default: out += text_form(value); break;
    }
}

// Recursive descent over Python's JSON grammar, with its error texts and positions.
class Parser {
public:
    // pos_ and depth_ are never reset, so each Parser reads one document; the public functions
    // build a fresh one per call.
    explicit Parser(std::string_view text) : text_(text) {}

    Json parse_document() {
        begin_document();
        Json value = parse_value();
        end_document();
        return value;
    }

    // The top-level object with only the members under `keys`; every other value is checked as strictly
    // as by parse_document but nothing of it is built. A document that is no object gives null.
    Json parse_document_members(std::span<const std::string_view> keys) {
        begin_document();
        Json value;
        // Members are picked only from a top-level object; any other document is read through once
        // for its errors and gives null.
        if (peek() == '{') {
            value = parse_object(keys);
        } else {
            skip_value();
        }
        end_document();
        return value;
    }

private:
    static constexpr int kMaxDepth = 1000;
    // Objects up to this size find duplicate keys by a linear scan; bigger ones index their keys.
    static constexpr std::size_t kLinearKeys = 16;

    [[noreturn]] void fail(const std::string& message, std::size_t at) const {
        // Positions count characters, lines and columns from 1, as Python reports them.
        const std::string_view before = text_.substr(0, at);
        const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
        const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
        const std::size_t column = pytext::length(before.substr(line_start)) + 1;
        throw ParseError(message + ": line " + std::to_string(line) + " column " + std::to_string(column) +
                         " (char " + std::to_string(pytext::length(before)) + ")");
    }

    void begin_document() {
        // A leading UTF-8 byte order mark is refused with Python's message rather than skipped.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
        skip_space();
    }

    void end_document() {
        skip_space();
        // For "1 2" the error is Extra data at char 2.
        if (pos_ != text_.size()) fail("Extra data", pos_);
    }

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    bool starts_with(std::string_view word) const { return text_.substr(pos_, word.size()) == word; }

    void skip_space() {
        while (!at_end()) {
            const char c = text_[pos_];
            // Only these four bytes are space, as in JSON's grammar; a form feed or a non-breaking
            // space ends the skip and the next step fails on it.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    Json parse_value() {
        switch (peek()) {
        case '"': return parse_string();
        case '{': return parse_object();
        case '[': return parse_array();
        default: break;
        }
        // -Infinity is tried before numbers because scan_number wants a digit right after '-'. A
        // partial word such as nul falls to parse_number, finds no number, and fails with
        // Expecting value at its start.
        if (starts_with("null")) return advance(4, Json(nullptr));
        if (starts_with("true")) return advance(4, Json(true));
        if (starts_with("false")) return advance(5, Json(false));
        if (starts_with("NaN")) return advance(3, Json(std::numeric_limits<double>::quiet_NaN()));
        if (starts_with("Infinity")) return advance(8, Json(std::numeric_limits<double>::infinity()));
        if (starts_with("-Infinity")) return advance(9, Json(-std::numeric_limits<double>::infinity()));
        if (auto number = parse_number()) return std::move(*number);
        fail("Expecting value", pos_);
    }

    // What parse_value reads, checked the same way and thrown away.
    void skip_value() {
        switch (peek()) {
        case '"': read_string<false>(); return;
        case '{':
            parse_items('}', [&] {
                read_key<false>();
                skip_value();
            });
            return;
        case '[': parse_items(']', [&] { skip_value(); }); return;
        default: break;
        }
        // The same words, in the same order, as parse_value.
        for (std::string_view word : {"null", "true", "false", "NaN", "Infinity", "-Infinity"}) {
            if (starts_with(word)) {
                pos_ += word.size();
                return;
            }
        }
        if (!scan_number()) fail("Expecting value", pos_);
    }

    Json advance(std::size_t n, Json value) {
        pos_ += n;
        return value;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // The index just past the run of ASCII digits starting at i; i itself when there is none.
    std::size_t digits_from(std::size_t i) const {
        while (i < text_.size() && is_digit(text_[i])) ++i;
        return i;
    }

    // The extent of a number at pos_: whether it holds a fraction or an exponent; none (pos_ unmoved) when
    // there is no number. Moves pos_ past it.
    std::optional<bool> scan_number() {
        std::size_t i = pos_;
        if (i < text_.size() && text_[i] == '-') ++i;
        if (i >= text_.size() || !is_digit(text_[i])) return std::nullopt;
        // A leading 0 stands alone: for 0123 only the 0 is taken and the 1 is left for the caller
        // to fail on. A point or an e with no digit after it is left unread, so 1. and 1e end at
        // 1; -2.5E+3 is taken whole and gives true.
        i = text_[i] == '0' ? i + 1 : digits_from(i);
        bool is_float = false;
        if (i + 1 < text_.size() && text_[i] == '.' && is_digit(text_[i + 1])) {
            i = digits_from(i + 1);
            is_float = true;
        }
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) ++j;
            if (j < text_.size() && is_digit(text_[j])) {
                i = digits_from(j);
                is_float = true;
            }
        }
        pos_ = i;
        return is_float;
    }

    std::optional<Json> parse_number() {
        const std::size_t start = pos_;
        const std::optional<bool> is_float = scan_number();
        if (!is_float) return std::nullopt;
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // Without point or exponent, a negative integer goes to int64 and any other to uint64, so
        // the top is 18446744073709551615; one past that, or below the int64 minimum, is kept as a
        // big integer of the same digits.
        if (!*is_float) {
            if (*first == '-') {
                std::int64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) return Json(value);
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) return Json(value);
            }
            // Beyond 64 bits: the digits themselves, as Python keeps the exact integer.
            return big_integer(std::string_view(first, static_cast<std::size_t>(last - first)));
        }
        double value = 0;
        // A well-formed decimal fails from_chars only by being out of range; that case gets
        // Python's result instead of the untouched 0.
        if (std::from_chars(first, last, value).ec == std::errc::result_out_of_range) {
            value = out_of_range_value(std::string_view(first, static_cast<std::size_t>(last - first)));
        }
        return Json(value);
    }

    // What Python's float() gives where from_chars reports out of range: infinity or zero, signed.
    static double out_of_range_value(std::string_view number) {
        const bool negative = number.front() == '-';
        std::size_t i = negative ? 1 : 0;
        // The decimal exponent of the first significant digit decides overflow against underflow.
        long long int_digits = 0;   // significant digits before the point
        long long frac_zeros = 0;   // zeros after the point before the first significant digit
        bool significant = false;
        for (; i < number.size() && number[i] != '.' && number[i] != 'e' && number[i] != 'E'; ++i) {
            significant = significant || number[i] != '0';
            if (significant) ++int_digits;
        }
        if (i < number.size() && number[i] == '.') {
            for (++i; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
                significant = significant || number[i] != '0';
                if (!significant) ++frac_zeros;
            }
        }
        long long exponent = 0;
        if (i < number.size()) {
            ++i;
            bool exp_negative = false;
            if (number[i] == '+' || number[i] == '-') exp_negative = number[i++] == '-';
            for (; i < number.size(); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), 1'000'000'000LL);
            if (exp_negative) exponent = -exponent;
        }
        // The power of ten of the first significant digit: for 123.4e5 that is 2 + 5 = 7.
        const long long magnitude = (int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1)) + exponent;
        // Without any significant digit the value is zero whatever the exponent; otherwise a
        // positive magnitude means overflow and any other underflow.
        const double result = significant && magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -result : result;
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u" at pos_ (which points at 'u'); -1 when they are not there.
    int read_u_escape(std::size_t at) const {
        if (at + 5 > text_.size()) return -1;
        int unit = 0;
        for (std::size_t k = at + 1; k < at + 5; ++k) {
            const int h = hex_value(text_[k]);
            if (h < 0) return -1;
            unit = unit * 16 + h;
        }
        return unit;
    }

    Json parse_string() { return Json(read_string()); }

    // Where the run of string bytes from `from` ends: at a quote, a backslash, a control character or the
    // end. Eight bytes at a time while none of them is one.
    std::size_t plain_run_end(std::size_t from) const {
        const char* const data = text_.data();
        const std::size_t size = text_.size();
        constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
        // XOR with a byte repeated in every lane turns bytes equal to it into zero for
        // has_zero_byte. These word tests, and the control byte test below, never pass over a word
        // that holds a stopping byte; the byte loop then finds which byte it is.
        const auto has_zero_byte = [&](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
        std::size_t i = from;
        for (std::uint64_t word; i + sizeof word <= size; i += sizeof word) {
            std::memcpy(&word, data + i, sizeof word);
            // A byte below 0x20 sets its high bit in word - 0x20 per byte, exactly where it was clear.
            if (has_zero_byte(word ^ (kOnes * '"')) || has_zero_byte(word ^ (kOnes * '\\')) ||
                ((word - kOnes * 0x20) & ~word & kHighs) != 0)
                break;
        }
        for (; i < size; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            if (c == '"' || c == '\\' || c < 0x20) break;
        }
        return i;
    }

    // The string at pos_, decoded; with Keep false only checked, and the result is empty.
    template <bool Keep = true>
    std::string read_string() {
        // quote keeps the opening position so an unterminated string is reported where it began,
        // as Python does.
        const std::size_t quote = pos_++;
        std::string out;
        for (;;) {
            const std::size_t chunk = pos_;
            pos_ = plain_run_end(pos_);
            // Bytes from 0x80 are copied undecoded here; the UTF-8 check at the end repairs them
            // in one pass.
            if constexpr (Keep) out.append(text_.substr(chunk, pos_ - chunk));
            if (at_end()) fail("Unterminated string starting at", quote);
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                break;
            }
            // A raw byte below 0x20 inside a string is an error, as in Python's default strict
            // mode.
            if (c != '\\') fail("Invalid control character at", pos_);
            // A backslash as the last byte counts as an unterminated string.
            if (pos_ + 1 >= text_.size()) fail("Unterminated string starting at", quote);
            const char escape = text_[pos_ + 1];
            pos_ += 2;
            // When skipping, escapes are checked with the same rules and messages as when
            // decoding, but nothing is built.
            if constexpr (!Keep) {
                if (escape == 'u') {
                    if (read_u_escape(pos_ - 1) < 0) fail("Invalid \\uXXXX escape", pos_ - 1);
                    pos_ += 4;
                } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
                    fail("Invalid \\escape", pos_ - 2);
                }
                continue;
            }
            switch (escape) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                const std::size_t u_at = pos_ - 1;
                const int unit = read_u_escape(u_at);
                if (unit < 0) fail("Invalid \\uXXXX escape", u_at);
                pos_ = u_at + 5;
                char32_t cp = static_cast<char32_t>(unit);
                if (unit >= 0xD800 && unit < 0xDC00 && starts_with("\\u")) {
                    const int low = read_u_escape(pos_ + 1);
                    if (low >= 0xDC00 && low < 0xE000) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<char32_t>(low - 0xDC00);
                        pos_ += 6;
                    }
                }
                // A lone surrogate has no UTF-8 form: append_utf8 writes U+FFFD for it.
                pytext::append_utf8(out, cp);
                break;
            }
            default: fail("Invalid \\escape", pos_ - 2);
            }
        }
        // Invalid UTF-8 copied from the input becomes U+FFFD here, so a decoded string is valid
        // UTF-8.
        if (Keep && !pytext::is_valid_utf8(out)) return pytext::decode_utf8_replace(out);
        return out;
    }

    // An object's key and the colon after it.
    template <bool Keep = true>
    std::string read_key() {
        // The key takes the same Keep as the value, so a skipped object checks its keys without
        // building them.
        if (peek() != '"') fail("Expecting property name enclosed in double quotes", pos_);
        std::string key = read_string<Keep>();
        skip_space();
        if (peek() != ':') fail("Expecting ':' delimiter", pos_);
        ++pos_;
        skip_space();
        return key;
    }

    // The items of an array or object up to its closing bracket; read_item reads one item.
    template <typename Fn>
    void parse_items(char close, Fn read_item) {
        // depth_ counts open arrays and objects together, so 1001 nested brackets fail at the last
        // one.
        if (++depth_ > kMaxDepth) fail("Nesting too deep", pos_);
        ++pos_;
        skip_space();
        // The closing bracket may come only right after the opening one; after a comma an item is
        // required, so [1,] fails with Expecting value and {"a":1,} with the property name
        // message.
        if (peek() == close) {
            ++pos_;
            --depth_;
            return;
        }
        for (;;) {
            skip_space();
            read_item();
            skip_space();
            if (peek() == close) {
                ++pos_;
                break;
            }
            // For [1 2] the error is Expecting ',' delimiter at the 2.
            if (peek() != ',') fail("Expecting ',' delimiter", pos_);
            ++pos_;
        }
        --depth_;
    }

    Json parse_array() {
        Json array = Json::array();
        parse_items(']', [&] { array.push_back(parse_value()); });
        return array;
    }

    // With `only`, the members under other keys are skipped.
    Json parse_object(std::optional<std::span<const std::string_view>> only = std::nullopt) {
        // first marks where this object's members begin on members_; a nested object pushes after
        // it and pops back to its own start before returning, so this object's members stay one
        // contiguous run.
        const std::size_t first = members_.size();
        std::unordered_map<std::string, std::size_t> index;  // filled only for large objects
        parse_items('}', [&] {
            std::string key = read_key();
            // The filter applies only at this level: a wanted value is read in full, nested
            // objects included, and a member under any other key is checked and dropped.
            if (only && std::find(only->begin(), only->end(), key) == only->end()) {
                skip_value();
                return;
            }
            Json value = parse_value();
            store_member(first, index, std::move(key), std::move(value));
        });
        // The members move into the object once, into storage of their exact number: growing the object
        // member by member would copy every earlier value, as its keys are const and cannot be moved.
        Json object = Json::object();
        // The object is reached through its underlying container so the members go in once, in the
        // order their keys first appeared.
        auto& list = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
        list.reserve(members_.size() - first);
        for (auto it = members_.begin() + static_cast<std::ptrdiff_t>(first); it != members_.end(); ++it)
            list.emplace_back(std::move(it->first), std::move(it->second));
        // Pops this object's members, leaving those of the enclosing objects as they were.
        members_.resize(first);
        return object;
    }

    // A repeated key keeps its first position and takes the last value. The object's members so far are
    // members_ from `first` on.
    void store_member(std::size_t first, std::unordered_map<std::string, std::size_t>& index, std::string key,
                      Json value) {
        // {"a":1,"b":2,"a":3} gives a then b, with a holding 3. Below 16 members the search is a
        // plain scan; at the 17th the index is built once from the members so far, holding offsets
        // from first, and kept up to date after.
        const std::size_t count = members_.size() - first;
        if (count < kLinearKeys) {
            for (std::size_t k = first; k < members_.size(); ++k) {
                if (members_[k].first == key) {
                    members_[k].second = std::move(value);
                    return;
                }
            }
        } else {
            if (index.empty()) {
                for (std::size_t k = 0; k < count; ++k) index.emplace(members_[first + k].first, k);
            }
            const auto found = index.find(key);
            if (found != index.end()) {
                members_[first + found->second].second = std::move(value);
                return;
            }
            // The key is copied into the index before it is moved into members_ below; the other
            // order would index an emptied string.
            index.emplace(key, count);
        }
        members_.emplace_back(std::move(key), std::move(value));
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    // The members of the objects being read, the innermost object's last.
    std::vector<std::pair<std::string, Json>> members_;
};

}  // namespace

std::string dumps(const Json& value, const DumpOptions& options) {
    std::string out;
    write_value(out, value, options, 0);
    return out;
}

// Errors come out as ParseError with Python's message and position.
Json loads(std::string_view text) { return Parser(text).parse_document(); }

// Any std::exception, parse errors and allocation failures alike, gives nothing.
std::optional<Json> try_loads(std::string_view text) noexcept {
    try {
        return loads(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A document that is not an object, "null" included, gives nothing; an object with none of the
// keys gives an empty object.
std::optional<Json> try_loads_members(std::string_view text, std::span<const std::string_view> keys) noexcept {
    try {
        Json value = Parser(text).parse_document_members(keys);
        if (value.is_null()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string repr(std::string_view text) {
    std::string out;
    write_repr_string(out, text);
    return out;
}

// Python's repr of a float: to_chars without a precision gives the shortest digits that read back
// as the same double. Decimal exponents from -4 to 15 use fixed notation, the rest scientific.
std::string float_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[40];
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
    // sci is "[-]d[.ddd]e[+-]dd": split into sign, significant digits and exponent.
    const bool negative = sci.front() == '-';
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(negative ? 1 : 0, e_at - (negative ? 1 : 0))) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    // The exponent's sign is skipped when it is + and left for from_chars when it is -.
    std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

    std::string out = negative ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        // 0.00012 arrives as 1.2e-04: "0.", then 3 zeros, then 12.
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            // 100.0 arrives as 1e+02: digits 1, int_digits 3, so 1, two zeros and .0; 123.5
            // arrives as 1.235e+02 and splits into 123, the point and 5.
            const auto int_digits = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_digits) {
                out += digits;
                out.append(int_digits - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, int_digits);
                out.push_back('.');
                out.append(digits, int_digits);
            }
        }
        return out;
    }
    // 1e16 gives 1e+16 and 1.5e-7 gives 1.5e-07: the exponent keeps at least two digits, as Python
    // writes it.
    out.push_back(digits.front());
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out.push_back('0');
    out += std::to_string(magnitude);
    return out;
}

// Python's bool(): zero, empty text and empty containers are false; any other type, a big integer
// included, is true.
bool truthy(const Json& value) noexcept {
    switch (value.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return value.get<bool>();
        case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Json::value_t::number_float: return value.get<double>() != 0.0;
        case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !value.empty();
        default: return true;
    }
}

// Python's str(): a string comes back without quotes, while strings inside containers are quoted
// by write_repr; only a binary that is no big integer, or a discarded value, throws.
std::string text_form(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "None";
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return float_repr(value.get<double>());
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::array:
    case Json::value_t::object: {
        std::string out;
        write_repr(out, value);
        return out;
    }
    case Json::value_t::binary:
        if (is_big_integer(value)) return big_integer_text(value);
        break;
    case Json::value_t::discarded: break;
    }
    throw std::invalid_argument("value of type " + std::string(value.type_name()) + " has no text form");
}

// The text must be an optional minus and decimal digits with no leading zero, a single 0 aside:
// -0123 and 12a throw, -7 and 0 pass. The digits, sign included, become the bytes of a binary
// value marked with BIG_INTEGER_SUBTYPE.
Json big_integer(std::string_view digits) {
    const std::string_view magnitude = digits.starts_with('-') ? digits.substr(1) : digits;
    const bool canonical = !magnitude.empty() && (magnitude.size() == 1 || magnitude.front() != '0') &&
                           std::all_of(magnitude.begin(), magnitude.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!canonical) throw std::invalid_argument("not a decimal integer: " + std::string(digits));
    return Json::binary(Json::binary_t::container_type(digits.begin(), digits.end()), BIG_INTEGER_SUBTYPE);
}

bool is_big_integer(const Json& value) noexcept {
    if (!value.is_binary()) return false;
    const auto& bytes = value.get_binary();
    return bytes.has_subtype() && bytes.subtype() == BIG_INTEGER_SUBTYPE;
}

// Empty for anything that is not a big integer, where text_form would throw.
std::string big_integer_text(const Json& value) {
    if (!is_big_integer(value)) return {};
    const auto& bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace qv::pyjson
