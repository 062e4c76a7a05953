#pragma once
// Decoding imported text files: UTF-8 (a leading byte-order mark dropped), else Windows-1254, else
// ISO-8859-9, which accepts every byte.
#include <optional>
#include <string>
#include <string_view>

namespace qv::file_importer {

// The bytes as Windows-1254, or nothing when they hold one of its undefined bytes
// (0x81, 0x8D, 0x8E, 0x8F, 0x90, 0x9D, 0x9E).
std::optional<std::string> decode_cp1254(std::string_view bytes);
std::string decode_iso8859_9(std::string_view bytes);
// The first of the three decodings that accepts the bytes, as UTF-8.
std::string decode_text(std::string_view bytes);

}  // namespace qv::file_importer
