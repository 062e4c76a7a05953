// The XML and xlsx writers over a stored session streamed from bot.db: time and peak memory at 50k and 200k
// records (raw data of about 4 KB with 8 reviews, every fifth record without reviews). Memory should stay
// flat as the records grow and time should grow linearly. Run each size in its own process, e.g.
//   bench_export_writers --benchmark_filter='^xlsx/200000/'
// The anchor of the xlsx writer, xlsx_replay: the spreadsheet library alone writing the very cells, row
// heights and style indices of the writer's own file, read back from it beforehand (one distinct format per
// style index); only the library's work counts.
// Compare the two by their cpu_s in one run:
//   bench_export_writers --benchmark_filter='^xlsx(_replay)?/200000/' --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <expat.h>
#include <xlsxwriter.h>

#include <cstdlib>
#include <ctime>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "app/db_manager/db_manager.h"
#include "app/export_manager/writers.h"
#include "app/zip_archive/zip_archive.h"
#include "bench/process_memory.h"
#include "bench/temp_appdata.h"
#include "support/record_fixture.h"

namespace {

using qv::bench::reset_peak_rss;
using qv::bench::status_kib;

namespace db = qv::db_manager;
namespace em = qv::export_manager;
using Clock = std::chrono::steady_clock;

// One stored session per size, built on first use and kept for the process.
struct StoredSession {
    explicit StoredSession(std::int64_t count) {
        qv::fixture::RecordShape shape;
        shape.review_text_chars = 300;  // about 4 KB of raw data per record
        session = qv::fixture::write_session(count, shape, 0, "2026-03-19 09:00:00");
        db::get_connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        const qv::Json sample = qv::fixture::engine_record(0, shape);
        raw_bytes = static_cast<double>(qv::pyjson::dumps(db::record_for_raw_data(sample, true)).size());
    }
    std::int64_t session = 0;
    double raw_bytes = 0;
};

std::unique_ptr<qv::bench::TempAppData> app;
std::map<std::int64_t, std::unique_ptr<StoredSession>> sessions;

const StoredSession& stored(std::int64_t count) {
    if (!app) app = std::make_unique<qv::bench::TempAppData>();
    auto& slot = sessions[count];
    if (!slot) slot = std::make_unique<StoredSession>(count);
    return *slot;
}

// CPU seconds this thread has used.
double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The cells of a sheet as the library wrote them: row heights, then text, number, boolean and blank cells,
// each with its style index. Texts live in one arena, each ended by a NUL.
struct CellOps {
    enum Kind : std::uint8_t { height, text, number, boolean, blank };
    struct Op {
        Kind kind;
        std::uint32_t row;
        std::uint16_t col;
        std::uint16_t style;
        double value;
        std::size_t text_at;
    };
    std::vector<Op> ops;
    std::string arena;
    std::uint32_t last_row = 0;
};

// Expat handlers that turn the sheet XML of the library's constant-memory mode into CellOps.
struct SheetReader {
    CellOps* out = nullptr;
    std::uint32_t row = 0;
    std::uint16_t col = 0, style = 0;
    std::string type, text;
    bool collecting = false, has_value = false;

    static const char* attr(const char** atts, std::string_view name) {
        for (int i = 0; atts[i]; i += 2)
            if (name == atts[i]) return atts[i + 1];
        return nullptr;
    }
    static void start(void* self, const char* name, const char** atts) {
        auto& r = *static_cast<SheetReader*>(self);
        const std::string_view tag = name;
        if (tag == "row") {
            r.row = static_cast<std::uint32_t>(std::strtoul(attr(atts, "r"), nullptr, 10) - 1);
            r.out->last_row = r.row;
            if (const char* ht = attr(atts, "ht"))
                r.out->ops.push_back({CellOps::height, r.row, 0, 0, std::strtod(ht, nullptr), 0});
        } else if (tag == "c") {
            const char* ref = attr(atts, "r");
            int col = 0;
            for (; *ref >= 'A' && *ref <= 'Z'; ++ref) col = col * 26 + (*ref - 'A' + 1);
            r.col = static_cast<std::uint16_t>(col - 1);
            const char* s = attr(atts, "s");
            r.style = static_cast<std::uint16_t>(s ? std::strtoul(s, nullptr, 10) : 0);
            const char* t = attr(atts, "t");
            r.type = t ? t : "";
            r.text.clear();
            r.has_value = false;
        } else if (tag == "v" || tag == "t") {
            r.collecting = true;
            r.has_value = true;
        }
    }
    static void end(void* self, const char* name) {
        auto& r = *static_cast<SheetReader*>(self);
        const std::string_view tag = name;
        if (tag == "v" || tag == "t") {
            r.collecting = false;
        } else if (tag == "c") {
            CellOps::Op op{CellOps::blank, r.row, r.col, r.style, 0, 0};
            if (r.type == "inlineStr") {
                op.kind = CellOps::text;
                op.text_at = r.out->arena.size();
                r.out->arena.append(r.text).push_back('\0');
            } else if (r.type == "b") {
                op.kind = CellOps::boolean;
                op.value = r.text == "1";
            } else if (r.has_value) {
                op.kind = CellOps::number;
                op.value = std::strtod(r.text.c_str(), nullptr);
            }
            r.out->ops.push_back(op);
        }
    }
    static void chars(void* self, const char* s, int len) {
        auto& r = *static_cast<SheetReader*>(self);
        if (r.collecting) r.text.append(s, static_cast<std::size_t>(len));
    }
};

// The replay: one worksheet per sheet of the source file, fed block by block; the reading of a block is
// left out of the CPU count, the library's writing of its cells and the saving are in it.
double replay_workbook(const std::filesystem::path& source_file, const std::filesystem::path& target) {
    const qv::zip_archive::Archive source(source_file);
    double cpu = 0;
    double started = thread_cpu_seconds();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    const std::string tmpdir = target.parent_path().string();
    options.tmpdir = const_cast<char*>(tmpdir.c_str());
    options.use_zip64 = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(target.c_str(), &options);
    std::vector<lxw_format*> formats;  // by the source's style index, made on first sight
    cpu += thread_cpu_seconds() - started;
    for (int sheet = 1;; ++sheet) {
        const std::int64_t member = source.find("xl/worksheets/sheet" + std::to_string(sheet) + ".xml");
        if (member < 0) break;
        started = thread_cpu_seconds();
        lxw_worksheet* ws = workbook_add_worksheet(wb, ("Sayfa " + std::to_string(sheet)).c_str());
        worksheet_freeze_panes(ws, 1, 0);
        cpu += thread_cpu_seconds() - started;
        CellOps batch;
        SheetReader reader;
        reader.out = &batch;
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &reader);
        XML_SetElementHandler(parser, &SheetReader::start, &SheetReader::end);
        XML_SetCharacterDataHandler(parser, &SheetReader::chars);
        std::uint16_t last_col = 0;
        const auto replay = [&] {
            started = thread_cpu_seconds();
            for (const CellOps::Op& op : batch.ops) {
                if (op.style >= formats.size()) formats.resize(op.style + 1u, nullptr);
                lxw_format*& format = formats[op.style];
                if (!format && op.style != 0) {
                    // Distinct formats: the library hashes a format that equals an earlier one on every use.
                    format = workbook_add_format(wb);
                    format_set_border(format, LXW_BORDER_THIN);
                    format_set_font_name(format, "Arial");
                    format_set_font_size(format, 8 + op.style);
                }
                last_col = std::max(last_col, op.col);
                switch (op.kind) {
                    case CellOps::height: worksheet_set_row(ws, op.row, op.value, nullptr); break;
                    case CellOps::text:
                        worksheet_write_string(ws, op.row, op.col, batch.arena.c_str() + op.text_at, format);
                        break;
                    case CellOps::number: worksheet_write_number(ws, op.row, op.col, op.value, format); break;
                    case CellOps::boolean: worksheet_write_boolean(ws, op.row, op.col, op.value != 0, format); break;
                    case CellOps::blank: worksheet_write_blank(ws, op.row, op.col, format); break;
                }
            }
            cpu += thread_cpu_seconds() - started;
            batch.ops.clear();
            batch.arena.clear();
        };
        source.stream(static_cast<std::uint64_t>(member), std::uint64_t{1} << 40, [&](std::string_view block) {
            XML_Parse(parser, block.data(), static_cast<int>(block.size()), XML_FALSE);
            replay();
        });
        XML_Parse(parser, "", 0, XML_TRUE);
        replay();
        XML_ParserFree(parser);
        started = thread_cpu_seconds();
        worksheet_autofilter(ws, 0, 0, batch.last_row, last_col);
        cpu += thread_cpu_seconds() - started;
    }
    started = thread_cpu_seconds();
    workbook_close(wb);
    cpu += thread_cpu_seconds() - started;
    return cpu;
}

void BM_Replay(benchmark::State& state, std::int64_t count) {
    const StoredSession& session = stored(count);
    // The writer's own file, written once per size and process: repetitions replay the same one.
    const std::filesystem::path written = app->dir / ("written_" + std::to_string(count) + ".xlsx");
    const std::filesystem::path target = app->dir / "replay.xlsx";
    if (!std::filesystem::exists(written)) {
        db::BusinessStream stream({session.session});
        em::StreamSource source(stream);
        em::export_excel(source, written);
    }
    for (auto _ : state) {
        const double cpu = replay_workbook(written, target);
        state.SetIterationTime(cpu);
        state.counters["cpu_s"] = cpu;
        state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
        std::filesystem::remove(target);
    }
}

void BM_Export(benchmark::State& state, bool xlsx, std::int64_t count) {
    const StoredSession& session = stored(count);
    const std::filesystem::path target = app->dir / (xlsx ? "export.xlsx" : "export.xml");
    for (auto _ : state) {
        db::BusinessStream stream({session.session});
        em::StreamSource source(stream);
        const long rss_before = status_kib("VmRSS");
        reset_peak_rss();
        const auto start = Clock::now();
        const double cpu_start = thread_cpu_seconds();
        if (xlsx) em::export_excel(source, target);
        else em::export_xml(source, target);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_s"] = thread_cpu_seconds() - cpu_start;
        state.counters["records"] = static_cast<double>(stream.total());
        state.counters["seconds"] = seconds;
        state.counters["rec_per_s"] = static_cast<double>(stream.total()) / seconds;
        state.counters["peak_rss_MB"] = static_cast<double>(status_kib("VmHWM")) / 1024;
        state.counters["rss_growth_MB"] = static_cast<double>(status_kib("VmHWM") - rss_before) / 1024;
        state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(target)) / 1e6;
        state.counters["raw_bytes"] = session.raw_bytes;
        std::filesystem::remove(target);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const bool xlsx : {false, true}) {
        const std::string format = xlsx ? "xlsx" : "xml";
        benchmark::RegisterBenchmark((format + "/smoke").c_str(), BM_Export, xlsx, std::int64_t{1000})
            ->Iterations(1)->Unit(benchmark::kMillisecond);
        for (const std::int64_t count : {50'000, 200'000})
            benchmark::RegisterBenchmark((format + "/" + std::to_string(count)).c_str(), BM_Export, xlsx, count)
                ->Iterations(1)->Unit(benchmark::kSecond);
    }
    benchmark::RegisterBenchmark("xlsx_replay/smoke", BM_Replay, std::int64_t{1000})
        ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (const std::int64_t count : {50'000, 200'000})
        benchmark::RegisterBenchmark(("xlsx_replay/" + std::to_string(count)).c_str(), BM_Replay, count)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    sessions.clear();
    app.reset();
    benchmark::Shutdown();
    return 0;
}
