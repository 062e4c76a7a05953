// Searching a large session as the data viewer does: the first page of a search not seen before (a rare
// term and a frequent one), its count, which the viewer reads afterwards, and a later page of a search
// already seen, the anchor. Every iteration of a "new" benchmark uses a term no earlier read has seen, so
// nothing learnt by earlier reads helps it. Reports p50 and p99 over the iterations.
//
// The full sizes read one store of 622,000 records of about 3.5 KB each (a 2.2 GB store), built once per
// run in a temporary folder: a session of 500,000 records, then sessions of 100,000, 20,000 and 2,000.
// The "/smoke" sizes (a store of one 1,500-record session) run in CI.
//
// BM_SessionSizeTable sets the plan the search takes against the old scan (every search reading the
// session's records), per session size and a rare or a common term: the first page of a new search.
// Release build on 8 cores shared with other builds (load 30-40: wall times run about 3.5x the CPU
// times), mean wall time in ms (CPU time), old scan -> now:
//
//   session size   rare term                         common term (1 record in 10)
//   2,000          54 (19)      -> 57 (17)   scan    70 (19)   -> 72 (20)   scan
//   20,000         434 (132)    -> 438 (133) scan    76 (21)   -> 73 (20)   scan
//   100,000        2,175 (611)  -> 33 (9)    index   97 (28)   -> 53 (14)   index
//   500,000        10,843 (2,977) -> 37 (10) index   205 (63)  -> 50 (14)   index
//
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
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

constexpr std::int64_t kSessionSizes[] = {500000, 100000, 20000, 2000};
constexpr std::int64_t kSmokeRecords = 1500;

// The store, built on first use and kept for the run: for the full sizes every session of kSessionSizes
// in that order, places numbered on across them; for the smoke size one session. Records are inserted
// with the search index in place, as a store that has always had it.
struct Store {
    explicit Store(bool full) {
        std::int64_t next = 0;
        Json record;
        for (const std::int64_t records : full ? std::vector<std::int64_t>(std::begin(kSessionSizes),
                                                                           std::end(kSessionSizes))
                                               : std::vector<std::int64_t>{kSmokeRecords}) {
            const std::int64_t session = qv::fixture::new_session("bench " + std::to_string(records));
            sessions[records] = {session, next};
            for (std::int64_t first = 0; first < records; first += 50000) {
                const std::int64_t base = next + first;
                qv::fixture::bulk_insert(session, std::min<std::int64_t>(50000, records - first),
                                         [&](std::int64_t n) -> const Json& { return record = place(base + n); });
            }
            next += records;
        }
        SQLite::Database conn = db::get_connection();
        conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    qv::bench::TempAppData app;
    struct Session {
        std::int64_t id = 0;
        std::int64_t first_place = 0;
    };
    std::map<std::int64_t, Session> sessions;  // by size
};

Store::Session session_with(std::int64_t records) {
    static std::unique_ptr<Store> store;
    const bool full = records != kSmokeRecords;
    static bool built_full = false;
    if (!store || built_full != full) {
        store.reset();  // one store on disk at a time
        store = std::make_unique<Store>(full);
        built_full = full;
    }
    return store->sessions.at(records);
}

std::int64_t session_of(std::int64_t records) { return session_with(records).id; }

// A term found in one record only: a six-digit record number after the end of its title.
std::string rare_term(std::int64_t records, int k) {
    const std::int64_t first = session_with(records).first_place;
    const std::int64_t low = records / 5, span = records - low;
    return "tme " + std::to_string(first + low + (static_cast<std::int64_t>(k) * 7919) % span);
}

// A term found in one record in ten in every session: a street's name, followed by k wildcards so that
// every iteration's text is new.
std::string common_term(int k) { return std::string(kStreets[k % 10]) + std::string(1 + k / 10 % 8, '%'); }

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

enum Plan { kOldScan = 0, kNow = 1 };

// The first page of a new search in a session of the given size: the old scan against the plan chosen now.
void BM_SessionSizeTable(benchmark::State& state) {
    const std::int64_t records = state.range(0);
    const auto kind = static_cast<Kind>(state.range(1));
    const std::int64_t session = session_of(records);
    // The old scan: no session is large enough for the index.
    std::optional<db::detail::ScopedScanSessionsUpTo> old_scan;
    if (state.range(2) == kOldScan) old_scan.emplace(std::int64_t{1} << 40);
    static int k = 5000;
    std::vector<double> ms;
    for (auto _ : state) {
        const std::string term = kind == kRare ? rare_term(records, k++) : common_term(k++);
        const auto start = Clock::now();
        const db::BusinessPage page = db::get_businesses_page(session, 0, 200, term, false);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        benchmark::DoNotOptimize(page.records.data());
        if (page.records.empty()) state.SkipWithError("the term found nothing");
    }
    report(state, ms);
}

void full(benchmark::internal::Benchmark* b) {
    b->ArgNames({"records", "frequent"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FirstPageOfNewTerm)->Args({500000, kRare})->Args({500000, kFrequent})->Iterations(200)->Apply(full);
BENCHMARK(BM_CountOfNewTerm)->Args({500000, kRare})->Args({500000, kFrequent})->Iterations(100)->Apply(full);
BENCHMARK(BM_LaterPageOfSeenTerm)->Args({500000, 0})->Iterations(200)->Apply(full);
BENCHMARK(BM_SessionSizeTable)
    ->ArgsProduct({{2000, 20000, 100000, 500000}, {kRare, kFrequent}, {kOldScan, kNow}})
    ->ArgNames({"records", "common", "now"})
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPageOfNewTerm)->Name("BM_FirstPageOfNewTerm/smoke")
    ->Args({kSmokeRecords, kRare})->Args({kSmokeRecords, kFrequent})
    ->Iterations(5)->Apply(full);
BENCHMARK(BM_CountOfNewTerm)->Name("BM_CountOfNewTerm/smoke")->Args({kSmokeRecords, kFrequent})->Iterations(5)->Apply(full);
BENCHMARK(BM_LaterPageOfSeenTerm)->Name("BM_LaterPageOfSeenTerm/smoke")->Args({kSmokeRecords, 0})->Iterations(5)->Apply(full);

}  // namespace

BENCHMARK_MAIN();
