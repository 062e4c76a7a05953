// The custom export core at full size. Run each case in its own process, e.g.
//   bench_custom_export --benchmark_filter='^load_compact/500000/'
// - load_compact of a stored session: rows/s and bytes held per compact record with its RecInfo;
// - build_export_compare over in-memory rows with every filter, both de-duplications and "new_only"
//   against history keys: seconds per stage (history read, comparison, funnel, de-duplication);
// - read_file of an xlsx and a CSV of business keys: rows/s and the peak RSS growth.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "app/custom_export/compare.h"
#include "app/db_manager/db_manager.h"
#include "app/export_history/export_history.h"
#include "app/export_manager/writers.h"
#include "app/key_files/key_files.h"
#include "bench/process_memory.h"
#include "bench/temp_appdata.h"
#include "support/record_fixture.h"

namespace {

using qv::bench::reset_peak_rss;
using qv::bench::status_kib;

namespace ce = qv::custom_export;
namespace eh = qv::export_history;
using Clock = std::chrono::steady_clock;

// Wall seconds on the steady clock, so a change of the system time cannot skew a stage.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// This thread's CPU seconds: on a shared machine the stages' ratio reads truer from them than from the
// wall clock.
double thread_cpu() {
    // Joins the thread CPU clock's seconds and nanoseconds into one double.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Heap bytes of a string, assuming capacities up to 15 are held inside the object. Larger ones
// count capacity plus the terminator, so capacity 40 gives 41.
std::size_t heap_of(const std::string& s) { return s.capacity() > 15 ? s.capacity() + 1 : 0; }

// Shared by every case in the process. It is created on first use and released in main before
// Shutdown, so cases in one run share the same temporary data and stored history.
std::unique_ptr<qv::bench::TempAppData> app;

qv::bench::TempAppData& appdata() {
    if (!app) app = std::make_unique<qv::bench::TempAppData>();
    return *app;
}

// Writes a stored session of `count` records with 120-character review texts, then times loading
// it in compact form. It is registered with a single iteration.
void BM_LoadCompact(benchmark::State& state, std::int64_t count) {
    appdata();
    qv::fixture::RecordShape shape;
    shape.review_text_chars = 120;
    const std::int64_t session = qv::fixture::write_session(count, shape, 0, "2026-03-19 09:00:00");
    for (auto _ : state) {
        // RSS is read just before and after the load, so the growth spans the load alone.
        const long rss_before = status_kib("VmRSS");
        const auto start = Clock::now();
        ce::Loaded loaded = ce::load_compact({session});
        const double seconds = seconds_since(start);
        // A fixture cut short (a full disk) would otherwise read as a fast, empty load.
        if (static_cast<std::int64_t>(loaded.rows->size()) != count) {
            state.SkipWithError(("loaded " + std::to_string(loaded.rows->size()) + " of " + std::to_string(count) +
                                 " records")
                                    .c_str());
            break;
        }
        // The byte count is the rows' own heap figure plus one RecInfo per record and, once per
        // district, its object, control block and string buffers.
        std::size_t bytes = loaded.rows->heap_bytes();
        // Districts are shared between records: each counted once.
        std::unordered_set<const ce::District*> districts;
        for (const ce::RecInfo& info : *loaded.facets.infos) {
            bytes += sizeof(ce::RecInfo);
            if (info.district && districts.insert(info.district.get()).second)
                bytes += sizeof(ce::District) + 16 /* shared control block */ + heap_of(info.district->key) +
                         heap_of(info.district->label);
        }
        state.counters["rows_per_s"] = static_cast<double>(count) / seconds;
        state.counters["seconds"] = seconds;
        state.counters["bytes_per_record"] = static_cast<double>(bytes) / static_cast<double>(count);
        // Growth is in KiB: 102,400 KiB over 100,000 records gives 102,400 * 1024 / 100,000 ≈
        // 1,049 bytes per record.
        const long rss_growth_kib = status_kib("VmRSS") - rss_before;
        state.counters["rss_growth_MB"] = static_cast<double>(rss_growth_kib) / 1024;
        state.counters["rss_bytes_per_record"] = static_cast<double>(rss_growth_kib) * 1024 / static_cast<double>(count);
    }
}

// Rows as loading leaves them: a Turkish mobile number each, every tenth a repeated place, every
// twentieth a repeated phone; the first quarter known to the history.
ce::Rows synthetic_rows(std::int64_t count, ce::Infos& infos) {
    // infos receives one entry per row in the same order. The single category string is shared by
    // every row.
    ce::Rows rows;
    rows.reserve(static_cast<std::size_t>(count));
    auto category = std::make_shared<const std::string>("Kafe");
    for (std::int64_t i = 0; i < count; ++i) {
        ce::CompactRecord record;
        ce::CompactRecord* r = &record;  // kept by the list below
        // i = 9 repeats place 8, and i = 19 takes phone 17 as well as place 18, so place and phone
        // repeats overlap on some rows.
        const std::int64_t place = i % 10 == 9 ? i - 1 : i;
        const std::int64_t phone = i % 20 == 19 ? i - 2 : i;
        r->id = i + 1;
        r->set_text(ce::Text::title, "İşletme " + std::to_string(place));
        r->set_text(ce::Text::address, "Cumhuriyet Cad. No " + std::to_string(place) + ", Beşiktaş/İstanbul");
        r->set_text(ce::Text::phone, "0532 " + std::to_string(1'000'000 + phone % 9'000'000));
        // Rows with i % 3 == 0 all share one address, and the others each get their own.
        r->set_text(ce::Text::email, i % 3 ? "ali" + std::to_string(i) + "@firma.com.tr" : "info@firma.com.tr");
        r->set_text(ce::Text::website, "https://site" + std::to_string(i) + ".example");
        r->set_text(ce::Text::place_id, "ChIJplace" + std::to_string(place));
        r->category = category;
        // i % 16 steps the rating from 3.5 to 5.0 in tenths.
        r->rating = 3.5 + static_cast<double>(i % 16) / 10;
        r->reviews_count = i % 200;
        r->latest = qv::freshness::make_local(2026, 1 + static_cast<unsigned>(i % 12), 1);
        // The business key follows the place, so a repeated place carries its original's key: i =
        // 8 and i = 9 both get 9, and 10 is never used.
        r->bk = static_cast<std::uint64_t>(place + 1);
        rows.push_back(std::move(record));
        ce::RecInfo info;
        // Every row has the same country and province, so the province filter keeps them all.
        info.country = "TR";
        info.province = "34";
        infos.push_back(std::move(info));
    }
    return rows;
}

void BM_BuildCompare(benchmark::State& state, std::int64_t count, std::int64_t history_keys) {
    appdata();
    // The history is recorded once per number of history keys in the process, since the app data
    // persists across cases.
    static std::map<std::int64_t, bool> stored;
    if (!stored[history_keys]) {
        // For the smoke case (5,000 keys, 2,000 rows), k < 500 gives keys 1 .. 500 and the rest
        // get 10,000,000,000 + k.
        eh::ExportRecord record;
        record.kind = "standard";
        record.formats = {"excel"};
        record.files = {"/x.xlsx"};
        // Keys 1 .. n/4 of the rows and the rest far outside them.
        for (std::int64_t k = 0; k < history_keys; ++k)
            record.items.emplace_back(static_cast<std::uint64_t>(k < count / 4 ? k + 1 : 10'000'000'000 + k), k + 1);
        record.record_count = history_keys;
        eh::record_export(record);
        stored[history_keys] = true;
    }
    ce::Infos infos;
    // Rows and infos are built outside the loop and are not timed.
    const ce::Rows rows = synthetic_rows(count, infos);
    ce::ExportOptions options;
    // Every filter and the new_only comparison are switched on, so each stage of the funnel has
    // work to do.
    options.skip_fixed = options.skip_corporate = options.skip_no_phone = true;
    options.country_mode = "tr";
    options.provinces = {"34"};
    options.categories = {"Kafe"};
    options.name_exclude = "kapalı";
    options.min_rating = 4.0;
    options.min_reviews = 5;
    options.max_age_months = 6;
    options.skip_closed = options.require_email = options.skip_role_email = true;
    options.website = "with";
    options.phone_format = "e164";
    options.compare_mode = "new_only";
    options.compare_sources = {"history"};
    // A fixed now keeps the max_age_months cut the same on every run.
    const auto now = qv::freshness::make_local(2026, 12, 1);
    for (auto _ : state) {
        auto start = Clock::now();
        double cpu = thread_cpu();
        // Reading the history is timed on its own. Its result feeds only the history_keys counter.
        const eh::KeyMap history = eh::load_items(std::nullopt);
        state.counters["s_history"] = seconds_since(start);
        state.counters["cpu_history"] = thread_cpu() - cpu;
        start = Clock::now();
        cpu = thread_cpu();
        const ce::Prepared prepared = ce::prepare_compare(rows, infos, options, std::nullopt, {});
        state.counters["s_compare_total"] = seconds_since(start);
        state.counters["cpu_compare_total"] = thread_cpu() - cpu;
        // The funnel is timed with both de-duplications off, then again with both on. The
        // difference between s_funnel and s_funnel_dedup is the de-duplication's cost.
        ce::ExportOptions plain = options;
        plain.dedup_business = plain.dedup_phone = false;
        start = Clock::now();
        cpu = thread_cpu();
        const ce::ExportResult funnel = ce::build_export(prepared.rows, plain, &prepared.infos, now);
        state.counters["s_funnel"] = seconds_since(start);
        state.counters["cpu_funnel"] = thread_cpu() - cpu;
        ce::ExportOptions both = plain;
        both.dedup_business = both.dedup_phone = true;
        start = Clock::now();
        cpu = thread_cpu();
        const ce::ExportResult deduped = ce::build_export(prepared.rows, both, &prepared.infos, now);
        state.counters["s_funnel_dedup"] = seconds_since(start);
        state.counters["cpu_funnel_dedup"] = thread_cpu() - cpu;
        // kept comes from the de-duplicated pass, the last stage of the funnel.
        state.counters["history_keys"] = static_cast<double>(history.size());
        state.counters["kept"] = static_cast<double>(deduped.kept());
        benchmark::DoNotOptimize(funnel);
    }
}

enum class KeyFileKind { xlsx, csv };

// Map links take cid 1000 + i % distinct, so 1,000 distinct values over 200,000 rows repeat each
// key 200 times.
void BM_ReadKeyFile(benchmark::State& state, KeyFileKind kind, std::int64_t count, std::int64_t distinct) {
    auto& dir = appdata().dir;
    const auto path = dir / (kind == KeyFileKind::xlsx ? "keys.xlsx" : "keys.csv");
    if (kind == KeyFileKind::csv) {
        std::ofstream out(path);
        // The CSV is written with semicolon separators under a header row.
        out << "Ad;Google Maps;Telefon\n";
        for (std::int64_t i = 0; i < count; ++i)
            out << "İşletme " << i << ";https://www.google.com/maps/place/?cid=" << 1000 + i % distinct << ";0532 000 00 00\n";
    } else {
        std::vector<qv::Json> records;
        for (std::int64_t i = 0; i < count; ++i)
            records.push_back({{"id", i + 1},
                               {"title", "İşletme " + std::to_string(i)},
                               {"google_maps_link", "https://www.google.com/maps/place/?cid=" + std::to_string(1000 + i % distinct)}});
        // The xlsx is written by the export writer with reviews turned off.
        qv::export_manager::ListSource source(records);
        qv::export_manager::WriterOptions options;
        options.reviews = false;
        qv::export_manager::export_excel(source, path, options);
    }
    for (auto _ : state) {
        const long rss_before = status_kib("VmRSS");
        // The peak is reset before reading, so VmHWM minus the earlier RSS is the read's peak
        // growth.
        reset_peak_rss();
        const auto start = Clock::now();
        const qv::key_files::FileKeys keys = qv::key_files::read_file(path.string());
        const double seconds = seconds_since(start);
        state.counters["rows_per_s"] = static_cast<double>(keys.rows) / seconds;
        state.counters["keys"] = static_cast<double>(keys.keys.size());
        // file_MB is in decimal megabytes, while the memory counters divide KiB by 1024.
        state.counters["peak_growth_MB"] = static_cast<double>(status_kib("VmHWM") - rss_before) / 1024;
        state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    }
    // Only the key file is removed here. The directory is released with app in main.
    std::filesystem::remove(path);
}

}  // namespace

// Cases are registered by hand so each can receive its size and, for compare and key files,
// further arguments.
int main(int argc, char** argv) {
    const auto seconds = benchmark::kSecond;
    // The smoke cases run once at 2,000 rows in the default unit. The full sizes run once each and
    // report in seconds.
    benchmark::RegisterBenchmark("load_compact/smoke", BM_LoadCompact, std::int64_t{2000})->Iterations(1);
    for (const std::int64_t n : {100'000, 500'000})
        benchmark::RegisterBenchmark(("load_compact/" + std::to_string(n)).c_str(), BM_LoadCompact, n)
            ->Iterations(1)->Unit(seconds);
    benchmark::RegisterBenchmark("build_compare/smoke", BM_BuildCompare, std::int64_t{2000}, std::int64_t{5000})
        ->Iterations(1);
    for (const std::int64_t n : {100'000, 500'000})
        benchmark::RegisterBenchmark(("build_compare/" + std::to_string(n)).c_str(), BM_BuildCompare, n,
                                     std::int64_t{2'000'000})->Iterations(1)->Unit(seconds);
    // Both formats are read at 200,000 rows with 1,000 or 200,000 distinct keys, plus a 2,000-row
    // smoke case each.
    for (const auto kind : {KeyFileKind::xlsx, KeyFileKind::csv}) {
        const std::string name = kind == KeyFileKind::xlsx ? "read_file_xlsx" : "read_file_csv";
        benchmark::RegisterBenchmark((name + "/smoke").c_str(), BM_ReadKeyFile, kind, std::int64_t{2000},
                                     std::int64_t{2000})->Iterations(1);
        for (const std::int64_t distinct : {1'000, 200'000})
            benchmark::RegisterBenchmark((name + "/200000/distinct:" + std::to_string(distinct)).c_str(),
                                         BM_ReadKeyFile, kind, std::int64_t{200'000}, distinct)
                ->Iterations(1)->Unit(seconds);
    }
    // Initialize runs after registration, so flags such as --benchmark_filter match the names
    // built above.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // app is released before Shutdown, once every selected case has run.
    app.reset();
    benchmark::Shutdown();
    return 0;
}
