#pragma once
// The result record of every gateway call, with the facts of one exchange and what is derived from them.
//
// The derived properties are computed on each read from the fields; nothing is cached. They live in the
// library: code that loads the library at run time reads them through its table (client/loader.h).
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::client {

// Reply headers as the server sent them: names in their own letter case, in arrival order.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of header `name`: the entry spelled exactly so, else the first whose name matches ignoring
// letter case; nothing when there is none.
std::optional<std::string> hget(const Headers& headers, std::string_view name);

struct ApiResponse {
    int status = 0;                // HTTP status; 0 when no reply came
    Json body = Json::object();    // the reply's JSON object
    Headers headers{};
    std::string method{};          // "GET" or "POST"
    std::string path{};            // below the base URL, such as "/messages"
    std::string network_error{};   // status 0: what failed, at most 300 characters
    std::string network_kind{};    // status 0: "connect" (certainly not sent) or "ambiguous"

    bool ok() const;
    Json error() const;            // the error object; always a map
    std::string code() const;
    std::string message() const;
    std::string field_name() const;
    std::optional<std::int64_t> meta_code() const;
    std::optional<bool> retryable() const;
    std::optional<double> retry_after() const;  // seconds, never negative
    std::string request_id() const;
    bool replay() const;
    bool test_mode() const;
    // One line for the tab and the campaign store: "HTTP 400 · code · message · field=to · meta_code=1".
    std::string describe() const;

    bool operator==(const ApiResponse&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ApiResponse& response);

}  // namespace qv::client
