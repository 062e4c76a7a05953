#include "app/common/clock.h"

#include <ctime>
#include <mutex>
#include <cstdio>
#include <thread>

namespace qv {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::nanoseconds duration) override { std::this_thread::sleep_for(duration); }
};

std::tm local_tm(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

struct ManualClock::State {
    mutable std::mutex mutex;
    std::chrono::system_clock::time_point wall;
    std::chrono::nanoseconds elapsed{0};
};

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : state_(std::make_shared<State>()) {
    state_->wall = start;
}

std::chrono::system_clock::time_point ManualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->wall + std::chrono::duration_cast<std::chrono::system_clock::duration>(state_->elapsed);
}

std::chrono::steady_clock::time_point ManualClock::monotonic() const {
    std::lock_guard lock(state_->mutex);
    return std::chrono::steady_clock::time_point{} +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(state_->elapsed);
}

void ManualClock::sleep_for(std::chrono::nanoseconds duration) { advance(duration); }

void ManualClock::advance(std::chrono::nanoseconds duration) {
    if (duration.count() <= 0) return;
    std::lock_guard lock(state_->mutex);
    state_->elapsed += duration;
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
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count() % 1000000;
    if (micros < 0) micros += 1000000;
    const auto whole = when - std::chrono::microseconds(micros);
    const std::tm tm = local_tm(std::chrono::time_point_cast<std::chrono::system_clock::duration>(whole));
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%06lld", buf, static_cast<long long>(micros));
    return out;
}

double unix_time() {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(d).count();
}

}  // namespace qv
