#pragma once
// Values read from reply bodies in every shape the gateway uses: flat, Meta's own, or wrapped in "data".
// A body of the wrong kind or a missing key never fails: the answer is null, an empty list or a default.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/common/pyjson.h"

namespace qv::client {

// The message id of a send reply: `wamid`, else `messages[0].id` or `.wamid`, else the same inside `data`.
std::optional<std::string> extract_wamid(const Json& body);

// The list under the first of `keys` that holds a list (also an empty one); else an empty list.
Json extract_list(const Json& body, std::span<const std::string_view> keys);
inline Json extract_list(const Json& body, std::initializer_list<std::string_view> keys) {
    return extract_list(body, std::span<const std::string_view>(keys.begin(), keys.size()));
}

// The next page's cursor as the reply holds it (`next_cursor`, else `paging.next_cursor`); null when none.
Json next_cursor(const Json& body);

// The credit balance from `balance`, `credits.balance` or `data.balance`; nothing when none reads as a number.
std::optional<double> extract_balance(const Json& body);

// The sending numbers as records of ten fixed keys, from the list under "numbers", "data" or "phone_numbers".
Json extract_numbers(const Json& body);

struct BulkResult {
    std::int64_t inserted = 0;
    std::int64_t updated = 0;
    std::int64_t skipped = 0;
    Json errors = Json::array();

    bool operator==(const BulkResult&) const = default;
};

// The counts of a bulk contact upload. Throws std::invalid_argument for a count that is no whole number.
BulkResult bulk_result(const Json& body);

}  // namespace qv::client
