// Cost of one store operation (own connection, one transaction) on a temporary bot.db.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/db_manager/db_manager.h"
#include "bench/temp_appdata.h"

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

}  // namespace

BENCHMARK_MAIN();
