#pragma once
// The host check of a server certificate, done by us after the TLS handshake: the library's own check
// falls back to the common name even when the certificate lists its hosts.
#include <optional>
#include <string>
#include <string_view>

namespace qv::email {

// Whether the certificate (DER bytes) was issued for `host`. A host name is compared in its ASCII form: an
// international name as its xn-- labels, one final dot left out; a name without such a form matches
// nothing. When the certificate lists DNS or IP names (subjectAltName), only those count: an IP host
// against the IP names, a DNS host against the DNS names, a wildcard standing for exactly one whole
// left-most label. Only a certificate without such names is matched by its common name (no wildcard for an
// IP host). Unreadable bytes match nothing.
bool certificate_names_host(std::string_view der, std::string_view host);

// The host as certificates name it: an international name as its xn-- labels (the conversion the socket's
// resolver applies), one final dot of a fully-qualified spelling left out. None when the name has no such
// form. An ASCII name is kept as it is (certificates compare those regardless of case).
std::optional<std::string> ascii_host(std::string_view host);

}  // namespace qv::email
