// Importing a contact workbook whose rows each hold one cell: in column A (the anchor) and in column 1024,
// the widest the reader takes. The far cells must cost what the near ones cost: the rows hold the cells
// the file holds, not the columns before them. Also reports the peak resident set of one import.
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/file_importer/file_importer.h"
#include "process_memory.h"

namespace {

namespace fs = std::filesystem;

fs::path make_book(int rows, lxw_col_t column) {
    std::string pattern = (fs::temp_directory_path() / "qv_bench_import_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path path = fs::path(pattern) / "list.xlsx";
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Liste");
    worksheet_write_string(sheet, 0, 0, "Telefon", nullptr);
    for (int r = 1; r <= rows; ++r) worksheet_write_number(sheet, static_cast<lxw_row_t>(r), column, 5320000000.0 + r, nullptr);
    if (workbook_close(book) != LXW_NO_ERROR) std::abort();
    return path;
}

void BM_import(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const auto column = static_cast<lxw_col_t>(state.range(1));
    const fs::path path = make_book(rows, column);
    qv::bench::reset_peak_rss();
    const long before = qv::bench::status_kib("VmRSS");
    std::size_t contacts = 0;
    for (auto _ : state) {
        const auto table = qv::file_importer::read_file(path);
        const auto records =
            qv::file_importer::apply_mapping(table.headers, table.rows, qv::file_importer::auto_detect_mapping(table.headers));
        contacts = records.size();
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["contacts"] = static_cast<double>(contacts);
    state.counters["peak_rss_growth_kib"] = static_cast<double>(qv::bench::status_kib("VmHWM") - before);
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
    fs::remove_all(path.parent_path());
}
// Arguments: rows, 0-based column of their cell.
BENCHMARK(BM_import)->Name("import/smoke")->Args({50, 0})->Args({50, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import)->Name("import/column")->Args({2000, 0})->Args({2000, 1023})->Args({20000, 0})->Args({20000, 1023})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
