// The program as the command-center child: the exit codes that end it before any window appears.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/common/fileio.h"
#include "app/platform/process.h"
#include "fakes/loopback_server.h"
#include "qv_test_paths.h"
#include "support/temp_dir.h"

namespace qv::komuta_merkezi {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the built program as a child process with its own temporary LOCALAPPDATA and offscreen Qt,
// then reads back the logs it writes there.
class GlobeProcess : public testing::Test {
protected:
    void SetUp() override {
        // An empty program path means no executable was built, so every test in the fixture is
        // skipped.
        if (std::string(QV_QUORVANE_EXE).empty()) GTEST_SKIP() << "the program is not built";
        // Creates the database with its businesses table before each test, so a run given --db
        // finds the table in place.
        SQLite::Database db((appdata / "bot.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("CREATE TABLE businesses (id INTEGER PRIMARY KEY, session_id INTEGER, title TEXT, category TEXT, "
                "address TEXT, latitude REAL, longitude REAL, raw_data TEXT)");
    }

    platform::CapturedRun run(const std::vector<std::string>& args, const fs::path& program = QV_QUORVANE_EXE,
                              platform::Environment env = {}) {
        platform::ProcessOptions options;
        options.argv.push_back(program.string());
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        // LOCALAPPDATA sends the program's logs and data to the temp folder, offscreen lets it run
        // without a display, and leak detection is turned off so leak reports cannot change the
        // exit code.
        options.extra_env = {{"LOCALAPPDATA", appdata.path().string()},
                             {"QT_QPA_PLATFORM", "offscreen"},
                             {"ASAN_OPTIONS", "detect_leaks=0"}};
        options.extra_env.merge(env);
        // The tests check timed_out before trusting the exit code.
        return platform::run_captured(options, 120s);
    }

    std::string log() const {
        // A missing log reads as empty, so the find checks fail instead of throwing.
        return fileio::read_file(appdata.path() / "Quorvane" / "komuta_debug.log").value_or("");
    }
    std::string diag() const { return fileio::read_file(appdata.path() / "Quorvane" / "diag.log").value_or(""); }

    // The program alone in a folder of its own (a packaged layout), with the files named beside it.
    fs::path lone_program(const std::vector<fs::path>& beside) {
        std::vector<fs::path> files{QV_QUORVANE_EXE};
        files.insert(files.end(), beside.begin(), beside.end());
        for (const fs::path& file : files) {
            std::error_code ec;
            // Links each file into the lone folder, copying it when linking fails. Only the named
            // files sit beside the program, so libraries and assets that would normally be found
            // next to it can be left out on purpose.
            fs::create_hard_link(file, lone.path() / file.filename(), ec);
            if (ec) fs::copy_file(file, lone.path() / file.filename());
        }
        return lone.path() / fs::path(QV_QUORVANE_EXE).filename();
    }

    test::TempDir appdata{"qv_globe_"};
    test::TempDir lone{"qv_globe_bin_"};
};

TEST_F(GlobeProcess, NoUsableSessionIdIsCodeTwo) {
    // Three ways to lack a session id: none given, a value that is not a number, and the flag with
    // no value at all; each must exit with 2.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--globe", "--embedded"}, {"--globe", "--session-id", "abc"}, {"--globe", "--session-id"}}) {
        const platform::CapturedRun result = run(args);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 2) << result.output;
        EXPECT_NE(log().find("] [ERROR] session-id verilmedi — Komuta Merkezi yalnızca bir tarama oturumuyla açılabilir.\n"),
                  std::string::npos)
            << log();
        // Its log is on the console too.
        EXPECT_NE(result.output.find("Quorvane Komuta Merkezi başlatıldı"), std::string::npos);
        // Every start begins with an empty log.
        EXPECT_EQ(log().find("Geçersiz session-id: abc") != std::string::npos, args.back() == "abc") << log();
    }
}

TEST_F(GlobeProcess, WithoutTheWebViewLibraryIsCodeOne) {
    // With only the program in its folder the web-view library cannot load, which exits with 1.
    const platform::CapturedRun result = run({"--globe", "--session-id", "3"}, lone_program({}));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(log().find("] [ERROR] Web görünüm bileşeni kurulu değil: cannot load "), std::string::npos) << log();
}

TEST_F(GlobeProcess, WithoutThePageIsCodeThree) {
    // The library is present but there is no assets folder, so the local server fails to find the
    // globe assets and the exit code is 3.
    const fs::path program = lone_program({fs::path(QV_QUORVANE_EXE).parent_path() / "libqv_webview.so"});
    const platform::CapturedRun result =
        run({"--globe", "--session-id", "3", "--db", (appdata / "bot.db").string()}, program);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 3) << result.output;
    EXPECT_NE(log().find("] [ERROR] Local server başlatılamadı: Globe assets bulunamadı: " +
                         (lone.path() / "assets" / "globe").string() + "\n"),
              std::string::npos)
        << log();
}

TEST_F(GlobeProcess, WithoutTheRuntimeIsCodeFourWithItsDiagLineAndTheLastSession) {
    // An empty folder as the engine library directory means no runtime is found, giving exit code
    // 4; of the two session ids given, the log shows the last one, 7.
    test::TempDir no_engine;
    const platform::CapturedRun result =
        run({"--globe", "--session-id", "5", "--session-id", "7", "--db", (appdata / "bot.db").string()},
            QV_QUORVANE_EXE, {{"QV_WEBENGINE_LIBDIR", no_engine.path().string()}});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 4) << result.output;
    EXPECT_NE(log().find("] [INFO ] Session modu: session_id=7, db=" + (appdata / "bot.db").string() + "\n"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("] [ERROR] Microsoft WebView2 Runtime kurulu değil — Komuta Merkezi açılamaz.\n"),
              std::string::npos);
    const std::string text = diag();
    // The diag line carries a timestamp, so its length is checked against a sample with a
    // timestamp of the same width, and then its fixed start and end are checked.
    ASSERT_EQ(text.size(), std::string("\n[WEBVIEW2] 2025-01-01 00:00:00 komuta: WebView2 yok (pv boş) → çıkış 4\n").size())
        << text;
    EXPECT_TRUE(text.starts_with("\n[WEBVIEW2] ")) << text;
    EXPECT_TRUE(text.ends_with(" komuta: WebView2 yok (pv boş) → çıkış 4\n")) << text;
    // The command center arms nothing of the windowed program.
    EXPECT_EQ(text.find("[FAULTHANDLER]"), std::string::npos);
}

}  // namespace
}  // namespace qv::komuta_merkezi

namespace qv::komuta_merkezi {
namespace {

// The web-view library itself, on a page of the test's own (offscreen: no WebGL needed): the bridge, the
// push, requests held to the page's origin, and the page's way back to the normal mode.
TEST_F(GlobeProcess, PageTalksThroughTheBridgeAndReachesNothingButItsOrigin) {
    fakes::LoopbackServer other;  // another origin on loopback: it must never be asked
    int asked = 0;
    other.server().Get(".*", [&asked](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content("x", "text/plain");
    });
    other.start();
    // The library is present, and the test writes its own page as the globe assets.
    const fs::path program = lone_program({fs::path(QV_QUORVANE_EXE).parent_path() / "libqv_webview.so"});
    // The page logs once on load. When setBusinesses receives the list, it logs the length, first
    // name and city, then asks to close after 300 ms. Its image, fetch and link all point at the
    // other origin.
    test::write_file(lone.path() / "assets" / "globe" / "globe.html", R"(<!DOCTYPE html><html><head>
<link rel="icon" href="data:,"><script>
window.QuorvaneGlobe = { setBusinesses: function (list) {
  QuorvaneBridge.log_info('got ' + list.length + ' ' + list[0].name + ' ' + list[0].city);
  setTimeout(function () { QuorvaneBridge.close_window(); }, 300);
  return true; } };
QuorvaneBridge.log_info('loaded');
</script></head><body>
<img src=")" + other.url("/image.png") + R"(">
<script>fetch(')" + other.url("/data.json") + R"(').catch(function () {});</script>
<a id="out" href=")" + other.url("/page.html") + R"(">out</a>
<script>document.getElementById('out').click();</script>
</body></html>)");
    {
        SQLite::Database db((appdata / "bot.db").string(), SQLite::OPEN_READWRITE);
        // One business in session 9; the page is expected to log Ankara as its city, the part of
        // this address before the country.
        db.exec("INSERT INTO businesses (session_id, title, address, latitude, longitude) "
                "VALUES (9, 'Çay Evi', 'Sokak 1, 06000 Çankaya, Ankara, Türkiye', 39.9, 32.8)");
    }
    const platform::CapturedRun result =
        run({"--globe", "--embedded", "--session-id", "9", "--db", (appdata / "bot.db").string()}, program);
    ASSERT_FALSE(result.timed_out) << log();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const std::string text = log();
    for (const std::string& line : std::vector<std::string>{
             "] [JS   ] JS: loaded\n", "] [JS   ] JS: got 1 Çay Evi Ankara\n", "] [INFO ] Push OK: 1 işletme\n",
          "] [INFO ] Globe penceresi JS isteğiyle kapatıldı (Normal Moda Dön)\n", "] [INFO ] WebView kapatıldı\n",
          "] [WARN ] Blocked request: " + other.url("/image.png") + "\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The navigation block is found without its level prefix or line end.
    EXPECT_NE(text.find("Blocked navigation: " + other.url("/page.html")), std::string::npos) << text;
    // No request of any kind reached the other server, including the fetch, whose block is not
    // looked for in the log.
    EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace qv::komuta_merkezi
