// The business store under load: the de-duplicating insert against one bulk transaction, seeding the
// duplicate check, paging a large session with and without a search, and streaming while a writer runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "app/db_manager/db_manager.h"
#include "bench/process_memory.h"
#include "bench/temp_appdata.h"
#include "support/record_fixture.h"

namespace {

using qv::bench::reset_peak_rss;
using qv::bench::status_kib;

namespace db = qv::db_manager;
using qv::Json;
using Clock = std::chrono::steady_clock;

using qv::bench::TempAppData;

// A synthetic engine record with 2-20 KB of raw data; `n` picks the place.
Json engine_record(std::int64_t n, std::mt19937& rng) {
    const int review_bytes = std::uniform_int_distribution<int>(1500, 19000)(rng);
    const Json reviews = Json::array({{{"author", "Kullanıcı"}, {"rating", 5},
                                       {"text", std::string(static_cast<std::size_t>(review_bytes), 'y')}}});
    return {{"title", "İşletme " + std::to_string(n)},
            {"category", n % 3 ? "Restaurant" : "Kafe"},
            {"address", "Cumhuriyet Cad. No " + std::to_string(n) + ", İstanbul"},
            {"phone", "+90 212 " + std::to_string(1000000 + n)},
            {"website", "https://site" + std::to_string(n) + ".example"},
            {"rating", 4.5},
            {"reviews_count", 120},
            {"latitude", 41.0 + static_cast<double>(n % 1000) / 1000},
            {"longtitude", 29.0},
            {"link", "https://maps.example/?cid=" + std::to_string(n)},
            {"place_id", "ChIJ" + std::to_string(n)},
            {"user_reviews", reviews}};
}

std::int64_t new_session() { return qv::fixture::new_session("bench"); }

using qv::fixture::bulk_insert;  // rows written straight into the table in one transaction

void bulk_fill(std::int64_t session, std::int64_t count, std::int64_t first, std::mt19937& rng) {
    Json record;
    bulk_insert(session, count, [&](std::int64_t n) -> const Json& { return record = engine_record(first + n, rng); });
}

// Empties the WAL left by the fixture's big transactions, which every later open would otherwise
// read through (see the report on connections opened while no other is open).
void truncate_wal() {
    SQLite::Database conn = db::get_connection();
    conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::uintmax_t wal_bytes() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(db::DB_PATH().string() + "-wal", ec);
    return ec ? 0 : size;
}

// 1. insert_business of 100k records (10% duplicates) against one bulk transaction of the same rows.
void BM_InsertBusiness(benchmark::State& state) {
    const std::int64_t total = state.range(0);
    for (auto _ : state) {
        TempAppData app;
        std::mt19937 rng(1);
        std::vector<Json> records;
        for (std::int64_t i = 0; i < total; ++i) records.push_back(engine_record(i % 10 == 9 ? i - 1 : i, rng));
        const std::int64_t session = new_session();
        std::vector<double> latencies;
        latencies.reserve(records.size());
        std::int64_t stored = 0;
        const auto start = Clock::now();
        for (const Json& r : records) {
            const auto t0 = Clock::now();
            stored += db::insert_business(session, r, true) ? 1 : 0;
            latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::sort(latencies.begin(), latencies.end());

        // The same stored records, mapped and written by one transaction.
        std::vector<const Json*> unique;
        for (std::size_t i = 0; i < records.size(); ++i)
            if (i % 10 != 9) unique.push_back(&records[i]);
        const std::int64_t bulk_session = new_session();
        const auto bulk_start = Clock::now();
        bulk_insert(bulk_session, static_cast<std::int64_t>(unique.size()),
                    [&](std::int64_t n) -> const Json& { return *unique[static_cast<std::size_t>(n)]; });
        const double bulk_seconds = std::chrono::duration<double>(Clock::now() - bulk_start).count();

        state.counters["stored"] = static_cast<double>(stored);
        state.counters["insert_rec_per_s"] = static_cast<double>(stored) / seconds;
        state.counters["insert_p50_us"] = latencies[latencies.size() / 2];
        state.counters["insert_p99_us"] = latencies[latencies.size() * 99 / 100];
        state.counters["bulk_rec_per_s"] = static_cast<double>(stored) / bulk_seconds;
    }
}
BENCHMARK(BM_InsertBusiness)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);

// A 500k session shared by the seed, page and count benchmarks, built on first use.
struct BigSession {
    BigSession() {
        std::mt19937 rng(2);
        session = new_session();
        for (std::int64_t first = 0; first < 500000; first += 50000) bulk_fill(session, 50000, first, rng);
        truncate_wal();
    }
    TempAppData app;
    std::int64_t session = 0;
};
std::unique_ptr<BigSession> big;
std::int64_t big_session() {
    if (!big) big = std::make_unique<BigSession>();
    return big->session;
}

// 2. Seeding the duplicate check of a 500k-row session.
void BM_SeedDedup(benchmark::State& state) {
    const std::int64_t session = big_session();
    for (auto _ : state) {
        db::clear_dedup_cache();
        const long before = status_kib("VmRSS");
        const auto keys = db::seed_dedup_cache(session);
        state.counters["keys"] = static_cast<double>(keys);
        state.counters["rss_growth_MB"] = static_cast<double>(status_kib("VmRSS") - before) / 1024;
    }
    db::clear_dedup_cache();
}
BENCHMARK(BM_SeedDedup)->Iterations(3)->Unit(benchmark::kMillisecond);

// 3. Pages 0 and 2,000 of the 500k session, with and without a search ("site" matches every record),
// and the counts.
void BM_Page(benchmark::State& state) {
    const std::int64_t session = big_session();
    const char* search = state.range(1) ? "site" : "";
    for (auto _ : state)
        benchmark::DoNotOptimize(db::get_businesses_page(session, state.range(0), 200, search, false));
}
BENCHMARK(BM_Page)->ArgsProduct({{0, 2000}, {0, 1}})->ArgNames({"page", "search"})->Unit(benchmark::kMillisecond);

// Reads remember where pages of a (session, search) begin and how many rows match, so the figures above
// after the first iteration are those of a search already seen. These give each iteration a search not
// seen before ("site", "ite", ... all match every record): the first view of a search (page 0 with its
// total), a jump straight to page 2,000 of it, and the same jump once its total has been counted.
std::string unseen_search() {
    static int n = 0;
    static const char* const texts[] = {"site", "ite", "sit", "exampl", "xampl", "https", "ttps", "tps:"};
    const int k = n++;
    std::string text = texts[k % 8];
    for (int i = 0; i < k / 8; ++i) text.insert(text.begin() + 1, '%');  // "s%ite": matches all still
    return text;
}

void BM_PageUnseenSearch(benchmark::State& state) {
    const std::int64_t session = big_session();
    const bool counted_first = state.range(1) != 0;
    for (auto _ : state) {
        const std::string search = unseen_search();
        if (counted_first) {
            state.PauseTiming();
            db::get_businesses_total(session, search);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(db::get_businesses_page(session, state.range(0), 200, search, state.range(0) == 0));
    }
}
BENCHMARK(BM_PageUnseenSearch)->Args({0, 0})->Args({2000, 0})->Args({2000, 1})->ArgNames({"page", "counted"})
    ->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Count(benchmark::State& state) {
    const std::int64_t session = big_session();
    const char* search = state.range(0) ? "site" : "";
    for (auto _ : state) benchmark::DoNotOptimize(db::get_businesses_total(session, search));
}
BENCHMARK(BM_Count)->Arg(0)->Arg(1)->ArgName("search")->Unit(benchmark::kMillisecond);

// 4. Streaming 3 x 200k rows while another thread inserts: memory and WAL during and after close.
void BM_StreamWhileInserting(benchmark::State& state) {
    for (auto _ : state) {
        TempAppData app;
        std::mt19937 rng(3);
        std::vector<Json> sessions;
        for (int s = 0; s < 3; ++s) {
            const std::int64_t id = new_session();
            bulk_fill(id, 200000, s * 200000, rng);
            sessions.push_back(id);
        }
        truncate_wal();
        const std::int64_t live = new_session();
        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> inserted{0};
        std::thread writer([&] {
            std::mt19937 wrng(4);
            for (std::int64_t n = 1000000; !stop.load(); ++n) {
                db::insert_business(live, engine_record(n, wrng), true);
                inserted.fetch_add(1);
            }
        });
        const long rss_before = status_kib("VmRSS");
        long rss_peak = rss_before;
        std::uintmax_t wal_peak = 0;
        std::int64_t read = 0;
        {
            db::BusinessStream stream(sessions);
            while (std::optional<Json> r = stream.next()) {
                benchmark::DoNotOptimize(*r);
                if (++read % 20000 == 0) {
                    rss_peak = std::max(rss_peak, status_kib("VmRSS"));
                    wal_peak = std::max(wal_peak, wal_bytes());
                }
            }
            stream.close();
        }
        // The writer goes on after the close: the WAL is then reused from its start.
        const std::int64_t at_close = inserted.load();
        while (inserted.load() < at_close + 3000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::uintmax_t wal_after = wal_bytes();
        while (inserted.load() < at_close + 6000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
        writer.join();
        state.counters["rows_read"] = static_cast<double>(read);
        state.counters["inserted_during"] = static_cast<double>(at_close);
        state.counters["rss_growth_MB"] = static_cast<double>(rss_peak - rss_before) / 1024;
        state.counters["wal_peak_MB"] = static_cast<double>(wal_peak) / 1e6;
        state.counters["wal_after_3k_MB"] = static_cast<double>(wal_after) / 1e6;
        state.counters["wal_after_6k_MB"] = static_cast<double>(wal_bytes()) / 1e6;
    }
}
BENCHMARK(BM_StreamWhileInserting)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    big.reset();
    benchmark::Shutdown();
    return 0;
}
