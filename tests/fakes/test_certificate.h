#pragma once
// A throw-away certificate authority for TLS tests: its own root, and server certificates it signs.
#include <memory>
#include <string>
#include <string_view>

namespace qv::fakes {

struct CertificatePair {
    std::string cert_pem;
    std::string key_pem;
    std::string chain_pem;  // certificates a server sends after its own (PEM), if any
};

class TestAuthority {
public:
    TestAuthority();  // a fresh root key and certificate
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    // The root certificate to trust (PEM).
    const std::string& ca_pem() const { return root_.cert_pem; }
    // A server certificate for the given subject names, such as "IP:127.0.0.1,DNS:localhost" (none when
    // empty), with the given common name.
    CertificatePair issue(std::string_view subject_alt_names, std::string_view common_name = "test server") const;
    // A certificate for the names that signs itself.
    static CertificatePair self_signed(std::string_view subject_alt_names);
    // A certificate under an impostor root that copies this root's name: the chain looks right by
    // name, but no signature leads to the trusted key.
    CertificatePair forge(std::string_view subject_alt_names) const;

private:
    CertificatePair root_;
};

}  // namespace qv::fakes
