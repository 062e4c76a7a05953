// The audience export dialog over a large store (3 sessions, 5,000 categories): time until the records are
// loaded and the category list filled, and the longest stall of the GUI thread from opening to the end of
// the load and while closing (the list is freed on a worker); and the GUI-thread write of the hashed CSV.
// Stalls are the largest gap between ticks of a 1 ms timer on the GUI thread; the building of the window
// itself is reported apart (open_ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "app/ad_audience/ad_audience.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/preload.h"
#include "app_qt/windows/audience_export.h"
#include "support/record_fixture.h"
#include "temp_appdata.h"

namespace {

namespace aa = qv::ad_audience;
using qv::Json;

// Watches the GUI thread: the longest time between two ticks of a 1 ms timer.
class StallMeter {
public:
    StallMeter() {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (last_.isValid())
                worst_ = std::max(worst_, last_.nsecsElapsed() / 1e6);
            last_.restart();
        });
        last_.start();
        timer_.start();
    }
    double worst_ms() const { return worst_; }

private:
    QTimer timer_;
    QElapsedTimer last_;
    double worst_ = 0;
};

void pump_until(const std::function<bool()>& done) {
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Store {
    explicit Store(std::int64_t total) {
        const std::int64_t per = total / 3;
        for (int s = 0; s < 3; ++s) {
            const std::int64_t session = qv::fixture::new_session("bench " + std::to_string(s));
            qv::fixture::bulk_insert(session, s == 2 ? total - 2 * per : per, [&](std::int64_t n) -> const Json& {
                static thread_local Json record;
                const std::int64_t place = s * per + n;
                record = qv::fixture::engine_record(place, {.reviews = 0, .without_reviews_every = 0});
                record["category"] = "Kategori " + std::to_string(place % 5000);
                return record;
            });
            ids.push_back(session);
        }
    }
    qv::bench::TempAppData appdata;
    std::vector<std::int64_t> ids;
};

void open_load_close(benchmark::State& state) {
    Store store(state.range(0));
    double open_ms = 0, loaded_ms = 0, load_stall = 0, close_stall = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        std::unique_ptr<qv::audience_export::AudienceExportModal> dialog;
        {
            clock.start();
            dialog = std::make_unique<qv::audience_export::AudienceExportModal>(nullptr, store.ids);
            open_ms = clock.nsecsElapsed() / 1e6;
            StallMeter meter;
            pump_until([&] { return dialog->save_button()->isEnabled(); });
            loaded_ms = clock.nsecsElapsed() / 1e6;
            load_stall = meter.worst_ms();
        }
        std::weak_ptr<std::vector<aa::CompactRecord>> list = dialog->records();
        {
            StallMeter meter;
            dialog->reject();
            dialog.reset();
            pump_until([&] { return list.expired(); });
            close_stall = meter.worst_ms();
        }
    }
    state.counters["open_ms"] = open_ms;
    state.counters["loaded_ms"] = loaded_ms;
    state.counters["load_stall_ms"] = load_stall;
    state.counters["close_stall_ms"] = close_stall;
}

// The rows come from compact records made in memory: the write does not depend on where they came from.
void write_hashed(benchmark::State& state) {
    qv::bench::TempAppData appdata;
    std::vector<aa::CompactRecord> records(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < records.size(); ++i) {
        aa::CompactRecord& r = records[i];
        const std::string digits = std::to_string(1000000 + i % 9000000);
        r.title = "İşletme " + std::to_string(i);
        r.phone = "05" + std::to_string(30 + (i / 9000000) % 10) + digits;
        if (i % 3) r.email = "kisi" + std::to_string(i) + "@ornek.com";
        r.geo = {"TR", "Kadıköy", "İstanbul", "34710"};
        r.bk = 1000 + i;
        r.id = static_cast<std::int64_t>(i + 1);
    }
    aa::AudienceOptions options;
    options.hash_values = true;
    const aa::AudienceResult result = aa::build_audience(records, options);
    const std::filesystem::path target = appdata.dir / "liste.csv";
    for (auto _ : state) aa::write_csv(result, target);
    state.counters["rows"] = static_cast<double>(result.kept());
}

BENCHMARK(open_load_close)->Name("audience_window/smoke")->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(open_load_close)->Name("audience_window/500k")->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(write_hashed)->Name("audience_csv_hashed/smoke")->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(write_hashed)->Name("audience_csv_hashed/500k")->Arg(500000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qv::ui_kit::init_bridge();
    qv::ui_kit::preload_export();  // once per process, as at start-up: not part of any window's time
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
