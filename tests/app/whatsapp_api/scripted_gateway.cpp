#include "scripted_gateway.h"

#include "client/loader.h"
#include "qv_test_paths.h"

namespace qv::whatsapp_api::test {

ApiResponse reply(int status, Json body) {
    ApiResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Builds a failed response whose error uses `code` as both code and message; keys from `extra` are
// added or overwrite these.
ApiResponse error_reply(int status, const std::string& code, Json extra) {
    Json error = {{"code", code}, {"message", code}};
    for (auto& [k, v] : extra.items()) error[k] = v;
    return reply(status, Json{{"ok", false}, {"error", std::move(error)}});
}

// The base client gets a loopback address on port 9, the test clock and a callback that discards
// its string argument. The clock is also kept to stamp calls.
ScriptedGateway::ScriptedGateway(Clock& clock, const std::string& key)
    : client::QVApi(key, "http://127.0.0.1:9/wa", 30.0, nullptr, &clock, [](const std::string&) {}), clock_(clock) {}

// Replies for the same name are handed out first in, first out, one per matching call.
void ScriptedGateway::queue(const std::string& op, ApiResponse response) {
    std::lock_guard lock(mutex_);
    by_op_[op].push_back(std::move(response));
}
void ScriptedGateway::queue_phone(const std::string& phone, ApiResponse response) {
    std::lock_guard lock(mutex_);
    by_phone_[phone].push_back(std::move(response));
}
void ScriptedGateway::queue_key(const std::string& key, ApiResponse response) {
    std::lock_guard lock(mutex_);
    by_key_[key].push_back(std::move(response));
}
// Registering a script for an operation replaces any earlier script for it.
void ScriptedGateway::on(const std::string& op, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[op] = std::move(script);
}
void ScriptedGateway::set_messages(const std::string& pnid, Json records) {
    std::lock_guard lock(mutex_);
    messages_[pnid] = std::move(records);
}
void ScriptedGateway::fail_messages(const std::string& pnid, ApiResponse failure) {
    std::lock_guard lock(mutex_);
    message_failures_[pnid] = std::move(failure);
}
// The failing page index counts from 0 over the pages given here.
void ScriptedGateway::set_optouts(std::vector<Json> pages, std::optional<std::size_t> failing_page) {
    std::lock_guard lock(mutex_);
    optout_pages_ = std::move(pages);
    failing_optout_page_ = failing_page;
}

// An empty op returns the whole call log in call order.
std::vector<ScriptedGateway::Call> ScriptedGateway::calls(const std::string& op) const {
    std::lock_guard lock(mutex_);
    if (op.empty()) return calls_;
    std::vector<Call> out;
    for (const Call& c : calls_)
        if (c.op == op) out.push_back(c);
    return out;
}

// The call is logged before any reply is looked up, so calls answered by the defaults are logged
// too. An empty key or phone never matches a queue. The script is copied under the lock and run
// after it is released, so a script can itself use the gateway's locked methods.
std::optional<ApiResponse> ScriptedGateway::answer(Call call, const std::string& phone) {
    call.at = clock_.now();
    Script script;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        auto take = [](std::map<std::string, std::deque<ApiResponse>>& queues,
                       const std::string& name) -> std::optional<ApiResponse> {
            auto it = queues.find(name);
            if (name.empty() || it == queues.end() || it->second.empty()) return std::nullopt;
            ApiResponse r = std::move(it->second.front());
            it->second.pop_front();
            return r;
        };
        if (auto r = take(by_key_, call.key)) return r;
        if (auto r = take(by_phone_, phone)) return r;
        if (auto r = take(by_op_, call.op)) return r;
        if (auto it = scripts_.find(call.op); it != scripts_.end()) script = it->second;
    }
    if (script) return script(call);
    return std::nullopt;
}

ApiResponse ScriptedGateway::balance() {
    if (auto r = answer({"balance", {}, {}, {}})) return *r;
    return reply(200, Json{{"ok", true}, {"balance", balance_value}});
}

ApiResponse ScriptedGateway::numbers(std::string_view status) {
    if (auto r = answer({"numbers", {}, {}, Json{{"status", status}}})) return *r;
    return reply(200, Json{{"ok", true}, {"numbers", Json::array()}});
}

ApiResponse ScriptedGateway::send_message(const Json& body, std::string_view idem) {
    // The recipient's "to" field selects the per-phone queue; a body without it uses "", which
    // matches no phone queue.
    const std::string to = body.is_object() && body.contains("to") ? body["to"].get<std::string>() : "";
    if (auto r = answer({"send", {}, std::string(idem), body}, to)) return *r;
    std::lock_guard lock(mutex_);
    // Message ids and media ids share one counter, so each generated id within a gateway is
    // unique.
    const std::string wamid = "wamid.S" + std::to_string(next_id_++);
    return reply(200, Json{{"ok", true}, {"wamid", wamid}, {"credits_used", 1.0}, {"balance", balance_value}});
}

ApiResponse ScriptedGateway::upload_media(std::string_view pnid, const std::filesystem::path& path, std::string_view) {
    if (auto r = answer({"upload", {}, {}, Json{{"pnid", pnid}, {"path", path.string()}}})) return *r;
    std::lock_guard lock(mutex_);
    return reply(200, Json{{"ok", true}, {"media_id", "media-" + std::to_string(next_id_++)}});
}

// The scripted answer here only logs the call; its result is ignored. Pages are joined in order.
// If the failing index is reached, the earlier pages' items are kept and the last response is a
// 500 error. With no pages, the last response is an empty success.
client::Paged ScriptedGateway::opted_out_all(const Json& since, std::int64_t, std::stop_token) {
    answer({"optouts", {}, {}, Json{{"since", since}}});
    std::lock_guard lock(mutex_);
    client::Paged paged;
    for (std::size_t i = 0; i < optout_pages_.size(); ++i) {
        if (failing_optout_page_ == i) {
            paged.last = error_reply(500, "server_error");
            return paged;
        }
        for (const Json& item : optout_pages_[i]) paged.items.push_back(item);
        paged.last = reply(200, Json{{"ok", true}, {"contacts", optout_pages_[i]}});
    }
    if (!paged.last) paged.last = reply(200, Json{{"ok", true}, {"contacts", Json::array()}});
    return paged;
}

client::Paged ScriptedGateway::messages_all(const Json& pnid, const Json& since, std::int64_t, std::stop_token) {
    // A non-string number id is turned into its JSON text so it can be used as a map key.
    const std::string number = pnid.is_string() ? pnid.get<std::string>() : pnid.dump();
    answer({"messages", {}, {}, Json{{"pnid", number}, {"since", since}}});
    std::lock_guard lock(mutex_);
    client::Paged paged;
    // A registered failure for this number replaces any set messages.
    if (auto it = message_failures_.find(number); it != message_failures_.end()) {
        paged.last = it->second;
        return paged;
    }
    if (auto it = messages_.find(number); it != messages_.end()) paged.items = it->second;
    paged.last = reply(200, Json{{"ok", true}, {"data", paged.items}});
    return paged;
}

const client::Table& client_table() {
    // The library is loaded once per process, on first use, and shared by every scripted gateway.
    static const client::Library library{QV_CLIENT_LIBRARY};  // as the program loads it
    return library.table();
}

// The same shared gateway object is returned to the test and held by the engine gateway, so
// replies queued through the handle reach the engine's calls.
ScriptedHandle scripted(Clock& clock, const std::string& key) {
    auto api = std::make_shared<ScriptedGateway>(clock, key);
    return {api, engine::Gateway{&client_table(), api}};
}

}  // namespace qv::whatsapp_api::test
