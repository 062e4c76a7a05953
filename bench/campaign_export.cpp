// The campaign export against reading its rows alone: a 100,000-row campaign read page by page, then
// written as xlsx or CSV (records built, file written through the atomic target).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/db_manager/connection.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/pages/whatsapp_page/campaign_export.h"
#include "bench/temp_appdata.h"

namespace {

namespace store = qv::whatsapp_api::store;
namespace page = qv::whatsapp_page;
using qv::Json;
using qv::bench::TempAppData;

// A campaign of `n` rows in the states a finished send leaves: most read, some failed or skipped.
std::int64_t make_campaign(std::int64_t n) {
    // Every tenth index (0, 10, 20, ...) enters as skipped for opt-out. The other rows carry no
    // status here, and the updates below rely on the store having left them queued.
    std::vector<Json> list;
    list.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        Json row = {{"contact_ref", i},
                    {"phone_e164", "90532" + std::to_string(1000000 + i)},
                    {"display_name", "İşletme " + std::to_string(i)},
                    {"extra", {{"firma", "İşletme " + std::to_string(i)}, {"adres", "Moda Cd. No: " + std::to_string(i) + ", Kadıköy"},
                               {"kategori", "Kafe"}, {"puan", "4,5"}}}};
        if (i % 10 == 0) {
            row["status"] = "skipped";
            row["skip_reason"] = "optout";
        }
        list.push_back(std::move(row));
    }
    const std::int64_t cid = store::create_campaign({{"name", "Kış Kampanyası"}, {"status", "completed"}}, list);
    SQLite::Database db = qv::db_manager::get_connection();
    // Turns every still-queued row whose seq is not a multiple of 7 into a read row, with send,
    // delivery and read times and a wamid built from its seq.
    qv::db_manager::execute(db,
                                "UPDATE wa_campaign_recipients SET status = 'read', sent_at = '2025-03-03 10:00:00', "
                                "wamid = 'wamid.' || seq, delivered_at = '2025-03-03 10:00:05', "
                                "read_at = '2025-03-03 10:01:00' WHERE campaign_id = ? AND status = 'queued' AND seq % 7 <> 0",
                                {cid});
    // Must run after the read update. It catches whatever is still queued, which by then is only
    // the rows whose seq is a multiple of 7. Run first, it would mark every queued row failed.
    qv::db_manager::execute(db,
                                "UPDATE wa_campaign_recipients SET status = 'failed', error_code = 'invalid_phone', "
                                "error_message = 'Recipient phone number not valid', meta_code = 131026 "
                                "WHERE campaign_id = ? AND status = 'queued'",
                                {cid});
    return cid;
}

void BM_ReadRows(benchmark::State& state) {
    TempAppData app;
    const std::int64_t cid = make_campaign(state.range(0));
    for (auto _ : state) {
        // The offset grows by the rows a page actually returned. A short last page is therefore
        // followed by one more call that comes back empty and ends the loop.
        std::int64_t offset = 0;
        while (true) {
            const std::vector<Json> rows = store::get_recipients(cid, offset, page::EXPORT_PAGE_ROWS);
            if (rows.empty()) break;
            offset += static_cast<std::int64_t>(rows.size());
            benchmark::DoNotOptimize(rows.data());
        }
    }
    // Items are rows, so the report is rows per second over the whole campaign, the same measure
    // the export cases use.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void export_to(benchmark::State& state, const char* name) {
    TempAppData app;
    const std::int64_t cid = make_campaign(state.range(0));
    // The same file in the temporary app directory is overwritten on every iteration.
    const std::filesystem::path target = app.dir / name;
    // campaign_table runs inside the loop, so building the records is timed together with writing
    // the file.
    for (auto _ : state) page::write_table_file(target, page::campaign_table(cid));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The two cases differ only in the target's name, so the format follows from its extension.
void BM_ExportXlsx(benchmark::State& state) { export_to(state, "kampanya.xlsx"); }
void BM_ExportCsv(benchmark::State& state) { export_to(state, "kampanya.csv"); }

// Each case runs at 100,000 rows for measurement and again at 500 rows as a quick smoke run of the
// same code.
BENCHMARK(BM_ReadRows)->Name("campaign_export/read_rows")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportXlsx)->Name("campaign_export/xlsx")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv)->Name("campaign_export/csv")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRows)->Name("campaign_export/read_rows/smoke")->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportXlsx)->Name("campaign_export/xlsx/smoke")->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv)->Name("campaign_export/csv/smoke")->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
