#pragma once
// A WhatsApp gateway on 127.0.0.1 for tests: the API under /wa with bearer keys, every endpoint the client
// uses with its request and reply fields, idempotent sends (replay, 409 while in progress, 422 for another
// body under a used key), per-bucket rate limits with X-RateLimit headers and 429, cursor paging, multipart
// uploads, and ways to inject canned replies, held (slow) replies and TLS with a given certificate.
//
// Time (rate windows, expiry stamps) comes from the given clock, so tests can share a ManualClock with the
// client. Every handler runs under one lock except while a request is held.
#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/common/clock.h"
#include "app/common/pyjson.h"

namespace qv::fakes {

inline constexpr const char* GATEWAY_LIVE_KEY = "qvk_live_fake0123456789";
inline constexpr const char* GATEWAY_TEST_KEY = "qvk_test_fake0123456789";

// One request as the gateway received it.
struct GatewayRequest {
    std::string method;
    std::string path;   // as received (with the /wa prefix), without the query
    std::string query;  // the raw query text, in the order sent ("" when none)
    httplib::Headers headers;
    std::string body;   // empty for multipart bodies: see `parts`
    std::vector<httplib::MultipartFormData> parts;

    std::string header(const std::string& name) const;  // "" when absent
    bool has_header(const std::string& name) const;
    // Decoded query parameters in the order sent.
    std::vector<std::pair<std::string, std::string>> params() const;
    qv::Json json() const;  // the body parsed; null when it is not JSON
};

// A reply given instead of the endpoint's own: exactly this status, body text and headers.
struct CannedReply {
    int status = 200;
    std::string body = "{}";
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string content_type = "application/json";
};

struct GatewayUpload {
    std::string phone_number_id;
    std::string filename;
    std::string content_type;
    std::string content;
    std::string media_id;
};

class FakeGateway {
public:
    struct Options {
        std::vector<std::string> keys = {GATEWAY_LIVE_KEY, GATEWAY_TEST_KEY};
        // Serve TLS with this certificate and key (PEM) instead of plain HTTP.
        std::optional<std::pair<std::string, std::string>> tls{};
        Clock* clock = nullptr;  // the system clock when null
    };

    FakeGateway();
    explicit FakeGateway(Options options);
    ~FakeGateway();  // releases held requests, stops the server
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    // "http://127.0.0.1:<port>/wa" (https with TLS).
    std::string base_url() const;
    int port() const { return port_; }

    // The account's data, which the endpoints read and change: "user", "balance", "numbers", "templates",
    // "opted_out", "messages" (the message log), "contacts", "webhooks". Filled with a small account.
    qv::Json state() const;
    void edit_state(const std::function<void(qv::Json&)>& edit);
    std::vector<GatewayUpload> uploads() const;

    // Every request received so far, in arrival order.
    std::vector<GatewayRequest> requests() const;
    std::size_t request_count() const;

    // Bucket limits ("send", "read", "media", "general"): `limit` requests per window of `window` seconds,
    // the window starting at the bucket's first request. Default: 1000 per 60 s in every bucket.
    void set_rate(const std::string& bucket, std::int64_t limit, double window);
    // Sends no X-RateLimit headers and never refuses for rate (the default is to send them).
    void set_rate_headers(bool on);
    // Page size cap of the paged endpoints (the client's `limit` is honoured below it).
    void set_page_cap(std::size_t cap);
    // Paged replies put `next_cursor` inside a `paging` map instead of at the top level, and leave out
    // `has_more`.
    void set_cursor_in_paging(bool on);

    // The next request to `method` `path` (below /wa) gets `reply`; queued replies are used in order.
    void script(const std::string& method, const std::string& path, CannedReply reply);
    // Requests to `method` `path` wait (a slow reply) until let_through() gives them their turn, release()
    // or the gateway's end.
    void hold(const std::string& method, const std::string& path);
    // The next `count` requests that meet a hold go on while the holds stay in: those waiting first, in the
    // order they came, then the next ones to come. Every hold shares one queue.
    void let_through(std::size_t count = 1);
    // Clears every hold (and turns given but not yet taken) and lets every waiting request go.
    void release();
    // Blocks until `count` requests are waiting in a hold.
    void wait_until_held(std::size_t count);
    // Requests waiting in a hold now.
    std::size_t held() const;
    // Requests that met a hold and have gone on since the gateway started, whatever let them.
    std::size_t passed() const;
    // The next send that carries an idempotency key is carried out (logged, charged, its key's result kept),
    // but its answer is held back until that key is sent again: the sender, which gave up waiting, never
    // receives it and learns the outcome only from the replay.
    void lose_next_send_answer();

private:
    struct Bucket {
        std::int64_t limit = 1000;
        double window = 60.0;
        std::int64_t used = 0;
        double reset = 0.0;  // end of the current window; 0: no window yet
    };
    struct Idempotent {
        std::string body{};  // the request body it was made with
        bool done = false;
        int status = 0;
        std::string reply{};
    };

    void handle(const httplib::Request& request, httplib::Response& response);
    void route(const GatewayRequest& seen, const std::string& key, httplib::Response& response,
               std::unique_lock<std::mutex>& lock);
    void send_message(const GatewayRequest& seen, const std::string& key, httplib::Response& response,
                      std::unique_lock<std::mutex>& lock);
    void wait_if_held(const GatewayRequest& seen, std::unique_lock<std::mutex>& lock);
    bool take_rate(const std::string& bucket, httplib::Response& response);
    double now() const;

    Options options_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    qv::Json state_;
    std::vector<GatewayUpload> uploads_;
    std::vector<GatewayRequest> requests_;
    std::map<std::string, Bucket> buckets_;
    bool rate_headers_ = true;
    std::size_t page_cap_ = 500;
    bool cursor_in_paging_ = false;
    std::map<std::pair<std::string, std::string>, std::deque<CannedReply>> scripted_;
    std::vector<std::pair<std::string, std::string>> holds_;
    std::size_t held_ = 0;
    std::size_t passed_ = 0;
    std::uint64_t turns_taken_ = 0;  // every request that met a hold takes the next turn
    std::uint64_t turns_given_ = 0;  // turns below this one go on
    bool closing_ = false;
    std::size_t answers_to_lose_ = 0;
    std::map<std::string, Idempotent> idempotency_;
    std::uint64_t next_id_ = 1;
};

}  // namespace qv::fakes
