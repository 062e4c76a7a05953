// The live results table: set_rows of one page with a cold freshness cache (records with about 4 KB of
// raw data and 8 reviews each, so every row parses its raw data), and one full paint of the viewport
// offscreen with a page on display. Full sizes: bench_results_table --benchmark_filter='^(set_rows|paint)/'
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>

#include <memory>
#include <vector>

#include "app/common/pyjson.h"
#include "app/db_manager/engine_record.h"
#include "app/freshness/freshness.h"
#include "app_qt/core/theme.h"
#include "app_qt/windows/data_viewer/biz_model.h"
#include "app_qt/windows/data_viewer/biz_table.h"
#include "app_qt/windows/data_viewer/columns.h"
#include "support/record_fixture.h"

namespace {

namespace db = qv::db_manager;
using qv::Json;
using namespace qv::data_viewer;

// Business records as the store reads them: mapped engine records with raw data of about 4 KB.
std::vector<Json> records(int count) {
    // Every record gets eight reviews of 330 characters, with none left without reviews, which
    // brings the raw data to about 4 KB.
    qv::fixture::RecordShape shape;
    shape.reviews = 8;
    shape.without_reviews_every = 0;
    shape.review_text_chars = 330;
    // Taken once from the local clock, so every row carries the same creation time.
    const std::string created = qv::freshness::format_ymd_hms(qv::freshness::now_local());
    std::vector<Json> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        const Json engine = qv::fixture::engine_record(n, shape);
        // Each row starts with a 1-based id and session 1, then takes every field the mapping
        // produces.
        Json row = Json{{"id", n + 1}, {"session_id", 1}};
        const Json mapped = db::map_engine_record(engine);
        for (const auto& [key, value] : mapped.items()) row[key] = value;
        // The raw data is stored as JSON text, the form the model has to parse on set_rows.
        row["raw_data"] = qv::pyjson::dumps(db::record_for_raw_data(engine, true));
        row["created_at"] = created;
        out.push_back(std::move(row));
    }
    return out;
}

void set_rows_cold(benchmark::State& state) {
    const std::vector<Json> page = records(static_cast<int>(state.range(0)));
    std::size_t raw_bytes = 0;
    // Sums the raw text lengths once, outside the loop, for the per-record counter.
    for (const Json& r : page) raw_bytes += r["raw_data"].get_ref<const std::string&>().size();
    for (auto _ : state) {
        state.PauseTiming();
        // Building and destroying the model run with timing paused, so only set_rows on an empty
        // model is measured.
        auto model = std::make_unique<BizModel>();  // a new model: nothing cached
        state.ResumeTiming();
        model->set_rows(page);
        benchmark::DoNotOptimize(model->rowCount());
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
    state.counters["raw_bytes_per_record"] = static_cast<double>(raw_bytes) / static_cast<double>(page.size());
}

void paint_viewport(benchmark::State& state) {
    BizTable table;
    // The model gets the table as parent, so the table owns and later deletes it.
    auto* model = new BizModel(&table);
    model->set_rows(records(static_cast<int>(state.range(0))));
    table.setModel(model);
    // Every column is switched to interactive resizing before the header is set up.
    for (int i = 0; i < COLUMN_COUNT; ++i) table.horizontalHeader()->setSectionResizeMode(i, QHeaderView::Interactive);
    table.verticalHeader()->setDefaultSectionSize(44);
    table.setup_header();
    // A fixed 1400 by 900 size with 44-pixel rows keeps the same rows, at most about 20, in the
    // viewport on every run.
    table.resize(1400, 900);
    table.show();
    // Lets the show and layout events run before painting is measured.
    QCoreApplication::processEvents();
    // A selected row makes the paint include the selection styling.
    table.selectRow(3);
    QImage image(table.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // Clearing the image each time makes every iteration paint onto the same blank surface.
        image.fill(Qt::transparent);
        table.viewport()->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}

}  // namespace

// Smoke runs use 20 rows and the full runs 200.
BENCHMARK(set_rows_cold)->Name("set_rows/smoke")->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(set_rows_cold)->Name("set_rows")->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(paint_viewport)->Name("paint/smoke")->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(paint_viewport)->Name("paint")->Arg(200)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The offscreen platform is set before the application is created, so the benchmark runs
    // without a display unless the caller has chosen another platform.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The theme is applied after the application exists and before any model or table is built.
    qv::ui_kit::init_theme();
    benchmark::Initialize(&argc, argv);
    // Exits with 1 when an argument is not one the benchmark library knows.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
