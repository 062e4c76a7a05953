/*
 * Checks that `certificate_names_host` matches a host typed with its own letters against a
 * certificate that names it in the ASCII (xn--) form. The name can come from a DNS subject
 * alternative name or, when the certificate lists no names, from its common name. For each case
 * the test authority issues a certificate, `der_of` turns its PEM into DER, and the verdict is
 * compared with the expected one. The cases cover letter case, a single trailing dot, a wildcard
 * that spans exactly one label, and a common name that is ignored once names are listed. Hosts
 * that have no ASCII form, such as an empty label, a space or broken UTF-8, are refused.
 */
#include "app/email_manager/cert_host.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "fakes/test_certificate.h"

namespace qv::email {
namespace {

// Parses the PEM with OpenSSL and re-encodes it as DER. It returns an empty string when the PEM
// does not parse, and the loop's ASSERT_FALSE then stops the test.
std::string der_of(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                    X509_free);
    if (!cert) return {};
    unsigned char* out = nullptr;
    // i2d_X509 allocates the buffer into `out` and returns its length. A non-positive result
    // leaves `der` empty.
    const int len = i2d_X509(cert.get(), &out);
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(len > 0 ? len : 0));
    // `der` holds its own copy of the bytes, so OpenSSL's buffer is released here.
    OPENSSL_free(out);
    return der;
}

// One row of the table: the SAN text handed to `issue`, the common name, the host and the expected
// verdict.
struct IdnaCase {
    const char* san;  // empty: the certificate lists no names
    const char* common_name;
    const char* host;  // as the user typed it
    bool accepted;
};

// Certificates carry an international name in its ASCII (xn--) form; the user types it with its own letters.
TEST(CertificateHost, InternationalNamesAreComparedInTheirAsciiForm) {
    // A single authority signs the certificate for every case.
    const fakes::TestAuthority authority;
    const IdnaCase cases[] = {
        {"DNS:mail.xn--irket-idb.com.tr", "x", "mail.\u015firket.com.tr", true},
        {"DNS:mail.xn--irket-idb.com.tr", "x", "mail.xn--irket-idb.com.tr", true},
        {"DNS:mail.xn--irket-idb.com.tr", "x", "MAIL.\u015eIRKET.COM.TR", true},
        {"DNS:mail.xn--irket-idb.com.tr", "x", "Mail.\u015eirket.Com.Tr", true},
        {"DNS:mail.xn--irket-idb.com.tr", "x", "MAIL.XN--IRKET-IDB.COM.TR", true},
        {"DNS:mail.xn--irket-idb.com.tr", "x", "mail.\u015firket.com.tr.", true},
        {"DNS:mail.xn--irket-idb.com.tr", "x", "mail.xn--irket-idb.com.tr.", true},
        {"DNS:*.xn--irket-idb.com.tr", "x", "mail.\u015firket.com.tr", true},
        {"DNS:*.xn--irket-idb.com.tr", "x", "\u015firket.com.tr", false},
        {"DNS:*.xn--irket-idb.com.tr", "x", "a.mail.\u015firket.com.tr", false},
        {"", "mail.xn--irket-idb.com.tr", "mail.\u015firket.com.tr", true},
        {"DNS:mail.example.com", "mail.xn--irket-idb.com.tr", "mail.\u015firket.com.tr", false},
        // Wrong hosts stay refused.
        {"DNS:mail.xn--irket-idb.com.tr", "x", "mail.sirket.com.tr", false},
        {"DNS:mail.xn--irket-idb.com.tr", "x", "mail.\u015firket.com", false},
        {"DNS:mail.xn--irket-idb.com.tr", "x", "mail.\u011firket.com.tr", false},
        {"DNS:mail.xn--irket-idb.com.tr", "x", "mail.xn--irket-idb.com.tr..", false},
        {"DNS:mail.example.com", "x", "mail.example.com.", true},
        // Names without an ASCII form match nothing.
        {"DNS:mail.xn--irket-idb.com.tr", "x", "mail.\u015firket..com.tr", false},
        {"DNS:mail.xn--irket-idb.com.tr", "x", "mail \u015firket.com.tr", false},
        {"DNS:mail.xn--irket-idb.com.tr", "x", "mail.\xc5\x9f\xff" "irket.com.tr", false},
        {"DNS:mail.xn--irket-idb.com.tr", "x", ".", false},
    };
    for (const IdnaCase& c : cases) {
        // Each case gets a fresh certificate built from its own SAN and common name.
        const std::string der = der_of(authority.issue(c.san, c.common_name).cert_pem);
        ASSERT_FALSE(der.empty());
        EXPECT_EQ(certificate_names_host(der, c.host), c.accepted) << c.host << " against " << c.san << " / "
                                                                   << c.common_name;
    }
}

}  // namespace
}  // namespace qv::email
