/*
 * Fetches one web page within a site's deadline and turns its body into text. fetch_page issues
 * each request through http::perform with time limits derived from the deadline, and follows
 * redirects itself through resolve_redirect up to kMaxRedirects hops. It caps the body at
 * kMaxBodyBytes and decodes it with decode_body. The caller's allow_peer screens each connection's
 * peer, and address_allowed supports this by refusing loopback, private, link-local, multicast and
 * reserved ranges. Charset handling tries the header's charset, then a Latin-1 default for text
 * types, then ICU detection.
 */
#include "app/email_enricher/fetch.h"

#include <curl/curl.h>
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/common/pytext.h"
#include "app/email_enricher/ascii.h"

namespace qv::email_enricher {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kDetectBytes = 64 * 1024;  // enough for the detector's statistics

using ascii::lower;

std::string_view trim(std::string_view text) { return ascii::strip(text, " \t\r\n"); }

bool ipv4_allowed(const std::uint8_t* a, bool allow_loopback) {
    if (a[0] == 127) return allow_loopback;
    return !(a[0] == 0                                  // unspecified, "this network"
             || a[0] == 10                              // private
             || (a[0] == 100 && (a[1] & 0xC0) == 64)    // shared (carrier NAT)
             || (a[0] == 169 && a[1] == 254)            // link-local
             || (a[0] == 172 && (a[1] & 0xF0) == 16)    // private
             || (a[0] == 192 && a[1] == 168)            // private
             || a[0] >= 224);                           // multicast, reserved, broadcast
}

bool ipv6_allowed(const std::uint8_t* a, bool allow_loopback) {
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr std::uint8_t kNat64[12] = {0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0};
    static constexpr std::uint8_t kZero[12] = {};
    // IPv4-mapped (::ffff:0:0/96) and NAT64 (64:ff9b::/96) addresses carry an IPv4 address in
    // their last four bytes, which the IPv4 rules judge, so a private IPv4 address is refused in
    // IPv6 form too.
    if (std::equal(a, a + 12, kMapped) || std::equal(a, a + 12, kNat64)) return ipv4_allowed(a + 12, allow_loopback);
    // Within ::/96 only ::1 may pass, and only with allow_loopback.
    if (std::equal(a, a + 12, kZero)) {
        const bool loopback = a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 1;
        if (loopback) return allow_loopback;
        return false;  // unspecified, or the deprecated IPv4-compatible form
    }
    // fc00::/7 is matched by ignoring the last bit of the first byte, so both fc and fd prefixes
    // are refused.
    return !(a[0] == 0xFF                          // multicast
             || (a[0] & 0xFE) == 0xFC              // unique local (private)
             || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80)    // link-local
             || (a[0] == 0xFE && (a[1] & 0xC0) == 0xC0));  // site-local (deprecated private)
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Owns a string handed out by curl_url_get and frees it with curl_free on every return path.
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
struct DetectorCloser {
    void operator()(UCharsetDetector* detector) const { ucsdet_close(detector); }
};

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    // Bytes from 0x80 up take two UTF-8 bytes, so the output can be up to twice the input; the
    // reserve is only a starting guess.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char c : bytes) pytext::append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

// Bytes in the named charset to UTF-8 with bad sequences substituted; none when ICU has no such charset.
std::optional<std::string> convert(std::string_view bytes, std::string_view charset) {
    const std::string name = lower(charset);
    // Common UTF-8 and Latin-1 names bypass ICU.
    if (name == "utf-8" || name == "utf8") return pytext::decode_utf8_replace(bytes);
    if (name == "iso-8859-1" || name == "latin-1" || name == "latin1" || name == "iso8859-1" || name == "l1") {
        return latin1_to_utf8(bytes);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status) || !converter) return std::nullopt;
    // The first attempt leaves room for three output bytes per input byte plus slack; when ICU
    // needs more, it reports the full length in written.
    std::string out(bytes.size() * 3 + 16, '\0');
    const int32_t written =
        ucnv_toAlgorithmic(UCNV_UTF8, converter.get(), out.data(), static_cast<int32_t>(out.size()), bytes.data(),
                           static_cast<int32_t>(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.assign(static_cast<std::size_t>(written), '\0');
        // The converter's state is reset so leftovers from the overflowing pass do not carry into
        // the second one.
        ucnv_resetToUnicode(converter.get());
        ucnv_toAlgorithmic(UCNV_UTF8, converter.get(), out.data(), written, bytes.data(),
                           static_cast<int32_t>(bytes.size()), &status);
    }
    // A buffer filled exactly, as the retry is sized to be, leaves no room for a terminator. ICU
    // reports that as this warning rather than an error, so it is accepted.
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    out.resize(static_cast<std::size_t>(std::max<int32_t>(written, 0)));
    return pytext::decode_utf8_replace(out);  // cheap; guarantees valid UTF-8 whatever the converter did
}

// Valid UTF-8 stays UTF-8; anything else goes by ICU's detector, and UTF-8 with replacements when it
// has no answer.
std::string detect_and_decode(std::string_view bytes) {
    if (pytext::is_valid_utf8(bytes)) return std::string(bytes);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    if (U_SUCCESS(status)) {
        // Only the first kDetectBytes feed the detector, but the whole body is converted with its
        // answer.
        const std::string_view sample = bytes.substr(0, kDetectBytes);
        ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
        const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
        const char* name = U_SUCCESS(status) && match != nullptr ? ucsdet_getName(match, &status) : nullptr;
        if (U_SUCCESS(status) && name != nullptr) {
            // A detected name that convert cannot open falls through to replacement decoding.
            if (auto text = convert(bytes, name)) return std::move(*text);
        }
    }
    return pytext::decode_utf8_replace(bytes);
}

bool is_redirect(long status) {
    // 304 and other 3xx codes are not followed; fetch_page returns them as a response without
    // text.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool address_allowed(const std::string& address, bool allow_loopback) {
    std::uint8_t bytes[16] = {};
    // Only numeric addresses pass: a host name or anything else inet_pton cannot parse is refused.
    // The IPv4 form is tried first.
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return ipv4_allowed(bytes, allow_loopback);
    if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) return ipv6_allowed(bytes, allow_loopback);
    return false;
}

std::string quote_unsafe(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t start = 0;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        // The scheme and authority are copied unchanged. Encoding starts at the first /, ? or #
        // after "://", or nowhere when there is none. With no "://" at all, the whole text is
        // encoded.
        start = std::min(url.find_first_of("/?#", scheme + 3), url.size());
    }
    std::string out(url.substr(0, start));
    for (const char c : url.substr(start)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos) {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string resolve_redirect(std::string_view base, std::string_view location) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return {};
    const std::string base_text(base);
    // The Location value is trimmed and quoted first so that spaces or raw non-ASCII bytes in it
    // do not make the parser reject it.
    const std::string target = quote_unsafe(trim(location));
    constexpr unsigned int flags = CURLU_NON_SUPPORT_SCHEME;
    // Setting the target on a handle that already holds the base resolves a relative Location
    // against the base. CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so the check below is the
    // one that refuses it.
    if (curl_url_set(url.get(), CURLUPART_URL, base_text.c_str(), flags) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, target.c_str(), flags) != CURLUE_OK) {
        return {};
    }
    CurlText scheme;
    CurlText full;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_URL, &full.text, 0) != CURLUE_OK) {
        return {};
    }
    const std::string name = lower(scheme.text);
    // Only http and https targets are followed. Every other scheme, like every parse failure,
    // returns "", which fetch_page treats as an unusable redirect.
    return name == "http" || name == "https" ? std::string(full.text) : std::string();
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
    const auto semicolon = content_type.find(';');
    // For `text/html; Charset="ISO-8859-1"`, mime is "text/html" and the loop below finds charset
    // ISO-8859-1: it matches the parameter name in any case and strips the quotes.
    const std::string mime = lower(trim(content_type.substr(0, semicolon)));
    std::string charset;
    for (std::string_view params = semicolon == std::string_view::npos ? "" : content_type.substr(semicolon + 1);
         !params.empty();) {
        const auto next = params.find(';');
        const std::string_view param = trim(params.substr(0, next));
        params = next == std::string_view::npos ? "" : params.substr(next + 1);
        const auto equals = param.find('=');
        if (equals == std::string_view::npos || lower(trim(param.substr(0, equals))) != "charset") continue;
        std::string_view value = trim(param.substr(equals + 1));
        charset = std::string(ascii::strip(value, "\"'"));
        break;
    }
    if (!charset.empty()) {
        if (auto text = convert(bytes, charset)) return std::move(*text);
        // A charset that convert cannot open is not fatal: the body goes to detection instead.
        return detect_and_decode(bytes);
    }
    // Without a charset, text types are read as Latin-1. A UTF-8 body then has each non-ASCII
    // character turned into several Latin-1 characters, which leaves ASCII addresses untouched.
    if (mime.starts_with("text/")) return latin1_to_utf8(bytes);
    return detect_and_decode(bytes);
}

Page fetch_page(std::string_view url, const PageLimits& limits) {
    const Clock& clock = limits.clock != nullptr ? *limits.clock : system_clock();
    // Milliseconds to the deadline, truncated, so less than 1 ms left counts as none.
    auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - clock.monotonic()); };

    Page page;
    std::string current = quote_unsafe(url);
    for (int hop = 0;; ++hop) {
        const auto remaining = left();
        if (remaining <= 0ms) {
            page.detail = "no time left";
            return page;
        }
        // Connect and idle limits are the request timeout, cut to the time left and never below 1
        // ms: with a 10 s timeout and 3.5 s left, both are 3500 ms.
        const auto wait = std::max(1ms, std::min(std::chrono::duration_cast<std::chrono::milliseconds>(limits.timeout),
                                                 remaining));
        http::Request request;
        request.url = current;
        request.headers = {{"User-Agent", std::string(kUserAgent)}};
        request.connect_timeout = wait;
        request.idle_timeout = wait;
        request.total_timeout = remaining + 1s;  // backstop; the deadline test below ends reading on time
        request.max_body_bytes = 0;              // capped below, keeping what fits
        request.decode_content = true;
        request.allow_peer = limits.allow_peer;

        std::string body;
        bool kept = false;  // we stopped reading on purpose and keep what arrived
        // Once the deadline passes the transfer is cancelled, and kept makes whatever arrived
        // count as an answer.
        request.cancelled = [&] {
            if (clock.monotonic() < limits.deadline) return false;
            kept = true;
            return true;
        };
        request.on_body = [&](long status, std::string_view piece) {
            if (status >= 300) {  // redirects and errors: the body is never read
                kept = true;
                return false;
            }
            // Only what fits under kMaxBodyBytes is appended; body.size() is below the cap here
            // because reading stops once the cap is reached.
            body.append(piece.substr(0, kMaxBodyBytes - body.size()));
            if (body.size() >= kMaxBodyBytes || clock.monotonic() >= limits.deadline) {
                kept = true;
                return false;
            }
            return true;
        };

        const http::Result result = http::perform(request);
        // A real status plus either success or a deliberate stop counts as an answer; without
        // kept, a stop caused here would look like a transfer error.
        const bool answered = result.status >= 100 && (result.ok || kept);
        if (!answered) {
            // No connection, a TLS failure or a DNS failure marks the page unreachable, which
            // makes emails_from_site give up on the site when nothing there has answered yet.
            // Other errors only fail this page.
            const bool no_connection =
                !result.connected || result.error == http::ErrorKind::tls || result.error == http::ErrorKind::dns;
            page.outcome = no_connection ? Page::Outcome::unreachable : Page::Outcome::failed;
            page.detail = result.message;
            return page;
        }
        const std::string location = result.header("location");
        // A redirect status without a Location header falls through and is returned as a plain
        // response without text.
        if (is_redirect(result.status) && !location.empty()) {
            // hop counts the redirects already followed, so kMaxRedirects redirects are followed
            // and the next one ends the fetch.
            if (hop >= kMaxRedirects) {
                page.detail = "more than " + std::to_string(kMaxRedirects) + " redirects";
                return page;
            }
            current = resolve_redirect(current, location);
            if (current.empty()) {
                page.detail = "redirect to an unusable address: " + location;
                return page;
            }
            continue;
        }
        page.outcome = Page::Outcome::response;
        page.status = result.status;
        // Only statuses below 300 get text; error statuses are returned with their status alone.
        // The decoded text is cut to kMaxChars by pytext::left.
        if (result.status < 300) {
            page.text = pytext::left(decode_body(body, result.header("content-type")), kMaxChars);
        }
        return page;
    }
}

}  // namespace qv::email_enricher
