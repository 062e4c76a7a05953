// The engine runner end to end on the stand-in engine: whole scans, stalls, failing chunks, limits,
// pause/resume/cancel and their races. Silences run in scaled time.
#include "app/scraper_manager/scraper_manager.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <array>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/browser_setup/browser_setup.h"
#include "app/common/paths.h"
#include "app/db_manager/db_manager.h"
#include "fakes/loopback_server.h"
#include "support/temp_dir.h"
#include "support/text.h"
#include "tests/app/support/run_recorder.h"
#include "tests/app/support/scaled_clock.h"
#include "tests/app/support/standin_engine.h"

namespace qv::scraper_manager {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace db = qv::db_manager;

using Recorder = qv::test::RunRecorder;

std::vector<std::string> make_queries(int n, const std::string& prefix = "kafe") {
    std::vector<std::string> q;
    for (int i = 1; i <= n; ++i) q.push_back(prefix + " " + std::to_string(i) + " Konya");
    return q;
}

class ScraperRun : public testing::Test {
protected:
    void SetUp() override {
        settled_.set_selftest_done();
        db::init_db();
        const fs::path packages = qv::test::standin_engine().parent_path().parent_path() / "browser";
        browser_setup::configure_paths(std::nullopt, std::optional<fs::path>(packages));
        ASSERT_TRUE(browser_setup::ensure_ready().ok);
        set_scenario(Json::object());
    }
    void TearDown() override { browser_setup::configure_paths(); }

    void set_scenario(Json scenario) {
        scenario["invocation_log"] = (dir_ / "invocations.jsonl").string();
        qv::test::write_scenario(dir_, scenario);  // rewritten in place: the next engine start reads it
    }
    // A gate that lets the engine start `queries` queries and then holds it before the next one, so that a
    // step of the test meets the run at that point however slowly the test gets there. For the scenario.
    std::string gate(int queries) const {
        qv::test::write_file(gate_file(), std::to_string(queries));
        return gate_file().string();
    }
    void open_gate() const { fs::remove(gate_file()); }
    fs::path gate_file() const { return dir_ / "gate"; }

    std::int64_t new_session(const std::vector<std::string>& queries) {
        return db::create_session("test", static_cast<std::int64_t>(queries.size()), Json::array({"kafe"}),
                                  Json::array({"Türkiye"}), Json::array({"Konya"}), Json(queries));
    }

    // The runner's own behaviour, in a process whose engine self-test is already settled.
    EngineHooks hooks(bool with_fallback = false) {
        EngineChoice::Setup setup;
        setup.process = &settled_;
        EngineHooks h = engine_hooks(std::make_shared<EngineChoice>(setup));
        h.engine_file = [with_fallback](std::string_view engine) {
            if (engine == ENGINE_FALLBACK)
                return with_fallback ? qv::test::standin_fallback_engine() : fs::path("/nonexistent/mapsvc_v111.dat");
            return qv::test::standin_engine();
        };
        const std::string scenario = (dir_ / "scenario.json").string();
        h.installer_env = [scenario](std::string_view set, const platform::Environment& base) {
            auto env = browser_setup::engine_env(set, base);
            env[qv::test::SCENARIO_ENV] = scenario;
            return env;
        };
        return h;
    }

    static ScraperOptions with(std::int64_t id, const std::vector<std::string>& queries,
                               const std::function<void(ScraperOptions&)>& adjust = {}) {
        ScraperOptions o;
        o.session_id = id;
        o.queries = queries;
        if (adjust) adjust(o);
        return o;
    }
    std::unique_ptr<ScraperManager> runner(ScraperOptions opt, Recorder& rec, RunnerTiming timing = {},
                                           bool with_fallback = false) {
        if (timing.clock == &qv::system_clock()) timing.clock = &fast_;  // the fixed waits pass sooner
        return std::make_unique<ScraperManager>(std::move(opt), rec.callbacks(), hooks(with_fallback), timing);
    }

    static Json session(std::int64_t id) { return *db::get_session(id); }
    static std::vector<fs::path> chunk_files(std::int64_t id) {
        std::vector<fs::path> out;
        std::error_code ec;
        const std::string prefix = "s" + std::to_string(id) + "_";
        for (const auto& e : fs::directory_iterator(chunk_dir(), ec))
            if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
        return out;
    }
    // Titles stored for the session (the stand-in gives every place its own title). Places without any
    // key (no place id, no link, too few phone digits) are counted once too: the engine itself sends the
    // places of a query again when it resumes inside that query, and nothing can tell those apart.
    static std::map<std::string, int> stored_places(std::int64_t id) {
        std::map<std::string, int> out;
        for (const Json& r : db::get_all_businesses(id)) {
            const bool keyless = db::is_empty(r["place_id"]) && db::is_empty(r["google_maps_link"]);
            int& n = out[pyjson::text_form(r["title"])];
            n = keyless ? 1 : n + 1;
        }
        return out;
    }
    std::vector<Json> invocations() const {
        const fs::path p = dir_ / "invocations.jsonl";
        return fs::exists(p) ? qv::test::read_json_lines(p) : std::vector<Json>{};
    }
    static std::vector<std::string> setup_log(const std::string& code) { return qv::test::setup_log_messages(code); }
    static void wait_thread_end(const ScraperManager& m) {
        for (int i = 0; i < 6000 && m.run_thread_alive(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(m.run_thread_alive());
    }

    qv::test::TempDir dir_;
    qv::test::ScaledClock fast_{10};
    EngineProcessState settled_;
};

TEST_F(ScraperRun, FortyFiveQueriesRunInChunksOfTwentyToFinished) {
    const auto queries = make_queries(45);
    const auto id = new_session(queries);
    Recorder rec;
    auto m = runner(with(id, queries, [&](ScraperOptions& o) { o.depth = 20; }), rec);
    m->start();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);

    EXPECT_EQ(rec.finished, (std::vector<std::pair<std::int64_t, ScraperState>>{{91, ScraperState::FINISHED}}));
    EXPECT_EQ(m->state(), ScraperState::FINISHED);
    const auto places = stored_places(id);
    EXPECT_EQ(places.size(), 91u);  // one place per first word is shared by every query
    for (const auto& [pid, n] : places) EXPECT_EQ(n, 1) << pid;
    ASSERT_EQ(rec.progress.size(), 91u);
    for (std::size_t i = 0; i < rec.progress.size(); ++i) EXPECT_EQ(rec.progress[i], static_cast<std::int64_t>(i + 1));

    std::size_t runs = 0;
    for (const Json& inv : invocations()) {
        const auto argv = inv["argv"].get<std::vector<std::string>>();
        if (std::find(argv.begin(), argv.end(), "-input") == argv.end()) continue;
        ++runs;
        EXPECT_NE(std::find(argv.begin(), argv.end(), "-resume"), argv.end());
    }
    EXPECT_EQ(runs, 3u);
    EXPECT_EQ(setup_log("CHUNK_START"), (std::vector<std::string>{"0/45 tamam, parça=20 sorgu",
                                                                  "20/45 tamam, parça=20 sorgu",
                                                                  "40/45 tamam, parça=5 sorgu"}));
    const Json s = session(id);
    EXPECT_EQ(s["status"], "completed");
    EXPECT_EQ(s["completed_queries"], 45);
    EXPECT_TRUE(chunk_files(id).empty());
    EXPECT_TRUE(rec.saw_status("✅  Tamamlandı. Toplam 91 kayıt."));
    EXPECT_EQ(rec.states.front(), ScraperState::RUNNING);
    EXPECT_EQ(rec.states.back(), ScraperState::FINISHED);
}


// The engine ends every chunk with "all jobs are finished" and every query with "job finished", in its
// results file and on its console: neither reaches the status line while the scan goes on, and the
// scan's own end is told once, by the runner.
TEST_F(ScraperRun, TheEnginesEndOfAChunkIsNotShownAsTheEndOfTheScan) {
    const auto queries = make_queries(5);
    const auto id = new_session(queries);
    Recorder rec;
    RunnerTiming timing;
    timing.chunk_size = 2;
    auto m = runner(with(id, queries), rec, timing);
    m->start();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);

    EXPECT_EQ(setup_log("CHUNK_START").size(), 3u);
    EXPECT_FALSE(rec.saw_status("Tüm işlemler tamamlandı"));
    EXPECT_FALSE(rec.saw_status("İşlem tamamlandı"));
    EXPECT_TRUE(rec.saw_status("Başlatılıyor")) << "the engine's other messages still show";
    EXPECT_EQ(rec.count_status("Tamamlandı. Toplam"), 1u);
    std::lock_guard lock(rec.mu);
    EXPECT_NE(rec.statuses.back().find("Tamamlandı. Toplam"), std::string::npos) << rec.statuses.back();
}

// A chunk that stays silent is stopped after the hard limit, retried once in place, skipped, and tried again
// in the final pass; when that pass stalls too the scan pauses with only those queries left.
class StallRun : public ScraperRun, public testing::WithParamInterface<bool> {};

TEST_P(StallRun, StalledChunkIsRetriedThenSkippedThenRunInTheFinalPass) {
    const bool final_pass_recovers = GetParam();
    const auto queries = make_queries(4);
    const auto id = new_session(queries);
    Recorder rec;
    std::atomic<int> starts{0};
    const Json stall = {{"silence_ms", 20000}};
    rec.status_hook = [&](const std::string& t) {
        if (t.rfind("▶", 0) != 0) return;
        const int n = ++starts;  // 1, 2: chunk A; 3: chunk B; 4: final pass of A; 5: after resume
        set_scenario(n <= 2 || (n == 4 && !final_pass_recovers) ? stall : Json::object());
    };
    qv::test::ScaledClock clock(120);
    RunnerTiming timing;
    timing.clock = &clock;
    timing.chunk_size = 2;
    auto m = runner(with(id, queries, [&](ScraperOptions& o) { o.depth = 20; }), rec, timing);
    m->start();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);

    EXPECT_EQ(setup_log("WARN_STALL_KILL").size(), final_pass_recovers ? 2u : 3u);
    EXPECT_TRUE(rec.saw_status("ℹ  Google yanıtları yavaşladı"));
    EXPECT_TRUE(rec.saw_status("↻  Yanıt vermeyen aramalar yeniden deneniyor…"));
    if (final_pass_recovers) {
        EXPECT_EQ(rec.finished.back(), std::make_pair(std::int64_t{9}, ScraperState::FINISHED));
        EXPECT_EQ(session(id)["skipped_queries"], "[]");
    } else {
        EXPECT_EQ(rec.finished.back(), std::make_pair(std::int64_t{5}, ScraperState::PAUSED));
        EXPECT_NE(m->pause_reason().value_or("").find("2 arama tamamlanamadı"), std::string::npos);
        const Json s = session(id);
        EXPECT_EQ(s["status"], "paused");
        EXPECT_EQ(s["completed_queries"], 4);
        EXPECT_EQ(db::get_session_skipped(id), (std::vector<std::string>{queries[0], queries[1]}));
        EXPECT_EQ(m->pending_queries(), (std::vector<std::string>{queries[0], queries[1]}));
        m->resume();
        ASSERT_TRUE(rec.wait_finished(2));
        wait_thread_end(*m);
        EXPECT_EQ(rec.finished.back(), std::make_pair(std::int64_t{9}, ScraperState::FINISHED));
    }
    EXPECT_EQ(stored_places(id).size(), 9u);
    EXPECT_EQ(session(id)["status"], "completed");
}

INSTANTIATE_TEST_SUITE_P(FinalPass, StallRun, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Recovers" : "StallsAgain"; });

// An engine that finished every query of its chunk but does not exit is ended after the done-silence.
TEST_F(ScraperRun, AHungEngineWhoseSideFileListsTheChunkIsEndedAsDone) {
    const auto queries = make_queries(3);
    const auto id = new_session(queries);
    set_scenario({{"hang_after", true}});
    Recorder rec;
    qv::test::ScaledClock clock(120);
    RunnerTiming timing;
    timing.clock = &clock;
    auto m = runner(with(id, queries), rec, timing);
    m->start();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);
    EXPECT_EQ(rec.finished, (std::vector<std::pair<std::int64_t, ScraperState>>{{7, ScraperState::FINISHED}}));
    EXPECT_EQ(setup_log("CHUNK_ALL_INPUTS_DONE").size(), 1u);
    EXPECT_TRUE(setup_log("STALL_HARD_KILL").empty());
    EXPECT_EQ(setup_log("CHUNK_DONE_HUNG_EXIT").size(), 1u);
}

TEST_F(ScraperRun, ThreeEmptyChunksWithNetworkErrorsTripTheBreaker) {
    const auto queries = make_queries(6);
    const auto id = new_session(queries);
    set_scenario({{"places_per_query", 0}, {"errors", {{"network", 2}}}});
    Recorder rec;
    RunnerTiming timing;
    timing.chunk_size = 2;
    auto m = runner(with(id, queries), rec, timing);
    m->start();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);

    EXPECT_EQ(rec.finished, (std::vector<std::pair<std::int64_t, ScraperState>>{{0, ScraperState::PAUSED}}));
    EXPECT_NE(m->pause_reason().value_or("").find("İnternet bağlantısı kesildi"), std::string::npos);
    EXPECT_EQ(setup_log("ERR_EMPTY_BREAKER"), (std::vector<std::string>{"3 parça art arda 0 kayıt + hata"}));
    EXPECT_EQ(invocations().size(), 5u);  // A, A again, B, B again, C
    EXPECT_EQ(session(id)["status"], "paused");
    EXPECT_EQ(db::get_session_skipped(id), (std::vector<std::string>(queries.begin(), queries.begin() + 4)));
    EXPECT_EQ(m->pending_queries(), (std::vector<std::string>{queries[4], queries[5]}));
}

TEST_F(ScraperRun, RecordLimitEndsTheSessionCompleted) {
    const auto queries = make_queries(45);
    const auto id = new_session(queries);
    Recorder rec;
    auto m = runner(with(id, queries, [&](ScraperOptions& o) { o.max_results = 10; }), rec);
    m->start();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);

    EXPECT_EQ(rec.finished, (std::vector<std::pair<std::int64_t, ScraperState>>{{10, ScraperState::FINISHED}}));
    EXPECT_EQ(stored_places(id).size(), 10u);
    EXPECT_TRUE(rec.saw_status("🏁  10 kayıt limitine ulaşıldı, tamamlanıyor…"));
    EXPECT_EQ(session(id)["completed_queries"], 45);
    EXPECT_EQ(session(id)["status"], "completed");
}

struct CrashCase {
    const char* name;
    Json scenario;
    ScraperState end;
    std::int64_t stored;
    const char* text;  // a status or pause reason that must appear
};

class CrashedEngine : public ScraperRun, public testing::WithParamInterface<CrashCase> {};

TEST_P(CrashedEngine, EndsAsTheChunkOutcomeSays) {
    const CrashCase& c = GetParam();
    const auto queries = make_queries(2);
    const auto id = new_session(queries);
    set_scenario(c.scenario);
    Recorder rec;
    auto m = runner(with(id, queries), rec);
    m->start();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);
    EXPECT_EQ(rec.finished, (std::vector<std::pair<std::int64_t, ScraperState>>{{c.stored, c.end}}));
    EXPECT_EQ(static_cast<std::int64_t>(stored_places(id).size()), c.stored);
    EXPECT_TRUE(rec.saw_status(c.text) || m->pause_reason().value_or("").find(c.text) != std::string::npos) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashedEngine,
    testing::Values(CrashCase{"PanicAfterRecords", {{"crash_after_records", 2}}, ScraperState::FINISHED, 2,
                              "⚠️  Bu bölümde sonuçlar eksik olabilir."},
                    CrashCase{"ExitCodeWithoutRecords", {{"places_per_query", 0}, {"exit_code", 3}}, ScraperState::PAUSED, 0,
                              "ERR_ENGINE_FAIL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScraperRun, ExitCodeWithoutRecordsIsAnEngineFailureWithItsCodeFirst) {
    const auto queries = make_queries(1);
    const auto id = new_session(queries);
    set_scenario({{"places_per_query", 0}, {"exit_code", 3}});
    Recorder rec;
    auto m = runner(with(id, queries), rec);
    m->start();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);
    const auto chunk_errors = setup_log("ERR_ENGINE_CHUNK");
    ASSERT_EQ(chunk_errors.size(), 2u);
    EXPECT_EQ(chunk_errors[0], "current rc=3 n=1 :: exit code 3");
    EXPECT_EQ(session(id)["status"], "paused");
}

TEST_F(ScraperRun, PauseKeepsTheChunkFileAndResumeContinuesFromIt) {
    const auto queries = make_queries(20);
    const auto id = new_session(queries);
    set_scenario({{"delay_ms", 20}, {"gate_file", gate(5)}});  // 11 places, then held
    Recorder rec;
    auto m = runner(with(id, queries), rec);
    m->start();
    ASSERT_TRUE(rec.wait([&] { return rec.progress.size() >= 10; }));
    m->pause();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);
    const std::int64_t before = rec.finished[0].first;
    EXPECT_EQ(rec.finished[0].second, ScraperState::PAUSED);
    EXPECT_EQ(session(id)["status"], "paused");
    // Results, engine side file, offset file; the engine may have been stopped while it was replacing its
    // side file, which leaves its ".tmp" behind (its next run writes it anew).
    std::vector<std::string> kept;
    for (const fs::path& file : chunk_files(id))
        if (file.extension() != ".tmp") kept.push_back(file.filename().string());
    EXPECT_EQ(kept.size(), 3u) << testing::PrintToString(kept);
    EXPECT_EQ(m->pending_queries(), queries);

    set_scenario(Json::object());
    m->resume();
    ASSERT_TRUE(rec.wait_finished(2));
    wait_thread_end(*m);
    EXPECT_EQ(rec.finished[1], std::make_pair(db::get_session_count(id), ScraperState::FINISHED));
    EXPECT_GT(before, 0);
    const auto places = stored_places(id);
    EXPECT_EQ(places.size(), 41u);
    for (const auto& [pid, n] : places) EXPECT_EQ(n, 1) << pid;
    EXPECT_TRUE(rec.saw_status("▶  Tarama kaldığı yerden devam ediyor…"));
    EXPECT_TRUE(chunk_files(id).empty());
}

TEST_F(ScraperRun, CancelStopsTheEngineAndDeletesTheChunkFiles) {
    const auto queries = make_queries(20);
    const auto id = new_session(queries);
    const auto other = new_session(queries);
    qv::test::write_file(chunk_dir() / ("s" + std::to_string(other) + "_0123456789abcdef.jsonl"), "");
    set_scenario({{"delay_ms", 20}, {"gate_file", gate(3)}});  // 7 places, then held
    Recorder rec;
    auto m = runner(with(id, queries), rec);
    m->start();
    ASSERT_TRUE(rec.wait([&] { return rec.progress.size() >= 5; }));
    m->cancel();
    wait_thread_end(*m);
    ASSERT_EQ(rec.finished.size(), 1u);
    EXPECT_EQ(rec.finished[0].second, ScraperState::CANCELLED);
    EXPECT_EQ(m->state(), ScraperState::CANCELLED);
    EXPECT_EQ(session(id)["status"], "cancelled");
    EXPECT_TRUE(chunk_files(id).empty());
    EXPECT_EQ(chunk_files(other).size(), 1u);
}

// A cancel that comes while a place is being stored counts that place; the places the engine wrote after it
// are neither stored nor reported, so the cancel's figure is the session's.
TEST_F(ScraperRun, ACancelDuringAStoreCountsItAndStoresNothingAfterIt) {
    const auto queries = make_queries(20);
    const auto id = new_session(queries);
    set_scenario({{"places_per_query", 2}, {"delay_ms", 0}, {"gate_file", gate(3)}});
    Recorder rec;
    std::mutex mu;
    std::condition_variable changed;
    bool in_store = false, released = false;
    rec.progress_hook = [&](std::int64_t n) {
        if (n != 1) return;
        std::unique_lock lock(mu);
        in_store = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    };
    auto m = runner(with(id, queries), rec);
    m->start();
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return in_store; }));
    }
    // The third query has begun: the places of the first two wait in the chunk file behind the held one.
    for (int i = 0; i < 6000 && qv::test::read_file(gate_file()) != "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(qv::test::read_file(gate_file()), "0");
    std::thread canceller([&] { m->cancel(); });
    EXPECT_TRUE(rec.wait([&] { return !rec.states.empty() && rec.states.back() == ScraperState::CANCELLED; }));
    {
        std::lock_guard lock(mu);
        released = true;
    }
    changed.notify_all();
    canceller.join();
    wait_thread_end(*m);
    open_gate();

    ASSERT_EQ(rec.finished.size(), 1u);
    EXPECT_EQ(rec.finished[0], (std::pair<std::int64_t, ScraperState>{1, ScraperState::CANCELLED}));
    EXPECT_EQ(rec.progress, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(db::get_session_count(id), 1);
}

TEST_F(ScraperRun, ANewRunnerResumesAStoredSession) {
    const auto queries = make_queries(45);
    const auto id = new_session(queries);
    set_scenario({{"delay_ms", 5}, {"gate_file", gate(25)}});  // 51 places, inside the second chunk, then held
    std::int64_t first_total = 0;
    {
        Recorder rec;
        auto m = runner(with(id, queries), rec);
        m->start();
        ASSERT_TRUE(rec.wait([&] { return rec.progress.size() >= 50; }));  // into the second chunk
        m->pause();
        ASSERT_TRUE(rec.wait_finished());
        first_total = rec.finished[0].first;
    }
    const Json s = session(id);
    EXPECT_EQ(s["completed_queries"], 20);
    set_scenario(Json::object());
    Recorder rec;
    auto m = runner(with(id, queries, [&](ScraperOptions& o) { o.resume_completed = s["completed_queries"].get<std::int64_t>(); }),
                    rec);
    EXPECT_EQ(m->total_found(), first_total);
    m->start();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);
    EXPECT_EQ(rec.finished.back(), std::make_pair(db::get_session_count(id), ScraperState::FINISHED));
    ASSERT_FALSE(rec.progress.empty());
    EXPECT_EQ(rec.progress.front(), first_total + 1);
    const auto places = stored_places(id);
    EXPECT_EQ(places.size(), 91u);
    for (const auto& [pid, n] : places) EXPECT_EQ(n, 1) << pid;
}

// Places whose titles are booleans and whose ids are empty objects: each is told apart by its title and
// phone, before and after a restart alike, so a resumed scan stores every place once.
TEST_F(ScraperRun, AResumedScanOfLooseValuesStoresEachPlaceOnce) {
    const auto queries = make_queries(45);
    const auto id = new_session(queries);
    set_scenario({{"delay_ms", 5}, {"loose_values", true}});
    {
        Recorder rec;
        auto m = runner(with(id, queries), rec);
        m->start();
        ASSERT_TRUE(rec.wait([&] { return rec.progress.size() >= 50; }));  // into the second chunk
        m->pause();
        ASSERT_TRUE(rec.wait_finished());
    }
    const Json s = session(id);
    set_scenario({{"loose_values", true}});
    Recorder rec;
    auto m = runner(with(id, queries, [&](ScraperOptions& o) { o.resume_completed = s["completed_queries"].get<std::int64_t>(); }),
                    rec);
    m->start();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);
    EXPECT_EQ(rec.finished.back().second, ScraperState::FINISHED);
    std::map<std::string, int> by_phone;
    for (const Json& r : db::get_all_businesses(id)) {
        EXPECT_EQ(r["title"], "1");
        EXPECT_EQ(r["place_id"], "");
        ++by_phone[pyjson::text_form(r["phone"])];
    }
    EXPECT_EQ(by_phone.size(), 91u);  // place 1 of every query is the same place
    for (const auto& [phone, n] : by_phone) EXPECT_EQ(n, 1) << phone;
}

// A place the store refuses twice is never passed over: the run pauses naming the cause, the chunk keeps
// its files and offset, and a resume once the store takes writes again stores every place once.
TEST_F(ScraperRun, AHeldWriteLockPausesTheRunAndAResumeStoresTheRest) {
    const auto queries = make_queries(6);
    const auto id = new_session(queries);
    set_scenario({{"delay_ms", 30}, {"gate_file", gate(1)}});  // 3 places, then held until the lock is in
    db::ScopedBusyTimeout short_wait(300ms);
    Recorder rec;
    auto m = runner(with(id, queries), rec);
    m->start();
    ASSERT_TRUE(rec.wait([&] { return rec.progress.size() >= 3; }));
    {
        SQLite::Database holder(db::DB_PATH().string(), SQLite::OPEN_READWRITE);
        holder.setBusyTimeout(60000);  // the run may be inside a write of its own just then
        holder.exec("BEGIN IMMEDIATE");
        open_gate();
        ASSERT_TRUE(rec.wait_finished());
        wait_thread_end(*m);
        holder.exec("ROLLBACK");
    }
    EXPECT_EQ(rec.finished.back().second, ScraperState::PAUSED);
    EXPECT_NE(m->pause_reason().value_or("").find("veritabanı başka bir program tarafından kilitli"), std::string::npos);
    EXPECT_EQ(m->pending_queries(), queries);
    EXPECT_FALSE(chunk_files(id).empty());
    EXPECT_FALSE(setup_log("ERR_INSERT").empty());

    m->resume();
    ASSERT_TRUE(rec.wait_finished(2));
    wait_thread_end(*m);
    EXPECT_EQ(rec.finished.back().second, ScraperState::FINISHED);
    const auto places = stored_places(id);
    EXPECT_EQ(places.size(), 13u);
    for (const auto& [title, n] : places) EXPECT_EQ(n, 1) << title;
    EXPECT_EQ(session(id)["status"], "completed");
    EXPECT_TRUE(chunk_files(id).empty());
}

// The database folder on a small file system that fills up during the run.
TEST_F(ScraperRun, AFullDiskPausesTheRunAndAResumeAfterFreeingSpaceStoresTheRest) {
    const fs::path data = paths::data_dir();
    db::close_kept_connections();
    if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=4m,mode=0700") != 0)
        GTEST_SKIP() << "no small file system can be mounted here (" << std::strerror(errno) << ")";
    struct Unmount {
        fs::path at;
        ~Unmount() {
            db::close_kept_connections();
            ::umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{data};
    db::init_db();
    const auto queries = make_queries(6);
    const auto id = new_session(queries);
    set_scenario({{"delay_ms", 30}, {"gate_file", gate(1)}});  // 3 places, then held until the disk is full
    Recorder rec;
    auto m = runner(with(id, queries), rec);
    m->start();
    ASSERT_TRUE(rec.wait([&] { return rec.progress.size() >= 3; }));
    const fs::path filler = data / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    open_gate();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);
    EXPECT_EQ(rec.finished.back().second, ScraperState::PAUSED);
    EXPECT_NE(m->pause_reason().value_or("").find("disk dolu"), std::string::npos) << m->pause_reason().value_or("");
    EXPECT_EQ(m->pending_queries(), queries);

    fs::remove(filler);
    m->resume();
    ASSERT_TRUE(rec.wait_finished(2));
    wait_thread_end(*m);
    EXPECT_EQ(rec.finished.back().second, ScraperState::FINISHED);
    const auto places = stored_places(id);
    EXPECT_EQ(places.size(), 13u);
    for (const auto& [title, n] : places) EXPECT_EQ(n, 1) << title;
}

// A damaged chunk state left by an earlier run (whose engine side file says every query is done) starts the
// chunk afresh: the engine runs its queries again and no place is lost.
TEST_F(ScraperRun, ADamagedChunkStateStartsTheChunkAfreshWithNothingLost) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& results)> damage;
    };
    const Case cases[] = {
        {"offset beyond the file",
         [](const fs::path& r) {
             qv::test::write_file(r, "{\"level\": \"info\", \"message\": \"job finished\"}\n");
             qv::test::write_file(chunk_side_paths(r).offset, R"({"offset": 5000})");
         }},
        {"lines of two writers",
         [](const fs::path& r) { qv::test::write_file(r, "{\"title\": \"a\", {\"title\": \"b\"}\n\"x\"}\n"); }},
        {"a folder in place of the chunk file", [](const fs::path& r) { fs::create_directories(r / "x"); }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto queries = make_queries(3, "d" + std::to_string(++round));
        const auto id = new_session(queries);
        ChunkSettings settings;
        settings.session_id = id;
        const fs::path results = chunk_results_path(chunk_dir(), id, chunk_key(settings, queries));
        fs::create_directories(results.parent_path());
        c.damage(results);
        qv::test::write_file(chunk_side_paths(results).resume, Json{{"completed_inputs", queries}}.dump());
        Recorder rec;
        auto m = runner(with(id, queries), rec);
        m->start();
        ASSERT_TRUE(rec.wait_finished());
        wait_thread_end(*m);
        EXPECT_EQ(rec.finished.back(), std::make_pair(std::int64_t{7}, ScraperState::FINISHED));
        EXPECT_EQ(stored_places(id).size(), 7u);
        EXPECT_EQ(setup_log("CHUNK_FILE_DAMAGED").size(), static_cast<std::size_t>(round));
        EXPECT_TRUE(chunk_files(id).empty());
    }
}

// One runner per session, in this or another copy of the program: a second start is refused with a clear
// text and changes nothing; once the first run is over the session is free again.
TEST_F(ScraperRun, ASecondRunnerOfTheSameSessionIsRefused) {
    const auto queries = make_queries(3);
    const auto id = new_session(queries);
    set_scenario({{"delay_ms", 30}, {"gate_file", gate(0)}});  // the first run is held until the second was refused
    Recorder first_rec;
    auto first = runner(with(id, queries), first_rec);
    first->start();
    Recorder second_rec;
    auto second = runner(with(id, queries), second_rec);
    second->start();
    EXPECT_EQ(second->state(), ScraperState::IDLE);
    EXPECT_TRUE(second_rec.saw_status("aynı oturum iki kez başlatılamaz"));
    EXPECT_EQ(second_rec.states, (std::vector<ScraperState>{ScraperState::IDLE}));
    EXPECT_FALSE(second->run_thread_alive());
    EXPECT_EQ(setup_log("SCAN_SESSION_BUSY"), (std::vector<std::string>{"oturum=" + std::to_string(id)}));
    open_gate();

    ASSERT_TRUE(first_rec.wait_finished());
    wait_thread_end(*first);
    EXPECT_EQ(first_rec.finished.back().second, ScraperState::FINISHED);
    for (const auto& [title, n] : stored_places(id)) EXPECT_EQ(n, 1) << title;

    // A cancelled run lets go of the session too, once its thread has ended.
    Recorder third_rec;
    auto third = runner(with(id, queries), third_rec);
    third->start();
    EXPECT_EQ(third->state(), ScraperState::RUNNING);
    ASSERT_TRUE(third_rec.wait([&] { return !third_rec.progress.empty() || !third_rec.finished.empty(); }));
    third->cancel();
    wait_thread_end(*third);
    Recorder fourth_rec;
    auto fourth = runner(with(id, queries), fourth_rec);
    fourth->start();
    EXPECT_EQ(fourth->state(), ScraperState::RUNNING);
    ASSERT_TRUE(fourth_rec.wait_finished());
    wait_thread_end(*fourth);
    EXPECT_EQ(fourth_rec.finished.back().second, ScraperState::FINISHED);
}

// A failure that escapes the run thread pauses the scan with a short text instead of leaving it RUNNING.
TEST_F(ScraperRun, AnUnexpectedFailureOnTheRunThreadPausesTheScan) {
    const auto queries = make_queries(3);
    const auto id = new_session(queries);
    Recorder rec;
    EngineHooks h = hooks();
    h.caps = [](std::string_view, int, bool) -> int { throw std::runtime_error("caps table unreadable"); };
    RunnerTiming timing;
    timing.clock = &fast_;
    ScraperManager m(with(id, queries), rec.callbacks(), h, timing);
    m.start();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(m);
    EXPECT_EQ(rec.finished, (std::vector<std::pair<std::int64_t, ScraperState>>{{0, ScraperState::PAUSED}}));
    EXPECT_EQ(m.state(), ScraperState::PAUSED);
    EXPECT_FALSE(m.pause_reason().value_or("").empty());
    EXPECT_EQ(session(id)["status"], "paused");
    EXPECT_EQ(m.pending_queries(), queries);
    EXPECT_EQ(setup_log("ERR_RUN_THREAD").size(), 1u);
}

// Races: whatever the interleaving, one end report comes last (CANCELLED, or FINISHED when the one query
// was done before the cancel came), the run thread reports at most once and the session's status matches the
// final state.
TEST_F(ScraperRun, CancelRacingPauseAndChunkEndGivesOneConsistentEnd) {
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const bool at_chunk_end = round % 2 == 1;
        const auto queries = make_queries(at_chunk_end ? 1 : 20, qv::test::numbered("r", round));
        const auto id = new_session(queries);
        set_scenario(at_chunk_end ? Json::object() : Json{{"delay_ms", 5}});
        Recorder rec;
        auto m = runner(with(id, queries), rec);
        m->start();
        if (at_chunk_end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40 * round));
            m->cancel();
        } else {
            ASSERT_TRUE(rec.wait([&] { return rec.progress.size() >= 3; }));
            std::thread a([&] { m->pause(); });
            std::thread b([&] { m->cancel(); });
            a.join();
            b.join();
        }
        wait_thread_end(*m);
        std::lock_guard lock(rec.mu);
        ASSERT_FALSE(rec.finished.empty());
        const bool completed = at_chunk_end && m->state() == ScraperState::FINISHED;
        const ScraperState end = completed ? ScraperState::FINISHED : ScraperState::CANCELLED;
        EXPECT_EQ(rec.finished.back().second, end);
        EXPECT_EQ(std::count_if(rec.finished.begin(), rec.finished.end(),
                                [end](const auto& f) { return f.second == end; }),
                  1);
        EXPECT_LE(rec.finished.size(), 2u);
        EXPECT_EQ(m->state(), end);
        EXPECT_EQ(session(id)["status"], completed ? "completed" : "cancelled");
        EXPECT_TRUE(chunk_files(id).empty());
    }
}

// A cancel that comes once the scan has ended (the user confirmed it after the last query): a finished
// scan stays completed and a cancelled one is not cancelled twice, with no second end reported. A paused
// scan has not ended: the cancel ends it.
struct CancelAfterCase {
    const char* name;
    ScraperState ended;       // how the scan stands when the cancel comes
    ScraperState after;       // and after it
    const char* status;       // the session's stored status after it
};

void PrintTo(const CancelAfterCase& c, std::ostream* out) { *out << c.name; }

// The end reports as "<total> <STATE>".
std::vector<std::string> end_reports(const std::vector<std::pair<std::int64_t, ScraperState>>& finished) {
    std::vector<std::string> out;
    for (const auto& [total, state] : finished) out.push_back(std::to_string(total) + " " + std::string(state_name(state)));
    return out;
}

class CancelAfter : public ScraperRun, public testing::WithParamInterface<CancelAfterCase> {};

TEST_P(CancelAfter, EndsAScanOnlyOnce) {
    const CancelAfterCase& c = GetParam();
    const auto queries = make_queries(3);
    const auto id = new_session(queries);
    const bool held = c.ended != ScraperState::FINISHED;
    set_scenario({{"delay_ms", 10}, {"gate_file", gate(held ? 1 : 3)}});
    Recorder rec;
    auto m = runner(with(id, queries), rec);
    m->start();
    if (c.ended == ScraperState::PAUSED) {
        ASSERT_TRUE(rec.wait([&] { return !rec.progress.empty(); }));
        m->pause();
    }
    if (c.ended == ScraperState::CANCELLED) {
        ASSERT_TRUE(rec.wait([&] { return !rec.progress.empty(); }));
        m->cancel();
    }
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(*m);
    open_gate();
    ASSERT_EQ(state_name(m->state()), state_name(c.ended));
    const std::int64_t stored = db::get_session_count(id);
    std::vector<std::string> reports;
    std::size_t states = 0;
    {
        std::lock_guard lock(rec.mu);
        reports = end_reports(rec.finished);
        states = rec.states.size();
    }
    const std::size_t cancel_texts = rec.count_status("İşlem iptal edildi");

    m->cancel();

    EXPECT_EQ(state_name(m->state()), state_name(c.after));
    EXPECT_EQ(session(id)["status"].get<std::string>(), c.status);
    EXPECT_EQ(db::get_session_count(id), stored) << "every place stays stored under its session";
    std::lock_guard lock(rec.mu);
    if (c.after == c.ended) {
        EXPECT_EQ(end_reports(rec.finished), reports) << "no second end";
        EXPECT_EQ(rec.states.size(), states) << "no state change";
        EXPECT_EQ(std::count_if(rec.statuses.begin(), rec.statuses.end(),
                                [](const std::string& t) { return t.find("İşlem iptal edildi") != std::string::npos; }),
                  static_cast<std::ptrdiff_t>(cancel_texts))
            << "no cancel text";
    } else {
        reports.push_back(std::to_string(stored) + " CANCELLED");
        EXPECT_EQ(end_reports(rec.finished), reports);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelAfter,
                         testing::Values(CancelAfterCase{"finished", ScraperState::FINISHED, ScraperState::FINISHED,
                                                         "completed"},
                                         CancelAfterCase{"cancelled", ScraperState::CANCELLED,
                                                         ScraperState::CANCELLED, "cancelled"},
                                         CancelAfterCase{"paused", ScraperState::PAUSED, ScraperState::CANCELLED,
                                                         "cancelled"}),
                         [](const testing::TestParamInfo<CancelAfterCase>& info) { return info.param.name; });

TEST_F(ScraperRun, ResumeWhileTheOldThreadIsFinishingRunsOneGeneration) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto queries = make_queries(20, qv::test::numbered("g", round));
        const auto id = new_session(queries);
        set_scenario({{"delay_ms", 5}});
        Recorder rec;
        auto m = runner(with(id, queries), rec);
        m->start();
        ASSERT_TRUE(rec.wait([&] { return rec.progress.size() >= 5; }));
        m->pause();
        m->resume();
        ASSERT_TRUE(rec.wait([&] {
            return !rec.finished.empty() && rec.finished.back().second == ScraperState::FINISHED;
        }));
        wait_thread_end(*m);
        std::lock_guard lock(rec.mu);
        EXPECT_EQ(rec.finished.back(), std::make_pair(db::get_session_count(id), ScraperState::FINISHED));
        EXPECT_LE(rec.finished.size(), 2u);
        EXPECT_EQ(session(id)["status"], "completed");
        const auto places = stored_places(id);
        EXPECT_EQ(places.size(), 41u);
        for (const auto& [pid, n] : places) EXPECT_EQ(n, 1) << pid;
    }
}


// Full mode: addresses of the places' websites are found while the engine runs and, for what the live
// lookup could not finish, in the final sweep; every one is written to its record and reported.
TEST_F(ScraperRun, FullModeFillsEmailsLiveAndInTheFinalSweep) {
    fakes::LoopbackServer site;
    site.server().Get(R"(/site/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><body>Bize yazın: info@konyakafe.com.tr</body></html>", "text/html");
    });
    site.start();
    // The engine is held after its first query until the first address was found, so that one is found live.
    set_scenario({{"places_per_query", 2}, {"delay_ms", 1500}, {"website_base", site.url("/site/")}, {"gate_file", gate(1)}});
    const auto queries = make_queries(2);
    const auto id = new_session(queries);

    // The first address (found live) is held until the sweep has begun, so the sweep has sites left.
    Recorder rec;
    std::vector<std::pair<std::int64_t, std::string>> found;
    std::vector<std::array<std::int64_t, 3>> enrich_progress;
    std::size_t statuses_at_first_find = 0;
    Callbacks cb = rec.callbacks();
    cb.on_email_found = [&](std::int64_t business, const std::string& email) {
        bool first = false;
        rec.add([&] {
            first = found.empty();
            if (first) statuses_at_first_find = rec.statuses.size();
            found.emplace_back(business, email);
        });
        if (first) open_gate();
        if (first) rec.wait([&] {
            for (const auto& s : rec.statuses)
                if (s.find("Tarama bitti — kalan") != std::string::npos) return true;
            return false;
        }, 30s);
    };
    cb.on_enrich_progress = [&](std::int64_t f, std::int64_t t, std::int64_t p) {
        rec.add([&] { enrich_progress.push_back({f, t, p}); });
    };
    RunnerTiming timing;
    timing.clock = &fast_;
    ScraperManager m(with(id, queries, [](ScraperOptions& o) {
                         o.email = true;
                         o.email_allow_loopback = true;
                     }),
                     cb, hooks(), timing);
    m.start();
    ASSERT_TRUE(rec.wait_finished());
    wait_thread_end(m);

    const auto rows = db::get_all_businesses(id);
    ASSERT_GE(rows.size(), 3u);
    std::set<std::int64_t> ids;
    for (const Json& row : rows) {
        EXPECT_EQ(row["email"], "info@konyakafe.com.tr");
        ids.insert(row["id"].get<std::int64_t>());
    }
    std::lock_guard lock(rec.mu);
    EXPECT_EQ(rec.finished, (std::vector<std::pair<std::int64_t, ScraperState>>{
                                {static_cast<std::int64_t>(rows.size()), ScraperState::FINISHED}}));
    std::set<std::int64_t> reported;
    for (const auto& [business, email] : found) {
        EXPECT_EQ(email, "info@konyakafe.com.tr");
        reported.insert(business);
    }
    EXPECT_EQ(found.size(), rows.size());
    EXPECT_EQ(reported, ids);

    // The first address came before the sweep began; the sweep found the rest and closed with the count.
    const std::string n = std::to_string(rows.size());
    const auto at = [&](const std::string& part) {
        for (std::size_t i = 0; i < rec.statuses.size(); ++i)
            if (rec.statuses[i].find(part) != std::string::npos) return i;
        return rec.statuses.size();
    };
    const std::size_t sweep_start = at("📧  Tarama bitti — kalan ");
    ASSERT_LT(sweep_start, rec.statuses.size());
    EXPECT_LE(statuses_at_first_find, sweep_start);
    EXPECT_LT(at("📧  E-postalar toplanıyor… "), rec.statuses.size());
    EXPECT_LT(at("📧  E-posta toplama bitti — " + n + " işletmede e-posta bulundu."), at("✅  Tamamlandı."));
    ASSERT_FALSE(enrich_progress.empty());
    EXPECT_EQ(enrich_progress.back(), (std::array<std::int64_t, 3>{static_cast<std::int64_t>(rows.size()),
                                                                    static_cast<std::int64_t>(rows.size()), 0}));
}

}  // namespace
}  // namespace qv::scraper_manager
