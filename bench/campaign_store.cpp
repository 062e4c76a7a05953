// The campaign store on a temporary bot.db: the per-row queue round, freezing a large list and the daily count.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/db_manager/connection.h"
#include "app/whatsapp_api/store/store.h"
#include "bench/temp_appdata.h"

namespace {

namespace store = qv::whatsapp_api::store;
using qv::Json;
using qv::bench::TempAppData;

// Entries for create_campaign all use the sending number pn1 and one template parameter. The
// number grows with i, so no two entries share a phone.
std::vector<Json> recipient_entries(std::int64_t n) {
    std::vector<Json> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i)
        out.push_back({{"contact_ref", i},
                       {"phone_e164", "90532" + std::to_string(1000000 + i)},
                       {"display_name", "İşletme " + std::to_string(i)},
                       {"extra", {{"firma", "İşletme " + std::to_string(i)}, {"kategori", "Kafe"}}},
                       {"params", {{"1", "İşletme " + std::to_string(i)}}},
                       {"phone_number_id", "pn1"}});
    return out;
}

// One row's round of the engine: take it, mark it in flight, settle it, count. The row is given back to the
// queue each time, so the queue looks the same at every round.
void queue_round(benchmark::State& state, std::int64_t rows, std::int64_t left) {
    // Held for the whole function, so the campaign's database stays in place through every
    // iteration.
    TempAppData app;
    const std::int64_t cid = store::create_campaign({{"status", "running"}}, recipient_entries(rows));
    {
        // The connection lives only in this block, so it is closed before the timed loop.
        SQLite::Database db = qv::db_manager::get_connection();
        // Marks seq 1 .. rows - left as sent so that only `left` rows stay queued. With 100,000
        // rows and 10 left, seq 99,991 to 100,000 remain. When left equals rows the bound is 0 and
        // no positive seq matches.
        qv::db_manager::execute(db, "UPDATE wa_campaign_recipients SET status = 'sent', sent_at = '2025-03-03 10:00:00' "
                                    "WHERE campaign_id = ? AND seq <= ?",
                                {cid, rows - left});
    }
    for (auto _ : state) {
        // If no queued row is found, the case reports an error rather than timing an empty round.
        const std::optional<Json> row = store::next_recipient(cid);
        if (!row) {
            state.SkipWithError("queue empty");
            break;
        }
        const std::int64_t rid = (*row)["id"];
        store::mark_sending(rid);
        // Putting the row back as queued, with a 503 and an error code, leaves the same queued
        // rows for the next round. ten_left therefore measures rounds where ten queued rows sit
        // among 99,990 sent ones.
        store::update_recipient(rid, {{"status", "queued"}, {"http_status", 503}, {"error_code", "bench"}});
        // Counting is part of every timed round.
        benchmark::DoNotOptimize(store::campaign_counts(cid));
    }
}

void BM_QueueRoundAllQueued(benchmark::State& state) { queue_round(state, state.range(0), state.range(0)); }
BENCHMARK(BM_QueueRoundAllQueued)->Name("campaign_store/queue_round_all_queued")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueRoundAllQueued)->Name("campaign_store/queue_round_all_queued/smoke")->Arg(500)->Unit(benchmark::kMillisecond);

void BM_QueueRoundTenLeft(benchmark::State& state) { queue_round(state, state.range(0), 10); }
BENCHMARK(BM_QueueRoundTenLeft)->Name("campaign_store/queue_round_ten_left")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueRoundTenLeft)->Name("campaign_store/queue_round_ten_left/smoke")->Arg(500)->Unit(benchmark::kMillisecond);

void BM_CreateCampaign(benchmark::State& state) {
    TempAppData app;
    const std::vector<Json> entries = recipient_entries(state.range(0));
    // Each iteration creates another campaign from the same entries, so the table grows by the
    // full list every round and later rounds insert into a larger table.
    for (auto _ : state) benchmark::DoNotOptimize(store::create_campaign({{"status", "paused"}}, entries));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CreateCampaign)->Name("campaign_store/create_campaign")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateCampaign)->Name("campaign_store/create_campaign/smoke")->Arg(500)->Unit(benchmark::kMillisecond);

// `rows` rows of earlier campaigns, one campaign a day over the last 60 days (today included), over three
// sending numbers: most sent and read, some failed or skipped, some left unknown after an attempt.
void fill_history(std::int64_t rows) {
    // The schema is created first because the rows below are inserted with plain SQL, not through
    // create_campaign.
    store::ensure_schema();
    SQLite::Database db = qv::db_manager::get_connection();
    // A single transaction wraps every insert and is committed at the end.
    SQLite::Transaction tx(db);
    const auto now = std::chrono::system_clock::now();
    // Integer division: 1,000,000 rows give 16,666 a day, 999,960 in all. The smoke size of 6,000
    // gives 100 a day.
    const std::int64_t per_day = rows / 60;
    SQLite::Statement campaign(db, "INSERT INTO wa_campaigns (uuid, status, is_test, started_at) VALUES (?, 'completed', ?, ?)");
    SQLite::Statement row(db,
                          "INSERT INTO wa_campaign_recipients (campaign_id, seq, phone_e164, status, idempotency_key, "
                          "phone_number_id, attempts, last_attempt_at, sent_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)");
    // Cycled by i % 10. Of every ten rows, four are read, two delivered, one sent, one failed, one
    // unknown and one skipped.
    static const char* const kStatuses[] = {"read", "delivered", "sent", "read", "delivered",
                                            "read", "failed", "unknown", "skipped", "read"};
    for (int day = 59; day >= 0; --day) {
        // The first ten characters of the local timestamp serve as the date that times are
        // appended to. The loop runs from 59 days back to today, so today's campaign is inserted
        // last.
        const std::string date = qv::local_timestamp(now - std::chrono::hours(24 * day)).substr(0, 10);
        campaign.bind(1, "bench" + std::to_string(day));
        // Days 0, 10 ... 50 are flagged as test campaigns, six in all, today's among them.
        campaign.bind(2, day % 10 == 0 ? 1 : 0);
        campaign.bind(3, date + " 08:00:00");
        campaign.exec();
        campaign.reset();
        const std::int64_t cid = db.getLastInsertRowid();
        for (std::int64_t i = 0; i < per_day; ++i) {
            const std::string status = kStatuses[i % 10];
            char time[16];
            // Hours run from 8 to 21 and then wrap. For example, i = 3,661 gives " 09:01:01", and
            // its nine characters plus the terminator fit the 16-byte buffer.
            std::snprintf(time, sizeof time, " %02d:%02d:%02d", static_cast<int>(8 + (i / 3600) % 14),
                          static_cast<int>((i / 60) % 60), static_cast<int>(i % 60));
            const std::string at = date + time;
            row.bind(1, cid);
            row.bind(2, i + 1);
            // Numbers repeat across days, since every day restarts at i = 0.
            row.bind(3, "90532" + std::to_string(i % 200000));
            row.bind(4, status);
            row.bind(5, "k-" + std::to_string(cid) + "-" + std::to_string(i));
            // pn0, pn1 and pn2 in turn, so pn1 holds about a third of each day's rows.
            row.bind(6, "pn" + std::to_string(i % 3));
            // Skipped rows get NULL for the attempt time, and skipped, failed and unknown rows get
            // NULL for the send time. attempts is 1 for every row.
            if (status == "skipped") row.bind(7); else row.bind(7, at);
            if (status == "skipped" || status == "failed" || status == "unknown") row.bind(8); else row.bind(8, at);
            row.exec();
            row.reset();
        }
    }
    tx.commit();
}

void BM_CountConsumedToday(benchmark::State& state) {
    TempAppData app;
    fill_history(state.range(0));
    // Only pn1 is counted.
    for (auto _ : state) benchmark::DoNotOptimize(store::count_consumed_today("pn1"));
}
BENCHMARK(BM_CountConsumedToday)->Name("campaign_store/count_consumed_today")->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountConsumedToday)->Name("campaign_store/count_consumed_today/smoke")->Arg(6000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
