// A bulk run through the stand-in messenger companion (a real child process): every message is a request
// line out and an answer line back. Pauses pass on a manual clock, so the figure is the bridge's own
// cost. Counters: messages per second, and the resident-set growth once the run's events are drained.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/common/clock.h"
#include "app/whatsapp_manager/whatsapp_manager.h"
#include "bench/process_memory.h"
#include "bench/temp_appdata.h"

namespace {

namespace wa = qv::whatsapp_manager;
using namespace std::chrono_literals;

// Takes events until `name` comes (bounded); false when it did not.
bool drain_until(wa::EventQueue& queue, const std::string& name) {
    const auto end = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < end)
        if (auto e = queue.take(100ms); e && e->name == name) return true;
    return false;
}

void BM_MessengerBulk(benchmark::State& state) {
    qv::bench::TempAppData appdata;
    qv::ManualClock clock;
    wa::WhatsAppManagerOptions options;
    options.clock = &clock;
    options.seed = 1;
    wa::WhatsAppManager manager({}, nullptr, "90", options);
    manager.connect();
    if (!drain_until(manager.event_queue(), "connected")) {
        state.SkipWithError("the stand-in companion did not connect");
        return;
    }
    wa::BulkParams params;
    params.template_text = "Merhaba {firma}, size {adres} adresindeki yeni şubemizden yazıyoruz.";
    params.delay_base = 0;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        params.contacts.push_back(qv::Json{{"phone", "532" + std::to_string(1000000 + i)},
                                           {"title", "Firma " + std::to_string(i)},
                                           {"address", "Atatürk Cd. No " + std::to_string(i)}});
    // One run first, so that the figure counts growth, not the first allocation of buffers.
    manager.send_bulk(params);
    if (!drain_until(manager.event_queue(), "done")) {
        state.SkipWithError("the warm-up run did not end");
        return;
    }
    const long rss_before = qv::bench::status_kib("VmRSS");
    for (auto _ : state) {
        manager.send_bulk(params);
        if (!drain_until(manager.event_queue(), "done")) {
            state.SkipWithError("the run did not end");
            return;
        }
    }
    const long rss_after = qv::bench::status_kib("VmRSS");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["messages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                          benchmark::Counter::kIsRate);
    state.counters["rss_growth_kib"] = static_cast<double>(rss_after - rss_before);
    manager.disconnect();
}

BENCHMARK(BM_MessengerBulk)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Name("messenger_bulk/10000");
BENCHMARK(BM_MessengerBulk)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Name("messenger_bulk/smoke");

}  // namespace

BENCHMARK_MAIN();
