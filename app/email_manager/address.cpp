/*
 * Picks one address out of a stored e-mail value and decides whether an address may go to the SMTP
 * server. primary_email splits the value into trimmed pieces and prefers a piece that
 * whole_address accepts over one that merely holds an "@". whole_address is looser than
 * is_sendable_address: it decodes code points and refuses only a second "@" or white space in
 * either part. is_sendable_address allows printable ASCII alone.
 */
#include "app/email_manager/address.h"

#include <vector>

#include "app/common/pytext.h"

namespace qv::email {

namespace {

// No "@" and no white space anywhere in the piece.
bool plain_run(std::string_view s) {
    // Decodes whole code points, so Unicode white space is refused as well as ASCII blanks.
    std::size_t pos = 0;
    while (pos < s.size()) {
        const char32_t cp = pytext::decode_next(s, pos);
        if (cp == U'@' || pytext::is_space(cp)) return false;
    }
    return true;
}

bool whole_address(std::string_view piece) {
    const std::size_t at = piece.find('@');
    // at == 0 means an empty local part; a second "@" is caught later by plain_run on the domain.
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view local = piece.substr(0, at);
    const std::string_view domain = piece.substr(at + 1);
    if (domain.empty() || !plain_run(local) || !plain_run(domain)) return false;
    const std::size_t dot = domain.find('.', 1);
    return dot != std::string_view::npos && dot + 1 < domain.size();
}

std::vector<std::string> pieces_of(std::string_view raw) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // i == size flushes the last piece; neighbouring separators give empty pieces, which neither
    // loop of primary_email can pick.
    for (std::size_t i = 0; i <= raw.size(); ++i) {
        if (i == raw.size() || raw[i] == ';' || raw[i] == ',') {
            pieces.push_back(pytext::strip(raw.substr(start, i - start)));
            start = i + 1;
        }
    }
    return pieces;
}

}  // namespace

std::string primary_email(std::string_view raw) {
    if (raw.empty()) return {};
    const std::vector<std::string> pieces = pieces_of(raw);
    for (const std::string& piece : pieces)
        if (whole_address(piece)) return piece;
    for (const std::string& piece : pieces)
        if (piece.find('@') != std::string::npos) return piece;
    return {};
}

std::string primary_email(const Json& raw) {
    if (raw.is_null()) return {};
    // A string value is read in place; other kinds go through pyjson's truthiness and text form,
    // so a number is searched as its text.
    if (raw.is_string()) return primary_email(std::string_view(raw.get_ref<const std::string&>()));
    if (!pyjson::truthy(raw)) return {};
    return primary_email(std::string_view(pyjson::text_form(raw)));
}

bool is_sendable_address(std::string_view address) {
    // 254 octets is the upper bound on the whole address.
    if (address.empty() || address.size() > 254) return false;
    constexpr std::string_view forbidden = "<>()[],;:\"\\";
    std::size_t at = std::string_view::npos;
    for (std::size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        // Works whatever the signedness of char: signed non-ASCII bytes are negative and fail c <=
        // ' ', while unsigned ones fail c > '~'.
        if (c <= ' ' || c > '~') return false;  // controls, blanks, DEL and non-ASCII
        if (forbidden.find(c) != std::string_view::npos) return false;
        if (c == '@') {
            // A second "@" rejects the address.
            if (at != std::string_view::npos) return false;
            at = i;
        }
    }
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view domain = address.substr(at + 1);
    // The same dot rule as whole_address: an inner "." with something after it.
    const std::size_t dot = domain.find('.', 1);
    return dot != std::string_view::npos && dot + 1 < domain.size();
}

}  // namespace qv::email
