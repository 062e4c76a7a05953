/*
 * Exercises the command centre's entry point and its parts: argument parsing, log line layout, the
 * push script, the Pusher loop and the exit codes of main. The Pusher tests run on a LoopClock
 * whose time moves only when the loop sleeps, so push times come out as exact elapsed values. The
 * KomutaMain fixture fills a Deps with a host loader that lends a FakeHost, a FakeRuntime, short
 * timings, a page folder and a log path under a temp directory. Each test then calls main with
 * arguments and checks the exit code, the log text, the window options and the diagnostic lines. A
 * FakeHost's on_run plays the page's calls while the window runs.
 */
#include "app/komuta_merkezi/komuta_merkezi.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <memory>
#include <utility>
#include <vector>

#include "app/common/fileio.h"
#include "fakes/fake_webview_host.h"
#include "support/temp_dir.h"

namespace qv::komuta_merkezi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using FakeHost = fakes::FakeWebViewHost;

// Stands in for the WebView2 service: installed decides what is_installed answers, throws makes it
// throw instead, and log_diag keeps every diagnostic line so tests can compare the list exactly.
// The bootstrapper is always reported as missing.
class FakeRuntime final : public platform::webview2::Service {
public:
    bool installed = true;
    bool throws = false;
    std::vector<std::string> lines;
    bool is_installed() override {
        // This exact text must come back in the WARNING line that
        // FailingRuntimeCheckIsAWarningAndTheWindowOpens looks for.
        if (throws) throw std::runtime_error("registry unreadable");
        return installed;
    }
    std::optional<fs::path> bootstrapper_path() override { return std::nullopt; }
    platform::webview2::BootstrapResult run_bootstrapper() override { return {false, "bootstrapper_missing"}; }
    void log_diag(std::string_view line) noexcept override { lines.emplace_back(line); }
};

// Creates the businesses table with the columns the reader queries, without a filter_status
// column, so no row here is ever filtered out as rejected.
void make_db(const fs::path& path) {
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE businesses (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id INTEGER, title TEXT, "
            "category TEXT, address TEXT, latitude REAL, longitude REAL, raw_data TEXT)");
}

// Every row gets the same Ankara address and non-zero coordinates, so each added row is both
// fetched and counted for its session.
void add_record(const fs::path& path, std::int64_t session, const std::string& title) {
    SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
    SQLite::Statement insert(db, "INSERT INTO businesses (session_id, title, address, latitude, longitude) "
                                 "VALUES (?, ?, 'Sokak 1, Ankara', 39.92, 32.85)");
    insert.bind(1, session);
    insert.bind(2, title);
    insert.exec();
}

// Arguments are read left to right and a later switch replaces an earlier one. An unusable
// session-id clears a valid one seen before it ("5" then "abc" gives none). Surrounding spaces and
// a leading plus are accepted, while a value too large for int64 is rejected. Unknown words such
// as "x" and "--globe" are ignored.
TEST(KomutaArgs, LeftToRightLaterWins) {
    test::TempDir dir;
    Log log(dir / "log", false);
    struct Case {
        std::vector<std::string> args;
        std::optional<std::int64_t> session;
        std::optional<std::string> db;
        bool embedded;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt, false},
        {{"--session-id", "5", "--session-id", "7"}, 7, std::nullopt, false},
        {{"--session-id", "abc"}, std::nullopt, std::nullopt, false},
        {{"--session-id", "5", "--session-id", "abc"}, std::nullopt, std::nullopt, false},
        {{"--embedded", "--db", "/x/bot.db", "--session-id", " 12 "}, 12, "/x/bot.db", true},
        {{"--session-id", "+4"}, 4, std::nullopt, false},
        {{"--session-id", "99999999999999999999"}, std::nullopt, std::nullopt, false},
        {{"--session-id"}, std::nullopt, std::nullopt, false},  // no value at the very end
        {{"--db", "--session-id", "3"}, std::nullopt, "--session-id", false},  // a switch consumes its value
        {{"x", "--globe", "--session-id", "3", "--embedded"}, 3, std::nullopt, true},
    };
    for (const Case& c : cases) {
        const Args parsed = parse_args(c.args, log);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(parsed.session_id, c.session) << joined;
        // Converts the parsed path to a string so that "no db" and a given db compare against the
        // expected optional string.
        EXPECT_EQ(parsed.db ? std::optional<std::string>(parsed.db->string()) : std::nullopt, c.db) << joined;
        EXPECT_EQ(parsed.embedded, c.embedded) << joined;
    }
    const std::string text = fileio::read_file(dir / "log").value_or("");
    // Only the raw rejected text is checked, as an ERROR line; "abc" occurs in two cases, so the
    // line may appear more than once.
    EXPECT_NE(text.find("] [ERROR] Geçersiz session-id: abc\n"), std::string::npos) << text;
}

// The level is right-padded with spaces to five characters ("JS" becomes "JS   "), while a longer
// level such as "WARNING" is written whole, not cut.
TEST(KomutaLog, LevelPaddedToFiveAndKeptWholeWhenLonger) {
    EXPECT_EQ(log_line("2025-03-01 14:05:09", "INFO", "a"), "[2025-03-01 14:05:09] [INFO ] a\n");
    EXPECT_EQ(log_line("2025-03-01 14:05:09", "JS", "b"), "[2025-03-01 14:05:09] [JS   ] b\n");
    EXPECT_EQ(log_line("2025-03-01 14:05:09", "ERROR", "c"), "[2025-03-01 14:05:09] [ERROR] c\n");
    EXPECT_EQ(log_line("2025-03-01 14:05:09", "WARNING", "d"), "[2025-03-01 14:05:09] [WARNING] d\n");
}

// The script hands the records over only when window.QuorvaneGlobe exists and has a setBusinesses
// function, and reports true or false back. The records are written with ", " and ": " separators
// and the non-ASCII name unescaped.
TEST(KomutaPush, ScriptHandsTheRecordsOnlyToAReadyPage) {
    Json record = Json::object();
    record["name"] = "Çiçekçi";
    EXPECT_EQ(push_script({record}),
              "(function () { var g = window.QuorvaneGlobe; if (g && typeof g.setBusinesses === 'function') { "
              "g.setBusinesses([{\"name\": \"Çiçekçi\"}]); return true; } return false; })()");
}

// A clock whose time moves only by the waits; it stops the loop at a time of the test's choosing and can
// change the store at a given time.
class LoopClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return inner.now(); }
    std::chrono::steady_clock::time_point monotonic() const override { return inner.monotonic(); }
    // Each wait advances the manual clock, then runs the one-shot hook once its time has been
    // reached (cleared so it never runs twice). It then raises stop once elapsed reaches stop_at,
    // which ends the loop watching that flag.
    void sleep_for(std::chrono::nanoseconds d) override {
        inner.sleep_for(d);
        const auto t = elapsed();
        if (at && t >= at_time) {
            at();
            at = nullptr;
        }
        if (t >= stop_at) stop = true;
    }
    std::chrono::milliseconds elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(inner.monotonic() - start);
    }

    ManualClock inner;
    // Elapsed time counts from here; a test resets it before a second loop so times restart at
    // zero.
    std::chrono::steady_clock::time_point start = inner.monotonic();
    std::chrono::milliseconds stop_at{0};
    std::chrono::milliseconds at_time{0};
    std::function<void()> at;
    std::atomic<bool> stop{false};
};

// With the default Timings the page answers "false" to the first two scripts, so the push is
// repeated at 3 s, 6 s and 9 s, and the third, answered "true", confirms 3 records. After that the
// loop only pushes when the count changes: the row added at 20 s is pushed at 21 s.
TEST(KomutaPush, RepeatsUntilConfirmedThenOnlyWhenTheCountChanges) {
    test::TempDir dir;
    const fs::path db = dir / "bot.db";
    make_db(db);
    for (int i = 0; i < 3; ++i) add_record(db, 4, "B" + std::to_string(i));
    Log log(dir / "log", false);
    SessionReader reader(db, log);
    GlobeBridge bridge(log);
    FakeHost host;
    LoopClock clock;
    std::vector<std::chrono::milliseconds> push_times;
    host.answer_script = [&](int n) {
        push_times.push_back(clock.elapsed());
        return n <= 2 ? std::string("false") : std::string("true");  // the page is ready from the third
    };
    clock.stop_at = 40s;
    clock.at_time = 20s;
    Pusher pusher(bridge, reader, 4, log, clock, Timings{});
    // Without a window nothing is pushed.
    pusher.push_data_loop(clock.stop);
    EXPECT_TRUE(push_times.empty());

    bridge.set_window(&host);
    clock.stop = false;
    // Both the stop flag and the time origin must be reset, or the second loop would stop at once
    // and its push times would include the first run's 40 s.
    clock.start = clock.inner.monotonic();
    // At 20 s of the second run a fourth session-4 row appears, which the count change turns into
    // the 21 s push.
    clock.at = [&] { add_record(db, 4, "new"); };
    pusher.push_data_loop(clock.stop);
    EXPECT_EQ(push_times, (std::vector<std::chrono::milliseconds>{3s, 6s, 9s, 21s}));
    const std::string text = fileio::read_file(dir / "log").value_or("");
    EXPECT_NE(text.find("] [INFO ] Push OK: 3 işletme\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] [INFO ] Push OK: 4 işletme\n"), std::string::npos) << text;
    // A "false" answer means the page is not ready yet; it is retried without being logged as an
    // error.
    EXPECT_EQ(text.find("Push error"), std::string::npos) << text;
}

// The first script throws as if it timed out. The exception text is logged as a WARN line and the
// loop carries on, so the second try returns "true". With the count unchanged afterwards, exactly
// two calls happen within 10 s.
TEST(KomutaPush, FailingScriptIsLoggedAndRetried) {
    test::TempDir dir;
    const fs::path db = dir / "bot.db";
    make_db(db);
    add_record(db, 1, "x");
    Log log(dir / "log", false);
    SessionReader reader(db, log);
    GlobeBridge bridge(log);
    FakeHost host;
    bridge.set_window(&host);
    LoopClock clock;
    int calls = 0;
    host.answer_script = [&](int) -> std::string {
        if (++calls == 1) throw std::runtime_error("script timed out after 10000 ms");
        return "true";
    };
    clock.stop_at = 10s;
    Pusher pusher(bridge, reader, 1, log, clock, Timings{});
    pusher.push_data_loop(clock.stop);
    EXPECT_EQ(calls, 2);
    const std::string text = fileio::read_file(dir / "log").value_or("");
    EXPECT_NE(text.find("] [WARN ] Push error: script timed out after 10000 ms\n"), std::string::npos) << text;
}

// The reader points at a file that does not exist, so every round fails to read and no script ever
// reaches the host.
TEST(KomutaPush, BrokenDatabaseSkipsRoundsAndPushesNothing) {
    test::TempDir dir;
    Log log(dir / "log", false);
    SessionReader reader(dir / "missing.db", log);
    GlobeBridge bridge(log);
    FakeHost host;
    bridge.set_window(&host);
    LoopClock clock;
    clock.stop_at = 10s;
    Pusher pusher(bridge, reader, 1, log, clock, Timings{});
    pusher.push_data_loop(clock.stop);
    EXPECT_TRUE(host.scripts().empty());
}

class KomutaMain : public ::testing::Test {
protected:
    void SetUp() override {
        test::write_file(globe / "globe.html", "<html></html>");
        make_db(db);
        add_record(db, 7, "Yedi");
        // Either throws as a missing library would, or returns a BorrowedHost around the fixture's
        // FakeHost, so the test keeps ownership and can inspect the window after main returns.
        deps.load_host = [this]() -> std::unique_ptr<WebViewHost> {
            if (!library_present) throw std::runtime_error("cannot load libqv_webview.so: not found");
            return std::make_unique<fakes::BorrowedHost>(*window);
        };
        deps.webview2 = runtime;
        deps.timings = {10ms, 10ms, 1ms, 1000ms};
        // The page folder is served with no logo candidates.
        deps.files = [this] { return ServerFiles{globe, {}}; };
        deps.log_file = log_file;
        deps.assets_dir = dir / "assets";
        deps.default_db = dir / "default.db";
        deps.console = false;
    }

    std::string log_text() const { return fileio::read_file(log_file).value_or(""); }

    test::TempDir dir;
    fs::path globe = dir / "assets" / "globe";
    fs::path db = dir / "bot.db";
    fs::path log_file = dir / "Quorvane" / "komuta_debug.log";
    bool library_present = true;
    // Declared before window so that window is initialised from the already-built host; load_host
    // lends whatever window points at when main runs.
    std::unique_ptr<FakeHost> host = std::make_unique<FakeHost>();
    FakeHost* window = host.get();
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    Deps deps;
};

// Without arguments main ends with EXIT_NO_SESSION, and the log from a previous run is truncated
// rather than appended to. The first entry is a rule: "[2025-03-01 14:05:09] " is 22 characters,
// then "[INFO ] " (8), then 60 "─" characters (3 bytes each in UTF-8), then the newline.
TEST_F(KomutaMain, LogStartsEmptyWithTheRuleAndTheBanner) {
    test::write_file(log_file, "old run\n");
    EXPECT_EQ(main({}, deps), EXIT_NO_SESSION);
    const std::string text = log_text();
    EXPECT_EQ(text.find("old run"), std::string::npos);
    std::string rule;
    for (int i = 0; i < 60; ++i) rule += "─";
    ASSERT_TRUE(text.starts_with("[")) << text;
    EXPECT_EQ(text.substr(22, 8 + rule.size() + 1), "[INFO ] " + rule + "\n");
    EXPECT_NE(text.find("] [INFO ] Quorvane Komuta Merkezi başlatıldı\n"), std::string::npos);
    EXPECT_NE(text.find("] [ERROR] session-id verilmedi — Komuta Merkezi yalnızca bir tarama oturumuyla açılabilir.\n"),
              std::string::npos)
        << text;
}

// The view library is loaded before the arguments are parsed. The invalid "abc" would otherwise
// have produced a "Geçersiz" line, but the run stops with EXIT_WEBVIEW_MISSING first.
TEST_F(KomutaMain, MissingViewLibraryIsCodeOneBeforeTheArguments) {
    library_present = false;
    EXPECT_EQ(main({"--session-id", "abc"}, deps), EXIT_WEBVIEW_MISSING);
    EXPECT_NE(log_text().find("] [ERROR] Web görünüm bileşeni kurulu değil: cannot load libqv_webview.so: not found\n"),
              std::string::npos)
        << log_text();
    EXPECT_EQ(log_text().find("Geçersiz"), std::string::npos);
}

// An unusable session id stops the run before any window is created.
TEST_F(KomutaMain, UnusableSessionIdIsCodeTwo) {
    EXPECT_EQ(main({"--session-id", "abc"}, deps), EXIT_NO_SESSION);
    EXPECT_NE(log_text().find("] [ERROR] Geçersiz session-id: abc\n"), std::string::npos);
    EXPECT_FALSE(window->created());
}

// Without globe.html the local server cannot start; the log carries the server's own message with
// the folder path, and no window is created.
TEST_F(KomutaMain, MissingPageIsCodeThree) {
    fs::remove(globe / "globe.html");
    EXPECT_EQ(main({"--session-id", "7", "--db", db.string()}, deps), EXIT_SERVER_FAILED);
    EXPECT_NE(log_text().find("] [ERROR] Local server başlatılamadı: Globe assets bulunamadı: " + globe.string() + "\n"),
              std::string::npos)
        << log_text();
    EXPECT_FALSE(window->created());
}

// The session line shows the last of the two session ids (7). A missing runtime gives exactly one
// diagnostic line and stops before the window.
TEST_F(KomutaMain, MissingRuntimeIsCodeFourWithItsDiagLine) {
    runtime->installed = false;
    EXPECT_EQ(main({"--session-id", "5", "--session-id", "7", "--db", db.string()}, deps), EXIT_RUNTIME_MISSING);
    EXPECT_NE(log_text().find("] [INFO ] Session modu: session_id=7, db=" + db.string() + "\n"), std::string::npos);
    EXPECT_NE(log_text().find("] [ERROR] Microsoft WebView2 Runtime kurulu değil — Komuta Merkezi açılamaz.\n"),
              std::string::npos);
    EXPECT_EQ(runtime->lines, std::vector<std::string>{"komuta: WebView2 yok (pv boş) → çıkış 4"});
    EXPECT_FALSE(window->created());
}

// A runtime check that throws is only a WARNING and startup goes on; the page's close_window call
// then ends the run with EXIT_CLOSED.
TEST_F(KomutaMain, FailingRuntimeCheckIsAWarningAndTheWindowOpens) {
    runtime->throws = true;
    window->on_run = [](FakeHost& h) { h.page_calls("close_window"); };
    EXPECT_EQ(main({"--session-id", "7", "--db", db.string()}, deps), EXIT_CLOSED);
    EXPECT_NE(log_text().find("] [WARNING] WebView2 denetimi yapılamadı: registry unreadable\n"), std::string::npos)
        << log_text();
}

// run_failure makes the host's run fail. main returns EXIT_RUNTIME_FAILED, and the one diagnostic
// line carries the failure text after " :: ".
TEST_F(KomutaMain, WebViewThatCannotStartIsCodeFiveWithItsDiagLine) {
    window->run_failure = "page load failed: http://127.0.0.1:1/globe.html";
    EXPECT_EQ(main({"--session-id", "7", "--db", db.string()}, deps), EXIT_RUNTIME_FAILED);
    EXPECT_EQ(runtime->lines,
              std::vector<std::string>{
                  "komuta: qtwebengine başlatılamadı → çıkış 5 :: page load failed: http://127.0.0.1:1/globe.html"});
    EXPECT_NE(log_text().find("] [ERROR] WebView2 başlatılamadı (qtwebengine): page load failed"), std::string::npos);
}

TEST_F(KomutaMain, EmbeddedWindowPushesAndCloseWindowEndsWithZero) {
    test::write_file(dir / "assets" / "icon.ico", "ico");
    window->on_run = [](FakeHost& h) {
        // The page logs, takes a push, then the user goes back to the normal mode.
        h.page_calls("log_info", "ready");
        h.page_calls("log_error", "boom");
        h.page_calls("unknown", "ignored");
        ASSERT_TRUE(h.wait_scripts(1));
        h.page_calls("close_window");
    };
    EXPECT_EQ(main({"--globe", "--embedded", "--session-id", "7", "--db", db.string()}, deps), EXIT_CLOSED);
    const WindowOptions options = window->options();
    EXPECT_EQ(options.title, "Quorvane · Komuta Merkezi");
    EXPECT_TRUE(options.url.starts_with("http://127.0.0.1:")) << options.url;
    EXPECT_TRUE(options.url.ends_with("/globe.html"));
    EXPECT_EQ(options.allowed_origin + "/globe.html", options.url);
    EXPECT_EQ(options.background, "#03060C");
    EXPECT_EQ(options.width, 1600);
    EXPECT_EQ(options.height, 900);
    EXPECT_EQ(options.min_width, 1100);
    EXPECT_EQ(options.min_height, 700);
    EXPECT_TRUE(options.maximized);
    EXPECT_FALSE(options.devtools);
    EXPECT_EQ(options.icon, dir / "assets" / "icon.ico");
    EXPECT_EQ(window->bridge_methods(), (std::vector<std::string>{"log_error", "log_info", "close_window"}));
    EXPECT_NE(window->scripts().front().find("\"name\": \"Yedi\""), std::string::npos);
    const std::string text = log_text();
    for (const char* line : {"] [INFO ] WebView başlatılıyor (embedded=True, gui=qtwebengine)\n",
                             "] [JS   ] JS: ready\n", "] [ERROR] JS ERROR: boom\n", "] [INFO ] Push OK: 1 işletme\n",
                             "] [INFO ] Globe penceresi JS isteğiyle kapatıldı (Normal Moda Dön)\n",
                             "] [INFO ] WebView kapatıldı\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_TRUE(runtime->lines.empty());
}

// The window covers the page with a loading text until the page says it is ready or reports an error.
TEST_F(KomutaMain, TheLoadingCoverStaysUntilThePageIsReadyOrFails) {
    // ended is whether the loading cover was removed. It goes only on log_info with exactly
    // "ready" or on any log_error; "ready" through an unknown method and other info texts leave
    // it.
    struct Case {
        std::vector<std::pair<std::string, std::string>> calls;
        bool ended;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{{"log_info", "tiles 3/9"}, {"unknown", "ready"}}, false},
        {{{"log_info", "ready"}}, true},
        {{{"log_error", "WebGL unavailable"}}, true},
    };
    for (const Case& c : cases) {
        // A fresh FakeHost for each case, so loading_ended starts out false; repointing window
        // makes load_host lend this one.
        auto fake = std::make_unique<FakeHost>();
        window = fake.get();
        window->on_run = [&c](FakeHost& h) {
            for (const auto& [method, argument] : c.calls) h.page_calls(method, argument);
            h.page_calls("close_window");
        };
        EXPECT_EQ(main({"--session-id", "7", "--db", db.string()}, deps), EXIT_CLOSED);
        EXPECT_EQ(window->options().loading_text, "Komuta Merkezi\nKüre hazırlanıyor…");
        EXPECT_EQ(window->loading_ended(), c.ended) << (c.calls.empty() ? "" : c.calls[0].second);
        // Keeps the case's fake alive in the fixture after main returns; the previous one is
        // destroyed by this assignment.
        host = std::move(fake);
    }
}

// Without --embedded the window is not maximized and has devtools, and with no --db the session
// reads deps.default_db.
TEST_F(KomutaMain, OutsideEmbeddedModeTheWindowHasDevToolsAndTheDefaultDatabase) {
    window->on_run = [](FakeHost& h) { h.page_calls("close_window"); };
    EXPECT_EQ(main({"--session-id", "7"}, deps), EXIT_CLOSED);
    EXPECT_FALSE(window->options().maximized);
    EXPECT_TRUE(window->options().devtools);
    EXPECT_NE(log_text().find("Session modu: session_id=7, db=" + (dir / "default.db").string() + "\n"),
              std::string::npos);
    EXPECT_NE(log_text().find("(embedded=False, gui=qtwebengine)"), std::string::npos);
}

}  // namespace
}  // namespace qv::komuta_merkezi
