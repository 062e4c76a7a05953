// Importing contact workbooks as the data-set dialogs do (read, map, the records' raw data).
// import/column: rows that each hold one cell, in column A (the anchor) and in column 1024, the widest the
// reader takes. The far cells must cost what the near ones cost: the rows hold the cells the file holds,
// not the columns before them.
// import/note: rows of two cells under the headers "Firma" and "Telefon", without (the anchor) and with a
// note in the header row's column 1024. The records must cost their named columns, not the sheet's width.
// import/largest/*: the largest file of a shape that the import's limits let in (the rows its memory budget
// takes): 1,024 named columns with one value a row; one named column; ten named columns all filled; four named
// columns whose cells all name one shared string of 2,000 characters; 1,024 named headers of 100 characters with
// one value a row. Whatever the shape, read and mapping together must stay under 1 GB more peak memory.
// import/text/*: CSV lists of "Firma,Web Adresi" with 2,000-character addresses, which the automatic mapping
// copies into two fields: the largest the limits let in (in UTF-8 and in Windows-1254), one row more (refused when mapped), files of 403 MB and
// 604 MB (refused while read, their text held) and one a byte larger than an import may hold (refused unread).
// Each must stay under 1 GB more peak memory, taken or refused.
// import/text/*_euro_notes: a "Firma,Not" list in Windows-1254 whose notes are 2,000 euro signs, one byte each in
// the file and three each as read: the largest the limits let in, and one row more (refused when mapped). A
// decoded cell must hold what the budget counts, so the largest stays near the budget's own figure.
// Peak memory is a whole process's: run each case alone for its figure, e.g.
//   build/bench/bench_file_import --benchmark_filter='import/note/20000/1$'
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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
    // The budget's own figure for the rows and the records of the mapping applied, beside the memory they took.
    const auto table = qv::file_importer::read_file(path);
    qv::file_importer::detail::ImportBudget budget(
        table.headers, table.named, qv::file_importer::ImportLimits{}.max_bytes,
        qv::file_importer::detail::record_shape(table.headers, qv::file_importer::auto_detect_mapping(table.headers)));
    for (const auto& row : table.rows) budget.take(row);
    state.counters["budget_kib"] = static_cast<double>(budget.bytes() >> 10);
    fs::remove_all(path.parent_path());
}

// The rows of a file of `rows` that an import with the automatic mapping takes: all, or those its refusal names.
std::size_t rows_taken(const fs::path& path, std::size_t rows) {
    try {
        const auto table = qv::file_importer::read_file(path);
        qv::file_importer::apply_mapping(table, qv::file_importer::auto_detect_mapping(table.headers));
        return rows;
    } catch (const qv::file_importer::ImportTooLargeError& e) {
        return e.max_rows();
    }
}

// The largest file of a shape that the import's limits let in, read and mapped: the rows they take of a file
// with more. A file refused while it is read may still be refused when it is mapped, so this looks again.
// `largest_rows`, when given, gets its rows.
fs::path largest_file(std::size_t probe_rows, const std::function<fs::path(std::size_t)>& make,
                      std::size_t* largest_rows = nullptr) {
    std::size_t rows = probe_rows;
    for (;;) {
        const fs::path path = make(rows);
        const std::size_t taken = rows_taken(path, rows);
        if (largest_rows != nullptr) *largest_rows = taken;
        if (taken == rows) return path;
        fs::remove_all(path.parent_path());
        rows = taken;
    }
}

// Reads and maps a file the import refuses, for the memory that costs and the refusal's text.
void measure_refusal(benchmark::State& state, const fs::path& path) {
    ::malloc_trim(0);
    qv::bench::reset_peak_rss();
    const long before = qv::bench::status_kib("VmRSS");
    std::string refusal = "taken";
    for (auto _ : state) {
        try {
            const auto table = qv::file_importer::read_file(path);
            benchmark::DoNotOptimize(
                qv::file_importer::apply_mapping(table, qv::file_importer::auto_detect_mapping(table.headers)).data());
        } catch (const std::exception& e) {
            refusal = e.what();
        }
    }
    state.counters["peak_rss_growth_kib"] = static_cast<double>(qv::bench::status_kib("VmHWM") - before);
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(path));
    state.SetLabel(refusal);
    fs::remove_all(path.parent_path());
}

// A book of `rows` data rows under the given headers, each row written by `row`. Constant-memory books write
// their texts inline; the others share them.
using RowWriter = std::function<void(lxw_worksheet*, lxw_row_t)>;
fs::path make_shaped_book(const std::vector<std::string>& headers, std::size_t rows, const RowWriter& row,
                          bool shared_strings) {
    const fs::path path = new_book_path();
    lxw_workbook_options options{};
    options.constant_memory = shared_strings ? LXW_FALSE : LXW_TRUE;
    lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Liste");
    for (std::size_t c = 0; c < headers.size(); ++c)
        worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headers[c].c_str(), nullptr);
    for (std::size_t r = 1; r <= rows; ++r) row(sheet, static_cast<lxw_row_t>(r));
    if (workbook_close(book) != LXW_NO_ERROR) std::abort();
    return path;
}

// The largest book of a shape the limits let in. The probe stays inside the reader's own limits (cells, rows,
// text), which refuse a file before any row is made.
fs::path largest_book(const std::vector<std::string>& headers, std::size_t probe_rows, const RowWriter& row,
                      bool shared_strings) {
    return largest_file(probe_rows,
                        [&](std::size_t rows) { return make_shaped_book(headers, rows, row, shared_strings); });
}

std::vector<std::string> numbered_headers(std::size_t count, std::size_t length) {
    std::vector<std::string> headers;
    for (std::size_t i = 1; i <= count; ++i) {
        std::string header = "Sutun " + std::to_string(i) + " ";
        header.resize(std::max(length, header.size()), 'x');
        headers.push_back(header);
    }
    return headers;
}

void BM_largest(benchmark::State& state, std::vector<std::string> headers, std::size_t probe_rows,
                std::size_t filled_columns, bool long_shared_text) {
    const std::string shared(2000, 's');
    const RowWriter row = [&](lxw_worksheet* sheet, lxw_row_t r) {
        for (std::size_t c = 0; c < filled_columns; ++c) {
            const std::string text = long_shared_text ? shared : "0532" + std::to_string(1000000 + r);
            worksheet_write_string(sheet, r, static_cast<lxw_col_t>(c), text.c_str(), nullptr);
        }
    };
    measure(state, largest_book(headers, probe_rows, row, long_shared_text));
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

// A file the import refuses costs no more than one it takes: the reader's limits bound the sheet as read, the
// budget the rows made before the refusal, and the mapping's check comes before any record is made.
void BM_refused(benchmark::State& state, std::vector<std::string> headers, std::size_t rows, std::size_t filled_columns,
                std::size_t text_length) {
    // Numbers without a text length: the sheet's XML stays small enough for every cell the reader takes.
    const RowWriter row = [&](lxw_worksheet* sheet, lxw_row_t r) {
        for (std::size_t c = 0; c < filled_columns; ++c) {
            if (text_length == 0) {
                worksheet_write_number(sheet, r, static_cast<lxw_col_t>(c), static_cast<double>(r * 10 + c), nullptr);
                continue;
            }
            std::string text = std::to_string(r) + "-" + std::to_string(c) + " ";
            text.resize(std::max(text_length, text.size()), 't');
            worksheet_write_string(sheet, r, static_cast<lxw_col_t>(c), text.c_str(), nullptr);
        }
    };
    measure_refusal(state, make_shaped_book(headers, rows, row, false));
}

// Ten filled columns up to the reader's cell limit, past the budget; long inline texts up to the reader's text limit.
BENCHMARK_CAPTURE(BM_refused, dense, numbered_headers(10, 0), 399990, 10, 0)
    ->Name("import/refused/dense")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_refused, long_text, numbered_headers(10, 0), 6800, 10, 2000)
    ->Name("import/refused/long_text")->Iterations(1)->Unit(benchmark::kMillisecond);

// A `Firma,Web Adresi` list whose addresses are 2,000 characters long: the automatic mapping gives that column to
// two fields ("web", "adres"), so each address is held four times over (the row, "_raw", both fields). Written
// row by row; `min_bytes` pads the file with empty lines, which are no rows, to a size.
// With `code_page`, the names are written in Windows-1254 ("Kafe ı"), so the file is read in that code page.
fs::path make_web_list(std::size_t rows, std::uint64_t min_bytes = 0, bool code_page = false) {
    const fs::path path = new_book_path().replace_filename("list.csv");
    std::ofstream out(path, std::ios::binary);
    out << "Firma,Web Adresi\n";
    std::string address;
    for (std::size_t r = 1; r <= rows; ++r) {
        address = "www.kafe" + std::to_string(r) + ".com.tr/";
        address.resize(2000, 'a');
        out << (code_page ? "Kafe \xFD " : "Kafe ") << r << ',' << address << '\n';
    }
    const std::string empty_lines(1 << 20, '\n');
    for (auto size = static_cast<std::uint64_t>(out.tellp()); size < min_bytes;) {
        const std::uint64_t n = std::min<std::uint64_t>(empty_lines.size(), min_bytes - size);
        out.write(empty_lines.data(), static_cast<std::streamsize>(n));
        size += n;
    }
    if (!out.flush()) std::abort();
    return path;
}

// The largest such list the limits let in, read and mapped as the dialogs do.
void BM_largest_web_list(benchmark::State& state) {
    const bool code_page = state.range(0) != 0;
    measure(state, largest_file(120000, [&](std::size_t rows) { return make_web_list(rows, 0, code_page); }));
}
// Lists just past the limits: one row more than the largest (refused when mapped), and lists of 403 MB and 604 MB
// (refused while their rows are read, the text held); a file one byte larger than an import may hold (refused
// before it is read, padded with empty lines).
void BM_web_list_past(benchmark::State& state) {
    const auto probe_rows = static_cast<std::size_t>(state.range(0));
    const fs::path probe = make_web_list(probe_rows);
    const std::size_t largest = rows_taken(probe, probe_rows);
    fs::remove_all(probe.parent_path());
    measure_refusal(state, make_web_list(largest + 1));
}
void BM_web_list_rows(benchmark::State& state) {
    measure_refusal(state, make_web_list(static_cast<std::size_t>(state.range(0))));
}
void BM_web_list_past_size(benchmark::State& state) {
    measure_refusal(state, make_web_list(1000, qv::file_importer::ImportLimits{}.max_bytes + 1));
}
// A `Firma,Not` list in Windows-1254 whose notes are 2,000 euro signs (0x80): each note's 2,000 bytes are 6,000 as
// read. The automatic mapping reads no field from "Not", so each note is held twice (the row and "_raw").
fs::path make_euro_notes(std::size_t rows) {
    const fs::path path = new_book_path().replace_filename("notes.csv");
    std::ofstream out(path, std::ios::binary);
    out << "Firma,Not\n";
    const std::string note(2000, '\x80');
    for (std::size_t r = 1; r <= rows; ++r) out << "Kafe \xFD " << r << ',' << note << '\n';
    if (!out.flush()) std::abort();
    return path;
}
void BM_largest_euro_notes(benchmark::State& state) {
    measure(state, largest_file(static_cast<std::size_t>(state.range(0)), make_euro_notes));
}
// One row more than the largest. The file the search starts from is refused while it is read, with the rows the
// least mapping would take, which are more than the automatic mapping takes: so the largest is searched for.
void BM_euro_notes_past(benchmark::State& state) {
    std::size_t largest = 0;
    fs::remove_all(largest_file(static_cast<std::size_t>(state.range(0)), make_euro_notes, &largest).parent_path());
    measure_refusal(state, make_euro_notes(largest + 1));
}

// Argument: 1 for the list in Windows-1254.
BENCHMARK(BM_largest_web_list)->Name("import/text/largest_web_list")->Arg(0)->Arg(1)->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_web_list_past)->Name("import/text/past_mapping")->Arg(120000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_web_list_rows)->Name("import/text/past_rows")->Arg(200000)->Arg(300000)->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_web_list_past_size)->Name("import/text/past_size")->Iterations(1)->Unit(benchmark::kMillisecond);
// Argument: the rows of the first file tried, more than the limits let in.
BENCHMARK(BM_largest_euro_notes)->Name("import/text/largest_euro_notes")->Arg(70000)->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_euro_notes_past)->Name("import/text/past_euro_notes")->Arg(70000)->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_largest, wide_named, numbered_headers(1024, 0), 20000, 1, false)
    ->Name("import/largest/wide_named")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_largest, one_column, std::vector<std::string>{"Telefon"}, 999000, 1, false)
    ->Name("import/largest/one_column")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_largest, dense, numbered_headers(10, 0), 390000, 10, false)
    ->Name("import/largest/dense")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_largest, shared_text, numbered_headers(4, 0), 16700, 4, true)
    ->Name("import/largest/shared_text")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_largest, long_headers, numbered_headers(1024, 100), 20000, 1, false)
    ->Name("import/largest/long_headers")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
