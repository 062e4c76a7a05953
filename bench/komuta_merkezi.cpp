// The command center's costs.
// - push round: one round of the push loop (count, read of the newest 500, script, page) on a session
//   of N records in a store of 4 N records while a writer thread keeps adding to it (WAL), as while a scan
//   runs; the once-per-process full count is left out.
//   Full size: 500k of 2M ("push_round/500000"); smoke: 500 of 2,000.
// - globe start: the program started as the command center until its page reports "ready", with the
//   resident memory of the process and its web-engine helpers at that moment. Needs an X display with
//   OpenGL (xvfb-run) and the built program (QV_GLOBE_PROGRAM, else ../Quorvane beside this folder);
//   skipped otherwise. Run it by hand, e.g. on two cores:
//     taskset -c 0,1 xvfb-run -a -s "-screen 0 1600x1000x24" bench_komuta_merkezi --benchmark_filter=globe
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/common/fileio.h"
#include "app/common/paths.h"
#include "app/db_manager/connection.h"
#include "app/komuta_merkezi/komuta_merkezi.h"
#include "app/platform/process.h"
#include "bench/temp_appdata.h"
#include "tests/fakes/fake_webview_host.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::komuta_merkezi;

// `n` records of session 1 among `4 n` records of four sessions, with coordinates in Türkiye.
void fill_store(const fs::path& db_path, std::int64_t n) {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA journal_mode=WAL");
    for (int s = 1; s <= 4; ++s)
        db.exec("INSERT INTO sessions (id, name, status) VALUES (" + std::to_string(s) + ", 'bench', 'running')");
    SQLite::Transaction tx(db);
    SQLite::Statement insert(db, "INSERT INTO businesses (session_id, title, category, address, latitude, longitude, "
                                 "place_id, raw_data) VALUES (?, ?, 'Kafe', ?, ?, ?, ?, '{}')");
    const char* cities[] = {"İstanbul", "Ankara", "İzmir", "Bursa", "Antalya", "Trabzon"};
    for (std::int64_t i = 0; i < 4 * n; ++i) {
        insert.bind(1, static_cast<std::int64_t>(i % 4 + 1));
        insert.bind(2, "Kafe " + std::to_string(i));
        insert.bind(3, "Cadde " + std::to_string(i % 97) + ", " + cities[i % 6] + ", Türkiye");
        insert.bind(4, 37.0 + static_cast<double>(i % 500) / 100.0);
        insert.bind(5, 27.0 + static_cast<double>(i % 1200) / 100.0);
        insert.bind(6, "p" + std::to_string(i));
        insert.exec();
        insert.reset();
    }
    tx.commit();
}

void BM_PushRound(benchmark::State& state) {
    qv::bench::TempAppData app;
    const fs::path db_path = qv::db_manager::DB_PATH();
    fill_store(db_path, state.range(0));
    // The scan goes on meanwhile: one record at a time into the session shown.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, 30000);
        std::int64_t i = 0;
        while (!stop) {
            db.exec("INSERT INTO businesses (session_id, title, address, latitude, longitude) VALUES (1, 'w" +
                    std::to_string(++i) + "', 'Sokak, Ankara', 39.9, 32.8)");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Log log(app.dir / "komuta_debug.log", false);
    SessionReader reader(db_path, log);
    GlobeBridge bridge(log);
    qv::fakes::FakeWebViewHost host;
    bridge.set_window(&host);
    qv::ManualClock clock;
    Pusher pusher(bridge, reader, 1, log, clock, Timings{});
    SessionCounter counter(reader, 1);
    counter.count();  // the first round counts in full, once per process
    const std::int64_t part = state.range(1);  // 0: the whole round, 1: the count alone, 2: the push alone
    for (auto _ : state) {
        if (part != 2) benchmark::DoNotOptimize(counter.count());
        if (part != 1 && !pusher._push_businesses()) state.SkipWithError("push not confirmed");
    }
    stop = true;
    writer.join();
}
BENCHMARK(BM_PushRound)->Name("push_round/smoke")->Args({500, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushRound)->Name("push_round")->ArgsProduct({{500'000}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->Iterations(20);

// Resident memory of a process and its descendants, in MiB (from /proc).
double tree_rss_mib(int root) {
    std::map<int, std::vector<int>> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state_char;
        int ppid = 0;
        rest >> state_char >> ppid;
        children[ppid].push_back(std::stoi(name));
    }
    double kib = 0;
    std::vector<int> todo{root};
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) kib += std::stod(line.substr(line.find_first_of("0123456789")));
        for (int child : children[pid]) todo.push_back(child);
    }
    return kib / 1024.0;
}

void BM_GlobeStart(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    const char* configured = std::getenv("QV_GLOBE_PROGRAM");
    const fs::path program = configured && *configured
                                 ? fs::path(configured)
                                 : qv::paths::executable_path().parent_path().parent_path() / "Quorvane";
    if (!display || !*display || !fs::exists(program)) {
        state.SkipWithError("needs an X display and the built program");
        return;
    }
    qv::bench::TempAppData app;
    SQLite::Database(qv::db_manager::DB_PATH().string(), SQLite::OPEN_READWRITE)
        .exec("INSERT INTO sessions (id, name, status) VALUES (1, 'bench', 'running')");
    {
        SQLite::Database db(qv::db_manager::DB_PATH().string(), SQLite::OPEN_READWRITE);
        for (int i = 0; i < 50; ++i)
            db.exec("INSERT INTO businesses (session_id, title, address, latitude, longitude) VALUES (1, 'K" +
                    std::to_string(i) + "', 'Sokak, Ankara, Türkiye', " + std::to_string(39 + i % 5 * 0.1) + ", " +
                    std::to_string(32 + i % 7 * 0.1) + ")");
    }
    const fs::path log_file = qv::paths::qv_appdata() / "komuta_debug.log";
    double rss = 0;
    for (auto _ : state) {
        qv::platform::ProcessOptions options;
        options.argv = {program.string(), "--globe", "--embedded", "--session-id", "1", "--db",
                        qv::db_manager::DB_PATH().string()};
        options.extra_env = {{"QT_QPA_PLATFORM", "xcb"}, {"ASAN_OPTIONS", "detect_leaks=0"}};
        std::error_code ignored;
        fs::remove(log_file, ignored);  // the last start's "ready" must not count
        const auto start = std::chrono::steady_clock::now();
        auto child = qv::platform::Process::start(options, [](std::string) {});
        bool ready = false;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            if (qv::fileio::read_file(log_file).value_or("").find("JS: ready") != std::string::npos) {
                ready = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rss = tree_rss_mib(child->pid());
        child->kill_tree();
        if (!ready) {
            state.SkipWithError("the globe did not report ready within 60 s");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["rss_MiB"] = rss;
}
BENCHMARK(BM_GlobeStart)->Name("globe_start")->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
