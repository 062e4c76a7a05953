#pragma once
// A throw-away certificate authority for TLS tests: its own root, and server certificates it signs.
#include <memory>
#include <string>
#include <string_view>

namespace qv::fakes {

struct CertificatePair {
    std::string cert_pem;
    std::string key_pem;
};

class TestAuthority {
public:
    TestAuthority();  // a fresh root key and certificate
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // The root certificate to trust (PEM).
    const std::string& ca_pem() const { return root_.cert_pem; }
    // A server certificate for the given subject names, such as "IP:127.0.0.1,DNS:localhost".
    CertificatePair issue(std::string_view subject_alt_names) const;

private:
    CertificatePair root_;
};

}  // namespace qv::fakes
