#pragma once
// Decoding imported text files: UTF-8 (a leading byte-order mark dropped), else Windows-1254, else
// ISO-8859-9, which accepts every byte. A decoded text is a string of its own size, without spare capacity.
#include <optional>
#include <string>
#include <string_view>

namespace qv::file_importer {

// The bytes as Windows-1254, or nothing when they hold one of its undefined bytes
// (0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E).
std::optional<std::string> decode_cp1254(std::string_view bytes);
std::string decode_iso8859_9(std::string_view bytes);

// The encoding a whole text is read in: UTF-8 when all of it is, else Windows-1254 when it holds none of that
// code page's undefined bytes, else ISO-8859-9. The two code pages keep ASCII as it is, so a text in either
// may be split at ASCII bytes and its pieces decoded one by one.
enum class TextCoding { utf8, cp1254, iso8859_9 };
TextCoding text_coding(std::string_view bytes);
// A piece of a text in that encoding, as UTF-8.
std::string decode_in(std::string_view bytes, TextCoding coding);
// The whole text as UTF-8, in its encoding (a leading UTF-8 byte-order mark dropped).
std::string decode_text(std::string_view bytes);

}  // namespace qv::file_importer
