#pragma once
// Time: an injectable clock and sleeper, and the local-time stamps of the store and logs.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace qv {

// Every timing constant in the system is applied through a Clock, so tests can run scaled time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
    // Waits `duration`, ending early when `stop` is requested: true when the whole wait passed, false when
    // stopped (also when the stop came before the call). This default sleeps the whole duration through
    // sleep_for and only then looks at the token; clocks that can wake early override it.
    virtual bool wait_for(std::chrono::nanoseconds duration, std::stop_token stop);
};

// The real clock; shared, stateless.
Clock& system_clock();

// A clock for tests: time moves only when sleep_for, wait_for or advance is called, never backwards.
// Scripted actions run, in the order of their moments, when simulated time reaches them; the clock reads
// each action's moment while it runs. wait_for advances at once: the whole duration, or up to the action
// that requested the stop. Thread-safe; actions run without the clock's lock held.
class ManualClock final : public Clock {
public:
    using Action = std::function<void()>;

    explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{});
    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point monotonic() const override;
    void sleep_for(std::chrono::nanoseconds duration) override;
    bool wait_for(std::chrono::nanoseconds duration, std::stop_token stop) override;
    void advance(std::chrono::nanoseconds duration);
    // Runs `action` when simulated time reaches `when` (at the next move of the clock when that is past);
    // actions with the same moment run in the order they were added.
    void at(std::chrono::system_clock::time_point when, Action action);
    void after(std::chrono::nanoseconds delay, Action action);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Local time as "%Y-%m-%d %H:%M:%S" (SQLite's datetime('now','localtime')).
std::string local_timestamp();
std::string local_timestamp(std::chrono::system_clock::time_point when);
// Local time as ISO 8601 with microseconds: "2025-03-01T14:05:09.123456".
std::string local_iso_micro();
std::string local_iso_micro(std::chrono::system_clock::time_point when);
// Unix time in seconds with fraction.
double unix_time();

}  // namespace qv
