// One tick of the earlier-generation dialogs' poll over the sender's event queue with many other events
// waiting: the tick takes all of them, consumes the one test result and puts the rest back in order.
// It runs every 100 ms on the GUI thread, so a tick should stay far below that (target: 5 ms at 10,000).
#include <benchmark/benchmark.h>

#include "app/email_manager/email_manager.h"
#include "app_qt/legacy/event_poll.h"

namespace {

void poll_tick(benchmark::State& state) {
    qv::EmailManager manager;
    const auto others = static_cast<std::size_t>(state.range(0));
    std::vector<qv::EmailEvent> waiting;
    waiting.reserve(others + 1);
    for (std::size_t n = 0; n < others; ++n) waiting.push_back({"status", qv::Json("Gönderiliyor " + std::to_string(n))});
    manager.put_back_events(std::move(waiting));
    int results = 0;
    for (auto _ : state) {
        state.PauseTiming();
        manager.put_back_events({{"test_result", qv::Json{{"success", true}, {"email", "a@b.co"}, {"reason", ""}}}});
        state.ResumeTiming();
        qv::legacy::poll_shared_queue(manager, "test_result", [&](const qv::EmailEvent&) { ++results; });
    }
    benchmark::DoNotOptimize(results);
    state.counters["waiting"] = static_cast<double>(others);
}

}  // namespace

BENCHMARK(poll_tick)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(poll_tick)->Arg(100)->Name("legacy_poll/smoke");

BENCHMARK_MAIN();
