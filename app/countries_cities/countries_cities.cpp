/*
 * Loads the country and Turkish district tables from embedded JSON on first use and answers exact
 * lookups over them. Each table is a function-local static, so parsing happens once per process,
 * and the indexes country_index and province_index are built from those tables the first time a
 * lookup needs them. Country keys may start with a bracketed code that strip_flag removes to form
 * plain names, and country lookups accept either the whole key or the plain name. A lookup that
 * misses returns a shared empty list rather than throwing.
 */
#include "app/countries_cities/countries_cities.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "app/common/pytext.h"

namespace qv::embedded {
// The raw JSON texts that COUNTRIES_CITIES and TR_DISTRICTS parse.
std::string_view geo_countries_json();
std::string_view geo_tr_districts_json();
}  // namespace qv::embedded

namespace qv::countries_cities {
namespace {

using Ordered = nlohmann::ordered_json;

// The data files are an object of name -> list of names, in table order.
template <typename Row>
std::vector<Row> load_lists(std::string_view text, const char* what) {
    // parse throws on malformed text; ordered_json keeps the object's keys in file order, which is
    // what gives the rows their table order.
    const Ordered doc = Ordered::parse(text);
    if (!doc.is_object()) {
        throw std::logic_error(std::string("geography data is not an object: ") + what);
    }
    std::vector<Row> rows;
    rows.reserve(doc.size());
    for (const auto& [name, items] : doc.items()) {
        // get throws when a value is not an array of strings, so a bad entry fails the whole
        // table.
        rows.push_back(Row{name, items.template get<std::vector<std::string>>()});
    }
    return rows;
}

// A single static empty list, so lookups that miss can return a reference that outlives the call.
const std::vector<std::string>& no_names() {
    static const std::vector<std::string> empty;
    return empty;
}

// names[i], by_key and by_name all refer to row i of COUNTRIES_CITIES; when two keys strip to the
// same name, by_name points at the earlier row.
struct CountryIndex {
    std::vector<std::string> names;                        // keys without their codes, in table order
    std::unordered_map<std::string, std::size_t> by_key;   // whole key -> row
    std::unordered_map<std::string, std::size_t> by_name;  // name -> first row with it
};

const CountryIndex& country_index() {
    // The lambda runs once under the language's thread-safe initialization of function-local
    // statics, so concurrent first callers share one index.
    static const CountryIndex index = [] {
        CountryIndex built;
        const auto& table = COUNTRIES_CITIES();
        for (std::size_t i = 0; i < table.size(); ++i) {
            built.names.push_back(detail::strip_flag(table[i].key));
            built.by_key.emplace(table[i].key, i);
            built.by_name.emplace(built.names.back(), i);  // emplace keeps the first row
        }
        return built;
    }();
    return index;
}

const std::unordered_map<std::string, std::size_t>& province_index() {
    static const auto index = [] {
        std::unordered_map<std::string, std::size_t> built;
        const auto& table = TR_DISTRICTS();
        for (std::size_t i = 0; i < table.size(); ++i) {
            // emplace keeps the first row for a repeated province name.
            built.emplace(table[i].province, i);
        }
        return built;
    }();
    return index;
}

// Only A to Z qualify; lower-case or non-ASCII letters never form a code.
bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

const std::vector<CountryCities>& COUNTRIES_CITIES() {
    // If loading throws, the static stays unbuilt, the exception reaches the caller and the next
    // call tries again.
    static const auto table = load_lists<CountryCities>(embedded::geo_countries_json(), "countries");
    return table;
}

const std::vector<ProvinceDistricts>& TR_DISTRICTS() {
    static const auto table = load_lists<ProvinceDistricts>(embedded::geo_tr_districts_json(), "districts");
    return table;
}

namespace detail {

std::string strip_flag(std::string_view name) {
    // Needs at least four bytes starting with '['; "[DE] Almanya" gives two letters, close = 3, a
    // ']' there, and lstrip of " Almanya" returns "Almanya". "[DE]" alone yields "", while "[ABCD]
    // X" or "[de] x" come back whole.
    if (name.size() >= 4 && name.front() == '[') {
        std::size_t letters = 0;
        while (1 + letters < name.size() && is_upper_ascii(name[1 + letters])) {
            ++letters;
        }
        const std::size_t close = 1 + letters;
        if ((letters == 2 || letters == 3) && close < name.size() && name[close] == ']') {
            return pytext::lstrip(name.substr(close + 1));
        }
    }
    return std::string(name);
}

}  // namespace detail

// A copy of the cached plain names, in table order.
std::vector<std::string> get_countries() { return country_index().names; }

std::vector<std::string> get_countries_with_flags() {
    std::vector<std::string> keys;
    for (const auto& row : COUNTRIES_CITIES()) {
        keys.push_back(row.key);
    }
    return keys;
}

// Linear scan matching either the plain name or the whole key; the result is the key up to and
// including its first ']'. A key without ']' gives npos, npos + 1 wraps to 0, and the result is
// empty.
std::string get_flag(std::string_view country) {
    const auto& table = COUNTRIES_CITIES();
    const auto& names = country_index().names;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (names[i] == country || table[i].key == country) {
            const auto& key = table[i].key;
            return key.substr(0, key.find(']') + 1);
        }
    }
    return {};
}

const std::vector<std::string>& get_cities(std::string_view country) {
    const auto& index = country_index();
    const std::string wanted(country);
    // The whole key is tried first, so a text that is one row's key and another row's plain name
    // resolves to the key's row.
    if (auto it = index.by_key.find(wanted); it != index.by_key.end()) {
        return COUNTRIES_CITIES()[it->second].cities;
    }
    if (auto it = index.by_name.find(wanted); it != index.by_name.end()) {
        return COUNTRIES_CITIES()[it->second].cities;
    }
    return no_names();
}

const std::vector<std::string>& get_districts(std::string_view province) {
    const auto& index = province_index();
    // Exact, case-sensitive match on the province name.
    if (auto it = index.find(std::string(province)); it != index.end()) {
        return TR_DISTRICTS()[it->second].districts;
    }
    return no_names();
}

// Unknown provinces add nothing; seen keeps a district name that occurs in several provinces only
// once, and the final order is by code point rather than table order.
std::vector<std::string> get_all_tr_districts(const std::vector<std::string>& provinces) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& province : provinces) {
        for (const auto& district : get_districts(province)) {
            if (seen.insert(district).second) {
                out.push_back(district);
            }
        }
    }
    pytext::sort_by_codepoint(out);
    return out;
}

}  // namespace qv::countries_cities
