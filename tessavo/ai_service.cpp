/*
 * Sends signed JSON POST requests to the vendor AI service and turns every transport or service
 * failure into a reply map whose success is false. Each public method packs its own fields into a
 * tail object. It hands that tail, with one of two Operation records, to post_with_retry. That
 * function adds license_key and machine_id, and signs each attempt with a fresh timestamp and
 * nonce. At most two attempts are made: timeouts, connection faults, HTTP 502 to 504 and replies
 * flagged cloudflare_error lead to the second one, and every other outcome returns at once.
 */
#include "tessavo/ai_service.h"

#include <stdexcept>
#include <utility>

#include "app/common/crypto.h"
#include "app/common/http.h"
#include "app/common/pytext.h"

namespace qv::tessavo {

namespace {

constexpr std::uint64_t kMaxReplyBytes = 16ull << 20;

std::string_view type_name(const Json& value) {
    switch (value.type()) {
    case Json::value_t::array: return "list";
    case Json::value_t::string: return "str";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::null: return "None";
    default: return "object";
    }
}

Json failure(Json message) {
    return Json{{"success", false}, {"message", std::move(message)}};
}

Json failure(Json message, Json error_code) {
    return Json{{"success", false}, {"message", std::move(message)}, {"error_code", std::move(error_code)}};
}

Json unexpected(std::string_view kind, std::string_view detail) {
    return failure("Beklenmeyen hata: " + std::string(kind) + ": " + pytext::left(detail, 100));
}

// A base URL from the host setting: a bare host means HTTPS; a trailing slash is dropped.
std::string base_url(std::string_view host) {
    std::string url(pytext::strip(host));
    while (url.ends_with('/')) url.pop_back();
    if (url.empty()) return url;
    if (url.find("://") == std::string::npos) url = "https://" + url;
    return url;
}

// What tells the two requests apart.
struct Operation {
    std::string_view path;
    std::string_view user_agent;
    std::chrono::milliseconds wait_step;  // attempt n waits n times this
    bool server_error_has_code;          // the non-JSON reply carries "HTTP_<status>"
    bool refusal_keeps_code;             // a 403 reply keeps the service's error_code
    std::string_view unreachable_tail;
};

// The two operations differ in the retry wait (1500 ms for keywords, 2000 ms for analyses), in
// whether a non-JSON reply carries an error_code and in whether a 403 keeps the service's own
// error_code.
constexpr Operation kKeywords{KEYWORDS_PATH, KEYWORDS_USER_AGENT, std::chrono::milliseconds(1500), true, false,
                              "Lutfen daha sonra tekrar deneyin."};
constexpr Operation kAnalyze{ANALYZE_PATH, ANALYZE_USER_AGENT, std::chrono::milliseconds(2000), false, true,
                             "Tekrar deneyin."};

Reply post_with_retry(const Operation& op, const ServiceConfig& config, const std::string& base_url, Clock& clock,
                      std::string_view license_key, std::string_view machine_id, Json tail,
                      std::chrono::milliseconds timeout);

}  // namespace

// The four values are joined with "|" in a fixed order, so license L, machine M, timestamp 42 and
// nonce n sign the text "L|M|42|n"; changing the order or separator changes every signature.
std::string make_signature(std::string_view signing_key, std::string_view license_key, std::string_view machine_id,
                           std::int64_t timestamp, std::string_view nonce) {
    std::string text;
    text.append(license_key).append("|").append(machine_id).append("|");
    text.append(std::to_string(timestamp)).append("|").append(nonce);
    return crypto::hmac_sha256_hex(signing_key, text);
}

// base_url_ is read from config_ after the move, which works because config_ is declared before
// base_url_ in the class; the clock is held by reference.
AiService::AiService(ServiceConfig config, Clock& clock)
    : config_(std::move(config)), base_url_(base_url(config_.vendor_host)), clock_(clock) {}

Reply AiService::send_message(std::string_view license_key, std::string_view machine_id, std::string_view message,
                              std::int64_t conversation_id, std::chrono::milliseconds timeout) const {
    Json tail = Json::object();
    tail["message"] = std::string(message);
    tail["conversation_id"] = conversation_id;
    return post_with_retry(kKeywords, config_, base_url_, clock_, license_key, machine_id, std::move(tail), timeout);
}

Reply AiService::analyze_business(std::string_view license_key, std::string_view machine_id, const Json& business,
                                  std::chrono::milliseconds timeout, std::string_view analysis_mode) const {
    // Checked before any network work, so a wrong payload throws instead of becoming a failure
    // reply.
    if (!business.is_object()) throw std::invalid_argument("business payload must be an object");
    Json tail = Json::object();
    tail["business"] = business;
    tail["analysis_mode"] = std::string(analysis_mode);
    return post_with_retry(kAnalyze, config_, base_url_, clock_, license_key, machine_id, std::move(tail), timeout);
}

namespace {

Reply post_with_retry(const Operation& op, const ServiceConfig& config, const std::string& base_url, Clock& clock,
                      std::string_view license_key, std::string_view machine_id, Json tail,
                      std::chrono::milliseconds timeout) {
    const auto unreachable = [&op](const std::string& last_error) {
        return failure("Sunucuya ulasilamiyor (" + last_error + "). " + std::string(op.unreachable_tail));
    };
    if (base_url.empty()) return unreachable("conn: no vendor host is set");
    if (config.signing_key.empty()) return unreachable("conn: no request-signing key is set");

    // The signing fields start as placeholders and sign() overwrites them on every attempt; the
    // tail's keys are merged after and would replace any of these on a name clash.
    Json envelope = Json::object();
    envelope["license_key"] = std::string(license_key);
    envelope["machine_id"] = std::string(machine_id);
    envelope["timestamp"] = 0;
    envelope["nonce"] = "";
    envelope["signature"] = "";
    for (auto& [key, value] : tail.items()) envelope[key] = std::move(value);

    // Every attempt carries its own timestamp and single-use nonce.
    const auto sign = [&] {
        const auto seconds = std::chrono::floor<std::chrono::seconds>(clock.now().time_since_epoch()).count();
        const std::int64_t timestamp = seconds;
        // 16 random bytes as hex, drawn anew for each attempt so a retried request never repeats
        // the first one's nonce.
        std::string nonce = crypto::to_hex(crypto::random_bytes(16));
        envelope["timestamp"] = timestamp;
        // The signature is computed while the nonce is still in the local string, because moving
        // it into the envelope first would leave nothing defined to sign.
        envelope["signature"] = make_signature(config.signing_key, license_key, machine_id, timestamp, nonce);
        envelope["nonce"] = std::move(nonce);
    };

    http::Request request;
    request.method = "POST";
    request.url = base_url + std::string(op.path);
    request.headers = {{"Content-Type", "application/json"},
                       {"User-Agent", std::string(op.user_agent)},
                       {"Accept", "application/json"},
                       {"Connection", "close"}};
    request.connect_timeout = timeout;
    request.idle_timeout = timeout;
    request.max_body_bytes = kMaxReplyBytes;
    request.decode_content = true;
    request.ca_file = config.ca_file;

    std::string last_error;
    // Attempt 0 sends at once and attempt 1 first sleeps 1 × wait_step; every continue records
    // last_error, and after the second attempt the loop ends in the unreachable reply.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) clock.sleep_for(attempt * op.wait_step);
        sign();
        request.body = pyjson::dumps(envelope);
        const http::Result result = http::perform(request);

        if (!result.ok) {
            // Timeouts and connect, DNS and TLS faults are retried; any other transport error
            // returns at once as an unexpected failure.
            switch (result.error) {
            case http::ErrorKind::timeout: last_error = "timeout"; continue;
            case http::ErrorKind::connect:
            case http::ErrorKind::dns:
            case http::ErrorKind::tls: last_error = "conn: " + pytext::left(result.message, 50); continue;
            default: return unexpected(http::kind_name(result.error), result.message);
            }
        }
        const long status = result.status;
        if (status == 502 || status == 503 || status == 504) {
            last_error = "HTTP " + std::to_string(status);
            continue;
        }
        std::optional<Json> parsed = pyjson::try_loads(result.body);
        // A body that is not JSON ends the call whatever the status, 200 included: for keywords a
        // 500 gives the error_code "HTTP_500", for analyses only the message.
        if (!parsed) {
            const std::string code = std::to_string(status);
            std::string message = "Sunucu hatasi (HTTP " + code + ").";
            if (!op.server_error_has_code) return failure(std::move(message));
            return failure(message + " Tekrar deneyin.", "HTTP_" + code);
        }
        if (parsed->is_object()) {
            const auto cf = parsed->find("cloudflare_error");
            // Only an object with a truthy cloudflare_error is retried; last_error becomes "CF "
            // plus the text form of its error_code, or "CF ?" without one.
            if (cf != parsed->end() && pyjson::truthy(*cf)) {
                const auto code = parsed->find("error_code");
                last_error = "CF " + (code == parsed->end() ? std::string("?") : pyjson::text_form(*code));
                continue;
            }
        }
        // JSON null is an empty result, except where a failure reply has to read the object.
        if (parsed->is_null() && status != 429 && status != 403) return std::nullopt;
        if (!parsed->is_object()) {
            return unexpected("bad_reply", "the reply is " + std::string(type_name(*parsed)) + ", not an object");
        }
        const Json& reply = *parsed;
        if (status == 429) {
            return failure(reply.contains("message") ? reply["message"] : Json("Limit doldu"),
                           reply.contains("error_code") ? reply["error_code"] : Json("RATE_LIMIT"));
        }
        if (status == 403) {
            // Keywords always answer FORBIDDEN; analyses keep the service's error_code when the
            // reply has one.
            Json code = op.refusal_keeps_code && reply.contains("error_code") ? reply["error_code"] : Json("FORBIDDEN");
            return failure(reply.contains("message") ? reply["message"] : Json("Yetki yok"), std::move(code));
        }
        // Any other status with a JSON object, 200 or an error status alike, is returned unchanged
        // for the caller to read.
        return std::move(*parsed);
    }
    // Reached only when both attempts were retried; last_error holds the second attempt's cause,
    // such as "HTTP 503" or "timeout".
    return unreachable(last_error);
}

}  // namespace

}  // namespace qv::tessavo
