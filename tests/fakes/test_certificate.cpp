/*
 * Builds throw-away X.509 certificates with OpenSSL from P-256 keys, with unique_ptr deleters
 * freeing keys, certificates and memory BIOs, and every failure thrown as runtime_error through
 * check. TestAuthority keeps its root only as PEM text. issue() parses the root back and signs a
 * leaf with it, self_signed signs a leaf with the leaf's own key, and forge builds a second root
 * with the same name but a fresh key and signs the leaf with that. Each certificate is valid from
 * an hour before it is made until thirty days after.
 */
#include "fakes/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>

namespace qv::fakes {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // The pointer aims into the BIO's own buffer and is not NUL-terminated, so the size is passed
    // and the bytes are copied before the BIO is freed.
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string key_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher arguments write the key unencrypted, so it can be read back with no
    // passphrase.
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
    return bio_text(bio.get());
}

std::string cert_pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
    return bio_text(bio.get());
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer in the context lets an authority key identifier be taken from the issuer's
    // subject key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension is freed right after.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// An unsigned certificate for `key` named `common_name`, issued by `issuer` (itself when null).
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "new certificate");
    // Version value 2 means X.509 v3, which is needed to carry extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Backdating by 3600 seconds keeps a verifier whose clock is slightly behind from seeing it as
    // not yet valid; the end is 30 days, 2592000 seconds.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                               -1, 0);
    // With no issuer the certificate is self-issued, so its issuer name is its own subject name.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

Key read_key(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(key != nullptr, "read key");
    return key;
}

Cert read_cert(const std::string& pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    check(cert != nullptr, "read certificate");
    return cert;
}

}  // namespace

TestAuthority::TestAuthority() {
    Key key = new_key();
    Cert cert = make_cert(key.get(), "Quorvane test root", nullptr, 1);
    add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // The "hash" identifier is what a leaf's "keyid" authority key identifier copies from this
    // root.
    add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    // Signing comes after the extensions are added, because the signature covers them.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign root");
    root_ = {cert_pem(cert.get()), key_pem(key.get()), {}};
}

TestAuthority::~TestAuthority() = default;

CertificatePair TestAuthority::issue(std::string_view subject_alt_names, std::string_view common_name) const {
    // The root is parsed back from PEM on every call, which keeps issue() const; each issued leaf
    // gets serial 2.
    Key root_key = read_key(root_.key_pem);
    Cert root = read_cert(root_.cert_pem);
    Key key = new_key();
    Cert cert = make_cert(key.get(), std::string(common_name).c_str(), root.get(), 2);
    add_extension(cert.get(), root.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), root.get(), NID_ext_key_usage, "serverAuth");
    // When the names are empty, no subjectAltName extension is added at all.
    if (!subject_alt_names.empty())
        add_extension(cert.get(), root.get(), NID_subject_alt_name, std::string(subject_alt_names).c_str());
    add_extension(cert.get(), root.get(), NID_authority_key_identifier, "keyid");
    check(X509_sign(cert.get(), root_key.get(), EVP_sha256()) > 0, "sign server certificate");
    return {cert_pem(cert.get()), key_pem(key.get()), {}};
}

CertificatePair TestAuthority::self_signed(std::string_view subject_alt_names) {
    Key key = new_key();
    Cert cert = make_cert(key.get(), "test server", nullptr, 3);
    add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), cert.get(), NID_subject_alt_name, std::string(subject_alt_names).c_str());
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign self-signed certificate");
    return {cert_pem(cert.get()), key_pem(key.get()), {}};
}

CertificatePair TestAuthority::forge(std::string_view subject_alt_names) const {
    // The impostor root: the trusted root's name and extensions, a key of its own.
    Key impostor_key = new_key();
    // The impostor has the real root's common name and serial 1, so it matches by name, but its
    // key is different and the real root's signature check on the leaf fails.
    Cert impostor = make_cert(impostor_key.get(), "Quorvane test root", nullptr, 1);
    add_extension(impostor.get(), impostor.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(impostor.get(), impostor.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(impostor.get(), impostor.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(impostor.get(), impostor_key.get(), EVP_sha256()) > 0, "sign impostor root");
    Key key = new_key();
    Cert cert = make_cert(key.get(), "test server", impostor.get(), 2);
    add_extension(cert.get(), impostor.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), impostor.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), impostor.get(), NID_subject_alt_name, std::string(subject_alt_names).c_str());
    check(X509_sign(cert.get(), impostor_key.get(), EVP_sha256()) > 0, "sign forged certificate");
    // chain_pem carries the impostor root so that a server can send the whole false chain.
    return {cert_pem(cert.get()), key_pem(key.get()), cert_pem(impostor.get())};
}

}  // namespace qv::fakes
