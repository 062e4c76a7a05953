// The e-mail tab taking over a scraping session as its recipients: reading the records with an e-mail
// (raw engine records of 2 to 20 KB beside them in the store) until the tab shows them, and the resident
// memory the recipient list holds afterwards.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <fstream>
#include <random>
#include <string>

#include "app/db_manager/connection.h"
#include "app/db_manager/sessions.h"
#include "app_qt/pages/email_page.h"
#include "temp_appdata.h"

namespace {

// Resident memory now, in bytes.
double resident_bytes() {
    // Reads /proc/self/statm, whose second field is the resident set in pages, and counts each
    // page as 4096 bytes. If the file cannot be read, both fields stay 0 and the result is 0.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0;
}

// Creates one session and inserts `n` businesses into it, all with an e-mail, inside a single
// transaction. Each row's raw_data is a JSON object padded with 2048 to 20480 'x' characters.
std::int64_t seed(int n) {
    const std::int64_t sid =
        qv::db_manager::create_session("Büyük oturum", 0, qv::Json::array(), qv::Json::array(), qv::Json::array());
    SQLite::Database db = qv::db_manager::get_connection();
    SQLite::Transaction tx(db);
    SQLite::Statement insert(db,
                             "INSERT INTO businesses (session_id, title, category, address, phone, website, rating, "
                             "reviews_count, email, place_id, raw_data) VALUES (?, ?, 'Kafe', ?, ?, ?, 4.5, 120, ?, ?, ?)");
    // The fixed seed of 7 gives the same sequence of pad sizes on every run, so stores of equal
    // `n` hold the same bytes.
    std::mt19937 rng(7);
    // Both bounds are inclusive. The largest draw, 20480, still fits the filler string exactly, so
    // `substr` never runs short.
    std::uniform_int_distribution<int> size(2048, 20480);
    const std::string filler(20480, 'x');
    for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        insert.bind(1, sid);
        insert.bind(2, "Kafe ve Restoran " + id);
        insert.bind(3, "Bağdat Caddesi No: " + id + ", Kadıköy, İstanbul");
        insert.bind(4, "+90 216 555 " + id);
        insert.bind(5, "https://kafe" + id + ".example.com");
        insert.bind(6, "iletisim@kafe" + id + ".example.com");
        insert.bind(7, "ChIJ" + id);
        // For example, a draw of 2048 gives `{"pad": "` followed by 2048 x's and `"}`, which is
        // 2059 bytes.
        insert.bind(8, "{\"pad\": \"" + filler.substr(0, static_cast<std::size_t>(size(rng))) + "\"}");
        insert.exec();
        // The statement is reset so it can run again. Every parameter is bound anew on the next
        // pass.
        insert.reset();
    }
    // Without the commit, the SQLiteCpp Transaction rolls everything back when it goes out of
    // scope.
    tx.commit();
    return sid;
}

// Only the hand-over call and the event processing right after it are timed. Building the page,
// the memory readings and the teardown all run while timing is paused.
void BM_EmailHandover(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::int64_t sid = seed(n);
    qv::email_page::EmailPageDeps deps;
    // Every internet check answers true, so the page never waits on a real network probe.
    deps.check_internet = [](double) { return true; };
    double per_recipient = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto page = std::make_unique<qv::email_page::EmailPage>(nullptr, deps);
        // Drains the events queued by construction, so they fall neither into the timed part nor
        // into the memory baseline taken next.
        QCoreApplication::processEvents();
        const double before = resident_bytes();
        state.ResumeTiming();
        page->on_dataset_saved("scraper", sid);
        QCoreApplication::processEvents();
        state.PauseTiming();
        // The page must hold exactly one contact per seeded record. Otherwise the run is marked as
        // failed.
        if (static_cast<int>(page->contacts.size()) != n) state.SkipWithError("recipients missing");
        // Growth in resident memory divided by the record count. For example, 50,000,000 bytes
        // over 100,000 records gives 500 bytes per recipient. Only the last iteration's value is
        // reported.
        per_recipient = (resident_bytes() - before) / n;
        // The page is shut down before it is destroyed.
        page->shutdown();
        page.reset();
        state.ResumeTiming();
    }
    state.counters["resident_bytes_per_recipient"] = per_recipient;
}
BENCHMARK(BM_EmailHandover)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EmailHandover)->Name("email_handover/smoke")->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    // A platform already set in the environment wins; otherwise the offscreen one is used, so no
    // display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The temporary per-user folder is made before the application and the benchmarks, and it
    // lives until `main` returns.
    qv::bench::TempAppData appdata;
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
