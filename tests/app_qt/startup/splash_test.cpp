/*
 * Tests the start-up checks by running splash_steps against fakes and a RecordingView that turns
 * each view call into one string. Each run's event list is compared whole with fixed sequences
 * joined together. StepsRun bundles the fakes, the view, a MessageRecorder that answers every box,
 * and SplashDeps from fake_deps; tests change deps before go(). Further tests cover
 * install_percent, the SplashWindow text rules, the pixmap fallbacks, and run_splash_checks
 * running the checks on a worker thread.
 */
#include "app_qt/startup/splash.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "app/common/threads.h"
#include "app_qt/core/bridge.h"
#include "message_recorder.h"
#include "support/temp_dir.h"

namespace qv::startup {
namespace {

// Keeps every call as one line: "step <text> | <info>", "<pct> <log>", "done <text>", "hide", ...
class RecordingView final : public SplashView {
public:
    void set_step(const QString& step, const QString& info) override { add("step " + step + " | " + info); }
    void set_progress(double pct, const QString& log) override {
        // An empty log adds no trailing blank, so set_progress(0, "") records just "0", as the
        // expected lists show.
        add(QString::number(pct) + (log.isEmpty() ? QString() : " " + log));
    }
    void set_done(const QString& text) override { add("done " + text); }
    void hide() override { add("hide"); }
    void show() override { add("show"); }
    void close() override { add("close"); }

    QStringList events() const {
        std::lock_guard lock(mu_);
        return events_;
    }

private:
    // add() and events() take the same lock, so a copy is never taken in the middle of an append.
    void add(const QString& line) {
        std::lock_guard lock(mu_);
        events_ << line;
    }
    mutable std::mutex mu_;
    QStringList events_;
};

// Filled by the lambdas of fake_deps. opened holds the URLs, logged holds lines as "code  msg",
// and fetches counts the version fetches.
struct Fakes {
    std::vector<std::string> opened;
    std::vector<std::string> logged;
    int fetches = 0;
};

// Every check passes: the engine file is fine, the browser is ready, the machine is online, and
// the vendor reports 7.0.4, which equals deps.version, so a default run ends with "Versiyon
// güncel". The lambdas capture fakes by reference, so fakes must outlive the returned deps.
SplashDeps fake_deps(Fakes& fakes) {
    SplashDeps deps;
    deps.engine_path = "/opt/qv/bin/mapsvc.dat";
    deps.engine_ok = [](const std::filesystem::path&) { return true; };
    deps.browser_ready = [] { return true; };
    deps.ensure_browser = [](const browser_setup::StatusFn&) { return browser_setup::EnsureResult{true, "ok"}; };
    deps.log = [&fakes](std::string_view code, std::string_view msg) {
        fakes.logged.push_back(std::string(code) + "  " + std::string(msg));
    };
    // With chrome_found false, the browser step of a default run shows 65 ("65 Tarayıcı
    // hazırlanıyor" in kBrowserAndVersionStart).
    deps.chrome_found = [] { return false; };
    deps.online = [] { return true; };
    deps.fetch_version = [&fakes] {
        ++fakes.fetches;
        return read_version_reply(R"({"success": true, "latest_version": "7.0.4"})");
    };
    deps.open_url = [&fakes](const std::string& url) {
        fakes.opened.push_back(url);
        return true;
    };
    // sleep is a no-op, so no test waits in real time.
    deps.sleep = [](std::chrono::milliseconds) {};
    deps.version = "7.0.4";
    return deps;
}

// The body is copied into the lambda, so the char pointer does not need to outlive the returned
// function.
std::function<VersionReply()> replying(const char* body) {
    return [text = std::string(body)] { return read_version_reply(text); };
}

// One run of the checks with fakes: `answer` answers every box, `reply` is the vendor's reply body.
struct StepsRun {
    // Members are built in declaration order. fakes therefore exists before fake_deps captures it,
    // and the box hook is installed before go() can ask anything.
    explicit StepsRun(bool answer = false, const char* reply = nullptr) : boxes(answer), deps(fake_deps(fakes)) {
        // A null reply keeps the default 7.0.4 answer from fake_deps.
        if (reply) deps.fetch_version = replying(reply);
    }
    SplashOutcome go() { return splash_steps(view, deps); }

    Fakes fakes;
    RecordingView view;
    test::MessageRecorder boxes;
    SplashDeps deps;
};

// View calls from the start through the engine-file step. A missing engine ends with close right
// after these.
const QStringList kUpToEngine = {
    "0 Başlatılıyor…",
    "step Gereksinimler kontrol ediliyor… | Bileşenler doğrulanıyor",
    "0",
    "20 Tüm bileşenler mevcut",
    "step Bileşenler hazırlanıyor… | Program dosyaları doğrulanıyor",
};
// View calls from the engine passing at 60, through the browser step, to the start of the version
// step at 85. The version result line, such as 90, follows.
const QStringList kBrowserAndVersionStart = {
    "60 Hazır",
    "step Bileşenler hazırlanıyor… | Tarayıcı bileşenleri doğrulanıyor",
    "60",
    "65 Tarayıcı hazırlanıyor",
    "85 Tarayıcı hazır",
    "step Versiyon kontrol ediliyor… | quorvane.app v7.0.4",
    "85",
};
// The closing view calls of a run that goes on normally.
const QStringList kFinish = {
    "92 Veritabanı hazırlanıyor", "98 Arayüz yükleniyor", "done Her şey hazır, uygulama açılıyor…", "close",
};

QStringList join(std::initializer_list<QStringList> parts) {
    QStringList out;
    for (const auto& part : parts) out << part;
    return out;
}

TEST(SplashSteps, UpToDateStartShowsEveryStepInOrder) {
    StepsRun run;
    EXPECT_EQ(run.go(), SplashOutcome::go_on);
    // An up-to-date run asks nothing.
    EXPECT_EQ(run.view.events(), join({kUpToEngine, kBrowserAndVersionStart, {"90 Versiyon güncel"}, kFinish}));
    EXPECT_EQ(run.boxes.count(), 0u);
}

TEST(SplashSteps, MissingEngineStopsWithAnErrorAndNoDownload) {
    StepsRun run;
    run.deps.engine_ok = [](const std::filesystem::path&) { return false; };
    const auto outcome = run.go();
    EXPECT_EQ(outcome, SplashOutcome::engine_missing);
    EXPECT_NE(splash_exit_code(outcome), 0);
    // There is no done line and no hide/show: after the engine step line, the run goes straight to
    // close.
    EXPECT_EQ(run.view.events(), join({kUpToEngine, {"close"}}));
    EXPECT_EQ(run.fakes.logged, std::vector<std::string>{"ERR_ENGINE_MISSING  /opt/qv/bin/mapsvc.dat eksik/bozuk (splash)"});
    EXPECT_EQ(run.boxes.summary(),
              QStringList{"error | Tarama Bileşenleri Eksik | Tarama bileşenlerinden biri eksik veya bozuk (antivirüs "
                          "karantinaya almış olabilir). Lütfen programı yeniden kurun."});
    // A fetch count of 0 shows the version check never runs after the engine fails.
    EXPECT_EQ(run.fakes.fetches, 0);
}

TEST(SplashSteps, OfflineWarnsOnceAndStartsOffline) {
    StepsRun run;
    run.deps.online = [] { return false; };
    EXPECT_EQ(run.go(), SplashOutcome::go_on);
    // Offline, the run skips the version fetch and goes to 90 and then to 98 "Çevrimdışı mod". The
    // warning is bracketed by hide and show.
    EXPECT_EQ(run.view.events(),
              join({kUpToEngine, kBrowserAndVersionStart,
                    {"90 İnternet bağlantısı bulunamadı", "hide", "show", "98 Çevrimdışı mod",
                     "done Her şey hazır, uygulama açılıyor…", "close"}}));
    EXPECT_EQ(run.boxes.summary(),
              QStringList{"warn | İnternet Bağlantısı | İnternet bağlantısı bulunamadı!\n\nUygulama çevrimdışı modda "
                          "başlatılacak.\nVeri çekme, WhatsApp ve E-posta gibi özellikler\niçin internet bağlantısı "
                          "gereklidir."});
    // Being offline means no fetch at all.
    EXPECT_EQ(run.fakes.fetches, 0);
}

const char* kNewerWithUrl =
    R"({"success": true, "latest_version": "7.1.0", "changelog": "Daha hızlı tarama", "download_url": "https://vendor.example/indir"})";
const QString kOffer =
    "confirm | Güncelleme Mevcut | Yeni versiyon mevcut: v7.1.0\nMevcut versiyon: v7.0.4\n\nDeğişiklikler:\n"
    "Daha hızlı tarama\n\nŞimdi güncellemek ister misiniz?";

TEST(SplashSteps, DeclinedUpdateGoesOn) {
    StepsRun run(false, kNewerWithUrl);
    EXPECT_EQ(run.go(), SplashOutcome::go_on);
    // A declined offer shows the window again and then finishes the normal way, from 92 on.
    EXPECT_EQ(run.view.events(), join({kUpToEngine, kBrowserAndVersionStart,
                                   {"90 Yeni versiyon mevcut: v7.1.0", "hide", "show"}, kFinish}));
    EXPECT_EQ(run.boxes.summary(), QStringList{kOffer});
    EXPECT_TRUE(run.fakes.opened.empty());
}

TEST(SplashSteps, AcceptedUpdateOpensTheDownloadAndStops) {
    StepsRun run(true, kNewerWithUrl);
    const auto outcome = run.go();
    EXPECT_EQ(outcome, SplashOutcome::update_accepted);
    EXPECT_EQ(splash_exit_code(outcome), 0);
    // An accepted offer hides the window and closes it, with no show and no done line.
    EXPECT_EQ(run.view.events(),
              join({kUpToEngine, kBrowserAndVersionStart, {"90 Yeni versiyon mevcut: v7.1.0", "hide", "close"}}));
    EXPECT_EQ(run.fakes.opened, std::vector<std::string>{"https://vendor.example/indir"});
}

TEST(SplashSteps, AcceptedUpdateWithoutAUsableAddressGoesOn) {
    // Each body offers a newer version 8, but with no address, an empty one or a file: one.
    // Accepting must open nothing, and the run still asks once, shows the window again and ends
    // with close.
    for (const char* body : {R"({"success": true, "latest_version": "8"})",
                             R"({"success": true, "latest_version": "8", "download_url": ""})",
                             R"({"success": true, "latest_version": "8", "download_url": "file:///tmp/x.exe"})"}) {
        StepsRun run(true, body);
        EXPECT_EQ(run.go(), SplashOutcome::go_on) << body;
        EXPECT_TRUE(run.fakes.opened.empty()) << body;
        EXPECT_EQ(run.boxes.count(), 1u) << body;
        EXPECT_TRUE(run.view.events().contains("show")) << body;
        EXPECT_EQ(run.view.events().back(), "close") << body;
    }
}

TEST(SplashSteps, UnusableRepliesShowNothing) {
    for (const char* body : {R"({"success": false, "latest_version": "9"})", "[1]", "<html>",
                             R"({"success": true, "latest_version": "v7.0.4.0"})"}) {
        StepsRun run(true, body);
        EXPECT_EQ(run.go(), SplashOutcome::go_on) << body;
        EXPECT_EQ(run.boxes.count(), 0u) << body;
        const bool current = std::string(body).find("v7.0.4.0") != std::string::npos;
        EXPECT_EQ(run.view.events(), join({kUpToEngine, kBrowserAndVersionStart,
                                       current ? QStringList{"90 Versiyon güncel"} : QStringList{}, kFinish}))
            << body;
    }
}

TEST(SplashSteps, AFailingVersionCheckCountsAsPassed) {
    StepsRun run;
    // A throwing fetch is absorbed: there is no 90 line, and the run goes on to kFinish.
    run.deps.fetch_version = []() -> VersionReply { throw std::runtime_error("boom"); };
    EXPECT_EQ(run.go(), SplashOutcome::go_on);
    EXPECT_EQ(run.view.events(), join({kUpToEngine, kBrowserAndVersionStart, kFinish}));
}

TEST(SplashSteps, InstallerProgressMapsIntoTheBar) {
    StepsRun run;
    run.deps.chrome_found = [] { return true; };
    run.deps.browser_ready = [] { return false; };
    run.deps.ensure_browser = [](const browser_setup::StatusFn& status) {
        status("📦  Yerel paket açılıyor");
        status("⬇️  Bileşenler indiriliyor… %0");
        status("⬇️  Bileşenler indiriliyor… %50");
        status("⬇️  Bileşenler indiriliyor… %100");
        // A percent above 100 stays at 84. The over-long text is expected cut to its first 64
        // characters.
        status("⬇️  %250 " + std::string(80, 'x'));
        return browser_setup::EnsureResult{false, "no space"};
    };
    run.go();
    const QStringList events = run.view.events();
    const auto from = events.indexOf("85 Tarayıcı hazır");
    ASSERT_GE(from, 0);
    // With these deps, the line before "85 Tarayıcı hazır" reads 75, not the 65 of a default run.
    EXPECT_EQ(events.at(from - 1), "75 Tarayıcı hazırlanıyor");
    EXPECT_EQ(events.mid(from + 1, 7),
              (QStringList{"step Tarayıcı bileşenleri hazırlanıyor… | Bir kereye mahsus — birkaç dakika sürebilir",
                           "70 📦  Yerel paket açılıyor", "65 ⬇️  Bileşenler indiriliyor… %0",
                           "74 ⬇️  Bileşenler indiriliyor… %50", "84 ⬇️  Bileşenler indiriliyor… %100",
                           "84 " + QString::fromStdString("⬇️  %250 " + std::string(80, 'x')).left(64),
                           "84 Tarayıcı bileşenleri hazırlanamadı"}));
}

// Text without a usable percent maps to 70; this includes "% 40" with a blank and a bare "%".
// Otherwise the results fit 65 plus the percent times 19/100, rounded down: %6 gives 66, %50 gives
// 74 and %99 gives 83. The result is capped at 84, an overflowing number included. In "a %12 b
// %90" only the first number counts, giving 67.
TEST(SplashSteps, InstallPercentTable) {
    const std::pair<const char*, int> cases[] = {
        {"indiriliyor", 70}, {"% 40", 70}, {"%", 70}, {"%0", 65}, {"%5", 65}, {"%6", 66},
        {"%99", 83},         {"%100", 84}, {"%1000", 84}, {"a %12 b %90", 67}, {"%99999999999999", 84},
    };
    for (const auto& [text, pct] : cases) EXPECT_EQ(install_percent(QString::fromUtf8(text)), pct) << text;
}

// ---- the window ----

TEST(SplashWindowTest, ProgressTextsFollowTheRules) {
    SplashWindow window;
    EXPECT_EQ(window.step_text(), "Başlatılıyor…");
    EXPECT_EQ(window.percent_text(), "0%");
    window.set_progress(42.7, "🚀  " + QString(80, 'a'));
    // The shown percent is cut down to a whole number (42.7 shows as 42%), while fraction keeps
    // 0.427.
    EXPECT_EQ(window.percent_text(), "42%");
    EXPECT_DOUBLE_EQ(window.fraction(), 0.427);
    EXPECT_EQ(window.log_text(), QString(62, 'a'));  // 65 characters, less the emoji and the blanks
    window.set_progress(50);
    EXPECT_EQ(window.log_text(), QString(62, 'a'));  // an empty log leaves the text
    // Values above 100 are clamped to 100; negative values and NaN show as 0.
    window.set_progress(150, "x");
    EXPECT_EQ(window.percent_text(), "100%");
    EXPECT_DOUBLE_EQ(window.fraction(), 1.0);
    window.set_progress(-5);
    EXPECT_EQ(window.percent_text(), "0%");
    EXPECT_DOUBLE_EQ(window.fraction(), 0.0);
    window.set_progress(std::nan(""));
    EXPECT_EQ(window.percent_text(), "0%");
    // The leading emoji is dropped from the step text, which is only compared after trimming.
    window.set_step("✅ Tamam", "ℹ️ bilgi");
    EXPECT_EQ(window.step_text().trimmed(), "Tamam");
    // set_done without text shows "Hazır", fills the bar and clears the log.
    window.set_done();
    EXPECT_EQ(window.step_text(), "Hazır");
    EXPECT_EQ(window.percent_text(), "100%");
    EXPECT_EQ(window.log_text(), "");
}

TEST(SplashImages, FallbackWithoutPicturesAndDeviceScale) {
    // A missing picture still gives a pixmap scaled by the device ratio: 250x380 at 2.0 gives
    // 500x760 pixels with ratio 2.0. A missing logo gives no value.
    const QPixmap cover = cover_pixmap("/nonexistent/splash.jpg", 250, 380, 2.0);
    EXPECT_EQ(cover.size(), QSize(500, 760));
    EXPECT_DOUBLE_EQ(cover.devicePixelRatio(), 2.0);
    EXPECT_FALSE(logo_pixmap("/nonexistent/logo.png", 32).has_value());

    qv::test::TempDir dir;
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    const QString path = QString::fromStdString((dir / "wide.png").string());
    ASSERT_TRUE(wide.save(path));
    // The 400x100 red image is expected to cover the whole 250x380 area, so its centre pixel at
    // (125, 190) is red.
    const QPixmap covered = cover_pixmap(path, 250, 380, 1.0);
    EXPECT_EQ(covered.size(), QSize(250, 380));
    EXPECT_EQ(covered.toImage().pixelColor(125, 190), QColor(Qt::red));
    // The logo height is 32 × 1.5 = 48, and the 4:1 image keeps its aspect ratio, so the width is
    // 192.
    const auto logo = logo_pixmap(path, 32, 1.5);
    ASSERT_TRUE(logo.has_value());
    EXPECT_EQ(logo->height(), 48);
    EXPECT_EQ(logo->width(), 192);
}

// ---- the whole run, with the checks on their worker ----

TEST(RunSplash, ChecksRunOnTheirWorkerAndBoxesReachTheGuiThread) {
    ui_kit::init_bridge();
    Fakes fakes;
    test::MessageRecorder boxes;
    auto deps = fake_deps(fakes);
    deps.online = [] { return false; };
    std::string worker_name;
    // The check passes only off the GUI thread, so go_on together with the recorded name shows the
    // checks ran on the qv-splash worker. Being offline raises one warning box, which the hook
    // still records.
    deps.engine_ok = [&worker_name](const std::filesystem::path&) {
        worker_name = qv::current_thread_name();
        return !ui_kit::is_gui_thread();
    };
    EXPECT_EQ(run_splash_checks(deps), SplashOutcome::go_on);
    EXPECT_EQ(worker_name, "qv-splash");
    EXPECT_EQ(boxes.count(), 1u);
    // No SplashWindow may remain among the top-level widgets after the run.
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_EQ(qobject_cast<SplashWindow*>(w), nullptr);
}

TEST(RunSplash, AFailingStepStillLetsTheProgramStart) {
    ui_kit::init_bridge();
    Fakes fakes;
    auto deps = fake_deps(fakes);
    // A throwing engine check still lets the program start. quitOnLastWindowClosed must be back to
    // its earlier value afterwards.
    deps.engine_ok = [](const std::filesystem::path&) -> bool { throw std::runtime_error("disk gone"); };
    const bool before = QGuiApplication::quitOnLastWindowClosed();
    EXPECT_EQ(run_splash_checks(deps), SplashOutcome::go_on);
    EXPECT_EQ(QGuiApplication::quitOnLastWindowClosed(), before);
}

}  // namespace
}  // namespace qv::startup
