/*
 * Turns keywords and places into map-search query strings. build_queries serves any country:
 * districts take priority over cities, and a foreign country name is appended to each place.
 * build_tr_queries expands Turkish provinces into their districts, splits district names shared by
 * several provinces and interleaves the per-province lists, returning a PlanSummary of counts as
 * well. Both pair each keyword with each place through join_query, then drop empty and repeated
 * queries. fold gives the Turkish-aware comparison key used throughout, and estimate_duration
 * turns a query count into a time range.
 */
#include "app/query_builder/query_builder.h"

#include <algorithm>
#include <unordered_map>

#include "app/common/pytext.h"
#include "app/countries_cities/countries_cities.h"

namespace qv::query_builder {
namespace {

constexpr std::string_view kCombiningDotAbove = "\xCC\x87";  // U+0307

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_symbol(char c) {
    switch (c) {
        case '|': case '&': case '@': case '/': case '\\': case '<': case '>':
        case '{': case '}': case '[': case ']':
            return true;
        default:
            return false;
    }
}

// Symbols to blanks, then the words between runs of white space.
std::vector<std::string> clean_words(std::string_view text) {
    std::string replaced(text);
    std::replace_if(replaced.begin(), replaced.end(), is_symbol, ' ');
    return pytext::split(replaced);
}

// Drops every word whose fold was already seen; the first occurrence stays as written.
std::vector<std::string> unique_by_fold(std::vector<std::string> words) {
    std::unordered_set<std::string> seen;
    std::erase_if(words, [&](const std::string& w) { return !seen.insert(fold(w)).second; });
    return words;
}

// Length of the words as if joined by single blanks, using pytext::length: {"ab", "cde"} gives 1 +
// 2 + 3 = 6.
std::size_t joined_length(const std::vector<std::string>& words) {
    std::size_t total = words.empty() ? 0 : words.size() - 1;
    for (const auto& w : words) {
        total += pytext::length(w);
    }
    return total;
}

std::string trimmed_text(std::string_view s) { return pytext::strip(s); }

std::vector<std::string> non_blank_trimmed(const std::vector<std::string>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        if (auto t = trimmed_text(item); !t.empty()) {
            out.push_back(std::move(t));
        }
    }
    return out;
}

// Rounds up for a >= 0 and b > 0, for example ceil_div(7, 3) = 3; callers clamp b to at least 1.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// Exact repeats and empty queries dropped; the first occurrence stays.
std::vector<std::string> unique_queries(std::vector<std::string> queries) {
    std::unordered_set<std::string> seen;
    std::erase_if(queries, [&](const std::string& q) { return q.empty() || !seen.insert(q).second; });
    return queries;
}

}  // namespace

// Empty input gives empty output. Pure ASCII only lowers A-Z and is stripped. Otherwise each code
// point goes through trfold first, so "İSTANBUL" becomes "istanbul" and "Şişli" becomes "sisli",
// and is then casefolded.
std::string fold(std::string_view s) {
    if (s.empty()) {
        return {};
    }
    if (is_ascii(s)) {
        std::string out(s);
        std::transform(out.begin(), out.end(), out.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
        return pytext::strip(out);
    }
    std::u32string cps = pytext::to_u32(s);
    std::transform(cps.begin(), cps.end(), cps.begin(), detail::trfold);
    std::string folded = pytext::casefold(pytext::from_u32(cps));
    for (auto at = folded.find(kCombiningDotAbove); at != std::string::npos; at = folded.find(kCombiningDotAbove, at)) {
        folded.erase(at, kCombiningDotAbove.size());
    }
    return pytext::strip(folded);
}

// Everything up to the first ']' is cut, so "[TR] Türkiye" folds to "turkiye". A bare code such as
// "TR" does not count as Turkey.
bool is_turkey(std::string_view country) {
    std::string text = pytext::strip(country);
    if (auto close = text.find(']'); close != std::string::npos) {
        text.erase(0, close + 1);
    }
    const std::string key = fold(text);
    return key == "turkiye" || key == "turkey";
}

namespace detail {

char32_t trfold(char32_t c) {
    switch (c) {
        case U'İ': case U'I': case U'ı': case U'Î': case U'î': return U'i';
        case U'Ş': case U'ş': return U's';
        case U'Ğ': case U'ğ': return U'g';
        case U'Ü': case U'ü': case U'Û': case U'û': return U'u';
        case U'Ö': case U'ö': return U'o';
        case U'Ç': case U'ç': return U'c';
        case U'Â': case U'â': return U'a';
        default: return c;
    }
}


// When the deduplicated words are longer than MAX_QUERY_LENGTH, only the first eight are kept,
// without measuring the result again.
std::string clean_query(std::string_view q) {
    std::vector<std::string> words = unique_by_fold(clean_words(q));
    if (joined_length(words) > MAX_QUERY_LENGTH) {
        words.resize(std::min<std::size_t>(words.size(), 8));
    }
    return pytext::join(words, " ");
}

// Unlike unique_by_fold, only a word that repeats the fold of the word kept just before it is
// dropped: "Kadıköy kadikoy İstanbul" gives "Kadıköy İstanbul". The emptiness check keeps the
// first word in every case.
std::string clean_loc(std::string_view loc) {
    std::vector<std::string> kept;
    std::string previous_fold;
    for (auto& word : clean_words(loc)) {
        std::string f = fold(word);
        if (!kept.empty() && f == previous_fold) {
            continue;
        }
        previous_fold = std::move(f);
        kept.push_back(std::move(word));
    }
    return pytext::join(kept, " ");
}

std::string join_query(std::string_view kw, std::string_view loc) {
    const std::string location = clean_loc(loc);
    if (location.empty()) {
        return clean_query(kw);
    }
    std::vector<std::string> words = unique_by_fold(clean_words(kw));
    std::unordered_set<std::string> location_folds;
    for (const auto& w : pytext::split(location)) {
        location_folds.insert(fold(w));
    }
    // Keyword words at the end that the location already contains are removed, but at least one is
    // kept. Keyword "dentist istanbul" with location "Kadıköy İstanbul" leaves ["dentist"].
    while (words.size() > 1 && location_folds.count(fold(words.back())) > 0) {
        words.pop_back();
    }
    // Reached only when the keyword had no words once its symbols were blanked out.
    if (words.empty()) {
        return location;
    }
    const std::size_t location_length = pytext::length(location);
    // The location is never shortened. Keyword words are dropped from the end until the total
    // fits, and one word stays even if the query is still over the limit.
    while (words.size() > 1 && joined_length(words) + 1 + location_length > MAX_QUERY_LENGTH) {
        words.pop_back();
    }
    return pytext::join(words, " ") + " " + location;
}

// Casefolded; dotless ı is read as i and any U+0307 is dropped. "türkiye" is accepted with its ü
// because casefold keeps it. An empty name counts as not foreign, and no bracketed prefix is
// removed.
bool is_foreign_country(std::string_view country) {
    const std::string folded = pytext::casefold(pytext::strip(country));
    constexpr std::string_view dotless_i = "ı";
    std::string key;
    for (std::size_t at = 0; at < folded.size();) {
        if (folded.compare(at, dotless_i.size(), dotless_i) == 0) {
            key += 'i';
            at += dotless_i.size();
        } else if (folded.compare(at, kCombiningDotAbove.size(), kCombiningDotAbove) == 0) {
            // "İ" folds to "i" plus a dot above: "TÜRKİYE" names Turkey like "Türkiye".
            at += kCombiningDotAbove.size();
        } else {
            key += folded[at++];
        }
    }
    return !key.empty() && key != "türkiye" && key != "turkiye" && key != "turkey";
}

std::string district_loc(std::string_view district, std::string_view province) {
    // The MERKEZ district is represented by the bare province name; any other district is written
    // "district province".
    if (district == MERKEZ) {
        return std::string(province);
    }
    std::string out(district);
    out += ' ';
    out += province;
    return out;
}

}  // namespace detail

std::vector<std::string> build_queries(const std::vector<std::string>& keywords,
                                       const std::vector<std::string>& cities,
                                       const std::vector<std::string>& districts, std::string_view country) {
    // Cities are used only when no district is non-blank.
    std::vector<std::string> locations = non_blank_trimmed(districts);
    if (locations.empty()) {
        locations = non_blank_trimmed(cities);
    }
    const bool foreign = detail::is_foreign_country(country);
    const std::string country_name = trimmed_text(country);
    // For a foreign country each place becomes "place country": keyword "cafe", city "Berlin",
    // country "Germany" gives "cafe Berlin Germany".
    if (foreign) {
        for (auto& loc : locations) {
            loc += ' ';
            loc += country_name;
        }
    }
    std::vector<std::string> queries;
    for (const auto& raw : keywords) {
        const std::string keyword = trimmed_text(raw);
        if (keyword.empty()) {
            continue;
        }
        if (!locations.empty()) {
            for (const auto& loc : locations) {
                queries.push_back(detail::join_query(keyword, loc));
            }
        } else if (foreign) {
            queries.push_back(detail::join_query(keyword, country_name));
        } else {
            queries.push_back(detail::clean_query(keyword));
        }
    }
    return unique_queries(std::move(queries));
}

const std::unordered_set<std::string>& ambiguous_districts() {
    // Built once, under the thread-safe initialisation of a function-local static.
    static const std::unordered_set<std::string> names = [] {
        // A name is counted once per occurrence across all rows, so any name listed more than once
        // becomes ambiguous.
        std::unordered_map<std::string, int> counts;
        for (const auto& row : countries_cities::TR_DISTRICTS()) {
            for (const auto& district : row.districts) {
                ++counts[district];
            }
        }
        std::unordered_set<std::string> ambiguous;
        for (const auto& [name, count] : counts) {
            if (count > 1) {
                ambiguous.insert(name);
            }
        }
        return ambiguous;
    }();
    return names;
}

Json PlanSummary::to_json() const {
    Json cities = Json::object();
    for (const auto& [province, count] : per_city) {
        cities[province] = count;
    }
    Json out = Json::object();
    out["auto_districts"] = auto_districts;
    out["per_city"] = std::move(cities);
    out["district_count"] = district_count;
    out["manual_count"] = manual_count;
    out["ambiguous_split"] = ambiguous_split;
    return out;
}

TrPlan build_tr_queries(const std::vector<std::string>& keywords, const std::vector<std::string>& cities,
                        const std::vector<std::string>& districts) {
    const std::vector<std::string> provinces = non_blank_trimmed(cities);
    const std::vector<std::string> chosen = non_blank_trimmed(districts);

    TrPlan plan;
    PlanSummary& summary = plan.summary;
    // Counts the non-blank district entries as given, repeats included.
    summary.manual_count = static_cast<std::int64_t>(chosen.size());

    using Group = std::vector<std::string>;
    std::vector<Group> auto_groups;

    // Expands provinces into their districts; a name that is no province stands for itself.
    auto expand = [&](const std::vector<std::string>& names) {
        for (const auto& province : names) {
            const auto& list = countries_cities::get_districts(province);
            const auto count = static_cast<std::int64_t>(list.size());
            // A province given twice overwrites its per_city entry instead of adding a second one,
            // so the total counts it once. Its group is still added twice, and the duplicate
            // queries are removed at the end.
            auto entry = std::find_if(summary.per_city.begin(), summary.per_city.end(),
                                      [&](const auto& e) { return e.first == province; });
            if (entry == summary.per_city.end()) {
                summary.per_city.emplace_back(province, count);
            } else {
                entry->second = count;
            }
            Group group;
            for (const auto& district : list) {
                group.push_back(detail::district_loc(district, province));
            }
            // A name with no district list still yields a one-element group holding the name
            // itself.
            if (group.empty()) {
                group.push_back(province);
            }
            auto_groups.push_back(std::move(group));
        }
        std::int64_t total = 0;
        for (const auto& entry : summary.per_city) {
            total += entry.second;
        }
        // total covers every per_city entry. expand runs at most once per call of
        // build_tr_queries, so this is the count from this expansion.
        summary.auto_districts = total > 0;
        return total;
    };

    // Manual groups by province, in the order the provinces were given.
    std::vector<std::pair<std::string, Group>> manual;
    // The returned reference points into `manual` and is used at once. A later emplace_back may
    // move the elements and invalidate it.
    auto manual_group = [&](const std::string& province) -> Group& {
        auto it = std::find_if(manual.begin(), manual.end(), [&](const auto& m) { return m.first == province; });
        if (it == manual.end()) {
            manual.emplace_back(province, Group{});
            return manual.back().second;
        }
        return it->second;
    };
    // Creating the groups up front fixes their order to the order of the given provinces, not the
    // order in which districts are matched.
    for (const auto& province : provinces) {
        manual_group(province);
    }
    Group orphans;

    if (!chosen.empty()) {
        const auto& ambiguous = ambiguous_districts();
        std::unordered_set<std::string> covered;
        for (const auto& district : chosen) {
            std::vector<std::string> owners;
            for (const auto& province : provinces) {
                const auto& list = countries_cities::get_districts(province);
                // Ownership is an exact string match against each chosen province's district list.
                if (std::find(list.begin(), list.end(), district) != list.end()) {
                    owners.push_back(province);
                    covered.insert(province);
                }
            }
            // A district found in none of the chosen provinces is kept as written in a shared
            // orphans group.
            if (owners.empty()) {
                orphans.push_back(district);
            } else if (ambiguous.count(district) > 0) {
                ++summary.ambiguous_split;
                for (const auto& owner : owners) {
                    manual_group(owner).push_back(detail::district_loc(district, owner));
                }
            } else {
                // A name listed only once goes into its owner's group unchanged.
                manual_group(owners.front()).push_back(district);
            }
        }
        summary.district_count = static_cast<std::int64_t>(chosen.size());
        // Provinces that received none of the chosen districts are expanded into all of their
        // districts. When every chosen district is an orphan, nothing is covered and nothing is
        // expanded.
        if (!covered.empty()) {
            std::vector<std::string> uncovered;
            std::copy_if(provinces.begin(), provinces.end(), std::back_inserter(uncovered),
                         [&](const std::string& p) { return covered.count(p) == 0; });
            if (const auto added = expand(uncovered); added > 0) {
                summary.district_count = added;
            }
        }
    } else if (!provinces.empty()) {
        summary.district_count = expand(provinces);
    }

    // Group order is manual groups that have entries, then orphans, then expanded groups. The
    // pointers stay valid because none of these containers changes after this point.
    std::vector<const Group*> groups;
    for (const auto& [province, group] : manual) {
        if (!group.empty()) {
            groups.push_back(&group);
        }
    }
    if (!orphans.empty()) {
        groups.push_back(&orphans);
    }
    for (const auto& group : auto_groups) {
        groups.push_back(&group);
    }

    // Round-robin, so that a limited scan spreads over every group.
    std::vector<std::string> locations;
    std::size_t longest = 0;
    for (const auto* group : groups) {
        longest = std::max(longest, group->size());
    }
    // Takes the i-th entry of every group in turn: groups [a1, a2] and [b1] give a1, b1, a2.
    for (std::size_t i = 0; i < longest; ++i) {
        for (const auto* group : groups) {
            if (i < group->size()) {
                locations.push_back((*group)[i]);
            }
        }
    }

    std::vector<std::string> queries;
    queries.reserve(keywords.size() * std::max<std::size_t>(locations.size(), 1));
    for (const auto& raw : keywords) {
        const std::string keyword = trimmed_text(raw);
        if (keyword.empty()) {
            continue;
        }
        if (locations.empty()) {
            queries.push_back(detail::clean_query(keyword));
            continue;
        }
        for (const auto& loc : locations) {
            queries.push_back(detail::join_query(keyword, loc));
        }
    }
    plan.queries = unique_queries(std::move(queries));
    return plan;
}

std::pair<std::int64_t, std::int64_t> estimate_duration(std::int64_t n_queries, std::int64_t concurrency,
                                                        std::string_view mode) {
    // A negative count is treated as zero, and a concurrency below 1 as 1.
    const std::int64_t n = std::max<std::int64_t>(n_queries, 0);
    if (n == 0) {
        return {0, 0};
    }
    const std::int64_t c = std::max<std::int64_t>(concurrency, 1);
    // Seconds per wave of parallel queries and per chunk start-up, as (low, high).
    const std::pair<std::int64_t, std::int64_t> per_wave = mode == "fast" ? std::pair{60, 200} : std::pair{65, 220};
    constexpr std::pair<std::int64_t, std::int64_t> chunk_overhead{10, 480};

    const std::int64_t chunks = ceil_div(n, CHUNK_SIZE);
    const std::int64_t whole = n / CHUNK_SIZE;
    const std::int64_t rest = n % CHUNK_SIZE;
    // Each full chunk takes ceil(CHUNK_SIZE / c) waves and the remainder takes ceil(rest / c).
    // With n = 2*CHUNK_SIZE + 5 and c = 4, that is 2*ceil(CHUNK_SIZE/4) + 2 waves over 3 chunks.
    std::int64_t waves = whole * ceil_div(CHUNK_SIZE, c);
    if (rest > 0) {
        waves += ceil_div(rest, c);
    }
    // With W waves and K chunks in fast mode, the result is (60W + 10K, 200W + 480K) seconds.
    return {waves * per_wave.first + chunks * chunk_overhead.first,
            waves * per_wave.second + chunks * chunk_overhead.second};
}

}  // namespace qv::query_builder
