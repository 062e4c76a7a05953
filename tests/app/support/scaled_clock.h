#pragma once
// A clock whose time runs `factor` times faster than real time: a three-minute silence passes in seconds
// while the code under test still sleeps and polls as it would. `jump` moves it forward at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "app/common/clock.h"

namespace qv::test {

class ScaledClock final : public qv::Clock {
public:
    explicit ScaledClock(int factor) : factor_(factor) {}
    std::chrono::system_clock::time_point now() const override {
        return sys_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(scaled());
    }
    std::chrono::steady_clock::time_point monotonic() const override { return steady_start_ + scaled(); }
    void sleep_for(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d / factor_); }
    void jump(std::chrono::nanoseconds d) { offset_ += d.count(); }

private:
    std::chrono::nanoseconds scaled() const {
        return (std::chrono::steady_clock::now() - steady_start_) * factor_ + std::chrono::nanoseconds(offset_.load());
    }
    int factor_;
    std::atomic<std::int64_t> offset_{0};
    std::chrono::steady_clock::time_point steady_start_ = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point sys_start_ = std::chrono::system_clock::now();
};

}  // namespace qv::test
