#pragma once
// The vendor's push endpoint on loopback. It records every request and answers from a script, one answer
// per request; once the script is used up (or for an answer without its own body) it stores the batch and
// counts each business as inserted or, when (session name, place id) was stored before, as a duplicate.
// An answer with a delay stores first and answers late: longer than the client waits, it is a lost reply.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "fakes/loopback_server.h"
#include "fakes/test_certificate.h"

namespace qv::fakes {

class FakeVendorPush {
public:
    struct Answer {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers{};  // such as Retry-After
        std::optional<std::string> body{};  // none: store the batch and answer with the counts
        std::chrono::milliseconds delay{0};  // before answering
        std::string content_type = "application/json";
    };
    struct Seen {
        std::string content_type;
        std::string body;  // as sent
        Json json;         // parsed (null when not JSON)
        std::size_t answered_before = 0;  // answers already given when this request arrived
        std::size_t businesses() const;
    };

    FakeVendorPush();
    // Serves HTTPS with this certificate.
    explicit FakeVendorPush(const CertificatePair& tls);
    ~FakeVendorPush();  // lets delayed answers go, stops the server

    void script(std::vector<Answer> answers);
    // Answers the requests that wait out their delay now, and later ones without their delay.
    void release_delays();
    // false: requests are counted but their bodies not kept (long runs).
    void keep_requests(bool keep);
    std::vector<Seen> seen() const;
    std::size_t request_count() const;
    std::int64_t inserted() const;
    std::int64_t skipped_duplicates() const;
    // The vendor host setting that reaches this server ("http://127.0.0.1:<port>", https with TLS).
    std::string host() const { return server_.url(); }

private:
    void install();
    void handle(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex mutex_;
    std::condition_variable closing_;
    bool closed_ = false;
    bool released_ = false;
    std::deque<Answer> script_;
    std::vector<Seen> seen_;
    std::set<std::pair<std::string, std::string>> stored_;
    std::int64_t inserted_ = 0;
    std::int64_t skipped_ = 0;
    std::size_t answered_ = 0;
    std::size_t requests_ = 0;
    bool keep_ = true;
    LoopbackServer server_;  // last: stopped first, while the members its handlers use still live
};

}  // namespace qv::fakes
