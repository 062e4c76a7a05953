// libFuzzer harness of the certificate host check; not part of the build. By hand, with clang:
//   clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fPIC -I. $(pkg-config --cflags Qt6Core) \
//     tests/fuzz/cert_host_fuzz.cpp app/email_manager/cert_host.cpp $(pkg-config --libs Qt6Core) -lcrypto \
//     -o cert_host_fuzz && ./cert_host_fuzz -max_total_time=300
//
// Input: a mode byte, then a host up to the first line feed, then either DER bytes (mode even) or names
// separated by line feeds that become a certificate's subjectAltName entries and common name (mode odd), so
// that both the certificate reader and the name rules get explored.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/email_manager/cert_host.h"

namespace {

std::string der_with_names(const std::vector<std::string>& names) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    if (!names.empty()) {
        X509_NAME* subject = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(names[0].data()),
                                   static_cast<int>(names[0].size()), -1, 0);
    }
    GENERAL_NAMES* gens = sk_GENERAL_NAME_new_null();
    for (std::size_t i = 1; i < names.size(); ++i) {
        GENERAL_NAME* gen = GENERAL_NAME_new();
        if (!names[i].empty() && names[i][0] == '#') {  // an IP entry: raw 4 or 16 bytes
            ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(ip, reinterpret_cast<const unsigned char*>(names[i].data() + 1),
                                  static_cast<int>(names[i].size() - 1));
            GENERAL_NAME_set0_value(gen, GEN_IPADD, ip);
        } else {
            ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
            ASN1_STRING_set(dns, names[i].data(), static_cast<int>(names[i].size()));
            GENERAL_NAME_set0_value(gen, GEN_DNS, dns);
        }
        sk_GENERAL_NAME_push(gens, gen);
    }
    if (names.size() > 1) X509_add1_ext_i2d(cert, NID_subject_alt_name, gens, 0, X509V3_ADD_DEFAULT);
    GENERAL_NAMES_free(gens);
    // A certificate is written only whole: a key and a signature (one key for the whole run).
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, key, EVP_sha256());
    unsigned char* out = nullptr;
    const int len = i2d_X509(cert, &out);
    std::string der = len > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len)) : "";
    OPENSSL_free(out);
    X509_free(cert);
    return der;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t nl = in.find('\n');
    const std::string_view host = in.substr(0, nl);
    const std::string_view rest = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    if (data[0] % 2 == 0) {
        (void)qv::email::certificate_names_host(rest, host);
        return 0;
    }
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= rest.size() && names.size() < 16) {
        const std::size_t end = rest.find('\n', start);
        names.emplace_back(rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const std::string der = der_with_names(names);
    if (der.empty()) __builtin_trap();  // the harness must build what it tests
    const bool match = qv::email::certificate_names_host(der, host);
    // A listed exact DNS name always matches a host spelled the same (case aside), however the rest is made.
    bool listed_dns = false;
    for (std::size_t i = 1; i < names.size(); ++i) listed_dns = listed_dns || (!names[i].empty() && names[i][0] != '#');
    if (!match && listed_dns && names.size() > 1 && names[1] == host && !host.empty() &&
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") == std::string_view::npos &&
        host.find('.') != std::string_view::npos && host.front() != '.' && host.back() != '.' &&
        host.find("..") == std::string_view::npos && host.find_first_not_of("0123456789.") != std::string_view::npos)
        __builtin_trap();
    return 0;
}
