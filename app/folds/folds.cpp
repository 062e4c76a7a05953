/*
 * Builds the comparison keys on one shared path: tr_fold maps Turkish letters to plain ASCII, with
 * a fast path for pure ASCII input, and each public fold then adds its own case folding,
 * decomposition, character filtering or blank squeezing through pytext.
 */
#include "app/folds/folds.h"

#include "app/common/pytext.h"

namespace qv::folds {

namespace {

// Runs after lower-casing, so only the lower-case forms need to be listed.
char32_t turkish_ascii(char32_t c) {
    switch (c) {
        case U'ı': case U'î': return U'i';
        case U'ş': return U's';
        case U'ğ': return U'g';
        case U'ü': case U'û': return U'u';
        case U'ö': return U'o';
        case U'ç': return U'c';
        case U'â': return U'a';
        default: return c;
    }
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

bool az09(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string keep_az09(std::string_view text, bool digits) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (digits ? az09(c) : (c >= 'a' && c <= 'z')) out += c;
    }
    return out;
}

}  // namespace

std::string tr_fold(std::string_view text) {
    // For pure ASCII only A-Z change, which is all that Unicode lower-casing would do to that
    // text.
    if (is_ascii(text)) {  // the common case, without a round trip through ICU
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::u32string cps = pytext::to_u32(text);
    for (char32_t& c : cps) {
        if (c == U'I' || c == U'İ') c = U'i';
    }
    cps = pytext::to_u32(pytext::lower(pytext::from_u32(cps)));
    for (char32_t& c : cps) c = turkish_ascii(c);
    return pytext::from_u32(cps);
}

std::string ascii_az(std::string_view text) {
    const std::string folded = tr_fold(text);
    // NFKD leaves ASCII unchanged, so an ASCII result only needs the a-z filter.
    if (is_ascii(folded)) return keep_az09(folded, false);
    std::u32string out;
    for (const char32_t c : pytext::to_u32(pytext::nfkd(folded))) {
        if (!pytext::is_combining(c) && c >= U'a' && c <= U'z') out += c;
    }
    return pytext::from_u32(out);
}

std::string country_fold(std::string_view text) {
    const std::string folded = pytext::casefold(tr_fold(text));
    const std::string stripped = pytext::strip(folded, U" .,-\u2013");
    std::string out;
    out.reserve(stripped.size());
    bool in_space = false;
    std::size_t pos = 0;
    // Walks whole code points; the bytes of each non-space code point are copied as they stand
    // (from at to pos), and each run of white space becomes one blank.
    while (pos < stripped.size()) {
        const std::size_t at = pos;
        const char32_t c = pytext::decode_next(stripped, pos);
        if (pytext::is_space(c)) {
            if (!in_space) out += ' ';
            in_space = true;
        } else {
            out.append(stripped, at, pos - at);
            in_space = false;
        }
    }
    return out;
}

std::string district_fold(std::string_view text) { return keep_az09(tr_fold(text), true); }

std::string header_fold(std::string_view text) { return keep_az09(pytext::casefold(tr_fold(text)), true); }

}  // namespace qv::folds
