#pragma once
// Small text helpers for tests.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv::test {

// How often `part` occurs in `text`, overlaps included.
inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ASCII text as UTF-16LE bytes, without a byte order mark.
inline std::string utf16le(std::string_view ascii) {
    std::string out;
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// A text followed by a number ("p" and 3 give "p3"), appended in place: GCC 12 at -O2 and above misreads
// `"p" + std::to_string(n)` as a copy of unbounded size (-Wstringop-overflow).
inline std::string numbered(std::string_view prefix, long long n) {
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

}  // namespace qv::test
