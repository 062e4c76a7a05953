#pragma once
// Finding candidate addresses in page text (UTF-8). Every scan is linear in the text length: pages come
// from anywhere, and a pattern that backtracks on long runs of blanks would freeze a worker for hours.
#include <string>
#include <string_view>
#include <vector>

namespace qv::email_enricher {

// Leftmost, non-overlapping matches of: 1-64 of [A-Za-z0-9._%+-], "@", 1-255 of [A-Za-z0-9.-], ".", and
// two or more ASCII letters (greedy, as a backtracking matcher would choose them).
std::vector<std::string_view> find_addresses(std::string_view text);

// What follows each "mailto:" (any case) up to a quote, "?", ">" or white space; empty targets are skipped.
std::vector<std::string_view> mailto_targets(std::string_view text);

// The protected values of the page (data-cfemail attributes, then email-protection links), decoded.
std::vector<std::string> cloudflare_values(std::string_view text);
// Hex digits: a key byte, then one character per following pair XOR the key. Bad input gives "".
std::string decode_cloudflare(std::string_view hex);

bool has_obfuscation_hint(std::string_view text);

// Entity, bracket-marker and spaced-at forms turned back into plain addresses.
std::string deobfuscate(std::string_view text);

// Every candidate of one page in the order the finder weighs them.
std::vector<std::string> page_candidates(std::string_view text);

}  // namespace qv::email_enricher
