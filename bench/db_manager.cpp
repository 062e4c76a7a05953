// Cost of one store operation (own connection, one transaction) on a temporary bot.db, and the start and
// search index build of a large earlier store.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/db_manager/db_manager.h"
#include "bench/temp_appdata.h"
#include "support/record_fixture.h"

namespace {

using qv::bench::TempAppData;

void BM_SetSetting(benchmark::State& state) {
    TempAppData app;
    std::int64_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(qv::db_manager::set_setting("bench", ++i));
}
BENCHMARK(BM_SetSetting)->Unit(benchmark::kMicrosecond);

void BM_GetSetting(benchmark::State& state) {
    TempAppData app;
    qv::db_manager::set_setting("bench", "value");
    for (auto _ : state) benchmark::DoNotOptimize(qv::db_manager::get_setting("bench"));
}
BENCHMARK(BM_GetSetting)->Unit(benchmark::kMicrosecond);

void BM_InsertImportedContacts(benchmark::State& state) {
    TempAppData app;
    std::vector<qv::Json> contacts;
    for (int i = 0; i < state.range(0); ++i)
        contacts.push_back({{"telefon", "+90 555 000 " + std::to_string(i)}, {"firma", "Firma " + std::to_string(i)},
                            {"_raw", {{"Telefon", i}}}});
    const std::int64_t id = qv::db_manager::create_imported_dataset("bench", "", qv::Json::object(), 0);
    for (auto _ : state) qv::db_manager::insert_imported_contacts(id, contacts);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertImportedContacts)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---- the search index of an earlier store ---------------------------------------------------------
//
// One store of 500,000 records of about 3.5 KB (engine records with reviews), made without the search
// index, as an earlier version left it; the "/smoke" size (2,000 records) runs in CI. The benchmarks
// run in their order: init_db adding the index, init_db on the indexed store, the build after the start,
// and one record's insert after the build against the same insert without any index.

struct EarlierStore {
    explicit EarlierStore(std::int64_t records) {
        drop_index();  // records go in as the earlier version stored them
        session = qv::fixture::write_session(records);
        SQLite::Database conn = qv::db_manager::get_connection();
        conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    static void drop_index() {
        SQLite::Database conn = qv::db_manager::get_connection();
        conn.exec("DROP TABLE IF EXISTS businesses_fts_backfill");
        for (const char* trigger : {"businesses_fts_insert", "businesses_fts_delete", "businesses_fts_update"})
            conn.exec(std::string("DROP TRIGGER IF EXISTS ") + trigger);
        conn.exec("DROP TABLE IF EXISTS businesses_fts");
    }
    TempAppData app;
    std::int64_t session = 0;
    std::int64_t records = 0;
};

EarlierStore& earlier_store(std::int64_t records) {
    static std::unique_ptr<EarlierStore> store;
    if (!store || store->records != records) {
        store.reset();
        store = std::make_unique<EarlierStore>(records);
        store->records = records;
    }
    return *store;
}

// The first start with this version on an earlier store: the index comes in empty.
void BM_InitDbAddingTheIndex(benchmark::State& state) {
    EarlierStore& store = earlier_store(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        EarlierStore::drop_index();
        qv::db_manager::close_kept_connections();
        state.ResumeTiming();
        qv::db_manager::init_db(true);
    }
    (void)store;
}

// Every later start, with the index in place.
void BM_InitDbIndexed(benchmark::State& state) {
    earlier_store(state.range(0));
    qv::db_manager::init_db(true);
    for (auto _ : state) {
        state.PauseTiming();
        qv::db_manager::close_kept_connections();
        state.ResumeTiming();
        qv::db_manager::init_db(true);
    }
}

// The build after the start with its own pacing (pauses included): records per second.
void BM_IndexBuild(benchmark::State& state) {
    EarlierStore& store = earlier_store(state.range(0));
    std::int64_t indexed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        EarlierStore::drop_index();
        qv::db_manager::init_db(true);
        state.ResumeTiming();
        const auto result = qv::db_manager::search_index::backfill(nullptr);
        if (!result.done) state.SkipWithError(result.error.c_str());
        indexed += result.indexed;
    }
    state.SetItemsProcessed(indexed);
    (void)store;
}

// One record stored by the store's own insert after the build (index complete and merged); with
// `indexed` 0 the same on the store without any index, the anchor.
void BM_InsertAfterBuild(benchmark::State& state) {
    EarlierStore& store = earlier_store(state.range(0));
    if (state.range(1) == 0) {
        EarlierStore::drop_index();
    } else {
        qv::db_manager::init_db(true);
        qv::db_manager::search_index::backfill(nullptr);
    }
    std::int64_t n = state.range(1) == 0 ? 20000000 : 10000000;
    // The first insert of a session reads its keys for the duplicate check: not part of a record's cost.
    qv::db_manager::insert_business(store.session, qv::fixture::engine_record(n));
    for (auto _ : state) {
        benchmark::DoNotOptimize(qv::db_manager::insert_business(store.session, qv::fixture::engine_record(++n)));
    }
}

void earlier(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

BENCHMARK(BM_InitDbAddingTheIndex)->Arg(500000)->Iterations(5)->Apply(earlier);
BENCHMARK(BM_InitDbIndexed)->Arg(500000)->Iterations(5)->Apply(earlier);
BENCHMARK(BM_IndexBuild)->Arg(500000)->Iterations(1)->Apply(earlier);
BENCHMARK(BM_InsertAfterBuild)->Args({500000, 1})->Args({500000, 0})->Iterations(2000)->Apply(earlier);
BENCHMARK(BM_InitDbAddingTheIndex)->Name("BM_InitDbAddingTheIndex/smoke")->Arg(2000)->Iterations(2)->Apply(earlier);
BENCHMARK(BM_IndexBuild)->Name("BM_IndexBuild/smoke")->Arg(2000)->Iterations(1)->Apply(earlier);
BENCHMARK(BM_InsertAfterBuild)->Name("BM_InsertAfterBuild/smoke")->Args({2000, 1})->Iterations(20)->Apply(earlier);

}  // namespace

BENCHMARK_MAIN();
