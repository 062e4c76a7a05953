#pragma once
// Gettext catalogues: our PO parser, GNU MO writer and MO reader. Shared by the runtime and the
// catalogue tool.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::po {

// msgid -> translation; ordered by code point (UTF-8 byte order); looked up by string_view.
using Catalogue = std::map<std::string, std::string, std::less<>>;

// One entry as the PO reader closed it, before any filtering.
struct Entry {
    std::string msgid;
    std::string msgstr;
    bool fuzzy = false;
    bool operator==(const Entry&) const = default;
};

// Every entry of PO text in file order, fuzzy and untranslated ones and the header included; an
// entry that collected neither a msgid nor a translation is not listed. Bytes that are not UTF-8
// read as U+FFFD.
std::vector<Entry> parse_po_entries(std::string_view text);
// Where an entry lies in the text: lines [first, end) of `split_lines`, from its first comment to
// its last msgstr line (blank lines around it not included).
struct LineRange {
    std::size_t first = 0;
    std::size_t end = 0;
    bool operator==(const LineRange&) const = default;
};
// The same entries, with the lines of each in `lines` (one range per entry), for tools that edit an
// entry in place.
std::vector<Entry> parse_po_entries(std::string_view text, std::vector<LineRange>& lines);
// The text cut into lines as the reader sees them, each with its line end; "\n", "\r\n" and a lone
// "\r" end a line.
std::vector<std::string_view> split_lines(std::string_view text);
// The runtime catalogue of PO text: fuzzy and empty entries and the header are left out; a later
// msgid replaces an earlier one.
Catalogue parse_po(std::string_view text);
// Resolves the escapes of one quoted PO piece ("\"a\\n\"" -> "a\n").
std::string unquote(std::string_view piece);
// The inverse of `unquote`: one quoted piece on one line, with backslash, double quote, line break,
// carriage return and tab escaped ("a\n" -> "\"a\\n\"").
std::string quote(std::string_view text);

// The header entry the program writes ("Content-Type: ...; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n").
std::string default_header();
// GNU MO bytes: little-endian, revision 0, entries sorted by msgid, no hash table. `entries` should
// hold the header under the empty msgid when one is wanted. Throws std::length_error past 4 GiB.
std::string write_mo(const Catalogue& entries);
// Reads MO bytes of either byte order; nothing on a malformed file.
std::optional<Catalogue> read_mo(std::string_view bytes);

}  // namespace qv::po
