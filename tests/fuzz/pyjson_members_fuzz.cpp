// libFuzzer harness for the JSON reader's member-only path and the UTF-8 helpers under it: try_loads_members
// must give exactly the named members of what try_loads gives (nothing where that gives nothing or no
// object); is_valid_utf8 must agree with decoding code point by code point; casefold of valid text must
// agree with a code point by code point conversion around ICU's fold; left must cut the repaired text;
// where the JSON library's own strict parser reads the text, try_loads must give the same document. Not part of the build; from the
// source root:
//   clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/fuzz/pyjson_members_fuzz.cpp \
//     app/common/pyjson.cpp app/common/pytext.cpp -licuuc -licudata -o pyjson_members_fuzz
//   ./pyjson_members_fuzz -max_total_time=300 -rss_limit_mb=2048 <corpus dir>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/common/pyjson.h"
#include "app/common/pytext.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

// Valid when no sequence decodes to U+FFFD but U+FFFD's own bytes.
bool valid_by_decoding(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        if (qv::pytext::decode_next(bytes, i) == 0xFFFD && bytes.substr(start, 3) != "\xEF\xBF\xBD") return false;
    }
    return true;
}

std::string casefold_by_code_points(std::string_view valid) {
    std::u16string units;
    for (std::size_t i = 0; i < valid.size();) {
        char32_t cp = qv::pytext::decode_next(valid, i);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<char16_t>(cp));
        }
    }
    std::u16string folded(units.size() * 3 + 16, u'\0');
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), units.data(),
                                    static_cast<int32_t>(units.size()), U_FOLD_CASE_DEFAULT, &err);
    require(U_SUCCESS(err));
    std::string out;
    for (int32_t k = 0; k < n; ++k) {
        char32_t cp = folded[static_cast<std::size_t>(k)];
        if (cp >= 0xD800 && cp < 0xDC00 && k + 1 < n) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (folded[static_cast<std::size_t>(++k)] - 0xDC00);
        }
        qv::pytext::append_utf8(out, cp);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const bool valid = qv::pytext::is_valid_utf8(text);
    require(valid == valid_by_decoding(text));
    if (valid && size <= 4096) require(qv::pytext::casefold(text) == casefold_by_code_points(text));
    // left counts the characters of the repaired text.
    const std::string repaired = qv::pytext::decode_utf8_replace(text);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{3}, size / 3, size}) {
        std::size_t end = 0;
        for (std::size_t k = 0; k < n && end < repaired.size(); ++k) qv::pytext::decode_next(repaired, end);
        require(qv::pytext::left(text, n) == repaired.substr(0, end));
    }

    // Where the library's own strict parser reads the text, both give the same document (the same order, the
    // last of repeated keys at the first one's place); integers past 64 bits the library reads as reals, a NUL
    // byte it takes for the end of the text and a leading byte order mark it skips (Python refuses it).
    const qv::Json strict = qv::Json::parse(text.begin(), text.end(), nullptr, false);
    bool long_digits = false;
    for (std::size_t i = 0, run = 0; i < size && !long_digits; ++i) {
        run = text[i] >= '0' && text[i] <= '9' ? run + 1 : 0;
        long_digits = run >= 19;
    }
    if (!strict.is_discarded() && !long_digits && text.find('\0') == std::string_view::npos &&
        text.substr(0, 3) != "\xEF\xBB\xBF") {
        const std::optional<qv::Json> ours = qv::pyjson::try_loads(text);
        require(ours && qv::pyjson::dumps(*ours) == qv::pyjson::dumps(strict));
    }

    static constexpr std::string_view kKeys[] = {"a", "reviews", "\xC5\x9F"};
    const std::optional<qv::Json> members = qv::pyjson::try_loads_members(text, kKeys);
    const std::optional<qv::Json> whole = qv::pyjson::try_loads(text);
    if (!whole || !whole->is_object()) {
        require(!members);
        return 0;
    }
    require(members && members->is_object());
    qv::Json expected = qv::Json::object();
    for (const auto& [key, value] : whole->items())
        for (std::string_view wanted : kKeys)
            if (key == wanted) expected[key] = value;
    require(qv::pyjson::dumps(*members) == qv::pyjson::dumps(expected));
    return 0;
}
