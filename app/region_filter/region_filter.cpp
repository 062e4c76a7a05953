/*
 * Decides whether an engine record lies certainly outside a chosen set of Turkish provinces, and
 * reads a record's plate code. Province names are compared through the folded key of norm, and
 * PROVINCE_CODE maps those keys to two-digit plate codes. build_target turns the chosen cities
 * into both sets once. is_out_of_target then weighs the evidence in a fixed order: the country,
 * optionally proof that the record is Turkish (is_certain_tr), the postal prefix, and last the
 * state.
 */
#include "app/region_filter/region_filter.h"

#include <algorithm>
#include <array>

#include "app/common/pytext.h"
#include "app/countries_cities/countries_cities.h"
#include "app/query_builder/query_builder.h"

namespace qv::region_filter {
namespace {

constexpr std::array<std::string_view, 4> kTurkeyCountries{"TR", "TURKEY", "TURKIYE", "TÜRKIYE"};

// A missing key, a null value or a non-object record gives empty text; a non-string value is read
// in its text form, so a numeric postal code still yields its digits.
std::string text_field(const Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? it->get<std::string>() : pyjson::text_form(*it);
}

// Text before the first hyphen, or all of it when there is none: "Muğla-Bodrum" gives "Muğla".
std::string before_hyphen(const std::string& s) { return s.substr(0, s.find('-')); }

std::string state_key(const Json& record) { return detail::norm(before_hyphen(text_field(detail::ca(record), "state"))); }

// Accepts exactly two ASCII digits from "01" to "81"; "00", "82" and "3" fail, so such a postal
// prefix falls through to the state test.
bool is_all_code(const std::string& code) {
    return code.size() == 2 && code >= "01" && code <= "81" && code[0] >= '0' && code[0] <= '9' &&
           code[1] >= '0' && code[1] <= '9';
}

std::string code_of(const std::string& key) {
    const auto& codes = PROVINCE_CODE();
    auto it = codes.find(key);
    return it == codes.end() ? std::string() : it->second;
}

bool is_word_char(char32_t c) { return c == U'_' || pytext::is_alnum(c); }

// The text ends (before trailing white space) with "türkiye" in its spellings or "turkey", any case.
bool ends_with_turkey_name(const std::u32string& text) {
    std::size_t end = text.size();
    while (end > 0 && pytext::is_space(text[end - 1])) {
        --end;
    }
    using Set = std::u32string_view;
    // Each position lists the characters it accepts, so "TÜRKİYE", "Turkiye" and "turkıye" match
    // alike; only the last seven (or six) characters before the trailing blanks are compared.
    static constexpr std::array<Set, 7> turkiye{U"tT", U"üÜuU", U"rR", U"kK", U"iİıI", U"yY", U"eE"};
    static constexpr std::array<Set, 6> turkey{U"tT", U"uU", U"rR", U"kK", U"eE", U"yY"};
    auto matches = [&](const auto& pattern) {
        if (end < pattern.size()) {
            return false;
        }
        const std::size_t start = end - pattern.size();
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i].find(text[start + i]) == Set::npos) {
                return false;
            }
        }
        return true;
    };
    return matches(turkiye) || matches(turkey);
}

struct PostalSegment {
    std::u32string digits;
    std::u32string segment;
};

// Every "12345 Segment" of an address, left to right: five digits at the start or after a comma or
// white space, white space, then text up to the next comma that begins with neither a comma nor a digit.
std::vector<PostalSegment> postal_segments(const std::u32string& s) {
    std::vector<PostalSegment> found;
    std::size_t resume = 0;  // a match may not reuse text of the one before
    for (std::size_t p = 0; p + 5 <= s.size(); ++p) {
        // At position 0 the number may open the text; elsewhere it needs a comma or blank before
        // it, and that character may not lie inside the previous match, though the comma that
        // closed it may serve.
        const bool lead_ok = p == 0 ? resume == 0 : (p - 1 >= resume && (s[p - 1] == U',' || pytext::is_space(s[p - 1])));
        if (!lead_ok) {
            continue;
        }
        bool digits = true;
        for (std::size_t i = p; i < p + 5; ++i) {
            digits = digits && pytext::is_decimal(s[i]);
        }
        if (!digits) {
            continue;
        }
        std::size_t k = p + 5;
        while (k < s.size() && pytext::is_space(s[k])) {
            ++k;
        }
        const std::size_t blanks = k - (p + 5);
        if (blanks == 0) {
            continue;
        }
        std::size_t start = k;
        // The segment's first character must be neither a comma nor a digit, but a blank
        // qualifies: with two or more blanks after the digits the last one opens the segment, with
        // one blank the number is skipped. "06100  1. Cadde" gives the segment " 1. Cadde".
        const bool bad_start = k == s.size() || s[k] == U',' || pytext::is_decimal(s[k]);
        if (bad_start) {
            if (blanks < 2) {
                continue;
            }
            start = k - 1;  // the segment may begin with the last blank
        }
        std::size_t stop = start;
        while (stop < s.size() && s[stop] != U',') {
            ++stop;
        }
        std::u32string segment = s.substr(start, stop - start);
        while (!segment.empty() && pytext::is_space(segment.back())) {
            segment.pop_back();
        }
        found.push_back({s.substr(p, 5), std::move(segment)});
        resume = stop;
        // The increment then puts p on the comma or end that closed the segment; stop is at least
        // p + 5, so this cannot underflow.
        p = stop - 1;
    }
    return found;
}

// Needs at least two non-blank parts split on "/", the last of which, cut at a hyphen, must be a
// province whose plate code equals the first two postal digits: "34000 Kadıköy/İstanbul" gives
// "istanbul", code "34", a match; "34000 Kadıköy" has one part and fails.
bool postal_segment_is_turkish(const PostalSegment& match) {
    std::vector<std::string> parts;
    for (auto& part : pytext::split(pytext::from_u32(match.segment), "/")) {
        if (!pytext::strip(part).empty()) {
            parts.push_back(std::move(part));
        }
    }
    if (parts.size() < 2) {
        return false;
    }
    const std::string code = code_of(detail::norm(before_hyphen(parts.back())));
    return !code.empty() && code == pytext::from_u32(match.digits.substr(0, 2));
}

bool all_decimal(const std::u32string& s) {
    for (char32_t c : s) {
        if (!pytext::is_decimal(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Built once on first use: the i-th name of the Türkiye list gets plate i + 1 as two digits, index
// 33 giving "34". The four aliases go in afterwards through emplace, which never replaces a key
// the list already produced.
const std::unordered_map<std::string, std::string>& PROVINCE_CODE() {
    static const auto table = [] {
        std::unordered_map<std::string, std::string> built;
        const auto& provinces = countries_cities::get_cities("Türkiye");
        for (std::size_t i = 0; i < provinces.size(); ++i) {
            const std::size_t plate = i + 1;  // the list is in plate order
            built.emplace(detail::norm(provinces[i]), std::string{static_cast<char>('0' + plate / 10),
                                                                  static_cast<char>('0' + plate % 10)});
        }
        built.emplace("afyon", "03");
        built.emplace("icel", "33");
        built.emplace("maras", "46");
        built.emplace("urfa", "63");
        return built;
    }();
    return table;
}

namespace detail {

// Text through the first "]" goes, so "[TR] Türkiye" keys like "Türkiye". Turkish letters fold
// before lower-casing and every blank is removed: "İstanbul", "ISTANBUL" and "ıstanbul" all give
// "istanbul", "Kahraman Maraş" gives "kahramanmaras".
std::string norm(std::string_view s) {
    std::string text = pytext::strip(s);
    if (auto close = text.find(']'); close != std::string::npos) {
        text.erase(0, close + 1);
    }
    std::u32string cps = pytext::to_u32(text);
    for (auto& c : cps) {
        c = query_builder::detail::trfold(c);
    }
    cps = pytext::to_u32(pytext::lower(pytext::from_u32(cps)));
    std::erase_if(cps, pytext::is_space);
    return pytext::from_u32(cps);
}

Json ca(const Json& record) {
    if (record.is_object()) {
        if (auto it = record.find("complete_address"); it != record.end() && it->is_object()) {
            return *it;
        }
    }
    return Json::object();
}

// The complete address's postal_code wins; only when it is blank is the address text scanned. The
// two leading characters must be digits, so "34710" and "34" give "34"; the plate range is left to
// is_all_code.
std::string postal_prefix(const Json& record) {
    std::u32string code = pytext::to_u32(pytext::strip(text_field(ca(record), "postal_code")));
    if (code.empty()) {
        // The first whole five-digit number of the address.
        const std::u32string address = pytext::to_u32(text_field(record, "address"));
        for (std::size_t p = 0; p + 5 <= address.size(); ++p) {
            // A neighbouring letter, digit or underscore disqualifies the number, so "123456" and
            // "No34000" are passed over.
            const bool before_ok = p == 0 || !is_word_char(address[p - 1]);
            const bool after_ok = p + 5 == address.size() || !is_word_char(address[p + 5]);
            if (before_ok && after_ok && all_decimal(address.substr(p, 5))) {
                code = address.substr(p, 5);
                break;
            }
        }
    }
    if (code.size() >= 2 && pytext::is_digit(code[0]) && pytext::is_digit(code[1])) {
        return pytext::from_u32(code.substr(0, 2));
    }
    return {};
}

// Trailing periods go first so that "…, Türkiye." still ends with the name; then the name test,
// the address segments and the state with its postal code are tried in that order.
bool is_certain_tr(const Json& record) {
    std::string address = pytext::strip(text_field(record, "address"));
    while (!address.empty() && address.back() == '.') {
        address.pop_back();
    }
    const std::u32string text = pytext::to_u32(address);
    if (ends_with_turkey_name(text)) {
        return true;
    }
    for (const auto& match : postal_segments(text)) {
        if (postal_segment_is_turkish(match)) {
            return true;
        }
    }
    const std::string state = state_key(record);
    const std::u32string postal = pytext::to_u32(pytext::strip(text_field(ca(record), "postal_code")));
    // Only an exactly five-digit postal code counts here: state "İstanbul" with "34710" is
    // certain, with "06100" it is not.
    if (!state.empty() && postal.size() == 5 && all_decimal(postal)) {
        const std::string code = code_of(state);
        return !code.empty() && code == pytext::from_u32(postal.substr(0, 2));
    }
    return false;
}

}  // namespace detail

// Blank names are skipped; a name without a plate code keeps its key in names but adds no code.
ProvinceTarget build_target(const std::vector<std::string>& cities, bool require_tr_marker) {
    ProvinceTarget target;
    target.require_tr_marker = require_tr_marker;
    for (const auto& city : cities) {
        std::string key = detail::norm(city);
        if (key.empty()) {
            continue;
        }
        if (auto code = code_of(key); !code.empty()) {
            target.codes.insert(std::move(code));
        }
        target.names.insert(std::move(key));
    }
    return target;
}

bool is_out_of_target(const Json& record, const ProvinceTarget& target) {
    if (target.names.empty()) {
        return false;
    }
    const std::string country = pytext::upper(pytext::strip(text_field(detail::ca(record), "country")));
    if (!country.empty() && std::find(kTurkeyCountries.begin(), kTurkeyCountries.end(), country) == kTurkeyCountries.end()) {
        return false;  // a foreign record is never dropped
    }
    // Without a country, require_tr_marker keeps every record that is_certain_tr cannot place in
    // Turkey.
    if (country.empty() && target.require_tr_marker && !detail::is_certain_tr(record)) {
        return false;
    }
    // A plate-range postal prefix decides alone: the record stays only when the target holds that
    // code, whatever its state says.
    if (const std::string prefix = detail::postal_prefix(record); is_all_code(prefix)) {
        return target.codes.count(prefix) == 0;
    }
    if (const std::string state = state_key(record); !state.empty()) {
        if (target.names.count(state) != 0) {
            return false;
        }
        // An older or short name ("Afyon", "Urfa") is the same province as its target under its plate code.
        const std::string code = code_of(state);
        // A state that names no known province counts as outside.
        return code.empty() || target.codes.count(code) == 0;
    }
    return false;
}

// Same evidence order as is_out_of_target: a plate-range postal prefix first, then the plate code
// of the state.
std::string province_code(const Json& record) {
    if (const std::string prefix = detail::postal_prefix(record); is_all_code(prefix)) {
        return prefix;
    }
    const std::string state = state_key(record);
    return state.empty() ? std::string() : code_of(state);
}

}  // namespace qv::region_filter
