// The e-mail tab's recipients table on 100k recipients: sorting by "Firma", the CSV export and the xlsx
// export, beside libxlsxwriter writing the same cells alone (constant-memory mode) as the yardstick.
#include <benchmark/benchmark.h>

#include <xlsxwriter.h>

#include <array>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "app_qt/pages/email_table.h"
#include "temp_appdata.h"

namespace {

using qv::Json;

// Builds n recipient rows that are the same on every run, because the generator below has a fixed
// seed. Ids run 1 to n, and each text embeds the row number.
std::vector<Json> recipients(int n) {
    static const char* const words[] = {"Kafe", "Çiğköfteci", "Restoran", "Büfe", "Pastane", "Ötüken", "İnci",
                                        "Şahin", "Lokanta", "Ünlü", "Gül", "Dürüm"};
    std::mt19937 rng(11);
    // The range 0 to 11 covers exactly the 12 entries of words.
    std::uniform_int_distribution<int> pick(0, 11);
    std::vector<Json> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        Json row;
        row["id"] = i + 1;
        row["session_id"] = 1;
        row["title"] = std::string(words[pick(rng)]) + " " + words[pick(rng)] + " " + id;
        row["category"] = words[pick(rng)];
        row["address"] = "Bağdat Caddesi No: " + id + ", Kadıköy, İstanbul";
        row["phone"] = "+90 216 555 " + id;
        row["website"] = "https://kafe" + id + ".example.com";
        row["rating"] = 4.5;
        row["email"] = "iletisim@kafe" + id + ".example.com";
        // Rows 0, 7, 14 and so on are marked excluded, so one row in seven carries the flag.
        if (i % 7 == 0) row["excluded"] = 1;
        out.push_back(std::move(row));
    }
    return out;
}

// Gives a send result to every even row position. Positions divisible by 10 fail: for n = 10,
// position 0 gets "550 rejected", while 2, 4, 6 and 8 get "Gönderildi".
std::map<int, Json> results(int n) {
    std::map<int, Json> out;
    for (int i = 0; i < n; i += 2)
        out[i] = {{"success", i % 10 != 0}, {"status", i % 10 ? "Gönderildi" : "550 rejected"}, {"time", "10:00:00"}};
    return out;
}

void BM_SortByFirma(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<Json> base = recipients(n);
    const std::map<int, Json> base_results = results(n);
    // Flips after each run, so half the timed sorts are ascending and half descending.
    bool descending = false;
    // Copied and freed outside the timed part.
    std::vector<Json> contacts;
    std::map<int, Json> sent;
    std::vector<int> index_map;
    for (auto _ : state) {
        state.PauseTiming();
        contacts = base;
        sent = base_results;
        // Holds n / 2 entries with the values 0, 2, 4 and so on. For n = 5 that is {0, 2}.
        index_map.assign(static_cast<std::size_t>(n) / 2, 0);
        for (std::size_t i = 0; i < index_map.size(); ++i) index_map[i] = static_cast<int>(i * 2);
        state.ResumeTiming();
        // Sorts on the "title" key, which the yardstick below writes under the "Firma" header.
        qv::email_page::sort_recipients(contacts, sent, index_map, "title", descending);
        benchmark::DoNotOptimize(contacts.data());
        descending = !descending;
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// The csv and xlsx registrations differ only in the file name passed in. Every iteration
// overwrites the same path in the temporary folder.
void BM_Export(benchmark::State& state, const char* name) {
    qv::bench::TempAppData home;
    const int n = static_cast<int>(state.range(0));
    const std::vector<Json> contacts = recipients(n);
    const std::map<int, Json> sent = results(n);
    const std::filesystem::path path = home.dir / name;
    for (auto _ : state) {
        const auto counts = qv::email_page::write_export(path, contacts, sent, "Merhaba {firma}, size özel teklif");
        benchmark::DoNotOptimize(counts.total);
    }
    // Measures the file left by the last iteration.
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    state.SetItemsProcessed(state.iterations() * n);
}

// The same 7 columns written straight through libxlsxwriter, texts prepared beforehand.
void BM_XlsxAlone(benchmark::State& state) {
    qv::bench::TempAppData home;
    const int n = static_cast<int>(state.range(0));
    // Six texts per row. The leading "#" column is written later as a number.
    std::vector<std::array<std::string, 6>> rows;
    for (const Json& c : recipients(n))
        rows.push_back({c["email"].get<std::string>(), c["title"].get<std::string>(), "Merhaba {firma}, size özel teklif",
                        "Gönderildi", "10:00:00", "Dahil"});
    const std::string path = (home.dir / "alone.xlsx").string();
    std::string tmp = home.dir.string();
    for (auto _ : state) {
        // Built fresh for each workbook. constant_memory streams rows through temporary files in
        // tmpdir, which takes a mutable char pointer, so it points into tmp.
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        options.tmpdir = tmp.data();
        options.use_zip64 = LXW_TRUE;
        lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
        lxw_worksheet* ws = workbook_add_worksheet(wb, "E-posta Sonuçları");
        const char* header[] = {"#", "E-posta", "Firma", "Konu", "Durum", "Gönderim Saati", "Seçim Durumu"};
        // Row 0 is the header, so data rows start at 1.
        for (lxw_col_t c = 0; c < 7; ++c) worksheet_write_string(ws, 0, c, header[c], nullptr);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const auto row = static_cast<lxw_row_t>(r + 1);
            worksheet_write_number(ws, row, 0, static_cast<double>(r + 1), nullptr);
            // Column 0 holds the number, so text c goes to column c + 1.
            for (lxw_col_t c = 0; c < 6; ++c) worksheet_write_string(ws, row, c + 1, rows[r][c].c_str(), nullptr);
        }
        // Closing is what writes the file, so its cost falls inside the timed part.
        if (workbook_close(wb) != LXW_NO_ERROR) state.SkipWithError("workbook_close failed");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_SortByFirma)->Name("email_table/sort_firma")->Arg(100000)->Unit(benchmark::kMillisecond);
// The 500-row smoke size keeps each case short.
BENCHMARK(BM_SortByFirma)->Name("email_table/sort_firma/smoke")->Arg(500)->Unit(benchmark::kMillisecond);
// Name replaces the name that BENCHMARK_CAPTURE would build from csv or xlsx.
BENCHMARK_CAPTURE(BM_Export, csv, "out.csv")->Name("email_table/csv")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, csv, "out.csv")->Name("email_table/csv/smoke")->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, xlsx, "out.xlsx")->Name("email_table/xlsx")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, xlsx, "out.xlsx")->Name("email_table/xlsx/smoke")->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsxAlone)->Name("email_table/xlsx_alone")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsxAlone)->Name("email_table/xlsx_alone/smoke")->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
