#include "app/email_enricher/scan.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "app/common/pytext.h"
#include "app/email_enricher/ascii.h"
#include "app/email_enricher/tables.h"

namespace qv::email_enricher {

namespace {

// Local-part characters walked back from "@", matching the 1-64 of the pattern.
constexpr std::size_t kMaxLocal = 64;
// Domain characters read after "@": the window is 255 characters plus one more, for the dot
// search.
constexpr std::size_t kMaxDomain = 255;

using ascii::is_alnum;
using ascii::is_alpha;
using ascii::is_domain;
using ascii::is_local;

// True when `word` (lower-case ASCII) stands at `pos`, in any letter case.
bool word_at(std::string_view text, std::size_t pos, std::string_view word) {
    // pos equal to size is allowed and gives an empty tail, which never starts with a non-empty
    // word; a larger pos is refused before substr, which would throw on it.
    return pos <= text.size() && ascii::starts_with_nocase(text.substr(pos), word);
}

// Byte length of the white-space character starting at pos (Python's set), 0 when there is none.
std::size_t space_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const auto byte = static_cast<unsigned char>(text[pos]);
    // An ASCII byte is a whole character; any other lead byte is decoded as one UTF-8 character,
    // and decode_next moves `next` past it, so next - pos is its byte count.
    if (byte < 0x80) return pytext::is_space(byte) ? 1 : 0;
    std::size_t next = pos;
    return pytext::is_space(pytext::decode_next(text, next)) ? next - pos : 0;
}

// Byte length of the white-space character ending at pos, 0 when there is none.
std::size_t space_before(std::string_view text, std::size_t pos) {
    if (pos == 0) return 0;
    // An ASCII byte before pos is a one-byte character on its own.
    if (static_cast<unsigned char>(text[pos - 1]) < 0x80) return space_at(text, pos - 1);
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = space_at(text, start);
    // The character decoded from `start` counts only if it ends exactly at pos. Example: U+00A0 is
    // C2 A0, so with pos after A0, start lands on C2, length is 2 and 2 + start == pos.
    return start + length == pos ? length : 0;
}

std::size_t skip_spaces(std::string_view text, std::size_t pos) {
    while (const std::size_t length = space_at(text, pos)) pos += length;
    return pos;
}

// Start of the white space that ends at pos, never before `floor`.
std::size_t spaces_back(std::string_view text, std::size_t pos, std::size_t floor) {
    while (pos > floor) {
        const std::size_t length = space_before(text, pos);
        // Stops before a character that would reach below `floor`, so the stretch never eats text
        // that is already copied out.
        if (length == 0 || pos - length < floor) break;
        pos -= length;
    }
    return pos;
}

bool is_close(char c) { return c == ']' || c == ')' || c == '}'; }

// Replaces every bracketed marker ("[at]", "( dot )", "{AT]" ...) with `replacement`, together with the
// white space around it. Each stretch is found from its bracket and widened outward, never back into the
// stretch before it, so the pass stays linear however long the runs of blanks are.
std::string replace_markers(std::string_view text, std::string_view word, char replacement) {
    // `copied` is the end of the text already appended to `out`; `pos` is where the next bracket
    // search starts.
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find_first_of("[({", pos);
        if (open == std::string_view::npos) break;
        std::size_t at = skip_spaces(text, open + 1);
        // Not a marker: the search resumes just after this bracket, so a bracket inside the
        // rejected stretch is still found.
        if (!word_at(text, at, word)) {
            pos = open + 1;
            continue;
        }
        at = skip_spaces(text, at + word.size());
        // The closing bracket need not match the opening one, so "{AT]" and "(at]" count as well.
        if (at >= text.size() || !is_close(text[at])) {
            pos = open + 1;
            continue;
        }
        // Example with word "at": in "a [at] b", open is 2, begin widens to 1 and end goes past "]
        // " to 7, giving "a@b".
        const std::size_t begin = spaces_back(text, open, copied);
        const std::size_t end = skip_spaces(text, at + 1);
        out.append(text.substr(copied, begin - copied));
        out.push_back(replacement);
        copied = pos = end;
    }
    out.append(text.substr(copied));
    return out;
}

// "&#0064;" and "&commat;" become "@", "&#046;" and "&period;" become ".".
std::string replace_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t pos = 0;
    while ((pos = text.find('&', pos)) != std::string_view::npos) {
        std::size_t end = std::string_view::npos;
        char replacement = 0;
        if (pos + 1 < text.size() && text[pos + 1] == '#') {
            std::size_t digits = pos + 2;
            while (digits < text.size() && text[digits] == '0') ++digits;
            // digits never passes the text size, so substr stays valid and is simply shorter near
            // the end.
            if (text.substr(digits, 3) == "64;") replacement = '@';
            if (text.substr(digits, 3) == "46;") replacement = '.';
            if (replacement != 0) end = digits + 3;
        } else if (word_at(text, pos + 1, "commat;")) {
            replacement = '@';
            // "&" plus the seven characters of "commat;"; word_at ignores letter case, so
            // "&COMMAT;" counts too.
            end = pos + 8;
        } else if (word_at(text, pos + 1, "period;")) {
            replacement = '.';
            end = pos + 8;
        }
        // Any other "&" is kept as it is and the search moves one byte on.
        if (replacement == 0) {
            ++pos;
            continue;
        }
        out.append(text.substr(copied, pos - copied));
        out.push_back(replacement);
        copied = pos = end;
    }
    out.append(text.substr(copied));
    return out;
}

// "name @ domain" becomes "name@domain": an address character, white space, "@", white space and a
// domain character.
std::string join_spaced_at(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t done = 0;  // end of the previous match, whose last character matches never share
    std::size_t pos = 0;
    while ((pos = text.find('@', pos)) != std::string_view::npos) {
        // `before` is the start of the white space that ends at the "@".
        const std::size_t before = spaces_back(text, pos, 0);
        const std::size_t after = skip_spaces(text, pos + 1);
        // White space is needed on both sides. before > done keeps the character before the blanks
        // out of the previous match, so in "a @ b @ c" the "b" joins only the first pair.
        const bool match = before < pos && before > done && is_local(text[before - 1]) && after > pos + 1 &&
                           after < text.size() && (is_alnum(text[after]) || text[after] == '-');
        if (!match) {
            ++pos;
            continue;
        }
        out.append(text.substr(copied, before - copied));
        out.push_back('@');
        // Copying resumes at the domain character itself, so that character stays in the output.
        copied = after;
        done = pos = after + 1;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::vector<std::string_view> find_addresses(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t done = 0;  // end of the previous match: matches never overlap
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        std::size_t start = at;
        while (start > done && at - start < kMaxLocal && is_local(text[start - 1])) --start;
        // No address character directly before this "@".
        if (start == at) continue;
        // The domain is the longest run that still leaves ".xx" after it, as greedy backtracking would end.
        const std::size_t first = at + 1;
        std::size_t run = first;
        while (run < text.size() && run - first <= kMaxDomain && is_domain(text[run])) ++run;
        std::size_t dot = std::string_view::npos;
        for (std::size_t p = std::min(run, first + kMaxDomain + 1); p > first + 1; --p) {
            const std::size_t candidate = p - 1;
            if (text[candidate] == '.' && candidate + 2 < text.size() && is_alpha(text[candidate + 1]) &&
                is_alpha(text[candidate + 2])) {
                dot = candidate;
                break;
            }
        }
        // No ".xx" ending: this "@" gives no address.
        if (dot == std::string_view::npos) continue;
        std::size_t end = dot + 1;
        while (end < text.size() && is_alpha(text[end])) ++end;
        found.push_back(text.substr(start, end - start));
        done = end;
        // The loop's own increment moves the next "@" search to the end of this match.
        at = end - 1;
    }
    return found;
}

std::vector<std::string_view> mailto_targets(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t pos = 0;
    while ((pos = text.find(':', pos)) != std::string_view::npos) {
        // The six bytes before ":" must spell "mailto", in any letter case.
        if (pos < 6 || !word_at(text, pos - 6, "mailto")) {
            ++pos;
            continue;
        }
        const std::size_t begin = pos + 1;
        std::size_t end = begin;
        while (end < text.size()) {
            const char c = text[end];
            if (c == '"' || c == '\'' || c == '?' || c == '>' || space_at(text, end) != 0) break;
            ++end;
        }
        if (end > begin) found.push_back(text.substr(begin, end - begin));
        // Resumes at the end of the target, or right after ":" when it is empty, so a ":" inside a
        // target is not read as a new one.
        pos = std::max(end, begin);
    }
    return found;
}

std::string decode_cloudflare(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        c = ascii::lower(c);
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    // Fewer than two digits leave no key byte.
    if (hex.size() < 2) return {};
    for (const char c : hex) {
        // A single non-hex character rejects the whole value.
        if (nibble(c) < 0) return {};
    }
    // Example: with key "5a", the pair "1b" gives 0x1b ^ 0x5a = 0x41, "A".
    const int key = nibble(hex[0]) * 16 + nibble(hex[1]);
    std::string out;
    for (std::size_t i = 2; i < hex.size(); i += 2) {
        // A trailing single digit is a value of its own, as a lenient decoder reads it.
        const int value = i + 1 < hex.size() ? nibble(hex[i]) * 16 + nibble(hex[i + 1]) : nibble(hex[i]);
        // Each value, 0 to 255, is appended as the code point of that number in UTF-8, so values
        // above 0x7F take two bytes.
        pytext::append_utf8(out, static_cast<char32_t>(value ^ key));
    }
    return out;
}

std::vector<std::string> cloudflare_values(std::string_view text) {
    // Compiled once; (?i) admits hex digits in either case, and at least eight digits are needed.
    static const RE2 attribute(R"re((?i)data-cfemail=["']?([0-9a-f]{8,}))re");
    static const RE2 link(R"re((?i)/cdn-cgi/l/email-protection#([0-9a-f]{8,}))re");
    std::vector<std::string> values;
    for (const RE2* pattern : {&attribute, &link}) {
        // FindAndConsume moves `input` past each match, so every attribute value comes before
        // every link value.
        re2::StringPiece input(text.data(), text.size());
        re2::StringPiece hex;
        while (RE2::FindAndConsume(&input, *pattern, &hex)) {
            values.push_back(decode_cloudflare(std::string_view(hex.data(), hex.size())));
        }
    }
    return values;
}

bool has_obfuscation_hint(std::string_view text) {
    // A plain case-sensitive substring search for each hint.
    return std::any_of(kObfuscationHints.begin(), kObfuscationHints.end(),
                       [&](std::string_view hint) { return text.find(hint) != std::string_view::npos; });
}

std::string deobfuscate(std::string_view text) {
    std::string out = replace_entities(text);
    out = replace_markers(out, "at", '@');
    out = replace_markers(out, "dot", '.');
    return join_spaced_at(out);
}

std::vector<std::string> page_candidates(std::string_view text) {
    std::vector<std::string> candidates;
    for (const auto target : mailto_targets(text)) candidates.emplace_back(target);
    for (const auto address : find_addresses(text)) candidates.emplace_back(address);
    if (!has_obfuscation_hint(text)) return candidates;
    for (auto& value : cloudflare_values(text)) candidates.push_back(std::move(value));
    const std::string plain = deobfuscate(text);
    if (plain != text) {
        // `plain` is local to this call, so each view into it is copied into an owned string
        // before the function returns.
        for (const auto address : find_addresses(plain)) candidates.emplace_back(address);
    }
    return candidates;
}

}  // namespace qv::email_enricher
