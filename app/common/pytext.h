#pragma once
// Python string semantics over UTF-8 std::string, backed by ICU.
// Invalid UTF-8 in inputs is read as U+FFFD; outputs are always valid UTF-8.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv::pytext {

// Python's whitespace set (str.isspace): 29 code points; U+180E is not whitespace.
bool is_space(char32_t cp);

// str.strip() / lstrip() / rstrip() with Python's whitespace set, or with the given characters.
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
std::string strip(std::string_view s, std::u32string_view chars);

// str.split() on runs of whitespace (no empty items), and str.split(sep, maxsplit).
std::vector<std::string> split(std::string_view s);
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit = -1);
std::string join(const std::vector<std::string>& items, std::string_view sep);

// Full (language-independent) case mappings and normal forms.
std::string lower(std::string_view s);     // str.lower(): "İ" -> "i̇"
std::string upper(std::string_view s);     // str.upper(): "ß" -> "SS"
std::string casefold(std::string_view s);  // str.casefold(): full folding
// str.title(): the first cased character after an uncased one (or at the start) in title case, every
// other cased character in lower case ("google_maps_link" -> "Google_Maps_Link").
std::string title(std::string_view s);
std::string nfkd(std::string_view s);
std::string nfc(std::string_view s);
bool is_combining(char32_t cp);            // unicodedata.combining(ch) != 0

// Character classes of str.isdigit / isalpha / isalnum / isdecimal for one code point.
bool is_digit(char32_t cp);
bool is_decimal(char32_t cp);
bool is_alpha(char32_t cp);
bool is_alnum(char32_t cp);

// Code points: length, Python slicing s[start:stop] (negative indexes count from the end), first n.
std::size_t length(std::string_view s);
std::string slice(std::string_view s, std::ptrdiff_t start, std::ptrdiff_t stop);
std::string left(std::string_view s, std::size_t n);

std::u32string to_u32(std::string_view s);
std::string from_u32(std::u32string_view s);
// Bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD (errors="replace").
std::string decode_utf8_replace(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// One code point from bytes at pos, advancing pos; an invalid sequence (its maximal subpart) gives U+FFFD.
// pos must be < bytes.size().
char32_t decode_next(std::string_view bytes, std::size_t& pos);
// Appends cp as UTF-8; surrogates and values beyond U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// Ordering by code point (Python's default str ordering); equals UTF-8 byte order.
bool codepoint_less(std::string_view a, std::string_view b);
void sort_by_codepoint(std::vector<std::string>& items);

}  // namespace qv::pytext
