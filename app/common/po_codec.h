#pragma once
// Gettext catalogues: our PO parser, GNU MO writer and MO reader. Shared by the runtime and the
// catalogue tool.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qv::po {

// msgid -> translation; ordered by code point (UTF-8 byte order).
using Catalogue = std::map<std::string, std::string>;

// Parses PO text line by line: fuzzy and empty entries and the header are left out.
Catalogue parse_po(std::string_view text);
// Resolves the escapes of one quoted PO piece ("\"a\\n\"" -> "a\n").
std::string unquote(std::string_view piece);

// The header entry the program writes ("Content-Type: ...; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n").
std::string default_header();
// GNU MO bytes: little-endian, revision 0, entries sorted by msgid, no hash table. `entries` should
// hold the header under the empty msgid when one is wanted.
std::string write_mo(const Catalogue& entries);
// Reads MO bytes of either byte order; nothing on a malformed file.
std::optional<Catalogue> read_mo(std::string_view bytes);

}  // namespace qv::po
