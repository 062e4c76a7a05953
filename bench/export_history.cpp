// The export history store at the sizes of a large export: recording 200k business keys next to a bare
// prepared INSERT of the same rows in one transaction (the floor the store's batch insert should stay
// near), and loading the keys of 10 entries of 200k keys each into the compact key map (time and bytes
// held per key).
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/biz_key/biz_key.h"
#include "app/db_manager/connection.h"
#include "app/export_history/export_history.h"
#include "bench/temp_appdata.h"

namespace {

namespace eh = qv::export_history;
using Clock = std::chrono::steady_clock;

// Keys spread over the whole unsigned range (half of them at or above 2^63), business ids ascending.
std::vector<eh::Item> make_items(std::int64_t count, std::uint64_t seed) {
    std::vector<eh::Item> items;
    items.reserve(static_cast<std::size_t>(count));
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::int64_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        items.emplace_back(x | 1, i + 1);
    }
    return items;
}

eh::ExportRecord make_record(std::vector<eh::Item> items) {
    eh::ExportRecord record;
    record.kind = "standard";
    record.session_ids = {1};
    record.formats = {"excel"};
    record.files = {"/tmp/bench.xlsx"};
    record.record_count = static_cast<std::int64_t>(items.size());
    record.items = std::move(items);
    return record;
}

void BM_RecordExport(benchmark::State& state) {
    qv::bench::TempAppData app;
    eh::ensure();
    const eh::ExportRecord record = make_record(make_items(state.range(0), 7));
    for (auto _ : state) {
        if (!eh::record_export(record)) state.SkipWithError("record_export failed");
        state.PauseTiming();
        eh::clear_all();
        state.ResumeTiming();
    }
    state.counters["items"] = static_cast<double>(record.items.size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same rows through one prepared INSERT in one transaction, with an entry row to refer to.
void BM_BarePreparedInsert(benchmark::State& state) {
    qv::bench::TempAppData app;
    eh::ensure();
    const std::vector<eh::Item> items = make_items(state.range(0), 7);
    for (auto _ : state) {
        SQLite::Database db = qv::db_manager::get_connection();
        SQLite::Transaction tx(db);
        db.exec("INSERT INTO export_history (kind) VALUES ('standard')");
        const std::int64_t id = db.getLastInsertRowid();
        SQLite::Statement insert(db, "INSERT INTO export_items (export_id, biz_key, business_id) VALUES (?,?,?)");
        for (const eh::Item& item : items) {
            insert.bind(1, id);
            insert.bind(2, qv::biz_key::to_db(item.first));
            insert.bind(3, *item.second);
            insert.exec();
            insert.reset();
        }
        tx.commit();
        state.PauseTiming();
        eh::clear_all();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LoadItems(benchmark::State& state) {
    qv::bench::TempAppData app;
    const std::int64_t entries = 10;
    for (std::int64_t e = 0; e < entries; ++e) {
        // Entries overlap by half, so merging has both new and repeated keys.
        std::vector<eh::Item> items = make_items(state.range(0), static_cast<std::uint64_t>(e / 2 + 1));
        if (e % 2) items.resize(items.size() / 2);
        if (!eh::record_export(make_record(std::move(items)))) state.SkipWithError("record_export failed");
    }
    std::size_t keys = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const eh::KeyMap map = eh::load_items(std::nullopt);
        keys = map.size();
        bytes = map.bytes_held();
    }
    state.counters["keys"] = static_cast<double>(keys);
    state.counters["bytes_per_key"] = keys ? static_cast<double>(bytes) / static_cast<double>(keys) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("record_export/smoke", BM_RecordExport)->Arg(2000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_insert/smoke", BM_BarePreparedInsert)->Arg(2000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load_items/smoke", BM_LoadItems)->Arg(2000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("record_export", BM_RecordExport)->Arg(200'000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("bare_insert", BM_BarePreparedInsert)->Arg(200'000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("load_items", BM_LoadItems)->Arg(200'000)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
