// The stand-in map engine, driven the way the engine runner drives it.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "app/platform/process.h"
#include "app/query_builder/queries_file.h"
#include "app/scraper_manager/chunk_files.h"
#include "app/scraper_manager/engine_process.h"
#include "support/temp_dir.h"
#include "tests/app/support/standin_engine.h"

namespace qv::scraper_manager {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Outcome {
    int rc = 0;
    std::vector<std::string> console;
};

class StandInEngine : public testing::Test {
protected:
    Outcome run(const std::vector<std::string>& argv, const Json& scenario = Json::object(),
                platform::Environment env = {}) {
        Json s = scenario;
        // Set after copying, so a caller's scenario can never point the log elsewhere; tests read
        // invocations.jsonl from dir_.
        s["invocation_log"] = (dir_ / "invocations.jsonl").string();
        env[qv::test::SCENARIO_ENV] = qv::test::write_scenario(dir_, s).string();
        qv::test::LineSink sink;
        platform::ProcessOptions opts;
        opts.argv = argv;
        opts.working_dir = dir_.path();
        opts.extra_env = env;
        auto p = platform::Process::start(opts, sink.handler());
        Outcome o;
        // The exit code is taken first, then wait_output drains the pipes so the sink holds every
        // line before it is copied out.
        o.rc = p->wait();
        p->wait_output();
        o.console = sink.lines();
        return o;
    }
    EngineRun chunk(const std::vector<std::string>& queries, bool resume) {
        EngineRun r;
        r.engine_file = qv::test::standin_engine();
        r.query_file = dir_ / "pelx_queries_t.txt";
        r.results_file = dir_ / "s7_key.jsonl";
        r.concurrency = 3;
        r.depth = 20;
        // With chunk_file_prepared set, engine_command reports resume, as the resume test checks
        // through cmd.resume.
        r.flags = {"-pages-per-browser", "-browser-pool-size", "-resume"};
        r.chunk_file_prepared = resume;
        query_builder::write_queries_file(queries, r.query_file);
        return r;
    }
    // Reads the results file and keeps only place records: lines carrying both level and message
    // are the engine's log records and are dropped.
    std::vector<Json> places() const {
        std::vector<Json> out;
        for (auto& j : qv::test::read_json_lines(dir_ / "s7_key.jsonl"))
            if (!(j.contains("level") && j.contains("message"))) out.push_back(j);
        return out;
    }
    qv::test::TempDir dir_;
};

TEST_F(StandInEngine, StrictFlagsExitWithUsage) {
    const std::string engine = qv::test::standin_engine().string();
    struct Case {
        Json scenario;
        std::vector<std::string> args;
        std::string message;
    };
    // The help scenario picks which flags exist: "no_resume" rejects -resume and "legacy" rejects
    // -pages-per-browser.
    const Case cases[] = {
        {Json::object(), {"-x"}, "flag provided but not defined: -x"},
        {{{"help", "no_resume"}}, {"-input", "q", "-resume"}, "flag provided but not defined: -resume"},
        {{{"help", "legacy"}}, {"-pages-per-browser", "2"}, "flag provided but not defined: -pages-per-browser"},
        {Json::object(), {"-c", "many"}, "invalid value \"many\" for flag -c: parse error"},
        {Json::object(), {"-depth"}, "flag needs an argument: -depth"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {engine};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto o = run(argv, c.scenario);
        EXPECT_EQ(o.rc, 2) << c.message;
        ASSERT_GE(o.console.size(), 2u) << c.message;
        EXPECT_EQ(o.console[0], c.message);
        EXPECT_TRUE(o.console[1].starts_with("Usage of mapsvc.dat:")) << o.console[1];
        EXPECT_EQ(classify_engine_lines(o.console).engine, c.message.starts_with("flag provided") ? 1 : 0);
    }
}

// Checks that engine_command's argv reaches the engine unchanged and that the run starts in dir_.
// It also checks that the recorded env holds exactly the three extra variables given.
TEST_F(StandInEngine, ChunkRunRecordsArgumentsFolderAndEnvironment) {
    auto run_spec = chunk({"eczane Selçuklu Konya", "eczane Meram Konya"}, false);
    auto cmd = engine_command(run_spec, nullptr);
    platform::Environment env = {{"PLAYWRIGHT_DRIVER_PATH", "/d"}, {"PLAYWRIGHT_BROWSERS_PATH", "/b"},
                                 {"DISABLE_TELEMETRY", "1"}};
    // Two queries at four places each gives the eight records checked below.
    auto o = run(cmd.argv, {{"places_per_query", 4}}, env);
    EXPECT_EQ(o.rc, 0);

    auto inv = qv::test::read_json_lines(dir_ / "invocations.jsonl");
    ASSERT_EQ(inv.size(), 1u);
    EXPECT_EQ(inv[0]["argv"], Json(cmd.argv));
    EXPECT_EQ(fs::canonical(inv[0]["cwd"].get<std::string>()), fs::canonical(dir_.path()));
    EXPECT_EQ(inv[0]["env"], Json({{"PLAYWRIGHT_DRIVER_PATH", "/d"}, {"PLAYWRIGHT_BROWSERS_PATH", "/b"},
                                   {"DISABLE_TELEMETRY", "1"}}));

    // Four places per query; the first place of both queries is the same business.
    auto got = places();
    ASSERT_EQ(got.size(), 8u);
    // Index 4 is the first record of the second query, because each query yields four.
    EXPECT_EQ(got[0], got[4]);
    // Collects which record variants appear. The expected set needs both title and name keys and
    // the longtitude key spelled as shown. It also needs phones, reviews_per_rating, a postal
    // code, and at least one record with none of the four key fields.
    std::set<std::string> shapes;
    for (const auto& p : got) {
        shapes.insert(p.contains("title") ? "title" : "name");
        if (p.contains("longtitude")) shapes.insert("longtitude");
        if (p.contains("phones")) shapes.insert("phones");
        if (p.contains("reviews_per_rating")) shapes.insert("reviews_per_rating");
        if (p.contains("complete_address") && p["complete_address"].contains("postal_code"))
            shapes.insert("postal_code");
        if (!p.contains("place_id") && !p.contains("placeId") && !p.contains("data_id") && !p.contains("link"))
            shapes.insert("keyless");
    }
    EXPECT_EQ(shapes, (std::set<std::string>{"title", "name", "longtitude", "phones", "reviews_per_rating",
                                             "postal_code", "keyless"}));
    EXPECT_FALSE(fs::exists(dir_ / "s7_key.jsonl.resume.json"));  // no side file without -resume

    // The same queries give the same places, also when every line is written in two pieces.
    fs::remove(dir_ / "s7_key.jsonl");
    // Splitting lines with a 1 ms gap must not change the records read back.
    run(cmd.argv, {{"places_per_query", 4}, {"split_lines", true}, {"split_delay_ms", 1}}, env);
    EXPECT_EQ(places(), got);
}

// A query that names a listed province gets its places there; any other keeps the scenario's own.
TEST_F(StandInEngine, PlacesLieInTheProvinceTheirQueryNames) {
    // Karaman and Konya are listed in query_states; Ankara is not, so its places keep the
    // scenario's Bursa and 16.
    auto cmd = engine_command(chunk({"fırın 3 Karaman", "kafe Meram Konya", "eczane Ankara"}, false), nullptr);
    const auto o = run(cmd.argv, {{"places_per_query", 2},
                                  {"state", "Bursa"},
                                  {"postal_prefix", "16"},
                                  {"query_states", {{"Karaman", "70"}, {"Konya", "42"}}}});
    ASSERT_EQ(o.rc, 0);
    const auto got = places();
    ASSERT_EQ(got.size(), 6u);
    // With two places per query, i / 2 picks the query. Records 0–1 expect Karaman/70, 2–3
    // Konya/42 and 4–5 Bursa/16, checked on the postal code's first two characters.
    const std::pair<const char*, const char*> expected[] = {{"Karaman", "70"}, {"Konya", "42"}, {"Bursa", "16"}};
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& where = got[i]["complete_address"];
        EXPECT_EQ(where["state"], expected[i / 2].first);
        EXPECT_EQ(where["postal_code"].get<std::string>().substr(0, 2), expected[i / 2].second);
    }
}

// The first run stops after one query with exit code 1, so the side file lists only that query.
// After re-preparing, the second run finishes the rest and appends, leaving the first two records
// unchanged.
TEST_F(StandInEngine, ResumeSkipsFinishedQueriesAndAppends) {
    const std::vector<std::string> qs = {"kuaför Konya", "berber Konya", "eczane Konya"};
    auto job = chunk(qs, true);
    auto prepared = prepare_chunk_file(job.results_file);
    // A fresh results file has no earlier results.
    EXPECT_FALSE(prepared.had_results);
    auto cmd = engine_command(job, nullptr);
    ASSERT_TRUE(cmd.resume);

    // stop_after_queries with exit_code 1 imitates a run that ends early with a failure.
    auto first = run(cmd.argv, {{"places_per_query", 2}, {"stop_after_queries", 1}, {"exit_code", 1}});
    EXPECT_EQ(first.rc, 1);
    auto side = chunk_side_paths(job.results_file).resume;
    EXPECT_EQ(completed_inputs(side), (std::vector<std::string>{"kuaför Konya"}));
    auto after_first = places();
    EXPECT_EQ(after_first.size(), 2u);

    prepared = PreparedChunk();  // lets go of the chunk file's lock before it is prepared again
    prepared = prepare_chunk_file(job.results_file);
    // The file now holds the first run's two records, so preparing again reports earlier results.
    EXPECT_TRUE(prepared.had_results);
    auto second = run(cmd.argv, {{"places_per_query", 2}});
    EXPECT_EQ(second.rc, 0);
    EXPECT_EQ(completed_inputs(side), qs);
    auto all = places();
    ASSERT_EQ(all.size(), 6u);
    // The first run's records stay in front, so the second run appended rather than rewrote.
    EXPECT_EQ(std::vector<Json>(all.begin(), all.begin() + 2), after_first);
}

// With hang_after the engine prints its completion line and keeps running. side_file decides
// whether it wrote the resume list first. The tree is then killed and exit_code reports -SIGKILL.
TEST_F(StandInEngine, HangsAfterCompletionWithOrWithoutTheSideFile) {
    const std::vector<std::string> qs = {"eczane Konya", "berber Konya"};
    for (bool side_file : {true, false}) {
        auto job = chunk(qs, true);
        // dir_ is shared by both loop passes, so the first pass's results and side file are
        // removed first.
        fs::remove(job.results_file);
        fs::remove(chunk_side_paths(job.results_file).resume);
        prepare_chunk_file(job.results_file);
        Json scenario = {{"hang_after", true}, {"side_file", side_file}};
        platform::ProcessOptions opts;
        opts.argv = engine_command(job, nullptr).argv;
        opts.extra_env = {{qv::test::SCENARIO_ENV, qv::test::write_scenario(dir_, scenario).string()}};
        qv::test::LineSink sink;
        auto p = platform::Process::start(opts, sink.handler());
        ASSERT_TRUE(sink.wait_for("all jobs are finished."));
        EXPECT_TRUE(p->running());
        auto completed = completed_inputs(chunk_side_paths(job.results_file).resume);
        // Without the side file the completed list is empty even though every query finished.
        EXPECT_EQ(completed, side_file ? qs : std::vector<std::string>{});
        p->kill_tree();
        EXPECT_EQ(p->exit_code(), -SIGKILL);
    }
}

// Checks the exit code and the count of engine, network and job lines that classify_engine_lines
// finds for each scenario.
TEST_F(StandInEngine, ConsoleClassesCrashAndExitCodes) {
    auto cmd = engine_command(chunk({"eczane Konya"}, false), nullptr);
    struct Case {
        const char* name;
        Json scenario;
        int rc;
        int engine, network, job;
    };
    // "errors" sets per-class line counts directly. crash_after_records exits 2 with two engine
    // lines, and a proxyconnect line on stderr counts as one network line.
    const Case cases[] = {
        {"quiet demo", Json::object(), 0, 0, 0, 0},
        {"each class", {{"errors", {{"network", 2}, {"engine", 1}, {"job", 3}}}}, 0, 1, 2, 3},
        {"exit code", {{"exit_code", 3}, {"places_per_query", 0}}, 3, 0, 0, 0},
        {"crash", {{"crash_after_records", 1}}, 2, 2, 0, 0},
        {"stderr", {{"console_stderr", Json::array({"fatal: proxyconnect tcp: refused"})}}, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        auto o = run(cmd.argv, c.scenario);
        EXPECT_EQ(o.rc, c.rc) << c.name;
        auto classes = classify_engine_lines(o.console);
        EXPECT_EQ(classes.engine, c.engine) << c.name;
        EXPECT_EQ(classes.network, c.network) << c.name;
        EXPECT_EQ(classes.job, c.job) << c.name;
    }
}

}  // namespace
}  // namespace qv::scraper_manager
