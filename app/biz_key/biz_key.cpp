/*
 * Derives a business key from the many forms a place reference can take: place IDs, "0x…:0x…" hex
 * pairs, plain digit strings, links with cid or ludocid parameters, and raw JSON records. biz_key
 * tries the text forms in a fixed order and falls back to scanning the text as a link. from_raw
 * and of_record pick fields out of JSON objects and hand each one to biz_key. Numbers pass through
 * ok, so zero never counts as a key, and the JSON entry points turn any exception into no key.
 */
#include "app/biz_key/biz_key.h"

#include <array>
#include <charconv>
#include <re2/re2.h>
#include <string>

#include "app/common/pytext.h"

namespace qv::biz_key {

namespace {

// Texts longer than this many code points are rejected before any parsing.
constexpr std::size_t kMaxTextLength = 4000;
// "ChIJ" plus 23 URL-safe base64 characters.
constexpr std::size_t kPlaceIdLength = 27;
constexpr std::string_view kPlaceIdPrefix = "ChIJ";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_b64url(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_';
}
bool is_hex_prefix(std::string_view s, std::size_t i) {
    // The bounds check comes first, so an "0" at the very end is no prefix.
    return i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
}

// A number in the given base; nothing when it does not fit 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view digits, int base) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    // from_chars must consume every digit, and overflow gives no value. Example:
    // "18446744073709551616" in base 10 is one past the largest value and fails.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

Key ok(std::optional<std::uint64_t> v) {
    // Zero is never a key.
    if (!v || *v == 0) return std::nullopt;
    return v;
}

std::size_t run_length(std::string_view s, std::size_t from, bool (*pred)(char)) {
    std::size_t n = 0;
    while (from + n < s.size() && pred(s[from + n])) ++n;
    return n;
}

// A hex pair starting at `i`: "0x" 1-16 hex ":0x" 1-16 hex, the second number not followed by a hex digit.
// Returns the second number's digits.
std::optional<std::string_view> hex_pair_at(std::string_view s, std::size_t i) {
    if (!is_hex_prefix(s, i)) return std::nullopt;
    const std::size_t first = run_length(s, i + 2, is_hex);
    if (first < 1 || first > 16) return std::nullopt;
    std::size_t j = i + 2 + first;
    if (j >= s.size() || s[j] != ':' || !is_hex_prefix(s, j + 1)) return std::nullopt;
    const std::size_t second = run_length(s, j + 3, is_hex);
    if (second < 1 || second > 16) return std::nullopt;
    return s.substr(j + 3, second);
}

std::optional<std::string_view> find_hex_pair(std::string_view s) {
    // The first position where a whole pair parses wins.
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
        if (auto digits = hex_pair_at(s, i)) return digits;
    return std::nullopt;
}

// word must already be lower-case; only the ASCII letters of s are lowered.
bool iequals_at(std::string_view s, std::size_t i, std::string_view word) {
    if (i + word.size() > s.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        char c = s[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[k]) return false;
    }
    return true;
}

// The first `cid=` or `ludocid=` parameter at the start or after one of ?&#;! with 1-20 digits.
std::optional<std::string_view> find_cid_param(std::string_view s) {
    static constexpr std::string_view kSeparators = "?&#;!";
    for (std::size_t p = 0; p < s.size(); ++p) {
        // A name counts only at the start or right after a separator, so in "?ludocid=5" the inner
        // "cid=" is passed over and "ludocid=" is read.
        if (p > 0 && kSeparators.find(s[p - 1]) == std::string_view::npos) continue;
        for (std::string_view name : {std::string_view("cid="), std::string_view("ludocid=")}) {
            if (!iequals_at(s, p, name)) continue;
            const std::size_t start = p + name.size();
            const std::size_t n = run_length(s, start, is_digit);
            // No digits, or more than 20, fail at this position only, and the search goes on.
            if (n >= 1 && n <= 20) return s.substr(start, n);
        }
    }
    return std::nullopt;
}

// "ChIJ" and exactly 23 URL-safe base64 characters, not followed by another.
std::optional<std::string_view> find_embedded_place_id(std::string_view s) {
    for (std::size_t p = s.find(kPlaceIdPrefix); p != std::string_view::npos; p = s.find(kPlaceIdPrefix, p + 1)) {
        // A run longer than 23 fails at this position, and the search goes on from the next
        // "ChIJ".
        if (run_length(s, p + kPlaceIdPrefix.size(), is_b64url) == kPlaceIdLength - kPlaceIdPrefix.size())
            return s.substr(p, kPlaceIdLength);
    }
    return std::nullopt;
}

// Expects a character already checked by is_hex.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Percent-decoding as UTF-8 with replacement of invalid sequences.
std::string percent_decode(std::string_view s) {
    std::string bytes;
    bytes.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' is decoded only with two hex digits after it: "a%2Cb" gives "a,b", while "%zz" and
        // a trailing "%4" stay as written.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            bytes += s[i];
        }
    }
    return pytext::decode_utf8_replace(bytes);
}

// URL-safe base64 as the common decoders read it: "+" and "/" are accepted beside "-" and "_", and the
// unused low bits of the last character are ignored.
std::optional<std::string> base64url_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-' || c == '+') return 62;
        if (c == '_' || c == '/') return 63;
        return -1;
    };
    std::string out;
    std::uint32_t acc = 0;
    // Bits collect in acc, and a byte is output as soon as eight are ready; only the low bits of
    // acc are read, so bits shifted out at the top do not matter.
    int bits = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // A single character left over cannot make a byte.
    if (bits >= 6) return std::nullopt;
    return out;
}

Key from_text_raw(std::string_view text) {
    // The digits must end where the number ends: the first 20 digits of a longer number are another key.
    static const RE2 kCid(R"re("cid"\s*:\s*"?(\d{1,20})(?:[^0-9]|$))re");
    // Only the second number of the pair is captured and used as the key.
    static const RE2 kDataId(R"re("data_id"\s*:\s*"0[xX][0-9a-fA-F]{1,16}:0[xX]([0-9a-fA-F]{1,16})")re");
    // A quoted place_id of 4 to 200 characters goes to biz_key, which accepts any form it knows;
    // if that fails, no other pattern is tried.
    static const RE2 kPlaceId(R"re("place_id"\s*:\s*"([^"]{4,200})")re");
    const re2::StringPiece input(text.data(), text.size());
    std::string digits;
    // A zero or oversized cid does not end the search; the data_id pattern is tried next.
    if (RE2::PartialMatch(input, kCid, &digits))
        if (Key k = ok(parse_u64(digits, 10))) return k;
    if (RE2::PartialMatch(input, kDataId, &digits))
        if (Key k = ok(parse_u64(digits, 16))) return k;
    std::string place;
    if (RE2::PartialMatch(input, kPlaceId, &place)) return biz_key(std::string_view(place));
    return std::nullopt;
}

}  // namespace

// Strips the text, checks its length and prefix, decodes it to exactly 20 bytes, requires four
// fixed byte values at offsets 0, 1, 2 and 11, then reads the key from bytes 12 to 19.
Key from_place_id(std::string_view pid_in) {
    const std::string pid = pytext::strip(pid_in);
    if (pid.size() != kPlaceIdLength || !pid.starts_with(kPlaceIdPrefix)) return std::nullopt;
    const auto bytes = base64url_decode(pid);
    // 27 characters give 162 bits: 20 whole bytes and 2 left-over bits that are ignored.
    if (!bytes || bytes->size() != 20) return std::nullopt;
    const auto& b = *bytes;
    if (b[0] != '\x0A' || b[1] != '\x12' || b[2] != '\x09' || b[11] != '\x11') return std::nullopt;
    std::uint64_t cid = 0;
    // Byte 12 is the lowest: the loop starts at byte 19 and shifts each byte up as the next one
    // comes in.
    for (int i = 7; i >= 0; --i) cid = (cid << 8) | static_cast<unsigned char>(b[12 + i]);
    return ok(cid);
}

Key from_hex_pair(std::string_view text) {
    const std::string s = pytext::strip(text);
    const auto digits = hex_pair_at(s, 0);
    if (!digits) return std::nullopt;
    // The pair must be the whole text.
    if (digits->data() + digits->size() != s.data() + s.size()) return std::nullopt;
    return ok(parse_u64(*digits, 16));
}

Key from_link(std::string_view url) {
    if (url.empty()) return std::nullopt;
    // Percent escapes are decoded only when a '%' is present; then a hex pair, a cid parameter and
    // an embedded place ID are tried in that order, each anywhere in the text.
    const std::string text = url.find('%') != std::string_view::npos ? percent_decode(url) : std::string(url);
    if (const auto digits = find_hex_pair(text))
        if (Key k = ok(parse_u64(*digits, 16))) return k;
    if (const auto digits = find_cid_param(text))
        if (Key k = ok(parse_u64(*digits, 10))) return k;
    if (const auto pid = find_embedded_place_id(text)) return from_place_id(*pid);
    return std::nullopt;
}

Key biz_key(std::string_view raw_text, bool allow_digits) {
    const std::string text = pytext::strip(raw_text);
    if (text.empty() || pytext::length(text) > kMaxTextLength) return std::nullopt;
    // A text of place-ID shape is settled here: if it does not decode, no other form is tried.
    if (text.starts_with(kPlaceIdPrefix) && pytext::length(text) == kPlaceIdLength) return from_place_id(text);
    if (is_hex_prefix(text, 0))
        if (Key k = from_hex_pair(text)) return k;
    // Plain digits are a key only with allow_digits, and at most 20 of them.
    if (allow_digits && text.size() <= 20 && run_length(text, 0, is_digit) == text.size())
        return ok(parse_u64(text, 10));
    return from_link(text);
}

Key biz_key(const Json& value, bool allow_digits) {
    try {
        if (value.is_null() || value.is_boolean()) return std::nullopt;
        // Unsigned and positive signed numbers count only with allow_digits; floating numbers,
        // arrays and objects are read as their text_form.
        if (value.is_number_unsigned()) return allow_digits ? ok(value.get<std::uint64_t>()) : std::nullopt;
        if (value.is_number_integer()) {
            const auto v = value.get<std::int64_t>();
            return allow_digits && v > 0 ? ok(static_cast<std::uint64_t>(v)) : std::nullopt;
        }
        if (value.is_string()) return biz_key(std::string_view(value.get_ref<const std::string&>()), allow_digits);
        return biz_key(std::string_view(pyjson::text_form(value)), allow_digits);
    } catch (...) {
        return std::nullopt;
    }
}

Key from_raw(const Json& raw) {
    try {
        // Empty objects, arrays and strings give no key.
        if (raw.is_null() || raw.empty() || (raw.is_string() && raw.get_ref<const std::string&>().empty()))
            return std::nullopt;
        if (raw.is_object()) {
            auto field = [&](const char* name) -> const Json& {
                static const Json kNull;
                const auto it = raw.find(name);
                return it == raw.end() ? kNull : *it;
            };
            // Only cid is read with digits allowed, so a bare number in data_id or place_id is not
            // taken as a key.
            if (Key k = biz_key(field("cid"), true)) return k;
            for (const char* name : {"data_id", "place_id", "link", "google_maps_link"})
                if (Key k = biz_key(field(name), false)) return k;
            return std::nullopt;
        }
        // For a text or other non-object value, the fields are searched for in the raw text by
        // from_text_raw.
        if (raw.is_string()) return from_text_raw(raw.get_ref<const std::string&>());
        return from_text_raw(pyjson::text_form(raw));
    } catch (...) {
        return std::nullopt;
    }
}

Key of_record(const Json& business) {
    if (!business.is_object()) return std::nullopt;
    try {
        static const Json kNull;
        auto field = [&](const char* name) -> const Json& {
            const auto it = business.find(name);
            return it == business.end() ? kNull : *it;
        };
        // place_id first, then google_maps_link, both with biz_key's default allow_digits, and
        // raw_data only when neither gives a key.
        if (Key k = biz_key(field("place_id"))) return k;
        if (Key k = biz_key(field("google_maps_link"))) return k;
        return from_raw(field("raw_data"));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace qv::biz_key
