// The custom export window over a large store: records in 3 sessions with many categories.
//   bench_ui_custom_export_window --benchmark_filter='^custom_window/500000/'
// Counters: seconds from construction to loaded; the longest stall of the GUI thread (the largest gap
// between the turns of a 1 ms timer) while loading, filling the lists and applying the options
// ("stall_load_ms", from the end of construction to the end of the load; the construction itself, which
// builds every card, is "construct_ms"), while applying a full options value
// again ("stall_apply_ms") and while closing ("stall_close_ms"). Target: no stall over 100 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/custom_export/options.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/preload.h"
#include "app_qt/windows/custom_export.h"
#include "bench/temp_appdata.h"
#include "bench/window_main.h"
#include "support/record_fixture.h"

namespace {

namespace ce = qv::custom_export;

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
    // Measures one call made on the GUI thread, counting the call itself as a stall.
    static double around(const std::function<void()>& call) {
        QElapsedTimer t;
        t.start();
        call();
        return static_cast<double>(t.elapsed());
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

std::vector<std::int64_t> sessions_of(std::int64_t total, std::int64_t categories) {
    static std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::int64_t>> made;
    auto& ids = made[{total, categories}];
    if (!ids.empty()) return ids;
    qv::fixture::RecordShape shape;
    shape.reviews = 3;
    shape.review_text_chars = 60;
    const std::int64_t per = total / 3;
    qv::Json record;
    for (int s = 0; s < 3; ++s) {
        const std::int64_t session = qv::fixture::new_session("bench");
        const std::int64_t first = s * per;
        qv::fixture::bulk_insert(session, per, [&](std::int64_t n) -> const qv::Json& {
            record = qv::fixture::engine_record(first + n, shape);
            record["category"] = "Kategori " + std::to_string((first + n) % categories);
            return record;
        });
        ids.push_back(session);
    }
    return ids;
}

ce::ExportOptions full_options(std::int64_t categories) {
    ce::ExportOptions o;
    o.country_mode = "selected";
    o.countries = {"TR", "DE"};
    o.provinces = {"34"};
    for (std::int64_t i = 0; i < std::min<std::int64_t>(categories, 40); ++i)
        o.categories.push_back("Kategori " + std::to_string(i * 7 % categories));
    o.skip_fixed = true;
    o.min_rating = 4.0;
    o.fmt = "all";
    return o;
}

void BM_Window(benchmark::State& state, std::int64_t total, std::int64_t categories) {
    const std::vector<std::int64_t> ids = sessions_of(total, categories);
    for (auto _ : state) {
        StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<ce::CustomExportModal> window;
        const double construct_ms =
            StallMeter::around([&] { window = std::make_unique<ce::CustomExportModal>(nullptr, ids); });
        meter.start();
        window->set_pending_options(full_options(categories));
        while (window->busy()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double loaded_s = static_cast<double>(clock.elapsed()) / 1000.0;
        const double load_stall = meter.stop();

        const double apply_ms = StallMeter::around([&] { window->apply_options(full_options(categories)); });
        const double rebuild_ms = StallMeter::around([&] { window->rebuild_districts(); });

        meter.start();
        const double close_ms = StallMeter::around([&] {
            window->reject();
            window.reset();
        });
        // The free worker runs beside the event loop; let it finish while the timer keeps measuring.
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double close_stall = std::max(close_ms, meter.stop());

        state.counters["loaded_s"] = loaded_s;
        state.counters["construct_ms"] = construct_ms;
        state.counters["stall_load_ms"] = load_stall;
        state.counters["stall_apply_ms"] = std::max(apply_ms, rebuild_ms);
        state.counters["stall_close_ms"] = close_stall;
    }
}

BENCHMARK_CAPTURE(BM_Window, smoke, 3000, 50)->Name("custom_window/smoke")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Window, full, 500000, 5000)
    ->Name("custom_window/500000")
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    return qv::bench::run_window_benchmarks(argc, argv, {.theme = false, .preload_export = true});
}
