/*
 * Compares dotted version texts, builds the vendor's addresses from stored settings, and asks the
 * vendor for the newest version. vt turns a version text into integer parts. is_newer and
 * app_version compare those part lists lexicographically. fetch_version performs the request and
 * hands the body to read_version_reply, which keeps a download address only when web_url accepts
 * it.
 */
#include "app/startup/version.h"

#include <algorithm>
#include <charconv>

#include "app/common/http.h"
#include "app/common/paths.h"
#include "app/common/pytext.h"
#include "app/db_manager/contacts.h"

namespace qv::startup {

namespace {

// Accepts one optional sign and ASCII digits only, after stripping. A value too large for long
// long makes from_chars fail, so the result is none.
std::optional<long long> int_part(std::string_view part) {
    std::string text = pytext::strip(part);
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return std::nullopt;
    long long value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

// A missing or null value gives an empty text. A non-string value gives its JSON text form.
std::string text_of(const Json* value) {
    if (value == nullptr || value->is_null()) return {};
    return value->is_string() ? value->get<std::string>() : pyjson::text_form(*value);
}

}  // namespace

// Leading v or V letters are dropped. A single piece that is not an integer makes the whole result
// empty.
std::vector<long long> vt(std::string_view text) {
    std::string s = pytext::strip(text);
    std::string_view rest = s;
    while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
    std::vector<long long> parts;
    for (const std::string& piece : pytext::split(rest, ".")) {
        auto n = int_part(piece);
        if (!n) return {};
        parts.push_back(*n);
    }
    while (parts.size() > 1 && parts.back() == 0) parts.pop_back();
    return parts;
}

bool is_newer(std::string_view latest, std::string_view current) {
    // An unparsable latest gives an empty list, which is never greater. An unparsable current
    // gives an empty list, so any parsable latest counts as newer.
    return !pytext::strip(latest).empty() && vt(latest) > vt(current);
}

std::string app_version() {
    const std::string version(paths::APP_VERSION);
    // The reported version is at least 7.0. "6.9", or a text that vt cannot read, becomes "7.0".
    return vt(version) < vt("7.0") ? std::string("7.0") : version;
}

std::string vendor_base_url(std::string_view host) {
    std::string url = pytext::strip(host);
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (url.empty()) return url;
    if (url.find("://") == std::string::npos) url = "https://" + url;
    return url;
}

std::string vendor_url(std::string_view host, std::string_view path) {
    std::string base = vendor_base_url(host);
    // With no host the path is not appended, so callers see an empty address.
    return base.empty() ? base : base + std::string(path);
}

std::string vendor_host() { return db_manager::get_setting(VENDOR_HOST_SETTING).value_or(""); }

std::string probe_host() {
    std::string host = pytext::strip(db_manager::get_setting(PROBE_HOST_SETTING).value_or(""));
    // A blank or whitespace-only setting falls back to the built-in probe host.
    return host.empty() ? std::string(paths::DEFAULT_PROBE_HOST) : host;
}

std::optional<std::string> web_url(std::string_view text) {
    std::string url = pytext::strip(text);
    const auto sep = url.find("://");
    if (sep == std::string::npos) return std::nullopt;
    const std::string scheme = pytext::lower(url.substr(0, sep));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    for (unsigned char ch : url)
        if (ch <= 0x20 || ch == 0x7f || ch == '\\') return std::nullopt;
    std::string authority = url.substr(sep + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Text before the last '@' is removed first, so the check below applies to the host and port
    // alone.
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (authority.empty() || authority.front() == ':') return std::nullopt;
    // The stripped text is returned as it is: the scheme is only checked, never rewritten.
    return url;
}

VersionReply read_version_reply(std::string_view body) {
    VersionReply reply;
    auto data = pyjson::try_loads(body);
    // Unparsable JSON keeps the reply's default kind and only sets the error text.
    if (!data) {
        reply.error = "reply is not JSON";
        return reply;
    }
    if (!data->is_object()) {
        reply.kind = VersionReply::Kind::not_object;
        reply.error = "reply is not a JSON object";
        return reply;
    }
    auto field = [&](const char* key) -> const Json* {
        auto it = data->find(key);
        return it == data->end() ? nullptr : &*it;
    };
    const Json* success = field("success");
    // A missing or falsy success field is a refusal with no error text.
    if (success == nullptr || !pyjson::truthy(*success)) {
        reply.kind = VersionReply::Kind::refused;
        return reply;
    }
    reply.kind = VersionReply::Kind::ok;
    reply.latest = pytext::strip(text_of(field("latest_version")));
    reply.changelog = text_of(field("changelog"));
    reply.download_url = web_url(text_of(field("download_url")));
    return reply;
}

VersionReply fetch_version(const std::string& url, const FetchOptions& options) noexcept {
    VersionReply failed;
    try {
        if (url.empty()) {
            failed.error = "no vendor host";
            return failed;
        }
        http::Request request;
        request.url = url;
        request.connect_timeout = options.timeout;
        request.total_timeout = options.timeout;
        request.ca_file = options.ca_file;
        // The body is capped at 1 MiB. The same timeout bounds both connecting and the whole
        // transfer.
        request.max_body_bytes = 1u << 20;
        const http::Result result = http::perform(request);
        if (!result.ok) {
            failed.error = std::string(http::kind_name(result.error)) + ": " + result.message;
            return failed;
        }
        // Only when the option asks for it does a non-success HTTP status count as failure.
        // Otherwise the body is read regardless.
        if (options.require_ok_status && !result.success()) {
            failed.error = "HTTP " + std::to_string(result.status);
            return failed;
        }
        return read_version_reply(result.body);
    } catch (const std::exception& e) {
        failed.error = e.what();
    } catch (...) {
        failed.error = "unknown failure";
    }
    return failed;
}

}  // namespace qv::startup
