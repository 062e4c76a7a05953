#pragma once
// Contact normalisers of the audience lists, shared with the custom export: phone numbers through
// libphonenumber, e-mail fields, role addresses and the record fields they read. None of them throws on
// bad input: an unusable value gives nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/common/crypto.h"
#include "app/common/pyjson.h"
#include "app/folds/folds.h"

namespace qv::ad_audience {

using crypto::sha256_hex;
using folds::ascii_az;
using folds::tr_fold;

struct PhoneInfo {
    std::string e164;      // "+905321234567"
    std::string digits;    // "905321234567"
    bool mobile = false;   // MOBILE or FIXED_LINE_OR_MOBILE
    std::string region;    // the number's region, else the region it was parsed with; upper case
    std::optional<int> ntype;  // libphonenumber's PhoneNumberType
    std::string national;  // national format, when asked for (empty otherwise)
};

// The first number of the value (cut at "," then "/"), "00" read as "+", parsed with the region ("TR"
// when empty); nothing when absent, blank, unparsable or not a valid number. The national format costs
// as much again as the rest, so it is filled only on request.
std::optional<PhoneInfo> normalize_phone(std::string_view raw, std::string_view region = "TR",
                                         bool with_national = false);

// One address token: trimmed, "<>;," stripped from both ends, "mailto:" and a "?" query dropped,
// lower-cased; nothing unless the whole of it is a plain ASCII address with a dotted domain.
std::optional<std::string> normalize_one_email(std::string_view token);
// A stored e-mail field (tokens split at runs of ";", "," and white space): the first valid address, or
// with skip_role the first that is not a role address, falling back to the first valid one.
std::optional<std::string> normalize_email(std::string_view raw, bool skip_role = false);
bool is_role_email(std::string_view address);
// The local part without dots for Gmail and Googlemail addresses, as Google hashes them.
std::string google_email_for_hash(std::string_view address);

inline constexpr std::size_t kRoleLocalpartCount = 112;
extern const std::array<std::string_view, kRoleLocalpartCount> ROLE_LOCALPARTS;

// raw_data as an object: an object as it is, JSON text of an object parsed, anything else empty.
Json parse_raw(const Json& raw);
// A record field as text: a string as it is, null or missing as "", anything else in its text form.
std::string field_text(const Json& record, std::string_view key);

}  // namespace qv::ad_audience
