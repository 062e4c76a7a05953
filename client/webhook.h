#pragma once
// Signatures of webhook deliveries, for the account owner's own receiving server.
//
// The value is "sha256=" + lower-case hex HMAC-SHA256(secret, timestamp + "." + body), sent in the header
// "X-Quorvane-Signature-256"; during a secret rotation "X-Quorvane-Signature-256-Previous" carries the
// signature made with the old secret.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::client {

// `body` is the raw delivered bytes (text is signed as its UTF-8 bytes); `timestamp` is signed as written.
std::string sign_webhook(std::string_view secret, std::string_view body, std::string_view timestamp);

struct VerifyOptions {
    std::int64_t tolerance_sec = 300;     // the largest accepted distance between now and the timestamp
    std::optional<double> now{};            // Unix seconds; the current time when not given
    std::string_view previous_signature{};  // the rotation header's value; empty when there is none
};

// True when the timestamp is fresh and `signature` or `previous_signature` matches; every malformed or
// stale input gives false. The digest is compared in constant time.
bool verify_webhook_signature(std::string_view secret, std::string_view body, std::string_view signature,
                              std::string_view timestamp, const VerifyOptions& options = {});

}  // namespace qv::client
