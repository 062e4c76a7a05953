// Planning a whole-country scan and filling the district picker for every province.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/countries_cities/countries_cities.h"
#include "app/query_builder/query_builder.h"

namespace {

// Keywords differ only by a numeric suffix, so the benchmark argument alone sets how many keywords
// the planner combines with the provinces.
std::vector<std::string> keywords(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.push_back("oto yedek parça " + std::to_string(i));
    }
    return out;
}

void BM_PlanAllProvinces(benchmark::State& state) {
    const auto& provinces = qv::countries_cities::get_cities("Türkiye");
    const auto words = keywords(static_cast<int>(state.range(0)));
    std::size_t queries = 0;
    for (auto _ : state) {
        // The whole plan is rebuilt on every iteration; only the last plan's size is kept, since
        // every iteration builds the same plan.
        auto plan = qv::query_builder::build_tr_queries(words, provinces);
        queries = plan.queries.size();
        benchmark::DoNotOptimize(plan);
    }
    state.counters["queries"] = static_cast<double>(queries);
    // Items are iterations times the queries in one plan, so the reported item rate is queries
    // planned per second.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(queries));
}
// One keyword against fifty shows how planning time grows with the keyword count.
BENCHMARK(BM_PlanAllProvinces)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_AllTrDistricts(benchmark::State& state) {
    const auto& provinces = qv::countries_cities::get_cities("Türkiye");
    for (auto _ : state) {
        // Uses the same province list as the planner, taken once outside the loop.
        auto districts = qv::countries_cities::get_all_tr_districts(provinces);
        benchmark::DoNotOptimize(districts);
    }
}
BENCHMARK(BM_AllTrDistricts)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
