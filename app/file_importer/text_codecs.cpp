#include "app/file_importer/text_codecs.h"

#include <cstddef>
#include <utility>

#include "app/common/pytext.h"

namespace qv::file_importer {

namespace {

// Both Turkish code pages replace the same six Latin-1 letters.
char32_t turkish_letter(unsigned char byte) {
    switch (byte) {
        case 0xD0: return U'\u011E';  // Ğ
        case 0xDD: return U'\u0130';  // İ
        case 0xDE: return U'\u015E';  // Ş
        case 0xF0: return U'\u011F';  // ğ
        case 0xFD: return U'\u0131';  // ı
        case 0xFE: return U'\u015F';  // ş
        default: return byte;
    }
}

// Windows-1254 at 0x80-0x9F; 0 marks an undefined byte.
constexpr char32_t kCp1254High[32] = {
    U'\u20AC', 0,         U'\u201A', U'\u0192', U'\u201E', U'\u2026', U'\u2020', U'\u2021',
    U'\u02C6', U'\u2030', U'\u0160', U'\u2039', U'\u0152', 0,         0,         0,
    0,         U'\u2018', U'\u2019', U'\u201C', U'\u201D', U'\u2022', U'\u2013', U'\u2014',
    U'\u02DC', U'\u2122', U'\u0161', U'\u203A', U'\u0153', 0,         0,         U'\u0178',
};

// What a byte stands for in Windows-1254: kUndefined for one of its undefined bytes.
constexpr char32_t kUndefined = 0xFFFFFFFF;
char32_t cp1254_char(unsigned char byte) {
    if (byte < 0x80 || byte > 0x9F) return turkish_letter(byte);
    const char32_t cp = kCp1254High[byte - 0x80];
    return cp != 0 ? cp : kUndefined;
}

// Every sign of either code page lies below U+10000: one to three bytes in UTF-8.
constexpr std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3; }

// The bytes as UTF-8, or nothing when `sign` finds an undefined byte. The text is measured before it is written, so
// it is made at its exact size in one allocation: a decoded cell holds no room left over from growing, which the
// import's budget would not see (three-byte signs from one-byte ones grew a cell's buffer to about twice its text).
template <typename Sign>
std::optional<std::string> decode_single_byte(std::string_view bytes, Sign sign) {
    std::size_t length = 0;
    for (const char ch : bytes) {
        const char32_t cp = sign(static_cast<unsigned char>(ch));
        if (cp == kUndefined) return std::nullopt;
        length += utf8_length(cp);
    }
    std::string out(length, '\0');
    char* at = out.data();
    for (const char ch : bytes) {
        const char32_t cp = sign(static_cast<unsigned char>(ch));
        if (cp < 0x80) {
            *at++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *at++ = static_cast<char>(0xC0 | (cp >> 6));
            *at++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *at++ = static_cast<char>(0xE0 | (cp >> 12));
            *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *at++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> decode_cp1254(std::string_view bytes) { return decode_single_byte(bytes, cp1254_char); }

std::string decode_iso8859_9(std::string_view bytes) { return *decode_single_byte(bytes, turkish_letter); }

TextCoding text_coding(std::string_view bytes) {
    if (pytext::is_valid_utf8(bytes)) return TextCoding::utf8;
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80 && byte <= 0x9F && kCp1254High[byte - 0x80] == 0) return TextCoding::iso8859_9;
    }
    return TextCoding::cp1254;
}

std::string decode_in(std::string_view bytes, TextCoding coding) {
    switch (coding) {
        case TextCoding::utf8: return std::string(bytes);
        case TextCoding::cp1254:
            if (auto text = decode_cp1254(bytes)) return std::move(*text);
            return decode_iso8859_9(bytes);
        case TextCoding::iso8859_9: return decode_iso8859_9(bytes);
    }
    return decode_iso8859_9(bytes);
}

std::string decode_text(std::string_view bytes) {
    const TextCoding coding = text_coding(bytes);
    if (coding == TextCoding::utf8 && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return decode_in(bytes, coding);
}

}  // namespace qv::file_importer
