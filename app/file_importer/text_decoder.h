#pragma once
// Decoding text files whose encoding nobody wrote down: byte-order marks, UTF-16 saved without a mark
// (told by where the zero bytes are), UTF-8, Windows-1254 and Latin-1.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv::file_importer {

enum class Encoding { utf8, utf16le, utf16be, cp1254, latin1 };

// The share of bytes the encoding sniffers look at.
inline constexpr std::size_t kEncodingSample = 65536;

// The encoding that a byte-order mark or the zero-byte test names, or nothing when neither decides.
// Zero-byte test (at least 8 bytes): zero bytes at odd offsets above 30 % with those at even offsets
// below 5 % is UTF-16 little-endian; the mirror image big-endian.
std::optional<Encoding> marked_encoding(std::string_view sample);

// The encoding of a sample: the mark or zero-byte test, else UTF-8 when the sample decodes as UTF-8 (a
// sequence cut by the sample's end does not count against it), else Windows-1254 when it decodes as that,
// else Latin-1.
Encoding sniff_encoding(std::string_view sample);

// The bytes as UTF-8 text in the given encoding, a byte-order mark of that encoding skipped, undecodable
// bytes replaced by U+FFFD.
std::string decode_as(std::string_view bytes, Encoding encoding);

// A whole file decoded by the first rule that accepts all of it: a byte-order mark or the zero-byte test,
// then UTF-8 (with or without a mark), then Windows-1254, then Latin-1 (which accepts every byte).
std::string decode_whole(std::string_view bytes);

// Latin-1 (ISO-8859-1): every byte is the code point of its value.
std::string decode_latin1(std::string_view bytes);

}  // namespace qv::file_importer
