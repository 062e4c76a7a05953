// Searching a large session as the data viewer does: the first page of a search not seen before (a rare
// term and a frequent one), its count, which the viewer reads afterwards, and a later page of a search
// already seen, the anchor. Every iteration of a "new" benchmark uses a term no earlier read has seen, so
// nothing learnt by earlier reads helps it. Reports p50 and p99 over the iterations.
//
// The full sizes read a 500,000-record session of about 3.5 KB per record (a 2 GB store), built once per
// run in a temporary folder; the "/smoke" sizes (2,000 records) run in CI.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/db_manager/db_manager.h"
#include "bench/temp_appdata.h"
#include "support/record_fixture.h"

namespace {

namespace db = qv::db_manager;
using qv::Json;
using Clock = std::chrono::steady_clock;

constexpr const char* kStreets[] = {"Cumhuriyet", "Atatürk", "İnönü", "Bağdat", "Şehit Mehmet", "Gazi",
                                    "Fevzi Çakmak", "Millet", "Çamlıca", "Kazım Karabekir"};
constexpr const char* kDistricts[] = {"Beşiktaş", "Kadıköy", "Şişli", "Üsküdar", "Fatih", "Beyoğlu",
                                      "Ataşehir", "Maltepe", "Bakırköy", "Sarıyer", "Eyüpsultan", "Pendik"};

// A record of the shape the engine stores: the four searched columns and about 3 KB of raw data.
Json place(std::int64_t n) {
    const std::string id = std::to_string(n);
    return {{"title", "İşletme " + id},
            {"category", n % 3 ? "Restaurant" : "Kafe"},
            {"address", std::string(kStreets[n % 10]) + " Cad. No " + id + ", " + kDistricts[n % 12] + "/İstanbul"},
            {"phone", "+90 212 " + std::to_string(1000000 + n)},
            {"website", "https://site" + id + ".example"},
            {"rating", 4.5},
            {"reviews_count", 120},
            {"place_id", "ChIJ" + id},
            {"user_reviews", Json::array({{{"author", "Kullanıcı"}, {"text", std::string(2900, 'y')}}})}};
}

// One store per size, built on first use and kept for the run.
struct Store {
    explicit Store(std::int64_t records) {
        session = qv::fixture::new_session("bench");
        Json record;
        for (std::int64_t first = 0; first < records; first += 50000)
            qv::fixture::bulk_insert(session, std::min<std::int64_t>(50000, records - first),
                                     [&](std::int64_t n) -> const Json& { return record = place(first + n); });
        SQLite::Database conn = db::get_connection();
        conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    qv::bench::TempAppData app;
    std::int64_t session = 0;
};

std::int64_t session_of(std::int64_t records) {
    static std::map<std::int64_t, std::unique_ptr<Store>> stores;
    if (stores.size() == 1 && !stores.contains(records)) stores.clear();  // one store on disk at a time
    auto& store = stores[records];
    if (!store) store = std::make_unique<Store>(records);
    return store->session;
}

// A term found in one record only: a six-digit record number after the end of its title.
std::string rare_term(std::int64_t records, int k) {
    const std::int64_t low = records / 5, span = records - low;
    return "tme " + std::to_string(low + (static_cast<std::int64_t>(k) * 7919) % span);
}

// A term found in about one record in 90 (a two-digit start of the number in the address, in one of the
// ten streets' spellings), or in every record for the "all" kind.
std::string frequent_term(int k) { return "No " + std::to_string(10 + k % 90) + std::string(k / 90, '%'); }

void report(benchmark::State& state, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

enum Kind { kRare = 0, kFrequent = 1 };

// The first page of a new search, without its total: what the viewer shows first.
void BM_FirstPageOfNewTerm(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const auto kind = static_cast<Kind>(state.range(1));
    const std::int64_t session = session_of(records);
    static int k = 0;
    std::vector<double> ms;
    for (auto _ : state) {
        const std::string term = kind == kRare ? rare_term(records, k++) : frequent_term(k++);
        const auto start = Clock::now();
        const db::BusinessPage page = db::get_businesses_page(session, 0, 200, term, false);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        benchmark::DoNotOptimize(page.records.data());
        if (page.records.empty()) state.SkipWithError("the term found nothing");
    }
    report(state, ms);
}

// The count of a new search, which the viewer reads after showing the first page.
void BM_CountOfNewTerm(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const auto kind = static_cast<Kind>(state.range(1));
    const std::int64_t session = session_of(records);
    static int k = 1000;
    std::vector<double> ms;
    for (auto _ : state) {
        const std::string term = kind == kRare ? rare_term(records, k++) : frequent_term(k++);
        const auto start = Clock::now();
        benchmark::DoNotOptimize(db::get_businesses_total(session, term));
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    report(state, ms);
}

// The anchor: page 2 of a frequent search already shown with its total.
void BM_LaterPageOfSeenTerm(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const std::int64_t session = session_of(records);
    const std::string term = "No 42";
    db::get_businesses_page(session, 0, 200, term, true);
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        const db::BusinessPage page = db::get_businesses_page(session, 1, 200, term, false);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        benchmark::DoNotOptimize(page.records.data());
    }
    report(state, ms);
}

void full(benchmark::internal::Benchmark* b) {
    b->ArgNames({"records", "frequent"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FirstPageOfNewTerm)->Args({500000, kRare})->Args({500000, kFrequent})->Iterations(200)->Apply(full);
BENCHMARK(BM_CountOfNewTerm)->Args({500000, kRare})->Args({500000, kFrequent})->Iterations(100)->Apply(full);
BENCHMARK(BM_LaterPageOfSeenTerm)->Args({500000, 0})->Iterations(200)->Apply(full);
BENCHMARK(BM_FirstPageOfNewTerm)->Name("BM_FirstPageOfNewTerm/smoke")->Args({2000, kRare})->Args({2000, kFrequent})
    ->Iterations(5)->Apply(full);
BENCHMARK(BM_CountOfNewTerm)->Name("BM_CountOfNewTerm/smoke")->Args({2000, kFrequent})->Iterations(5)->Apply(full);
BENCHMARK(BM_LaterPageOfSeenTerm)->Name("BM_LaterPageOfSeenTerm/smoke")->Args({2000, 0})->Iterations(5)->Apply(full);

}  // namespace

BENCHMARK_MAIN();
