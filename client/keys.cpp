/*
 * Checks and displays gateway API keys, sorts transport failures into "connect" (certainly not
 * sent) or "ambiguous", and reads messaging-tier names into daily caps. Every key function strips
 * surrounding whitespace first, so a key pasted with a trailing newline validates, fingerprints
 * and masks like the bare key. The key pattern is compiled once, on first use, as a function-local
 * static.
 */
#include "client/keys.h"

#include <re2/re2.h>

#include <array>

#include "app/common/crypto.h"
#include "app/common/pytext.h"
#include "client/values.h"

namespace qv::client {

namespace {

const RE2& key_re() {
    // FullMatch in valid_key requires the whole stripped key to match, not just a part of it.
    static const RE2 re("qvk_(?:live|test)_[A-Za-z0-9_-]{8,}");
    return re;
}

// Texts that general connection failures carry when no connection was made.
constexpr std::array<std::string_view, 6> CONNECT_MARKERS = {
    "NewConnectionError",   "NameResolutionError", "ConnectTimeoutError", "Failed to establish a new connection",
    "getaddrinfo failed",   "Max retries exceeded",
};
// Texts that show the connection existed and broke: they veto "connect".
constexpr std::array<std::string_view, 2> BROKEN_MARKERS = {"RemoteDisconnected", "Connection aborted"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// Each listed kind decides directly; only `connection` falls through to its text. The broken
// markers are checked first, so "Connection aborted … Max retries exceeded" stays ambiguous.
std::string network_kind(const NetworkFailure& failure) {
    switch (failure.kind) {
        case FailureKind::connect_timeout:
        case FailureKind::tls:
        case FailureKind::proxy:
        case FailureKind::malformed_url:
        case FailureKind::missing_scheme:
        case FailureKind::unsupported_scheme:
        case FailureKind::name_lookup:
        case FailureKind::refused: return "connect";
        case FailureKind::read_timeout:
        case FailureKind::other: return "ambiguous";
        case FailureKind::connection: break;
    }
    for (std::string_view marker : BROKEN_MARKERS) {
        if (contains(failure.text, marker)) return "ambiguous";
    }
    for (std::string_view marker : CONNECT_MARKERS) {
        if (contains(failure.text, marker)) return "connect";
    }
    return "ambiguous";
}

// E.g. " qvk_live_x\n" and "qvk_live_x" get the same fingerprint.
std::string key_fingerprint(std::string_view key) { return crypto::sha256_hex(pytext::strip(key)).substr(0, 16); }

bool valid_key(std::string_view key) {
    if (key.empty()) return false;
    return RE2::FullMatch(pytext::strip(key), key_re());
}

bool is_test_key(std::string_view key) {
    if (key.empty()) return false;
    return pytext::strip(key).starts_with(TEST_PREFIX);
}

std::string mask_key(std::string_view key) {
    if (key.empty()) return {};
    const std::string k = pytext::strip(key);
    for (std::string_view prefix : {LIVE_PREFIX, TEST_PREFIX}) {
        if (!k.starts_with(prefix)) continue;
        std::string_view rest = std::string_view(k).substr(prefix.size());
        // A line break after the prefix leaves the prefix form, and the key falls to the generic
        // first-four-characters form.
        if (rest.find_first_of("\r\n") != std::string_view::npos) break;
        std::string out = std::string(prefix) + pytext::left(rest, 4) + "\u2026";
        // Counted in characters through pytext. The last two are shown only when rest has at least
        // seven, so they never overlap the first four: rest "abcdefgh" gives "qvk_live_abcd…gh",
        // rest "abcdef" gives "qvk_live_abcd…".
        const auto n = static_cast<std::ptrdiff_t>(pytext::length(rest));
        if (n >= 7) out += pytext::slice(rest, n - 2, n);
        return out;
    }
    return pytext::left(k, 4) + "\u2026";
}

std::optional<std::int64_t> tier_to_cap(const Json& tier) {
    if (!is_set(tier)) return std::nullopt;
    const std::string t = pytext::strip(pytext::upper(text_of(tier)));
    // Named tiers match after upper-casing and stripping, e.g. " tier_1k " gives 1000; "TIER_5K"
    // is parsed below to 5000.
    for (const auto& [name, cap] : TIER_CAPS) {
        if (t == name) return cap;
    }
    // "TIER_" + decimal digits + an optional "K" (thousands).
    constexpr std::string_view head = "TIER_";
    if (!t.starts_with(head)) return std::nullopt;
    std::string_view digits = std::string_view(t).substr(head.size());
    const bool thousands = digits.ends_with('K');
    if (thousands) digits.remove_suffix(1);
    if (digits.empty()) return std::nullopt;
    // Signs, spaces and any non-digit make the tier unknown; "TIER_" and "TIER_K" already failed
    // the empty test.
    for (char32_t cp : pytext::to_u32(digits)) {
        if (!pytext::is_decimal(cp)) return std::nullopt;
    }
    std::optional<std::int64_t> n = read_int(digits);
    if (!n) return std::nullopt;
    if (!thousands) return n;
    // A count whose thousands would overflow int64 gives nothing rather than a wrapped cap.
    if (*n > INT64_MAX / 1000) return std::nullopt;
    return *n * 1000;
}

}  // namespace qv::client
