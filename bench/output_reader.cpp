// The engine runner's results reader: CPU per MB while an engine appends 2,000 place lines a second (read
// every 0.5 s, so about 1,000 new lines per read), and one 8 MB line that never ends.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/common/pyjson.h"
#include "app/scraper_manager/results_tail.h"

namespace fs = std::filesystem;
using qv::scraper_manager::ResultsTail;

namespace {

fs::path bench_file(const char* name) {
    return fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()) + ".jsonl");
}

std::string place_line(int i) {
    return R"({"title": "Kafe )" + std::to_string(i) +
           R"(", "category": "Kafe", "address": "Meram, 42090 Konya, Türkiye", "phone": "+90 332 000 00 00",)"
           R"( "place_id": "ChIJ)" + std::to_string(1000000 + i) +
           R"(", "link": "https://maps.example/place/)" + std::to_string(i) +
           R"(", "review_rating": 4.5, "review_count": 120, "latitude": 37.87, "longitude": 32.48})" "\n";
}

// Reads while lines arrive in batches of one watcher interval; every line is parsed as the runner does.
void BM_TailAt2000LinesPerSecond(benchmark::State& state) {
    const fs::path file = bench_file("qv_bench_tail");
    fs::remove(file);
    std::string batch;
    for (int i = 0; i < 1000; ++i) batch += place_line(i);
    ResultsTail tail(file, 0);
    std::size_t parsed = 0;
    auto on_line = [&](const std::string& line, std::uint64_t) {
        parsed += qv::pyjson::try_loads(line).has_value();
        return true;
    };
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::ofstream out(file, std::ios::binary | std::ios::app);
            out << batch;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(tail.read(on_line));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
    state.counters["lines"] = static_cast<double>(parsed);
    fs::remove(file);
}
BENCHMARK(BM_TailAt2000LinesPerSecond)->Unit(benchmark::kMillisecond);

// An engine that writes 8 MB without a line feed, 64 KB per read: the rest is dropped at the cap, no
// rescans of what was already searched.
void BM_TailEightMegabyteUnterminatedLine(benchmark::State& state) {
    const fs::path file = bench_file("qv_bench_long");
    const std::string piece(64 * 1024, 'x');
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove(file);
        ResultsTail tail(file, 0);
        std::ofstream out(file, std::ios::binary | std::ios::app);
        state.ResumeTiming();
        for (int i = 0; i < 128; ++i) {
            state.PauseTiming();
            out << piece;
            out.flush();
            state.ResumeTiming();
            tail.read([](const std::string&, std::uint64_t) { return true; });
        }
        benchmark::DoNotOptimize(tail.partial_size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 128 * piece.size()));
    fs::remove(file);
}
BENCHMARK(BM_TailEightMegabyteUnterminatedLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
