/*
 * Guesses and applies the encoding of imported text. marked_encoding looks at byte-order marks
 * and, for samples of at least 8 bytes, at where the zero bytes fall. sniff_encoding adds UTF-8 (a
 * sequence cut by the sample's end still counts), then Windows-1254, then Latin-1. decode_as turns
 * bytes into UTF-8 in a chosen encoding and replaces what it cannot decode with U+FFFD.
 * decode_whole runs the same order of tests over a whole file, judging marks and zero bytes on its
 * first kEncodingSample bytes only.
 */
#include "app/file_importer/text_decoder.h"

#include "app/common/pytext.h"
#include "app/file_importer/text_codecs.h"

namespace qv::file_importer {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// The UTF-16 marks are two bytes long, which is why decode_as drops exactly 2 bytes for them.
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

// True when the bytes are UTF-8 apart from a sequence that the end of the sample cuts short.
bool utf8_prefix_ok(std::string_view sample) {
    // The common case: the whole sample is already valid and needs no trimming.
    if (pytext::is_valid_utf8(sample)) return true;
    // Drop at most three trailing bytes of an incomplete sequence and try again.
    for (std::size_t cut = 1; cut <= 3 && cut <= sample.size(); ++cut) {
        // Walks back over up to three continuation bytes to the byte that would start the cut
        // sequence.
        const auto lead = static_cast<unsigned char>(sample[sample.size() - cut]);
        if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        if (lead < 0xC2 || lead > 0xF4) return false;  // no lead byte of a longer sequence
        // For a sample ending E2 82: at cut 1 the byte 82 is a continuation; at cut 2 the lead E2
        // needs 3 bytes but only 2 remain. So the sample without those 2 bytes is checked.
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (need <= cut) return false;  // complete, so the fault lies elsewhere
        return pytext::is_valid_utf8(sample.substr(0, sample.size() - cut));
    }
    // Reached when the last three bytes are all continuation bytes, or the sample is shorter than
    // the bytes walked. No sequence cut by the end leaves that pattern.
    return false;
}

// Reads 16-bit units in the given byte order and writes UTF-8. A high surrogate followed by a low
// one becomes one code point, and every unpaired surrogate becomes U+FFFD.
std::string decode_utf16(std::string_view bytes, bool little) {
    std::string out;
    // A capacity guess only: half the byte count is one unit per two bytes, plus a quarter of that
    // for longer UTF-8 sequences.
    out.reserve(bytes.size() / 2 + bytes.size() / 8);
    std::size_t i = 0;
    const auto unit = [&](std::size_t at) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        // Little-endian puts the low byte first, so bytes 41 00 give 0x0041 little-endian and
        // 0x4100 big-endian.
        return little ? static_cast<char32_t>(a | (b << 8)) : static_cast<char32_t>((a << 8) | b);
    };
    while (i + 1 < bytes.size()) {
        const char32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                const char32_t low = unit(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 2;
                    // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    pytext::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            // A high surrogate with no low one after it. The next unit is not consumed, so it is
            // decoded on its own in the next round.
            pytext::append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            // A low surrogate with no high one before it.
            pytext::append_utf8(out, 0xFFFD);
        } else {
            pytext::append_utf8(out, u);
        }
    }
    if (i < bytes.size()) pytext::append_utf8(out, 0xFFFD);  // an odd last byte
    return out;
}

// Decodes one byte at a time, so an undefined byte becomes U+FFFD instead of failing the whole
// text as the strict decode_cp1254 does. A single-byte code page lets each byte be mapped on its
// own.
std::string decode_cp1254_replace(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (auto one = decode_cp1254(bytes.substr(i, 1))) {
            out += *one;
        } else {
            pytext::append_utf8(out, 0xFFFD);
        }
    }
    return out;
}

}  // namespace

// A byte-order mark decides before the zero-byte test.
std::optional<Encoding> marked_encoding(std::string_view sample) {
    if (sample.starts_with(kUtf8Bom)) return Encoding::utf8;
    if (sample.starts_with(kUtf16LeBom)) return Encoding::utf16le;
    if (sample.starts_with(kUtf16BeBom)) return Encoding::utf16be;
    // Fewer than 8 bytes give too few zero counts to judge from.
    if (sample.size() < 8) return std::nullopt;
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        // ASCII text in UTF-16 little-endian has its zero high bytes at odd offsets; big-endian
        // has them at even offsets.
        if (sample[i] == '\0') ++((i % 2 == 0) ? even : odd);
    }
    // The number of even and odd offsets: 9 bytes have 5 even and 4 odd. A size of at least 8
    // keeps both counts above zero.
    const double evens = static_cast<double>((sample.size() + 1) / 2);
    const double odds = static_cast<double>(sample.size() / 2);
    const double even_share = static_cast<double>(even) / evens;
    const double odd_share = static_cast<double>(odd) / odds;
    // For "A\0B\0C\0D\0", 4 of the 4 odd offsets hold zero (share 1.0) and none of the even ones,
    // so the text is little-endian.
    if (odd_share > 0.3 && even_share < 0.05) return Encoding::utf16le;
    if (even_share > 0.3 && odd_share < 0.05) return Encoding::utf16be;
    return std::nullopt;
}

Encoding sniff_encoding(std::string_view sample) {
    if (auto marked = marked_encoding(sample)) return *marked;
    if (utf8_prefix_ok(sample)) return Encoding::utf8;
    // Only the success of the strict decode is used: any undefined byte in the sample sends it on
    // to Latin-1.
    if (decode_cp1254(sample)) return Encoding::cp1254;
    // Latin-1 accepts every byte, so a result is always found.
    return Encoding::latin1;
}

std::string decode_as(std::string_view bytes, Encoding encoding) {
    switch (encoding) {
        case Encoding::utf8:
            // A mark is dropped only for its own encoding; Windows-1254 and Latin-1 decode a
            // mark's bytes as characters.
            if (bytes.starts_with(kUtf8Bom)) bytes.remove_prefix(kUtf8Bom.size());
            return pytext::decode_utf8_replace(bytes);
        case Encoding::utf16le:
            if (bytes.starts_with(kUtf16LeBom)) bytes.remove_prefix(2);
            return decode_utf16(bytes, true);
        case Encoding::utf16be:
            if (bytes.starts_with(kUtf16BeBom)) bytes.remove_prefix(2);
            return decode_utf16(bytes, false);
        case Encoding::cp1254: return decode_cp1254_replace(bytes);
        case Encoding::latin1: return decode_latin1(bytes);
    }
    // Reached only for a value outside the enumerators.
    return decode_latin1(bytes);
}

std::string decode_whole(std::string_view bytes) {
    // Marks and zero bytes are judged on the first kEncodingSample bytes, while the tests below
    // cover the whole file.
    if (auto marked = marked_encoding(bytes.substr(0, kEncodingSample))) return decode_as(bytes, *marked);
    // A UTF-8 mark was already caught above, so these bytes are valid UTF-8 and decode without
    // replacements.
    if (pytext::is_valid_utf8(bytes)) return decode_as(bytes, Encoding::utf8);
    // A strict decode of the whole file: one undefined byte anywhere sends it to Latin-1.
    if (auto text = decode_cp1254(bytes)) return std::move(*text);
    return decode_latin1(bytes);
}

std::string decode_latin1(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    // Each byte's value is its code point; bytes from 0x80 up take two UTF-8 bytes, which the
    // extra quarter of capacity allows for.
    for (const char ch : bytes) pytext::append_utf8(out, static_cast<unsigned char>(ch));
    return out;
}

}  // namespace qv::file_importer
