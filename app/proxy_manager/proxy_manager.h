#pragma once
// Proxy servers: does one answer and work (an HTTP test through IP-echo endpoints, or a SOCKS5 handshake),
// the proxy map a messenger-bridge connection takes, a one-line display text, and a test of a stored proxy
// that records its outcome. Stateless; any thread may call it. The tests block for up to a few network
// limits: call them from a worker.
//
// No log line or message here ever holds a password.
#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/common/pyjson.h"

namespace qv::proxy_manager {

// Hosts of the three endpoints of the HTTP test ("host" or "host:port"); the schemes and paths are fixed.
inline constexpr std::string_view HTTPS_HOST_1_SETTING = "proxy_test_https_host_1";
inline constexpr std::string_view HTTPS_HOST_2_SETTING = "proxy_test_https_host_2";
inline constexpr std::string_view HTTP_HOST_SETTING = "proxy_test_http_host";
inline constexpr std::string_view DEFAULT_HTTPS_HOST_1 = "api.ipify.org";
inline constexpr std::string_view DEFAULT_HTTPS_HOST_2 = "ifconfig.me";
inline constexpr std::string_view DEFAULT_HTTP_HOST = "httpbin.org";

inline constexpr std::string_view USER_AGENT = "Mozilla/5.0 (proxy-test)";

// What a test needs besides the proxy: where to go and how long each network step may take.
struct TestConfig {
    // https://<host 1>/?format=json, https://<host 2>/ip, http://<http host>/ip, in this order.
    std::array<std::string, 3> urls;
    std::chrono::milliseconds limit{10'000};  // connecting, and every wait for an answer
    std::string ca_file;                      // trust anchors in place of the system's (tests)

    // The endpoints from the settings (an empty or missing setting gives the default host).
    static TestConfig from_settings();
    static TestConfig for_hosts(std::string_view https_host_1, std::string_view https_host_2,
                                std::string_view http_host);
};

struct TestResult {
    bool ok = false;
    std::string message;  // fixed texts without translation
    bool operator==(const TestResult&) const = default;
};

// A stored proxy that cannot be handed to the bridge: the text says why.
class ProxyFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class ProxyManager {
public:
    // Type exactly "socks5" runs the SOCKS5 test; every other type the HTTP test.
    static TestResult test_proxy(std::string_view proxy_type, std::string_view host, std::int64_t port,
                                 std::string_view username = {}, std::string_view password = {},
                                 const TestConfig& config = TestConfig::from_settings());
    static TestResult test_http(std::string_view host, std::int64_t port, std::string_view username,
                                std::string_view password, const TestConfig& config = TestConfig::from_settings());
    static TestResult test_socks5(std::string_view host, std::int64_t port, std::string_view username,
                                  std::string_view password, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // {"server": "<type>://<host>:<port>"} plus username and password when the record has a user name.
    // Throws ProxyFormatError for a type other than http/socks5, a host outside [A-Za-z0-9.-] or a port
    // outside 1-65535.
    static Json format_playwright_proxy(const Json& proxy);
    // "<name> (<TYPE> <host>:<port>)", or without the name and parentheses when the name is empty.
    static std::string format_display(const Json& proxy);

    // Tests the stored proxy and writes status ("active"/"failed") and last_tested on its row.
    // A failure of the store reaches the caller.
    static TestResult test_and_update(std::int64_t proxy_id, const TestConfig& config = TestConfig::from_settings());
};

namespace detail {
// Why host and port cannot be put into an address, or "" when they can.
std::string endpoint_problem(std::string_view host, std::int64_t port);
}  // namespace detail

}  // namespace qv::proxy_manager
