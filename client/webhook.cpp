/*
 * Signs and checks webhook deliveries. sign_webhook joins the timestamp and body with "." and
 * returns the hex HMAC with its prefix. verify_webhook_signature first checks that the timestamp
 * is fresh. It then re-signs with sign_webhook and compares the current and previous signature
 * headers.
 */
#include "client/webhook.h"

#include <cmath>

#include "app/common/clock.h"
#include "app/common/crypto.h"
#include "app/common/pytext.h"
#include "client/values.h"

namespace qv::client {

std::string sign_webhook(std::string_view secret, std::string_view body, std::string_view timestamp) {
    std::string message;
    message.reserve(timestamp.size() + 1 + body.size());
    message.append(timestamp).append(".").append(body);
    return "sha256=" + crypto::hmac_sha256_hex(secret, message);
}

bool verify_webhook_signature(std::string_view secret, std::string_view body, std::string_view signature,
                              std::string_view timestamp, const VerifyOptions& options) {
    if (secret.empty() || signature.empty() || timestamp.empty()) return false;
    // The timestamp is parsed like Python float(), so blanks and a fraction are accepted.
    const std::optional<double> stamp = read_float(timestamp);
    if (!stamp || !std::isfinite(*stamp)) return false;
    const double now = options.now ? *options.now : unix_time();
    // Freshness first: a stale delivery costs no digest.
    if (std::fabs(now - std::trunc(*stamp)) > static_cast<double>(options.tolerance_sec)) return false;

    // The stripped timestamp is signed, so blanks around the header value do not change the
    // digest.
    const std::string expected = sign_webhook(secret, body, pytext::strip(timestamp));
    // The rotation header is tried only after the current signature fails.
    for (std::string_view candidate : {signature, options.previous_signature}) {
        if (candidate.empty()) continue;
        if (crypto::equal_constant_time(pytext::strip(candidate), expected)) return true;
    }
    return false;
}

}  // namespace qv::client
