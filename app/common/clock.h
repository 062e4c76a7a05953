#pragma once
// Time: an injectable clock and sleeper, and the local-time stamps of the store and logs.
#include <chrono>
#include <memory>
#include <string>

namespace qv {

// Every timing constant in the system is applied through a Clock, so tests can run scaled time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;
    virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

// The real clock; shared, stateless.
Clock& system_clock();

// A clock for tests: time moves only when sleep_for or advance is called. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{});
    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point monotonic() const override;
    void sleep_for(std::chrono::nanoseconds duration) override;
    void advance(std::chrono::nanoseconds duration);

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
