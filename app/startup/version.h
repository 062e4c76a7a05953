#pragma once
// The vendor's version endpoint: the address, the version comparison and what a reply means.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::startup {

inline constexpr std::string_view VERSION_PATH = "/yonetim/api/version_check.php";
// The settings that name the vendor web host and the resolver of the quick connectivity probe.
inline constexpr std::string_view VENDOR_HOST_SETTING = "vendor_host";
inline constexpr std::string_view PROBE_HOST_SETTING = "dns_probe_host";

// A version as a list of numbers: trimmed, leading "v"/"V" removed, split at "."; empty when a part is
// no integer; trailing zero parts dropped while more than one part remains ("7.1.0" equals "7.1").
// Lists compare element by element, a prefix being lower; the empty list is lower than every version.
std::vector<long long> vt(std::string_view text);
// True when `latest` is not empty and compares above `current`.
bool is_newer(std::string_view latest, std::string_view current);

// The version the splash shows and compares: APP_VERSION, or "7.0" when that is lower or unreadable.
std::string app_version();

// The vendor host as a base address without a trailing "/": a bare "host" or "host:port" gets "https://".
// Empty when the host is empty.
std::string vendor_base_url(std::string_view host);
// The base address followed by `path`; empty when the host is empty.
std::string vendor_url(std::string_view host, std::string_view path);
// The `vendor_host` setting (empty when unset).
std::string vendor_host();
// The resolver address of the quick connectivity probe: the `dns_probe_host` setting, else the default.
std::string probe_host();

// The text itself (trimmed) when it is an absolute http or https address with a host and no blanks or
// control characters; none otherwise, so an address from the network is never opened as anything else.
std::optional<std::string> web_url(std::string_view text);

struct VersionReply {
    enum class Kind {
        failed,      // no reply: network, status (where tested) or a body that is not JSON
        not_object,  // JSON, but not an object
        refused,     // an object whose `success` is not truthy
        ok,
    };
    Kind kind = Kind::failed;
    std::string latest;                        // `latest_version` as trimmed text; empty when missing
    std::string changelog;                     // empty when missing
    std::optional<std::string> download_url;   // only a valid http/https address
    std::string error;                         // what failed, for the log
};

// Reads a reply body.
VersionReply read_version_reply(std::string_view body);

struct FetchOptions {
    std::chrono::milliseconds timeout{10'000};
    bool require_ok_status = false;  // an HTTP error status then counts as a failure
    std::string ca_file;             // trust anchors instead of the system store (tests)
};
// GETs `url` and reads the reply; an empty url is a failure. Never throws.
VersionReply fetch_version(const std::string& url, const FetchOptions& options) noexcept;

}  // namespace qv::startup
