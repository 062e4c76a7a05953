#pragma once
// What goes over the wire to the vendor's push endpoint: the request body with its twelve-field business
// records, the reading of a reply, and the server-requested wait.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"

namespace qv::remote_sync {

inline constexpr std::string_view PUSH_PATH = "/yonetim/api/push_data.php";

// The push endpoint on the vendor host; a host without a scheme means HTTPS. Empty when no host is set.
std::string push_url(std::string_view vendor_host);

// One business as sent: twelve fields in a fixed order, texts cut in code points, raw_data never.
Json push_record(const Json& record);

// What every batch of a pass carries besides its records.
struct BodyHeader {
    std::string account_key;
    std::string machine_id;
    std::string session_name;
    std::string client_version;
    Json keywords = Json::array();
    Json cities = Json::array();
};

// The request body: the header's fields, then `businesses` with the records turned into push records.
std::string request_body(const BodyHeader& header, const std::vector<Json>& records);

// The reply's Retry-After read as a number of seconds and kept between 0 and `cap`; nothing for a date or
// any other text.
std::optional<std::chrono::milliseconds> retry_after(std::string_view header, std::chrono::milliseconds cap);

// A reply's counts; a missing or non-numeric count is 0.
std::int64_t reply_count(const Json& reply, std::string_view key);

}  // namespace qv::remote_sync
