/*
 * Tests WeeklyRepair against a stamp file in a temporary directory, a clock fixed at kNow, and a
 * repair fake that records each set name and returns success with one fixed item. Atomic flags
 * stand for a running scan, quitting, and a fallback engine; the constructor reads them through
 * predicates. finished marks the end of a worker run. The tests then read the JSON stamp and the
 * log lines the run wrote.
 */
#include "app_qt/startup/weekly_repair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/common/clock.h"
#include "app/common/fileio.h"
#include "app/common/pyjson.h"
#include "app/common/pytext.h"
#include "app/startup/repair_stamp.h"
#include "app_qt/core/bridge.h"
#include "support/temp_dir.h"
#include "tests/app_qt/support/wait.h"

namespace qv::startup {
namespace {

// The fixed current time, in seconds, as the stamps' ts holds it.
constexpr double kNow = 1'700'000'000.0;

class WeeklyRepairTest : public ::testing::Test {
protected:
    void SetUp() override { ui_kit::init_bridge(); }

    WeeklyRepair::Options options() {
        WeeklyRepair::Options o;
        // The repair runs on the worker, so it takes mu_ like the readers. on_repair_ lets a test
        // change the flags between sets.
        o.repair = [this](std::string_view set) {
            std::lock_guard lock(mu_);
            repaired_.emplace_back(set);
            if (on_repair_) on_repair_(set);
            return browser_setup::RepairResult{true, "tamam " + std::string(set), {"marker"}};
        };
        o.log = [this](std::string_view code, std::string_view msg) {
            std::lock_guard lock(mu_);
            logged_.push_back(std::string(code) + "  " + std::string(msg));
        };
        o.stamp_file = dir_ / "repair_check.json";
        o.now = [] { return kNow; };
        // A 20 ms retry period lets the scan test see several retries within its 100 ms wait.
        o.retry_ms = 20;
        return o;
    }

    // Runs the check once and waits for its worker, when one starts.
    void run_once(WeeklyRepair& repair, bool expect_worker) {
        bool done = false;
        // The connection is made before run(), so a quick finish cannot be missed.
        QObject::connect(&repair, &WeeklyRepair::finished, [&done] { done = true; });
        repair.run();
        // Without a worker, the method returns at once, and the caller checks retry_pending
        // itself.
        if (expect_worker) {
            ASSERT_TRUE(test::wait_until([&] { return done; }));
        }
    }

    std::vector<std::string> repaired() {
        std::lock_guard lock(mu_);
        return repaired_;
    }
    std::vector<std::string> logged() {
        std::lock_guard lock(mu_);
        return logged_;
    }
    Json stamp() { return pyjson::loads(*fileio::read_file(dir_ / "repair_check.json")); }
    // Writes a stamp that holds only ts, written with float_repr.
    void write_stamp_at(double ts) {
        qv::test::write_file(dir_ / "repair_check.json", R"({"ts": )" + pyjson::float_repr(ts) + "}");
    }

    qv::test::TempDir dir_;
    std::mutex mu_;
    std::vector<std::string> repaired_;
    std::vector<std::string> logged_;
    std::function<void(std::string_view)> on_repair_;
    // The flags are atomic because the predicates are read on the worker while the test sets them.
    std::atomic<bool> scan_{false};
    std::atomic<bool> fallback_{false};
    std::atomic<bool> quitting_{false};

    WeeklyRepair::Predicate scan() { return [this] { return scan_.load(); }; }
    WeeklyRepair::Predicate quitting() { return [this] { return quitting_.load(); }; }
    WeeklyRepair::Predicate fallback() { return [this] { return fallback_.load(); }; }
};

TEST_F(WeeklyRepairTest, NoStampChecksTheCurrentSetAndStampsTheResult) {
    WeeklyRepair repair(nullptr, scan(), quitting(), fallback(), options());
    run_once(repair, true);
    EXPECT_EQ(repaired(), std::vector<std::string>{"current"});
    const Json s = stamp();
    // ts is stored as seconds, and when is a 19-character time text.
    EXPECT_GT(s["ts"].get<double>(), 1e9);
    EXPECT_EQ(s["when"].get<std::string>().size(), 19u);
    // The result maps each set name to its ok, msg and fixed values; the log line carries the same
    // JSON under REPAIR_WEEKLY.
    EXPECT_EQ(pyjson::dumps(s["result"]), R"({"current": {"ok": true, "msg": "tamam current", "fixed": ["marker"]}})");
    EXPECT_EQ(logged(), std::vector<std::string>{
                            R"(REPAIR_WEEKLY  {"current": {"ok": true, "msg": "tamam current", "fixed": ["marker"]}})"});
}

TEST_F(WeeklyRepairTest, YoungStampOrQuittingDoesNothingAndSchedulesNothing) {
    // A stamp 6 days old blocks the run and schedules no retry, even while a scan runs.
    write_stamp_at(kNow - 6 * 86400.0);
    WeeklyRepair young(nullptr, scan(), quitting(), fallback(), options());
    scan_ = true;
    run_once(young, false);
    EXPECT_FALSE(young.retry_pending());

    // A stamp 8 days old with quitting set also does nothing.
    write_stamp_at(kNow - 8 * 86400.0);
    quitting_ = true;
    WeeklyRepair quitting_repair(nullptr, scan(), quitting(), fallback(), options());
    run_once(quitting_repair, false);
    EXPECT_FALSE(quitting_repair.retry_pending());
    // Queued events are processed before asserting that no repair ran and nothing was logged.
    test::drain_events();
    EXPECT_TRUE(repaired().empty());
    EXPECT_TRUE(logged().empty());
}

TEST_F(WeeklyRepairTest, RunningScanRetriesUntilItEnds) {
    scan_ = true;
    WeeklyRepair repair(nullptr, scan(), quitting(), fallback(), options());
    bool done = false;
    QObject::connect(&repair, &WeeklyRepair::finished, [&done] { done = true; });
    repair.run();
    // While the scan runs, run() leaves a retry pending instead of repairing.
    EXPECT_TRUE(repair.retry_pending());
    test::wait_until([] { return false; }, 100);  // several retry periods pass while the scan runs
    EXPECT_TRUE(repaired().empty());
    // The retry keeps being rescheduled for as long as the scan flag stays set.
    EXPECT_TRUE(repair.retry_pending());
    scan_ = false;
    ASSERT_TRUE(test::wait_until([&] { return done; }));
    EXPECT_EQ(repaired(), std::vector<std::string>{"current"});
    EXPECT_FALSE(repair.retry_pending());
}

TEST_F(WeeklyRepairTest, FallbackEngineAddsItsSetAfterTheCurrentOne) {
    fallback_ = true;
    WeeklyRepair repair(nullptr, scan(), quitting(), fallback(), options());
    run_once(repair, true);
    EXPECT_EQ(repaired(), (std::vector<std::string>{"current", "fallback"}));
    const Json result = stamp()["result"];
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result.begin().key(), "current");
}

TEST_F(WeeklyRepairTest, ScanStartingMidwaySkipsTheRestButStillStamps) {
    fallback_ = true;
    // The scan flag goes up after the first repair, so the fallback set is skipped but still
    // recorded in the stamp.
    on_repair_ = [this](std::string_view) { scan_ = true; };
    WeeklyRepair repair(nullptr, scan(), quitting(), fallback(), options());
    run_once(repair, true);
    EXPECT_EQ(repaired(), std::vector<std::string>{"current"});
    // A skipped set has ok null, the skip message, and an empty fixed list.
    EXPECT_EQ(pyjson::dumps(stamp()["result"]["fallback"]), R"j({"ok": null, "msg": "atlandı (tarama başladı)", "fixed": []})j");
}

TEST_F(WeeklyRepairTest, FailedRunLogsAndLeavesNoStamp) {
    auto o = options();
    // A throwing repair writes no stamp and logs one error line, with the 400-character message
    // cut to 300.
    o.repair = [](std::string_view) -> browser_setup::RepairResult { throw std::runtime_error(std::string(400, 'e')); };
    WeeklyRepair repair(nullptr, scan(), quitting(), fallback(), o);
    run_once(repair, true);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "repair_check.json"));
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("ERR_REPAIR_WEEKLY  ")) << lines[0];
    // 19 characters of prefix plus the 300 that are kept.
    EXPECT_EQ(lines[0].size(), std::string("ERR_REPAIR_WEEKLY  ").size() + 300);
}

TEST_F(WeeklyRepairTest, LongResultsAreCutInTheLog) {
    auto o = options();
    // A 500-character msg of a two-byte UTF-8 letter is cut so that the log line is 400 characters
    // longer than the prefix.
    o.repair = [](std::string_view) { return browser_setup::RepairResult{false, pytext::from_u32(std::u32string(500, U'ş')), {}}; };
    WeeklyRepair repair(nullptr, scan(), quitting(), fallback(), o);
    run_once(repair, true);
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    // Length is counted in characters with pytext::length, not in bytes.
    EXPECT_EQ(pytext::length(lines[0]), std::string("REPAIR_WEEKLY  ").size() + 400);
}

}  // namespace
}  // namespace qv::startup
