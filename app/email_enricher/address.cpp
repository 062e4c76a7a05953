/*
 * Cleans and checks website and email addresses. The URL helpers read the authority between "://"
 * and the first "/", "?" or "#". url_hostname and site_host take the host from it, with_path
 * replaces what follows it, and platform_of matches the host against PLATFORM_DOMAINS. On the
 * email side, clean_email undoes escapes and trims wrapping punctuation, is_strict_email checks
 * the form, is_valid_email adds the junk tables, and is_valid_for_site also refuses addresses that
 * belong to the site's platform. Every domain table is matched with domain_matches, which accepts
 * an entry and its subdomains.
 */
#include "app/email_enricher/address.h"

#include <algorithm>
#include <iterator>

#include "app/common/pytext.h"
#include "app/email_enricher/ascii.h"
#include "app/email_enricher/tables.h"

namespace qv::email_enricher {

namespace {

using ascii::is_alnum;
using ascii::is_alpha;
using ascii::starts_with_nocase;

// The authority part of an address ("user@host:port"), or "" when it has none.
std::string_view netloc_of(std::string_view url, std::size_t* end = nullptr) {
    const auto scheme_end = url.find("://");
    const auto colon = url.find(':');
    if (scheme_end == std::string_view::npos || colon != scheme_end) return {};
    const std::size_t begin = scheme_end + 3;
    const std::size_t stop = std::min(url.find_first_of("/?#", begin), url.size());
    // *end is set to where the authority stops (the "/" in the example) and is left untouched when
    // there is no "://".
    if (end != nullptr) *end = stop;
    return url.substr(begin, stop - begin);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes undone; the bytes read as UTF-8 with bad sequences replaced.
std::string unquote(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after it; a "%" without them, as in "100%" or "%zz", is
        // kept as it is.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return pytext::decode_utf8_replace(bytes);
}

bool in_table(std::string_view value, const auto& table) {
    return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

template <typename Table>
std::string_view first_match(std::string_view domain, const Table& table) {
    for (const std::string_view entry : table) {
        if (domain_matches(domain, entry)) return entry;
    }
    return {};
}

// "@2x." or "@300x" at a word end: an image name such as "logo@2x.png".
bool looks_like_image(std::string_view lower) {
    for (auto at = lower.find('@'); at != std::string_view::npos; at = lower.find('@', at + 1)) {
        std::size_t pos = at + 1;
        while (pos < lower.size() && lower[pos] >= '0' && lower[pos] <= '9') ++pos;
        if (pos == at + 1 || pos >= lower.size() || lower[pos] != 'x') continue;
        const std::size_t after = pos + 1;
        if (after == lower.size() || !(is_alnum(lower[after]) || lower[after] == '_')) return true;
    }
    static constexpr std::string_view kImageEndings[] = {"png", "jpg", "jpeg", "gif", "webp", "svg",
                                                          "bmp", "ico", "avif", "tif", "tiff"};
    const auto dot = lower.rfind('.');
    return dot != std::string_view::npos && in_table(lower.substr(dot + 1), kImageEndings);
}

}  // namespace

std::optional<std::string> normalize_website(std::string_view website) {
    std::string url = pytext::strip(website);
    if (url.empty()) return std::nullopt;
    if (!starts_with_nocase(url, "http://") && !starts_with_nocase(url, "https://")) url = "https://" + url;
    return url;
}

std::string url_hostname(std::string_view url) {
    std::string cleaned;
    // Tabs and line breaks are dropped anywhere in the address before it is read.
    for (const char c : url) {
        if (c != '\t' && c != '\r' && c != '\n') cleaned.push_back(c);
    }
    std::string_view host = netloc_of(cleaned);
    // Everything up to the last "@" is user information.
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    // A bracketed host is taken without its brackets and keeps its colons; a "[" with no "]" gives
    // no host.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return {};
        host = host.substr(1, close - 1);
    } else {
        // Otherwise the port after the first ":" is cut off.
        host = host.substr(0, host.find(':'));
    }
    return pytext::lower(host);
}

std::string site_host(std::string_view normalized_url) {
    std::string host(ascii::strip(url_hostname(normalized_url), "."));
    if (host.starts_with("www.")) host.erase(0, 4);
    return host;
}

std::string with_path(std::string_view url, std::string_view path) {
    std::size_t end = 0;
    if (netloc_of(url, &end).empty() && end == 0) return std::string(url);
    return std::string(url.substr(0, end)) + std::string(path);
}

bool domain_matches(std::string_view domain, std::string_view entry) {
    // An entry matches itself or a subdomain on a label boundary: "mail.shop.example" matches
    // "shop.example", but "myshop.example" does not.
    return domain == entry ||
           (domain.size() > entry.size() && domain.ends_with(entry) && domain[domain.size() - entry.size() - 1] == '.');
}

std::string platform_of(std::string_view url) {
    const auto normalized = normalize_website(url);
    if (!normalized) return {};
    // Returns the table entry that matched, not the host: "" when the website is empty or no entry
    // matches.
    return std::string(first_match(site_host(*normalized), PLATFORM_DOMAINS));
}

std::string clean_email(std::string_view raw) {
    std::string text(raw);
    for (int round = 0; round < 2 && text.find('%') != std::string::npos; ++round) text = unquote(text);
    text = pytext::strip(text);
    if (starts_with_nocase(text, "mailto:")) text.erase(0, 7);
    // Drops a mailto query such as "?subject=".
    text = text.substr(0, text.find('?'));
    text = pytext::strip(text);
    text = std::string(ascii::strip(text, "<>()[]{}\"'`.,;:!*|/\\"));
    text = pytext::strip(text);
    // Spaces inside the address are removed, not only those at the ends.
    std::erase(text, ' ');
    return is_strict_email(text) ? text : std::string();
}

bool is_strict_email(std::string_view address) {
    const auto at = address.find('@');
    // The local part is what comes before the first "@": 1 to 64 bytes of local-part characters. A
    // second "@" lands in the domain and fails the label check below.
    if (at == std::string_view::npos || at == 0 || at > 64) return false;
    if (!std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(at), ascii::is_local)) return false;
    std::string_view domain = address.substr(at + 1);
    const auto last_dot = domain.rfind('.');
    if (last_dot == std::string_view::npos) return false;
    const std::string_view tld = domain.substr(last_dot + 1);
    // The last label must be 2 to 24 ASCII letters.
    if (tld.size() < 2 || tld.size() > 24 || !std::all_of(tld.begin(), tld.end(), is_alpha)) return false;
    domain = domain.substr(0, last_dot + 1);  // labels, each with its dot
    // Keeping the final dot lets each pass find a dot, so "a@b..com" reaches an empty label and
    // fails.
    while (!domain.empty()) {
        const auto dot = domain.find('.');
        const std::string_view label = domain.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), [](char c) { return is_alnum(c) || c == '-'; })) return false;
        domain.remove_prefix(dot + 1);
    }
    return true;
}

bool is_valid_email(std::string_view address) {
    // Every later check reads this copy: lower-cased, with ".", "-" and "_" trimmed from both
    // ends, and its length is measured in characters, not bytes.
    const std::string lower(ascii::strip(ascii::lower(address), ".-_"));
    if (lower.empty() || pytext::length(lower) > 64) return false;
    for (const std::string_view junk : kJunkSubstrings) {
        if (lower.find(junk) != std::string::npos) return false;
    }
    const auto dot = lower.rfind('.');
    if (dot == std::string::npos || lower.size() - dot < 3 ||
        !std::all_of(lower.begin() + static_cast<std::ptrdiff_t>(dot) + 1, lower.end(), is_alpha)) {
        return false;
    }
    if (!is_strict_email(lower)) return false;
    const auto at = lower.find('@');
    const std::string_view local = std::string_view(lower).substr(0, at);
    const std::string_view domain = std::string_view(lower).substr(at + 1);
    // The image test, the junk domains (with their subdomains), the exact junk local parts, and
    // the "packagename" and "__" tests all run on the lower-cased copy.
    return !looks_like_image(lower) && first_match(domain, kJunkDomains).empty() &&
           !in_table(local, kJunkLocalParts) && domain.find("packagename") == std::string_view::npos &&
           lower.find("__") == std::string::npos;
}

bool is_valid_for_site(std::string_view address, std::string_view platform) {
    if (!is_valid_email(address)) return false;
    if (platform.empty()) return true;
    const std::string lower = ascii::lower(address);
    const auto at = lower.find('@');
    const std::string_view domain = std::string_view(lower).substr(at + 1);
    // An address on the platform's own domain, or on a subdomain of it, is refused.
    if (domain_matches(domain, platform)) return false;
    const std::string_view name = platform.substr(0, platform.find('.'));
    std::string local = lower.substr(0, at);
    std::erase_if(local, [](char c) { return c == '.' || c == '-'; });
    if (name.size() >= 4 && local.find(name) != std::string::npos) return false;
    if (domain_matches(domain, kRegisteredMailDomain)) return false;
    // Last, an address on any platform domain is refused, not only one on the site's own platform.
    return first_match(domain, PLATFORM_DOMAINS).empty();
}

}  // namespace qv::email_enricher
