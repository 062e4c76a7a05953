/*
 * Supplies the real clock, a scripted test clock and local-time text stamps. SystemClock forwards
 * to the standard clocks and can end a wait early when its stop token fires, while the base
 * Clock::wait_for sleeps the whole duration and checks the token only afterwards. ManualClock
 * keeps its time and its pending actions in one State behind a mutex; sleep_for, wait_for and
 * advance all move time through run_forward, which runs each due action with the lock released.
 * The stamp functions read the real system clock, never a Clock, and format through localtime_r
 * and strftime.
 */
#include "app/common/clock.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace qv {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
    // The predicate is never true, so the wait ends only at the timeout or when the token's stop
    // is requested; the result is then read from the token, so a stop arriving right at the
    // deadline still counts as stopped.
    bool wait_for(std::chrono::nanoseconds duration, std::stop_token stop) override {
        if (stop.stop_requested()) return false;
        std::mutex mutex;
        std::condition_variable_any woken;  // notified by the token's stop callback
        std::unique_lock lock(mutex);
        woken.wait_for(lock, stop, duration, [] { return false; });
        return !stop.stop_requested();
    }
};

// localtime_r fills the caller's own tm, so concurrent callers never share the static buffer that
// plain localtime returns.
std::tm local_tm(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

// A stop requested during the sleep is seen only after the whole duration has passed.
bool Clock::wait_for(std::chrono::nanoseconds duration, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    sleep_for(duration);
    return !stop.stop_requested();
}

Clock& system_clock() {
    // Never destroyed: threads still running at exit (a background request) keep reading it.
    static SystemClock* const clock = new SystemClock;
    return *clock;
}

// Copies of a ManualClock share this one State through the shared_ptr, so they read and move the
// same time.
struct ManualClock::State {
    mutable std::mutex mutex;
    std::chrono::system_clock::time_point wall;
    // Time moved since the start: now() is wall plus elapsed, and monotonic() is the steady epoch
    // plus elapsed.
    std::chrono::nanoseconds elapsed{0};
    std::multimap<std::chrono::system_clock::time_point, Action> actions;  // equal moments keep their order

    std::chrono::system_clock::time_point current() const {
        return wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed);
    }

    // Moves time forward by `duration`, stopping at each due action to run it. False when `stop` was
    // requested by an action: time then stays at that action's moment.
    bool run_forward(std::chrono::nanoseconds duration, const std::stop_token* stop) {
        std::unique_lock lock(mutex);
        // A negative duration is clamped to zero so time never goes back: elapsed 5s with duration
        // -2s gives a target of 5s.
        const std::chrono::nanoseconds target = elapsed + std::max(duration, std::chrono::nanoseconds{0});
        for (;;) {
            const auto due = actions.begin();
            // Uses > so an action exactly at the target runs: from 0, an action at wall+10s runs
            // on advance(10s).
            if (due == actions.end() || due->first > wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(target)) {
                elapsed = target;
                return true;
            }
            // An action whose moment is already past (added by at with an earlier time) leaves
            // elapsed where it is: elapsed 8s, action at wall+3s, elapsed stays 8s.
            elapsed = std::max(elapsed, std::chrono::duration_cast<std::chrono::nanoseconds>(due->first - wall));
            // Taken out and erased before unlocking, so the action can call at, after, now or
            // advance on this clock without deadlock and is never run twice; actions it adds at or
            // before the target run in later turns of this loop.
            Action action = std::move(due->second);
            actions.erase(due);
            lock.unlock();
            action();
            if (stop && stop->stop_requested()) return false;
            lock.lock();
        }
    }
};

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : state_(std::make_shared<State>()) {
    state_->wall = start;
}

std::chrono::system_clock::time_point ManualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->current();
}

std::chrono::steady_clock::time_point ManualClock::monotonic() const {
    std::lock_guard lock(state_->mutex);
    // Counts only elapsed time from the steady clock's zero, independent of the starting wall
    // moment.
    return std::chrono::steady_clock::time_point{} +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(state_->elapsed);
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) { advance(duration); }

bool ManualClock::wait_for(std::chrono::nanoseconds duration, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    return state_->run_forward(duration, &stop);
}

void ManualClock::advance(std::chrono::nanoseconds duration) { state_->run_forward(duration, nullptr); }

void ManualClock::at(std::chrono::system_clock::time_point when, Action action) {
    std::lock_guard lock(state_->mutex);
    state_->actions.emplace(when, std::move(action));
}

void ManualClock::after(std::chrono::nanoseconds delay, Action action) {
    std::lock_guard lock(state_->mutex);
    // The delay is measured from the current simulated time, read under the same lock as the
    // insert.
    state_->actions.emplace(state_->current() + std::chrono::duration_cast<std::chrono::system_clock::duration>(delay),
                            std::move(action));
}

std::string local_timestamp() { return local_timestamp(std::chrono::system_clock::now()); }

std::string local_timestamp(std::chrono::system_clock::time_point when) {
    const std::tm tm = local_tm(when);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string local_iso_micro() { return local_iso_micro(std::chrono::system_clock::now()); }

std::string local_iso_micro(std::chrono::system_clock::time_point when) {
    const auto since_epoch = when.time_since_epoch();
    // Pre-1970 times give a negative remainder, which is folded into the second below: at -1.5s
    // the count is -1500000, the remainder -500000 becomes 500000, and the whole second is -2s.
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count() % 1000000;
    if (micros < 0) micros += 1000000;
    // The fraction is removed first so strftime prints the second the microseconds belong to.
    const auto whole = when - std::chrono::microseconds(micros);
    const std::tm tm = local_tm(std::chrono::time_point_cast<std::chrono::system_clock::duration>(whole));
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    // %06lld keeps leading zeros: 9123 microseconds print as ".009123".
    std::snprintf(out, sizeof out, "%s.%06lld", buf, static_cast<long long>(micros));
    return out;
}

// Reads the real system clock directly, so a ManualClock never changes this value.
double unix_time() {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(d).count();
}

}  // namespace qv
