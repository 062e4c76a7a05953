/*
 * Place-name matching helpers for the search criteria. Names are compared in folded form; loc_key
 * also drops accents, spaces and punctuation. A country is looked up in the country table and then
 * the alias table. A city is looked up among the country's cities and then that country's city
 * aliases, after a trailing word such as "ili" is removed. resolve_location maps city values to
 * cities and districts, with Türkiye falling back to regions, districts and place aliases.
 * normalize_district picks a district from the given provinces by exact, prefix, or whole-word
 * match.
 */
#include "app/query_builder/locations.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "app/common/pytext.h"
#include "app/countries_cities/countries_cities.h"
#include "app/query_builder/query_builder.h"

namespace qv::query_builder {
namespace {

// Folded forms of the words meaning "all"; is_all_word compares folded input against them.
constexpr std::array<std::string_view, 9> kAllWords{
    "tumu", "tum", "all", "hepsi", "tum sehirler", "all cities", "her sehir", "tum ilceler", "all districts"};

// Characters loc_key drops, so "Şanlı Urfa" and "Şanlıurfa" give the same key.
bool is_loc_key_gap(char32_t c) {
    return pytext::is_space(c) || c == U'-' || c == U'.' || c == U'\'' || c == U'\u2019' || c == U'`';
}

// Removes one trailing word of the set, when white space precedes it at the very end.
std::string without_trailing_word(const std::string& text, std::initializer_list<std::string_view> words) {
    for (const auto word : words) {
        if (text.size() > word.size() && text.ends_with(word)) {
            const std::string head = text.substr(0, text.size() - word.size());
            const std::u32string cps = pytext::to_u32(head);
            if (!cps.empty() && pytext::is_space(cps.back())) {
                return pytext::rstrip(head);
            }
        }
    }
    return text;
}

// A list gives its members and a scalar gives itself, each through text_of, with empty texts
// dropped.
std::vector<std::string> members(const Json& value) {
    std::vector<std::string> out;
    auto add = [&](const Json& v) {
        if (auto text = detail::text_of(v); !text.empty()) {
            out.push_back(std::move(text));
        }
    };
    if (value.is_array()) {
        for (const auto& v : value) {
            add(v);
        }
    } else {
        add(value);
    }
    return out;
}

void add_once(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) {
        list.push_back(name);
    }
}

// Removes every white-space code point: "yeni şehir" becomes "yenişehir".
std::string without_blanks(std::string_view s) {
    std::u32string cps = pytext::to_u32(s);
    std::erase_if(cps, pytext::is_space);
    return pytext::from_u32(cps);
}

}  // namespace

namespace detail {

// Drops a leading "[...]" tag: "[TR] Türkiye" becomes "Türkiye". Text with no closing bracket is
// only trimmed.
std::string strip_prefix(std::string_view s) {
    std::string text = pytext::strip(s);
    if (text.starts_with('[')) {
        if (auto close = text.find(']'); close != std::string::npos) {
            return pytext::strip(std::string_view(text).substr(close + 1));
        }
    }
    return text;
}

// Null gives "" and strings are taken as they are; any other value gives pyjson's text form.
std::string text_of(const Json& value) {
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return pyjson::text_form(value);
}

// Built on the first call. Alias keys are compared with folded input in normalize_country, and
// sanitize_ai_result also uses the ones of 3 or more code points as keyword phrases.
const std::vector<CountryAlias>& COUNTRY_EN() {
    static const std::vector<CountryAlias> table{
        {"turkey", "Türkiye"},
        {"turkiye", "Türkiye"},
        {"republic of turkey", "Türkiye"},
        {"tr", "Türkiye"},
        {"turkiye cumhuriyeti", "Türkiye"},
        {"t.c.", "Türkiye"},
        {"germany", "Almanya"},
        {"deutschland", "Almanya"},
        {"usa", "ABD"},
        {"us", "ABD"},
        {"united states", "ABD"},
        {"united states of america", "ABD"},
        {"america", "ABD"},
        {"amerika", "ABD"},
        {"amerika birlesik devletleri", "ABD"},
        {"birlesik devletler", "ABD"},
        {"uk", "İngiltere"},
        {"united kingdom", "İngiltere"},
        {"england", "İngiltere"},
        {"great britain", "İngiltere"},
        {"britain", "İngiltere"},
        {"birlesik krallik", "İngiltere"},
        {"britanya", "İngiltere"},
        {"buyuk britanya", "İngiltere"},
        {"gb", "İngiltere"},
        {"france", "Fransa"},
        {"italy", "İtalya"},
        {"italia", "İtalya"},
        {"spain", "İspanya"},
        {"espana", "İspanya"},
        {"netherlands", "Hollanda"},
        {"holland", "Hollanda"},
        {"nederland", "Hollanda"},
        {"belgium", "Belçika"},
        {"switzerland", "İsviçre"},
        {"schweiz", "İsviçre"},
        {"suisse", "İsviçre"},
        {"austria", "Avusturya"},
        {"osterreich", "Avusturya"},
        {"poland", "Polonya"},
        {"polska", "Polonya"},
        {"romania", "Romanya"},
        {"greece", "Yunanistan"},
        {"cyprus", "Güney Kıbrıs"},
        {"south cyprus", "Güney Kıbrıs"},
        {"kibris cumhuriyeti", "Güney Kıbrıs"},
        {"northern cyprus", "Kuzey Kıbrıs"},
        {"north cyprus", "Kuzey Kıbrıs"},
        {"kktc", "Kuzey Kıbrıs"},
        {"kuzey kibris turk cumhuriyeti", "Kuzey Kıbrıs"},
        {"trnc", "Kuzey Kıbrıs"},
        {"uae", "Birleşik Arap Emirlikleri"},
        {"united arab emirates", "Birleşik Arap Emirlikleri"},
        {"bae", "Birleşik Arap Emirlikleri"},
        {"iran", "İran"},
        {"saudi arabia", "Suudi Arabistan"},
        {"suudi", "Suudi Arabistan"},
        {"portugal", "Portekiz"},
        {"sweden", "İsveç"},
        {"norway", "Norveç"},
        {"denmark", "Danimarka"},
        {"finland", "Finlandiya"},
        {"ireland", "İrlanda"},
        {"czechia", "Çekya"},
        {"czech republic", "Çekya"},
        {"cek cumhuriyeti", "Çekya"},
        {"cekya", "Çekya"},
        {"hungary", "Macaristan"},
        {"croatia", "Hırvatistan"},
        {"bulgaria", "Bulgaristan"},
        {"serbia", "Sırbistan"},
        {"ukraine", "Ukrayna"},
        {"russia", "Rusya"},
        {"russian federation", "Rusya"},
        {"rusya federasyonu", "Rusya"},
        {"japan", "Japonya"},
        {"south korea", "Güney Kore"},
        {"korea", "Güney Kore"},
        {"guney kore cumhuriyeti", "Güney Kore"},
        {"republic of korea", "Güney Kore"},
        {"china", "Çin"},
        {"india", "Hindistan"},
        {"brazil", "Brezilya"},
        {"mexico", "Meksika"},
        {"argentina", "Arjantin"},
        {"canada", "Kanada"},
        {"australia", "Avustralya"},
        {"new zealand", "Yeni Zelanda"},
        {"israel", "İsrail"},
        {"egypt", "Mısır"},
        {"morocco", "Fas"},
        {"tunisia", "Tunus"},
        {"qatar", "Katar"},
        {"kuwait", "Kuveyt"},
        {"bahrain", "Bahreyn"},
        {"oman", "Umman"},
        {"jordan", "Ürdün"},
        {"lebanon", "Lübnan"},
        {"kazakhstan", "Kazakistan"},
        {"kyrgyzstan", "Kırgızistan"},
        {"uzbekistan", "Özbekistan"},
        {"tajikistan", "Tacikistan"},
        {"turkmenistan", "Türkmenistan"},
        {"georgia", "Gürcistan"},
        {"azerbaijan", "Azerbaycan"},
        {"thailand", "Tayland"},
        {"vietnam", "Vietnam"},
        {"indonesia", "Endonezya"},
        {"malaysia", "Malezya"},
        {"singapore", "Singapur"},
        {"philippines", "Filipinler"},
        {"south africa", "Güney Afrika"},
        {"nigeria", "Nijerya"},
        {"kenya", "Kenya"},
        {"colombia", "Kolombiya"},
        {"chile", "Şili"},
        {"peru", "Peru"},
        {"algeria", "Cezayir"},
        {"libya", "Libya"},
        {"sudan", "Sudan"},
        {"ivory coast", "Fildişi Sahili"},
        {"cote d'ivoire", "Fildişi Sahili"},
        {"côte d'ivoire", "Fildişi Sahili"},
        {"ghana", "Gana"},
        {"senegal", "Senegal"},
        {"mali", "Mali"},
        {"burkina faso", "Burkina Faso"},
        {"guinea", "Gine"},
        {"benin", "Benin"},
        {"togo", "Togo"},
        {"niger", "Nijer"},
        {"ethiopia", "Etiyopya"},
        {"tanzania", "Tanzanya"},
        {"uganda", "Uganda"},
        {"rwanda", "Ruanda"},
        {"cameroon", "Kamerun"},
        {"dr congo", "Kongo Demokratik Cumhuriyeti"},
        {"democratic republic of the congo", "Kongo Demokratik Cumhuriyeti"},
        {"gabon", "Gabon"},
        {"angola", "Angola"},
        {"zimbabwe", "Zimbabve"},
        {"zambia", "Zambiya"},
        {"mozambique", "Mozambik"},
        {"botswana", "Botsvana"},
        {"namibia", "Namibya"},
        {"madagascar", "Madagaskar"},
        {"malawi", "Malavi"},
        {"mauritius", "Mauritius"},
        {"pakistan", "Pakistan"},
        {"bangladesh", "Bangladeş"},
        {"iraq", "Irak"},
        {"albania", "Arnavutluk"},
        {"kosovo", "Kosova"},
        {"bosnia and herzegovina", "Bosna Hersek"},
        {"bosnia", "Bosna Hersek"},
        {"north macedonia", "Kuzey Makedonya"},
        {"macedonia", "Kuzey Makedonya"},
        {"venezuela", "Venezuela"},
    };
    return table;
}

}  // namespace detail

bool is_all_word(std::string_view value) {
    const std::string key = fold(value);
    return std::find(kAllWords.begin(), kAllWords.end(), key) != kAllWords.end();
}

// The country table wins over the aliases. The alias index is built once, holds views into the
// static table, and keeps the first entry for a repeated alias.
std::optional<std::string> normalize_country(std::string_view name) {
    const std::string n = fold(detail::strip_prefix(name));
    if (n.empty()) {
        return std::nullopt;
    }
    for (const auto& country : countries_cities::get_countries()) {
        if (fold(country) == n) {
            return country;
        }
    }
    static const auto by_alias = [] {
        std::unordered_map<std::string_view, std::string_view> index;
        for (const auto& entry : detail::COUNTRY_EN()) {
            index.emplace(entry.alias, entry.country);
        }
        return index;
    }();
    if (auto it = by_alias.find(n); it != by_alias.end()) {
        return std::string(it->second);
    }
    return std::nullopt;
}

// Folds, decomposes with NFKD, and drops combining marks and the gap characters, so spelling and
// spacing variants compare equal.
std::string loc_key(std::string_view s) {
    std::u32string cps = pytext::to_u32(pytext::nfkd(fold(s)));
    std::erase_if(cps, [](char32_t c) { return pytext::is_combining(c) || is_loc_key_gap(c); });
    return pytext::from_u32(cps);
}

// A word meaning "all" comes back trimmed, as given. The country's cities are looked up under the
// given name first and under the normalized name when that finds none. An alias only counts when
// its city is among those candidates.
std::optional<std::string> normalize_city(std::string_view name, std::string_view country) {
    std::string n = fold(detail::strip_prefix(name));
    if (n.empty()) {
        return std::nullopt;
    }
    if (is_all_word(n)) {
        return pytext::strip(name);
    }
    n = without_trailing_word(n, {"ili", "il", "province", "city", "merkez", "centre", "center"});
    const std::string key = loc_key(n);

    const std::string country_name = normalize_country(country).value_or(detail::strip_prefix(country));
    const std::vector<std::string>* candidates = &countries_cities::get_cities(country);
    if (candidates->empty()) {
        candidates = &countries_cities::get_cities(country_name);
    }
    for (const auto& city : *candidates) {
        if (loc_key(city) == key) {
            return city;
        }
    }
    for (const auto& row : countries_cities::CITY_ALIASES()) {
        if (row.country != country_name) {
            continue;
        }
        for (const auto& alias : row.aliases) {
            if (loc_key(alias.alias) == key &&
                std::find(candidates->begin(), candidates->end(), alias.city) != candidates->end()) {
                return alias.city;
            }
        }
        // Only the first alias row of that country is searched.
        break;
    }
    return std::nullopt;
}

// Only the first country of a list counts. Each city value tries, in order, a word meaning "all",
// a city of that country, and, for Türkiye only, the fallbacks below; otherwise it is reported as
// unresolved.
ResolvedLocation resolve_location(const Json& country, const Json& city, const Json& district) {
    const std::vector<std::string> city_values = members(city);
    const std::vector<std::string> district_values = members(district);

    std::string primary;
    if (country.is_array()) {
        primary = country.empty() ? std::string() : detail::text_of(country.front());
    } else {
        primary = detail::text_of(country);
    }
    primary = normalize_country(primary).value_or(detail::strip_prefix(primary));
    const bool turkey = is_turkey(primary);

    ResolvedLocation out;
    for (const auto& value : city_values) {
        if (is_all_word(value)) {
            add_once(out.cities, pytext::strip(value));
            continue;
        }
        if (auto found = normalize_city(value, primary)) {
            add_once(out.cities, *found);
            continue;
        }
        // For Türkiye the fallbacks are, in order: a region gives all its provinces; a district
        // name gives its province and the district; a place alias gives both of its own.
        if (turkey) {
            const std::string key =
                loc_key(without_trailing_word(fold(value), {"ilcesi", "ilce", "district"}));
            const auto& regions = countries_cities::TR_REGION_ALIASES();
            auto region = std::find_if(regions.begin(), regions.end(),
                                       [&](const auto& r) { return loc_key(r.region) == key; });
            if (region != regions.end()) {
                for (const auto& province : region->provinces) {
                    add_once(out.cities, province);
                }
                continue;
            }
            bool owned = false;
            for (const auto& row : countries_cities::TR_DISTRICTS()) {
                for (const auto& name : row.districts) {
                    // A district name found in several provinces adds every one of them, and
                    // MERKEZ never matches.
                    if (name != MERKEZ && loc_key(name) == key) {
                        add_once(out.cities, row.province);
                        add_once(out.districts, name);
                        owned = true;
                    }
                }
            }
            if (owned) {
                continue;
            }
            const auto& places = countries_cities::TR_PLACE_ALIASES();
            auto place = std::find_if(places.begin(), places.end(),
                                      [&](const auto& p) { return loc_key(p.place) == key; });
            if (place != places.end()) {
                add_once(out.cities, place->province);
                add_once(out.districts, place->district);
                continue;
            }
        }
        out.unresolved.push_back(pytext::strip(value));
    }
    // Given districts are appended as text, without any check.
    for (const auto& value : district_values) {
        add_once(out.districts, value);
    }
    return out;
}

// Searches only the districts of the given provinces. Exact or space-insensitive equality wins
// first, then a district of at least 4 code points that starts the name, then the longest district
// equal to one word of the name.
std::optional<std::string> normalize_district(std::string_view name, const std::vector<std::string>& provinces) {
    const std::string n = fold(name);
    if (n.empty()) {
        return std::nullopt;
    }
    if (is_all_word(n)) {
        return pytext::strip(name);
    }
    const std::string ns = without_blanks(n);
    std::vector<std::string> words;
    {
        std::u32string cps = pytext::to_u32(n);
        // Apostrophes and hyphens split words, so "Kadıköy'de" also offers the word for "Kadıköy".
        std::replace_if(cps.begin(), cps.end(),
                        [](char32_t c) { return c == U'\'' || c == U'\u2019' || c == U'-'; }, U' ');
        words = pytext::split(pytext::from_u32(cps));
    }

    std::vector<std::string> pool;
    for (const auto& province : provinces) {
        for (const auto& district : countries_cities::get_districts(province)) {
            add_once(pool, district);
        }
    }
    std::vector<std::string> folds;
    folds.reserve(pool.size());
    for (const auto& district : pool) {
        folds.push_back(fold(district));
    }

    for (std::size_t i = 0; i < pool.size(); ++i) {
        if (folds[i] == n || without_blanks(folds[i]) == ns) {
            return pool[i];
        }
    }
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const std::string compact = without_blanks(folds[i]);
        // Pool order decides among prefixes: "kadıköyde" starts with "kadıköy", so that district
        // is returned.
        if (pytext::length(compact) >= 4 && ns.starts_with(compact)) {
            return pool[i];
        }
    }
    const std::string* best = nullptr;
    std::size_t best_length = 0;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        if (std::find(words.begin(), words.end(), folds[i]) == words.end()) {
            continue;
        }
        const std::size_t length = pytext::length(pool[i]);
        // Only a strictly longer name replaces the best, so the earlier district wins a tie.
        if (best == nullptr || length > best_length) {
            best = &pool[i];
            best_length = length;
        }
    }
    if (best != nullptr) {
        return *best;
    }
    return std::nullopt;
}

}  // namespace qv::query_builder
