#pragma once
// The HTTP client every network module uses: one libcurl easy handle per call, never a throw for a
// network failure (the result record says what went wrong and why).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::http {

// Initialises libcurl for the process. Call once on the main thread before any worker sends a request;
// later calls do nothing.
void global_init();

enum class ErrorKind {
    none,
    timeout,    // connecting, or waiting for data, took longer than allowed
    connect,    // refused, reset or closed connection, proxy failure
    dns,        // host or proxy name not found
    tls,        // handshake, certificate or host-name check failed
    too_large,  // the (decoded) body passed max_body_bytes
    aborted,    // the cancel test said stop
    other,      // anything else: bad URL, too many redirects, undecodable body, file write failure
};
std::string_view kind_name(ErrorKind kind);

// Transfer progress: bytes received so far (a resumed download counts its earlier part) and the total
// expected, 0 while unknown.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;
// Asked often during a transfer; true stops it with ErrorKind::aborted.
using CancelFn = std::function<bool()>;
// Asked before every connection with the numeric address ("203.0.113.5", "2001:db8::1") and port it is
// about to use, after name resolution; false refuses it (no socket is opened) and the request fails
// with ErrorKind::connect unless another address of the host is allowed.
using PeerCheck = std::function<bool(const std::string& address, int port)>;
// Receives the (decoded) body piece by piece with the response's status; false stops the transfer
// with ErrorKind::aborted and keeps the status and headers in the result.
using BodySink = std::function<bool(long status, std::string_view piece)>;

struct Request {
    std::string method = "GET";
    std::string url;                                          // http:// or https:// only
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string body;

    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds idle_timeout{0};   // longest wait for the next data once connected; 0: none
    std::chrono::milliseconds total_timeout{0};  // whole exchange; 0: none

    std::string proxy;  // proxy URL ("http://host:port", "socks5://..."); empty: direct, environment ignored
    // Credentials for the proxy, handed to libcurl apart from the URL so that no character of them needs
    // escaping; Basic authentication, and only when both are set.
    std::string proxy_username;
    std::string proxy_password;
    bool follow_redirects = false;
    int max_redirects = 5;

    // Cap on the body as delivered (after content decoding); 0: no cap.
    std::uint64_t max_body_bytes = 64ull << 20;
    // Sent as Accept-Encoding and decoded transparently; "" offers every encoding libcurl can decode.
    // Disabled when unset.
    bool decode_content = false;
    std::string accept_encoding;

    std::string ca_file;  // trust anchors (PEM) used instead of the system store; checks are never off

    ProgressFn progress;
    CancelFn cancelled;
    PeerCheck allow_peer;  // unset: every address
    BodySink on_body;      // set: the body goes here instead of Result::body
};

struct Result {
    bool ok = false;                            // a whole response arrived (any status)
    long status = 0;                            // the final response's status
    std::map<std::string, std::string> headers;  // the final response's, names lower-cased; repeats joined ", "
    std::string body;
    ErrorKind error = ErrorKind::none;
    std::string message;  // what failed, in libcurl's words; empty when ok
    std::string effective_url;
    bool connected = false;  // a connection was made (false for refusals, name and connect failures)

    bool success() const { return ok && status >= 200 && status < 300; }
    // The header's value, or "" when absent (`name` in lower case).
    std::string header(std::string_view name) const;
};

// Sends the request and collects the response in memory.
Result perform(const Request& request);

struct DownloadResult : Result {
    std::uint64_t file_size = 0;  // bytes in the target after the call
    bool resumed = false;         // the server sent the rest (206) and it was appended
};

// Streams a GET into `target`. With `resume_from` > 0 the first `resume_from` bytes already in `target`
// (fewer when the file is shorter) are kept and only the rest is asked for (Range); a server that
// answers 200 instead sends the whole body, which replaces the file. A non-2xx answer leaves the file as it was and its body in `body`
// (capped at 64 KiB). The file keeps what arrived when the transfer fails; the caller decides.
DownloadResult download(const Request& request, const std::filesystem::path& target, std::uint64_t resume_from = 0);

}  // namespace qv::http
