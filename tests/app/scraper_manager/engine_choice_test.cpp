// The engine choice on the stand-in engines: the one-off self-test per engine fingerprint, the move to
// the fallback engine (after a self-test or after failing chunks), and engine_state.json across restarts
// of the program. A restart is a new process state (self-test flags) with the same per-user folder.
#include "app/scraper_manager/engine_choice.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/browser_setup/browser_setup.h"
#include "app/common/crypto.h"
#include "app/common/paths.h"
#include "app/db_manager/db_manager.h"
#include "app/scraper_manager/scraper_manager.h"
#include "app/system_detector/system_detector.h"
#include "support/temp_dir.h"
#include "tests/app/support/run_recorder.h"
#include "tests/app/support/scaled_clock.h"
#include "tests/app/support/standin_engine.h"

namespace qv::scraper_manager {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace db = qv::db_manager;

// Pairs a callback recorder with the runner that reports into it. Because members are destroyed in
// reverse order, the runner, built from seen's callbacks, goes before seen does.
struct Scan {
    qv::test::RunRecorder seen;
    std::unique_ptr<ScraperManager> runner;
};

// Builds n one-city queries such as "kafe 1 Konya" … "kafe n Konya"; n = 3 gives three, and n ≤ 0
// gives an empty list.
std::vector<std::string> numbered_queries(int n) {
    std::vector<std::string> q;
    for (int i = 1; i <= n; ++i) q.push_back("kafe " + std::to_string(i) + " Konya");
    return q;
}

// Polls a condition that no callback announces (an engine start, seen in the invocation log).
template <typename P>
bool eventually(P pred, std::chrono::seconds limit = 90s) {
    // Checks every 10 ms until the deadline. It checks once more after the loop so that a
    // condition that turns true right at the limit still counts.
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

// Matches whole argv elements only, so "-c" does not match "-concurrency".
bool has(const std::vector<std::string>& argv, std::string_view item) {
    return std::find(argv.begin(), argv.end(), item) != argv.end();
}

// Fixture for the engine choice tests. Each test has its own temporary folder with both engine
// files, a scenario file, and one EngineProcessState that stands for the running program until
// restart() replaces it.
class EngineChoiceRun : public testing::Test {
protected:
    // The database comes first, then the package paths, then the engine copies. The scenario must
    // be written before restart() so that every engine started from here on finds an invocation
    // log path.
    void SetUp() override {
        db::init_db();
        // Both browser sets install from the local package folder.
        const fs::path packages = qv::test::standin_engine().parent_path().parent_path() / "browser_server";
        // Only the second, package-folder argument is set; TearDown calls configure_paths() with
        // no arguments so later tests do not inherit this folder.
        browser_setup::configure_paths(std::nullopt, std::optional<fs::path>(packages));
        fs::create_directories(dir_ / "bin");
        // Copies both engines under the file names that engine_file() hands out, overwriting any
        // earlier copies.
        for (const auto& [from, to] : {std::pair{qv::test::standin_engine(), current_file()},
                                       std::pair{qv::test::standin_fallback_engine(), fallback_file()}})
            fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        set_scenario(Json::object());
        restart();
    }
    void TearDown() override { browser_setup::configure_paths(); }

    fs::path current_file() const { return dir_ / "bin" / "mapsvc.dat"; }
    fs::path fallback_file() const { return dir_ / "bin" / "mapsvc_v111.dat"; }
    fs::path invocation_log() const { return dir_ / "invocations.jsonl"; }

    // A new start of the program: fresh self-test flags, the same per-user folder.
    void restart() { process_ = std::make_unique<EngineProcessState>(); }

    // Every scenario, even an empty one, gets the invocation log path. runs() and selftests() read
    // only that log, so a scenario without it would make engine starts invisible to the checks.
    void set_scenario(Json scenario) {
        scenario["invocation_log"] = invocation_log().string();
        qv::test::write_scenario(dir_, scenario);
    }

    // Each Setup points at the same process_ object and the fixture clock. A cap is set only when
    // a test has assigned cap_; otherwise Setup's own default stays.
    EngineChoice::Setup setup() {
        EngineChoice::Setup s;
        s.app_version = app_version_;
        s.process = process_.get();
        s.timing.clock = &clock_;
        if (cap_) s.cap = cap_;
        return s;
    }
    // Any engine name other than ENGINE_FALLBACK maps to the current file, so an unknown name
    // still resolves to a path.
    EngineFileFn engine_file() const {
        return [this](std::string_view engine) { return engine == ENGINE_FALLBACK ? fallback_file() : current_file(); };
    }
    // Captures the scenario path by value, so the returned function does not depend on the
    // fixture's lifetime. It adds the scenario variable on top of the environment browser_setup
    // builds for the set.
    InstallerEnv installer_env() const {
        return [scenario = (dir_ / "scenario.json").string()](std::string_view set, const platform::Environment& base) {
            auto env = browser_setup::engine_env(set, base);
            env[qv::test::SCENARIO_ENV] = scenario;
            return env;
        };
    }
    // Every call makes a new EngineChoice, but all of them share process_. Scans in the same
    // simulated process therefore share self-test flags until restart().
    EngineHooks hooks() {
        EngineHooks h = engine_hooks(std::make_shared<EngineChoice>(setup()));
        h.engine_file = engine_file();
        h.installer_env = installer_env();
        return h;
    }
    // A view for calling run_selftest or choose directly, without a runner. Its running function
    // always returns true, so nothing asks the engine to stop early.
    EngineRunView view() const {
        EngineRunView v;
        v.engine_file = engine_file();
        v.installer_env = installer_env();
        v.running = [] { return true; };
        return v;
    }

    // The session's total is the query count, for example 6 for numbered_queries(6).
    std::int64_t new_session(const std::vector<std::string>& queries) {
        return db::create_session("test", static_cast<std::int64_t>(queries.size()), Json::array({"kafe"}),
                                  Json::array({"Türkiye"}), Json::array({"Konya"}), Json(queries));
    }

    // The invocation log is removed first so that runs() and selftests() count only this scan's
    // engine starts. The error_code overload keeps a missing log from throwing. With start = false
    // the caller can inspect the runner before start().
    std::unique_ptr<Scan> start_scan(std::int64_t id, const std::vector<std::string>& queries,
                                     const std::function<void(ScraperOptions&)>& adjust = {}, bool start = true) {
        std::error_code ec;
        fs::remove(invocation_log(), ec);  // the invocations of this scan only
        ScraperOptions o;
        o.session_id = id;
        o.queries = queries;
        if (adjust) adjust(o);
        auto scan = std::make_unique<Scan>();
        RunnerTiming timing;
        timing.clock = &clock_;
        timing.chunk_size = chunk_size_;
        scan->runner = std::make_unique<ScraperManager>(std::move(o), scan->seen.callbacks(), hooks(), timing);
        if (start) scan->runner->start();
        return scan;
    }
    // Until the run has reported its end (or ended in IDLE) and its thread is gone.
    static void wait_end(Scan& scan) {
        // Either a finished report or an IDLE state counts as the end, because runs that give up
        // end in IDLE without any finished report.
        ASSERT_TRUE(scan.seen.wait([&] {
            return !scan.seen.finished.empty() ||
                   std::find(scan.seen.states.begin(), scan.seen.states.end(), ScraperState::IDLE) != scan.seen.states.end();
        }));
        // Gives the run thread up to 6000 × 10 ms = 60 s to exit after the end was reported.
        for (int i = 0; i < 6000 && scan.runner->run_thread_alive(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(scan.runner->run_thread_alive());
    }
    std::unique_ptr<Scan> scan(std::int64_t id, const std::vector<std::string>& queries,
                               const std::function<void(ScraperOptions&)>& adjust = {}) {
        auto s = start_scan(id, queries, adjust);
        wait_end(*s);
        return s;
    }
    // Shortcut that makes a fresh session for n numbered queries and runs it to the end.
    std::unique_ptr<Scan> scan(int n) {
        const auto queries = numbered_queries(n);
        return scan(new_session(queries), queries);
    }

    // When no engine started during the scan, the log is absent, and this gives an empty list
    // instead of a read error.
    std::vector<Json> invocations() const {
        return fs::exists(invocation_log()) ? qv::test::read_json_lines(invocation_log()) : std::vector<Json>{};
    }
    // Engine starts with queries: self-tests (in their own folder) or chunks, of one engine file.
    std::vector<Json> runs(bool selftest, const fs::path& engine) const {
        // Keeps only starts that carry "-input" and whose argv[0] is exactly the given engine
        // path. Self-tests are told apart from chunks by the name of the working folder.
        std::vector<Json> out;
        for (const Json& inv : invocations()) {
            const auto argv = inv["argv"].get<std::vector<std::string>>();
            if (!has(argv, "-input") || argv[0] != engine.string()) continue;
            // rfind(prefix, 0) == 0 is a prefix test: it is true only when the folder name begins
            // with "qv_selftest_".
            const bool in_selftest_folder = fs::path(inv["cwd"].get<std::string>()).filename().string().rfind("qv_selftest_", 0) == 0;
            if (in_selftest_folder == selftest) out.push_back(inv);
        }
        return out;
    }
    // Counts self-test starts of one engine file within the current invocation log.
    std::size_t selftests(const fs::path& engine) const { return runs(true, engine).size(); }

    static std::vector<std::string> setup_log(const std::string& code) { return qv::test::setup_log_messages(code); }

    // A fresh EngineChoice from the same setup, so the fingerprint reflects the engine file as it
    // is on disk at this moment.
    std::string fingerprint() { return EngineChoice(setup()).engine_fingerprint(ENGINE_CURRENT, engine_file()); }

    // engine_state.json with the current fingerprint, times and durations replaced by placeholders.
    std::string state_text() {
        // A leftover temporary file would mean a write did not finish with its rename, so every
        // snapshot also checks that it is gone.
        EXPECT_FALSE(fs::exists(qv::paths::qv_appdata() / "engine_state.tmp"));
        if (!fs::exists(engine_state_file())) return "<none>";
        std::string text = qv::test::read_file(engine_state_file());
        const std::string fp = fingerprint();
        // Replaces every occurrence of the current fingerprint with "<fp>". The empty check
        // matters: find("") always matches at 0, so an empty fingerprint would loop forever.
        for (std::size_t pos; !fp.empty() && (pos = text.find(fp)) != std::string::npos;) text.replace(pos, fp.size(), "<fp>");
        // Timestamps of the form YYYY-MM-DD hh:mm:ss become "<time>", so golden files do not
        // depend on when the test ran.
        RE2::GlobalReplace(&text, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)", "<time>");
        // A duration such as " / 12.3 sn" becomes " / <s> sn". Only a single decimal place
        // matches.
        RE2::GlobalReplace(&text, R"( / \d+\.\d sn)", " / <s> sn");
        return text;
    }
    static std::string golden(const std::string& name) {
        return qv::test::read_file(qv::test::source_dir() / "app/scraper_manager/golden" / name);
    }

    // Changes one byte inside the stand-in's padding block, which the program never reads.
    void change_one_byte_of_the_current_engine() {
        const std::string bytes = qv::test::read_file(current_file());
        std::size_t best = 0, best_len = 0;
        for (std::size_t i = 0; i < bytes.size();) {
            if (bytes[i] != '\0') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < bytes.size() && bytes[j] == '\0') ++j;
            // The strict comparison keeps the earliest of equally long runs.
            if (j - i > best_len) best = i, best_len = j - i;
            i = j;
        }
        // Requires a zero run over 512 KiB, so the middle byte lies well inside padding.
        ASSERT_GT(best_len, 512u * 1024u);
        // Opening with in|out writes into the existing file without truncating it.
        std::fstream f(current_file(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(best + best_len / 2));
        f.put('\x01');
    }

    qv::test::TempDir dir_;
    qv::test::ScaledClock clock_{20};
    // Replaced by restart(); owned here and lent to every Setup as a raw pointer.
    std::unique_ptr<EngineProcessState> process_;
    // The version handed to every Setup. The update test changes it before a restart to make the
    // recorded version differ.
    std::string app_version_ = "7.0.4";
    // Empty unless a test sets it; when set it is copied into Setup::cap.
    std::function<int(int, std::string_view, bool)> cap_;
    // Passed as RunnerTiming::chunk_size; one test lowers it to 2 before starting its runner.
    std::size_t chunk_size_ = 20;
};

// Only the first scan self-tests. A restart with an unchanged file tests nothing, and a changed
// byte forces exactly one new test per fingerprint.
TEST_F(EngineChoiceRun, TheCurrentEngineIsTestedOncePerFingerprintAcrossRestarts) {
    // First scan: the browser set is installed, the engine tested, and the pass recorded.
    auto first = scan(3);
    EXPECT_EQ(first->seen.finished.back().second, ScraperState::FINISHED);
    // The status index positions check the order: browser setup, then the preparing notice, then
    // ready, then collecting.
    const std::size_t preparing = first->seen.status_index("⏳  Tarama hazırlanıyor (ilk kullanımda bir kez, en fazla 1 dakika)…");
    EXPECT_LT(first->seen.status_index("🌐  Tarayıcı bileşenleri hazırlanıyor"), preparing);
    EXPECT_LT(preparing, first->seen.status_index("✅  Tarama hazır."));
    EXPECT_LT(first->seen.status_index("✅  Tarama hazır."), first->seen.status_index("▶  Veri toplanıyor…"));
    const auto tests = runs(true, current_file());
    ASSERT_EQ(tests.size(), 1u);
    const fs::path folder = tests[0]["cwd"].get<std::string>();
    // The self-test reads q.txt and writes out.jsonl inside its own folder, runs with "-c 2" and
    // "-depth 1", and the folder is deleted afterwards.
    EXPECT_EQ(tests[0]["argv"], Json::array({current_file().string(), "-input", (folder / "q.txt").string(), "-results",
                                             (folder / "out.jsonl").string(), "-json", "-c", "2", "-depth", "1",
                                             "-lang", "tr"}));
    EXPECT_FALSE(fs::exists(folder));
    ASSERT_EQ(setup_log("ENGINE_SELFTEST_OK").size(), 1u);
    EXPECT_TRUE(RE2::FullMatch(setup_log("ENGINE_SELFTEST_OK")[0], R"(current: 1 kayıt / \d+\.\d sn)"));
    const std::string fp = fingerprint();
    EXPECT_TRUE(RE2::FullMatch(fp, R"(current\|[0-9a-f]{20}\|[0-9a-f]{16})")) << fp;
    // "current|" is 8 characters, so characters 8 to 27 of the fingerprint are the first 20 hex
    // digits of the file's SHA-256.
    EXPECT_EQ(fp.substr(8, 20), qv::crypto::sha256_file_hex(current_file()).substr(0, 20));
    EXPECT_EQ(state_text(), golden("engine_state_passed.json"));
    // Kept byte for byte so later steps can prove the file was not rewritten, not even with the
    // same content.
    const std::string recorded = qv::test::read_file(engine_state_file());

    // A later start of the program tests nothing and leaves the file alone.
    restart();
    // A new process state but the same folder. The recorded pass for this fingerprint is what
    // skips the self-test.
    auto second = scan(2);
    EXPECT_EQ(second->seen.finished.back().second, ScraperState::FINISHED);
    EXPECT_EQ(selftests(current_file()), 0u);
    EXPECT_FALSE(second->seen.saw_status("⏳  Tarama hazırlanıyor"));
    EXPECT_EQ(qv::test::read_file(engine_state_file()), recorded);

    // One changed byte of the engine file: one new self-test, then none again.
    change_one_byte_of_the_current_engine();
    restart();
    // The golden still matches after the new test, because the new fingerprint is replaced by the
    // same "<fp>" placeholder.
    auto third = scan(2);
    EXPECT_EQ(selftests(current_file()), 1u);
    EXPECT_TRUE(third->seen.saw_status("✅  Tarama hazır."));
    EXPECT_NE(fingerprint(), fp);
    EXPECT_EQ(state_text(), golden("engine_state_passed.json"));
    // Same process as the third scan, so the process state alone suppresses a test here.
    auto fourth = scan(2);  // the same process
    EXPECT_EQ(selftests(current_file()), 0u);
    restart();
    auto fifth = scan(2);
    EXPECT_EQ(selftests(current_file()), 0u);
    EXPECT_EQ(fifth->seen.finished.back().second, ScraperState::FINISHED);
    // The setup log keeps lines across scans and restarts, so the two passes (first and third
    // scans) both remain.
    EXPECT_EQ(setup_log("ENGINE_SELFTEST_OK").size(), 2u);
}

TEST_F(EngineChoiceRun, ACurrentEngineThatCrashesInItsSelfTestMovesTheSystemToTheFallback) {
    // The current engine finds nothing, reports one engine error and exits with 2. The "fallback"
    // section makes the fallback engine answer with two places per query.
    set_scenario({{"places_per_query", 0},
                  {"errors", {{"engine", 1}}},
                  {"exit_code", 2},
                  {"fallback", {{"places_per_query", 2}, {"errors", Json::object()}, {"exit_code", 0}}}});
    auto first = scan(3);
    EXPECT_EQ(first->seen.finished, (std::vector<std::pair<std::int64_t, ScraperState>>{{4, ScraperState::FINISHED}}));
    EXPECT_EQ(first->runner->engine(), std::string(ENGINE_FALLBACK));
    EXPECT_LT(first->seen.status_index("↻  Bu bilgisayarla uyumlu tarama bileşenine geçiliyor…"),
              first->seen.status_index("✅  Uyumlu tarama bileşeni hazır."));
    // Each engine is self-tested exactly once in the first scan: the current one fails, the
    // fallback passes.
    EXPECT_EQ(selftests(current_file()), 1u);
    EXPECT_EQ(selftests(fallback_file()), 1u);
    EXPECT_EQ(setup_log("ENGINE_FALLBACK"), (std::vector<std::string>{"kalıcı: engine"}));
    ASSERT_EQ(setup_log("ENGINE_SELFTEST_FAIL").size(), 1u);
    EXPECT_TRUE(RE2::FullMatch(setup_log("ENGINE_SELFTEST_FAIL")[0],
                               R"(engine: current: 0 kayıt / \d+\.\d sn rc=2 panic: browser has disconnected \(0\))"));
    EXPECT_EQ(state_text(), golden("engine_state_selftest_fallback.json"));
    const std::string recorded = qv::test::read_file(engine_state_file());

    // The next start keeps the fallback without a test; it never gets the layout or resume flags.
    restart();
    auto second = scan(2);
    EXPECT_EQ(second->seen.finished.back().second, ScraperState::FINISHED);
    EXPECT_EQ(second->runner->engine(), std::string(ENGINE_FALLBACK));
    EXPECT_EQ(selftests(current_file()) + selftests(fallback_file()), 0u);
    EXPECT_EQ(qv::test::read_file(engine_state_file()), recorded);
    EXPECT_EQ(runs(false, current_file()).size(), 0u);
    const auto chunks = runs(false, fallback_file());
    ASSERT_EQ(chunks.size(), 1u);
    // A fallback chunk must carry none of these three flags.
    for (const char* flag : {"-resume", "-pages-per-browser", "-browser-pool-size"})
        EXPECT_FALSE(has(chunks[0]["argv"].get<std::vector<std::string>>(), flag)) << flag;

    // A program update tries the current engine again (healthy now) and records its pass.
    set_scenario(Json::object());
    app_version_ = "7.0.5";
    restart();
    auto third = scan(2);
    EXPECT_EQ(third->runner->engine(), std::string(ENGINE_CURRENT));
    EXPECT_EQ(setup_log("ENGINE_RETRY_NEW"), (std::vector<std::string>{"app 7.0.4→7.0.5"}));
    EXPECT_EQ(selftests(current_file()), 1u);
    EXPECT_EQ(state_text(), golden("engine_state_retry_after_update.json"));
}

// One parameter set: which engine files exist, the scenario, the expected final state, a status
// that must appear and an optional log code.
struct MissingCase {
    const char* name;
    bool current_present;
    bool fallback_present;
    Json scenario;
    ScraperState end;
    const char* text;       // a status that must appear
    const char* diag_code;  // a coded line that must appear, if any
};

class MissingEngineFiles : public EngineChoiceRun, public testing::WithParamInterface<MissingCase> {};

// Removes files according to the case, then runs one scan of two queries. In every case
// engine_state.json must not be written.
TEST_P(MissingEngineFiles, EndAsTheFilesAllowAndLeaveTheStateFileAlone) {
    const MissingCase& c = GetParam();
    if (!c.current_present) fs::remove(current_file());
    if (!c.fallback_present) fs::remove(fallback_file());
    set_scenario(c.scenario);
    const auto queries = numbered_queries(2);
    const auto id = new_session(queries);
    auto s = scan(id, queries);
    EXPECT_EQ(s->runner->state(), c.end);
    EXPECT_TRUE(s->seen.saw_status(c.text)) << c.text;
    if (c.diag_code) {
        EXPECT_FALSE(setup_log(c.diag_code).empty()) << c.diag_code;
    }
    EXPECT_EQ(state_text(), "<none>");
    // A run that gives up reports no finished pair and marks the session interrupted. Otherwise
    // the fallback did the work without a self-test of its own.
    if (c.end == ScraperState::IDLE) {
        EXPECT_TRUE(s->seen.finished.empty());
        EXPECT_EQ((*db::get_session(id))["status"], "interrupted");
    } else {
        EXPECT_EQ(s->runner->engine(), std::string(ENGINE_FALLBACK));
        EXPECT_EQ(selftests(fallback_file()), 0u);
    }
}

// Three cases: a crashing current engine with no fallback file gives up with ERR_ENGINE_FAIL; no
// files at all gives up with a reinstall message; a missing current file scans on the fallback and
// logs ENGINE_CURRENT_MISSING.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingEngineFiles,
    testing::Values(
        MissingCase{"CrashWithoutFallbackFile", true, false,
                    {{"places_per_query", 0}, {"errors", {{"engine", 1}}}, {"exit_code", 2}}, ScraperState::IDLE,
                    "❌  Tarama bileşenleri bu bilgisayarda çalışmadı (ERR_ENGINE_FAIL). Programı yeniden yükleyin veya "
                    "destekle iletişime geçin.",
                    "ERR_ENGINE_FAIL"},
        MissingCase{"BothFilesMissing", false, false, Json::object(), ScraperState::IDLE,
                    "❌  Gerekli program dosyaları bulunamadı. Lütfen programı yeniden kurun.", nullptr},
        MissingCase{"CurrentFileMissing", false, true, Json::object(), ScraperState::FINISHED, "✅  Tamamlandı.",
                    "ENGINE_CURRENT_MISSING"}),
    [](const auto& info) { return std::string(info.param.name); });

// One self-test parameter set: the scenario, the expected verdict and kind, and a regular
// expression for the whole detail text.
struct SelftestCase {
    const char* name;
    Json scenario;
    bool passed;
    const char* kind;
    const char* detail;  // the whole detail, with \d+\.\d for the seconds
};

class SelftestCounting : public EngineChoiceRun, public testing::WithParamInterface<SelftestCase> {};

// Only lines with "title" or "place_id" count as places; without one the console decides the kind.
TEST_P(SelftestCounting, JudgesTheRunByItsPlaceLinesAndConsole) {
    // Calls run_selftest directly with view(), so no runner or chunk is involved; only the
    // self-test's verdict and its wait notices are checked.
    const SelftestCase& c = GetParam();
    set_scenario(c.scenario);
    // The silent engine meets a clock that each poll moves by its own step, so the limit, the notices and
    // the seconds shown are exact however slow the machine; the others run on real time, where the limit
    // stays far beyond an engine's first line.
    const bool silent = std::string_view(c.kind) == "timeout";
    qv::ManualClock stepping;
    EngineChoice::Setup s = setup();
    // The cast gives both branches of the conditional the common type Clock*.
    s.timing.clock = silent ? static_cast<qv::Clock*>(&stepping) : &qv::system_clock();
    const SelftestResult r = EngineChoice(s).run_selftest(ENGINE_CURRENT, view());
    EXPECT_EQ(r.passed, c.passed);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_TRUE(RE2::FullMatch(r.detail, c.detail)) << r.detail;
    const auto waits = setup_log("SELFTEST_WAIT");
    if (silent) {
        // A notice every 5 s up to the limit, then the poll that passes it.
        ASSERT_EQ(waits.size(), 12u);
        EXPECT_EQ(waits.front(), "5/60 sn");
        EXPECT_EQ(waits.back(), "60/60 sn");
    }
}

// name_only output alone yields "empty". Adding a network error turns the kind into "network" with
// the console line as the detail. Two engine errors are joined with " | ", and 60 s of silence
// yields "timeout".
INSTANTIATE_TEST_SUITE_P(
    Cases, SelftestCounting,
    testing::Values(
        SelftestCase{"OnePlace", Json::object(), true, "ok", R"(current: 1 kayıt / \d+\.\d sn)"},
        SelftestCase{"NameOnlyDoesNotCount", {{"name_only", true}}, false, "empty",
                     R"(current: 0 kayıt / \d+\.\d sn rc=0 )"},
        SelftestCase{"NameOnlyWithNetworkErrors", {{"name_only", true}, {"errors", {{"network", 1}}}}, false, "network",
                     R"(current: 0 kayıt / \d+\.\d sn rc=0 error: job 0: dial tcp: lookup www\.google\.com: no such host)"},
        SelftestCase{"Panic", {{"places_per_query", 0}, {"errors", {{"engine", 2}}}, {"exit_code", 2}}, false, "engine",
                     R"(current: 0 kayıt / \d+\.\d sn rc=2 panic: browser has disconnected \(0\) \| panic: browser has disconnected \(1\))"},
        SelftestCase{"SilentPastTheLimit", {{"silence_ms", 60000}}, false, "timeout",
                     R"(current: 0 kayıt / 60\.5 sn rc=-9 )"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineChoiceRun, SelftestOfAMissingOrUnstartableEngine) {
    // Without the file, the kind is "missing" and the detail is the path that was looked for.
    fs::remove(fallback_file());
    EngineChoice choice(setup());
    const SelftestResult missing = choice.run_selftest(ENGINE_FALLBACK, view());
    EXPECT_EQ(missing.kind, "missing");
    EXPECT_EQ(missing.detail, fallback_file().string());

    qv::test::write_file(fallback_file(), "not a program");
    // A text file with only owner read and write bits has no execute permission, so the start
    // itself fails and the detail begins with "başlatılamadı: ".
    fs::permissions(fallback_file(), fs::perms::owner_read | fs::perms::owner_write);
    const SelftestResult unstartable = choice.run_selftest(ENGINE_FALLBACK, view());
    EXPECT_FALSE(unstartable.passed);
    EXPECT_EQ(unstartable.kind, "engine");
    EXPECT_EQ(unstartable.detail.rfind("başlatılamadı: ", 0), 0u) << unstartable.detail;
}

// A self-test that produces only name lines lets the scan go ahead on the current engine but
// records nothing, so a later scan may test again.
TEST_F(EngineChoiceRun, AnInconclusiveSelftestScansOnTheCurrentEngineAndWaitsBeforeTheNext) {
    set_scenario({{"name_only", true}});
    auto first = scan(2);
    EXPECT_EQ(first->seen.finished.back().second, ScraperState::FINISHED);
    EXPECT_EQ(first->runner->engine(), std::string(ENGINE_CURRENT));
    EXPECT_EQ(selftests(current_file()), 1u);
    EXPECT_TRUE(first->seen.saw_status("⚠️  İlk deneme sonuç vermedi — internet/Google erişimini kontrol edin; tarama yine de "
                                "başlatılıyor."));
    EXPECT_EQ(state_text(), "<none>");

    // Right after the first scan no self-test runs.
    auto soon = scan(2);
    EXPECT_EQ(selftests(current_file()), 0u);
    // After 601 s of clock time the next scan tests again, and with a healthy scenario the pass is
    // recorded.
    clock_.jump(601s);
    set_scenario(Json::object());
    auto later = scan(2);
    EXPECT_EQ(selftests(current_file()), 1u);
    EXPECT_EQ(state_text(), golden("engine_state_passed.json"));
}

TEST_F(EngineChoiceRun, APauseDuringTheSelftestEndsItAndAResumeTestsAgain) {
    set_scenario({{"silence_ms", 60000}});
    const auto queries = numbered_queries(2);
    const auto id = new_session(queries);
    auto s = start_scan(id, queries);
    // Waits until the self-test has started, so the pause lands while the silent engine runs.
    ASSERT_TRUE(eventually([&] { return selftests(current_file()) == 1; }));
    s->runner->pause();
    ASSERT_TRUE(s->seen.wait([&] { return !s->seen.finished.empty(); }));
    for (int i = 0; i < 6000 && s->runner->run_thread_alive(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(s->runner->run_thread_alive());
    // A pause during the self-test reports zero places and PAUSED. It removes the self-test
    // folder, logs no failure and writes no state.
    EXPECT_EQ(s->seen.finished, (std::vector<std::pair<std::int64_t, ScraperState>>{{0, ScraperState::PAUSED}}));
    EXPECT_FALSE(fs::exists(runs(true, current_file())[0]["cwd"].get<std::string>()));
    EXPECT_TRUE(setup_log("ENGINE_SELFTEST_FAIL").empty());
    EXPECT_EQ(state_text(), "<none>");
    EXPECT_EQ((*db::get_session(id))["status"], "paused");

    set_scenario(Json::object());
    // Resume goes through the same runner without clearing the invocation log, so the count of 2
    // is the aborted test plus the new one.
    s->runner->resume();
    ASSERT_TRUE(s->seen.wait([&] { return s->seen.finished.size() == 2; }));
    EXPECT_EQ(s->seen.finished.back().second, ScraperState::FINISHED);
    EXPECT_EQ(selftests(current_file()), 2u);
    EXPECT_EQ(state_text(), golden("engine_state_passed.json"));
}

// Two engine failures of a chunk on the current engine switch the run to the fallback, capped for its
// memory; the switch lasts only once a fallback chunk has stored places.
class ChunkFallback : public EngineChoiceRun, public testing::WithParamInterface<bool> {};

TEST_P(ChunkFallback, SwitchesTheRunAndRecordsItOnlyAfterAFallbackRecord) {
    const bool fallback_answers = GetParam();
    // Fixed machine figures make the fallback cap the same on any machine. With 12 requested
    // workers the fallback gets 7.
    cap_ = [](int workers, std::string_view engine, bool full) {
        return system_detector::cap_for_engine(workers, engine, full, [] {
            return system_detector::MachineFigures{16, 8ull << 30, 4ull << 30};
        });
    };
    Json fallback = fallback_answers ? Json{{"places_per_query", 2}, {"exit_code", 0}} : Json{{"silence_ms", 60000}};
    // The current engine finds nothing and exits with 3 for ordinary queries. It answers the
    // self-test query with one place, so the self-test passes and only chunks fail.
    set_scenario({{"places_per_query", 0},
                  {"exit_code", 3},
                  {"queries", {{std::string(SELFTEST_QUERY), {{"places", 1}}}}},
                  {"fallback", fallback}});
    const auto queries = numbered_queries(2);
    const auto id = new_session(queries);
    auto s = start_scan(id, queries, [](ScraperOptions& o) { o.concurrency = 12; });
    if (fallback_answers) {
        wait_end(*s);
        EXPECT_EQ(s->seen.finished, (std::vector<std::pair<std::int64_t, ScraperState>>{{3, ScraperState::FINISHED}}));
    } else {
        // Without answers from the fallback, the test waits for its first chunk and pauses before
        // any place is stored.
        ASSERT_TRUE(eventually([&] { return !runs(false, fallback_file()).empty(); }));
        s->runner->pause();
        wait_end(*s);
        EXPECT_EQ(s->seen.finished.back().second, ScraperState::PAUSED);
    }
    EXPECT_EQ(s->runner->engine(), std::string(ENGINE_FALLBACK));
    EXPECT_TRUE(s->seen.saw_status("↻  Bu bilgisayarla uyumlu tarama bileşenine geçiliyor…"));
    EXPECT_EQ(setup_log("ENGINE_FALLBACK_CHUNK"), (std::vector<std::string>{"chunk: rc=3 exit code 3"}));
    EXPECT_EQ(setup_log("FALLBACK_CONC"), (std::vector<std::string>{"7 işçi (önceki motor · RAM sınırı)"}));
    const auto current_chunks = runs(false, current_file());
    // Two failing current-engine chunks precede the switch; the first one carries "-resume".
    ASSERT_EQ(current_chunks.size(), 2u);
    EXPECT_TRUE(has(current_chunks[0]["argv"].get<std::vector<std::string>>(), "-resume"));
    const auto fallback_chunks = runs(false, fallback_file());
    ASSERT_EQ(fallback_chunks.size(), 1u);
    const auto argv = fallback_chunks[0]["argv"].get<std::vector<std::string>>();
    // The fallback chunk's "-c" value is the capped 7, not the requested 12.
    EXPECT_EQ(*(std::find(argv.begin(), argv.end(), "-c") + 1), "7");
    for (const char* flag : {"-resume", "-pages-per-browser", "-browser-pool-size"}) EXPECT_FALSE(has(argv, flag)) << flag;

    // Without a stored fallback place the switch is not persisted, and the state file keeps the
    // current engine's self-test pass.
    if (!fallback_answers) {
        EXPECT_TRUE(setup_log("ENGINE_FALLBACK").empty());
        EXPECT_EQ(state_text(), golden("engine_state_passed.json"));
        return;
    }
    EXPECT_EQ(setup_log("ENGINE_FALLBACK"), (std::vector<std::string>{"kalıcı (parça): chunk: rc=3 exit code 3"}));
    EXPECT_EQ(state_text(), golden("engine_state_chunk_fallback.json"));

    // A restart keeps the fallback without testing anything.
    restart();
    auto next = scan(2);
    EXPECT_EQ(next->runner->engine(), std::string(ENGINE_FALLBACK));
    EXPECT_EQ(selftests(current_file()) + selftests(fallback_file()), 0u);
    EXPECT_EQ(state_text(), golden("engine_state_chunk_fallback.json"));
}

INSTANTIATE_TEST_SUITE_P(Outcome, ChunkFallback, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "FallbackAnswers" : "PausedBeforeAFallbackRecord"; });

// A session paused with skipped queries continues after a restart from its stored progress: the
// skipped queries first, then the rest, without another self-test.
TEST_F(EngineChoiceRun, ANewRunnerAfterARestartResumesTheStoredSession) {
    const auto queries = numbered_queries(6);
    const auto id = new_session(queries);
    chunk_size_ = 2;
    {
        // Atomic because the status hook may run on the runner's thread.
        std::atomic<int> chunk_starts{0};
        auto s = std::make_unique<Scan>();
        s->seen.status_hook = [&](const std::string& t) {
            // Starts 1 and 2: the first pair gets no answer twice and is skipped; 3: the second pair; 4: the
            // third pair hangs.
            if (t.rfind("▶", 0) != 0) return;
            const int n = ++chunk_starts;
            // Each chunk start is announced by a status beginning with "▶", so the hook rewrites
            // the scenario just before that chunk's engine reads it.
            if (n <= 2)
                set_scenario({{"stop_after_queries", 0}, {"exit_code", 0}, {"errors", {{"network", 1}}}});
            else
                set_scenario(n == 3 ? Json::object() : Json{{"silence_ms", 60000}});
        };
        std::error_code ec;
        fs::remove(invocation_log(), ec);
        ScraperOptions o;
        o.session_id = id;
        o.queries = queries;
        RunnerTiming timing;
        timing.clock = &clock_;
        timing.chunk_size = chunk_size_;
        s->runner = std::make_unique<ScraperManager>(o, s->seen.callbacks(), hooks(), timing);
        s->runner->start();
        // The pause comes once the fourth current-engine chunk, the hanging one, has started.
        ASSERT_TRUE(eventually([&] { return runs(false, current_file()).size() == 4; }));
        s->runner->pause();
        wait_end(*s);
        EXPECT_EQ(selftests(current_file()), 1u);
    }
    const Json stored = *db::get_session(id);
    EXPECT_EQ(stored["status"], "paused");
    // The skipped first pair and the finished second pair count as 4 completed; the first pair is
    // also listed as skipped.
    EXPECT_EQ(stored["completed_queries"], 4);
    EXPECT_EQ(db::get_session_skipped(id), (std::vector<std::string>{queries[0], queries[1]}));
    const std::string recorded = qv::test::read_file(engine_state_file());

    restart();
    set_scenario(Json::object());
    // resume_completed comes from the stored session. With start = false, pending_queries can be
    // checked before the run begins.
    auto s = start_scan(
        id, queries, [&](ScraperOptions& o) { o.resume_completed = stored["completed_queries"].get<std::int64_t>(); }, false);
    // The skipped pair comes first, then the third pair, which was still running at the pause.
    EXPECT_EQ(s->runner->pending_queries(), (std::vector<std::string>{queries[0], queries[1], queries[4], queries[5]}));
    s->runner->start();
    wait_end(*s);
    EXPECT_EQ(s->seen.finished.back().second, ScraperState::FINISHED);
    const auto starts = setup_log("CHUNK_START");
    EXPECT_EQ(std::vector<std::string>(starts.end() - 2, starts.end()),
              std::vector<std::string>(2, "4/6 tamam, parça=2 sorgu (yarım parça devam)"));
    EXPECT_EQ(runs(false, current_file()).size(), 2u);
    EXPECT_EQ(selftests(current_file()), 0u);
    // The resumed session uses the engine recorded before the restart: no self-test, and the state
    // file is unchanged.
    EXPECT_EQ(qv::test::read_file(engine_state_file()), recorded);
    const Json done = *db::get_session(id);
    EXPECT_EQ(done["status"], "completed");
    EXPECT_EQ(done["completed_queries"], 6);
    EXPECT_TRUE(db::get_session_skipped(id).empty());
    std::set<std::string> titles;
    // Titles for queries 1, 2, 5 and 6 must be stored, covering both the retried and the resumed
    // queries.
    for (const Json& r : db::get_all_businesses(id)) titles.insert(pyjson::text_form(r["title"]));
    for (const char* t : {"kafe 1 Konya 2", "kafe 2 Konya 2", "kafe 5 Konya 2", "kafe 6 Konya 2"}) EXPECT_TRUE(titles.count(t)) << t;
}

TEST(EngineState, UnreadableFilesCountAsEmptyAndAFailedWriteIsLogged) {
    const fs::path file = engine_state_file();
    // A missing file loads as an empty object.
    EXPECT_EQ(load_engine_state(), Json::object());
    // An empty text, an array, truncated JSON and a bare string all load as an empty object.
    for (const char* text : {"", "[1, 2]", "{\"engine\": ", "\"fallback\""}) {
        qv::test::write_file(file, text);
        EXPECT_EQ(load_engine_state(), Json::object()) << text;
    }
    const Json state = {{"engine", "fallback"}, {"fallback_reason", "çökme"}};
    ASSERT_TRUE(save_engine_state(state));
    // The file is written with two-space indentation, non-ASCII text kept as is, and no trailing
    // newline.
    EXPECT_EQ(qv::test::read_file(file), "{\n  \"engine\": \"fallback\",\n  \"fallback_reason\": \"çökme\"\n}");
    EXPECT_EQ(load_engine_state(), state);

    fs::remove(file);
    // A folder at the file's path makes the write fail. The failure is logged once, no temporary
    // file is left, and the folder loads as empty.
    fs::create_directories(file);  // a folder where the file should be
    EXPECT_FALSE(save_engine_state(state));
    EXPECT_EQ(qv::test::setup_log_messages("ENGINE_STATE_WRITE_ERR").size(), 1u);
    EXPECT_FALSE(fs::exists(qv::paths::qv_appdata() / "engine_state.tmp"));
    EXPECT_EQ(load_engine_state(), Json::object());
}

// Browser sets that the installer cannot make ready: the choice falls back for this runner only, or gives up.
TEST_F(EngineChoiceRun, ABrowserSetThatCannotBeInstalledIsJudgedByItsReadiness) {
    // Whether the fallback set counts as ready, the engine choose must return (none means it gives
    // up), and the exact ERR_BROWSER_MISSING lines.
    struct Case {
        bool fallback_ready;
        std::optional<std::string> engine;
        std::vector<std::string> browser_missing;
    };
    const Case cases[] = {
        {true, std::string(ENGINE_FALLBACK), {"current set hazır değil → yedek motor (bu tarama)"}},
        {false, std::nullopt,
         {"current set hazır değil → yedek motor (bu tarama)", "tarama iptal — tarayıcı hazır değil"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fallback_ready);
        // Each case starts without a browser_setup.log.
        fs::remove(qv::paths::qv_appdata() / "browser_setup.log");
        EngineChoice::Setup s = setup();
        // Only the fallback set can be ready, and only in the first case; every install attempt
        // throws.
        s.browser.is_ready = [&](std::string_view set) { return set == ENGINE_FALLBACK && c.fallback_ready; };
        s.browser.install = [](std::string_view set, const StatusFn&) {
            throw std::runtime_error(std::string(set) + " paketi okunamadı");
        };
        std::vector<std::string> statuses;
        EngineRunView v = view();
        v.status = [&](const std::string& t) { statuses.push_back(t); };
        EXPECT_EQ(EngineChoice(s).choose(std::nullopt, v), c.engine);
        EXPECT_EQ(setup_log("ERR_BROWSER_MISSING"), c.browser_missing);
        EXPECT_EQ(setup_log("ERR_ENSURE_EXC").front(), "current: current paketi okunamadı");
        EXPECT_EQ(setup_log("ERR_BROWSER_ENSURE_EXC").front(), "current paketi okunamadı");
        EXPECT_EQ(statuses.front(), "⚠️  Tarayıcı bileşenleri hazırlanamadı; lütfen programı yeniden açın.");
        // The last status starts with the ERR_BROWSER_MISSING text exactly when choose returned no
        // engine.
        EXPECT_EQ(c.engine.has_value(),
                  statuses.back().rfind("❌  Tarayıcı bileşenleri hazır değil (ERR_BROWSER_MISSING)", 0) != 0);
        // A fallback chosen because a browser set could not be installed applies to this run only:
        // no state is written and no self-test runs.
        EXPECT_EQ(state_text(), "<none>");
        EXPECT_EQ(selftests(current_file()), 0u);
    }
}

}  // namespace
}  // namespace qv::scraper_manager
