// Operations that change something at the gateway: sends, the header-media upload, contacts, webhooks.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/common/pytext.h"
#include "client/api.h"
#include "client/values.h"

namespace qv::client {

namespace {

// The most characters kept of biz_opaque_callback_data, through pytext::left.
constexpr std::size_t kOpaqueChars = 512;
// The least timeout, in seconds, that an upload gets.
constexpr double kUploadTimeout = 120.0;

// Every send body starts with these three keys; the caller adds the part named by type.
Json message_head(std::string_view pnid, std::string_view to, std::string_view type) {
    Json body = Json::object();
    body["phone_number_id"] = pnid;
    body["to"] = to;
    body["type"] = type;
    return body;
}

// Lets unique_ptr close the file on every return path of read_bytes.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The whole file, or the operating system's reason why it cannot be read.
std::string read_bytes(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    // Directories are reported before fopen with the standard is_a_directory text. An error from
    // the is_directory query itself is ignored and the open is tried anyway.
    if (std::filesystem::is_directory(path, ec)) {
        error = std::make_error_code(std::errc::is_a_directory).message() + ": '" + path.string() + "'";
        return {};
    }
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        // `error` is written only on failure, so callers pass it empty and test it afterwards.
        error = std::string(std::strerror(errno)) + ": '" + path.string() + "'";
        return {};
    }
    std::string bytes;
    char buffer[1 << 16];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, got);
    if (std::ferror(file.get())) {
        error = std::string(std::strerror(errno)) + ": '" + path.string() + "'";
        return {};
    }
    return bytes;
}

}  // namespace

ApiResponse QVApi::send_message(const Json& body, std::string_view idem) {
    if (!body.is_object()) throw std::invalid_argument("message body must be a JSON object");
    return req("POST", "/messages", {.json = body, .idem = std::string(idem)});
}

ApiResponse QVApi::send_template(std::string_view pnid, std::string_view to, std::string_view name,
                                 std::string_view lang, const Json& components, std::string_view idem,
                                 const Json& biz_opaque) {
    Json body = message_head(pnid, to, "template");
    Json tpl = Json::object();
    tpl["name"] = name;
    tpl["language"] = Json{{"code", lang}};
    // Components are sent only as a non-empty list; anything else becomes an empty list.
    tpl["components"] = components.is_array() && !components.empty() ? components : Json::array();
    body["template"] = std::move(tpl);
    // A set value is turned into text and cut to kOpaqueChars characters; an unset one leaves the
    // key out.
    if (is_set(biz_opaque)) body["biz_opaque_callback_data"] = pytext::left(text_of(biz_opaque), kOpaqueChars);
    return send_message(body, idem);
}

ApiResponse QVApi::send_text(std::string_view pnid, std::string_view to, std::string_view text,
                             std::string_view idem) {
    Json body = message_head(pnid, to, "text");
    body["text"] = Json{{"body", text}};
    return send_message(body, idem);
}

ApiResponse QVApi::send_media(std::string_view pnid, std::string_view to, std::string_view kind, const Json& media,
                              std::string_view idem) {
    if (!media.is_object()) throw std::invalid_argument("media must be a JSON object");
    Json body = message_head(pnid, to, kind);
    // The media map goes under the key named by kind, matching the type field: kind "image" gives
    // {"type": "image", "image": {...}}.
    body[std::string(kind)] = media;
    return send_message(body, idem);
}

ApiResponse QVApi::upload_media(std::string_view pnid, const std::filesystem::path& path, std::string_view mime) {
    std::string type(mime);
    // The type comes from the explicit mime, else media_type_of on the file name, else
    // application/octet-stream.
    if (type.empty()) type = media_type_of(path.filename().string());
    if (type.empty()) type = "application/octet-stream";

    std::string error;
    std::string content = read_bytes(path, error);
    // A file that cannot be read yields a status-0 reply of kind "connect" instead of a throw, so
    // callers handle it like a network failure that sent nothing.
    if (!error.empty()) {
        return ApiResponse{.status = 0, .method = "POST", .path = "/media", .network_error = error,
                           .network_kind = "connect"};
    }
    RequestOptions options;
    options.data = {{"phone_number_id", std::string(pnid)}};
    options.files.push_back({"file", path.filename().string(), std::move(type), std::move(content)});
    // The client's timeout is raised to at least 120 seconds: a 30-second client gets 120, and a
    // 300-second one keeps 300.
    options.timeout = std::max(timeout(), kUploadTimeout);
    return req("POST", "/media", options);
}

ApiResponse QVApi::bulk_contacts(const Json& rows, const Json& skip_duplicates, std::string_view country_code) {
    Json body = Json::object();
    body["contacts"] = rows;
    // skip_duplicates is reduced to whether it is set, so it is always sent as a boolean.
    body["skip_duplicates"] = is_set(skip_duplicates);
    // country_code is sent only when non-empty.
    if (!country_code.empty()) body["country_code"] = country_code;
    return req("POST", "/contacts/bulk", {.json = std::move(body)});
}

ApiResponse QVApi::list_webhooks() { return req("GET", "/webhooks"); }

ApiResponse QVApi::test_webhook(const Json& wid) {
    const std::optional<std::int64_t> id = to_int(wid);
    // The id goes through to_int; an id it rejects throws with its JSON text, and nothing is sent.
    if (!id) throw std::invalid_argument("webhook id is not a whole number: " + wid.dump());
    return req("POST", "/webhooks/" + std::to_string(*id) + "/test", {.json = Json::object()});
}

}  // namespace qv::client
