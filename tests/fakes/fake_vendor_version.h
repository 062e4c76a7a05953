#pragma once
// The vendor's version endpoint on loopback: answers GET /yonetim/api/version_check.php with a
// configurable status and body, and counts the requests.
#include <atomic>
#include <mutex>
#include <string>

#include "fakes/loopback_server.h"

namespace qv::fakes {

class FakeVendorVersion {
public:
    FakeVendorVersion();

    // The reply of every following request.
    void reply(std::string body, int status = 200);
    // The vendor host as the `vendor_host` setting holds it ("http://127.0.0.1:<port>").
    std::string host() const { return server_.url(); }
    // The endpoint's full address.
    std::string version_url() const;
    int hits() const { return hits_.load(); }

private:
    LoopbackServer server_;
    std::mutex mu_;
    std::string body_ = "{}";
    int status_ = 200;
    std::atomic<int> hits_{0};
};

}  // namespace qv::fakes
