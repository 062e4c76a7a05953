#pragma once
// The interval scheduler: on chosen weekdays, inside a daily time window, every few minutes it asks its
// owner to send the next few messages of a list, and it keeps where the list stands in wa_schedule.json.
// It sends nothing itself: it calls the owner's trigger with a count and a list position, and reports
// what it does through a status callback. Both callbacks run on the scheduler's loop thread.
//
// A trigger stamps last_run_iso and leaves the run outstanding until the owner reports it with
// increment_index (or drops it with reset_index); no further trigger comes meanwhile.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "app/common/clock.h"
#include "app/common/pyjson.h"
#include "app/export_manager/safe_write.h"

namespace qv::whatsapp_scheduler {

// wa_schedule.json in the data folder.
std::filesystem::path settings_path();

// A fresh copy of the defaults, in the file's key order.
Json default_settings();

// The stored settings with every missing key added at its default; the defaults when the file is
// missing, unreadable, not JSON or not an object.
Json load_settings();

// Writes wa_schedule.tmp beside the file, forces it to the disk and renames it over wa_schedule.json, so
// a save cut short leaves the old file. Errors of writing or renaming reach the caller.
void save_settings(const Json& settings, const export_manager::FileOps& ops = export_manager::real_file_ops());

// Whether the local time of `now` lies in the daily window, in whole minutes: start included, end
// excluded; equal ends mean the whole day; a start after the end runs over midnight.
bool is_within_window(std::chrono::system_clock::time_point now, int start_hour, int start_min, int end_hour,
                      int end_min);

// Local time as ISO 8601 without zone, with microseconds only when they are not zero.
std::string iso_local(std::chrono::system_clock::time_point when);

struct SchedulerTiming {
    std::chrono::nanoseconds check_every = std::chrono::seconds(30);  // longest wait between two checks
};

class WAScheduler {
public:
    using TriggerFn = std::function<void(std::int64_t count, std::int64_t position)>;
    using StatusFn = std::function<void(const std::string& text)>;

    // Loads the settings; nothing runs until start().
    explicit WAScheduler(TriggerFn on_trigger = {}, StatusFn on_status = {}, Clock& clock = system_clock(),
                         const export_manager::FileOps& file_ops = export_manager::real_file_ops(),
                         SchedulerTiming timing = {});
    // Stops the loop and waits for it (not to be destroyed from its own callbacks).
    ~WAScheduler();
    WAScheduler(const WAScheduler&) = delete;
    WAScheduler& operator=(const WAScheduler&) = delete;

    // Starts the loop, whose first check runs at once; nothing when it runs already. Right after stop()
    // it waits for the old loop to end, so that exactly one loop runs.
    void start();
    // The loop ends at its next turn.
    void stop();
    bool running() const;

    // Merges the keys into the settings, saves and wakes the loop for a check at once.
    void update_settings(const Json& changes);
    Json get_settings() const;
    // next_index 0, then save; an outstanding run is dropped.
    void reset_index();
    // next_index plus n and last_run_iso now, then save: the owner reports a finished run.
    void increment_index(std::int64_t n);

    // One check with the current local time. A setting of the wrong type throws; the loop turns that into
    // a status.
    void tick();

private:
    void loop();
    void emit_status(const std::string& text) const;
    void wake();

    TriggerFn on_trigger_;
    StatusFn on_status_;
    Clock& clock_;
    const export_manager::FileOps& file_ops_;
    SchedulerTiming timing_;

    mutable std::mutex mutex_;  // settings, the file and the outstanding flag
    Json settings_;
    bool outstanding_ = false;

    mutable std::mutex wake_mutex_;
    std::stop_source wake_;

    mutable std::mutex life_mutex_;  // start, running and the destructor
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace qv::whatsapp_scheduler
