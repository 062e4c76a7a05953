/*
 * Registers one GET handler that counts each hit, then answers with the status and body last set
 * by reply, read under mu_ so a concurrent reply is seen whole.
 */
#include "fakes/fake_vendor_version.h"

namespace qv::fakes {

namespace {
constexpr const char* VERSION_PATH = "/yonetim/api/version_check.php";
}

FakeVendorVersion::FakeVendorVersion() {
    server_.server().Get(VERSION_PATH, [this](const httplib::Request&, httplib::Response& res) {
        ++hits_;
        std::lock_guard lock(mu_);
        res.status = status_;
        res.set_content(body_, "application/json");
    });
    server_.start();
}

void FakeVendorVersion::reply(std::string body, int status) {
    std::lock_guard lock(mu_);
    body_ = std::move(body);
    status_ = status;
}

std::string FakeVendorVersion::version_url() const { return server_.url(VERSION_PATH); }

}  // namespace qv::fakes
