// The reports dialog over 1,000 campaigns of 1,000 rows each (1,000,000 recipient rows).
//   bench_wa_reports --benchmark_filter='wa_reports/.*/1000x1000'
// list: the worker's load of the newest 300 campaigns with their counts; target under 1 s.
// figures: the worker's local sums over the newest 1,000 campaigns of the period; target under 1 s.
// detail: the recipient table of one campaign with a status filter, 1,000 rows read and drawn on the GUI
// thread; target under 100 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>

#include <map>
#include <memory>
#include <string>

#include "app/db_manager/connection.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/pages/whatsapp_page/reports_dialog.h"
#include "app_qt/pages/whatsapp_page/reports_logic.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "bench/temp_appdata.h"
#include "bench/window_main.h"

namespace {

namespace store = qv::whatsapp_api::store;
namespace reports = qv::whatsapp_page::reports;
using qv::Json;

// Eight entries: "read" and "queued" appear twice each, and the other four statuses once each.
const char* const STATUSES[] = {"queued", "sent", "delivered", "read", "read", "failed", "skipped", "queued"};

// `campaigns` campaigns of `rows` rows each (the newest five times as many, so a status filter still
// fills the recipient table), made within the last 20 days, in one transaction.
void seed(int campaigns, int rows) {
    // The WhatsApp tables must exist before the inserts below can be prepared.
    store::ensure_schema();
    SQLite::Database db = qv::db_manager::get_connection();
    SQLite::Transaction tx(db);
    SQLite::Statement camp(db,
                           "INSERT INTO wa_campaigns (uuid, name, status, is_test, template_name, created_at, started_at) "
                           "VALUES (?, ?, 'completed', ?, 'welcome', ?, ?)");
    SQLite::Statement row(db,
                          "INSERT INTO wa_campaign_recipients (campaign_id, seq, phone_e164, display_name, status, "
                          "idempotency_key, queued_at, extra_json, params_json, sent_at, wamid) "
                          "VALUES (?, ?, ?, ?, ?, ?, '2030-01-01 09:00:00', '{}', '{}', ?, ?)");
    // Timestamps are measured back from the current time, so the campaigns stay within a "last 30
    // days" period whenever the benchmark runs.
    const auto now = std::chrono::system_clock::now();
    for (int c = 0; c < campaigns; ++c) {
        // Campaign c is placed c % 20 days back. For example, c = 25 lands 5 days back, so every
        // day from 0 to 19 days back has campaigns.
        const std::time_t t = std::chrono::system_clock::to_time_t(now - std::chrono::hours(24 * (c % 20)));
        char stamp[32];
        // Formats the stamp in local time, as "YYYY-MM-DD HH:MM:SS".
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
        const std::string uuid = "bench" + std::to_string(c);
        camp.bind(1, uuid);
        camp.bind(2, "Kampanya " + std::to_string(c));
        // Every tenth campaign (c = 0, 10, 20, ...) is marked as a test.
        camp.bind(3, c % 10 == 0 ? 1 : 0);
        camp.bind(4, stamp);
        camp.bind(5, stamp);
        camp.exec();
        camp.reset();
        const std::int64_t cid = db.getLastInsertRowid();
        // Only the last inserted campaign gets five times the rows. For example, at 1000x1000 it
        // holds 5,000 rows while the others hold 1,000.
        const int count = c == campaigns - 1 ? rows * 5 : rows;
        for (int s = 1; s <= count; ++s) {
            // Because 7 and 8 share no factor, any 8 consecutive rows cover all eight entries. For
            // example, c = 0 and s = 1 give index 7, which is "queued".
            const char* status = STATUSES[(s * 7 + c) % 8];
            // Rows that are neither queued nor skipped count as sent, and they get a sent time and
            // a message id.
            const bool sent = std::string(status) != "queued" && std::string(status) != "skipped";
            row.bind(1, cid);
            row.bind(2, s);
            row.bind(3, "90532" + std::to_string(1000000 + s));
            row.bind(4, "Firma " + std::to_string(s));
            row.bind(5, status);
            row.bind(6, "qv7-" + uuid + "-" + std::to_string(s));
            if (sent) {
                row.bind(7, stamp);
                row.bind(8, "wamid." + std::to_string(cid) + "." + std::to_string(s));
            } else {
                // A bind with no value binds NULL, so unsent rows have neither a sent time nor a
                // message id.
                row.bind(7);
                row.bind(8);
            }
            row.exec();
            row.reset();
        }
    }
    tx.commit();
}

// One seeded database per size, kept for the program's life.
struct Seeded {
    // Holds the per-user folder that the seeded database lives in.
    std::unique_ptr<qv::bench::TempAppData> app;
    // Zero means nothing has been seeded yet.
    int key = 0;
};
void ensure(int campaigns, int rows) {
    static Seeded seeded;
    // For example, 1000 x 1000 gives 100001000 and 40 x 50 gives 4000050. The keys stay distinct
    // while `rows` is below 100,000.
    if (seeded.key == campaigns * 100000 + rows) return;
    // The old folder is dropped before the new one is made, so only one seeded store exists at a
    // time.
    seeded.app.reset();
    seeded.app = std::make_unique<qv::bench::TempAppData>();
    seed(campaigns, rows);
    seeded.key = campaigns * 100000 + rows;
}

void BM_List(benchmark::State& state, int campaigns, int rows) {
    ensure(campaigns, rows);
    // Times only the list load.
    for (auto _ : state) benchmark::DoNotOptimize(reports::load_campaigns(reports::LIST_LIMIT));
}

void BM_Figures(benchmark::State& state, int campaigns, int rows) {
    ensure(campaigns, rows);
    // Times only the local sums over a 30-day period that ends now.
    for (auto _ : state) benchmark::DoNotOptimize(reports::local_figures(reports::period_start(30, qv::system_clock())));
}

// A page and a reports dialog are built once, outside the timing. Each iteration reloads only the
// recipient table, using the "read" filter.
void BM_Detail(benchmark::State& state, int campaigns, int rows) {
    ensure(campaigns, rows);
    qv::whatsapp_page::WhatsAppPageDeps deps;
    deps.table = [] { return static_cast<const qv::client::Table*>(nullptr); };
    qv::whatsapp_page::WhatsAppPage page(nullptr, deps);
    qv::whatsapp_page::ReportsModal dialog(page);
    while (dialog.loading()) QApplication::processEvents(QEventLoop::AllEvents, 20);
    dialog.filter->setCurrentIndex(dialog.filter->findData("read"));
    for (auto _ : state) dialog.load_detail();
    // Reports how many rows the last detail load put in the table.
    state.counters["rows"] = dialog.detail_table->rowCount();
}

BENCHMARK_CAPTURE(BM_List, smoke, 40, 50)->Name("wa_reports/list/smoke")->Iterations(2);
BENCHMARK_CAPTURE(BM_Figures, smoke, 40, 50)->Name("wa_reports/figures/smoke")->Iterations(2);
BENCHMARK_CAPTURE(BM_Detail, smoke, 40, 50)->Name("wa_reports/detail/smoke")->Iterations(2);
BENCHMARK_CAPTURE(BM_List, full, 1000, 1000)->Name("wa_reports/list/1000x1000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Figures, full, 1000, 1000)->Name("wa_reports/figures/1000x1000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Detail, full, 1000, 1000)->Name("wa_reports/detail/1000x1000")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The per-user folder is left to `ensure`, which replaces it whenever the size changes.
    return qv::bench::run_window_benchmarks(argc, argv, {.own_appdata = false});
}
