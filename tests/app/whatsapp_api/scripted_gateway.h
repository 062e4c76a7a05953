#pragma once
// An in-process gateway for campaign tests: a client whose operations answer from scripts instead of HTTP,
// recording every call with its simulated time, key and body. Replies are chosen per row (idempotency key),
// then per phone, then per operation, then by a default that succeeds.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/whatsapp_api/engine/gateway.h"
#include "client/api.h"
#include "fakes/fake_gateway.h"

namespace qv::whatsapp_api::test {

using client::ApiResponse;

// A reply of `status` with `body`; an error body {ok: false, error: {code, message}} through error_reply.
ApiResponse reply(int status, Json body = Json::object());
ApiResponse error_reply(int status, const std::string& code, Json extra = Json::object());

class ScriptedGateway : public client::QVApi {
public:
    struct Call {
        std::string op;  // "send", "balance", "messages", "optouts", "upload", "numbers"
        std::chrono::system_clock::time_point at;
        std::string key;  // idempotency key of a send
        Json body;        // request body of a send; the arguments of other calls
    };
    using Script = std::function<ApiResponse(const Call&)>;

    explicit ScriptedGateway(Clock& clock, const std::string& key = fakes::GATEWAY_LIVE_KEY);

    // The next calls of `op` get these replies, in order.
    void queue(const std::string& op, ApiResponse response);
    // Sends to this phone, or under this idempotency key, get these replies in order.
    void queue_phone(const std::string& phone, ApiResponse response);
    void queue_key(const std::string& key, ApiResponse response);
    // The reply of every call of `op` without a queued one.
    void on(const std::string& op, Script script);

    // GET /messages of a number lists these records (the whole list on one page), or fails with `failure`.
    void set_messages(const std::string& pnid, Json records);
    void fail_messages(const std::string& pnid, ApiResponse failure);
    // GET /contacts/opted-out: pages of items, each ok unless it is the failing page index.
    void set_optouts(std::vector<Json> pages, std::optional<std::size_t> failing_page = std::nullopt);

    std::vector<Call> calls(const std::string& op = {}) const;
    double balance_value = 100.0;

    // client::QVApi
    ApiResponse balance() override;
    ApiResponse numbers(std::string_view status = "all") override;
    ApiResponse send_message(const Json& body, std::string_view idem = {}) override;
    ApiResponse upload_media(std::string_view pnid, const std::filesystem::path& path,
                             std::string_view mime = {}) override;
    client::Paged opted_out_all(const Json& since = nullptr, std::int64_t max_pages = 200,
                                std::stop_token stop = {}) override;
    client::Paged messages_all(const Json& pnid, const Json& since = nullptr, std::int64_t max_pages = 100,
                               std::stop_token stop = {}) override;

private:
    // Records the call and gives its scripted reply, or nothing for the operation's own default.
    std::optional<ApiResponse> answer(Call call, const std::string& phone = {});

    Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<std::string, std::deque<ApiResponse>> by_op_, by_phone_, by_key_;
    std::map<std::string, Script> scripts_;
    std::map<std::string, Json> messages_;
    std::map<std::string, ApiResponse> message_failures_;
    std::vector<Json> optout_pages_;
    std::optional<std::size_t> failing_optout_page_;
    std::int64_t next_id_ = 1;
};

// A handle of the client library's table (linked in for tests) and a scripted gateway on `clock`.
struct ScriptedHandle {
    std::shared_ptr<ScriptedGateway> api;
    engine::Gateway gw;
};
ScriptedHandle scripted(Clock& clock, const std::string& key = fakes::GATEWAY_LIVE_KEY);

// The function table of the client library as built, loaded once.
const client::Table& client_table();

}  // namespace qv::whatsapp_api::test
