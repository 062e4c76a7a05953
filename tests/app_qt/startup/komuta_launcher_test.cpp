/*
 * Checks KomutaLauncher, which starts the command center as a child process, hides the owner
 * window after a delay and restores it when the child ends. It also checks how the launcher reacts
 * to the child's exit code and to the WebView2 runtime state with message boxes. The fixture
 * builds launchers whose child is a shell script, counts hide and restore calls, records opened
 * URLs, and shares a FakeWebView2 whose install state, bootstrapper path and result each test
 * sets. Ends collects the (generation, exit code) of each child_ended signal, and a generation
 * counts the launches. This is what lets a superseded child's end be told apart from the current
 * one.
 */
#include "app_qt/startup/komuta_launcher.h"

#include <signal.h>
#include <sys/wait.h>

#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/common/paths.h"
#include "app/db_manager/connection.h"
#include "app_qt/core/bridge.h"
#include "message_recorder.h"
#include "support/temp_dir.h"
#include "tests/app_qt/support/wait.h"

namespace qv::startup {
namespace {

// The atomics and the mutex are there because the launcher may query and install the runtime off
// the test thread; the install test below sees the launch happen only later. lines() returns a
// copy taken under the lock.
class FakeWebView2 final : public platform::webview2::Service {
public:
    std::atomic<bool> installed{true};
    std::optional<std::filesystem::path> bootstrapper;
    // The default result is a success whose text appears in the diag line "ok=True exit code 0".
    platform::webview2::BootstrapResult bootstrap_result{true, "exit code 0"};
    std::atomic<int> bootstraps{0};

    bool is_installed() override { return installed; }
    std::optional<std::filesystem::path> bootstrapper_path() override { return bootstrapper; }
    // A successful scripted result marks the runtime installed, so the launcher finds it present
    // when it checks again.
    platform::webview2::BootstrapResult run_bootstrapper() override {
        ++bootstraps;
        if (bootstrap_result.ok) installed = true;
        return bootstrap_result;
    }
    void log_diag(std::string_view line) noexcept override {
        std::lock_guard lock(mu_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }

private:
    std::mutex mu_;
    std::vector<std::string> lines_;
};

class KomutaLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        // The window is shown first, so isVisible reflects each hide and each restore.
        ui_kit::init_bridge();
        window_.show();
    }

    // A launcher whose command center is `sh -c <script>` (the session id is passed as $0).
    std::unique_ptr<KomutaLauncher> make(std::function<std::string()> script, int hide_delay_ms = 200) {
        KomutaLauncher::Options o;
        o.hide_window = [this] {
            ++hides_;
            window_.hide();
        };
        o.restore_window = [this] {
            ++restores_;
            window_.show();
        };
        o.session_id = [this] { return session_; };
        // script() is called again on each launch, which lets one launcher run different children.
        // The session id becomes $0 of the script.
        o.command = [script](std::int64_t id) {
            platform::ProcessOptions options;
            options.argv = {"/bin/sh", "-c", script(), std::to_string(id)};
            return options;
        };
        o.webview2 = webview2_;
        // Always online, and opening a URL only records it and reports success.
        o.online = [] { return true; };
        o.open_url = [this](const QString& url) {
            opened_ << url;
            return true;
        };
        o.hide_delay_ms = hide_delay_ms;
        return std::make_unique<KomutaLauncher>(&window_, std::move(o));
    }

    QWidget window_;
    int hides_ = 0;
    int restores_ = 0;
    // Launches use session 42 unless a test clears it.
    std::optional<std::int64_t> session_ = 42;
    QStringList opened_;
    std::shared_ptr<FakeWebView2> webview2_ = std::make_shared<FakeWebView2>();
};

// Every end the launcher reports: (generation, exit code).
struct Ends {
    explicit Ends(KomutaLauncher& launcher) {
        QObject::connect(&launcher, &KomutaLauncher::child_ended, [this](int gen, int rc) { seen.emplace_back(gen, rc); });
    }
    int count() const { return static_cast<int>(seen.size()); }
    // at() throws on an index that has not been seen yet.
    std::pair<int, int> at(int i) const { return seen.at(static_cast<std::size_t>(i)); }
    std::vector<std::pair<int, int>> seen;
};

std::function<std::string()> script(std::string text) {
    return [text] { return text; };
}

// Waits until the launched child has ended without running this thread's events, so that no timer of the
// launcher fires meanwhile.
bool ended_holding_events(const KomutaLauncher& launcher) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls running_pid every 5 ms and gives up, returning false, after 60 seconds.
    while (launcher.running_pid()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(GlobeCommand, ProgramThenTheGlobeSwitches) {
    // The expected argv is the program, the switches, the session id as text and the database
    // path. The working directory is the bundle directory.
    const auto options = globe_command({"/opt/qv/Quorvane"}, 17);
    EXPECT_EQ(options.argv, (std::vector<std::string>{"/opt/qv/Quorvane", "--globe", "--embedded", "--session-id",
                                                      "17", "--db", db_manager::DB_PATH().string()}));
    EXPECT_EQ(options.working_dir, paths::bundle_dir());
}

TEST_F(KomutaLaunch, ChildEndingBeforeTheDelayNeverHidesTheWindow) {
    auto launcher = make(script("exit 3"));
    Ends ended(*launcher);
    launcher->open();
    // However slowly the child starts and ends, it is gone before the hide delay is looked at.
    ASSERT_TRUE(ended_holding_events(*launcher));
    ASSERT_TRUE(test::wait_until([&] { return ended.count() == 1; }));
    // The predicate is never true, so this only runs events for 400 ms, past the delay.
    test::wait_until([] { return false; }, 400);  // past the hide delay
    EXPECT_EQ(ended.at(0).second, 3);
    EXPECT_EQ(hides_, 0);
    // A child that ended early still triggers one restore, even though nothing was hidden.
    EXPECT_EQ(restores_, 1);
    EXPECT_TRUE(window_.isVisible());
}

TEST_F(KomutaLaunch, LongRunningChildHidesTheWindowUntilItEnds) {
    // The child runs until the test has seen the window hidden.
    qv::test::TempDir dir;
    const std::string release = (dir / "release").string();
    // The child loops until the release file exists, so it outlives the hide delay for as long as
    // the test needs.
    auto launcher = make(script("while [ ! -e '" + release + "' ]; do sleep 0.02; done; exit 0"));
    Ends ended(*launcher);
    launcher->open();
    ASSERT_TRUE(test::wait_until([&] { return hides_ == 1; }));
    EXPECT_FALSE(window_.isVisible());
    EXPECT_EQ(restores_, 0);
    qv::test::write_file(release, "");
    ASSERT_TRUE(test::wait_until([&] { return ended.count() == 1; }));
    EXPECT_EQ(restores_, 1);
    EXPECT_TRUE(window_.isVisible());
}

TEST_F(KomutaLaunch, SecondLaunchEndsTheFirstWhoseEndRestoresNothing) {
    auto launcher = make(script("sleep 30"));
    Ends ended(*launcher);
    launcher->open();
    const auto first = launcher->running_pid();
    ASSERT_TRUE(first);
    // A second open kills the first child and starts a new one; the first ends with -SIGKILL,
    // recorded under generation 1.
    launcher->open();
    const auto second = launcher->running_pid();
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(launcher->generation(), 2);
    ASSERT_TRUE(test::wait_until([&] { return ended.count() == 1; }));
    EXPECT_EQ(ended.at(0).first, 1);
    EXPECT_EQ(ended.at(0).second, -SIGKILL);
    ASSERT_TRUE(test::wait_until([&] { return hides_ == 1; }));
    // The hide comes from the second launch, and the killed first launch restores nothing.
    EXPECT_EQ(restores_, 0);  // the superseded launch brings nothing back

    launcher->kill();
    // kill() clears running_pid at once, and the end of this current launch then restores the
    // window once.
    EXPECT_FALSE(launcher->running_pid());
    ASSERT_TRUE(test::wait_until([&] { return ended.count() == 2; }));
    EXPECT_EQ(restores_, 1);
}

TEST_F(KomutaLaunch, CommandCenterOutlivesTheLauncher) {
    auto launcher = make(script("sleep 30"));
    launcher->open();
    const auto pid = launcher->running_pid();
    ASSERT_TRUE(pid);
    // Destroying the launcher leaves the child running, and kill(pid, 0) returning 0 shows the
    // process still exists. The test then kills and reaps the child itself.
    launcher.reset();
    test::drain_events();
    EXPECT_EQ(::kill(*pid, 0), 0);
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
}

TEST_F(KomutaLaunch, RuntimeMissingExitOffersTheInstallation) {
    auto launcher = make(script("exit 4"));
    test::MessageRecorder boxes(false);
    launcher->open();  // installed at the start; the command center finds it missing
    // The runtime is marked missing only after the start, so the launcher sees it missing when it
    // handles exit code 4.
    webview2_->installed = false;
    ASSERT_TRUE(test::wait_until([&] { return boxes.count() == 1; }));
    EXPECT_EQ(boxes.summary(), QStringList{"confirm | Komuta Merkezi | Komuta Merkezi için Microsoft WebView2 bileşeni "
                                           "gerekli. Kurmak ister misiniz?"});
    // Both the exit code and the missing-runtime decision are written to the diag log.
    EXPECT_EQ(webview2_->lines(), (std::vector<std::string>{"shell: globe çıkış kodu 4",
                                                             "shell: WebView2 yok — kullanıcıya soruluyor"}));
    EXPECT_EQ(restores_, 1);
}

TEST_F(KomutaLaunch, RuntimeFailedExitOffersTheRepairPage) {
    auto launcher = make(script("exit 5"));
    test::MessageRecorder boxes(true);
    launcher->open();
    ASSERT_TRUE(test::wait_until([&] { return boxes.count() == 1; }));
    test::drain_events();
    EXPECT_EQ(boxes.summary(),
              QStringList{"confirm | Komuta Merkezi | Microsoft WebView2 bileşeni başlatılamadı, bu yüzden Komuta "
                          "Merkezi açılamadı. WebView2'yi onarmanız veya yeniden kurmanız gerekiyor (Ayarlar → "
                          "Uygulamalar → \"Microsoft Edge WebView2 Runtime\" → Değiştir → Onar).\n\nMicrosoft'un "
                          "resmî WebView2 sayfası açılsın mı?"});
    // Answering the repair prompt with true opens the download page, and exit 5 writes only the
    // exit-code line.
    EXPECT_EQ(opened_, QStringList{QString::fromUtf8(platform::webview2::DOWNLOAD_PAGE.data())});
    EXPECT_EQ(webview2_->lines(), std::vector<std::string>{"shell: globe çıkış kodu 5"});
}

TEST_F(KomutaLaunch, SupersededLaunchDoesNotReactToItsExitCode) {
    std::atomic<int> launches{0};
    // The first launch exits 5 after 0.3 seconds, but the second open supersedes it first. Its end
    // is still reported, yet it raises no box.
    auto launcher = make([&launches] { return ++launches == 1 ? std::string("sleep 0.3; exit 5") : "sleep 30"; });
    test::MessageRecorder boxes(true);
    Ends ended(*launcher);
    launcher->open();
    launcher->open();
    ASSERT_TRUE(test::wait_until([&] { return ended.count() == 1; }));
    test::drain_events();
    EXPECT_EQ(boxes.count(), 0u);
    launcher->kill();
}

TEST_F(KomutaLaunch, NoSessionWarnsAndStartsNothing) {
    session_.reset();
    auto launcher = make(script("exit 0"));
    test::MessageRecorder boxes;
    launcher->open();
    EXPECT_EQ(boxes.summary(),
              QStringList{"warn | Komuta Merkezi | Komuta Merkezi sadece veri çekme işlemi başladıktan sonra "
                          "açılabilir.\n\nÖnce \"Veri Toplama\" sekmesinden bir tarama başlatın, ardından\nburadan "
                          "canlı 3D görselleştirmeyi izleyebilirsiniz."});
    // With no session, no launch is made, so generation stays 0 and no process exists.
    EXPECT_EQ(launcher->generation(), 0);
    EXPECT_FALSE(launcher->running_pid());
}

TEST_F(KomutaLaunch, StartFailureIsReported) {
    KomutaLauncher::Options o;
    o.session_id = [] { return std::optional<std::int64_t>(1); };
    o.command = [](std::int64_t) {
        platform::ProcessOptions options;
        // The program path does not exist, so the start fails and one error box names the path.
        options.argv = {"/nonexistent/Quorvane"};
        return options;
    };
    o.webview2 = webview2_;
    KomutaLauncher launcher(&window_, o);
    test::MessageRecorder boxes;
    launcher.open();
    const auto summary = boxes.summary();
    ASSERT_EQ(summary.size(), 1);
    EXPECT_TRUE(summary[0].startsWith("error | Komuta Merkezi | Globe başlatılamadı:\n")) << summary[0].toStdString();
    EXPECT_TRUE(summary[0].contains("/nonexistent/Quorvane"));
}

TEST_F(KomutaLaunch, MissingRuntimeWithoutBootstrapperOpensTheDownloadPage) {
    webview2_->installed = false;
    auto launcher = make(script("exit 0"));
    test::MessageRecorder boxes(true);
    launcher->open();
    const auto summary = boxes.summary();
    // The first box is the runtime prompt; with no bootstrapper, the second box points the user to
    // the download page. No launch happens.
    ASSERT_EQ(summary.size(), 2);
    EXPECT_EQ(summary[1], "info | Komuta Merkezi | WebView2 kurulum dosyası pakette bulunamadı. Microsoft'un resmî "
                          "indirme sayfası açılıyor; \"Evergreen Bootstrapper\"ı kurduktan sonra Komuta Merkezi'ni "
                          "yeniden açın.");
    EXPECT_EQ(opened_.size(), 1);
    EXPECT_EQ(launcher->generation(), 0);
}

TEST_F(KomutaLaunch, OfflineRefusesTheInstallation) {
    webview2_->installed = false;
    webview2_->bootstrapper = "/redist/MicrosoftEdgeWebview2Setup.exe";
    test::MessageRecorder boxes(true);
    KomutaLauncher::Options o;
    o.session_id = [] { return std::optional<std::int64_t>(1); };
    o.webview2 = webview2_;
    o.online = [] { return false; };
    KomutaLauncher offline(&window_, o);
    offline.open();
    const auto summary = boxes.summary();
    ASSERT_EQ(summary.size(), 2);
    // A bootstrapper is present, but offline the launcher refuses before running it, so bootstraps
    // stays 0.
    EXPECT_TRUE(summary[1].startsWith("error | Bağlantı Hatası | WebView2 kurulumu için internet bağlantısı gerekli"));
    EXPECT_EQ(webview2_->bootstraps, 0);
}

TEST_F(KomutaLaunch, SuccessfulInstallationOpensTheCommandCenter) {
    webview2_->installed = false;
    webview2_->bootstrapper = "/redist/MicrosoftEdgeWebview2Setup.exe";
    auto launcher = make(script("sleep 30"));
    test::MessageRecorder boxes(true);
    launcher->open();
    // open() returns before the background install finishes, so no launch exists yet. Once the
    // fake marks the runtime installed, the launch follows as generation 1.
    EXPECT_EQ(launcher->generation(), 0);
    ASSERT_TRUE(test::wait_until([&] { return launcher->running_pid().has_value(); }));
    EXPECT_EQ(launcher->generation(), 1);
    EXPECT_EQ(boxes.summary().at(1), "info | Komuta Merkezi | WebView2 arka planda kuruluyor (1-3 dakika). Bitince "
                                     "Komuta Merkezi açılacak.");
    EXPECT_EQ(webview2_->lines().back(), "shell: bootstrapper sonucu ok=True exit code 0");
    launcher->kill();
}

TEST_F(KomutaLaunch, FailedInstallationShowsTheDetail) {
    webview2_->installed = false;
    webview2_->bootstrapper = "/redist/MicrosoftEdgeWebview2Setup.exe";
    // A failed install shows its detail in parentheses as a third box, and no launch follows.
    webview2_->bootstrap_result = {false, "timeout"};
    auto launcher = make(script("exit 0"));
    test::MessageRecorder boxes(true);
    launcher->open();
    ASSERT_TRUE(test::wait_until([&] { return boxes.count() == 3; }));
    EXPECT_EQ(boxes.summary().at(2), "error | Komuta Merkezi | WebView2 kurulamadı. Komuta Merkezi dışındaki tüm "
                                     "özellikler normal çalışır; daha sonra yeniden deneyebilirsiniz.\n\n(timeout)");
    EXPECT_EQ(webview2_->lines().back(), "shell: bootstrapper sonucu ok=False timeout");
    EXPECT_EQ(launcher->generation(), 0);
}

}  // namespace
}  // namespace qv::startup
