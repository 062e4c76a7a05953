// Local times, gateway timestamps and the sending window.
#include "app/whatsapp_api/engine/times.h"

#include <gtest/gtest.h>

#include "istanbul_time.h"

namespace qv::whatsapp_api::engine {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The fields name a wall-clock time with no zone; microseconds allow checks below one second.
LocalTime at(int y, int mo, int d, int h, int mi, int s = 0, int micro = 0) {
    return local_days{year{y} / month{static_cast<unsigned>(mo)} / day{static_cast<unsigned>(d)}} + hours{h} +
           minutes{mi} + seconds{s} + microseconds{micro};
}

class WindowTimes : public ::testing::Test {
    // Each test runs with the local zone set to Istanbul, UTC+03:00, which the expected local
    // times below depend on.
    test::ScopedIstanbulTime tz_;
};

// 2025-03-03 is a Monday.
TEST_F(WindowTimes, NightWindowOnWeekdaysBelongsToTheDayItOpened) {
    // Day 0 is Monday. A window that crosses midnight counts its early-morning part as the day it
    // opened on, so Saturday 05:00 is inside via Friday. The start is inside and the end is not.
    const Json night = {{"enabled", true}, {"days", {0, 1, 2, 3, 4}}, {"start", "22:00"}, {"end", "06:00"}};
    struct Case { LocalTime now; bool inside; const char* what; };
    const Case cases[] = {
        {at(2025, 3, 7, 23, 30), true, "Friday 23:30"},
        {at(2025, 3, 8, 5, 0), true, "Saturday 05:00, opened on Friday"},
        {at(2025, 3, 8, 23, 0), false, "Saturday 23:00"},
        {at(2025, 3, 10, 5, 0), false, "Monday 05:00, Sunday not listed"},
        {at(2025, 3, 10, 22, 0), true, "Monday 22:00, the start itself"},
        {at(2025, 3, 11, 5, 59, 59), true, "Tuesday 05:59:59"},
        {at(2025, 3, 11, 6, 0), false, "Tuesday 06:00, the end itself"},
        {at(2025, 3, 7, 21, 59), false, "Friday 21:59"},
    };
    for (const Case& c : cases) EXPECT_EQ(in_window(night, c.now), c.inside) << c.what;
}

TEST_F(WindowTimes, WindowDefaultsAndWholeDays) {
    const LocalTime monday_noon = at(2025, 3, 3, 12, 0);
    const LocalTime sunday_noon = at(2025, 3, 9, 12, 0);
    struct Case { Json schedule; LocalTime now; bool inside; const char* what; };
    // No schedule, or one not enabled, is always open. Absent days means every day. Missing or bad
    // times fall back to 09:00–18:00. An empty day list never opens. Equal start and end mean the
    // whole of each listed day.
    const Case cases[] = {
        {Json(), sunday_noon, true, "no schedule"},
        {{{"enabled", false}, {"days", Json::array()}}, sunday_noon, true, "not enabled"},
        {{{"enabled", true}}, sunday_noon, true, "days absent: every day, 09:00-18:00"},
        {{{"enabled", true}}, at(2025, 3, 9, 18, 0), false, "default end 18:00"},
        {{{"enabled", true}}, at(2025, 3, 9, 8, 59), false, "default start 09:00"},
        {{{"enabled", true}, {"start", "bad"}, {"end", "25:00"}}, at(2025, 3, 9, 9, 0), true, "bad times fall back"},
        {{{"enabled", true}, {"days", Json::array()}}, monday_noon, false, "empty day list"},
        {{{"enabled", true}, {"days", {0}}, {"start", "07:00"}, {"end", "07:00"}}, at(2025, 3, 3, 3, 0), true,
         "start equal to end: all day on a listed day"},
        {{{"enabled", true}, {"days", {0}}, {"start", "07:00"}, {"end", "07:00"}}, at(2025, 3, 4, 12, 0), false,
         "start equal to end: not on an unlisted day"},
    };
    for (const Case& c : cases) EXPECT_EQ(in_window(c.schedule, c.now), c.inside) << c.what;
}

TEST_F(WindowTimes, SecondsUntilTheWindowOpens) {
    const Json office = {{"enabled", true}, {"days", {0, 1, 2, 3, 4}}, {"start", "09:00"}, {"end", "18:00"}};
    // From Friday 18:00:30: 21,570 s to midnight, plus 172,800 s for the weekend, plus 32,400 s to
    // 09:00 gives 226,770.
    EXPECT_EQ(seconds_until_window(office, at(2025, 3, 7, 18, 0, 30)), 226'770);  // to Monday 09:00:00
    EXPECT_EQ(seconds_until_window(office, at(2025, 3, 7, 17, 59, 59)), 0);
    EXPECT_EQ(seconds_until_window(office, at(2025, 3, 7, 8, 59, 30)), 30);
    // A tenth of a second rounds up to one, so a time outside the window never yields 0.
    EXPECT_EQ(seconds_until_window(office, at(2025, 3, 7, 8, 59, 59, 900'000)), 1);  // at least one second
    // With no listed day the window never opens, and the wait is 3600 seconds.
    EXPECT_EQ(seconds_until_window({{"enabled", true}, {"days", Json::array()}}, at(2025, 3, 7, 20, 0)), 3600);
}

TEST_F(WindowTimes, GatewayTimestampsReadAsLocalTime) {
    const std::optional<LocalTime> ten = at(2025, 3, 3, 10, 0);
    struct Case { Json value; std::optional<LocalTime> expected; const char* what; };
    // 1740985200 is 07:00 UTC, which is 10:00 in Istanbul. Numbers and digit strings are read as
    // seconds or milliseconds by their size, and 14 digits fit neither. Text with a zone is
    // converted, and text without one is taken as local already. Impossible dates and times give
    // no time.
    const Case cases[] = {
        {1740985200, ten, "Unix seconds"},
        {1740985200000, ten, "Unix milliseconds"},
        {"1740985200000", ten, "milliseconds as text"},
        {" 1740985200 ", ten, "seconds as text"},
        {1740985200.25, at(2025, 3, 3, 10, 0, 0, 250'000), "fractional seconds"},
        {"2025-03-03T07:00:00Z", ten, "Z is UTC"},
        {"2025-03-03T04:00:00-03:00", ten, "another zone"},
        {"2025-03-03T10:00:00", ten, "no zone: local already"},
        {"2025-03-03 10:00:00.5", at(2025, 3, 3, 10, 0, 0, 500'000), "blank separator and fraction"},
        {"2025-03-03", at(2025, 3, 3, 0, 0), "a date"},
        {"yesterday", std::nullopt, "words"},
        {"", std::nullopt, "empty"},
        {Json(), std::nullopt, "null"},
        {true, std::nullopt, "a boolean"},
        {"2025-02-30T10:00:00", std::nullopt, "no such day"},
        {"2025-03-03T24:00:00", std::nullopt, "hour out of range"},
        {"17409852000000", std::nullopt, "14 digits"},
        {1e300, std::nullopt, "out of range"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_ts(c.value), c.expected) << c.what;
    // An integer count of milliseconds and the same count as a double give the same result.
    EXPECT_EQ(parse_ts(1740985200123), parse_ts(1740985200123.0));
}

// A time the system clock cannot hold is no time, whatever its form, never another date; times just inside
// its range read as they are.
TEST_F(WindowTimes, GatewayTimesBeyondTheClockAreNoTime) {
    struct Case { Json value; std::optional<LocalTime> expected; const char* what; };
    // The clock's 64-bit nanosecond count spans roughly late 1677 to April 2262. Values outside
    // it, whether text, integer, unsigned or double, give no time rather than wrapping to another
    // date. Values just inside still convert, for example 9,000,000,000 seconds is 16:00 UTC, or
    // 19:00 local.
    const Case cases[] = {
        {"2263-01-01T00:00:00Z", std::nullopt, "after 2262, in UTC"},
        {"1600-01-01T00:00:00Z", std::nullopt, "before 1677, in UTC"},
        {"2263-01-01T00:00:00+05:00", std::nullopt, "after 2262, with a zone"},
        {"1600-01-01T00:00:00", std::nullopt, "before 1677, local"},
        {"9999-12-31 23:59:59", std::nullopt, "the calendar's last second"},
        {"0001-01-01T00:00:00Z", std::nullopt, "the calendar's first day"},
        {"2262-04-12T00:00:00Z", std::nullopt, "a day past the clock's end"},
        {"9999999999999", std::nullopt, "13 digits: milliseconds in 2286"},
        {std::int64_t{10'000'000'000}, std::nullopt, "seconds in 2286"},
        {std::int64_t{-10'000'000'000}, std::nullopt, "seconds in 1653"},
        {std::int64_t{-9'000'000'000'000'000'000}, std::nullopt, "far before"},
        {std::uint64_t{9'000'000'000'000'000'000u}, std::nullopt, "milliseconds far after"},
        {-1e13, std::nullopt, "a fractional number far before"},
        {"2262-04-09T00:00:00Z", at(2262, 4, 9, 3, 0), "near the end, inside"},
        {"1677-09-23T12:00:00", at(1677, 9, 23, 12, 0), "near the start, inside"},
        {"2200-01-01T00:00:00Z", at(2200, 1, 1, 3, 0), "the 23rd century"},
        {std::int64_t{9'000'000'000}, at(2255, 3, 14, 19, 0), "seconds in 2255"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_ts(c.value), c.expected) << c.what;
}

TEST_F(WindowTimes, LocalTextAndIsoWithTheLocalOffset) {
    // Only the first 19 characters are read and the local offset is added; empty text gives
    // nothing, and text that does not parse is returned unchanged.
    EXPECT_EQ(to_iso("2025-03-03 10:00:00"), "2025-03-03T10:00:00+03:00");
    EXPECT_EQ(to_iso("2025-03-03 10:00:00.123456"), "2025-03-03T10:00:00+03:00");  // first 19 characters
    EXPECT_EQ(to_iso(""), std::nullopt);
    EXPECT_EQ(to_iso("soon"), "soon");
    EXPECT_EQ(to_iso("2025-13-03 10:00:00"), "2025-13-03 10:00:00");
    // Microseconds are dropped, not rounded, so 07.999999 prints as 07.
    EXPECT_EQ(fmt_local(at(2025, 3, 3, 9, 5, 7, 999'999)), "2025-03-03 09:05:07");
    EXPECT_EQ(fmt_local(std::nullopt), std::nullopt);
    EXPECT_EQ(fmt_local(local_now(ManualClock(test::istanbul(2025, 12, 31, 23, 59, 59)))), "2025-12-31 23:59:59");
}

TEST(WindowText, HourAndMinute) {
    using detail::hm;
    struct Case { Json text; detail::HourMinute expected; };
    const Case cases[] = {
        {"9:30", {9, 30}},  {" 7 : 05 ", {7, 5}}, {"23:59", {23, 59}}, {"24:00", {1, 2}}, {"9", {1, 2}},
        {"1:2:3", {1, 2}},  {"-1:00", {1, 2}},    {"ab:cd", {1, 2}},   {":", {1, 2}},     {Json(930), {1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(hm(c.text, {1, 2}), c.expected) << c.text.dump();
    EXPECT_EQ(hm(Json()), (detail::HourMinute{9, 0}));
}

TEST(WindowText, DigitsOfAnyValue) {
    // Only ASCII digits are kept and a number is taken by its decimal text, so Arabic-Indic digits
    // and null both give "".
    EXPECT_EQ(digits("+90 (532) 111-22-33"), "905321112233");
    EXPECT_EQ(digits(905321112233), "905321112233");
    EXPECT_EQ(digits(Json()), "");
    EXPECT_EQ(digits("٣٤"), "");  // only ASCII digits: numbers go on to E.164
}

}  // namespace
}  // namespace qv::whatsapp_api::engine
