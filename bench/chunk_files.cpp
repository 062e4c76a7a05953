// Resuming a chunk: prepare_chunk_file checks every line of the chunk file before the engine may continue
// it (a damaged file starts afresh). A full chunk of 20 queries with 120 places each, records of about
// 2 KB as the engine writes them with their reviews.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/scraper_manager/chunk_files.h"

namespace fs = std::filesystem;
using namespace qv::scraper_manager;

namespace {

std::string place_line(int i) {
    std::string reviews;
    for (int r = 0; r < 12; ++r)
        reviews += std::string(r ? ", " : "") + R"({"name": "Müşteri )" + std::to_string(r) +
                   R"(", "rating": 5, "description": "Çok güzel bir yer, çalışanlar ilgili ve hızlı. Tekrar geleceğiz.", "when": "2 hafta önce"})";
    return R"({"title": "Kafe )" + std::to_string(i) + R"(", "category": "Kafe", "address": "Meram, 42090 Konya",)"
           R"( "phone": "+90 332 000 00 00", "place_id": "ChIJ)" + std::to_string(1000000 + i) +
           R"(", "link": "https://maps.example/place/)" + std::to_string(i) + R"(", "review_rating": 4.5,)"
           R"( "review_count": 120, "latitude": 37.87, "longitude": 32.48, "user_reviews": [)" + reviews + "]}\n";
}

void BM_PrepareChunkForResume(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("qv_bench_chunks_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path results = dir / "s1_0123456789abcdef.jsonl";
    std::string body;
    for (int i = 0; i < state.range(0); ++i) body += place_line(i);
    {
        std::ofstream out(results, std::ios::binary);
        out << body << R"({"title": "half a li)";  // the engine was stopped inside a line
    }
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::ofstream out(results, std::ios::binary | std::ios::app);
            out << R"({"title": "half a li)";
        }
        state.ResumeTiming();
        PreparedChunk prepared = prepare_chunk_file(results);
        benchmark::DoNotOptimize(prepared.start_offset);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    fs::remove_all(dir);
}
BENCHMARK(BM_PrepareChunkForResume)->Arg(2400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareChunkForResume)->Arg(50)->Name("chunk_prepare/smoke")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
