#pragma once
// The vendor AI endpoints on loopback. Every request's signature is checked with the fake's own key
// (a bad one gets 403 "BAD_SIGNATURE"); answers come from a script, one per request.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "fakes/loopback_server.h"

namespace qv::fakes {

class FakeVendorAi {
public:
    struct Answer {
        int status = 200;
        std::string body = R"({"success": true})";
        std::chrono::milliseconds delay{0};  // before answering: a slow service
        std::string content_type = "application/json";
    };
    struct Seen {
        std::string path;
        std::string user_agent, content_type, accept, connection;
        std::string body;  // as sent
        Json envelope;     // parsed body (null when it was not JSON)
        bool signature_ok = false;
    };

    static constexpr const char* TEST_KEY = "test_signing_key_for_loopback_only_0123456789_abcdefghij";

    explicit FakeVendorAi(std::string signing_key = TEST_KEY);
    ~FakeVendorAi();

    // Answers for the next requests, in order; once used up, 200 {"success": true}.
    void script(std::vector<Answer> answers);
    // Forgets the script and the requests seen, and lets delayed answers go at once.
    void reset();
    std::vector<Seen> seen() const;
    std::string host() const { return server_.url(); }

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    std::string key_;
    mutable std::mutex mutex_;
    std::condition_variable closing_;
    bool closed_ = false;
    unsigned generation_ = 0;
    std::deque<Answer> script_;
    std::vector<Seen> seen_;
    LoopbackServer server_;  // last: stopped first, while the members its handlers use still live
};

}  // namespace qv::fakes
