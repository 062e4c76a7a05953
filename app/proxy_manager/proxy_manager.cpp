/*
 * Checks proxies and turns stored proxy records into the forms other code uses. test_proxy picks a
 * SOCKS5 check or test_http, which sends requests through the proxy over plain HTTP to the URLs of
 * a TestConfig built by for_hosts or from the settings. test_and_update reads a record from the
 * database, runs that test and writes the outcome back. Records are JSON objects read through
 * text_of and port_of, and host and port pass detail::endpoint_problem before test_http sends a
 * request or format_playwright_proxy builds a server string.
 */
#include "app/proxy_manager/proxy_manager.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "app/common/clock.h"
#include "app/common/http.h"
#include "app/common/pytext.h"
#include "app/db_manager/campaigns.h"
#include "app/db_manager/contacts.h"

namespace qv::proxy_manager {

namespace {

// The record's text under `key`; `fallback` when it is missing or null.
std::string text_of(const Json& record, const char* key, std::string_view fallback = {}) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::string(fallback);
    // A value that is not a string, such as a port stored as a number, is rendered through
    // pyjson::text_form instead of failing.
    return it->is_string() ? it->get<std::string>() : pyjson::text_form(*it);
}

// A stored port as a number; -1 when it is none (the address check then refuses it).
std::int64_t port_of(const Json& record) {
    const auto it = record.find("port");
    if (it == record.end()) return -1;
    // An integer is taken as it is, negative or too large included; endpoint_problem refuses those
    // later.
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_string()) {
        const std::string text = it->get<std::string>();
        std::int64_t value = -1;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Only a fully numeric string counts: "80x" stops early and "" is empty, so both give -1,
        // and a value that overflows int64 fails with out_of_range and gives -1 too.
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
    }
    return -1;
}

std::string host_port(std::string_view host, std::int64_t port) {
    return std::string(host) + ":" + std::to_string(port);
}

std::string setting_host(std::string_view key, std::string_view fallback) {
    std::string host = pytext::strip(db_manager::get_setting(key).value_or(""));
    while (host.ends_with('/')) host.pop_back();
    return host.empty() ? std::string(fallback) : host;
}

}  // namespace

namespace detail {

std::string endpoint_problem(std::string_view host, std::int64_t port) {
    // Only ASCII letters, digits, '.' and '-' pass, so an empty host, an underscore or an IPv6
    // literal with ':' is refused.
    const bool host_ok = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    });
    if (!host_ok) return "gecersiz sunucu adresi (yalnizca harf, rakam, '.' ve '-')";
    if (port < 1 || port > 65535) return "gecersiz port (1-65535 olmali): " + std::to_string(port);
    // An empty string means the endpoint is acceptable; callers test for emptiness.
    return {};
}

}  // namespace detail

TestConfig TestConfig::for_hosts(std::string_view https_host_1, std::string_view https_host_2,
                                 std::string_view http_host) {
    TestConfig config;
    // Order matters: test_http tries these URLs in turn, the two HTTPS ones first and the plain
    // HTTP one last.
    config.urls = {"https://" + std::string(https_host_1) + "/?format=json",
                   "https://" + std::string(https_host_2) + "/ip", "http://" + std::string(http_host) + "/ip"};
    return config;
}

TestConfig TestConfig::from_settings() {
    return for_hosts(setting_host(HTTPS_HOST_1_SETTING, DEFAULT_HTTPS_HOST_1),
                     setting_host(HTTPS_HOST_2_SETTING, DEFAULT_HTTPS_HOST_2),
                     setting_host(HTTP_HOST_SETTING, DEFAULT_HTTP_HOST));
}

TestResult ProxyManager::test_proxy(std::string_view proxy_type, std::string_view host, std::int64_t port,
                                    std::string_view username, std::string_view password, const TestConfig& config) {
    // Only the exact type "socks5" is sent to the SOCKS5 check, which receives just the time
    // limit; every other type, unknown ones included, is tested as an HTTP proxy.
    if (proxy_type == "socks5") return test_socks5(host, port, username, password, config.limit);
    return test_http(host, port, username, password, config);
}

TestResult ProxyManager::test_http(std::string_view host, std::int64_t port, std::string_view username,
                                   std::string_view password, const TestConfig& config) {
    try {
        if (const std::string problem = detail::endpoint_problem(host, port); !problem.empty()) {
            // A refused endpoint never reaches the network; the message is cut to 80 characters.
            return {false, "Hata: " + pytext::left(problem, 80)};
        }
        // The proxy is spoken to in plain HTTP whatever its stored type; its credentials never go into
        // the address.
        http::Request request;
        request.proxy = "http://" + host_port(host, port);
        // Credentials are set only when both are non-empty, so a username without a password is
        // sent as no authentication.
        if (!username.empty() && !password.empty()) {
            request.proxy_username = std::string(username);
            request.proxy_password = std::string(password);
        }
        request.headers = {{"User-Agent", std::string(USER_AGENT)}};
        request.follow_redirects = true;
        request.connect_timeout = config.limit;
        request.idle_timeout = config.limit;
        request.ca_file = config.ca_file;
        // The body is read and thrown away; returning true keeps the transfer going.
        request.on_body = [](long, std::string_view) { return true; };  // only the status matters

        std::string last_error;
        for (const std::string& url : config.urls) {
            request.url = url;
            const http::Result result = http::perform(request);
            if (!result.ok) {
                // Below HTTP, a refused tunnel included: the proxy's own status on CONNECT does not count.
                last_error = result.error == http::ErrorKind::timeout ? std::string("Zaman asimi")
                                                                      : pytext::left(result.message, 60);
                // A transport failure moves on to the next URL; only the last failure's text is
                // kept for the final message.
                continue;
            }
            if (result.status == 200) return {true, "Basarili — proxy aktif (" + host_port(host, port) + ")"};
            // A 407 ends the test at once, since the next URLs would meet the same refusal.
            if (result.status == 407) return {false, "Kimlik dogrulama hatasi (kullanici/sifre yanlis)"};
            // Any other status is remembered and the next URL is tried; if every URL fails this
            // way, the last status is reported.
            last_error = "HTTP " + std::to_string(result.status);
        }
        // With an empty URL list the loop never runs and the message ends with an empty error
        // text.
        return {false, "Baglanti basarisiz: " + last_error};
    } catch (const std::exception& error) {
        return {false, "Hata: " + pytext::left(error.what(), 80)};
    }
}

Json ProxyManager::format_playwright_proxy(const Json& proxy) {
    const std::string type = text_of(proxy, "proxy_type", "http");
    // The type defaults to "http" when missing or null; anything other than the two supported
    // types throws rather than building a server string.
    if (type != "http" && type != "socks5") {
        throw ProxyFormatError("desteklenmeyen proxy turu (http veya socks5 olmali)");
    }
    const std::string host = text_of(proxy, "host");
    const std::int64_t port = port_of(proxy);
    if (const std::string problem = detail::endpoint_problem(host, port); !problem.empty()) {
        throw ProxyFormatError(problem);
    }
    Json out = Json::object();
    out["server"] = type + "://" + host_port(host, port);
    if (const std::string username = text_of(proxy, "username"); !username.empty()) {
        out["username"] = username;
        // The password goes in only beside a non-empty username, and is an empty string when the
        // record has none.
        out["password"] = text_of(proxy, "password");
    }
    return out;
}

std::string ProxyManager::format_display(const Json& proxy) {
    const std::string type = pytext::upper(text_of(proxy, "proxy_type", "http"));
    // The port is shown as stored text, not validated, so a record with name "office", no type,
    // host "h" and port 8080 reads "office (HTTP h:8080)".
    const std::string address = type + " " + text_of(proxy, "host") + ":" + text_of(proxy, "port");
    const std::string name = text_of(proxy, "name");
    return name.empty() ? address : name + " (" + address + ")";
}

TestResult ProxyManager::test_and_update(std::int64_t proxy_id, const TestConfig& config) {
    const std::optional<Json> row = db_manager::get_proxy(proxy_id);
    // A missing record returns before any test and leaves the database untouched.
    if (!row) return {false, "Proxy bulunamadi"};
    TestResult result = test_proxy(text_of(*row, "proxy_type", "http"), text_of(*row, "host"), port_of(*row),
                                   text_of(*row, "username"), text_of(*row, "password"), config);
    Json fields = Json::object();
    // The outcome is written whether the test passed or failed, always with a fresh timestamp; the
    // returned result carries the message.
    fields["status"] = result.ok ? "active" : "failed";
    fields["last_tested"] = local_timestamp();
    db_manager::update_proxy(proxy_id, fields);
    return result;
}

}  // namespace qv::proxy_manager
