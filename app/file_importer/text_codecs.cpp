#include "app/file_importer/text_codecs.h"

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

}  // namespace

std::optional<std::string> decode_cp1254(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        char32_t cp = byte;
        if (byte >= 0x80 && byte <= 0x9F) {
            cp = kCp1254High[byte - 0x80];
            if (cp == 0) return std::nullopt;
        } else {
            cp = turkish_letter(byte);
        }
        pytext::append_utf8(out, cp);
    }
    return out;
}

std::string decode_iso8859_9(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) pytext::append_utf8(out, turkish_letter(static_cast<unsigned char>(ch)));
    return out;
}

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
        case TextCoding::cp1254: return decode_cp1254(bytes).value_or(decode_iso8859_9(bytes));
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
