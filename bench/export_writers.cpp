// The XML and xlsx writers over a stored session streamed from bot.db: time and peak memory at 50k and 200k
// records (raw data of about 4 KB with 8 reviews, every fifth record without reviews). Memory should stay
// flat as the records grow and time should grow linearly. Run each size in its own process, e.g.
//   bench_export_writers --benchmark_filter='^xlsx/200000$'
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/db_manager/db_manager.h"
#include "app/export_manager/writers.h"
#include "bench/process_memory.h"
#include "bench/temp_appdata.h"
#include "support/record_fixture.h"

namespace {

using qv::bench::reset_peak_rss;
using qv::bench::status_kib;

namespace db = qv::db_manager;
namespace em = qv::export_manager;
using Clock = std::chrono::steady_clock;

// One stored session per size, built on first use and kept for the process.
struct StoredSession {
    explicit StoredSession(std::int64_t count) {
        qv::fixture::RecordShape shape;
        shape.review_text_chars = 300;  // about 4 KB of raw data per record
        session = qv::fixture::write_session(count, shape, 0, "2026-03-19 09:00:00");
        db::get_connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        const qv::Json sample = qv::fixture::engine_record(0, shape);
        raw_bytes = static_cast<double>(qv::pyjson::dumps(db::record_for_raw_data(sample, true)).size());
    }
    std::int64_t session = 0;
    double raw_bytes = 0;
};

std::unique_ptr<qv::bench::TempAppData> app;
std::map<std::int64_t, std::unique_ptr<StoredSession>> sessions;

const StoredSession& stored(std::int64_t count) {
    if (!app) app = std::make_unique<qv::bench::TempAppData>();
    auto& slot = sessions[count];
    if (!slot) slot = std::make_unique<StoredSession>(count);
    return *slot;
}

void BM_Export(benchmark::State& state, bool xlsx, std::int64_t count) {
    const StoredSession& session = stored(count);
    const std::filesystem::path target = app->dir / (xlsx ? "export.xlsx" : "export.xml");
    for (auto _ : state) {
        db::BusinessStream stream({session.session});
        em::StreamSource source(stream);
        const long rss_before = status_kib("VmRSS");
        reset_peak_rss();
        const auto start = Clock::now();
        if (xlsx) em::export_excel(source, target);
        else em::export_xml(source, target);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["records"] = static_cast<double>(stream.total());
        state.counters["seconds"] = seconds;
        state.counters["rec_per_s"] = static_cast<double>(stream.total()) / seconds;
        state.counters["peak_rss_MB"] = static_cast<double>(status_kib("VmHWM")) / 1024;
        state.counters["rss_growth_MB"] = static_cast<double>(status_kib("VmHWM") - rss_before) / 1024;
        state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
        state.counters["raw_bytes"] = session.raw_bytes;
        std::filesystem::remove(target);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const bool xlsx : {false, true}) {
        const std::string format = xlsx ? "xlsx" : "xml";
        benchmark::RegisterBenchmark((format + "/smoke").c_str(), BM_Export, xlsx, std::int64_t{1000})
            ->Iterations(1)->Unit(benchmark::kMillisecond);
        for (const std::int64_t count : {50'000, 200'000})
            benchmark::RegisterBenchmark((format + "/" + std::to_string(count)).c_str(), BM_Export, xlsx, count)
                ->Iterations(1)->Unit(benchmark::kSecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    sessions.clear();
    app.reset();
    benchmark::Shutdown();
    return 0;
}
