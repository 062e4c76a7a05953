#pragma once
// E-mail address rules of the sender: picking one address out of a stored value, and the check an
// address must pass before the SMTP server sees it.
#include <string>
#include <string_view>

#include "app/common/pyjson.h"

namespace qv::email {

// The first usable address of an E-mail value: pieces split at ";" and ",", trimmed; the first whole
// address (local part, "@", a domain holding an inner "."), else the first piece holding an "@", else "".
std::string primary_email(std::string_view raw);
// The same for a stored value of any kind (null gives "", a number its text).
std::string primary_email(const Json& raw);

// True for an address we hand to the server: printable ASCII without white space or any of
// <>()[],;:"\ , exactly one "@" after a non-empty local part, a "." inside the domain, at most 254 octets.
bool is_sendable_address(std::string_view address);

}  // namespace qv::email
