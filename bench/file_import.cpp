// Importing contact workbooks as the data-set dialogs do (read, map, the records' raw data).
// import/column: rows that each hold one cell, in column A (the anchor) and in column 1024, the widest the
// reader takes. The far cells must cost what the near ones cost: the rows hold the cells the file holds,
// not the columns before them.
// import/note: rows of two cells under the headers "Firma" and "Telefon", without (the anchor) and with a
// note in the header row's column 1024. The records must cost their named columns, not the sheet's width.
// Peak memory is a whole process's: run each case alone for its figure, e.g.
//   build/bench/bench_file_import --benchmark_filter='import/note/20000/1$'
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/common/pyjson.h"
#include "app/file_importer/file_importer.h"
#include "process_memory.h"

namespace {

namespace fs = std::filesystem;

fs::path new_book_path() {
    std::string pattern = (fs::temp_directory_path() / "qv_bench_import_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern) / "list.xlsx";
}

fs::path make_book(int rows, lxw_col_t column) {
    const fs::path path = new_book_path();
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Liste");
    worksheet_write_string(sheet, 0, 0, "Telefon", nullptr);
    for (int r = 1; r <= rows; ++r) worksheet_write_number(sheet, static_cast<lxw_row_t>(r), column, 5320000000.0 + r, nullptr);
    if (workbook_close(book) != LXW_NO_ERROR) std::abort();
    return path;
}

fs::path make_noted_book(int rows, bool note) {
    const fs::path path = new_book_path();
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Liste");
    worksheet_write_string(sheet, 0, 0, "Firma", nullptr);
    worksheet_write_string(sheet, 0, 1, "Telefon", nullptr);
    if (note) worksheet_write_string(sheet, 0, 1023, "Not", nullptr);
    for (int r = 1; r <= rows; ++r) {
        const std::string name = "Kafe " + std::to_string(r);
        const std::string phone = "0532" + std::to_string(1000000 + r);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 0, name.c_str(), nullptr);
        worksheet_write_string(sheet, static_cast<lxw_row_t>(r), 1, phone.c_str(), nullptr);
    }
    if (workbook_close(book) != LXW_NO_ERROR) std::abort();
    return path;
}

// One import; returns the size of the records' raw data as it is stored.
std::size_t import_once(const fs::path& path, std::size_t& contacts) {
    const auto table = qv::file_importer::read_file(path);
    const auto records = qv::file_importer::apply_mapping(table, qv::file_importer::auto_detect_mapping(table.headers));
    std::size_t raw_bytes = 0;
    for (const auto& record : records) raw_bytes += qv::pyjson::dumps(record["_raw"]).size();
    contacts = records.size();
    benchmark::DoNotOptimize(records.data());
    return raw_bytes;
}

void measure(benchmark::State& state, const fs::path& path) {
    ::malloc_trim(0);  // what making the book freed must not hide the import's own peak
    qv::bench::reset_peak_rss();
    const long before = qv::bench::status_kib("VmRSS");
    std::size_t contacts = 0, raw_bytes = 0;
    for (auto _ : state) raw_bytes = import_once(path, contacts);
    state.counters["contacts"] = static_cast<double>(contacts);
    state.counters["raw_bytes"] = static_cast<double>(raw_bytes);
    state.counters["peak_rss_growth_kib"] = static_cast<double>(qv::bench::status_kib("VmHWM") - before);
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
    fs::remove_all(path.parent_path());
}

void BM_import(benchmark::State& state) {
    measure(state, make_book(static_cast<int>(state.range(0)), static_cast<lxw_col_t>(state.range(1))));
}

void BM_noted_import(benchmark::State& state) {
    measure(state, make_noted_book(static_cast<int>(state.range(0)), state.range(1) != 0));
}

// Arguments: rows, 0-based column of their cell.
BENCHMARK(BM_import)->Name("import/smoke")->Args({50, 0})->Args({50, 1023})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import)->Name("import/column")->Args({2000, 0})->Args({2000, 1023})->Args({20000, 0})->Args({20000, 1023})
    ->Unit(benchmark::kMillisecond);
// Arguments: rows, whether the header row holds the far note.
BENCHMARK(BM_noted_import)->Name("import/note")->Args({20000, 0})->Args({20000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
