/*
 * Turns a filled search form into the pieces a scan start needs. plan_queries builds the query
 * list through query_builder: the Turkish planner for Türkiye and the generic builder for other
 * countries, with their auto-district counts merged. form_state, session_name, plan_line and
 * scan_start_message render the form and the plan for storage and logs. decide_concurrency picks a
 * worker count through a WorkerSource, so the system_detector probes can be swapped out, and
 * region_hints derives the runner's geo centre and province filter. Only append_plan_line touches
 * the file system.
 */
#include "app/scan_plan/scan_plan.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/common/fileio.h"
#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/countries_cities/countries_cities.h"
#include "app/scan_plan/scan_places.h"
#include "app/system_detector/system_detector.h"

namespace qv::scan_plan {
namespace {

Json text_list(const std::vector<std::string>& items) {
    Json out = Json::array();
    for (const std::string& s : items) out.push_back(s);
    return out;
}

// localtime_r is the POSIX form that fills the caller's tm rather than a shared static buffer, so
// concurrent callers do not overwrite each other.
std::tm local_tm(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

std::string format_time(std::chrono::system_clock::time_point when, const char* format) {
    const std::tm tm = local_tm(when);
    char buf[64];
    // strftime returns 0 when the result does not fit in 64 bytes, which yields an empty string;
    // the formats used here are far shorter.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// Writes flags as Python's True/False, matching the Python-style lists from repr_list in the same
// lines.
const char* py_bool(bool b) { return b ? "True" : "False"; }

}  // namespace

Plan country_queries(const std::vector<std::string>& keywords, std::string_view country,
                     const std::vector<std::string>& cities, const std::vector<std::string>& districts) {
    if (query_builder::is_turkey(country)) {
        query_builder::TrPlan tr = query_builder::build_tr_queries(keywords, cities, districts);
        // Only the Turkish planner yields a summary; other countries get a default-constructed
        // one.
        return {std::move(tr.queries), std::move(tr.summary)};
    }
    return {query_builder::build_queries(keywords, cities, districts, country), {}};
}

Plan plan_queries(const std::vector<std::string>& keywords, const std::vector<std::string>& countries,
                  const std::vector<std::string>& cities, const std::vector<std::string>& districts) {
    // With no countries the primary is empty and is still planned with the form's places.
    const std::string primary = countries.empty() ? std::string() : countries.front();
    Plan plan = country_queries(keywords, primary, cities, districts);
    // A single country returns here, so its list is exactly what the planner built, without the
    // repeat and empty-query filter below.
    if (countries.size() <= 1) return plan;
    for (std::size_t i = 1; i < countries.size(); ++i) {
        const std::string& country = countries[i];
        // Further countries ignore the form's cities and districts and use their full city list
        // instead.
        const std::vector<std::string>& its_cities = countries_cities::get_cities(country);
        if (!its_cities.empty()) {
            Plan more = country_queries(keywords, country, its_cities, {});
            // Only auto-district flags and counts are merged; all other summary fields keep the
            // primary country's values.
            if (more.summary.auto_districts) {
                plan.summary.auto_districts = true;
                plan.summary.district_count += more.summary.district_count;
            }
            plan.queries.insert(plan.queries.end(), more.queries.begin(), more.queries.end());
        } else {
            const auto more = query_builder::build_queries(keywords, {}, {}, country);
            plan.queries.insert(plan.queries.end(), more.begin(), more.end());
        }
    }
    std::set<std::string> seen;
    std::vector<std::string> unique;
    // The first occurrence wins, so order follows the primary country and then each further
    // country in selection order. For example, ["a","b","a",""] becomes ["a","b"].
    for (std::string& q : plan.queries)
        if (!q.empty() && seen.insert(q).second) unique.push_back(std::move(q));
    plan.queries = std::move(unique);
    return plan;
}

std::vector<std::string> grid_queries(const std::vector<std::string>& keywords) {
    // The cap is applied before the builder sees the keywords, so with seven keywords only the
    // first five are used.
    const std::size_t n = std::min<std::size_t>(keywords.size(), GRID_KEYWORD_CAP);
    return query_builder::build_queries(std::vector<std::string>(keywords.begin(), keywords.begin() + n), {});
}

Json form_state(const FormInput& form, const query_builder::PlanSummary& plan, bool grid) {
    // Auto districts are not used in a grid run, so a grid run saves false and a count of 0
    // whatever the plan says.
    const bool auto_districts = plan.auto_districts && !grid;
    Json state = Json::object();
    state["country"] = form.country;
    state["countries"] = text_list(form.countries);
    state["cities"] = text_list(form.cities);
    // True whenever neither cities nor districts were chosen, even when no country is selected.
    state["full_country"] = form.cities.empty() && form.districts.empty();
    state["districts"] = text_list(form.districts);
    state["keywords"] = text_list(form.keywords);
    state["max_results"] = form.max_results;
    state["unlimited"] = form.unlimited;
    state["scrape_mode"] = form.scrape_mode;
    // Any scrape_mode other than exactly "full" saves extra_reviews as false.
    state["extra_reviews"] = form.scrape_mode == "full";
    state["auto_districts"] = auto_districts;
    state["auto_district_count"] = auto_districts ? plan.district_count : std::int64_t{0};
    return state;
}

std::string session_name(std::string_view first_keyword, std::chrono::system_clock::time_point when) {
    // A keyword "cafe" gives "cafe_" followed by the local date and time as digits. An empty
    // keyword gives a name that starts with "_".
    return std::string(first_keyword) + "_" + format_time(when, "%Y%m%d_%H%M%S");
}

std::string repr_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        const std::string& s = items[i];
        // This follows Python's quote choice: double quotes only when the text holds a single
        // quote and no double quote. So it's becomes "it's", while a text with both kinds gets
        // single quotes and \' escapes.
        const char quote = s.find('\'') != std::string::npos && s.find('"') == std::string::npos ? '"' : '\'';
        out += quote;
        for (const char c : s) {
            // Only the backslash and the chosen quote are escaped; every other byte, including
            // non-ASCII letters, is copied unchanged.
            if (c == '\\' || c == quote) out += '\\';
            out += c;
        }
        out += quote;
    }
    return out + "]";
}

std::string plan_line(const PlanLine& line, std::chrono::system_clock::time_point when) {
    // oto_ilçe shows 0 unless the plan actually used auto districts.
    const std::int64_t auto_count = line.plan.auto_districts ? line.plan.district_count : 0;
    return "PLAN: " + format_time(when, "%Y-%m-%d %H:%M:%S") + " ülkeler=" + repr_list(line.countries) +
           " ui_şehir=" + std::to_string(line.form_cities) + " plan_şehir=" + std::to_string(line.planned_cities) +
           " ilçe_seçili=" + std::to_string(line.districts) + " oto_ilçe=" + std::to_string(auto_count) +
           " sorgu=" + std::to_string(line.queries) + " grid=" + py_bool(line.grid) + " tahmin_sn=" +
           std::to_string(line.estimate.first) + "-" + std::to_string(line.estimate.second);
}

void append_plan_line(const std::string& line) noexcept {
    try {
        // The result of the append is discarded, and any exception from the path lookup or the
        // write ends in the catch below; lines end in CRLF.
        const std::filesystem::path dir = paths::qv_appdata();
        (void)fileio::append_file(dir / "scrape_debug.log", line + "\r\n");
    } catch (...) {
        // A diagnostic line never stops a start.
    }
}

WorkerSource machine_workers() {
    namespace sd = system_detector;
    // The lambdas call the system_detector probes only when decide_concurrency invokes them, not
    // when the source is built.
    return {[] { return sd::engine_in_use(); },
            [](std::string_view engine) { return sd::detect_optimal_concurrency(false, engine); },
            [](std::string_view engine) { return sd::review_cap(engine); }};
}

// Any exception from the source returns DEFAULT_WORKERS labelled "Varsayılan", and then the
// full-mode cap is not applied. For example, override 12 in full mode with a review cap of 6 gives
// 6 with the "Tam Veri" label.
Workers decide_concurrency(std::optional<int> user_override, bool full_mode, const WorkerSource& source) {
    Workers out;
    int cap = 0;
    try {
        const std::string engine = source.engine();
        // An override below 1 or above MAX_CONCURRENCY is ignored and the automatic count is used.
        if (user_override && *user_override >= 1 && *user_override <= system_detector::MAX_CONCURRENCY) {
            out = {*user_override, qv::tr("Manuel")};
        } else {
            out = {source.automatic(engine), qv::tr("Oto")};
        }
        // The cap is read even in fast mode, so a throwing review_cap discards an already chosen
        // count.
        cap = source.review_cap(engine);
    } catch (...) {
        return {DEFAULT_WORKERS, qv::tr("Varsayılan")};
    }
    // The cap only ever lowers the count and only in full mode; fast mode keeps the manual or
    // automatic value.
    if (full_mode && out.count > cap) out = {cap, qv::tr("Tam Veri · yorum güvenli")};
    return out;
}

RegionHints region_hints(std::string_view primary, const std::vector<std::string>& countries,
                         const std::vector<std::string>& cities, const std::vector<std::string>& districts,
                         const std::vector<std::string>& all_provinces) {
    RegionHints hints;
    const bool multi = countries.size() > 1;
    // A geo centre is only looked up for runs with at most one country.
    if (!multi) hints.geo = geo_for_location(primary, cities, districts);
    // With Türkiye as primary, the filter is the form's cities, or every province when none were
    // chosen. Türkiye later in the list gives every province. Without Türkiye the filter stays
    // unset.
    if (!countries.empty() && query_builder::is_turkey(countries.front())) {
        hints.region_provinces = cities.empty() ? all_provinces : cities;
    } else {
        for (std::size_t i = 1; i < countries.size(); ++i)
            if (query_builder::is_turkey(countries[i])) {
                hints.region_provinces = all_provinces;
                break;
            }
    }
    // region_mixed needs more than one country and at least one that is not Türkiye, so two
    // entries that are both Türkiye leave it false.
    if (multi)
        for (const std::string& c : countries)
            if (!query_builder::is_turkey(c)) {
                hints.region_mixed = true;
                break;
            }
    return hints;
}

std::string scan_start_message(const Workers& workers, std::int64_t cpu, double ram_gb, std::string_view lang,
                               const RegionHints& hints, const std::vector<std::string>& countries) {
    char ram[32];
    // RAM is shown with one decimal, so 15.73 is written as "15.7".
    std::snprintf(ram, sizeof ram, "%.1f", ram_gb);
    // An unset filter and an empty province list both show as 0.
    const std::size_t provinces = hints.region_provinces ? hints.region_provinces->size() : 0;
    return std::to_string(workers.count) + " işçi (" + workers.label + ") · " + std::to_string(cpu) + " CPU · " +
           ram + " GB RAM · lang=" + std::string(lang) + " geo=" + (hints.geo.empty() ? "-" : hints.geo) +
           " ülkeler=" + repr_list(countries) + " il_filtresi=" + std::to_string(provinces) +
           " karma=" + py_bool(hints.region_mixed);
}

}  // namespace qv::scan_plan
