// The live results table while a scan fills its session at 500 places a second up to 100,000: the scraping
// tab refreshes every 4 s, so 2,000 records arrive between two refreshes. Measured on the GUI thread only:
// the refresh call, then from the delivery of the worker's answer to its repaint (the page read and the
// preparation of new rows run on the worker meanwhile, outside the clock), per refresh of a table on the first
// page, of one on the last page (100 rows there before the growth, so each refresh appends 100), and per
// flush of 1,000 found e-mail addresses (100 of them on the first page), paint included. Reported as
// counters in ms: p50, p99 and the maximum of each, over eight such scans (400 samples a figure), by the
// wall clock and ("cpu_") by the GUI thread's CPU time. The
// "unpainted" variant keeps the tables hidden, which separates the table's own work from the painting of the
// viewport.
// Full size: bench_live_table --benchmark_filter=live_table/100000
//
// "scan_end": the end of a scan in a session of 500,000 records, every fourth with an address, while the
// table shows the first page. The tab then rereads the page in full (refresh(true)); measured by the wall
// clock from that call to the page's rows on display ("rows_ms") and to the session's e-mail count on
// display ("email_count_ms"), 200 new places before each of 10 ends. The "count_in_read" variant puts the
// e-mail count into the page read through the read seam, as the table did before it counted after the rows.
// Full size: bench_live_table --benchmark_filter=scan_end/500000
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>

#include "app/common/pyjson.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/reads.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/windows/data_viewer/biz_model.h"
#include "app_qt/windows/data_viewer/data_viewer.h"
#include "app_qt/windows/data_viewer/rows.h"
#include "support/record_fixture.h"
#include "temp_appdata.h"

namespace {

using qv::Json;
using namespace qv::data_viewer;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kPerRefresh = 2000;  // 500 places/s, a refresh every 4 s
constexpr std::int64_t kStart = 100;        // leaves 100 rows on the last page before each growth
constexpr int kFlushSize = 1000;
constexpr int kFlushOnPage = 100;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's CPU time in ms: on a shared, loaded machine the wall clock also counts the time the GUI
// thread waited for a core, which the CPU time leaves out.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A span measured both ways.
struct Span {
    double wall_ms = 0;
    double cpu_ms = 0;
};

// Notes when the GUI thread starts on a worker's answer: the first queued call it delivers once the page
// read is done (the answer is posted after it).
struct AnswerClock : QObject {
    std::shared_ptr<std::atomic<bool>> read_done;
    bool started = false;
    Clock::time_point wall;
    double cpu = 0;

    void arm(std::shared_ptr<std::atomic<bool>> done) {
        read_done = std::move(done);
        started = false;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!started && read_done && event->type() == QEvent::MetaCall && read_done->load()) {
            started = true;
            wall = Clock::now();
            cpu = thread_cpu_ms();
        }
        return QObject::eventFilter(watched, event);
    }
};

AnswerClock& answer_clock() {
    static AnswerClock* clock = [] {
        auto* made = new AnswerClock;
        QCoreApplication::instance()->installEventFilter(made);
        return made;
    }();
    return *clock;
}

// One table with its page reads marked done when the worker has read the page.
struct Table {
    std::shared_ptr<std::atomic<bool>> read_done = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<DataViewer> viewer;

    // `count_in_read`: a background page read also counts the session's e-mails before it answers.
    explicit Table(bool painted, bool count_in_read = false) {
        DataViewerDeps deps = default_data_viewer_deps();
        deps.read_page = [real = deps.read_page, done = read_done, count_in_read](
                             std::int64_t session, std::int64_t page, const std::string& search, bool with_total) {
            PageRead answer = real(session, page, search, with_total);
            if (count_in_read && with_total) benchmark::DoNotOptimize(qv::db_manager::get_email_count(session));
            done->store(true);
            return answer;
        };
        deps.email_delay_ms = 1;
        viewer = std::make_unique<DataViewer>(nullptr, std::move(deps));
        viewer->resize(1400, 800);
        if (painted) viewer->show();
    }

    // Times the GUI thread taking up the answer, from the delivery of the worker's answer on: the worker
    // still prepares the new rows after its read, and meanwhile the GUI thread idles in its event loop.
    Span finish_read() {
        AnswerClock& clock = answer_clock();
        const Clock::time_point asked = Clock::now();
        const double asked_cpu = thread_cpu_ms();
        clock.arm(read_done);
        while (viewer->fetch_busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();  // the repaint
        if (!clock.started) return {ms_since(asked), thread_cpu_ms() - asked_cpu};  // all of it, to be safe
        return {ms_since(clock.wall), thread_cpu_ms() - clock.cpu};
    }

    // The total now follows the page on its own worker: idle means both are done.
    void wait_idle() {
        while (viewer->fetch_busy() || viewer->count_busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::processEvents();
    }

    Span timed_refresh() {
        read_done->store(false);
        const Clock::time_point start = Clock::now();
        const double cpu = thread_cpu_ms();
        viewer->refresh();
        const Span asking{ms_since(start), thread_cpu_ms() - cpu};
        const Span taking = finish_read();
        return {asking.wall_ms + taking.wall_ms, asking.cpu_ms + taking.cpu_ms};
    }

    void to_last_page() {
        while (viewer->next_btn->isEnabled()) {
            viewer->go_next();
            wait_idle();
        }
    }
};

// Runs the event loop for a while: what showing a table leaves to do (its first layouts and paints) is done.
void settle(std::chrono::milliseconds span) {
    const Clock::time_point end = Clock::now() + span;
    while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void add_places(std::int64_t session, std::int64_t count, std::int64_t first) {
    qv::fixture::bulk_insert(session, count, [first](std::int64_t n) -> const Json& {
        static thread_local Json r;
        r = qv::fixture::engine_record(first + n);
        return r;
    });
}

void report(benchmark::State& state, const std::string& name, std::vector<double> samples) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        const auto i = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
        return samples[std::min(i, samples.size() - 1)];
    };
    state.counters[name + "_p50_ms"] = at(0.50);
    state.counters[name + "_p99_ms"] = at(0.99);
    state.counters[name + "_max_ms"] = samples.back();
}

// One scan: a new session grows to `target` under a first-page and a last-page table; false when a table
// lost count of it.
// Samples of one figure, wall clock and GUI-thread CPU time.
struct Samples {
    std::vector<double> wall, cpu;
    void add(const Span& span) {
        wall.push_back(span.wall_ms);
        cpu.push_back(span.cpu_ms);
    }
};

bool grow_session(std::int64_t target, bool painted, Samples& first_page, Samples& last_page, Samples& flushes) {
    const std::int64_t session = qv::fixture::new_session("growing");
    add_places(session, kStart, 0);
    Table first(painted);
    Table last(painted);
    first.viewer->load_session(session);
    last.viewer->load_session(session);
    first.wait_idle();
    last.wait_idle();
    settle(std::chrono::milliseconds(200));  // opening the tab is not a refresh
    const std::int64_t first_id = first.viewer->model->row_at(0)->id.get<std::int64_t>();
    std::int64_t total = kStart;
    int step = 0;
    while (total < target) {
        last.to_last_page();
        const std::int64_t grown = std::min(kPerRefresh, target - total);
        add_places(session, grown, total);
        total += grown;
        first_page.add(first.timed_refresh());
        last_page.add(last.timed_refresh());

        // Addresses found for some rows of the first page and for places of the latest growth.
        const std::string domain = "@s" + std::to_string(step++) + ".test";
        std::vector<std::pair<std::int64_t, std::string>> found;
        for (int i = 0; i < kFlushSize; ++i) {
            const std::int64_t id = i < kFlushOnPage ? first_id + i * 2 : first_id + total - 1 - (i - kFlushOnPage);
            found.emplace_back(id, "info" + std::to_string(i) + domain);
        }
        const Clock::time_point start = Clock::now();
        const double cpu = thread_cpu_ms();
        for (const auto& [id, email] : found) first.viewer->update_business_email(id, email);
        Span gui{ms_since(start), thread_cpu_ms() - cpu};
        std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the batch comes due
        const Clock::time_point flush = Clock::now();
        const double flush_cpu = thread_cpu_ms();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();  // the repaint
        gui.wall_ms += ms_since(flush);
        gui.cpu_ms += thread_cpu_ms() - flush_cpu;
        flushes.add(gui);
    }
    return first.viewer->total() == total && last.viewer->total() == total;
}

// A session of `size` places with few reviews each (a fast scan's records) and an address on every fourth.
std::int64_t scanned_session(std::int64_t size) {
    const std::int64_t session = qv::fixture::new_session("scan_end");
    qv::fixture::RecordShape shape;
    shape.reviews = 2;
    shape.review_text_chars = 120;
    qv::fixture::bulk_insert(session, size, [&shape](std::int64_t n) -> const Json& {
        static thread_local Json r;
        r = qv::fixture::engine_record(n, shape);
        return r;
    });
    qv::db_manager::run_write([session](SQLite::Database& conn) {
        SQLite::Statement mark(conn, "UPDATE businesses SET email = 'info@site' || id || '.example' "
                                     "WHERE session_id = ? AND id % 4 = 0");
        mark.bind(1, session);
        mark.exec();
    });
    return session;
}

void BM_ScanEnd(benchmark::State& state) {
    const std::int64_t size = state.range(0);
    // Both variants of a size end scans in one session.
    static std::map<std::int64_t, std::int64_t> sessions;
    if (!sessions.contains(size)) sessions[size] = scanned_session(size);
    const std::int64_t session = sessions[size];
    Table table(true, state.range(1) != 0);
    table.viewer->load_session(session);
    table.wait_idle();
    settle(std::chrono::milliseconds(200));
    std::vector<double> rows, counts;
    std::int64_t places = table.viewer->total();
    for (auto _ : state) {
        add_places(session, 200, places);  // the scan's last places
        places += 200;
        const Clock::time_point end = Clock::now();
        table.viewer->refresh(true);
        while (table.viewer->fetch_busy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();  // the repaint
        rows.push_back(ms_since(end));
        table.wait_idle();
        counts.push_back(ms_since(end));
    }
    if (table.viewer->total() != places) state.SkipWithError("the table lost count of the session");
    if (table.viewer->email_count() != qv::db_manager::get_email_count(session)) state.SkipWithError("the e-mail count is wrong");
    report(state, "rows", rows);
    report(state, "email_count", counts);
}

// Arguments: the size a session grows to, painted or not, and the number of scans: one scan gives 50
// samples of each figure at full size, too few for its p99 to mean much, so the full sizes run several.
void BM_LiveTable(benchmark::State& state) {
    const std::int64_t target = state.range(0);
    const bool painted = state.range(1) != 0;
    const std::int64_t scans = state.range(2);
    Samples first_page, last_page, flushes;
    for (auto _ : state) {
        for (std::int64_t scan = 0; scan < scans; ++scan)
            if (!grow_session(target, painted, first_page, last_page, flushes))
                state.SkipWithError("a table lost count of the session");
    }
    report(state, "refresh_first", first_page.wall);
    report(state, "refresh_last", last_page.wall);
    report(state, "flush_1000", flushes.wall);
    report(state, "cpu_refresh_first", first_page.cpu);
    report(state, "cpu_refresh_last", last_page.cpu);
    report(state, "cpu_flush_1000", flushes.cpu);
    state.counters["refreshes"] = static_cast<double>(first_page.wall.size());
}

BENCHMARK(BM_LiveTable)->Name("live_table/100000")->Args({100000, 1, 8})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LiveTable)->Name("live_table/100000/unpainted")->Args({100000, 0, 8})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ScanEnd)->Name("scan_end/500000")->Args({500000, 0})->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEnd)->Name("scan_end/500000/count_in_read")->Args({500000, 1})->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEnd)->Name("scan_end/smoke")->Args({2000, 0})->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LiveTable)->Name("live_table/smoke")->Args({4100, 1, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qv::bench::TempAppData appdata;
    QApplication app(argc, argv);
    qv::ui_kit::init_bridge();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
