#pragma once
#include <string>
#include <string_view>

namespace qv::test {

// ASCII text as UTF-16LE bytes.
inline std::string utf16le(std::string_view ascii) {
    std::string out;
    for (const char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

}  // namespace qv::test
