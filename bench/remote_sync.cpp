// One session push pass to the loopback fake server with no pauses between batches: the client's time per
// batch of 200 and how far the resident set grows at its peak while the pass reads, builds and sends.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "bench/process_memory.h"
#include "app/db_manager/db_manager.h"
#include "app/remote_sync/remote_sync.h"
#include "bench/temp_appdata.h"
#include "fakes/fake_vendor_push.h"

namespace {

using namespace std::chrono_literals;

using qv::bench::reset_peak_rss;
using qv::bench::status_kib;

// Writes all n rows inside one write call, reusing a single prepared statement; each index k gives
// a distinct title, phone, link and place id.
void add_records(std::int64_t session_id, std::int64_t n) {
    qv::db_manager::run_write([&](SQLite::Database& db) {
        SQLite::Statement insert(db,
                                 "INSERT INTO businesses (session_id, title, category, address, phone, website, rating, "
                                 "reviews_count, email, latitude, longitude, google_maps_link, place_id, raw_data) "
                                 "VALUES (?, ?, 'restaurant', ?, ?, ?, 4.5, 120, ?, 41.01, 28.97, ?, ?, ?)");
        for (std::int64_t i = 0; i < n; ++i) {
            const std::string k = std::to_string(i);
            insert.bind(1, session_id);
            insert.bind(2, "Lokanta Çınaraltı " + k);
            insert.bind(3, "Atatürk Caddesi No: " + k + ", Kadıköy, İstanbul");
            insert.bind(4, "+90 216 555 " + k);
            insert.bind(5, "https://lokanta" + k + ".example.com/");
            insert.bind(6, "info@lokanta" + k + ".example.com");
            insert.bind(7, "https://www.google.com/maps/place/?q=place_id:ChIJ" + k);
            insert.bind(8, "ChIJ" + k);
            insert.bind(9, std::string(600, 'r'));  // never read for titled records
            insert.exec();
            // Reset clears the finished step so the statement can run again with the next row's
            // bindings.
            insert.reset();
        }
    });
}

void BM_PushPass(benchmark::State& state) {
    qv::bench::TempAppData app;
    const std::int64_t n = state.range(0);
    const std::int64_t id = qv::db_manager::create_session("bench", 0, qv::Json::array({"lokanta"}),
                                                           qv::Json::array(), qv::Json::array({"İstanbul"}));
    add_records(id, n);
    // Rounds up to whole batches of 200: 10,000 rows give 50 batches and 1,000 give 5.
    const std::int64_t batches = (n + 199) / 200;

    qv::fakes::FakeVendorPush fake;
    fake.keep_requests(false);
    qv::remote_sync::PushRegistry::Options options;
    options.vendor_host = [host = fake.host()] { return host; };
    // With no pause between batches, the measured time is the client's own work and the loopback
    // round trips.
    options.timing.batch_pause = 0ms;
    qv::remote_sync::PushRegistry registry(std::move(options));
    qv::remote_sync::PushArgs args;
    args.session_id = id;
    args.session_name = "bench";
    args.account_key = "bench-key";
    args.machine_id = "bench-machine";

    double peak_growth_mib = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Clearing both tables before each pass means no record counts as already pushed, so every
        // pass sends the whole session again.
        qv::db_manager::run_write([&](SQLite::Database& db) {
            db.exec("DELETE FROM pushed_records");
            db.exec("DELETE FROM push_progress");
        });
        // Every batch answered with a small fixed reply: the fake's own bookkeeping stays out of the figure.
        fake.script(std::vector<qv::fakes::FakeVendorPush::Answer>(
            static_cast<std::size_t>(batches), {.body = R"({"success": true, "inserted": 200})"}));
        // The peak is reset before the baseline is read, so the later high-water mark minus this
        // baseline is the growth of this pass alone, in KiB until divided by 1024.
        reset_peak_rss();
        const long before = status_kib("VmRSS");
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        // Starts at -1 so a callback that never runs cannot pass the check below.
        std::int64_t count = -1;
        qv::remote_sync::PushHandle handle =
            registry.push_session(args, [&count](std::int64_t c, const std::optional<std::string>&) { count = c; });
        // Wall time is taken around the wait on the handle, summed by hand across iterations.
        handle.wait_for(std::chrono::hours(1));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        peak_growth_mib = std::max(peak_growth_mib, (status_kib("VmHWM") - before) / 1024.0);
        // Every argument is a multiple of 200, so batches times 200 equals the row count: 50,000
        // rows give 250 batches and 50,000 records.
        if (count != batches * 200) state.SkipWithError("the pass did not send every batch");
        state.ResumeTiming();
    }
    state.counters["peak_rss_growth_MiB"] = peak_growth_mib;
    // Milliseconds per batch over all iterations: a single 10,000-row pass of 2.5 s, for example,
    // gives 2,500 ms over 50 batches, or 50 ms.
    state.counters["ms_per_batch"] = seconds * 1000.0 / static_cast<double>(batches * state.iterations());
    state.SetItemsProcessed(state.iterations() * n);
}
// One pass per size, with wall-clock time reported since the work is waited on through the handle.
BENCHMARK(BM_PushPass)->Name("push_pass")->Arg(10000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)
    ->Iterations(1)->UseRealTime();
BENCHMARK(BM_PushPass)->Name("push_pass/smoke")->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
