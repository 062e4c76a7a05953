// The duration estimate as the send settings dialog runs it on the GUI thread while the user types: the
// slowest speed on weekdays with a million recipients runs the whole 400-day simulation.
#include <benchmark/benchmark.h>

#include "app/whatsapp_api/pacing/pacing.h"

namespace {

namespace pacing = qv::whatsapp_api::pacing;
using qv::Json;

void BM_Estimate(benchmark::State& state) {
    const Json cs = {{"speed", "cok_yavas"}, {"send_weekends", false}};
    const pacing::LocalTime monday = std::chrono::local_days{std::chrono::year{2025} / 3 / 3} + std::chrono::hours{10};
    for (auto _ : state) {
        const pacing::Estimate e = pacing::estimate(state.range(0), cs, 100, std::nullopt, monday);
        benchmark::DoNotOptimize(e.finish);
    }
}
BENCHMARK(BM_Estimate)->Name("pacing/estimate_slowest_weekdays")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Estimate)->Name("pacing/estimate_slowest_weekdays/smoke")->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_StripText(benchmark::State& state) {
    const Json cs = {{"speed", "cok_yavas"}};
    for (auto _ : state) benchmark::DoNotOptimize(pacing::strip_text(cs, 100, state.range(0)));
}
BENCHMARK(BM_StripText)->Name("pacing/strip_text")->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
