/*
 * Cleans the assistant's search criteria in a fixed order: countries first, because resolving
 * cities needs the primary country; then cities, which can add districts; then districts, which
 * for Türkiye are checked against the resolved provinces; and keywords last. Each earlier step
 * adds the place names it saw to two phrase lists. strip_locations then uses them to cut trailing
 * place names from keywords. loc_token_key gives each keyword token the folded stem and locative
 * flag that those phrases are compared against. find_districts_in_text is a separate lookup of a
 * province's districts named in free text.
 */
#include "app/query_builder/ai_result.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "app/common/pytext.h"
#include "app/countries_cities/countries_cities.h"
#include "app/query_builder/locations.h"
#include "app/query_builder/query_builder.h"

namespace qv::query_builder {
namespace {

// Turkish locative endings, as in "İstanbul'da" or "Kadıköy'deki".
constexpr std::array<std::u32string_view, 8> kLocativeEndings{U"da", U"de", U"ta", U"te",
                                                              U"daki", U"deki", U"taki", U"teki"};
// Words that may join a keyword to a place: "otel in Antalya".
constexpr std::array<std::string_view, 8> kConnectors{"at", "da", "de", "in", "ta", "te", "near", "around"};
// Tokens that cannot make a keyword alone; is_stop_word adds the connectors to these.
constexpr std::array<std::string_view, 7> kStopExtra{",", "-", "of", "ve", "and", "the", "\u2013"};

// Both the straight and the typographic apostrophe separate a name from its suffix.
bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// Underscore or alphanumeric, used to decide whether a match starts or ends a word.
bool is_word_char(char32_t c) { return c == U'_' || pytext::is_alnum(c); }

bool is_locative(std::u32string_view s) {
    return std::find(kLocativeEndings.begin(), kLocativeEndings.end(), s) != kLocativeEndings.end();
}

// Place names that are also ordinary Turkish words, folded.
const std::unordered_set<std::string>& common_loc_words() {
    // Built on the first call only. Entries are folded so they compare directly with the folded
    // words of a phrase.
    static const auto words = [] {
        std::unordered_set<std::string> built;
        for (const char* word :
             {"çay", "pazar", "kale", "bahçe", "kemer", "bodrum", "merkez", "ova", "of", "saray", "yayla", "han",
              "bala", "orta", "mut", "bor", "sur", "tut", "çat", "kulp", "kulu", "hani", "lice", "kiraz", "bayat",
              "ula", "kaş", "çal", "çan", "maden", "susuz", "kavak", "kumru", "dikmen", "akdeniz", "ilkadım",
              "güney", "karasu", "derinkuyu", "yenice", "yenişehir", "gölbaşı", "pınarbaşı", "eğil", "aksu", "van",
              "ordu", "batman", "mali"}) {
            built.insert(fold(word));
        }
        return built;
    }();
    return words;
}

// Both sides are folded, so "IN" and "in" are both connectors.
bool is_connector(std::string_view token) {
    const std::string key = fold(token);
    return std::find(kConnectors.begin(), kConnectors.end(), key) != kConnectors.end();
}

// Connectors count as stop words too, so "of the" alone leaves a keyword with nothing to keep.
bool is_stop_word(std::string_view token) {
    const std::string key = fold(token);
    return is_connector(token) || std::find(kStopExtra.begin(), kStopExtra.end(), key) != kStopExtra.end();
}

// Only the first code point is checked, with ICU: "İstanbul" is true, "istanbul" is false, and an
// empty token is false.
bool begins_upper(std::string_view token) {
    const std::u32string cps = pytext::to_u32(token);
    return !cps.empty() && u_isUUppercase(static_cast<UChar32>(cps.front()));
}

// An insertion-ordered set of phrases.
void add_phrase(std::vector<std::string>& phrases, const std::string& phrase) {
    // A linear search keeps first-seen order and skips duplicates; the lists stay short.
    if (std::find(phrases.begin(), phrases.end(), phrase) == phrases.end()) {
        phrases.push_back(phrase);
    }
}

// A missing key reads as null, which as_list turns into no values.
Json get_or_null(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

// Splits on white space and joins with single spaces: "  otel   Antalya " becomes "otel Antalya".
std::string collapse(std::string_view s) { return pytext::join(pytext::split(s), " "); }

bool has_name(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

namespace detail {

// Strips edge punctuation, folds, and looks at the last apostrophe. With no apostrophe, the whole
// folded token is the stem. With a locative ending after it and text before it, the part before
// the apostrophe is the stem and locative is true: "Kadıköy'deki," gives the folded "Kadıköy". Any
// other suffix, or an apostrophe at the start, gives no stem, so the token never matches a phrase
// word.
TokenKey loc_token_key(std::string_view token) {
    const std::string folded = fold(pytext::strip(token, U",.;:()"));
    const std::u32string cps = pytext::to_u32(folded);
    const auto last = std::find_if(cps.rbegin(), cps.rend(), is_apostrophe);
    if (last == cps.rend()) {
        return {folded, false};
    }
    // Turns the reverse iterator into a forward index: for "x'da", rend - last is 2, so the
    // apostrophe is at 1.
    const std::size_t at = static_cast<std::size_t>(cps.rend() - last) - 1;
    if (at > 0 && is_locative(std::u32string_view(cps).substr(at + 1))) {
        return {pytext::from_u32(cps.substr(0, at)), true};
    }
    return {std::nullopt, false};  // "İstanbul'un" is never a location
}

std::vector<Json> as_list(const Json& value) {
    // Only null and the empty string count as empty; a string of spaces is kept.
    auto empty = [](const Json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); };
    std::vector<Json> out;
    if (value.is_array()) {
        std::copy_if(value.begin(), value.end(), std::back_inserter(out), [&](const Json& v) { return !empty(v); });
    } else if (!empty(value)) {
        out.push_back(value);
    }
    return out;
}

}  // namespace detail

// For each district except MERKEZ, the first occurrence in the folded text that starts a word and
// is followed by a locative ending or by " ilce" counts once. The result is sorted longest name
// first; the sort is stable, so names of equal length keep the table's order.
std::vector<std::string> find_districts_in_text(std::string_view text, std::string_view province) {
    const auto& districts = countries_cities::get_districts(province);
    if (districts.empty() || text.empty()) {
        return {};
    }
    const std::u32string t = pytext::to_u32(fold(text));

    // Followed by an apostrophe and a locative ending that ends the word, or by a word "ilce…".
    auto named_at = [&](std::size_t after) {
        // The ending must end the word: "kadıköy'de" matches, but "kadıköy'den" does not, because
        // "n" follows "de" and no other ending fits.
        if (after < t.size() && is_apostrophe(t[after])) {
            for (const auto ending : kLocativeEndings) {
                const std::size_t stop = after + 1 + ending.size();
                if (t.compare(after + 1, ending.size(), ending) == 0 && (stop >= t.size() || !is_word_char(t[stop]))) {
                    return true;
                }
            }
            return false;
        }
        // At least one white-space character must come before "ilce"; the name glued to "ilce"
        // does not count.
        std::size_t k = after;
        while (k < t.size() && pytext::is_space(t[k])) {
            ++k;
        }
        return k > after && t.compare(k, 4, U"ilce") == 0;
    };

    std::vector<std::string> found;
    for (const auto& district : districts) {
        if (district == MERKEZ) {
            continue;
        }
        const std::u32string name = pytext::to_u32(fold(district));
        // Every occurrence is tried, so a hit inside a longer word does not hide a later
        // standalone one. The first that qualifies ends the search for that district.
        for (auto at = t.find(name); at != std::u32string::npos; at = t.find(name, at + 1)) {
            // This checks the left word boundary; named_at checks what follows.
            if ((at == 0 || !is_word_char(t[at - 1])) && named_at(at + name.size())) {
                found.push_back(district);
                break;
            }
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
        return pytext::length(a) > pytext::length(b);
    });
    return found;
}

// Works from the keyword's end. It repeatedly finds the longest phrase whose words fill the tokens
// just before `end`, removes it and any connectors before it, and stops at the first token run
// that no phrase matches. Places in the middle or at the start of the keyword are never removed.
std::string strip_locations(std::string_view keyword, const std::vector<std::string>& phrases,
                            const std::vector<std::string>& district_phrases) {
    const std::vector<std::string> tokens = pytext::split(keyword);
    // The space-normalized keyword is what comes back when nothing is removed.
    const std::string input = pytext::join(tokens, " ");
    if (tokens.empty()) {
        return {};
    }
    std::vector<detail::TokenKey> keys;
    keys.reserve(tokens.size());
    for (const auto& token : tokens) {
        keys.push_back(detail::loc_token_key(token));
    }

    struct Phrase {
        std::vector<std::string> words;
        bool district = false;
        bool common = false;
    };
    std::vector<Phrase> list;
    auto add = [&](const std::vector<std::string>& source, bool district) {
        for (const auto& phrase : source) {
            // Phrases are folded and split like the tokens; a phrase of only spaces is skipped.
            Phrase p{pytext::split(fold(phrase)), district, false};
            if (p.words.empty()) {
                continue;
            }
            p.common = std::any_of(p.words.begin(), p.words.end(),
                                   [](const std::string& w) { return common_loc_words().count(w) > 0; });
            list.push_back(std::move(p));
        }
    };
    add(phrases, false);
    add(district_phrases, true);
    // Longest first, with a stable sort, so a two-word place is tried before a one-word phrase
    // equal to its last word.
    std::stable_sort(list.begin(), list.end(),
                     [](const Phrase& a, const Phrase& b) { return a.words.size() > b.words.size(); });

    // The phrase must fill tokens [end - n, end), each token's stem must equal the phrase word,
    // and only the last of those tokens may carry a locative ending. For "otel Kadıköy'de" and the
    // phrase "kadıköy", n is 1, first is 1, and the locative token is the last one, so it
    // qualifies.
    auto qualifies = [&](const Phrase& phrase, std::size_t end) {
        const std::size_t n = phrase.words.size();
        if (n > end) {
            return false;
        }
        const std::size_t first = end - n;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& key = keys[first + i];
            if (!key.stem || *key.stem != phrase.words[i] || (key.locative && first + i != end - 1)) {
                return false;
            }
        }
        // A lower-case common word or district without a locative ending is an ordinary word here.
        const bool skipped = (phrase.district || phrase.common) && !begins_upper(tokens[first]) &&
                             !keys[end - 1].locative;
        return !skipped;
    };

    std::size_t end = tokens.size();
    bool removed = false;
    bool common_hit = false;
    while (end > 0) {
        auto match = std::find_if(list.begin(), list.end(), [&](const Phrase& p) { return qualifies(p, end); });
        if (match == list.end()) {
            break;
        }
        end -= match->words.size();
        removed = true;
        common_hit = common_hit || match->common;
        // Connectors before a removed place go too: "otel in Antalya" loses "Antalya", then "in",
        // and leaves "otel".
        while (end > 0 && is_connector(tokens[end - 1])) {
            --end;
        }
    }
    if (!removed) {
        return input;
    }
    const std::vector<std::string> rest(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(end));
    // When a real word remains, the rest is returned with spaces, commas and hyphens trimmed from
    // its ends.
    if (std::any_of(rest.begin(), rest.end(), [](const std::string& t) { return !is_stop_word(t); })) {
        return pytext::strip(pytext::join(rest, " "), U" ,-");
    }
    // Without a common word, a keyword made only of places and stop words comes back empty, and
    // the caller drops it.
    return common_hit ? input : std::string();  // "Çay" alone stays a keyword
}

// Input that is not an object is treated as an empty object. Every other key passes through
// unchanged.
std::pair<Json, Json> sanitize_ai_result(const Json& data) {
    Json out = data.is_object() ? data : Json::object();
    const Json country_in = get_or_null(out, "country");
    const Json city_in = get_or_null(out, "city");
    const Json district_in = get_or_null(out, "district");
    const Json keywords_in = get_or_null(out, "keywords");

    Json changed_keywords = Json::array();
    Json dropped_keywords = Json::array();
    Json unknown_districts = Json::array();
    Json country_from = nullptr;
    std::vector<std::string> unknown_countries;
    std::vector<std::string> unknown_cities;
    std::vector<std::string> loc_phrases;
    std::vector<std::string> district_phrases;

    // Countries.
    std::vector<std::string> countries;
    // Each member keeps its known name or, when unknown, its stripped text and is reported. Both
    // the text without its bracket prefix and the known name become phrases. Aliases of that
    // country with at least 3 code points are added too, so short ones such as "us" never strip a
    // keyword.
    for (const auto& member : detail::as_list(country_in)) {
        const std::string text = detail::text_of(member);
        const auto known = normalize_country(text);
        if (!known) {
            unknown_countries.push_back(pytext::strip(text));
        }
        countries.push_back(known.value_or(pytext::strip(text)));
        add_phrase(loc_phrases, detail::strip_prefix(text));
        if (known) {
            add_phrase(loc_phrases, *known);
            for (const auto& alias : detail::COUNTRY_EN()) {
                if (alias.country == *known && pytext::length(alias.alias) >= 3) {
                    add_phrase(loc_phrases, std::string(alias.alias));
                }
            }
        }
    }
    if (!countries.empty()) {
        // A list stays a list and a single value stays single. country_from records [given,
        // normalized] when a single value changed, for example ["turkey", "Türkiye"].
        if (country_in.is_array()) {
            out["country"] = countries;
        } else {
            out["country"] = countries.front();
            if (Json(countries.front()) != country_in) {
                country_from = Json::array({country_in, countries.front()});
            }
        }
    }
    const std::optional<std::string> primary =
        countries.empty() ? std::nullopt : std::optional<std::string>(countries.front());
    // An unknown first country makes primary_known false, so no city is resolved against it.
    const bool primary_known = primary && !has_name(unknown_countries, *primary);

    // Cities.
    std::vector<std::string> cities;
    std::vector<std::string> city_districts;
    for (const auto& member : detail::as_list(city_in)) {
        const std::string text = detail::text_of(member);
        ResolvedLocation resolved;
        if (primary_known) {
            resolved = resolve_location(Json(*primary), Json(text));
        } else if (!primary) {
            resolved.unresolved.push_back(pytext::strip(text));
        }
        if (resolved.cities.empty() && resolved.unresolved.empty()) {
            cities.push_back(pytext::strip(text));  // a city of an unmatched country passes as given
        }
        if (!resolved.unresolved.empty()) {
            unknown_cities.insert(unknown_cities.end(), resolved.unresolved.begin(), resolved.unresolved.end());
            cities.push_back(pytext::strip(text));
        }
        for (const auto& city : resolved.cities) {
            if (!has_name(cities, city)) {
                cities.push_back(city);
            }
        }
        for (const auto& district : resolved.districts) {
            if (!has_name(city_districts, district)) {
                city_districts.push_back(district);
            }
        }
        // Words meaning "all" never become phrases. Districts found through a city go to
        // district_phrases, which strip_locations keeps in lower case unless a locative ending
        // follows.
        if (!is_all_word(text)) {
            add_phrase(loc_phrases, text);
            for (const auto& city : resolved.cities) {
                if (!is_all_word(city)) {
                    add_phrase(loc_phrases, city);
                }
            }
            for (const auto& district : resolved.districts) {
                add_phrase(district_phrases, district);
            }
        }
    }
    if (!cities.empty()) {
        // One given city that expands into several provinces also turns the value into a list.
        if (city_in.is_array() || cities.size() > 1) {
            out["city"] = cities;
        } else {
            out["city"] = cities.front();
        }
    }
    // Only resolved, specific cities are used to look districts up; words meaning "all" and
    // unresolved names are excluded.
    std::vector<std::string> real_cities;
    std::copy_if(cities.begin(), cities.end(), std::back_inserter(real_cities), [&](const std::string& c) {
        return !is_all_word(c) && !has_name(unknown_cities, c);
    });

    // Districts.
    if (!city_districts.empty()) {
        Json values = Json::array();
        std::vector<std::string> given;
        for (const auto& member : detail::as_list(district_in)) {
            values.push_back(member);
            given.push_back(detail::text_of(member));
        }
        for (const auto& district : city_districts) {
            if (!has_name(given, district)) {
                values.push_back(district);
            }
        }
        out["district"] = std::move(values);
    }
    const Json district_value = get_or_null(out, "district");
    const std::vector<Json> district_values = detail::as_list(district_value);
    // For Türkiye each district must match a district of the real cities. With no real city the
    // pool is empty, so every district except words meaning "all" is reported unknown and dropped.
    if (primary && is_turkey(*primary) && !district_values.empty()) {
        std::vector<std::string> good;
        for (const auto& member : district_values) {
            const std::string text = detail::text_of(member);
            if (auto found = normalize_district(text, real_cities)) {
                if (!has_name(good, *found)) {
                    good.push_back(*found);
                }
                if (!is_all_word(*found)) {
                    add_phrase(district_phrases, *found);
                }
            } else {
                unknown_districts.push_back(pytext::strip(text));
            }
        }
        // A list stays a list, even when it ends up empty.
        if (district_value.is_array()) {
            out["district"] = good;
        } else {
            out["district"] = good.empty() ? Json(nullptr) : Json(good.front());  // the whole province
        }
    }

    // Keywords.
    std::vector<Json> keyword_values;
    // List members are taken as given; nulls and blanks become "" after collapse and are skipped.
    if (keywords_in.is_array()) {
        keyword_values.assign(keywords_in.begin(), keywords_in.end());
    } else if (!detail::as_list(keywords_in).empty()) {
        keyword_values.push_back(keywords_in);
    }
    Json kept = Json::array();
    std::unordered_set<std::string> seen;
    for (const auto& value : keyword_values) {
        const std::string keyword = collapse(detail::text_of(value));
        if (keyword.empty()) {
            continue;
        }
        const std::string stripped = strip_locations(keyword, loc_phrases, district_phrases);
        if (stripped.empty()) {
            dropped_keywords.push_back(keyword);
            continue;
        }
        if (stripped != keyword) {
            changed_keywords.push_back(Json::array({keyword, stripped}));
        }
        // Duplicates are judged by folded form, so the first of "Otel" and "otel" is kept.
        if (seen.insert(fold(stripped)).second) {
            kept.push_back(stripped);
        }
    }
    out["keywords"] = std::move(kept);

    Json report = Json::object();
    report["changed_keywords"] = std::move(changed_keywords);
    report["dropped_keywords"] = std::move(dropped_keywords);
    report["unknown_districts"] = std::move(unknown_districts);
    report["country_from"] = std::move(country_from);
    report["unknown_countries"] = unknown_countries;
    report["unknown_cities"] = unknown_cities;
    return {std::move(out), std::move(report)};
}

}  // namespace qv::query_builder
