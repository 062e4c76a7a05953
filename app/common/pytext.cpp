/*
 * Python-style string operations on UTF-8 text: stripping, splitting, joining, case mapping, title
 * case, normalization, character classes, and length and slicing by code point. Most operations
 * first pass their input through valid(), which repairs invalid UTF-8 to U+FFFD; the offset
 * helpers and ICU converters rely on that. Pure ASCII takes byte-wise fast paths. Other text is
 * converted to UTF-16, transformed by ICU in transform_u16, and converted back. decode_next and
 * is_valid_utf8 accept the same byte ranges, so text that validates decodes without any
 * replacement.
 */
#include "app/common/pytext.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qv::pytext {

namespace {

// Returned by decode_next for each ill-formed sequence, and substituted by append_utf8 for
// surrogates and values above U+10FFFF.
constexpr char32_t kReplacement = 0xFFFD;

// True for an empty view, so empty input always takes the ASCII fast paths.
bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Continuation bytes are 10xxxxxx; in valid text every other byte starts a code point, which is
// what length and offset_of count.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// s itself when it is valid UTF-8, else its repaired copy kept in storage.
std::string_view valid(std::string_view s, std::string& storage) {
    // The result points either into s or into storage, so the caller's storage must outlive every
    // use of the returned view.
    if (is_valid_utf8(s)) return s;
    storage = decode_utf8_replace(s);
    return storage;
}

// Start of the code point that ends at end (valid UTF-8, end > 0).
std::size_t previous_start(std::string_view s, std::size_t end) {
    // Example: "aé" is 61 C3 A9; with end 3, i steps from 2 (A9, a continuation byte) back to 1
    // (C3) and returns 1.
    std::size_t i = end - 1;
    while (i > 0 && is_continuation(static_cast<unsigned char>(s[i]))) --i;
    return i;
}

// Byte offset of code point index n (valid UTF-8); s.size() when n is past the end.
std::size_t offset_of(std::string_view s, std::size_t n) {
    // Example: "aéb" is 61 C3 A9 62; for n 2, the lead bytes at 0 and 1 count n down to 0, byte 2
    // is skipped, and offset 3 is returned.
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(s[i]))) {
            if (n == 0) return i;
            --n;
        }
    }
    return s.size();
}

// UTF-16 of valid UTF-8 (ICU's converter: it takes runs of code points at a time).
std::u16string to_u16(std::string_view s) {
    // One- to three-byte sequences give one unit each and four-byte sequences give two, so the
    // buffer never overflows and no retry is needed.
    std::u16string out(s.size(), u'\0');  // never more units than bytes
    int32_t length = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, s.data(), static_cast<int32_t>(s.size()),
                         0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) throw std::runtime_error(std::string("UTF-16 conversion failed: ") + u_errorName(err));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// UTF-8 of UTF-16; a lone surrogate becomes U+FFFD.
std::string from_u16(std::u16string_view s) {
    // A lone surrogate unit becomes the three bytes of U+FFFD, and a surrogate pair gives four
    // bytes for two units.
    std::string out(s.size() * 3, '\0');  // at most three bytes per unit
    int32_t length = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, s.data(), static_cast<int32_t>(s.size()),
                       0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) throw std::runtime_error(std::string("UTF-8 conversion failed: ") + u_errorName(err));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Runs one ICU UTF-16 transform with the usual grow-and-retry on a short buffer.
template <typename Fn>
std::string transform_u16(std::string_view s, const char* what, Fn fn) {
    // ICU reports the exact length it needs on U_BUFFER_OVERFLOW_ERROR, so at most one resize is
    // needed. A second overflow throws instead of looping.
    const std::u16string src = to_u16(s);
    std::u16string dest(src.size() + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Reset on every attempt: ICU functions return at once when passed an error code that
        // already signals failure.
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = fn(dest.data(), static_cast<int32_t>(dest.size()), src.data(),
                             static_cast<int32_t>(src.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            dest.assign(static_cast<std::size_t>(n), u'\0');
            continue;
        }
        if (U_FAILURE(err)) throw std::runtime_error(std::string(what) + " failed: " + u_errorName(err));
        dest.resize(static_cast<std::size_t>(n));
        return from_u16(dest);
    }
    throw std::runtime_error(std::string(what) + " failed: buffer size changed");
}

std::string normalize(std::string_view s, const UNormalizer2* (*instance)(UErrorCode*), const char* what) {
    std::string storage;
    s = valid(s, storage);
    // NFC and NFKD leave ASCII unchanged, so the normalizer is not fetched at all.
    if (is_ascii(s)) return std::string(s);
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* norm = instance(&err);
    if (U_FAILURE(err)) throw std::runtime_error(std::string(what) + " unavailable: " + u_errorName(err));
    return transform_u16(s, what, [norm](UChar* dest, int32_t cap, const UChar* src, int32_t len, UErrorCode* e) {
        return unorm2_normalize(norm, src, len, dest, cap, e);
    });
}

// A case mapping: plain ASCII maps byte by byte, anything else goes through ICU with the root locale.
template <typename Fn>
std::string map_case(std::string_view s, bool to_upper, const char* what, Fn icu) {
    std::string storage;
    s = valid(s, storage);
    // The ASCII loop flips bit 0x20 only within the 26 letters of the source case. For upper, 'q'
    // (0x71) becomes 'Q' (0x51); other bytes are kept.
    if (!is_ascii(s)) return transform_u16(s, what, icu);
    std::string out(s);
    const char first = to_upper ? 'a' : 'A';
    for (char& c : out) {
        if (c >= first && c <= first + 25) c = static_cast<char>(c ^ 0x20);
    }
    return out;
}

// Each code point of chars is matched on its own, not as a substring.
bool contains(std::u32string_view chars, char32_t cp) { return chars.find(cp) != std::u32string_view::npos; }

// Whether full case folding leaves the code point as it is. The Unicode property alone does not say: it
// compares the folding of the decomposed form, and a few precomposed letters (U+01F0) fold to their
// decomposition. Such letters, and any that may change, are folded on their own to see.
bool folds_to_itself(UChar32 cp) {
    // Fast answer: the code point does not change when case-folded and has no canonical
    // decomposition. Otherwise the single code point is folded and compared unit by unit with its
    // UTF-16 form.
    if (!u_hasBinaryProperty(cp, UCHAR_CHANGES_WHEN_CASEFOLDED) &&
        u_getIntPropertyValue(cp, UCHAR_NFD_QUICK_CHECK) == UNORM_YES)
        return true;
    UChar in[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(in, n, cp);
    UChar out[8];  // a full folding has at most three units
    UErrorCode err = U_ZERO_ERROR;
    const int32_t m = u_strFoldCase(out, 8, in, n, U_FOLD_CASE_DEFAULT, &err);
    return U_SUCCESS(err) && m == n && std::equal(in, in + n, out);
}

// The left side drops code points from the front while drop accepts them. The right side walks
// back with previous_start and never passes begin, so fully dropped text gives "". Example:
// strip("  a ") ends with begin 2 and end 3, giving "a".
template <typename Pred>
std::string strip_if(std::string_view s, bool left_side, bool right_side, Pred drop) {
    std::string storage;
    s = valid(s, storage);
    std::size_t begin = 0;
    std::size_t end = s.size();
    if (left_side) {
        while (begin < end) {
            std::size_t next = begin;
            if (!drop(decode_next(s, next))) break;
            begin = next;
        }
    }
    if (right_side) {
        while (end > begin) {
            const std::size_t start = previous_start(s, end);
            std::size_t pos = start;
            if (!drop(decode_next(s, pos))) break;
            end = start;
        }
    }
    return std::string(s.substr(begin, end - begin));
}

}  // namespace

// A fixed list of whitespace code points, which includes the separators U+1C to U+1F and U+85. It
// decides what strip, lstrip, rstrip and the one-argument split remove or split on.
bool is_space(char32_t cp) {
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return false;
    }
}

std::string strip(std::string_view s) { return strip_if(s, true, true, is_space); }
std::string lstrip(std::string_view s) { return strip_if(s, true, false, is_space); }
std::string rstrip(std::string_view s) { return strip_if(s, false, true, is_space); }
// Example: strip("xyaxy", U"xy") drops x and y from both ends in any order, giving "a".
std::string strip(std::string_view s, std::u32string_view chars) {
    return strip_if(s, true, true, [chars](char32_t cp) { return contains(chars, cp); });
}

// Runs of whitespace separate items, and leading or trailing whitespace adds no empty items.
// Example: " a  b " gives ["a", "b"]; empty or all-space input gives no items. item_start is npos
// while outside an item.
std::vector<std::string> split(std::string_view s) {
    std::string storage;
    s = valid(s, storage);
    std::vector<std::string> items;
    std::size_t i = 0;
    std::size_t item_start = std::string_view::npos;
    while (i < s.size()) {
        const std::size_t at = i;
        const bool space = is_space(decode_next(s, i));
        if (space && item_start != std::string_view::npos) {
            items.emplace_back(s.substr(item_start, at - item_start));
            item_start = std::string_view::npos;
        } else if (!space && item_start == std::string_view::npos) {
            item_start = at;
        }
    }
    if (item_start != std::string_view::npos) items.emplace_back(s.substr(item_start));
    return items;
}

// A negative maxsplit means no limit. The result always has at least one item, and adjacent
// separators give empty items. Example: ("a,b,c", ",", 1) gives ["a", "b,c"]. Byte search is
// enough because both texts are valid UTF-8 and sep begins with a lead byte, so matches fall on
// code point boundaries.
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit) {
    if (sep.empty()) throw std::invalid_argument("empty separator");
    std::string storage;
    std::string sep_storage;
    s = valid(s, storage);
    sep = valid(sep, sep_storage);
    std::vector<std::string> items;
    std::size_t begin = 0;
    for (int n = 0; maxsplit < 0 || n < maxsplit; ++n) {
        const std::size_t at = s.find(sep, begin);
        if (at == std::string_view::npos) break;
        items.emplace_back(s.substr(begin, at - begin));
        begin = at + sep.size();
    }
    items.emplace_back(s.substr(begin));
    return items;
}

// Bytes are copied as given, without validation; no items gives "".
std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.append(sep);
        out.append(items[i]);
    }
    return out;
}

// The root locale "" keeps the mapping free of language-specific rules, both here and in upper.
std::string lower(std::string_view s) {
    return map_case(s, false, "lower", [](UChar* dest, int32_t cap, const UChar* src, int32_t len, UErrorCode* e) {
        return u_strToLower(dest, cap, src, len, "", e);
    });
}

std::string upper(std::string_view s) {
    return map_case(s, true, "upper", [](UChar* dest, int32_t cap, const UChar* src, int32_t len, UErrorCode* e) {
        return u_strToUpper(dest, cap, src, len, "", e);
    });
}

// The fast path works because only ASCII bytes are changed in out, so byte offsets in out and s
// stay equal while decode_next walks s. At the first code point that folding changes, out is
// discarded and the whole of s is folded by ICU.
std::string casefold(std::string_view s) {
    std::string storage;
    s = valid(s, storage);
    // Folding maps each code point on its own: where only ASCII letters change (to their lower case), the
    // rest is copied as it is. Anything else goes through ICU whole.
    std::string out(s);
    for (std::size_t i = 0; i < out.size();) {
        const auto b = static_cast<unsigned char>(out[i]);
        if (b < 0x80) {
            if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b | 0x20);
            ++i;
            continue;
        }
        if (!folds_to_itself(static_cast<UChar32>(decode_next(s, i)))) {
            return transform_u16(s, "casefold", [](UChar* dest, int32_t cap, const UChar* src, int32_t len,
                                                   UErrorCode* e) {
                return u_strFoldCase(dest, cap, src, len, U_FOLD_CASE_DEFAULT, e);
            });
        }
    }
    return out;
}

// previous_cased carries whether the preceding code point had the Cased property. A cased code
// point after an uncased one is title-cased, and one after a cased one is lowered. Example: "hello
// wORLD" becomes "Hello World", and an apostrophe, which is uncased, starts a new word.
std::string title(std::string_view s) {
    std::string storage;
    s = valid(s, storage);
    std::string out;
    out.reserve(s.size());
    bool previous_cased = false;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t start = i;
        const char32_t cp = decode_next(s, i);
        const std::string_view piece = s.substr(start, i - start);
        const bool cased = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CASED);
        if (!cased) {
            out.append(piece);
        } else if (previous_cased) {
            out.append(lower(piece));
        } else {
            // Title case is the upper case for all but a few digraphs, which ICU maps on their own.
            const UChar32 titled = u_totitle(static_cast<UChar32>(cp));
            // When the simple title mapping does not change the code point, the full upper mapping
            // of the piece is used, and that mapping may be longer than one code point.
            if (titled != static_cast<UChar32>(cp))
                append_utf8(out, static_cast<char32_t>(titled));
            else
                out.append(upper(piece));
        }
        previous_cased = cased;
    }
    return out;
}

std::string nfkd(std::string_view s) { return normalize(s, unorm2_getNFKDInstance, "NFKD"); }
std::string nfc(std::string_view s) { return normalize(s, unorm2_getNFCInstance, "NFC"); }

// Any nonzero canonical combining class counts, which covers most diacritical marks.
bool is_combining(char32_t cp) { return u_getCombiningClass(static_cast<UChar32>(cp)) != 0; }

// Numeric_Type Decimal or Digit. Example: U+00B2 (superscript two) is Digit, so is_digit accepts
// it and is_decimal does not.
bool is_digit(char32_t cp) {
    const auto type = u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool is_decimal(char32_t cp) {
    return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) == U_NT_DECIMAL;
}

bool is_alpha(char32_t cp) {
    // Letters by general category (Lu, Ll, Lt, Lm, Lo), not the wider Alphabetic property.
    const int32_t mask = U_GC_LU_MASK | U_GC_LL_MASK | U_GC_LT_MASK | U_GC_LM_MASK | U_GC_LO_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & mask) != 0;
}

// Any numeric type counts here, Numeric included. Example: U+00BD (one half) is alphanumeric but
// not a digit.
bool is_alnum(char32_t cp) {
    return is_alpha(cp) ||
           u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Invalid input is repaired first, so each ill-formed subpart counts as one code point. Example:
// "é" (C3 A9) has length 1.
std::size_t length(std::string_view s) {
    if (!is_valid_utf8(s)) return length(decode_utf8_replace(s));
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return !is_continuation(static_cast<unsigned char>(c)); }));
}

// Negative indexes count from the end and are clamped at 0, and indexes past the end map to
// s.size(). Example: slice("héllo", -3, 5) uses n 5, so start is 2 and stop is 5, giving "llo".
std::string slice(std::string_view s, std::ptrdiff_t start, std::ptrdiff_t stop) {
    std::string storage;
    s = valid(s, storage);
    if (start < 0 || stop < 0) {
        const auto n = static_cast<std::ptrdiff_t>(length(s));
        if (start < 0) start = std::max<std::ptrdiff_t>(0, start + n);
        if (stop < 0) stop = std::max<std::ptrdiff_t>(0, stop + n);
    }
    if (start >= stop) return {};
    const std::size_t begin = offset_of(s, static_cast<std::size_t>(start));
    const std::size_t end = offset_of(s, static_cast<std::size_t>(stop));
    return std::string(s.substr(begin, end - begin));
}

std::string left(std::string_view s, std::size_t n) {
    // A valid prefix ends before a lead byte and decodes the same alone as within s: only it is checked.
    const std::string_view prefix = s.substr(0, offset_of(s, n));
    if (is_valid_utf8(prefix)) return std::string(prefix);
    std::string storage;
    s = valid(s, storage);
    return std::string(s.substr(0, offset_of(s, n)));
}

// No validation is done: decode_next yields U+FFFD for each ill-formed subpart. s.size() bounds
// the number of code points.
std::u32string to_u32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(decode_next(s, i));
    return out;
}

// append_utf8 turns surrogates and values above U+10FFFF into U+FFFD, so the result is always
// valid UTF-8.
std::string from_u32(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t cp : s) append_utf8(out, cp);
    return out;
}

// Precondition: pos < bytes.size(). On success pos moves past the whole sequence. On error it
// stops at the first byte that does not fit, so each maximal ill-formed subpart gives one U+FFFD.
// Example: E2 82 41 gives U+FFFD with pos at 41, and the next call gives 'A'.
char32_t decode_next(std::string_view bytes, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char b0 = byte(pos++);
    if (b0 < 0x80) return b0;
    int extra = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80;  // allowed range of the second byte: excludes overlongs, surrogates, > U+10FFFF
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
        // E0 lo A0 rejects overlong three-byte forms, and ED hi 9F rejects surrogates. F0 lo 90
        // rejects overlong four-byte forms, and F4 hi 8F stops at U+10FFFF.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < extra; ++k) {
        if (pos >= bytes.size()) return kReplacement;
        const unsigned char b = byte(pos);
        if (b < lo || b > hi) return kReplacement;  // the maximal subpart ends before b
        // Only the second byte has a narrowed range; later bytes need only be continuation bytes.
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
    }
    return cp;
}

// Example: U+20AC gives E0|2 = E2, then 80|(0x82 & 3F) = 82, then 80|(AC & 3F) = AC.
void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string decode_utf8_replace(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    // Replacement can grow the text: a single invalid byte becomes three bytes of U+FFFD.
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();) append_utf8(out, decode_next(bytes, i));
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p != end) {
        // ASCII is skipped eight bytes at a time: long texts are mostly ASCII.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                p += sizeof word;
                continue;
            }
        }
        const unsigned char b0 = *p;
        if (b0 < 0x80) {
            ++p;
            continue;
        }
        // The ranges decode_next accepts: the second byte's excludes overlongs, surrogates and > U+10FFFF.
        std::ptrdiff_t extra = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // end - p <= extra means the sequence would run past the end of the text.
        if (end - p <= extra || p[1] < lo || p[1] > hi) return false;
        for (std::ptrdiff_t k = 2; k <= extra; ++k)
            if (!is_continuation(p[k])) return false;
        p += extra + 1;
    }
    return true;
}

// Example: "Z" (5A) sorts before "a" (61), which sorts before "é" (C3 A9).
bool codepoint_less(std::string_view a, std::string_view b) {
    // std::char_traits<char>::compare orders bytes as unsigned, which is code point order for UTF-8.
    return a < b;
}

void sort_by_codepoint(std::vector<std::string>& items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const std::string& a, const std::string& b) { return codepoint_less(a, b); });
}

}  // namespace qv::pytext
