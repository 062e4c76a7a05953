// The library's only exported symbol: the function table.
#include "client/table.h"

namespace qv::client {
namespace {

// The client object is made, and later destroyed, by the library's code, so the program needs no
// link-time dependency on QVApi.
std::shared_ptr<QVApi> make_api(std::string_view key, std::string_view base_url, double timeout,
                                std::shared_ptr<Session> session, Clock* clock, WarningSink warn) {
    return std::make_shared<QVApi>(key, base_url, timeout, std::move(session), clock, std::move(warn));
}

// Turns a member function of ApiResponse into a plain function of the response, so each getter
// fits a function-pointer slot; e.g. read<&ApiResponse::ok>(r) returns r.ok().
template <auto Property>
auto read(const ApiResponse& response) {
    return (response.*Property)();
}

// A constexpr table with static storage, so its address stays valid while the library is loaded.
// `size` lets a loader refuse a table shorter than its own Table. The cast on extract_list picks
// the one overload that takes a span of keys.
constexpr Table TABLE = {
    .size = sizeof(Table),
    .version = TABLE_VERSION,
    .ok = read<&ApiResponse::ok>,
    .error = read<&ApiResponse::error>,
    .code = read<&ApiResponse::code>,
    .message = read<&ApiResponse::message>,
    .field_name = read<&ApiResponse::field_name>,
    .meta_code = read<&ApiResponse::meta_code>,
    .retryable = read<&ApiResponse::retryable>,
    .retry_after = read<&ApiResponse::retry_after>,
    .request_id = read<&ApiResponse::request_id>,
    .replay = read<&ApiResponse::replay>,
    .test_mode = read<&ApiResponse::test_mode>,
    .describe = read<&ApiResponse::describe>,
    .hget = hget,
    .classify = classify,
    .action_name = action_name,
    .network_kind = network_kind,
    .key_fingerprint = key_fingerprint,
    .valid_key = valid_key,
    .is_test_key = is_test_key,
    .mask_key = mask_key,
    .tier_to_cap = tier_to_cap,
    .extract_wamid = extract_wamid,
    .extract_list = static_cast<Json (*)(const Json&, std::span<const std::string_view>)>(extract_list),
    .next_cursor = next_cursor,
    .extract_balance = extract_balance,
    .extract_numbers = extract_numbers,
    .bulk_result = bulk_result,
    .placeholders = placeholders,
    .parse_template = parse_template,
    .render_text = render_text,
    .build_components = build_components,
    .check_header_file = check_header_file,
    .auto_header_media = auto_header_media,
    .sign_webhook = sign_webhook,
    .verify_webhook_signature = verify_webhook_signature,
    .make_api = make_api,
};

}  // namespace
}  // namespace qv::client

// Returns the same pointer on every call and needs no setup before it.
const qv::client::Table* qv_client_table() {
    return &qv::client::TABLE;
}
