// The campaign engine's loop per row: an in-process gateway that answers at once, simulated time (no
// waits), the duplicate and overlap guards and a daily cap on, and earlier campaigns' rows in bot.db that
// the guards and the cap look through. Reports the mean cost per row and the first and last thousand rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/db_manager/connection.h"
#include "app/whatsapp_api/engine/campaign_engine.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/store.h"
#include "bench/temp_appdata.h"
#include "client/api.h"
#include "client/table.h"
#include "fakes/fake_gateway.h"

namespace {

namespace store = qv::whatsapp_api::store;
namespace engine = qv::whatsapp_api::engine;
using qv::Json;
using qv::bench::TempAppData;
using Steady = std::chrono::steady_clock;

// The index offsets keep the ranges apart: the new campaign uses entries from 1 and the earlier
// one from rows + 1, so no number appears in both.
std::string phone(std::int64_t i) { return "90532" + std::to_string(1000000 + i); }

// Answers every send at once; nothing else is asked often.
class InstantGateway final : public qv::client::QVApi {
public:
    // The base gets a fixed fake key, a loopback URL, a 30.0 value and the shared manual clock;
    // the last callback ignores its argument.
    explicit InstantGateway(qv::Clock& clock)
        : QVApi(qv::fakes::GATEWAY_LIVE_KEY, "http://127.0.0.1:9/wa", 30.0, nullptr, &clock,
                [](const std::string&) {}) {}

    // Each send succeeds at once with status 200, one credit and a distinct wamid from a running
    // counter.
    qv::client::ApiResponse send_message(const Json&, std::string_view) override {
        return ok(Json{{"ok", true}, {"wamid", "wamid.B" + std::to_string(++sent_)}, {"credits_used", 1}});
    }
    qv::client::ApiResponse balance() override { return ok(Json{{"ok", true}, {"balance", 1e9}}); }
    qv::client::ApiResponse numbers(std::string_view) override {
        return ok(Json{{"ok", true}, {"numbers", Json::array()}});
    }
    // Opt-outs and message history come back as empty pages, so these lookups add next to nothing
    // to the cost per row.
    qv::client::Paged opted_out_all(const Json&, std::int64_t, std::stop_token) override {
        return {Json::array(), ok(Json{{"ok", true}, {"contacts", Json::array()}})};
    }
    qv::client::Paged messages_all(const Json&, const Json&, std::int64_t, std::stop_token) override {
        return {Json::array(), ok(Json{{"ok", true}, {"data", Json::array()}})};
    }

private:
    static qv::client::ApiResponse ok(Json body) {
        qv::client::ApiResponse r;
        r.status = 200;
        r.body = std::move(body);
        return r;
    }
    std::int64_t sent_ = 0;
};

std::vector<Json> entries(std::int64_t n, std::int64_t first) {
    std::vector<Json> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        out.push_back(
            {{"phone_e164", phone(first + i)}, {"phone_number_id", "1001"}, {"params", {{"text", "Merhaba"}}}});
    return out;
}

// The earlier campaign is seeded once per benchmark. Each iteration creates a fresh paused
// campaign of rows entries, runs it synchronously to the end and records the wall time between
// consecutive "row" events. Only run_sync sits inside the timed part.
void run_rows(benchmark::State& state, std::int64_t rows, std::int64_t earlier) {
    TempAppData app;
    qv::ManualClock clock(std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + std::chrono::hours(6));
    // Earlier campaigns: sent 10 days ago, so the guards find them in the file but outside their windows.
    const std::int64_t old = store::create_campaign(
        {{"mode", "template"}, {"template_name", "eski"}, {"status", "completed"}, {"phone_number_ids", {"1001"}}},
        entries(earlier, rows + 1), clock);
    {
        SQLite::Database db = qv::db_manager::get_connection();
        // The connection lives in its own scope, so it is released before the loop starts.
        qv::db_manager::execute(db, "UPDATE wa_campaign_recipients SET status='sent', sent_at='2026-02-28 12:00:00' "
                                    "WHERE campaign_id = ?", {old});
    }
    Json cs = qv::whatsapp_api::pacing::defaults();
    // These pacing settings, together with the manual clock, make up the no-wait run. Both guards
    // are switched on so every row looks through the earlier campaign's recipients.
    cs["window_start"] = "00:00";
    cs["window_end"] = "00:00";
    cs["send_weekends"] = true;
    cs["speed"] = "en_hizli";
    cs["jitter"] = false;
    cs["dup_guard"] = true;
    cs["overlap_guard"] = true;
    cs["_ceiling"] = 100;

    const qv::client::Table& table = *qv_client_table();
    for (auto _ : state) {
        state.PauseTiming();
        // Creating the campaign happens while timing is paused, so the insert stays out of the
        // measurement. A daily cap of one million keeps the cap check in play while staying above
        // every row count used here (at most 100,000).
        const std::int64_t cid = store::create_campaign({{"mode", "template"},
                                                         {"template_name", "yeni"},
                                                         {"status", "paused"},
                                                         {"phone_number_ids", {"1001"}},
                                                         {"daily_cap", 1000000},
                                                         {"schedule_json", cs}},
                                                        entries(rows, 1), clock);
        std::vector<double> row_ms;
        row_ms.reserve(static_cast<std::size_t>(rows));
        Steady::time_point last = Steady::now();
        engine::EngineOptions options;
        options.seed = 1;
        engine::CampaignEngine run(
            engine::Gateway{&table, std::make_shared<InstantGateway>(clock)},
            [&](std::string_view name, const Json&) {
                // Only "row" events are recorded. Each entry is the gap since the previous row, or
                // since the reset of last just before run_sync for the first row, so engine
                // construction is not counted.
                if (name != "row") return;
                const Steady::time_point now = Steady::now();
                row_ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
            },
            options, clock);
        state.ResumeTiming();
        last = Steady::now();
        run.run_sync(cid);
        state.PauseTiming();
        // k caps both windows at 1000 rows; with fewer rows the first and last windows cover the
        // same rows.
        const std::size_t k = std::min<std::size_t>(1000, row_ms.size());
        double first = 0, tail = 0, all = 0;
        for (std::size_t i = 0; i < k; ++i) first += row_ms[i];
        for (std::size_t i = row_ms.size() - k; i < row_ms.size(); ++i) tail += row_ms[i];
        for (double ms : row_ms) all += ms;
        state.counters["rows"] = static_cast<double>(row_ms.size());
        state.counters["ms_per_row"] = all / static_cast<double>(row_ms.size());
        state.counters["first_1000_ms"] = first / static_cast<double>(k);
        state.counters["last_1000_ms"] = tail / static_cast<double>(k);
        // A value of 1.0 means the last thousand rows cost as much as the first; larger values
        // mean later rows got slower.
        state.counters["last_over_first"] = tail / first;
        // Removing the new campaign leaves only the earlier one in the store for the next
        // iteration.
        store::delete_campaign(cid);
        state.ResumeTiming();
    }
}

void BM_EngineRows(benchmark::State& state) { run_rows(state, state.range(0), state.range(1)); }
// Both sizes pair each new row with ten earlier ones and run once, reported in seconds; the smoke
// variant below keeps the same ratio at a small size.
BENCHMARK(BM_EngineRows)
    ->Name("campaign_engine/rows")
    ->Args({10000, 100000})
    ->Args({100000, 1000000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_EngineRows)
    ->Name("campaign_engine/rows/smoke")
    ->Args({300, 3000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
