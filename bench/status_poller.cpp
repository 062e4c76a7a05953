// The status poller's pass over one page of message records: every status, applied to a large campaign in
// one write transaction.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/common/clock.h"
#include "app/db_manager/connection.h"
#include "app/whatsapp_api/engine/statuses.h"
#include "app/whatsapp_api/store/store.h"
#include "bench/temp_appdata.h"

namespace {

namespace store = qv::whatsapp_api::store;
namespace engine = qv::whatsapp_api::engine;
using qv::Json;
using qv::bench::TempAppData;

// Both the campaign rows and the status records take their phone from this, so row i and record i
// share a number: i = 1 gives "905321000001".
std::string phone(std::int64_t i) { return "90532" + std::to_string(1000000 + i); }

// A campaign of `rows` rows (times without zone are local); the first `records` - `records / 100` are sent with a message id, the next
// `records / 100` are in flight without one.
void apply_pass(benchmark::State& state, std::int64_t rows, std::int64_t records) {
    // Each call gets its own fresh database, removed when the pass returns.
    TempAppData app;
    std::vector<Json> entries;
    entries.reserve(static_cast<std::size_t>(rows));
    // Rows are numbered 1 to `rows`; only the first `records` of them get a status record below.
    for (std::int64_t i = 1; i <= rows; ++i)
        entries.push_back({{"contact_ref", i}, {"phone_e164", phone(i)}, {"phone_number_id", "pn1"},
                           {"params", {{"body", {"İşletme " + std::to_string(i)}}}}});
    const std::int64_t cid = store::create_campaign({{"status", "running"}, {"phone_number_ids", {"pn1"}},
                                                     {"started_at", "2026-03-10 10:00:00"}},
                                                    entries);
    // For 10,000 records this gives 100 in flight and 9,900 with an id.
    const std::int64_t in_flight = records / 100;
    const std::int64_t with_id = records - in_flight;

    const char* statuses[] = {"sent", "delivered", "read", "failed"};
    Json page = Json::array();
    // Record i carries "wamid.B" and i, the id the reset gives row i, so records up to with_id
    // match a row by id. The status cycles with i % 4: 1 is delivered, 2 is read, 3 is failed and
    // 0 is sent.
    for (std::int64_t i = 1; i <= records; ++i) {
        Json rec = {{"wamid", "wamid.B" + std::to_string(i)}, {"direction", "outbound"}, {"to", phone(i)},
                    {"phone_number_id", "pn1"}, {"status", statuses[i % 4]},
                    {"created_at", "2026-03-10T11:00:05"}};
        if (i % 4 == 1 || i % 4 == 2) rec["delivered_at"] = "2026-03-10T11:01:00";
        if (i % 4 == 2) rec["read_at"] = "2026-03-10T11:02:00";
        if (i % 4 == 3) rec["errors"] = Json::array({{{"code", 131026}, {"message", "Undeliverable"}}});
        page.push_back(std::move(rec));
    }
    // Puts the rows back to their state before a pass, so every iteration applies the same page to
    // the same rows. It runs with timing paused, so the updates are not measured.
    auto reset = [&] {
        SQLite::Database db = qv::db_manager::get_connection();
        qv::db_manager::execute(db,
                                "UPDATE wa_campaign_recipients SET status = 'sent', wamid = 'wamid.B' || seq, "
                                "sent_at = '2026-03-10 11:00:00', delivered_at = NULL, read_at = NULL, "
                                "failed_at = NULL, error_code = NULL, meta_code = NULL WHERE campaign_id = ? AND seq <= ?",
                                {cid, with_id});
        qv::db_manager::execute(db,
                                "UPDATE wa_campaign_recipients SET status = 'sending', wamid = NULL, sent_at = NULL, "
                                "last_attempt_at = '2026-03-10 11:00:00' WHERE campaign_id = ? AND seq > ? AND seq <= ?",
                                {cid, with_id, records});
    };
    const Json camp = store::get_campaign(cid).value();
    std::int64_t changes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset();
        state.ResumeTiming();
        // Only the last iteration's count of changes is kept for the counter.
        changes = engine::apply_records(cid, camp, page, "pn1");
    }
    state.counters["changes"] = static_cast<double>(changes);
}

void BM_ApplyPage(benchmark::State& state) { apply_pass(state, state.range(0), state.range(1)); }
// 100,000 rows with a page of 10,000 records leaves 90,000 rows that no record touches.
BENCHMARK(BM_ApplyPage)->Name("status_poller/apply_records")->Args({100000, 10000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPage)->Name("status_poller/apply_records/smoke")->Args({1000, 200})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
