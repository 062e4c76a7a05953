/*
 * Derives a record's country, Turkish province, district and closed flag from its raw data,
 * falling back from the explicit country field to address text and then to the phone number. The
 * lookup tables are built once, on first use, behind a call_once and are only read afterwards:
 * code-to-name maps for countries and provinces, and an index from folded place names to country
 * codes. The index is filled in three passes: geography-table names, ICU region names in every
 * plain language, then hand-written aliases that overwrite both. rec_info is the entry point; it
 * picks the country first, then the province and district for Turkish records only, and then the
 * closed flag.
 */
#include "app/custom_export/location.h"

#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "app/ad_audience/contacts.h"
#include "app/common/pytext.h"
#include "app/countries_cities/countries_cities.h"
#include "app/folds/folds.h"
#include "app/region_filter/region_filter.h"

namespace qv::custom_export {

namespace {

// This limit applies only to ICU names; shorter names can still enter the index through the
// geography table or the aliases.
constexpr std::size_t kMinIndexedName = 4;  // code points; shorter names are too ambiguous
// search_one tries runs of up to this many consecutive words, longest first.
constexpr std::size_t kMaxWordGroup = 4;
constexpr std::u32string_view kCommas = U",\u060C";  // comma and Arabic comma

struct Alias {
    std::string_view code;
    std::vector<std::string_view> names;
};

const std::vector<Alias>& aliases() {
    static const std::vector<Alias> table = {
        {"AE", {"uae", "u.a.e", "dubai", "abu dhabi", "sharjah", "ajman", "dubai bae", "bae",
                "birleşik arap emirlikleri"}},
        {"US", {"usa", "u.s.a", "united states", "abd", "amerika birleşik devletleri", "amerika"}},
        {"GB", {"uk", "united kingdom", "england", "ingiltere"}},
        {"CY", {"kktc"}},
        {"KZ", {"almaty", "astana", "алматы", "астана"}},
        {"TR", {"türkiye", "turkiye", "turkey"}},
    };
    return table;
}

struct Tables {
    std::map<std::string, std::string> country_names;
    std::map<std::string, std::string> province_names;
    std::unordered_map<std::string, std::string> country_index;
};

// Entry keys look like "[DE] Almanya": the code between the brackets, and the stripped text after
// them as the name. Malformed keys are skipped, and for a repeated code emplace keeps the first
// name.
std::map<std::string, std::string> make_country_names() {
    std::map<std::string, std::string> names;
    for (const auto& entry : countries_cities::COUNTRIES_CITIES()) {
        const std::string& key = entry.key;  // "[DE] Almanya"
        if (key.size() < 4 || key[0] != '[') continue;
        const auto close = key.find(']');
        if (close == std::string::npos) continue;
        names.emplace(key.substr(1, close - 1), pytext::strip(key.substr(close + 1)));
    }
    return names;
}

// Maps each province code to the province's spelling in TR_DISTRICTS. A province whose normalized
// name has no code is left out.
std::map<std::string, std::string> make_province_names() {
    std::map<std::string, std::string> names;
    const auto& codes = region_filter::PROVINCE_CODE();
    for (const auto& province : countries_cities::TR_DISTRICTS()) {
        const auto it = codes.find(region_filter::detail::norm(province.province));
        if (it != codes.end()) names.emplace(it->second, province.province);
    }
    return names;
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// ICU's name of every two-letter region in every language it carries.
void add_icu_names(std::unordered_map<std::string, std::string>& index) {
    std::vector<std::string> regions;
    for (const char* const* code = uloc_getISOCountries(); *code != nullptr; ++code) regions.emplace_back(*code);
    // Both lists are sorted so that try_emplace's first-wins rule is deterministic. A name shared
    // by two regions goes to the alphabetically earlier region code, because regions are the outer
    // loop.
    std::sort(regions.begin(), regions.end());

    std::vector<icu::Locale> languages;
    std::int32_t count = 0;
    const icu::Locale* available = icu::Locale::getAvailableLocales(count);
    for (std::int32_t i = 0; i < count; ++i) {
        const icu::Locale& l = available[i];
        // Only locales with no country, script or variant are kept, so each language gives at most
        // one name per region.
        if (*l.getCountry() == '\0' && *l.getScript() == '\0' && *l.getVariant() == '\0') languages.push_back(l);
    }
    std::sort(languages.begin(), languages.end(),
              [](const icu::Locale& a, const icu::Locale& b) { return std::string_view(a.getName()) < b.getName(); });

    // With no substitution, ICU yields a bogus string instead of echoing the code when it lacks a
    // name; the isBogus check below skips those.
    UDisplayContext contexts[] = {UDISPCTX_NO_SUBSTITUTE};
    std::vector<std::unique_ptr<icu::LocaleDisplayNames>> displays;
    for (const icu::Locale& language : languages) {
        std::unique_ptr<icu::LocaleDisplayNames> display(
            icu::LocaleDisplayNames::createInstance(language, contexts, 1));
        if (display) displays.push_back(std::move(display));
    }
    icu::UnicodeString name;
    for (const std::string& region : regions) {
        for (const auto& display : displays) {
            // The buffer is reused for every call, so it is cleared first; otherwise text from the
            // previous region could remain.
            name.remove();
            display->regionDisplayName(region.c_str(), name);
            if (name.isBogus() || name.countChar32() < static_cast<std::int32_t>(kMinIndexedName)) continue;
            std::string key = folds::country_fold(to_utf8(name));
            if (!key.empty()) index.try_emplace(std::move(key), region);
        }
    }
}

// Concurrent first callers wait for a single build. If the build throws, call_once lets a later
// call try again.
const Tables& tables() {
    static std::once_flag once;
    static std::unique_ptr<const Tables> built;
    std::call_once(once, [] {
        auto t = std::make_unique<Tables>();
        t->country_names = make_country_names();
        t->province_names = make_province_names();
        t->country_index = detail::build_country_index();
        built = std::move(t);
    });
    return *built;
}

bool has_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits at commas and Arabic commas.
std::vector<std::string> comma_pieces(std::string_view text) {
    // Starts with one empty piece, so text without commas gives one piece. For example, "a,,b"
    // gives "a", "" and "b"; callers drop the empty pieces.
    std::vector<std::string> pieces(1);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        // decode_next moves pos past one code point. The bytes from at to pos are copied whole, so
        // multi-byte characters stay intact.
        const char32_t c = pytext::decode_next(text, pos);
        if (kCommas.find(c) != std::u32string_view::npos) {
            pieces.emplace_back();
        } else {
            pieces.back().append(text.substr(at, pos - at));
        }
    }
    return pieces;
}

// Each comma piece is folded, each run of digits becomes one space, and the piece is stripped of
// spaces and hyphens. Only the last non-empty piece is searched. For "Street 12, Berlin 10115"
// that is the folded "Berlin", with the postcode gone.
std::string search_one(std::string_view text) {
    std::vector<std::string> pieces;
    for (const std::string& raw : comma_pieces(text)) {
        std::string piece = folds::country_fold(raw);
        std::string no_digits;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            if (piece[i] >= '0' && piece[i] <= '9') {
                while (i + 1 < piece.size() && piece[i + 1] >= '0' && piece[i + 1] <= '9') ++i;
                no_digits += ' ';
            } else {
                no_digits += piece[i];
            }
        }
        piece = pytext::strip(no_digits, U" -");
        if (!piece.empty()) pieces.push_back(std::move(piece));
    }
    if (pieces.empty()) return {};
    std::string last = pieces.back();
    // Collapses a spaced hyphen so it does not become a word of its own. The search resumes at the
    // replacement, so " - - " collapses too.
    for (auto at = last.find(" - "); at != std::string::npos; at = last.find(" - ", at)) last.replace(at, 3, " ");
    std::vector<std::string> words;
    for (const std::string& part : pytext::split(last)) {
        for (std::string& word : pytext::split(part, "/")) {
            if (!word.empty()) words.push_back(std::move(word));
        }
    }
    const auto& index = COUNTRY_INDEX();
    // Returns on the first indexed group: longer groups before shorter, leftmost first within a
    // size. For the words new, york, united, states, the two-word group "united states" is tried
    // after "new york" and "york united". With no words the loop does not run.
    for (std::size_t size = std::min(kMaxWordGroup, words.size()); size >= 1; --size) {
        for (std::size_t start = 0; start + size <= words.size(); ++start) {
            std::string group = words[start];
            for (std::size_t k = start + 1; k < start + size; ++k) group += " " + words[k];
            if (const auto it = index.find(group); it != index.end()) return it->second;
        }
    }
    return {};
}

// The record's raw map with the record's address where the raw map has none.
Json with_address(const Json& raw, const std::string& address) {
    // The copy lets checks that read only the raw map also see an address that appears only on the
    // record.
    Json copy = raw;
    if (ad_audience::field_text(copy, "address").empty()) copy["address"] = address;
    return copy;
}

// The raw map's address wins; the record's own address is used only when the raw one is empty.
std::string address_of(const Json& record, const Json& raw) {
    std::string address = ad_audience::field_text(raw, "address");
    return address.empty() ? ad_audience::field_text(record, "address") : address;
}

}  // namespace

const std::map<std::string, std::string>& COUNTRY_NAMES() { return tables().country_names; }
const std::map<std::string, std::string>& PROVINCE_NAMES() { return tables().province_names; }
const std::unordered_map<std::string, std::string>& COUNTRY_INDEX() { return tables().country_index; }
// Calling this early moves the table build off the first lookup.
void build_location_tables() { (void)tables(); }

namespace detail {

std::unordered_map<std::string, std::string> build_country_index() {
    std::unordered_map<std::string, std::string> index;
    // Pass 1: the Turkish names, in the geography table's order; the first code of a name wins.
    for (const auto& entry : countries_cities::COUNTRIES_CITIES()) {
        const auto close = entry.key.find(']');
        if (entry.key.empty() || entry.key[0] != '[' || close == std::string::npos) continue;
        const std::string code = entry.key.substr(1, close - 1);
        std::string key = folds::country_fold(entry.key.substr(close + 1));
        // Several codes can fold to the same name; the first one in table order keeps it.
        if (!key.empty()) index.try_emplace(std::move(key), code);
    }
    // Pass 2: every language's names, unless a name is already taken.
    add_icu_names(index);
    // Pass 3: the aliases win over everything.
    for (const Alias& alias : aliases()) {
        // Plain assignment, so an alias replaces whatever either earlier pass stored for that
        // name.
        for (const std::string_view name : alias.names) index[folds::country_fold(name)] = std::string(alias.code);
    }
    return index;
}

// The state text is searched only when the address yields no code.
std::string country_from_text(std::string_view address, std::string_view state) {
    if (std::string code = search_one(address); !code.empty()) return code;
    return search_one(state);
}

}  // namespace detail

// The candidate is the text after the last slash of the last comma piece, or the whole address if
// it is a single piece of at most two words. A candidate containing a digit is rejected. For
// "Atatürk Cd. No 5, Kadıköy/İstanbul" the candidate is "İstanbul".
std::string tr_province_from_address(std::string_view address) {
    std::vector<std::string> pieces;
    for (const std::string& piece : comma_pieces(address)) {
        std::string trimmed = pytext::strip(piece);
        if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
    }
    if (pieces.empty()) return {};
    std::string candidate;
    if (const auto slash = pieces.back().rfind('/'); slash != std::string::npos) {
        candidate = pieces.back().substr(slash + 1);
    } else if (pieces.size() == 1 && pytext::split(pieces.front()).size() <= 2) {
        candidate = pieces.front();
    } else {
        return {};
    }
    if (has_digit(candidate)) return {};
    const auto& codes = region_filter::PROVINCE_CODE();
    // Only the text before the first hyphen is looked up; with no hyphen, find returns npos and
    // the whole candidate is used.
    const auto it = codes.find(region_filter::detail::norm(candidate.substr(0, candidate.find('-'))));
    return it == codes.end() ? std::string() : it->second;
}

// The checks run from the most to the least specific source. The second value is the source tag
// that source_of turns back into a CountrySource, and an empty pair means undetermined.
std::pair<std::string, std::string> infer_country(const Json& record, const Json& raw, const Json& complete_address) {
    const std::string address = address_of(record, raw);
    if (region_filter::detail::is_certain_tr(with_address(raw, address))) return {"TR", "tr_addr"};
    if (std::string code = detail::country_from_text(address, ad_audience::field_text(complete_address, "state"));
        !code.empty()) {
        return {std::move(code), "addr_name"};
    }
    if (!tr_province_from_address(address).empty()) return {"TR", "tr_addr_il"};

    const std::string phone = pytext::strip(ad_audience::field_text(record, "phone"));
    // Only the first number in a multi-number field is used; it ends at a comma, semicolon, slash,
    // bar or newline.
    const std::string token = pytext::strip(phone.substr(0, phone.find_first_of(",;/|\n")));
    if (token.starts_with('+') || token.starts_with("00")) {
        if (const auto info = ad_audience::normalize_phone(token, "TR");
            info && !info->region.empty() && info->region != "001") {
            return {info->region, "phone_intl"};
        }
    }
    std::string digits;
    for (const char c : token) {
        if (c >= '0' && c <= '9') digits += c;
    }
    // Without an international prefix, only numbers shaped like Turkish ones are tried: 11 digits
    // starting with 0 (05321234567), 7 digits starting with 444, or 10 digits starting with 5. The
    // parse must still report TR.
    const bool turkish_shape = (digits.size() == 11 && digits.starts_with('0')) ||
                               (digits.size() == 7 && digits.starts_with("444")) ||
                               (digits.size() == 10 && digits.starts_with('5'));
    if (turkish_shape) {
        if (const auto info = ad_audience::normalize_phone(token, "TR"); info && info->region == "TR") {
            return {"TR", "phone_tr"};
        }
    }
    return {"", ""};
}

bool is_closed(const Json& raw) {
    std::string status = pytext::strip(folds::tr_fold(ad_audience::field_text(raw, "status")));
    // Dots are stripped after the whitespace, and whitespace again after the dots, so "Kapalı."
    // and "closed ." match.
    status = pytext::strip(pytext::strip(status, U"."));
    static constexpr std::string_view kWhole[] = {"closed",           "kapali",
                                                  "closed permanently", "permanently closed",
                                                  "kalici olarak kapali", "kalici olarak kapandi"};
    if (std::find(std::begin(kWhole), std::end(kWhole), status) != std::end(kWhole)) return true;
    // The prefixes catch longer status texts that begin with a permanent-closure phrase.
    if (status.starts_with("kalici olarak kapa") || status.starts_with("permanently closed")) return true;
    for (const char* key : {"permanently_closed", "is_permanently_closed"}) {
        // A non-object raw map has no flags to read; the guard keeps find from being called on it.
        const auto it = raw.is_object() ? raw.find(key) : raw.end();
        if (!raw.is_object() || it == raw.end()) continue;
        if (it->is_boolean() && it->get<bool>()) return true;
        // A string flag counts only when it reads "true", ignoring case and surrounding spaces.
        if (it->is_string() && pytext::lower(pytext::strip(it->get<std::string>())) == "true") return true;
    }
    return false;
}

namespace {
constexpr std::array<std::string_view, 7> kSourceNames = {"",           "field",      "tr_addr", "addr_name",
                                                           "tr_addr_il", "phone_intl", "phone_tr"};
}  // namespace

// The array index is the enum's numeric value in both directions; at throws for a value past the
// table.
std::string_view source_name(CountrySource source) { return kSourceNames.at(static_cast<std::size_t>(source)); }

CountrySource source_of(std::string_view name) {
    const auto it = std::find(kSourceNames.begin(), kSourceNames.end(), name);
    // An unknown tag maps to CountrySource::none.
    return it == kSourceNames.end() ? CountrySource::none
                                    : static_cast<CountrySource>(std::distance(kSourceNames.begin(), it));
}

RecInfo::RecInfo(std::string_view country_code, std::string_view province_code, std::string_view key,
                 std::string_view label, bool is_closed, std::string_view source_text)
    : country(country_code), province(province_code), closed(is_closed), source(source_of(source_text)) {
    // A District is allocated only when a key or a label is given; otherwise the pointer stays
    // empty.
    if (!key.empty() || !label.empty())
        district = std::make_shared<const District>(District{std::string(key), std::string(label)});
}

// Districts are compared through their key and label, not by pointer, so two separately built but
// equal District objects compare equal.
bool RecInfo::operator==(const RecInfo& other) const {
    return country == other.country && province == other.province && closed == other.closed &&
           source == other.source && district_key() == other.district_key() &&
           district_label() == other.district_label();
}

RecInfo rec_info(const Json& record, const Json* raw_given) {
    Json parsed;
    if (!raw_given || !raw_given->is_object()) {
        const bool own = record.is_object() && record.contains("raw_data");
        // When no usable raw map is given, the given value is parsed; failing that, the record's
        // own raw_data, or else an empty Json.
        parsed = ad_audience::parse_raw(raw_given ? *raw_given : own ? record["raw_data"] : Json());
    }
    const Json& raw = raw_given && raw_given->is_object() ? *raw_given : parsed;
    const auto ca_it = raw.find("complete_address");
    const Json ca = ca_it != raw.end() && ca_it->is_object() ? *ca_it : Json::object();

    RecInfo info;
    // For example, " de " becomes "DE" and is accepted with source field; any other shape falls
    // through to inference.
    std::string code = pytext::upper(pytext::strip(ad_audience::field_text(ca, "country")));
    const bool code_ok =
        code.size() == 2 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (code_ok) {
        info.country = code;
        info.source = CountrySource::field;
    } else {
        const auto [inferred, source] = infer_country(record, raw, ca);
        info.country = inferred;
        info.source = source_of(source);
    }

    // Only Turkish records get a province, so only they can get a district.
    if (info.country == "TR") {
        const std::string address = address_of(record, raw);
        info.province = region_filter::province_code(with_address(raw, address));
        if (info.province.empty()) info.province = tr_province_from_address(address);
    }
    // City is preferred, and borough is used when the city is empty.
    std::string district = pytext::strip(ad_audience::field_text(ca, "city"));
    if (district.empty()) district = pytext::strip(ad_audience::field_text(ca, "borough"));
    if (!info.province.empty() && !district.empty())
        info.district = std::make_shared<const District>(District{district_key(info.province, district), district});
    info.closed = is_closed(raw);
    return info;
}

// An empty code stays empty, and an unknown code is returned as itself.
std::string country_name(std::string_view code) {
    if (code.empty()) return {};
    const auto& names = COUNTRY_NAMES();
    const auto it = names.find(std::string(code));
    return it == names.end() ? std::string(code) : it->second;
}

std::string province_name(std::string_view code) {
    const auto& names = PROVINCE_NAMES();
    const auto it = names.find(std::string(code));
    return it == names.end() ? std::string(code) : it->second;
}

// The province code is part of the key, so the same district name in two provinces gives two
// different keys.
std::string district_key(std::string_view province_code, std::string_view district_name) {
    return std::string(province_code) + "|" + folds::district_fold(district_name);
}

}  // namespace qv::custom_export
