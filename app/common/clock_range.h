#pragma once
// The span of moments std::chrono::system_clock holds, for times read from outside input.
#include <chrono>
#include <cstdint>

namespace qv {

// Whether `unix_seconds` (a moment, or a wall-clock time counted the same way) lies where
// std::chrono::system_clock can hold it in any time zone: a day inside the clock's range, about 1677-09-22 to
// 2262-04-10; false for NaN. A time read from outside input beyond it is no time: converting it would overflow.
constexpr bool system_clock_holds(double unix_seconds) {
    using std::chrono::floor;
    using std::chrono::seconds;
    using std::chrono::system_clock;
    constexpr std::int64_t kDay = 86'400;
    constexpr std::int64_t kFirst = floor<seconds>(system_clock::time_point::min()).time_since_epoch().count() + kDay;
    constexpr std::int64_t kLast = floor<seconds>(system_clock::time_point::max()).time_since_epoch().count() - kDay;
    return unix_seconds >= static_cast<double>(kFirst) && unix_seconds <= static_cast<double>(kLast);
}

}  // namespace qv
