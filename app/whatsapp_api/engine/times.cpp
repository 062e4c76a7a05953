/*
 * Converts between stored local wall-clock text, gateway timestamps and LocalTime, and answers
 * sending-window questions. Gateway values enter through parse_ts, which hands Unix numbers to
 * from_unix_number and ISO text to read_iso. Both end in local_of, and Unix moments first pass
 * through localtime_r in local_of_unix, so the C library's zone is the only shared state. to_iso
 * goes the other way and asks mktime for the offset in force. in_window reads the schedule through
 * detail::hm, and seconds_until_window probes it one minute at a time.
 */
#include "app/whatsapp_api/engine/times.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/common/clock_range.h"
#include "app/common/pytext.h"

namespace qv::whatsapp_api::engine {

namespace chr = std::chrono;

namespace {

// Eight days of one-minute probes is 11520 calls to in_window at most; kNoOpeningSeconds is the
// answer when none of them is inside.
constexpr int kMinutesPerDay = 24 * 60;
constexpr int kSearchMinutes = 8 * kMinutesPerDay;  // how far seconds_until_window looks ahead
constexpr std::int64_t kNoOpeningSeconds = 3600;

// Raw broken-down fields with no range checks; local_of decides whether they form a real time.
struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0;
};

// Years outside 1..9999 are refused before chrono sees them; ok() then rejects impossible dates
// such as 2023-02-29 or month 13.
std::optional<chr::year_month_day> valid_date(int y, int m, int d) {
    if (y < 1 || y > 9999) return std::nullopt;
    const chr::year_month_day ymd{chr::year{y}, chr::month{static_cast<unsigned>(m)},
                                  chr::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

// Clock fields are checked here because chrono would otherwise roll them over silently, turning
// hour 25 into 01:00 of the next day; second 60 is refused.
std::optional<LocalTime> local_of(const Fields& f) {
    if (f.hour < 0 || f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59) return std::nullopt;
    const auto ymd = valid_date(f.year, f.month, f.day);
    if (!ymd) return std::nullopt;
    return chr::local_days{*ymd} + chr::hours{f.hour} + chr::minutes{f.minute} + chr::seconds{f.second} +
           chr::microseconds{f.micro};
}

// Unix seconds plus microseconds -> local wall time through the C library.
std::optional<LocalTime> local_of_unix(std::int64_t seconds, std::int64_t micros) {
    // localtime_r returns null when the moment cannot be broken down; a leap second (tm_sec 60) is
    // clamped to 59 so local_of accepts it.
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    return local_of({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                     std::min(tm.tm_sec, 59), static_cast<int>(micros)});
}

// Reads exactly `n` ASCII digits at `pos`.
bool read_digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
    // On failure neither `pos` nor `out` changes, so the caller can stop without undoing anything.
    if (pos + n > s.size()) return false;
    int value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    pos += n;
    out = value;
    return true;
}

// Consumes one character only when it matches, leaving `pos` alone otherwise.
bool take(std::string_view s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// An empty offset marks naive text, taken as local already; a present offset makes read_ts convert
// the time.
struct IsoTime {
    Fields fields;
    std::optional<int> offset_seconds;  // east of UTC
};

// ISO 8601 as Python's datetime.fromisoformat reads the common forms: YYYY-MM-DD, then optionally "T" or
// a blank, HH[:MM[:SS[.fraction]]] and a zone +HH[:MM[:SS]] / -HHMM.
std::optional<IsoTime> read_iso(std::string_view s) {
    // The date is mandatory; after it come a separator and the hour, with minutes, seconds and a
    // fraction each allowed only after the previous part. Fractions keep at most six digits, cut
    // rather than rounded, and shorter ones are padded: ".5" gives 500000 µs and ".1234567" gives
    // 123456.
    IsoTime out;
    Fields& f = out.fields;
    std::size_t pos = 0;
    if (!read_digits(s, pos, 4, f.year) || !take(s, pos, '-') || !read_digits(s, pos, 2, f.month) ||
        !take(s, pos, '-') || !read_digits(s, pos, 2, f.day))
        return std::nullopt;
    if (pos < s.size()) {
        if (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return std::nullopt;
        ++pos;
        if (!read_digits(s, pos, 2, f.hour)) return std::nullopt;
        if (take(s, pos, ':')) {
            if (!read_digits(s, pos, 2, f.minute)) return std::nullopt;
            if (take(s, pos, ':')) {
                if (!read_digits(s, pos, 2, f.second)) return std::nullopt;
                if (take(s, pos, '.') || take(s, pos, ',')) {
                    std::size_t digits = 0;
                    int micro = 0;
                    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                        if (digits < 6) micro = micro * 10 + (s[pos] - '0');
                        ++digits;
                        ++pos;
                    }
                    if (digits == 0) return std::nullopt;
                    for (std::size_t i = digits; i < 6; ++i) micro *= 10;
                    f.micro = micro;
                }
            }
        }
        // A zone must run to the end of the text. "+03", "+0300" and "+03:00:30" read, "-05:30"
        // gives -19800, while "+0300:00" fails because seconds need the colon form.
        if (pos < s.size()) {
            const char sign = s[pos];
            if (sign != '+' && sign != '-') return std::nullopt;
            ++pos;
            int oh = 0, om = 0, os = 0;
            if (!read_digits(s, pos, 2, oh)) return std::nullopt;
            const bool colon = take(s, pos, ':');
            if (pos < s.size() && !read_digits(s, pos, 2, om)) return std::nullopt;
            if (pos < s.size() && (!colon || !take(s, pos, ':') || !read_digits(s, pos, 2, os))) return std::nullopt;
            if (pos != s.size() || oh > 23 || om > 59 || os > 59) return std::nullopt;
            out.offset_seconds = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60 + os);
        }
    }
    // The date and clock fields are validated only now, after the whole text has been consumed.
    if (!local_of(f)) return std::nullopt;
    return out;
}

// Wall-clock seconds of a local time, as if it were UTC.
std::int64_t wall_seconds(LocalTime t) { return chr::floor<chr::seconds>(t).time_since_epoch().count(); }

// Integers above 10^12 are milliseconds: 1700000000123 becomes 1700000000 s plus 123000 µs.
// Unsigned values beyond INT64_MAX are refused before the cast.
std::optional<LocalTime> from_unix_number(const Json& value) {
    if (value.is_number_integer()) {
        // Exact integer arithmetic for whole seconds and milliseconds.
        std::int64_t v = 0;
        if (value.is_number_unsigned()) {
            if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            v = static_cast<std::int64_t>(value.get<std::uint64_t>());
        } else {
            v = value.get<std::int64_t>();
        }
        if (v > 1'000'000'000'000) {
            std::int64_t micros = (v % 1000) * 1000;
            v /= 1000;
            if (!system_clock_holds(static_cast<double>(v))) return std::nullopt;
            return local_of_unix(v, micros);
        }
        if (!system_clock_holds(static_cast<double>(v))) return std::nullopt;
        return local_of_unix(v, 0);
    }
    // Floats follow the same millisecond rule. When rounding the fraction reaches a full second,
    // it carries: 1.9999996 gives 2 s and 0 µs rather than 1000000 µs.
    double v = value.get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    if (v > 1e12) v /= 1000.0;
    if (!system_clock_holds(v)) return std::nullopt;
    const double whole = std::floor(v);
    auto micros = static_cast<std::int64_t>(std::llround((v - whole) * 1e6));
    auto seconds = static_cast<std::int64_t>(whole);
    if (micros >= 1'000'000) {
        micros -= 1'000'000;
        ++seconds;
    }
    return local_of_unix(seconds, micros);
}

// Empty text is not a digit string, so it never takes the Unix path.
bool all_ascii_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// iso_encoding numbers Monday 1 to Sunday 7, so subtracting one gives the schedule's Monday-0
// numbering.
int weekday_monday0(LocalTime t) {
    const chr::weekday wd{chr::floor<chr::days>(t)};
    return static_cast<int>(wd.iso_encoding()) - 1;
}

// Integer entries and floats of equal value both count, so 2.0 lists Wednesday; texts never count,
// and a non-array lists no day at all.
bool day_listed(const Json& days, int weekday) {
    if (!days.is_array()) return false;
    for (const Json& d : days) {
        if (d.is_number_integer() && d.get<std::int64_t>() == weekday) return true;
        if (d.is_number_float() && d.get<double>() == static_cast<double>(weekday)) return true;
    }
    return false;
}

}  // namespace

// The split floors toward earlier time: -1500000 µs becomes -2 s plus 500000 µs, so the micros
// passed on are never negative.
std::optional<LocalTime> to_local(chr::system_clock::time_point moment) {
    const auto micros_total = chr::duration_cast<chr::microseconds>(moment.time_since_epoch()).count();
    std::int64_t seconds = micros_total / 1'000'000;
    std::int64_t micros = micros_total % 1'000'000;
    if (micros < 0) {
        micros += 1'000'000;
        --seconds;
    }
    return local_of_unix(seconds, micros);
}

// When the C library cannot place the moment, the result is the zero LocalTime, 1970-01-01
// 00:00:00.
LocalTime local_now(const Clock& clock) { return to_local(clock.now()).value_or(LocalTime{}); }

// Only the exact 19-character "YYYY-MM-DD HH:MM:SS" head is read, and anything after it, such as a
// fraction, is dropped from the output.
std::optional<std::string> to_iso(std::string_view local_ts) {
    if (local_ts.empty()) return std::nullopt;
    const std::string_view head = local_ts.substr(0, 19);
    Fields f;
    std::size_t pos = 0;
    const bool read = head.size() == 19 && read_digits(head, pos, 4, f.year) && take(head, pos, '-') &&
                      read_digits(head, pos, 2, f.month) && take(head, pos, '-') && read_digits(head, pos, 2, f.day) &&
                      take(head, pos, ' ') && read_digits(head, pos, 2, f.hour) && take(head, pos, ':') &&
                      read_digits(head, pos, 2, f.minute) && take(head, pos, ':') &&
                      read_digits(head, pos, 2, f.second) && local_of(f).has_value();
    if (!read) return std::string(local_ts);
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    // A tm_isdst of -1 lets mktime choose daylight saving for that date; tm_gmtoff then holds the
    // offset it settled on.
    tm.tm_isdst = -1;
    std::mktime(&tm);  // fills in the offset in force at that local time
    long offset = tm.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    // The offset is written as hours and minutes, with seconds dropped: 10800 gives "+03:00" and
    // 19800 gives "+05:30".
    offset = std::labs(offset);
    char out[40];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", f.year, f.month, f.day, f.hour,
                  f.minute, f.second, sign, offset / 3600, (offset / 60) % 60);
    return std::string(out);
}

namespace {

// Every branch sits inside the try, so any exception from reading the Json value becomes nothing,
// keeping the header's promise that nothing here throws.
std::optional<LocalTime> read_ts(const Json& value) {
    try {
        if (value.is_null()) return std::nullopt;
        if (value.is_number()) return from_unix_number(value);
        if (!value.is_string()) return std::nullopt;
        std::string text = pytext::strip(value.get<std::string>());
        if (text.empty()) return std::nullopt;
        // Only texts of 9 to 13 digits are Unix time; "20250303" falls through to ISO reading and
        // fails because no '-' follows the year.
        if (all_ascii_digits(text) && text.size() >= 9 && text.size() <= 13) {
            std::int64_t v = 0;
            std::from_chars(text.data(), text.data() + text.size(), v);
            return from_unix_number(Json(v));
        }
        // The search resumes past the six inserted characters, so each 'Z' is replaced once; a
        // lowercase 'z' is left alone and makes read_iso fail.
        for (std::size_t z = text.find('Z'); z != std::string::npos; z = text.find('Z', z + 6))
            text.replace(z, 1, "+00:00");
        const std::optional<IsoTime> iso = read_iso(text);
        if (!iso) return std::nullopt;
        // The wall time is range-checked before the offset is applied, so the microsecond
        // arithmetic below stays within 64 bits.
        const std::optional<LocalTime> wall = local_of(iso->fields);
        if (!wall || !system_clock_holds(static_cast<double>(wall_seconds(*wall)))) return std::nullopt;
        if (!iso->offset_seconds) return wall;
        // An aware time: its moment, then that moment as local time.
        const auto utc_micros = chr::duration_cast<chr::microseconds>(wall->time_since_epoch()).count() -
                                std::int64_t{*iso->offset_seconds} * 1'000'000;
        return to_local(chr::system_clock::time_point(chr::microseconds(utc_micros)));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<LocalTime> parse_ts(const Json& value) {
    // Whatever the form, a time the system clock cannot hold is no time, so callers may take it to the clock.
    const std::optional<LocalTime> t = read_ts(value);
    if (t && !system_clock_holds(static_cast<double>(wall_seconds(*t)))) return std::nullopt;
    return t;
}

// Fractions are floored away, so 10:00:00.999 prints as 10:00:00.
std::optional<std::string> fmt_local(const std::optional<LocalTime>& dt) {
    if (!dt) return std::nullopt;
    const auto day = chr::floor<chr::days>(*dt);
    const chr::year_month_day ymd{day};
    const chr::hh_mm_ss<chr::seconds> hms{chr::floor<chr::seconds>(*dt - day)};
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return std::string(out);
}

namespace detail {

// Exactly one colon is allowed: "9:5" gives (9, 5) and " 9 : 05 " also reads, but "9:00:00" or
// "24:00" returns the fallback.
HourMinute hm(const Json& text, HourMinute fallback) {
    if (!text.is_string()) return fallback;
    const std::string& s = text.get_ref<const std::string&>();
    const std::size_t colon = s.find(':');
    if (colon == std::string::npos || s.find(':', colon + 1) != std::string::npos) return fallback;
    // Each part as Python's int(): blanks around, an optional sign, decimal digits.
    auto part = [](std::string_view p) -> std::optional<int> {
        std::string t = pytext::strip(p);
        std::string_view v = t;
        if (!v.empty() && v.front() == '+') v.remove_prefix(1);
        int out = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
        if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
        return out;
    };
    const auto h = part(std::string_view(s).substr(0, colon));
    const auto m = part(std::string_view(s).substr(colon + 1));
    if (!h || !m || *h < 0 || *h > 23 || *m < 0 || *m > 59) return fallback;
    return {*h, *m};
}

}  // namespace detail

// For the overnight window 22:00–06:00, Tuesday 02:00 has current 120, below end 360, so Monday's
// listing decides. Times between end and start are outside, and a "days" entry that is not an
// array never lists a day.
bool in_window(const Json& schedule, LocalTime now) {
    if (!schedule.is_object() || !pyjson::truthy(schedule.value("enabled", Json()))) return true;
    static const Json kEveryDay = Json::array({0, 1, 2, 3, 4, 5, 6});
    const Json& days = schedule.contains("days") ? schedule["days"] : kEveryDay;
    const auto [sh, sm] = detail::hm(schedule.value("start", Json()), {9, 0});
    const auto [eh, em] = detail::hm(schedule.value("end", Json()), {18, 0});
    const int start = sh * 60 + sm;
    const int end = eh * 60 + em;
    const auto day = chr::floor<chr::days>(now);
    const chr::hh_mm_ss<chr::minutes> hms{chr::floor<chr::minutes>(now - day)};
    const int current = static_cast<int>(hms.hours().count()) * 60 + static_cast<int>(hms.minutes().count());
    const int weekday = weekday_monday0(now);
    if (start == end) return day_listed(days, weekday);
    if (start < end) return day_listed(days, weekday) && start <= current && current < end;
    if (current >= start) return day_listed(days, weekday);
    if (current < end) return day_listed(days, (weekday + 6) % 7);
    return false;
}

// Probing starts at the whole minute, but the answer is measured from the true `now`: at 08:59:30
// with a window opening at 09:00, the answer is 30.
std::int64_t seconds_until_window(const Json& schedule, LocalTime now) {
    if (in_window(schedule, now)) return 0;
    LocalTime t = chr::floor<chr::minutes>(now);
    for (int step = 0; step < kSearchMinutes; ++step) {
        t += chr::minutes{1};
        if (in_window(schedule, t)) return std::max<std::int64_t>(1, chr::floor<chr::seconds>(t - now).count());
    }
    return kNoOpeningSeconds;
}

// Non-string values are read through pyjson::text_form before digits are picked; for the text "+90
// (555)" the result is "90555".
std::string digits(const Json& value) {
    if (value.is_null()) return {};
    const std::string text = value.is_string() ? value.get<std::string>() : pyjson::text_form(value);
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

}  // namespace qv::whatsapp_api::engine
