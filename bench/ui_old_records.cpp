// The past-sessions window over a large store: 2,000 sessions holding 2M records.
//   bench_ui_old_records --benchmark_filter='^old_records/(open|search)/2000/'
// open: from construction (session read, grouped count query, list fill) to the first paint of the list;
// target under 500 ms. search: one keystroke in the search field, from the text change to the repainted
// list; target under 20 ms. Both on the offscreen platform, the window 960 by 640.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <map>
#include <memory>
#include <string>

#include "app/db_manager/connection.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/windows/old_records/old_records.h"
#include "bench/temp_appdata.h"
#include "bench/window_main.h"

namespace {

namespace orec = qv::old_records;

// Counts paint events of a widget.
class PaintProbe : public QObject {
public:
    // The probe has no parent, so whoever creates it must delete it.
    explicit PaintProbe(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    // Returning false lets every event reach the widget, so the probe only counts paints and never
    // swallows them.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

const char* const CITIES[] = {"İstanbul", "Ankara", "İzmir", "Bursa", "Antalya", "Iğdır", "Şanlıurfa", "Muğla"};
const char* const KEYWORDS[] = {"kafe", "fırın", "oto servis", "berber", "eczane", "diş kliniği", "market", "otel"};
// Three of the six entries are "completed", so half of the sessions end up completed.
const char* const STATUSES[] = {"completed", "completed", "completed", "paused", "interrupted", "cancelled"};

// `sessions` sessions sharing `records` minimal records, made once per size in the benchmark's store.
void ensure_store(std::int64_t sessions, std::int64_t records) {
    // Keyed by session count alone. A second call with the same count returns at once, whatever
    // `records` it passes.
    static std::map<std::int64_t, std::int64_t> made;
    if (made.count(sessions)) return;
    made[sessions] = records;
    namespace db = qv::db_manager;
    db::run_write([&](SQLite::Database& conn) {
        SQLite::Statement s(conn,
                            "INSERT INTO sessions (name, created_at, status, total_queries, completed_queries, "
                            "keywords, countries, cities) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        SQLite::Statement b(conn, "INSERT INTO businesses (session_id, title, place_id) VALUES (?, ?, ?)");
        // Records per session. For example, 2,000,000 / 2,000 gives 1,000, and 4,000 / 40 gives
        // 100. Any remainder is dropped.
        const std::int64_t per = records / sessions;
        for (std::int64_t i = 0; i < sessions; ++i) {
            const std::string keyword = KEYWORDS[i % 8];
            qv::Json cities = qv::Json::array();
            // Gives each session 1 to 4 cities (i % 4 + 1 of them). For example, i = 5 takes
            // CITIES[5] and CITIES[6].
            for (std::int64_t k = 0; k <= i % 4; ++k) cities.push_back(CITIES[(i + k) % 8]);
            s.reset();
            // For example, i = 0 gives "kafe_20261001_120000". The middle number cycles through 28
            // values.
            s.bind(1, keyword + "_2026" + std::to_string(1001 + i % 28) + "_120000");
            // Creation days run from 10 to 27, in an 18-day cycle.
            s.bind(2, "2026-10-" + std::to_string(10 + i % 18) + " 12:00:00");
            s.bind(3, STATUSES[i % 6]);
            s.bind(4, 40);
            // Completed queries range from 0 to 39 against a total of 40, so no session has all of
            // its queries done.
            s.bind(5, static_cast<int>(i % 40));
            s.bind(6, qv::Json::array({keyword, KEYWORDS[(i + 3) % 8]}).dump());
            s.bind(7, qv::Json::array({"Türkiye"}).dump());
            s.bind(8, cities.dump());
            s.exec();
            // This session's row id becomes session_id for its records. Combined with the record
            // index, it also makes each place_id unique across the whole store.
            const std::int64_t id = conn.getLastInsertRowid();
            for (std::int64_t r = 0; r < per; ++r) {
                b.reset();
                b.bind(1, id);
                b.bind(2, "f" + std::to_string(r));
                b.bind(3, std::to_string(id) + ":" + std::to_string(r));
                b.exec();
            }
        }
    });
}

// Builds the window with no-op callbacks, hangs a paint probe on the list's viewport, shows the
// window and returns only after the list's first paint. The caller owns both the window and the
// probe.
std::unique_ptr<orec::OldRecordsModal> open_window(PaintProbe*& probe) {
    auto window = std::make_unique<orec::OldRecordsModal>(nullptr, [](const qv::Json&) {}, [](const qv::Json&) {},
                                                          std::nullopt, false);
    probe = new PaintProbe(window->list->viewport());
    window->show();
    while (probe->paints == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return window;
}

// Manual time covers construction, session reading, list fill and first paint. Closing and
// destruction run while timing is paused.
void BM_Open(benchmark::State& state, std::int64_t sessions, std::int64_t records) {
    ensure_store(sessions, records);
    for (auto _ : state) {
        PaintProbe* probe = nullptr;
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<orec::OldRecordsModal> window = open_window(probe);
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        // Turning delete-on-close off keeps Qt from also deleting the window on close. Without it,
        // the unique_ptr and Qt would both free the same window.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->close();
        delete probe;
        window.reset();
        // Handles the events left over from the closed window before the next iteration starts.
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// One window is opened once and reused. Each iteration sets the search text, alternating between
// "istan" and "ista", so every keystroke adds or removes one character.
void BM_Search(benchmark::State& state, std::int64_t sessions, std::int64_t records) {
    ensure_store(sessions, records);
    PaintProbe* probe = nullptr;
    std::unique_ptr<orec::OldRecordsModal> window = open_window(probe);
    window->search->setText(QStringLiteral("ista"));  // the search texts are built on the first query
    // Lets that first query settle before any timing starts.
    QCoreApplication::processEvents();
    bool longer = true;
    for (auto _ : state) {
        const int before = probe->paints;
        QElapsedTimer clock;
        clock.start();
        window->search->setText(longer ? QStringLiteral("istan") : QStringLiteral("ista"));
        while (probe->paints == before) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        longer = !longer;
    }
    // Reports how many sessions the last search left visible.
    state.counters["shown"] = static_cast<double>(window->shown().size());
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->close();
    // The window itself is freed when the unique_ptr leaves scope, after the probe is deleted
    // here.
    delete probe;
}

// The smoke runs use 40 sessions of 100 records each.
BENCHMARK_CAPTURE(BM_Open, smoke, 40, 4000)->Name("old_records/open/smoke")->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, smoke, 40, 4000)->Name("old_records/search/smoke")->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Open, full, 2000, 2000000)
    ->Name("old_records/open/2000")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, full, 2000, 2000000)
    ->Name("old_records/search/2000")
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Uses the shared window set-up, with its own per-user folder and themed application.
int main(int argc, char** argv) {
    return qv::bench::run_window_benchmarks(argc, argv);
}
