// The custom export run and the comparison card's lists over large stores.
//   bench_ui_custom_export_run --benchmark_filter='^custom_run/200000/'
//   bench_ui_custom_export_run --benchmark_filter='^compare_lists/200/1000/2000000/'
// custom_run: from the press of "Özeti Gör ve Kaydet" to the xlsx file, by stage ("build_s": the filter
// on its worker up to the summary, "write_s": the job from its start to its report, "total_s"), with the
// longest stall of the GUI thread over the whole run ("stall_ms", the largest gap between turns of a 1 ms
// timer). Target: no stall over 100 ms.
// compare_lists: filling the history and sessions lists on the GUI thread ("fill_ms"), and the grouped
// record count alone ("count_ms"). Target: 150 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/custom_export/compare_lists.h"
#include "app/custom_export/options.h"
#include "app/export_history/export_history.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/jobs.h"
#include "app_qt/core/preload.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/windows/custom_export.h"
#include "bench/temp_appdata.h"
#include "bench/window_main.h"
#include "support/record_fixture.h"

namespace {

namespace ce = qv::custom_export;
using qv::ui_kit::ChooserRequest;
using qv::ui_kit::MessageRequest;

// The largest gap between turns of a 1 ms timer on the GUI thread while it runs.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        worst_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    double stop() {
        tick();
        timer_.stop();
        return static_cast<double>(worst_);
    }

private:
    void tick() {
        const qint64 now = clock_.elapsed();
        worst_ = std::max(worst_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
};

qv::fixture::RecordShape light_shape() {
    qv::fixture::RecordShape shape;
    shape.reviews = 3;
    shape.review_text_chars = 60;
    return shape;
}

std::int64_t session_of(std::int64_t total) {
    static std::map<std::int64_t, std::int64_t> made;
    auto& id = made[total];
    if (id == 0) id = qv::fixture::write_session(total, light_shape());
    return id;
}

void wait(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_Run(benchmark::State& state, std::int64_t total) {
    const std::int64_t session = session_of(total);
    QTemporaryDir dir;
    for (auto _ : state) {
        ce::TemplateStore().save_last(ce::ExportOptions{});
        auto window = std::make_unique<ce::CustomExportModal>(nullptr, std::vector<std::int64_t>{session});
        window->show();
        wait([&] { return !window->busy(); });

        QElapsedTimer clock;
        qint64 summary_at = 0, job_at = 0, done_at = 0;
        qv::ui_kit::set_message_hook([&](const MessageRequest& r) {
            if (r.kind == "confirm") summary_at = clock.elapsed();
            if (r.kind == "info") done_at = clock.elapsed();
            return true;
        });
        const QString file = QDir(dir.path()).filePath("run.xlsx");
        qv::ui_kit::set_chooser_hook([&](const ChooserRequest&) -> std::optional<QString> {
            job_at = clock.elapsed();
            return file;
        });
        StallMeter meter;
        meter.start();
        clock.start();
        window->save_button()->click();
        wait([&] { return done_at > 0 || (!window->busy() && !qv::ui_kit::export_job_running(nullptr, false)); });
        const double stall = meter.stop();
        state.counters["build_s"] = static_cast<double>(summary_at) / 1000.0;
        state.counters["write_s"] = static_cast<double>(done_at - job_at) / 1000.0;
        state.counters["total_s"] = static_cast<double>(done_at) / 1000.0;
        state.counters["stall_ms"] = stall;
        if (done_at == 0) state.SkipWithError("the run did not report success");
        window.reset();
        QFile::remove(file);
        qv::export_history::clear_all();
    }
}

// `entries` history entries of `items` keys and `sessions` sessions sharing `records` records.
void fill_store(std::int64_t entries, std::int64_t sessions, std::int64_t records) {
    static std::map<std::int64_t, bool> made;
    if (made[records]) return;
    made[records] = true;
    qv::fixture::RecordShape shape;
    shape.reviews = 0;
    shape.review_text_chars = 0;
    const std::int64_t per = records / sessions;
    for (std::int64_t s = 0; s < sessions; ++s) qv::fixture::write_session(per, shape, s * per);
    for (std::int64_t e = 0; e < entries; ++e) {
        qv::export_history::ExportRecord record;
        record.kind = e % 10 == 0 ? "reklam-meta" : "ozel";
        record.formats = {e % 10 == 0 ? "csv" : "excel"};
        record.files = {"/x/aktarim_" + std::to_string(e) + ".xlsx"};
        record.record_count = 100;
        for (std::uint64_t k = 0; k < 100; ++k) record.items.emplace_back(static_cast<std::uint64_t>(e) * 1000 + k, std::nullopt);
        record.summary = "Filtre yok";
        qv::export_history::record_export(record);
    }
}

void BM_CompareLists(benchmark::State& state, std::int64_t entries, std::int64_t sessions, std::int64_t records) {
    fill_store(entries, sessions, records);
    const std::int64_t current = qv::fixture::write_session(10, light_shape());
    auto window = std::make_unique<ce::CustomExportModal>(nullptr, std::vector<std::int64_t>{current});
    wait([&] { return !window->busy(); });
    double fill = 0, count = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        window->refill_compare_lists();
        fill += static_cast<double>(t.elapsed());
        t.restart();
        const auto counts = ce::session_record_counts();
        count += static_cast<double>(t.elapsed());
        benchmark::DoNotOptimize(counts.size());
    }
    // Means over the iterations.
    state.counters["fill_ms"] = benchmark::Counter(fill, benchmark::Counter::kAvgIterations);
    state.counters["count_ms"] = benchmark::Counter(count, benchmark::Counter::kAvgIterations);
    state.counters["sessions"] = static_cast<double>(window->sessions_select()->items().size());
    state.counters["entries"] = static_cast<double>(window->history_select()->items().size());
    window.reset();
}

BENCHMARK_CAPTURE(BM_Run, smoke, 2000)->Name("custom_run/smoke")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Run, full, 200000)
    ->Name("custom_run/200000")
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_CompareLists, smoke, 10, 20, 2000)
    ->Name("compare_lists/smoke")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CompareLists, full, 200, 1000, 2000000)
    ->Name("compare_lists/200/1000/2000000")
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qv::bench::run_window_benchmarks(argc, argv, {.theme = false, .preload_export = true});
}
