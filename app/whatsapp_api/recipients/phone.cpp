// Phone numbers in the gateway's digits-only international form.
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>

#include <atomic>
#include <charconv>

#include "app/common/pytext.h"
#include "app/whatsapp_api/recipients/recipients.h"

namespace qv::whatsapp_api::recipients {

namespace pn = i18n::phonenumbers;

namespace {

// This counts the WithoutPhoneLibrary guards now alive. The library is used only while the count
// is zero, so nested guards stay correct.
std::atomic<int> g_without_library{0};

bool use_library() { return g_without_library.load(std::memory_order_relaxed) == 0; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string ascii_digits(std::string_view s) {
    std::string out;
    for (char c : s)
        if (is_digit(c)) out += c;
    return out;
}

// The first of several numbers: `raw` cut at ";", ",", "/", "|" and " - ".
std::string first_number(const std::string& raw) {
    // Only " - " with spaces ends a number, so "0532-111-22-33" stays whole. With "0532 111 22 33
    // / 0212 ...", only the first number is kept.
    std::size_t cut = raw.size();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == ';' || c == ',' || c == '/' || c == '|' || raw.compare(i, 3, " - ") == 0) {
            cut = i;
            break;
        }
    }
    std::string first = pytext::strip(std::string_view(raw).substr(0, cut));
    // When the text begins with a separator, nothing is left before the cut, and the whole input
    // is used.
    return first.empty() ? raw : first;
}

Phone invalid(std::string raw) { return Phone{"", false, std::nullopt, std::move(raw)}; }

}  // namespace

namespace detail {
WithoutPhoneLibrary::WithoutPhoneLibrary() { g_without_library.fetch_add(1); }
WithoutPhoneLibrary::~WithoutPhoneLibrary() { g_without_library.fetch_sub(1); }
}  // namespace detail

std::string legacy_normalize(std::string_view raw, std::string_view cc) {
    // With cc "90", "0090532…", "0532…", "905321234567" and "5321234567" all give "+905321234567".
    // A "+" is kept only at the start.
    if (raw.empty()) return {};
    std::string text;
    for (char c : raw)
        if (is_digit(c) || c == '+') text += c;
    if (text.empty()) return {};
    if (text[0] == '+') return "+" + ascii_digits(text);
    if (text.starts_with("00")) return "+" + text.substr(2);
    if (text[0] == '0') return "+" + std::string(cc) + text.substr(1);
    if (!cc.empty() && text.starts_with(cc) && text.size() >= cc.size() + 9) return "+" + text;
    // Eleven or more digits without the default code are taken as already international.
    if (text.size() >= 11) return "+" + text;
    return "+" + std::string(cc) + text;
}

Phone normalize(std::string_view raw_in, std::string_view default_cc) {
    std::string raw = pytext::strip(raw_in);
    // A "+" and spaces around the code are removed, so "+90 " becomes "90".
    std::string cc = pytext::strip(default_cc, U"+ ");
    if (cc.empty()) cc = "90";
    if (raw.empty()) return invalid(std::move(raw));

    const std::string first = first_number(raw);
    const std::string plus = legacy_normalize(first, cc);
    const std::string digits = ascii_digits(plus);

    if (use_library()) {
        const pn::PhoneNumberUtil& util = *pn::PhoneNumberUtil::GetInstance();
        pn::PhoneNumber number;
        // Region "ZZ" lets the parse succeed only with a leading "+" and a country code. An empty
        // `plus` fails here and later fails the length rule.
        bool parsed = util.Parse(plus, "ZZ", &number) == pn::PhoneNumberUtil::NO_PARSING_ERROR;
        // Validity is the costliest question to the library: asked once per parse, and its answer kept.
        bool valid = parsed && util.IsValidNumber(number);
        // A number that parsed but is not valid is parsed again as a local number of the default
        // code's region.
        if (parsed && !valid) {
            std::string region;
            int code = 0;
            // The retry runs only when the code is entirely digits and maps to a real region.
            const auto [end, ec] = std::from_chars(cc.data(), cc.data() + cc.size(), code);
            if (ec == std::errc() && end == cc.data() + cc.size()) util.GetRegionCodeForCountryCode(code, &region);
            if (!region.empty() && region != "ZZ") {
                pn::PhoneNumber local;
                parsed = util.Parse(first, region, &local) == pn::PhoneNumberUtil::NO_PARSING_ERROR;
                if (parsed && util.IsValidNumber(local)) {
                    number = local;
                    valid = true;
                }
            }
        }
        // A text the library cannot read as a number at all falls through to the plain digit rule.
        if (parsed) {
            // A number the library parsed but rejected stays invalid and does not fall through to
            // the digit rule.
            if (!valid) return invalid(std::move(raw));
            std::string e164;
            util.Format(number, pn::PhoneNumberUtil::E164, &e164);
            // The leading "+" of the E.164 form is removed to give the digits-only form.
            if (!e164.empty() && e164[0] == '+') e164.erase(0, 1);
            std::optional<bool> mobile;
            switch (util.GetNumberType(number)) {
                case pn::PhoneNumberUtil::MOBILE:
                case pn::PhoneNumberUtil::FIXED_LINE_OR_MOBILE: mobile = true; break;
                case pn::PhoneNumberUtil::UNKNOWN: break;
                default: mobile = false; break;
            }
            return Phone{std::move(e164), true, mobile, std::move(raw)};
        }
    }

    // Without the library, 8 to 15 digits pass. A "90" number is mobile only when it has 12 digits
    // with a 5 third, so 905321234567 is mobile and 902121234567 is not. Other countries are left
    // unknown.
    if (digits.size() < 8 || digits.size() > 15) return invalid(std::move(raw));
    std::optional<bool> mobile;
    if (digits.starts_with("90")) mobile = digits.size() == 12 && digits[2] == '5';
    return Phone{digits, true, mobile, std::move(raw)};
}

std::string pretty(std::string_view e164) {
    if (e164.empty()) return {};
    const std::string plus = "+" + std::string(e164);
    if (!use_library()) return plus;
    const pn::PhoneNumberUtil& util = *pn::PhoneNumberUtil::GetInstance();
    pn::PhoneNumber number;
    // A number the library cannot read is shown as "+" followed by its digits.
    if (util.Parse(plus, "ZZ", &number) != pn::PhoneNumberUtil::NO_PARSING_ERROR) return plus;
    std::string out;
    util.Format(number, pn::PhoneNumberUtil::INTERNATIONAL, &out);
    return out.empty() ? plus : out;
}

std::string shown_number(std::string_view stored) {
    const std::string text(stored);
    if (text.empty()) return text;
    // A row skipped as invalid keeps the number as typed: formatted, "12345" would read "+1 2345".
    const Phone phone = normalize("+" + text);
    if (!phone.valid || phone.e164 != text) return text;
    const std::string nice = pretty(text);
    return nice.empty() ? text : nice;
}

}  // namespace qv::whatsapp_api::recipients
