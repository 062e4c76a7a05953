// Campaign recipients: preparing a large list against normalising its numbers alone and against the phone
// library alone on the same numbers (the anchor), and loading a large scraping session as a source (rows
// per second and memory). Compare prepare with its anchor in one run, e.g.
//   bench_campaign_recipients --benchmark_filter='(prepare|library_alone)/100000' --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <phonenumbers/phonenumber.pb.h>
#include <phonenumbers/phonenumberutil.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/whatsapp_api/recipients/recipients.h"
#include "bench/temp_appdata.h"
#include "support/record_fixture.h"

namespace {

namespace rc = qv::whatsapp_api::recipients;
using qv::Json;

// Numbers as lists hold them: mostly valid mobiles in several forms, fixed lines, repeats and junk.
std::string phone_of(std::int64_t i) {
    const std::string serial = std::to_string(1000000 + i % 9000000);
    switch (i % 10) {
        case 6: return "0212 " + serial;                      // fixed line
        case 7: return "0532 " + std::to_string(1000000 + (i - 1) % 9000000);  // the previous row again
        case 8: return i % 20 == 8 ? "12345" : "yok";          // invalid
        case 9: return "+90 (533) " + serial;
        default: return "0532 " + serial;
    }
}

std::vector<Json> rows_of(std::int64_t n) {
    std::vector<Json> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        rows.push_back({{"title", "İşletme " + std::to_string(i)},
                        {"category", "Kafe"},
                        {"address", "Cumhuriyet Cad. No " + std::to_string(i)},
                        {"phone", phone_of(i)},
                        {"_ref", std::to_string(i)},
                        {"_raw_phone", phone_of(i)},
                        {"_excluded", false}});
    return rows;
}

void BM_Normalize(benchmark::State& state) {
    const std::vector<Json> rows = rows_of(state.range(0));
    std::vector<std::string> phones;
    for (const Json& r : rows) phones.push_back(r["phone"]);
    for (auto _ : state)
        for (const std::string& p : phones) benchmark::DoNotOptimize(rc::normalize(p, "90"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Normalize)->Name("recipients/normalize")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Normalize)->Name("recipients/normalize/smoke")->Arg(200)->Unit(benchmark::kMillisecond);

// The anchor: what the phone library alone does for each number of the list (parse with the Turkish region,
// validity, the E.164 form, the type), without our reading of rows, cutting and checks.
void BM_LibraryAlone(benchmark::State& state) {
    namespace pn = i18n::phonenumbers;
    const std::vector<Json> rows = rows_of(state.range(0));
    std::vector<std::string> phones;
    for (const Json& r : rows) phones.push_back(r["phone"]);
    const pn::PhoneNumberUtil& util = *pn::PhoneNumberUtil::GetInstance();
    for (auto _ : state) {
        for (const std::string& p : phones) {
            pn::PhoneNumber number;
            if (util.Parse(p, "TR", &number) != pn::PhoneNumberUtil::NO_PARSING_ERROR) continue;
            if (!util.IsValidNumber(number)) continue;
            std::string e164;
            util.Format(number, pn::PhoneNumberUtil::E164, &e164);
            benchmark::DoNotOptimize(e164);
            benchmark::DoNotOptimize(util.GetNumberType(number));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LibraryAlone)->Name("recipients/library_alone")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryAlone)->Name("recipients/library_alone/smoke")->Arg(200)->Unit(benchmark::kMillisecond);

void BM_Prepare(benchmark::State& state) {
    const std::vector<Json> rows = rows_of(state.range(0));
    const rc::PhoneSet optout = {"905321000100", "905321000200"};
    const rc::PhoneSet recent = {"905321000300"};
    rc::PrepareOptions options;
    options.optout = &optout;
    options.recent = &recent;
    for (auto _ : state) benchmark::DoNotOptimize(rc::prepare(rows, options));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Prepare)->Name("recipients/prepare")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Prepare)->Name("recipients/prepare/smoke")->Arg(200)->Unit(benchmark::kMillisecond);

// Resident memory now, in MB.
double rss_mb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peak_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A session whose businesses carry 2 to 20 KB of engine data each; loaded and prepared as the tab does.
void BM_LoadSource(benchmark::State& state) {
    qv::bench::TempAppData app;
    const std::int64_t n = state.range(0);
    const std::int64_t session = qv::fixture::new_session("bench");
    Json record;
    qv::fixture::bulk_insert(session, n, [&](std::int64_t i) -> const Json& {
        qv::fixture::RecordShape shape;
        shape.without_reviews_every = 0;
        shape.reviews = 5 + static_cast<int>(i % 56);  // about 2 KB to 20 KB of raw data
        return record = qv::fixture::engine_record(i, shape);
    });
    record = Json();
    const double before = rss_mb();
    double held = 0;
    for (auto _ : state) {
        rc::Source source = rc::load_source("scraper", session);
        const rc::Preparation prep = rc::prepare(source.rows);
        held = rss_mb() - before;
        benchmark::DoNotOptimize(prep.summary);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["held_MB"] = held;
    state.counters["peak_MB"] = peak_mb();
}
BENCHMARK(BM_LoadSource)->Name("recipients/load_source")->Arg(5000)->Arg(20000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSource)->Name("recipients/load_source/smoke")->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
