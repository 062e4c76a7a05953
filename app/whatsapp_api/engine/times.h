#pragma once
// Local times of the campaign tables, the gateway's timestamps and the sending window.
//
// Stored times are local wall-clock text "YYYY-MM-DD HH:MM:SS" without zone; the gateway takes ISO 8601
// with the local offset and sends ISO 8601 (any zone or none) or Unix time in seconds or milliseconds.
// Local time is whatever the C library's local zone (TZ) says. None of these functions throws.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/common/clock.h"
#include "app/common/pyjson.h"

namespace qv::whatsapp_api::engine {

// A local wall-clock date and time without zone, to the microsecond.
using LocalTime = std::chrono::local_time<std::chrono::microseconds>;

// A moment as local wall-clock time; nothing when the C library cannot place it.
std::optional<LocalTime> to_local(std::chrono::system_clock::time_point moment);
// The clock's current moment as local wall-clock time.
LocalTime local_now(const Clock& clock = system_clock());

// "2025-03-03 10:00:00" -> "2025-03-03T10:00:00+03:00" (the offset in force at that local time). Nothing for
// empty text; text whose first 19 characters do not read as a local timestamp comes back unchanged.
std::optional<std::string> to_iso(std::string_view local_ts);

// A gateway or stored time as local time: Unix seconds or milliseconds (a number, or a text of 9 to 13
// digits), or ISO 8601 where "Z" means UTC, a zone is converted to local time and no zone is local
// already. Nothing for null, empty or unreadable values, and nothing for a time the system clock cannot hold
// (qv::system_clock_holds: before 1677-09-22 or after 2262-04-10), so a result can always become a time point.
std::optional<LocalTime> parse_ts(const Json& value);

// "YYYY-MM-DD HH:MM:SS" (fractions cut off); nothing for nothing.
std::optional<std::string> fmt_local(const std::optional<LocalTime>& dt);

// Whether `now` is inside the window schedule {enabled, days (0 Monday .. 6 Sunday), start, end ("HH:MM")}.
// No schedule or not enabled: always inside. Absent days: every day. Start equal to end: all day on the
// listed days. Start after end: the window runs over midnight, and its part after midnight belongs to the
// day it opened.
bool in_window(const Json& schedule, LocalTime now);

// Seconds from `now` to the next minute inside the window: 0 when inside, at least 1 otherwise, and 3600
// when no opening comes within 8 days (an empty day list, for instance).
std::int64_t seconds_until_window(const Json& schedule, LocalTime now);

// The ASCII decimal digits of the value's text, in order; empty for null.
std::string digits(const Json& value);

namespace detail {

using HourMinute = std::pair<int, int>;

// (hour, minute) of "H:M" with exactly one colon, hour 0-23 and minute 0-59; `fallback` otherwise.
HourMinute hm(const Json& text, HourMinute fallback = {9, 0});

}  // namespace detail

}  // namespace qv::whatsapp_api::engine
