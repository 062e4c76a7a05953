#pragma once
// The function table of the client library: the one thing the library exports, through the C entry point
// `qv_client_table`. The program loads the library at run time and calls everything through this table.
//
// The entries pass C++ values (std::string, Json, ...), so the library and the program must be built by the
// same compiler from the same headers; exceptions thrown through an entry are standard library types.
// Compatibility rule: entries are only ever appended (which grows `size`); any other change bumps
// TABLE_VERSION. A loader accepts a table of its own version whose size covers the entries it knows.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/api.h"
#include "client/classify.h"
#include "client/keys.h"
#include "client/media.h"
#include "client/readers.h"
#include "client/response.h"
#include "client/templates.h"
#include "client/webhook.h"

namespace qv::client {

inline constexpr std::uint32_t TABLE_VERSION = 1;
inline constexpr const char* TABLE_ENTRY_POINT = "qv_client_table";

struct Table {
    std::uint32_t size;     // sizeof(Table) in the library that filled it
    std::uint32_t version;  // TABLE_VERSION of that library

    // Response record (ApiResponse's derived properties).
    bool (*ok)(const ApiResponse&);
    Json (*error)(const ApiResponse&);
    std::string (*code)(const ApiResponse&);
    std::string (*message)(const ApiResponse&);
    std::string (*field_name)(const ApiResponse&);
    std::optional<std::int64_t> (*meta_code)(const ApiResponse&);
    std::optional<bool> (*retryable)(const ApiResponse&);
    std::optional<double> (*retry_after)(const ApiResponse&);
    std::string (*request_id)(const ApiResponse&);
    bool (*replay)(const ApiResponse&);
    bool (*test_mode)(const ApiResponse&);
    std::string (*describe)(const ApiResponse&);
    std::optional<std::string> (*hget)(const Headers&, std::string_view name);

    // Classification of a send reply.
    Verdict (*classify)(const ApiResponse&);
    std::string_view (*action_name)(Action);

    // Keys and tiers.
    std::string (*network_kind)(const NetworkFailure&);
    std::string (*key_fingerprint)(std::string_view key);
    bool (*valid_key)(std::string_view key);
    bool (*is_test_key)(std::string_view key);
    std::string (*mask_key)(std::string_view key);
    std::optional<std::int64_t> (*tier_to_cap)(const Json& tier);

    // Body readers.
    std::optional<std::string> (*extract_wamid)(const Json& body);
    Json (*extract_list)(const Json& body, std::span<const std::string_view> keys);
    Json (*next_cursor)(const Json& body);
    std::optional<double> (*extract_balance)(const Json& body);
    Json (*extract_numbers)(const Json& body);
    BulkResult (*bulk_result)(const Json& body);

    // Templates.
    std::vector<int> (*placeholders)(std::string_view text);
    Json (*parse_template)(const Json& tpl);
    std::string (*render_text)(std::string_view text, const std::vector<std::string>& values);
    Json (*build_components)(const Json& params, const Json& header_media);

    // Header media (the rules themselves are the constants HEADER_MEDIA_RULES).
    std::optional<std::string> (*check_header_file)(std::string_view kind, const std::filesystem::path& path);
    Json (*auto_header_media)(const Json& tpl, std::string_view kind);

    // Webhook signatures.
    std::string (*sign_webhook)(std::string_view secret, std::string_view body, std::string_view timestamp);
    bool (*verify_webhook_signature)(std::string_view secret, std::string_view body, std::string_view signature,
                                     std::string_view timestamp, const VerifyOptions& options);

    // The gateway client. Its operations are virtual: the program calls them on the instance made here.
    // Throws std::invalid_argument("invalid api key format") as the constructor does.
    std::shared_ptr<QVApi> (*make_api)(std::string_view key, std::string_view base_url, double timeout,
                                       std::shared_ptr<Session> session, Clock* clock, WarningSink warn);
};

}  // namespace qv::client

#if defined(_WIN32)
#define QV_CLIENT_EXPORT __declspec(dllexport)
#else
#define QV_CLIENT_EXPORT __attribute__((visibility("default")))
#endif

// The library's entry point: its table, filled once and never changed. Looked up by name at run time.
extern "C" QV_CLIENT_EXPORT const qv::client::Table* qv_client_table();
