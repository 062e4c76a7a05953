// Webhook signatures: known digests, the freshness window, the rotation header and malformed input.
#include <gtest/gtest.h>

#include "app/common/clock.h"
#include "client/webhook.h"

namespace qv::client {
namespace {

// Expected values computed independently with Python's hmac module.
TEST(Webhook, SignKnownVectors) {
    // Each signature is "sha256=" plus lower-case hex HMAC-SHA256 over the timestamp text, a full
    // stop and the body. The timestamp is signed exactly as sent, fraction included, and a secret
    // longer than a block is hashed first, as HMAC requires.
    struct Case { std::string secret; std::string body; std::string timestamp; const char* signature; };
    const Case cases[] = {
        // RFC 4231 test case 7: its data split at its full stop into timestamp and body.
        {std::string(131, '\xaa'), " The key needs to be hashed before being used by the HMAC algorithm.",
         "This is a test using a larger than block-size key and a larger than block-size data",
         "sha256=9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        {"whsec_test", R"({"event": "message.delivered", "wamid": "wamid.HBgM"})", "1700000000",
         "sha256=f46d0d95cc1d0564cf017e1223cd598b4e6c7b37409950e9cb2a64a5a52ca34b"},
        {"whsec_test", R"({"name": "Çiçek Pastanesi"})", "1700000000.250",
         "sha256=f0424c8675bf04ba32fdf515409809ceca2a13d036b18c2d64304552423dc9ac"},
        {"whsec_old", "", "1700000000", "sha256=40e2b60aa1074d858df497252980bfe2ef105cab6e96fe93686f350e3a817da8"},
        {"şifre", "x", "1", "sha256=c3ddbbbdd1737ba5cb6a4affe5ff0da21480551590be25b3f1c142f87da18a10"},
    };
    for (const Case& c : cases) {
        const std::string signature = sign_webhook(c.secret, c.body, c.timestamp);
        EXPECT_EQ(signature, c.signature) << c.timestamp;
        // 7 characters of prefix plus 64 hex digits.
        EXPECT_EQ(signature.size(), 71u);
    }
}

// The default window is 300 seconds either way, inclusive. Age uses the timestamp's whole seconds:
// "1700000000.999" at t + 300.5 is 300.5 seconds old and fails, though its full value would make
// it 299.501 seconds old. Yet the signature must cover the text with its fraction. Blanks around
// the timestamp and a line break after the signature are trimmed. A previous signature rescues a
// wrong current one but not an empty one. With no now given, the real clock makes this fixed
// timestamp stale.
TEST(Webhook, Verify) {
    const std::string body = R"({"name": "Çiçek Pastanesi"})";
    const std::string good = "sha256=22127e9888edaeb32a862c2532531ed54d14316137f3a42282395be643371b40";
    const std::string with_fraction = "sha256=f0424c8675bf04ba32fdf515409809ceca2a13d036b18c2d64304552423dc9ac";
    const std::string upper = "sha256=22127E9888EDAEB32A862C2532531ED54D14316137F3A42282395BE643371B40";
    const std::string wrong = "sha256=" + std::string(64, '0');
    // t equals the signed timestamp, so each case's offset from t is the message's age.
    const double t = 1700000000;
    struct Case {
        const char* name;
        std::string secret;
        std::string signature;
        std::string timestamp;
        VerifyOptions options;
        bool verified;
    };
    const Case cases[] = {
        {"now_equal", "whsec_test", good, "1700000000", {.now = t}, true},
        {"300_after", "whsec_test", good, "1700000000", {.now = t + 300}, true},
        {"300_before", "whsec_test", good, "1700000000", {.now = t - 300}, true},
        {"300.5_after", "whsec_test", good, "1700000000", {.now = t + 300.5}, false},
        {"tolerance", "whsec_test", good, "1700000000", {.tolerance_sec = 10, .now = t + 11}, false},
        {"fraction_signed_as_sent", "whsec_test", with_fraction, "1700000000.250", {.now = t + 300}, true},
        {"fraction_truncated_for_age", "whsec_test", with_fraction, "1700000000.999", {.now = t + 300.5}, false},
        {"fraction_signed_whole", "whsec_test", good, "1700000000.250", {.now = t}, false},
        {"blanks_around_timestamp", "whsec_test", good, " 1700000000\t", {.now = t}, true},
        {"line_break_after_signature", "whsec_test", good + "\r\n", "1700000000", {.now = t}, true},
        {"previous_matches", "whsec_test", wrong, "1700000000", {.now = t, .previous_signature = good}, true},
        {"empty_signature_previous", "whsec_test", "", "1700000000", {.now = t, .previous_signature = good}, false},
        {"wrong_secret", "whsec_other", good, "1700000000", {.now = t}, false},
        {"empty_secret", "", good, "1700000000", {.now = t}, false},
        {"empty_timestamp", "whsec_test", good, "", {.now = t}, false},
        {"letters_timestamp", "whsec_test", good, "soon", {.now = t}, false},
        {"infinite_timestamp", "whsec_test", good, "inf", {.now = t}, false},
        {"nan_timestamp", "whsec_test", good, "nan", {.now = t}, false},
        {"upper_hex", "whsec_test", upper, "1700000000", {.now = t}, false},
        {"no_prefix", "whsec_test", good.substr(7), "1700000000", {.now = t}, false},
        {"non_ascii", "whsec_test", good.substr(0, 70) + "é", "1700000000", {.now = t}, false},
        {"stale_real_clock", "whsec_test", good, "1700000000", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verify_webhook_signature(c.secret, body, c.signature, c.timestamp, c.options), c.verified) << c.name;
    }
}

// The current time is cut to whole seconds so the signed text holds no fraction, and the default
// options accept it.
TEST(Webhook, FreshSignatureVerifiesAgainstTheRealClock) {
    const std::string ts = std::to_string(static_cast<long long>(qv::unix_time()));
    EXPECT_TRUE(verify_webhook_signature("s", "b", sign_webhook("s", "b", ts), ts));
}

}  // namespace
}  // namespace qv::client
