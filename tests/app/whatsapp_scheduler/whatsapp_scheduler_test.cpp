/*
 * Tests the message scheduler: the time-window rule, single checks against saved settings, refusal
 * of damaged or out-of-range settings, the exact text of the settings file and the background
 * loop. A check test saves settings with save_settings, builds a WAScheduler on a ManualClock and
 * calls tick. A Recorder collects the status texts and the (count, position) pairs passed to the
 * trigger. Tests that depend on stored values write the file first. The loop tests drive time
 * through the manual clock, so every moment they compare is exact.
 */
#include "app/whatsapp_scheduler/whatsapp_scheduler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <future>
#include <mutex>

#include "app/common/fileio.h"
#include "support/faulty_file_ops.h"
#include "support/temp_dir.h"

namespace ws = qv::whatsapp_scheduler;
using namespace std::chrono_literals;
using qv::Json;
using qv::ManualClock;
using ws::WAScheduler;

namespace {

// A local wall-clock moment, whatever the machine's zone.
std::chrono::system_clock::time_point local(int y, int mo, int d, int h, int mi, int s = 0) {
    // Value-initialised, so every field not set below starts at zero.
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 2024-05-06 becomes tm_year 124 and
    // tm_mon 4.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 lets mktime decide whether summer time applies, so the result is the given wall-clock
    // time in either season.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// 2024-05-06 is a Monday.
const auto kMonday10 = local(2024, 5, 6, 10, 0);

// Expected file texts live in the source tree, not in the build output, so a test compares against
// the checked-in bytes.
std::string scheduler_golden(const std::string& name) {
    return *qv::fileio::read_file(qv::test::source_dir() / "app/whatsapp_scheduler/golden" / name);
}

// Shallow merge: each top-level key of changes replaces the same key in settings. Nested objects
// are replaced whole, not merged. settings is taken by value, so the caller's object is untouched;
// with({a:1,b:2},{b:3}) gives {a:1,b:3}.
Json with(Json settings, const Json& changes) {
    for (const auto& [key, value] : changes.items()) settings[key] = value;
    return settings;
}

// Both callbacks capture this, so a Recorder must outlive any scheduler holding them; each test
// declares it before the scheduler for that reason.
struct Recorder {
    std::vector<std::string> statuses;
    std::vector<std::pair<std::int64_t, std::int64_t>> triggers;
    WAScheduler::TriggerFn trigger() {
        return [this](std::int64_t n, std::int64_t position) { triggers.emplace_back(n, position); };
    }
    WAScheduler::StatusFn status() {
        return [this](const std::string& text) { statuses.push_back(text); };
    }
};

// Windows are whole minutes, with the start included and the end excluded.
TEST(SchedulerWindowTest, WholeMinutesStartIncludedEndExcluded) {
    struct Case {
        int sh, sm, eh, em, h, m, s;
        bool inside;
    };
    // Fields are start h:m, end h:m, moment h:m:s, expected. 9:00-18:00 holds 9:00:00 and 17:59:59
    // but not 18:00:00. An equal start and end (9:00-9:00) covers the whole day. 22:00-06:00 wraps
    // midnight, so 23:30 and 00:00 are inside while 06:00 and 21:59 are outside.
    const Case cases[] = {
        {9, 0, 18, 0, 8, 59, 59, false}, {9, 0, 18, 0, 9, 0, 0, true},   {9, 0, 18, 0, 17, 59, 59, true},
        {9, 0, 18, 0, 18, 0, 0, false},  {9, 0, 9, 0, 3, 0, 0, true},    {9, 0, 9, 0, 9, 0, 0, true},
        {22, 0, 6, 0, 23, 30, 0, true},  {22, 0, 6, 0, 5, 59, 0, true},  {22, 0, 6, 0, 6, 0, 0, false},
        {22, 0, 6, 0, 21, 59, 0, false}, {22, 0, 6, 0, 0, 0, 0, true},   {9, 30, 9, 45, 9, 44, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sh << ":" << c.sm << "-" << c.eh << ":" << c.em << " at " << c.h
                                        << ":" << c.m << ":" << c.s);
        // All moments fall on the same Monday, so only the time of day varies between cases.
        EXPECT_EQ(ws::is_within_window(local(2024, 5, 6, c.h, c.m, c.s), c.sh, c.sm, c.eh, c.em), c.inside);
    }
}

// One check against stored settings at a given moment: its status and its trigger.
TEST(SchedulerCheckTest, StatusesAndTriggersOfOneCheck) {
    struct Case {
        const char* name;
        Json changes;
        std::chrono::system_clock::time_point now;
        std::vector<std::string> statuses;
        std::vector<std::pair<std::int64_t, std::int64_t>> triggers;
    };
    // Last runs are written in the same stamp format the scheduler stores, so each case reads like
    // a real earlier run.
    const auto iso = [](std::chrono::system_clock::time_point t) { return ws::iso_local(t); };
    const Json on = {{"enabled", true}};
    // The cases imply defaults of a 30-minute interval, 5 messages per run, a 09:00-18:00 window
    // and no Saturday. 10.5 minutes after a run leaves 19.5 minutes, shown cut down to 19; 29.5
    // minutes leaves 0.5, shown as 0. A last run 5 hours ahead waits one full interval, 30. An
    // unreadable stamp counts as no run. An interval and count of 0 act as 1, so a run 60 seconds
    // ago is already due.
    const Case cases[] = {
        {"disabled: silent", {}, kMonday10, {}, {}},
        {"Saturday with the default days", on, local(2024, 5, 11, 10, 0), {"Bekliyor (bugun aktif gun degil)"}, {}},
        {"Sunday as an active day", with(on, {{"active_days", {6}}}), local(2024, 5, 12, 10, 0),
         {"Tetikleniyor: 5 mesaj, index 0'den itibaren"}, {{5, 0}}},
        {"before the window", on, local(2024, 5, 6, 8, 59), {"Bekliyor (saat araligi disinda: 09:00-18:00)"}, {}},
        {"window over midnight", with(on, {{"start_hour", 22}, {"end_hour", 6}, {"end_min", 5}}),
         local(2024, 5, 6, 21, 0), {"Bekliyor (saat araligi disinda: 22:00-06:05)"}, {}},
        {"10.5 minutes after the last run", with(on, {{"last_run_iso", iso(kMonday10 - 630s)}}), kMonday10,
         {"Sonraki gonderim: 19 dk sonra"}, {}},
        {"29.5 minutes after", with(on, {{"last_run_iso", iso(kMonday10 - 1770s)}}), kMonday10,
         {"Sonraki gonderim: 0 dk sonra"}, {}},
        {"30 minutes after", with(on, {{"last_run_iso", iso(kMonday10 - 30min)}, {"next_index", 40}}), kMonday10,
         {"Tetikleniyor: 5 mesaj, index 40'den itibaren"}, {{5, 40}}},
        {"a last run in the future waits one interval at most",
         with(on, {{"last_run_iso", iso(kMonday10 + 5h)}}), kMonday10, {"Sonraki gonderim: 30 dk sonra"}, {}},
        {"unreadable last run", with(on, {{"last_run_iso", "dun aksam"}}), kMonday10,
         {"Tetikleniyor: 5 mesaj, index 0'den itibaren"}, {{5, 0}}},
        {"zero interval and count count as 1",
         with(on, {{"interval_minutes", 0}, {"messages_per_run", 0}, {"last_run_iso", iso(kMonday10 - 60s)}}),
         kMonday10, {"Tetikleniyor: 1 mesaj, index 0'den itibaren"}, {{1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the defaults, so no case sees values left by the one before.
        ws::save_settings(with(ws::default_settings(), c.changes));
        ManualClock clock(c.now);
        Recorder seen;
        WAScheduler scheduler(seen.trigger(), seen.status(), clock);
        // One tick is one check. The statuses and triggers are read right after it returns, so
        // both callbacks run inside tick.
        scheduler.tick();
        EXPECT_EQ(seen.statuses, c.statuses);
        EXPECT_EQ(seen.triggers, c.triggers);
    }
}

TEST(SchedulerCheckTest, ASettingOfTheWrongTypeFailsTheCheck) {
    // Wrong types (a string hour, a fractional minute, a string day list, a null interval) and
    // values out of range (hour 24, minute -1, the largest int64 as an hour) all make tick throw
    // before any trigger.
    for (const Json& bad : {Json{{"start_hour", "9"}}, Json{{"end_min", 1.5}}, Json{{"active_days", "0-4"}},
                            Json{{"interval_minutes", nullptr}}, Json{{"end_hour", 24}}, Json{{"start_min", -1}},
                            Json{{"start_hour", 9223372036854775807LL}}}) {
        SCOPED_TRACE(bad.dump());
        ws::save_settings(with(with(ws::default_settings(), {{"enabled", true}}), bad));
        ManualClock clock(kMonday10);
        Recorder seen;
        WAScheduler scheduler(seen.trigger(), seen.status(), clock);
        EXPECT_THROW(scheduler.tick(), std::runtime_error);
        EXPECT_TRUE(seen.triggers.empty());
    }
}

// A damaged file may hold values no list or clock reaches: a position out of range fails the check like
// a value of the wrong type, a last run the clock cannot hold counts as no earlier run, and either way the
// file's other values stay as they are.
TEST(SchedulerCheckTest, ValuesOutOfRangeAreRefusedAndTheRestKept) {
    // The interval 7 and count 3 differ from the defaults, so the checks below can tell that these
    // values survive.
    const Json on = {{"enabled", true}, {"interval_minutes", 7}, {"messages_per_run", 3}};
    // The largest int64, a negative number and 2^53 are all refused as positions.
    for (const Json& index : {Json(9223372036854775807LL), Json(-1), Json(9007199254740992LL)}) {
        SCOPED_TRACE(index.dump());
        ws::save_settings(with(ws::default_settings(), with(on, {{"next_index", index}})));
        ManualClock clock(kMonday10);
        Recorder seen;
        WAScheduler scheduler(seen.trigger(), seen.status(), clock);
        EXPECT_THROW(scheduler.tick(), std::runtime_error);
        // increment_index refuses as well while the stored position is out of range.
        EXPECT_THROW(scheduler.increment_index(5), std::runtime_error);
        EXPECT_TRUE(seen.triggers.empty());
        // A refusal writes nothing: the file still holds exactly what was saved.
        EXPECT_EQ(ws::load_settings(), with(ws::default_settings(), with(on, {{"next_index", index}})));
    }
    // The largest position still moves on; a step past it, or a negative step, is refused.
    ws::save_settings(with(ws::default_settings(), with(on, {{"next_index", 9007199254740990LL}})));
    {
        ManualClock clock(kMonday10);
        // No callbacks are given because this block only moves the position and never ticks.
        WAScheduler scheduler({}, {}, clock);
        // Worked number: 9007199254740990 + 1 is 2^53 − 1, which is accepted. One more step would
        // reach 2^53 and throws runtime_error. A negative step or a huge step throws
        // invalid_argument instead. Afterwards the file still holds 2^53 − 1.
        scheduler.increment_index(1);
        EXPECT_EQ(ws::load_settings()["next_index"], 9007199254740991LL);
        EXPECT_THROW(scheduler.increment_index(1), std::runtime_error);
        EXPECT_THROW(scheduler.increment_index(-1), std::invalid_argument);
        EXPECT_THROW(scheduler.increment_index(9223372036854775807LL), std::invalid_argument);
        EXPECT_EQ(ws::load_settings()["next_index"], 9007199254740991LL);
    }
    // Stamps far outside the clock's range, or written without the usual separator, count as no
    // earlier run. The tick therefore triggers at once with 3 messages from position 4.
    for (const char* last : {"2263-01-01T00:00:00", "9999-12-31T23:59:59.999999", "1600-01-01 00:00", "0000-01-01"}) {
        SCOPED_TRACE(last);
        ws::save_settings(with(ws::default_settings(), with(on, {{"last_run_iso", last}, {"next_index", 4}})));
        ManualClock clock(kMonday10);
        Recorder seen;
        WAScheduler scheduler(seen.trigger(), seen.status(), clock);
        scheduler.tick();
        EXPECT_EQ(seen.triggers, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 4}}));
        EXPECT_EQ(ws::load_settings()["interval_minutes"], 7);
    }
}

// A triggered run stays outstanding until the owner reports it; then the next run comes one interval later.
TEST(SchedulerCheckTest, NoSecondTriggerBeforeTheRunIsReported) {
    // Uses a 2-minute interval and starts at position 10, so the later sums are easy to follow: 10
    // + 5 = 15.
    ws::save_settings(with(ws::default_settings(), {{"enabled", true}, {"interval_minutes", 2}, {"next_index", 10}}));
    ManualClock clock(kMonday10);
    Recorder seen;
    WAScheduler scheduler(seen.trigger(), seen.status(), clock);

    // The first tick triggers (5, 10) and stamps last_run_iso both in memory and in the file.
    scheduler.tick();
    EXPECT_EQ(scheduler.get_settings()["last_run_iso"], ws::iso_local(kMonday10));
    EXPECT_EQ(ws::load_settings()["last_run_iso"], ws::iso_local(kMonday10));  // stamped on disk as well
    // While the run is outstanding, ticks at +5 minutes and +65 minutes only report waiting, even
    // though both are well past the interval.
    clock.advance(5min);
    scheduler.tick();
    clock.advance(1h);
    scheduler.tick();
    EXPECT_EQ(seen.triggers, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 10}}));
    EXPECT_EQ(seen.statuses.back(), "Bekliyor (onceki gonderim suruyor)");

    // Reporting 5 sent messages moves the position to 15. It also restamps the last run with the
    // report time, 11:05, so the next run is due 2 minutes after the report rather than after the
    // trigger.
    scheduler.increment_index(5);
    EXPECT_EQ(scheduler.get_settings()["next_index"], 15);
    EXPECT_EQ(scheduler.get_settings()["last_run_iso"], ws::iso_local(kMonday10 + 65min));
    scheduler.tick();
    EXPECT_EQ(seen.statuses.back(), "Sonraki gonderim: 2 dk sonra");
    clock.advance(2min);
    scheduler.tick();
    EXPECT_EQ(seen.triggers.back(), (std::pair<std::int64_t, std::int64_t>{5, 15}));

    // reset_index drops the outstanding run as well.
    scheduler.reset_index();
    // After the reset, a tick 2 minutes later triggers again from position 0. That makes three
    // triggers in all, so the dropped run leaves nothing outstanding.
    clock.advance(2min);
    scheduler.tick();
    EXPECT_EQ(seen.triggers.back(), (std::pair<std::int64_t, std::int64_t>{5, 0}));
    EXPECT_EQ(seen.triggers.size(), 3u);
}

// Both callbacks throw. The trigger's failure is reported through the status callback, and the
// status callback's own throw must not escape tick.
TEST(SchedulerCheckTest, AFailingTriggerIsReportedAndTheNextComesAfterTheInterval) {
    ws::save_settings(with(ws::default_settings(), {{"enabled", true}, {"interval_minutes", 1}}));
    ManualClock clock(kMonday10);
    std::vector<std::string> statuses;
    int calls = 0;
    WAScheduler scheduler(
        [&](std::int64_t, std::int64_t) {
            ++calls;
            throw std::runtime_error("telefon bagli degil");
        },
        [&](const std::string& text) {
            statuses.push_back(text);
            throw std::runtime_error("the status display is gone");  // swallowed
        },
        clock);
    scheduler.tick();
    EXPECT_EQ(statuses.back(), "Tetikleme hatasi: telefon bagli degil");
    clock.advance(1min);
    scheduler.tick();
    // The failed run leaves nothing outstanding, so one interval later the trigger is called
    // again.
    EXPECT_EQ(calls, 2);
}

// ---- the settings file ----

TEST(SchedulerFileTest, AFreshInstallationWritesTheDefaultsInOrder) {
    // With no file present, loading gives the defaults.
    EXPECT_FALSE(std::filesystem::exists(ws::settings_path()));
    EXPECT_EQ(ws::load_settings(), ws::default_settings());
    ManualClock clock(kMonday10);
    Recorder seen;
    WAScheduler scheduler(seen.trigger(), seen.status(), clock);
    scheduler.tick();
    // The defaults are disabled, so a tick produces no status at all.
    EXPECT_TRUE(seen.statuses.empty());  // not enabled: nothing happens
    scheduler.update_settings({{"enabled", true}, {"active_days", {0, 1, 2, 3, 4, 5}}});
    // update_settings merges the changes and writes the file. The text must match the golden file
    // byte for byte, key order and layout included.
    EXPECT_EQ(*qv::fileio::read_file(ws::settings_path()), scheduler_golden("fresh_enabled.json"));
}

TEST(SchedulerFileTest, UnknownKeysAreKeptAndMissingOnesAdded) {
    // The file holds an unknown nested key with non-ASCII text and lacks most known keys. After a
    // save, the unknown key is kept as it was and the missing keys are filled from the defaults.
    qv::test::write_file(ws::settings_path(),
                         "{\"next_index\": 3, \"kaynak\": {\"liste\": \"müşteriler\", \"not\": 1.5}, \"enabled\": true}");
    ManualClock clock(kMonday10);
    WAScheduler scheduler({}, {}, clock);
    scheduler.increment_index(2);  // a whole second: no fraction in the stamp
    EXPECT_EQ(*qv::fileio::read_file(ws::settings_path()), scheduler_golden("kept_keys.json"));
}

// The fraction appears only when it is non-zero and is always six digits, zero-padded: +10us
// becomes .000010.
TEST(SchedulerFileTest, StampsCarryMicrosecondsOnlyWhenThereAreAny) {
    EXPECT_EQ(ws::iso_local(kMonday10), "2024-05-06T10:00:00");
    EXPECT_EQ(ws::iso_local(kMonday10 + 123456us), "2024-05-06T10:00:00.123456");
    EXPECT_EQ(ws::iso_local(kMonday10 + 5s + 10us), "2024-05-06T10:00:05.000010");
}

TEST(SchedulerFileTest, UnreadableFilesGiveTheDefaults) {
    // Broken JSON, an array, a bare string, an empty file and bytes that are not UTF-8 all load as
    // the defaults.
    for (const std::string text : {"{bozuk", "[1, 2]", "\"metin\"", "", "\xff\xfe"}) {
        qv::test::write_file(ws::settings_path(), text);
        EXPECT_EQ(ws::load_settings(), ws::default_settings()) << text;
    }
}

TEST(SchedulerFileTest, ATornSaveKeepsTheOldFile) {
    // The new text appears to be written to wa_schedule.tmp beside the file and then renamed into
    // place. A write that fails after 20 bytes with ENOSPC, or a rename refused with EACCES, must
    // throw system_error. The old file must stay byte-identical and the temp file must be gone.
    ws::save_settings(with(ws::default_settings(), {{"next_index", 7}}));
    const std::string before = *qv::fileio::read_file(ws::settings_path());
    const auto temp = ws::settings_path().parent_path() / "wa_schedule.tmp";

    qv::test::FaultyFileOps full_disk;
    full_disk.write_error = ENOSPC;
    full_disk.fail_after_bytes = 20;
    qv::test::FaultyFileOps locked;
    locked.rename_error = EACCES;
    for (const qv::test::FaultyFileOps* ops : {&full_disk, &locked}) {
        ManualClock clock(kMonday10);
        // The file operations are injected, so the same scheduler code meets each fault.
        WAScheduler scheduler({}, {}, clock, *ops);
        EXPECT_THROW(scheduler.update_settings({{"enabled", true}}), std::system_error);
        EXPECT_THROW(scheduler.increment_index(1), std::system_error);
        EXPECT_EQ(*qv::fileio::read_file(ws::settings_path()), before);
        EXPECT_FALSE(std::filesystem::exists(temp));
    }
}

// ---- the loop ----

TEST(SchedulerLoopTest, NewSettingsAreCheckedAtOnce) {
    // The defaults are disabled, so nothing can trigger until the settings change.
    ws::save_settings(ws::default_settings());
    ManualClock clock(kMonday10);
    // The promise carries the clock reading at the first trigger. once_flag makes sure that only
    // the first of the trigger or the one-hour fallback stops the loop and sets the promise.
    std::promise<std::chrono::system_clock::time_point> fired;
    std::once_flag once;
    std::unique_ptr<WAScheduler> scheduler;
    const auto finish = [&] {
        std::call_once(once, [&] {
            scheduler->stop();
            fired.set_value(clock.now());
        });
    };
    scheduler = std::make_unique<WAScheduler>([&](std::int64_t, std::int64_t) { finish(); }, nullptr, clock);
    // Enabling at +10s must trigger at once, not at the next regular check at +30s.
    clock.at(kMonday10 + 10s, [&] { scheduler->update_settings({{"enabled", true}}); });
    clock.at(kMonday10 + 1h, finish);  // a loop that never triggers still ends
    scheduler->start();
    EXPECT_EQ(fired.get_future().get(), kMonday10 + 10s);  // not at the next 30-second check
    // Destroys the scheduler while the clock and promise it captured are still alive.
    scheduler.reset();
}

TEST(SchedulerLoopTest, ChecksEvery30SecondsAndGoesOnAfterAnError) {
    // "dokuz" is a string where an hour number belongs, so every check fails and reports an error
    // status.
    ws::save_settings(with(ws::default_settings(), {{"enabled", true}, {"start_hour", "dokuz"}}));
    ManualClock clock(kMonday10);
    std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> seen;
    std::promise<void> done;
    std::unique_ptr<WAScheduler> scheduler;
    scheduler = std::make_unique<WAScheduler>(nullptr,
                                              [&](const std::string& text) {
                                                  seen.emplace_back(clock.now(), text);
                                                  // Stops after the third status, which has to arrive
                                                  // from the loop at +60s.
                                                  if (seen.size() == 3) {
                                                      scheduler->stop();
                                                      done.set_value();
                                                  }
                                              },
                                              clock);
    scheduler->start();
    scheduler->start();  // running already: no second loop
    done.get_future().wait();
    scheduler.reset();
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The statuses come at +0s, +30s and +60s; each is an error naming start_hour, so a failed
        // check does not end the loop.
        EXPECT_EQ(seen[i].first, kMonday10 + 30s * static_cast<int>(i));
        EXPECT_TRUE(seen[i].second.starts_with("Scheduler hata: start_hour")) << seen[i].second;
    }
}

}  // namespace
