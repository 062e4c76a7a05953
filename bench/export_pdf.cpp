// The PDF writer: the layout of 10k and 20k rows (fitting and placing on pages; the time should double
// with the rows, never grow fourfold), and a 50k export of a stored session with its peak memory. Runs
// under an offscreen QGuiApplication. Run each size in its own process for the memory figure, e.g.
//   bench_export_pdf --benchmark_filter='^export/50000/'
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/db_manager/db_manager.h"
#include "app/export_manager/pdf/pdf_writer.h"
#include "bench/process_memory.h"
#include "bench/temp_appdata.h"
#include "support/record_fixture.h"

namespace {

using qv::bench::reset_peak_rss;
using qv::bench::status_kib;

namespace db = qv::db_manager;
namespace em = qv::export_manager;
using Clock = std::chrono::steady_clock;

// Records as stored, held in memory: the layout alone, without the store's reads.
std::vector<qv::Json> memory_records(std::int64_t count) {
    std::vector<qv::Json> records;
    records.reserve(static_cast<std::size_t>(count));
    for (std::int64_t n = 0; n < count; ++n) {
        const qv::Json engine = qv::fixture::engine_record(n);
        qv::Json record = {{"id", n + 1},
                  {"title", engine.value("title", "")},
                  {"category", engine.value("category", "")},
                  {"address", engine.value("address", "")},
                  {"phone", engine.value("phone", "")},
                  {"website", engine.value("website", "")},
                  {"rating", engine.value("rating", qv::Json())},
                  {"reviews_count", engine.value("reviews_count", qv::Json())},
                  {"email", n % 3 ? "info@site" + std::to_string(n) + ".example" : ""}};
        records.push_back(std::move(record));
    }
    return records;
}

// The records are built once, before the loop, so each iteration times only wrapping them in a
// ListSource and laying them out into the same target file, which it overwrites.
void BM_Layout(benchmark::State& state) {
    qv::bench::TempAppData app;
    const std::vector<qv::Json> records = memory_records(state.range(0));
    const std::filesystem::path target = app.dir / "layout.pdf";
    for (auto _ : state) {
        em::ListSource source(records);
        em::export_pdf(source, target);
    }
    state.counters["rows"] = static_cast<double>(records.size());
    // An iteration-invariant rate multiplies the row count by the iterations and divides by the
    // elapsed time, giving rows per second. kInvert turns that into time per row.
    state.counters["us_per_row"] = benchmark::Counter(static_cast<double>(records.size()),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    // This is the size of the file the last iteration wrote.
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
}

void BM_Export(benchmark::State& state) {
    qv::bench::TempAppData app;
    const std::int64_t session = qv::fixture::write_session(state.range(0), {}, 0, "2026-03-19 09:00:00");
    // A TRUNCATE checkpoint copies the write-ahead log into the database file and empties it, so
    // the timed export does not start with the session's writes still pending in the log.
    db::get_connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const std::filesystem::path target = app.dir / "export.pdf";
    for (auto _ : state) {
        db::BusinessStream stream({session});
        em::StreamSource source(stream);
        // The peak is reset after RSS is read, so VmHWM afterwards is the high-water mark of this
        // export alone. The growth figure is that peak minus the RSS before it: 307200 KiB against
        // 102400 KiB gives 200 MB.
        const long rss_before = status_kib("VmRSS");
        reset_peak_rss();
        const auto start = Clock::now();
        em::export_pdf(source, target);
        // This wall-clock time sits beside the framework's own timing, for the single iteration it
        // runs.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["records"] = static_cast<double>(stream.total());
        state.counters["seconds"] = seconds;
        state.counters["peak_rss_MB"] = static_cast<double>(status_kib("VmHWM")) / 1024;
        state.counters["rss_growth_MB"] = static_cast<double>(status_kib("VmHWM") - rss_before) / 1024;
        state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A platform chosen by the user is kept; otherwise offscreen lets QGuiApplication start
    // without a display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The font is registered once, after the application object exists and before any benchmark
    // runs.
    em::register_pdf_font();
    benchmark::RegisterBenchmark("layout/smoke", BM_Layout)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("export/smoke", BM_Export)->Arg(300)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("layout", BM_Layout)->Arg(10'000)->Arg(20'000)->Unit(benchmark::kMillisecond);
    // The 50k export runs one iteration, so its memory counters describe a single pass.
    benchmark::RegisterBenchmark("export", BM_Export)->Arg(50'000)->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
