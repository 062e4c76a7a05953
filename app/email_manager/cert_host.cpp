/*
 * Checks a server certificate's names against a host with OpenSSL, after the TLS handshake. The
 * DER bytes are parsed, lists_dns_or_ip decides whether subjectAltName holds DNS or IP entries,
 * and that choice switches the subject common name on or off. A host that parses as an IP literal
 * is matched as an IP; any other host is first turned into its ASCII form by ascii_host. Each
 * OpenSSL object is held by a unique_ptr with its own deleter, so every return path frees it.
 */
#include "app/email_manager/cert_host.h"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <string>

namespace qv::email {

namespace {

// Deleters that let unique_ptr release each OpenSSL object with the matching free function.
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct NamesFree {
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
struct OctetsFree {
    void operator()(ASN1_OCTET_STRING* s) const { ASN1_OCTET_STRING_free(s); }
};

bool lists_dns_or_ip(const X509* cert) {
    // X509_get_ext_d2i returns a newly decoded name stack, or null when the extension is absent;
    // the unique_ptr takes ownership of it.
    std::unique_ptr<GENERAL_NAMES, NamesFree> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) return false;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        // Other kinds of name, such as e-mail or URI entries, do not switch off the common-name
        // fallback.
        if (name->type == GEN_DNS || name->type == GEN_IPADD) return true;
    }
    return false;
}

bool is_ascii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x7F) return false;
    return true;
}

}  // namespace

std::optional<std::string> ascii_host(std::string_view host) {
    std::string ascii;
    if (is_ascii(host)) {
        ascii = host;  // certificates compare ASCII names regardless of case
    } else {
        // QUrl::toAce gives the xn-- form; an empty result means the name has none.
        const QByteArray ace =
            QUrl::toAce(QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())));
        if (ace.isEmpty()) return std::nullopt;
        ascii = ace.toStdString();
    }
    // Only one trailing dot goes. "." alone is kept at this step and then refused, and "a.."
    // becomes "a.", which is refused too.
    if (ascii.size() > 1 && ascii.back() == '.') ascii.pop_back();
    // Also refuses a conversion result that still holds non-ASCII bytes.
    if (ascii.empty() || ascii.back() == '.' || !is_ascii(ascii)) return std::nullopt;
    return ascii;
}

bool certificate_names_host(std::string_view der, std::string_view host) {
    // An embedded NUL is refused because the host is passed on as a C string, which would end
    // there.
    if (der.empty() || host.empty() || host.find('\0') != std::string_view::npos) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return false;
    const bool listed = lists_dns_or_ip(cert.get());
    {
        const std::string literal(host);
        // a2i_IPADDRESS parses an IPv4 or IPv6 literal; its result serves only as the test and is
        // freed at once.
        if (std::unique_ptr<ASN1_OCTET_STRING, OctetsFree>(a2i_IPADDRESS(literal.c_str()))) {
            // With listed names an IP host is compared against the IP entries of subjectAltName
            // alone.
            if (listed) return X509_check_ip_asc(cert.get(), literal.c_str(), 0) == 1;
            // Without listed names the IP text is compared against the common name, with wildcards
            // switched off.
            return X509_check_host(cert.get(), literal.data(), literal.size(), X509_CHECK_FLAG_NO_WILDCARDS,
                                   nullptr) == 1;
        }
    }
    const std::optional<std::string> ascii = ascii_host(host);
    if (!ascii) return false;
    const std::string& name = *ascii;
    // A wildcard must stand for a whole label, so "w*.example.com" matches nothing.
    unsigned flags = X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS;
    // When the certificate lists names, the common name is never consulted.
    if (listed) flags |= X509_CHECK_FLAG_NEVER_CHECK_SUBJECT;
    return X509_check_host(cert.get(), name.data(), name.size(), flags, nullptr) == 1;
}

}  // namespace qv::email
