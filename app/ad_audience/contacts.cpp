/*
 * Normalises contact values for audience lists. Phone numbers are cut to their first entry, then
 * parsed and classified through libphonenumber's shared PhoneNumberUtil. E-mail fields are split
 * into tokens, and each token is cleaned and checked against a small ASCII address grammar. Role
 * addresses are recognised by exact local part, fixed prefixes, or the head before a separator,
 * while parse_raw and field_text turn loosely typed JSON fields into objects and text.
 */
#include "app/ad_audience/contacts.h"

#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <algorithm>
#include <unordered_set>

#include "app/common/pytext.h"

namespace qv::ad_audience {

namespace pn = ::i18n::phonenumbers;

// The array length is fixed by kRoleLocalpartCount, so adding or removing an entry needs that
// constant changed too. is_role_email also matches these words as the head of a local part.
const std::array<std::string_view, kRoleLocalpartCount> ROLE_LOCALPARTS = {
    "abuse", "accounting", "admin", "administrator", "appointment", "basin", "bilgi", "billing", "booking",
    "bookings", "bulten", "career", "careers", "contact", "contacts", "contactus", "customerservice", "destek",
    "do-not-reply", "donotreply", "e-mail", "ekip", "email", "enquiries", "enquiry", "export", "fatura",
    "finance", "finans", "gdpr", "genel", "general", "haber", "hello", "help", "hi", "hostmaster", "hr",
    "hukuk", "ihracat", "ik", "iletisim", "import", "info", "inquiries", "inquiry", "insankaynaklari",
    "invoice", "is", "it", "ithalat", "job", "jobs", "kalite", "kariyer", "kvkk", "lab", "laboratuvar",
    "legal", "magaza", "mail", "mailer-daemon", "management", "marketing", "media", "medya", "merhaba",
    "muhasebe", "musterihizmetleri", "news", "newsletter", "no-reply", "no_reply", "noreply", "office",
    "ofis", "order", "orders", "pazarlama", "posta", "postmaster", "press", "privacy", "purchasing",
    "quality", "randevu", "reception", "resepsiyon", "reservation", "reservations", "rezervasyon", "root",
    "sales", "satinalma", "satis", "secretary", "sekreter", "service", "services", "servis", "shop",
    "siparis", "store", "support", "team", "tech", "teknik", "web", "webmaster", "website", "yardim",
    "yonetim",
};

namespace {

// A local part that starts with any of these is a role address even with text after it, such as
// "noreply-shop".
constexpr std::string_view kRolePrefixes[] = {"noreply",      "no-reply",      "no_reply",  "donotreply",
                                              "do-not-reply", "mailer-daemon", "postmaster"};

// Built once on first use. Its views point into the array's string literals, so they stay valid.
const std::unordered_set<std::string_view>& role_set() {
    static const std::unordered_set<std::string_view> set(ROLE_LOCALPARTS.begin(), ROLE_LOCALPARTS.end());
    return set;
}

// Only ASCII lower-case letters, digits and the listed punctuation pass. Callers lower-case first,
// and non-ASCII bytes fail.
bool is_local_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("`.!#$%&'*+/=?^_{|}~-").find(c) != std::string_view::npos;
}

// A domain label is non-empty, holds only ASCII lower-case letters, digits and hyphens, and
// neither starts nor ends with a hyphen.
bool is_label(std::string_view label) {
    if (label.empty()) return false;
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(label.front()) || !alnum(label.back())) return false;
    return std::all_of(label.begin(), label.end(), [&](char c) { return alnum(c) || c == '-'; });
}

bool is_address(std::string_view text) {
    const auto at = text.find('@');
    if (at == 0 || at == std::string_view::npos) return false;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    if (!std::all_of(local.begin(), local.end(), is_local_char)) return false;
    std::size_t labels = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = domain.find('.', start);
        if (!is_label(domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) {
            return false;
        }
        ++labels;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return labels >= 2;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}  // namespace

std::optional<PhoneInfo> normalize_phone(std::string_view raw, std::string_view region, bool with_national) {
    // For example, "0090 532 123 45 67 / 212 555" is cut at "/" to "0090 532 123 45 67", and "00"
    // then becomes "+".
    std::string text = pytext::strip(raw);
    if (text.empty()) return std::nullopt;
    text = pytext::strip(text.substr(0, text.find(',')));
    text = pytext::strip(text.substr(0, text.find('/')));
    if (text.starts_with("00")) text = "+" + text.substr(2);
    const std::string parse_region = region.empty() ? std::string("TR") : ascii_upper(region);

    const pn::PhoneNumberUtil& util = *pn::PhoneNumberUtil::GetInstance();
    pn::PhoneNumber number;
    if (util.Parse(text, parse_region, &number) != pn::PhoneNumberUtil::NO_PARSING_ERROR) return std::nullopt;
    // A number is valid exactly when its region's patterns give it a type: asking for the type alone
    // spares a second pass over the same patterns.
    std::string found;
    // "ZZ" is libphonenumber's unknown region; a number without a region is refused before it is
    // typed.
    util.GetRegionCodeForNumber(number, &found);
    if (found.empty() || found == "ZZ") return std::nullopt;
    const auto type = util.GetNumberType(number);
    if (type == pn::PhoneNumberUtil::UNKNOWN) return std::nullopt;

    PhoneInfo info;
    util.Format(number, pn::PhoneNumberUtil::E164, &info.e164);
    // digits is the E.164 form without its plus. mobile also covers numbers whose type cannot tell
    // a fixed line from a mobile, so mobile_only keeps those.
    info.digits = info.e164.starts_with('+') ? info.e164.substr(1) : info.e164;
    info.ntype = static_cast<int>(type);
    info.mobile = type == pn::PhoneNumberUtil::MOBILE || type == pn::PhoneNumberUtil::FIXED_LINE_OR_MOBILE;
    info.region = ascii_upper(found);
    if (with_national) util.Format(number, pn::PhoneNumberUtil::NATIONAL, &info.national);
    return info;
}

std::optional<std::string> normalize_one_email(std::string_view token) {
    std::string text = pytext::strip(token);
    text = pytext::strip(pytext::strip(text, U"<>;,"));
    if (text.size() >= 7 && pytext::lower(text.substr(0, 7)) == "mailto:") text.erase(0, 7);
    text = pytext::lower(pytext::strip(text.substr(0, text.find('?'))));
    if (text.empty() || !is_address(text)) return std::nullopt;
    // An address a spreadsheet would read as a formula ("=cmd@x.co", "-1+1@x.co") is none a list can use.
    if (std::string_view("=+-@").find(text.front()) != std::string_view::npos) return std::nullopt;
    return text;
}

std::optional<std::string> normalize_email(std::string_view raw, bool skip_role) {
    std::optional<std::string> first;
    std::size_t pos = 0;
    const auto separator = [](char32_t c) { return c == U';' || c == U',' || pytext::is_space(c); };
    while (pos < raw.size()) {
        // Skip a run of separators, then take the token up to the next one.
        std::size_t start = pos;
        while (pos < raw.size()) {
            std::size_t next = pos;
            if (!separator(pytext::decode_next(raw, next))) break;
            pos = next;
        }
        start = pos;
        std::size_t end = pos;
        while (end < raw.size()) {
            std::size_t next = end;
            if (separator(pytext::decode_next(raw, next))) break;
            end = next;
        }
        pos = end;
        if (end == start) continue;
        auto address = normalize_one_email(raw.substr(start, end - start));
        if (!address) continue;
        if (!skip_role || !is_role_email(*address)) return address;
        if (!first) first = std::move(address);
    }
    return first;
}

bool is_role_email(std::string_view address) {
    const std::string local = pytext::lower(address.substr(0, address.find('@')));
    if (local.empty()) return false;
    if (role_set().contains(local)) return true;
    for (const std::string_view prefix : kRolePrefixes) {
        if (local.starts_with(prefix)) return true;
    }
    const std::string head = local.substr(0, local.find_first_of(".-_+"));
    return head != "is" && role_set().contains(head);
}

// Dots are dropped only for gmail.com and googlemail.com, and the domain is compared as given.
// Text without "@" is returned unchanged.
std::string google_email_for_hash(std::string_view address) {
    const auto at = address.find('@');
    if (at == std::string_view::npos) return std::string(address);
    const std::string_view domain = address.substr(at + 1);
    std::string local(address.substr(0, at));
    if (domain == "gmail.com" || domain == "googlemail.com") std::erase(local, '.');
    return local + "@" + std::string(domain);
}

// JSON text that fails to parse, or parses to a non-object, gives an empty object rather than an
// error.
Json parse_raw(const Json& raw) {
    if (raw.is_object()) return raw;
    if (raw.is_string()) {
        const auto& text = raw.get_ref<const std::string&>();
        if (text.empty()) return Json::object();
        if (auto parsed = pyjson::try_loads(text); parsed && parsed->is_object()) return std::move(*parsed);
    }
    return Json::object();
}

// Numbers, booleans and other non-string values come back through pyjson::text_form, so a phone
// stored as a number still reads as text.
std::string field_text(const Json& record, std::string_view key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return pyjson::text_form(*it);
}

}  // namespace qv::ad_audience
