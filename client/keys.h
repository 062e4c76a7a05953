#pragma once
// API key format and display, failure kinds of the HTTP layer, and daily caps of messaging tiers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/common/pyjson.h"

namespace qv::client {

// Gateway keys are "qvk_live_…" or "qvk_test_…" followed by eight or more of A-Z a-z 0-9 _ -.
inline constexpr std::string_view LIVE_PREFIX = "qvk_live_";
inline constexpr std::string_view TEST_PREFIX = "qvk_test_";

// How a request failed in the HTTP layer, as the transport reports it.
enum class FailureKind {
    connect_timeout,     // timed out while connecting
    tls,                 // TLS handshake or certificate failure
    proxy,               // the proxy failed
    malformed_url,
    missing_scheme,      // URL without a scheme
    unsupported_scheme,
    name_lookup,         // the host name did not resolve
    refused,             // connection refused or host unreachable
    connection,          // any other connection failure: judged by its description text
    read_timeout,        // timed out while waiting for the reply
    other,               // too many redirects, a broken reply, anything else
};

struct NetworkFailure {
    FailureKind kind = FailureKind::other;
    std::string text;    // the failure's description
};

// "connect" when no connection was made, so the request was certainly not sent; else "ambiguous".
std::string network_kind(const NetworkFailure& failure);

// 16 lower-case hex digits of SHA-256 of the stripped key: ties stored state to the key it was made with.
std::string key_fingerprint(std::string_view key);
bool valid_key(std::string_view key);
bool is_test_key(std::string_view key);
// The display form: "qvk_live_abcd…yz", or the first 4 characters and "…" for other texts.
std::string mask_key(std::string_view key);

// Named messaging-limit tiers and their daily caps, in order.
inline constexpr std::pair<std::string_view, std::int64_t> TIER_CAPS[] = {
    {"TIER_50", 50},       {"TIER_250", 250},       {"TIER_1K", 1000},           {"TIER_2K", 2000},
    {"TIER_10K", 10000},   {"TIER_100K", 100000},   {"TIER_UNLIMITED", 1000000},
};
// The daily cap of a tier as the gateway names it ("TIER_1K", "tier_5k", "TIER_500"); nothing when unknown.
std::optional<std::int64_t> tier_to_cap(const Json& tier);

}  // namespace qv::client
