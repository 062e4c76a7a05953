#pragma once
// One page of a business website: fetched with the shared HTTP client under the site's deadline, every
// connection (redirect hops included) checked against the address rules, the body capped and decoded.
#include <chrono>
#include <string>
#include <string_view>

#include "app/common/clock.h"
#include "app/common/http.h"
#include "app/email_enricher/tables.h"

namespace qv::email_enricher {

// Website addresses come from third-party data: only public unicast addresses are reached. Loopback is
// refused too unless `allow_loopback` (test servers); private, link-local, multicast, unspecified and
// reserved ranges always are, IPv4 inside IPv6 by its IPv4 address.
bool address_allowed(const std::string& address, bool allow_loopback);

// Bytes no request line may carry (controls, blanks, non-ASCII, quotes and the like) percent-encoded
// after the host; the host is left to the client's international-name handling.
std::string quote_unsafe(std::string_view url);

// `location` resolved against `base`; "" unless the result is an http or https address.
std::string resolve_redirect(std::string_view base, std::string_view location);

// The body as UTF-8 text: the declared charset; without one, ISO-8859-1 for text types and a charset
// detected from the content otherwise (also when the declared name is unknown).
std::string decode_body(std::string_view bytes, std::string_view content_type);

struct PageLimits {
    Seconds timeout = kRequestTimeout;                 // connection and each wait for data
    std::chrono::steady_clock::time_point deadline{};  // on `clock`
    const Clock* clock = nullptr;
    http::PeerCheck allow_peer;
};

struct Page {
    enum class Outcome {
        unreachable,  // no connection: name, refusal (ours or the host's), connect time-out, certificate
        failed,       // anything else before a usable response: read time-out, reset, bad redirect
        response,     // a final response arrived
    };
    Outcome outcome = Outcome::failed;
    long status = 0;
    std::string text;  // decoded and cut to kMaxChars characters; only for status < 300
    std::string detail;
};

// GETs `url`, following up to kMaxRedirects redirects itself so that every hop passes `allow_peer`.
// Reading stops at kMaxBodyBytes decoded bytes or at the deadline; what arrived by then is used.
Page fetch_page(std::string_view url, const PageLimits& limits);

}  // namespace qv::email_enricher
