// The WhatsApp tab's live table over a prepared list of 100,000 rows.
//   bench_ui_wa_page --benchmark_filter='wa_page/(render|sort)/100000'
// render: one drawing of the preview at page 1 and at page 500 (the last); only one page of 200 rows goes into
// the table, so page 500 should cost no more than 1.5 times page 1. sort: the header click's reordering of
// the prepared rows by a text column ("Firma"), which runs on the GUI thread; target under 0.2 s.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/theme.h"
#include "app_qt/pages/whatsapp_page/table_logic.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "bench/temp_appdata.h"
#include "bench/window_main.h"

namespace {

using qv::Json;
using qv::whatsapp_api::recipients::Prepared;

const char* const NAMES[] = {"Kafe", "Fırın", "Oto Servis", "Berber", "Eczane", "Diş Kliniği", "Market", "Otel"};
const char* const RATINGS[] = {"4,5", "3", "", "4.8", "yok"};

std::vector<Prepared> prepared_rows(int n) {
    std::vector<Prepared> rows;
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 1; i <= n; ++i) {
        Prepared p;
        p.seq = i;
        const std::string digits = "90532" + std::to_string(1000000 + (i * 7919) % 9000000);
        p.phone.e164 = digits;
        p.phone.valid = i % 37 != 0;
        p.phone.raw = digits;
        p.ref = std::to_string(i);
        p.row = Json{{"firma", std::string(NAMES[(i * 31) % 8]) + " " + std::to_string((i * 7) % 100000)},
                     {"adres", "Cadde " + std::to_string(i % 300) + ", İstanbul"},
                     {"kategori", NAMES[i % 8]},
                     {"puan", RATINGS[i % 5]}};
        p.ok = p.phone.valid && i % 11 != 0;
        if (!p.ok) p.reason = p.phone.valid ? "excluded" : "invalid";
        rows.push_back(std::move(p));
    }
    return rows;
}

// One page object over `n` prepared rows, made once per size.
qv::whatsapp_page::WhatsAppPage& page_over(int n) {
    static std::map<int, std::unique_ptr<qv::whatsapp_page::WhatsAppPage>> pages;
    auto& page = pages[n];
    if (!page) {
        qv::whatsapp_page::WhatsAppPageDeps deps;
        deps.table = [] { return static_cast<const qv::client::Table*>(nullptr); };
        page = std::make_unique<qv::whatsapp_page::WhatsAppPage>(nullptr, deps);
        page->resize(1400, 860);
        page->source = Json{{"type", "imported"}, {"id", 1}, {"name", "Liste"}};
        page->prepared = prepared_rows(n);
        page->summary = Json{{"total", n}, {"valid", n}};
    }
    return *page;
}

void BM_Render(benchmark::State& state, int n, int page_index) {
    auto& page = page_over(n);
    for (auto _ : state) {
        page.page = page_index;
        page.render();
    }
    state.counters["rows"] = page.table->rowCount();
}

void BM_SortByText(benchmark::State& state, int n) {
    const std::vector<Prepared> source = prepared_rows(n);
    const std::vector<std::string> dyn = {"firma", "adres", "kategori", "puan"};
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Prepared> rows = source;
        state.ResumeTiming();
        qv::whatsapp_page::sort_prepared(rows, 2, dyn, false, &qv::whatsapp_page::reason_text);
        benchmark::DoNotOptimize(rows.data());
    }
}

BENCHMARK_CAPTURE(BM_Render, smoke_first, 2000, 0)->Name("wa_page/render/page1/smoke")->Iterations(3);
BENCHMARK_CAPTURE(BM_Render, smoke_last, 2000, 9)->Name("wa_page/render/page10/smoke")->Iterations(3);
BENCHMARK_CAPTURE(BM_SortByText, smoke, 2000)->Name("wa_page/sort/smoke")->Iterations(3);
BENCHMARK_CAPTURE(BM_Render, first, 100000, 0)->Name("wa_page/render/100000/page1")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, last, 100000, 499)->Name("wa_page/render/100000/page500")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SortByText, full, 100000)->Name("wa_page/sort/100000")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return qv::bench::run_window_benchmarks(argc, argv);
}
