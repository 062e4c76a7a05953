#pragma once
// How a search text matches a record's text: one rule for every way a search is read (by reading the
// records or through the search index).
//
// A search text s matches a text that the pattern "%s%" matches as SQL LIKE reads it: "%" stands for any
// run of characters, "_" for any one character, ASCII letters match either case and every other
// character only itself. Unlike LIKE the search text may be of any length (LIKE refuses patterns over
// 50,000 bytes). Every text ends at its first NUL, the search text and the searched ones alike, as SQLite's
// LIKE and the search index read text: a search text with a NUL looks for what comes before it.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct sqlite3;

namespace qv::db_manager::search_term {

// The text a search looks for: `typed` up to its first NUL. An empty one filters nothing.
std::string_view searched(std::string_view typed);

// A search text read once, to be looked for in many texts.
class Pattern {
public:
    explicit Pattern(std::string_view search);
    // Whether `text` (up to its first NUL) holds the search text.
    bool found_in(std::string_view text) const;

private:
    // Runs between the "%" wildcards, as characters: ASCII letters in lower case, kAnyOne for "_".
    std::vector<std::vector<std::uint64_t>> runs_;
    // The characters the runs from the i-th on need: a shorter rest of a text cannot hold them.
    std::vector<std::size_t> needed_;
};

// The SQL function matches_search(search, text, ...): 1 when any of the texts holds the search text, else
// 0; NULL and BLOB texts hold nothing. Every store connection has it.
inline constexpr std::string_view SQL_FUNCTION = "matches_search";
// Adds the function to `db`; SQLite's result code.
int add_sql_function(sqlite3* db);

}  // namespace qv::db_manager::search_term
