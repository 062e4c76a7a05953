// The program as built: start-up, the command-center switch, the fault handler and a failing start.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/paths.h"
#include "app/platform/process.h"
#include "app_qt/shell/crash_hooks.h"
#include "qv_test_paths.h"
#include "support/temp_dir.h"
#include "support/text.h"

namespace qv::shell {
namespace {

using test::count_of;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::string(QV_QUORVANE_EXE).empty()) GTEST_SKIP() << "the program is not built";
    }

    platform::CapturedRun run(const std::vector<std::string>& args) {
        platform::ProcessOptions options;
        options.argv.push_back(QV_QUORVANE_EXE);
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.extra_env = {{"LOCALAPPDATA", appdata.path().string()},
                             {"QT_QPA_PLATFORM", "offscreen"},
                             {"QV_QUIT_AFTER_SHOW", "1"}};
        return platform::run_captured(options, 120s);
    }

    std::string diag() const {
        const fs::path log = appdata.path() / "Quorvane" / "diag.log";
        return fs::exists(log) ? test::read_file(log) : std::string();
    }

    test::TempDir appdata{"qv_program_"};
};

TEST_F(ProgramTest, EveryStartReachesTheWindowAndArmsTheFaultHandlerOnce) {
    for (int start = 1; start <= 2; ++start) {
        const platform::CapturedRun result = run({});
        ASSERT_FALSE(result.timed_out) << result.output;
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_EQ(count_of(diag(), "\n[FAULTHANDLER] "), start);
    }
    // The store was made by the window, and every tab (scraping, WhatsApp, e-mail) builds: no page left a
    // build failure's block.
    EXPECT_TRUE(fs::exists(appdata.path() / "Quorvane" / "data" / "bot.db"));
    EXPECT_EQ(count_of(diag(), "[PAGE_BUILD]"), 0);
}

TEST_F(ProgramTest, GlobeAnywhereRunsOnlyTheCommandCenterEntry) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--globe"}, {"--embedded", "--globe", "--session-id", "x"}, {"x", "y", "--globe"}}) {
        const platform::CapturedRun result = run(args);
        ASSERT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 2) << result.output;  // no usable session id
        EXPECT_EQ(diag().find("[FAULTHANDLER]"), std::string::npos);
        EXPECT_FALSE(fs::exists(appdata.path() / "Quorvane" / "data" / "bot.db"));
    }
}

TEST_F(ProgramTest, FailingStoreEndsTheStartWithCriticalErrorAndCodeOne) {
    // A file where the data folder belongs: the store cannot be created.
    test::write_file(appdata.path() / "Quorvane" / "data", "not a folder");
    const platform::CapturedRun result = run({});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find("Kritik Hata"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Uygulama başlatılırken hata oluştu."), std::string::npos);
    // The failure text, as printed, follows the arming line in diag.log without a block header.
    const std::string details = "Ayrıntılar diag.log dosyasına kaydedildi.\n";
    const std::size_t at = result.output.find(details);
    ASSERT_NE(at, std::string::npos);
    std::string failure = result.output.substr(at + details.size());
    failure = failure.substr(0, failure.find('\n'));
    ASSERT_FALSE(failure.empty());
    const std::string log = diag();
    const std::size_t armed = log.find("[FAULTHANDLER]");
    ASSERT_NE(armed, std::string::npos);
    EXPECT_NE(log.find("\n" + failure + "\n", armed), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "[PAGE_BUILD]"), 0);
}

// The death test's child runs the test body again in a fresh process: the folder is handed over through
// the environment so that parent and child share it.
constexpr const char* kCrashDirEnv = "QV_CRASH_TEST_DIR";

[[noreturn]] void crash() {
    volatile std::uintptr_t address = 16;  // not null: the sanitizers let the access through to the fault
    *reinterpret_cast<volatile int*>(address) = 1;
    std::abort();
}

TEST(CrashHooksDeathTest, FaultDumpFollowsTheArmingLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<test::TempDir> owned;
    std::string dir = std::getenv(kCrashDirEnv) ? std::getenv(kCrashDirEnv) : "";
    if (dir.empty()) {
        owned = std::make_unique<test::TempDir>("qv_crash_");
        dir = owned->path().string();
    }
    const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    ::setenv(kCrashDirEnv, dir.c_str(), 1);
    // The sanitizer's own fault handler stays out of the way of ours.
    ::setenv("ASAN_OPTIONS", (asan + ":handle_segv=0:handle_sigbus=0:allow_user_segv_handler=1").c_str(), 1);
    EXPECT_EXIT(
        {
            ::setenv("LOCALAPPDATA", dir.c_str(), 1);
            if (!_install_crash_handlers()) std::_Exit(3);
            crash();
        },
        testing::KilledBySignal(SIGSEGV), "");
    ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
    ::unsetenv(kCrashDirEnv);

    const std::string log = test::read_file(fs::path(dir) / "Quorvane" / "diag.log");
    const std::size_t armed = log.find("\n[FAULTHANDLER] ");
    const std::size_t dump = log.find("Fatal fault: Segmentation fault");
    ASSERT_NE(armed, std::string::npos) << log;
    ASSERT_NE(dump, std::string::npos) << log;
    EXPECT_LT(armed, dump);
    EXPECT_EQ(count_of(log, "[FAULTHANDLER]"), 1);
    EXPECT_NE(log.find("Current thread ", dump), std::string::npos);
}

TEST(CrashHooks, CallbackFailureBlockHasAnEmptyExtraLine) {
    report_callback_exception(std::make_exception_ptr(std::runtime_error("slot failed")));
    const std::string log = test::read_file(paths::error_log());
    const std::string rule_eq(60, '='), rule_dash(60, '-');
    const std::size_t tag = log.find("\n" + rule_eq + "\n[QT_CALLBACK_EXC] ");
    ASSERT_EQ(tag, 0u) << log;
    const std::size_t line_end = log.find('\n', tag + rule_eq.size() + 2);
    EXPECT_EQ(log.substr(line_end, rule_dash.size() + 3), "\n\n" + rule_dash + "\n");
    EXPECT_NE(log.find("slot failed\n"), std::string::npos);
}

}  // namespace
}  // namespace qv::shell
