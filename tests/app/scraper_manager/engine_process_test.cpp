/*
 * Checks how the scraper manager handles the engine process. Engine output lines are sorted into
 * network, engine and job errors, with capped samples. The engine's argv is built from an
 * EngineRun and the flags its help text offered. Its environment comes from the installer or is
 * the program's own. Help probes are cached per engine content. DiagLog records every code and
 * message reported through a DiagSink, so each test can check both the result and what was logged.
 */
#include "app/scraper_manager/engine_process.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "tests/app/support/standin_engine.h"

namespace qv::scraper_manager {
namespace {

using namespace std::chrono_literals;

// Collects diagnostics in arrival order; the sink captures this, so the DiagLog must outlive every
// sink it hands out.
struct DiagLog {
    std::vector<std::pair<std::string, std::string>> lines;
    DiagSink sink() {
        return [this](std::string_view code, std::string_view msg) { lines.emplace_back(code, msg); };
    }
};

// Each line counts in at most one class, and network wins over engine, which wins over job: a
// panic that holds a dial timeout counts only as network.
TEST(ErrorClasses, NetworkBeatsEngineBeatsJob) {
    struct Case {
        std::string line;
        int engine, network, job;
        // Samples are trimmed of surrounding spaces, as the second case shows.
        std::string sample;  // "" when the line does not count
    };
    const Case cases[] = {
        {"panic: dial tcp 1.2.3.4:443: i/o timeout", 0, 1, 0, "panic: dial tcp 1.2.3.4:443: i/o timeout"},
        {"  Error: net::ERR_CONNECTION_CLOSED  ", 0, 1, 0, "Error: net::ERR_CONNECTION_CLOSED"},
        {"panic: runtime error: index out of range", 1, 0, 0, "panic: runtime error: index out of range"},
        {"goroutine 7 [running]:", 1, 0, 0, "goroutine 7 [running]:"},
        {"flag provided but not defined: -resume", 1, 0, 0, "flag provided but not defined: -resume"},
        {"exit status 0xc0000409 crash", 1, 0, 0, "exit status 0xc0000409 crash"},
        {"error: job 3 failed: no results container", 0, 0, 1, "error: job 3 failed: no results container"},
        {"the page was closed early", 0, 0, 1, "the page was closed early"},
        // Plain lines without an error word never count, whatever patterns they hold.
        {"waiting for timeout of the browser", 0, 0, 0, ""},
        {"playwright started", 0, 0, 0, ""},
        {"", 0, 0, 0, ""},
        // JSON lines count only as error objects; their text is error + " " + message.
        {R"({"level":"ERROR","error":"dial tcp: no such host","message":"job failed"})", 0, 1, 0,
         "dial tcp: no such host job failed"},
        {R"({"level":"fatal","message":"browser has been closed"})", 1, 0, 0, "browser has been closed"},
        {R"({"status":"failed","error":"selector missing"})", 0, 0, 1, "selector missing"},
        {R"({"status":"failed","error":""})", 0, 0, 0, ""},
        {R"({"level":"info","message":"error: connection refused"})", 0, 0, 0, ""},
        {R"({"title":"Error Cafe"})", 0, 0, 0, ""},
        {"{not json but error", 0, 0, 0, ""},
        // A proxy's credentials never reach a sample.
        {"error: proxyconnect tcp: dial http://bob:s3cr@t@127.0.0.1:8080 and socks5://tok@[::1]:1080/", 0, 1, 0,
         "error: proxyconnect tcp: dial http://***@t@127.0.0.1:8080 and socks5://***@[::1]:1080/"},
    };
    for (const auto& c : cases) {
        // Every case is classified on its own, so its counts are 0 or 1.
        auto got = classify_engine_lines({c.line});
        EXPECT_EQ(got.engine, c.engine) << c.line;
        EXPECT_EQ(got.network, c.network) << c.line;
        EXPECT_EQ(got.job, c.job) << c.line;
        // An empty expected sample means the line must leave no sample at all.
        EXPECT_EQ(got.samples, c.sample.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sample})
            << c.line;
    }
}

// The cut counts characters, not bytes: 7 characters of "error: " plus 193 two-byte "ü" give 200
// characters, which is 7 + 193 * 2 bytes.
TEST(ErrorClasses, SamplesAreFiveAtMostAndCutTo200Characters) {
    std::vector<std::string> lines;
    std::string long_line = "error: ";
    for (int i = 0; i < 300; ++i) long_line += "ü";
    lines.push_back(long_line);
    // Six more job lines make seven counted lines, but only the first five become samples, so
    // samples[4] is "fatal: job 3".
    for (int i = 0; i < 6; ++i) lines.push_back("fatal: job " + std::to_string(i));
    auto got = classify_engine_lines(lines);
    EXPECT_EQ(got.job, 7);
    ASSERT_EQ(got.samples.size(), 5u);
    EXPECT_EQ(got.samples[0], long_line.substr(0, 7 + 193 * 2));
    EXPECT_EQ(got.samples[4], "fatal: job 3");
    // The JSON form keeps the key order engine, network, job, samples.
    EXPECT_EQ(pyjson::dumps(classify_engine_lines({"panic: x"}).to_json()),
              R"({"engine": 1, "network": 0, "job": 0, "samples": ["panic: x"]})");
}

// A run on the full engine whose probed flags include both layout flags and -resume; "-version" is
// there only to show up in the logged flag list.
EngineRun chunk_run() {
    EngineRun r;
    r.engine_file = "/opt/q/bin/mapsvc.dat";
    r.query_file = "/tmp/pelx_queries_ab.txt";
    r.results_file = "/home/u/chunks/s12_290222308750a801.jsonl";
    r.concurrency = 8;
    r.depth = 20;
    r.lang = "tr";
    r.flags = {"-pages-per-browser", "-browser-pool-size", "-resume", "-version"};
    // Only a prepared chunk file lets the command carry -resume, as the "temporary results file"
    // case shows.
    r.chunk_file_prepared = true;
    return r;
}

// Joins argv with single spaces and no leading space, so it compares directly against base + tail.
std::string joined(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
    return out;
}

// Layout flags follow concurrency: 8 workers give -pages-per-browser 4 and -browser-pool-size 2,
// while 1 worker gives 1 and 1. The fallback engine gets neither layout flags nor -resume.
TEST(EngineCommandLine, ItemsInOrderPerEngineAndFlags) {
    const std::string base = "/opt/q/bin/mapsvc.dat -input /tmp/pelx_queries_ab.txt -results "
                             "/home/u/chunks/s12_290222308750a801.jsonl -json";
    struct Case {
        const char* name;
        std::function<void(EngineRun&)> change;
        std::string tail;
        bool no_new_flags_logged;
    };
    const Case cases[] = {
        {"full", [](EngineRun&) {}, " -c 8 -depth 20 -lang tr -pages-per-browser 4 -browser-pool-size 2 -resume", false},
        {"temporary results file", [](EngineRun& r) { r.chunk_file_prepared = false; },
         " -c 8 -depth 20 -lang tr -pages-per-browser 4 -browser-pool-size 2", false},
        {"help without pool size", [](EngineRun& r) { r.flags.erase("-browser-pool-size"); },
         " -c 8 -depth 20 -lang tr -resume", true},
        {"help without resume", [](EngineRun& r) { r.flags = {"-pages-per-browser", "-browser-pool-size"}; },
         " -c 8 -depth 20 -lang tr -pages-per-browser 4 -browser-pool-size 2", false},
        {"fallback", [](EngineRun& r) { r.engine = "fallback"; }, " -c 8 -depth 20 -lang tr", false},
        {"one worker", [](EngineRun& r) { r.concurrency = 1; },
         " -c 1 -depth 20 -lang tr -pages-per-browser 1 -browser-pool-size 1 -resume", false},
        {"proxies, geo and grid",
         [](EngineRun& r) {
             r.engine = "fallback";
             r.proxies = "http://u:p@127.0.0.1:8080";
             r.geo = "37.87,32.48";
             r.grid_bbox = "37,32,38,33";
             r.grid_cell = "1.5";
         },
         " -c 8 -depth 20 -lang tr -proxies http://u:p@127.0.0.1:8080 -geo 37.87,32.48 -grid-bbox 37,32,38,33 "
         "-grid-cell 1.5",
         false},
        {"grid cell without box", [](EngineRun& r) { r.engine = "fallback"; r.grid_cell = "1.5"; },
         " -c 8 -depth 20 -lang tr", false},
    };
    for (const auto& c : cases) {
        EngineRun run = chunk_run();
        c.change(run);
        DiagLog log;
        auto cmd = engine_command(run, log.sink());
        EXPECT_EQ(joined(cmd.argv), base + c.tail) << c.name;
        // cmd.resume is true exactly when -resume closes the argv.
        EXPECT_EQ(cmd.resume, c.tail.ends_with("-resume")) << c.name;
        if (c.no_new_flags_logged) {
            ASSERT_EQ(log.lines.size(), 1u) << c.name;
            EXPECT_EQ(log.lines[0].first, "ENGINE_NO_NEW_FLAGS");
            // The message names the engine file's base name and then the probed flags in set
            // order.
            EXPECT_EQ(log.lines[0].second, "mapsvc.dat: [-pages-per-browser, -resume, -version]");
        } else {
            EXPECT_TRUE(log.lines.empty()) << c.name;
        }
    }
}

// The installer's result replaces base whole, overriding DISABLE_TELEMETRY. A throwing or null
// installer leaves base unchanged.
TEST(EngineEnvironment, InstallerVariablesOrTheProgramsOwn) {
    platform::Environment base = {{"PATH", "/usr/bin"}, {"DISABLE_TELEMETRY", "0"}};
    InstallerEnv installer = [](std::string_view set, const platform::Environment& b) {
        auto env = b;
        env["PLAYWRIGHT_DRIVER_PATH"] = "/drivers/" + std::string(set);
        env["PLAYWRIGHT_BROWSERS_PATH"] = "/browsers";
        env["DISABLE_TELEMETRY"] = "1";
        return env;
    };
    InstallerEnv failing = [](std::string_view, const platform::Environment&) -> platform::Environment {
        throw std::runtime_error("set unknown");
    };
    auto env = engine_env("fallback", installer, base);
    EXPECT_EQ(env, (platform::Environment{{"DISABLE_TELEMETRY", "1"},
                                          {"PATH", "/usr/bin"},
                                          {"PLAYWRIGHT_BROWSERS_PATH", "/browsers"},
                                          {"PLAYWRIGHT_DRIVER_PATH", "/drivers/fallback"}}));
    EXPECT_EQ(engine_env("current", failing, base), base);
    EXPECT_EQ(engine_env("current", nullptr, base), base);
}

class HelpProbeTest : public testing::Test {
protected:
    // A probe of the stand-in under a scenario; the invocation log counts its starts.
    HelpProbe probe(Json scenario, std::chrono::milliseconds limit = HELP_PROBE_LIMIT) {
        scenario["invocation_log"] = (dir_ / "invocations.jsonl").string();
        HelpProbe p;
        p.limit = limit;
        p.extra_env = {{qv::test::SCENARIO_ENV, qv::test::write_scenario(dir_, scenario).string()}};
        p.diag = log_.sink();
        return p;
    }
    std::size_t starts() const {
        auto path = dir_ / "invocations.jsonl";
        // No log file means the engine was never started.
        return std::filesystem::exists(path) ? qv::test::read_json_lines(path).size() : 0;
    }
    qv::test::TempDir dir_;
    DiagLog log_;
};

TEST_F(HelpProbeTest, FlagsFollowTheHelpText) {
    using Set = std::set<std::string>;
    const std::pair<const char*, Set> cases[] = {
        {"full", {"-browser-pool-size", "-pages-per-browser", "-resume", "-version"}},
        {"no_layout", {"-resume", "-version"}},
        {"no_pool", {"-pages-per-browser", "-resume", "-version"}},
        {"no_resume", {"-browser-pool-size", "-pages-per-browser", "-version"}},
        {"legacy", {}},
    };
    for (const auto& [help, flags] : cases) {
        EngineFlagCache cache;
        // A fresh cache for each case, so no result carries over between help texts.
        EXPECT_EQ(cache.flags(qv::test::standin_engine(), probe({{"help", help}})), flags) << help;
    }
    EngineFlagCache cache;
    // The fallback engine yields no flags and logs nothing.
    EXPECT_EQ(cache.flags(qv::test::standin_fallback_engine(), probe(Json::object())), Set{});
    EXPECT_TRUE(log_.lines.empty());
}

// The cache key is the file's content, not its path.
TEST_F(HelpProbeTest, ProbedOncePerEngineContent) {
    EngineFlagCache cache;
    auto p = probe({{"help", "no_resume"}});
    auto first = cache.flags(qv::test::standin_engine(), p);
    auto again = cache.flags(qv::test::standin_engine(), p);
    EXPECT_EQ(first, again);
    EXPECT_EQ(starts(), 1u);

    // A copy with other bytes is another engine build and gets its own probe.
    auto copy = dir_ / "mapsvc.dat";
    std::filesystem::copy_file(qv::test::standin_engine(), copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    // A byte-identical copy at another path is served from the cache.
    cache.flags(copy, p);
    EXPECT_EQ(starts(), 1u);  // same content: cached
    {
        std::ofstream out(copy, std::ios::app | std::ios::binary);
        out << "trailing bytes";
    }
    // After bytes are appended the content differs, so the copy is probed with "-h" and starts()
    // rises to 2.
    cache.flags(copy, p);
    EXPECT_EQ(starts(), 2u);
    auto line = qv::test::read_json_lines(dir_ / "invocations.jsonl").back();
    EXPECT_EQ(line["argv"], Json::array({copy.string(), "-h"}));
}

TEST_F(HelpProbeTest, SlowOrFailingProbeGivesNoFlagsForTheRestOfTheProcess) {
    EngineFlagCache cache;
    auto slow = probe({{"help", "full"}, {"help_delay_ms", 600000}}, 300ms);
    EXPECT_TRUE(cache.flags(qv::test::standin_engine(), slow).empty());
    auto quick = probe({{"help", "full"}});
    // The failed result is cached for that engine, so even a quick probe later still yields no
    // flags and logs nothing new.
    EXPECT_TRUE(cache.flags(qv::test::standin_engine(), quick).empty());  // cached empty result
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0].first, "ENGINE_FLAGS_ERR");
    // The error message starts with the engine's base name.
    EXPECT_TRUE(log_.lines[0].second.starts_with("mapsvc.dat: ")) << log_.lines[0].second;

    auto missing = dir_ / "bin" / "mapsvc.dat";
    // A missing file is a different engine, so it gets its own error, and that error names the
    // full path.
    EXPECT_TRUE(cache.flags(missing, quick).empty());
    ASSERT_EQ(log_.lines.size(), 2u);
    EXPECT_EQ(log_.lines[1].first, "ENGINE_FLAGS_ERR");
    EXPECT_NE(log_.lines[1].second.find(missing.string()), std::string::npos) << log_.lines[1].second;
}

}  // namespace
}  // namespace qv::scraper_manager
