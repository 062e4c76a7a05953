#pragma once
// Signed requests to the vendor AI service: keyword suggestions for the assistant and analyses of single
// businesses. Every network or service failure comes back as a reply map; only wrong arguments and a
// failing clock or random source throw.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/clock.h"
#include "app/common/pyjson.h"

namespace qv::tessavo {

inline constexpr std::string_view KEYWORDS_PATH = "/yonetim/api/ai_keywords.php";
inline constexpr std::string_view ANALYZE_PATH = "/yonetim/api/ai_business_analyze.php";
inline constexpr std::string_view KEYWORDS_USER_AGENT = "Quorvane/4.3 (AI-Client)";
inline constexpr std::string_view ANALYZE_USER_AGENT = "Quorvane/5.0 (BizAnalyze)";

// Settings fixed when the library is loaded. The program reads them from its settings store.
struct ServiceConfig {
    // The vendor web host: "host", "host:port" or a base URL with scheme; a bare host means HTTPS.
    // Empty: no request is sent and every call answers as unreachable.
    std::string vendor_host;
    // The request-signing key shared with the service. Never logged. Empty: treated like no host.
    std::string signing_key;
    // Trust anchors (PEM) used instead of the system store; empty: the system store.
    std::string ca_file;
};

// "{license_key}|{machine_id}|{timestamp}|{nonce}" signed with HMAC-SHA256, as 64 lower-case hex digits.
std::string make_signature(std::string_view signing_key, std::string_view license_key, std::string_view machine_id,
                           std::int64_t timestamp, std::string_view nonce);

// A reply, or nothing when the service answered with JSON null (callers treat that as a failed reply).
using Reply = std::optional<Json>;

class AiService {
public:
    // `clock` times the signatures and the wait before the second attempt; it must outlive the service.
    explicit AiService(ServiceConfig config, Clock& clock = system_clock());

    Reply send_message(std::string_view license_key, std::string_view machine_id, std::string_view message,
                       std::int64_t conversation_id = 0,
                       std::chrono::milliseconds timeout = std::chrono::seconds(25)) const;

    // Throws std::invalid_argument when `business` is not an object.
    Reply analyze_business(std::string_view license_key, std::string_view machine_id, const Json& business,
                           std::chrono::milliseconds timeout = std::chrono::seconds(200),
                           std::string_view analysis_mode = "full") const;

    const ServiceConfig& config() const { return config_; }

private:
    ServiceConfig config_;
    std::string base_url_;
    Clock& clock_;
};

}  // namespace qv::tessavo
