/*
 * Turns review dates of many shapes into local wall-clock DateTime values, and ages into levels
 * and translated labels. parse_review_date reads JSON numbers as epoch seconds, milliseconds or
 * microseconds. It tries strings as bare epoch digits, then a leading year-month-day (with an ISO
 * time when a T or colon appears), then day.month.year, and finally as relative Turkish or English
 * phrases against a reference time. review_date_info picks the first usable key of one review,
 * latest_review_date takes the newest over the review arrays, and capped_latest pulls dates far
 * ahead back to the reference. Every value comes from make_local, so years stay within 1 to 9999.
 */
#include "app/freshness/freshness.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <vector>

#include "app/common/i18n.h"
#include "app/common/pytext.h"

namespace qv::freshness {

namespace chr = std::chrono;

namespace {

constexpr long long kMicrosPerSecond = 1'000'000;
constexpr long long kMicrosPerDay = 86'400 * kMicrosPerSecond;
// Python's datetime range: 0001-01-01 to 9999-12-31 23:59:59.
constexpr long long kFirstSecond = -62'135'596'800;
constexpr long long kLastSecond = 253'402'300'799;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A word character in the sense of a regex \w: underscore or any Unicode letter or digit.
bool is_word_char(char32_t cp) { return cp == U'_' || pytext::is_alnum(cp); }

// The code point that starts at pos (U+0000 at the end).
char32_t code_point_at(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    return pytext::decode_next(s, pos);
}

// The code point that ends right before pos (U+0000 at the start).
char32_t code_point_before(std::string_view s, std::size_t pos) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of the preceding code
    // point.
    if (pos == 0) return 0;
    std::size_t start = pos - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    return pytext::decode_next(s, start);
}

// A boundary is where word-ness changes; outside the text U+0000 counts as a non-word character,
// so the start of "5 gün" is a boundary when it begins with a digit.
bool word_boundary_at(std::string_view s, std::size_t pos) {
    return is_word_char(code_point_before(s, pos)) != is_word_char(code_point_at(s, pos));
}

// Skips whole code points of Unicode white space; it returns pos unchanged when none follow, so
// callers accept zero blanks.
std::size_t skip_spaces(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        std::size_t next = pos;
        if (!pytext::is_space(pytext::decode_next(s, next))) break;
        pos = next;
    }
    return pos;
}

// Reads 1 to `max_digits` ASCII digits greedily.
std::optional<int> read_digits(std::string_view s, std::size_t& pos, int min_digits, int max_digits) {
    // pos advances over the digits read even when too few were found; callers then give up on the
    // whole text. At most max_digits digits are taken, so a 4-digit year never overflows.
    int value = 0;
    int n = 0;
    while (n < max_digits && pos < s.size() && is_digit(s[pos])) {
        value = value * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    if (n < min_digits) return std::nullopt;
    return value;
}

// Positive days move the time back: with_offset_days(t, 1) is one day before t. Callers keep days
// small enough that the microsecond product cannot overflow.
DateTime with_offset_days(DateTime base, long long days) { return base - chr::microseconds(days * kMicrosPerDay); }

// ---- strptime forms ----------------------------------------------------------------------------------

struct Fields {
    // The defaults apply to any field a form leaves out.
    int year = 1900, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The alternatives strptime accepts for a field, longest first, as (digits, predicate on the value).
bool field_accepts(char field, std::string_view digits) {
    // For "m", two digits starting with 0 must not be "00", other two-digit values must be at most
    // 12, and one digit must not be 0. "13" is refused as a month, so match_form then tries "1"
    // alone. Seconds go up to 61.
    const int value = digits.size() == 1 ? digits[0] - '0' : (digits[0] - '0') * 10 + (digits[1] - '0');
    switch (field) {
        case 'm': return digits.size() == 2 ? (digits[0] == '0' ? value >= 1 : value <= 12) : value >= 1;
        case 'd': return digits.size() == 2 ? (digits[0] == '0' ? value >= 1 : value <= 31) : value >= 1;
        case 'H': return digits.size() == 2 ? value <= 23 : true;
        case 'M': return digits.size() == 2 ? value <= 59 : true;
        case 'S': return digits.size() == 2 ? value <= 61 : true;
        default: return false;
    }
}

// Matches the whole text against a format of %Y %m %d %H %M %S, literal characters and blanks (one or more
// white space), trying the longer alternative of a field first.
bool match_form(std::string_view text, std::string_view form, Fields& out) {
    // A recursive matcher that backtracks: every choice (blank run length, field width) is undone
    // if the rest of the text fails to match.
    if (form.empty()) return text.empty();
    // A blank in the form takes one or more of space and \t to \r, longest run first, down to a
    // single character.
    if (form[0] == ' ') {
        std::size_t n = 0;
        while (n < text.size() && (text[n] == ' ' || (text[n] >= '\t' && text[n] <= '\r'))) ++n;
        if (n == 0) return false;
        for (std::size_t k = n; k >= 1; --k)
            if (match_form(text.substr(k), form.substr(1), out)) return true;
        return false;
    }
    if (form[0] != '%') {
        if (text.empty()) return false;
        const char a = text[0], b = form[0];
        // An upper-case literal in the form also matches its lower-case letter, so "T" accepts
        // "t"; lower-case literals must match exactly.
        const bool same = a == b || (b >= 'A' && b <= 'Z' && a == b + ('a' - 'A'));
        return same && match_form(text.substr(1), form.substr(1), out);
    }
    const char field = form[1];
    if (field == 'Y') {
        if (text.size() < 4 || !is_digit(text[0]) || !is_digit(text[1]) || !is_digit(text[2]) || !is_digit(text[3]))
            return false;
        out.year = std::stoi(std::string(text.substr(0, 4)));
        return match_form(text.substr(4), form.substr(2), out);
    }
    // Two digits are tried before one, and out is restored when the longer choice fails further
    // on. In "2024-1-05" the month cannot be two digits because "-" follows the "1", so one digit
    // is taken.
    for (std::size_t len : {std::size_t{2}, std::size_t{1}}) {
        if (text.size() < len || !is_digit(text[0]) || (len == 2 && !is_digit(text[1]))) continue;
        const std::string_view digits = text.substr(0, len);
        if (!field_accepts(field, digits)) continue;
        const int value = std::stoi(std::string(digits));
        Fields saved = out;
        switch (field) {
            case 'm': out.month = value; break;
            case 'd': out.day = value; break;
            case 'H': out.hour = value; break;
            case 'M': out.minute = value; break;
            case 'S': out.second = value; break;
        }
        if (match_form(text.substr(len), form.substr(2), out)) return true;
        out = saved;
    }
    return false;
}

// ---- ISO 8601 --------------------------------------------------------------------------------------

long long days_from_civil(int y, unsigned m, unsigned d) {
    // Days since 1970-01-01 in the proleptic Gregorian calendar; the date was already checked by
    // make_local, so it is valid here.
    return chr::sys_days(chr::year_month_day(chr::year(y), chr::month(m), chr::day(d))).time_since_epoch().count();
}

// YYYY-MM-DD[(T| )HH[:MM[:SS[.f+]]][Z|±HH[:MM[:SS]]|±HHMM]]; a zone gives the instant in local time.
std::optional<DateTime> parse_iso(std::string_view s) {
    // The date part needs exactly two-digit month and day. Without a zone the wall time is taken
    // as local. With one, the wall time minus the offset gives Unix seconds, which are then turned
    // to local time: "2024-01-01T03:00+03:00" is 2024-01-01 00:00 UTC.
    std::size_t pos = 0;
    const auto year = read_digits(s, pos, 4, 4);
    if (!year || pos >= s.size() || s[pos++] != '-') return std::nullopt;
    const auto month = read_digits(s, pos, 2, 2);
    if (!month || pos >= s.size() || s[pos++] != '-') return std::nullopt;
    const auto day = read_digits(s, pos, 2, 2);
    if (!day) return std::nullopt;
    int hour = 0, minute = 0, second = 0, micro = 0;
    std::optional<long long> offset_seconds;
    // Anything after the date must start with T, t or a blank and carry at least the two hour
    // digits.
    if (pos < s.size()) {
        const char sep = s[pos++];
        if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
        const auto h = read_digits(s, pos, 2, 2);
        if (!h) return std::nullopt;
        hour = *h;
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            const auto mi = read_digits(s, pos, 2, 2);
            if (!mi) return std::nullopt;
            minute = *mi;
            if (pos < s.size() && s[pos] == ':') {
                ++pos;
                const auto se = read_digits(s, pos, 2, 2);
                if (!se) return std::nullopt;
                second = *se;
                if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
                    ++pos;
                    int digits = 0;
                    while (pos < s.size() && is_digit(s[pos])) {
                        // Only the first six fraction digits count, truncated rather than rounded,
                        // and shorter fractions are scaled up: ".5" gives 500000 microseconds.
                        if (digits < 6) micro = micro * 10 + (s[pos] - '0');
                        ++digits;
                        ++pos;
                    }
                    if (digits == 0) return std::nullopt;
                    for (int k = digits; k < 6; ++k) micro *= 10;
                }
            }
        }
        if (pos < s.size()) {
            const char z = s[pos];
            if (z == 'Z' || z == 'z') {
                offset_seconds = 0;
                ++pos;
            } else if (z == '+' || z == '-') {
                ++pos;
                const auto oh = read_digits(s, pos, 2, 2);
                if (!oh) return std::nullopt;
                int om = 0, os = 0;
                // The colon between the offset's hours and minutes is optional, so "+0300" and
                // "+03:00" read alike.
                if (pos < s.size() && s[pos] == ':') ++pos;
                if (pos < s.size()) {
                    const auto m2 = read_digits(s, pos, 2, 2);
                    if (!m2) return std::nullopt;
                    om = *m2;
                    if (pos < s.size() && s[pos] == ':') {
                        ++pos;
                        const auto s2 = read_digits(s, pos, 2, 2);
                        if (!s2) return std::nullopt;
                        os = *s2;
                    }
                }
                if (*oh > 23 || om > 59 || os > 59) return std::nullopt;
                const long long magnitude = *oh * 3600LL + om * 60LL + os;
                offset_seconds = z == '+' ? magnitude : -magnitude;
            }
        }
        // Any text left after the time or zone rejects the whole string.
        if (pos != s.size()) return std::nullopt;
    }
    const auto local = make_local(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day),
                                  static_cast<unsigned>(hour), static_cast<unsigned>(minute),
                                  static_cast<unsigned>(second), static_cast<unsigned>(micro));
    // An impossible date or time gives nullopt here, before the offset arithmetic uses the fields.
    if (!local || !offset_seconds) return local;
    const long long wall_seconds = days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) *
                                       86'400 +
                                   hour * 3600LL + minute * 60LL + second;
    return local_from_unix_micros((wall_seconds - *offset_seconds) * kMicrosPerSecond + micro);
}

// ---- epoch numbers ---------------------------------------------------------------------------------

std::optional<DateTime> from_epoch_integer(long long value) {
    // Magnitude chooses the unit: above 1e14 the value is microseconds, above 1e11 milliseconds,
    // otherwise seconds. 1700000000000 is read as milliseconds and multiplied by 1000. Microsecond
    // values beyond the calendar are refused by local_from_unix_micros.
    if (value <= 0) return std::nullopt;
    if (value > 100'000'000'000'000LL) return local_from_unix_micros(value);
    if (value > 100'000'000'000LL) return local_from_unix_micros(value * 1000);
    if (value > kLastSecond) return std::nullopt;
    return local_from_unix_micros(value * kMicrosPerSecond);
}

std::optional<DateTime> from_epoch_number(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // Unsigned values above the range of long long give no date rather than wrapping negative.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
        return from_epoch_integer(static_cast<long long>(v));
    }
    if (value.is_number_integer()) return from_epoch_integer(value.get<long long>());
    // Fractional values follow the same thresholds as integers and are rounded to the nearest
    // microsecond, so 1.5 seconds become 1500000 microseconds.
    const double v = value.get<double>();
    if (!std::isfinite(v) || v <= 0) return std::nullopt;
    double seconds = v;
    if (v > 1e14) seconds = v / 1e6;
    else if (v > 1e11) seconds = v / 1e3;
    if (seconds > static_cast<double>(kLastSecond)) return std::nullopt;
    return local_from_unix_micros(static_cast<long long>(std::nearbyint(seconds * 1e6)));
}

// ---- absolute date texts ---------------------------------------------------------------------------

bool is_date_separator(char c) { return c == '-' || c == '/' || c == '.'; }

// "YYYY-M-D" at the start (separators "-", "/" or "."); the numbers as read.
std::optional<Fields> leading_ymd(std::string_view s) {
    // Only a prefix is read and the rest of the text is ignored. Month and day may have one or two
    // digits, and the separators may be mixed: "2024/1.5" gives 2024, 1, 5.
    std::size_t pos = 0;
    Fields f;
    const auto y = read_digits(s, pos, 4, 4);
    if (!y || pos >= s.size() || !is_date_separator(s[pos++])) return std::nullopt;
    const auto m = read_digits(s, pos, 1, 2);
    if (!m || pos >= s.size() || !is_date_separator(s[pos++])) return std::nullopt;
    const auto d = read_digits(s, pos, 1, 2);
    if (!d) return std::nullopt;
    f.year = *y;
    f.month = *m;
    f.day = *d;
    return f;
}

// "D.M.YYYY" at the start, the year ending at a word boundary.
std::optional<Fields> leading_dmy(std::string_view s) {
    // The year must be four digits ending at a word boundary, so "1.2.20245" and "1.2.2024abc" are
    // refused while "1.2.2024 10:00" is read as 1 February 2024.
    std::size_t pos = 0;
    Fields f;
    const auto d = read_digits(s, pos, 1, 2);
    if (!d || pos >= s.size() || !is_date_separator(s[pos++])) return std::nullopt;
    const auto m = read_digits(s, pos, 1, 2);
    if (!m || pos >= s.size() || !is_date_separator(s[pos++])) return std::nullopt;
    const std::size_t year_start = pos;
    const auto y = read_digits(s, pos, 4, 4);
    if (!y || pos - year_start != 4 || !word_boundary_at(s, pos)) return std::nullopt;
    f.year = *y;
    f.month = *m;
    f.day = *d;
    return f;
}

// Month or day 0 is refused before the casts; make_local checks the rest, such as 31 April.
std::optional<DateTime> day_of(const Fields& f) {
    if (f.month < 1 || f.day < 1) return std::nullopt;
    return make_local(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day));
}

// ---- relative texts --------------------------------------------------------------------------------

struct Word {
    std::string_view text;
    long long value;
};

// Every word that begins at the position is a candidate, in table order, so "an hour ago" yields
// both "an" and "a"; the unit and closing word that must follow decide which one holds.
constexpr Word kNumberWords[] = {{"bir", 1},  {"tek", 1},   {"an", 1},   {"a", 1},     {"one", 1},
                                 {"iki", 2},  {"two", 2},   {"üç", 3},   {"uc", 3},    {"three", 3},
                                 {"dört", 4}, {"dort", 4},  {"four", 4}, {"beş", 5},   {"bes", 5},
                                 {"five", 5}, {"six", 6}};

struct Unit {
    std::string_view text;
    long long days;
    bool english;
};

// Days per unit. Units shorter than a day count 0 days, so "5 saat önce" gives the reference time
// itself. English units may take a plural s.
constexpr Unit kUnits[] = {{"saniye", 0, false}, {"sn", 0, false},    {"dakika", 0, false}, {"dk", 0, false},
                           {"saat", 0, false},   {"second", 0, true}, {"sec", 0, true},     {"minute", 0, true},
                           {"min", 0, true},     {"hour", 0, true},   {"gün", 1, false},    {"gun", 1, false},
                           {"day", 1, true},     {"hafta", 7, false}, {"week", 7, true},    {"ay", 30, false},
                           {"month", 30, true},  {"yıl", 365, false}, {"yil", 365, false},  {"sene", 365, false},
                           {"year", 365, true}};

constexpr std::string_view kClosingWords[] = {"önce", "once", "ago"};

// Callers keep pos at most s.size(), so the subtraction does not wrap.
bool starts_with_at(std::string_view s, std::size_t pos, std::string_view word) {
    return s.size() - pos >= word.size() && s.compare(pos, word.size(), word) == 0;
}

// The days of "<number> <unit> <closing word>" when it starts at pos.
std::optional<long long> relative_days_at(std::string_view s, std::size_t pos) {
    // A digit run stops growing once its value reaches 100,000,000, so a long run cannot overflow
    // the later multiplication; parse_relative refuses any result over 3,000,000 days anyway.
    std::vector<std::pair<std::size_t, long long>> numbers;  // (end, value)
    if (is_digit(s[pos])) {
        std::size_t end = pos;
        long long value = 0;
        while (end < s.size() && is_digit(s[end])) {
            if (value < 100'000'000) value = value * 10 + (s[end] - '0');
            ++end;
        }
        numbers.emplace_back(end, value);
    } else if (word_boundary_at(s, pos)) {
        for (const Word& w : kNumberWords)
            if (starts_with_at(s, pos, w.text)) numbers.emplace_back(pos + w.text.size(), w.value);
    }
    for (const auto& [number_end, value] : numbers) {
        const std::size_t unit_pos = skip_spaces(s, number_end);
        for (const Unit& unit : kUnits) {
            if (!starts_with_at(s, unit_pos, unit.text)) continue;
            std::vector<std::size_t> ends{unit_pos + unit.text.size()};
            // The plural end is tried first, so "days" is checked before "day".
            if (unit.english && starts_with_at(s, ends[0], "s")) ends.insert(ends.begin(), ends[0] + 1);
            for (std::size_t unit_end : ends) {
                // The unit must end at a word boundary, which stops "dakikalar" from reading as
                // "dakika". The closing word may follow after any number of blanks and is matched
                // as a prefix.
                if (!word_boundary_at(s, unit_end)) continue;
                const std::size_t close_pos = skip_spaces(s, unit_end);
                for (std::string_view closing : kClosingWords)
                    if (starts_with_at(s, close_pos, closing)) return value * unit.days;
            }
        }
    }
    return std::nullopt;
}

std::optional<DateTime> parse_relative(std::string_view text, DateTime reference) {
    // Lower-casing first lets "5 GÜN ÖNCE" match the lower-case tables.
    const std::string s = pytext::lower(text);
    for (std::size_t pos = 0; pos < s.size();) {
        if (const auto days = relative_days_at(s, pos)) {
            // 3,000,000 days is past the 9999 years of the calendar and keeps the microsecond
            // product well inside 64 bits; a result before year 1 is refused as well.
            if (*days > 3'000'000) return std::nullopt;  // beyond the calendar
            const DateTime result = with_offset_days(reference, *days);
            if (chr::floor<chr::days>(result).time_since_epoch().count() < days_from_civil(1, 1, 1))
                return std::nullopt;
            return result;
        }
        // Advances by one whole code point, so matches start only where a code point begins.
        pytext::decode_next(s, pos);
    }
    // These fallbacks match anywhere in the text, even inside longer words. "dün" is checked
    // first; "bugün" does not contain it.
    const auto holds = [&](std::string_view part) { return s.find(part) != std::string::npos; };
    if (holds("dün") || holds("yesterday")) return with_offset_days(reference, 1);
    if (holds("bugün") || holds("today") || holds("just now") || holds("az önce")) return reference;
    struct Last {
        std::string_view tr, en;
        long long days;
    };
    // Either lead may go with either language's unit, and the unit is matched as a prefix, so
    // "geçen aylarda" counts as last month (30 days).
    for (const Last& last : {Last{"hafta", "week", 7}, Last{"ay", "month", 30}, Last{"yıl", "year", 365}}) {
        for (std::string_view lead : {std::string_view("geçen "), std::string_view("last ")}) {
            for (std::size_t at = s.find(lead); at != std::string::npos; at = s.find(lead, at + 1)) {
                const std::size_t after = at + lead.size();
                if (starts_with_at(s, after, last.tr) || starts_with_at(s, after, last.en))
                    return with_offset_days(reference, last.days);
            }
        }
    }
    return std::nullopt;
}

// The order of the attempts decides ambiguous texts. All-digit strings of 10, 13 or 16 characters
// are epoch seconds, milliseconds or microseconds. Other digit runs such as "20240105" have no
// separator, so they fall through to the relative phrases.
std::optional<DateTime> parse_review_text(std::string_view raw, std::optional<DateTime> reference) {
    const std::string text = pytext::strip(raw);
    if (text.empty()) return std::nullopt;
    const bool all_digits = std::all_of(text.begin(), text.end(), is_digit);
    if (all_digits && (text.size() == 10 || text.size() == 13 || text.size() == 16))
        return from_epoch_integer(std::stoll(text));
    if (const auto ymd = leading_ymd(text)) {
        if (const auto day = day_of(*ymd)) {
            // The full ISO form is tried only when a T or colon appears; if it fails, as with
            // "2024-01-05 10:00 UTC", the day alone is kept.
            if (text.find_first_of("T:") != std::string::npos)
                if (const auto full = parse_iso(text)) return full;
            return day;
        }
    }
    if (const auto dmy = leading_dmy(text))
        if (const auto day = day_of(*dmy)) return day;
    return parse_relative(text, reference ? *reference : now_local());
}

// A date at or after now has age 0.
double age_days(DateTime date, std::optional<DateTime> now) {
    const DateTime current = now ? *now : now_local();
    const auto micros = (current - date).count();
    return micros <= 0 ? 0.0 : static_cast<double>(micros) / static_cast<double>(kMicrosPerDay);
}

// Translates the text and passes n as its {n} argument.
std::string with_n(std::string_view text, long long n) { return qv::tr(text, {{"n", std::to_string(n)}}); }

// Months of an age in whole days: rounded half to even, as the label and the relative text count them.
long long months_of(long long days, long long highest) {
    // Rounds with the current floating-point mode, half to even by default. 45 days give 1.48, so
    // 1 month; 350 days give 11.51, so 12, which relative_text clamps to 11.
    const long long n = static_cast<long long>(std::nearbyint(static_cast<double>(days) / 30.4));
    return std::clamp(n, 1LL, highest);
}

}  // namespace

// ---- local time ------------------------------------------------------------------------------------

DateTime now_local() { return to_local(chr::system_clock::now()); }

// An instant outside years 1 to 9999 becomes the default DateTime rather than failing.
DateTime to_local(chr::system_clock::time_point instant) {
    const auto micros = chr::duration_cast<chr::microseconds>(instant.time_since_epoch()).count();
    return local_from_unix_micros(micros).value_or(DateTime{});
}

// Division is floored for negative input: -1 microsecond gives second -1 and rest 999999.
// localtime_r applies the local zone, and a leap second 60 is clamped to 59 so make_local accepts
// it.
std::optional<DateTime> local_from_unix_micros(long long micros) {
    long long seconds = micros / kMicrosPerSecond;
    long long rest = micros % kMicrosPerSecond;
    if (rest < 0) {
        rest += kMicrosPerSecond;
        --seconds;
    }
    if (seconds < kFirstSecond || seconds > kLastSecond) return std::nullopt;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    return make_local(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                      static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                      static_cast<unsigned>(std::min(tm.tm_sec, 59)), static_cast<unsigned>(rest));
}

// A DateTime is local wall time counted from the local epoch day; every field is range-checked,
// and ok() refuses dates like 30 February.
std::optional<DateTime> make_local(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                   unsigned second, unsigned micro) {
    if (year < 1 || year > 9999) return std::nullopt;
    const chr::year_month_day ymd{chr::year(year), chr::month(month), chr::day(day)};
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 59 || micro > 999'999) return std::nullopt;
    return DateTime{chr::local_days(ymd).time_since_epoch()} + chr::hours(hour) + chr::minutes(minute) +
           chr::seconds(second) + chr::microseconds(micro);
}

namespace {
// two writes only the last two digits; callers pass day, month and time fields below 100. four
// pads years to four digits: 5 gives "0005".
std::string two(unsigned v) { return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)}; }
std::string four(int v) {
    std::string s = std::to_string(v);
    return std::string(s.size() < 4 ? 4 - s.size() : 0, '0') + s;
}
chr::year_month_day ymd_of(DateTime value) { return chr::year_month_day(chr::floor<chr::days>(value)); }
}  // namespace

std::string format_dmy(DateTime value) {
    const auto ymd = ymd_of(value);
    return two(static_cast<unsigned>(ymd.day())) + "." + two(static_cast<unsigned>(ymd.month())) + "." +
           four(static_cast<int>(ymd.year()));
}

std::string format_ymd(DateTime value) {
    const auto ymd = ymd_of(value);
    return four(static_cast<int>(ymd.year())) + "-" + two(static_cast<unsigned>(ymd.month())) + "-" +
           two(static_cast<unsigned>(ymd.day()));
}

std::string format_ymd_hms(DateTime value) {
    // The time of day is taken from the distance to the start of the value's day, floored to whole
    // seconds.
    const chr::hh_mm_ss time(chr::floor<chr::seconds>(value - chr::floor<chr::days>(value)));
    return format_ymd(value) + " " + two(static_cast<unsigned>(time.hours().count())) + ":" +
           two(static_cast<unsigned>(time.minutes().count())) + ":" +
           two(static_cast<unsigned>(time.seconds().count()));
}

// ---- parsing ---------------------------------------------------------------------------------------

std::optional<DateTime> parse_ref_text(std::string_view raw) {
    // Each form is matched against only its first width characters, so trailing text is ignored:
    // "2024-01-05 10:20:30+03:00" matches the first form and its offset is dropped. An impossible
    // date moves on to the next form, and parse_iso gets the whole text last.
    const std::string text = pytext::strip(raw);
    if (text.empty()) return std::nullopt;
    struct Form {
        std::string_view format;
        std::size_t width;
    };
    for (const Form form : {Form{"%Y-%m-%d %H:%M:%S", 19}, Form{"%Y-%m-%dT%H:%M:%S", 19}, Form{"%Y-%m-%d %H:%M", 16},
                            Form{"%Y-%m-%d", 10}}) {
        Fields f;
        if (!match_form(std::string_view(text).substr(0, form.width), form.format, f)) continue;
        if (const auto value = make_local(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day),
                                          static_cast<unsigned>(f.hour), static_cast<unsigned>(f.minute),
                                          static_cast<unsigned>(f.second)))
            return value;
    }
    return parse_iso(text);
}

std::optional<DateTime> parse_ref(const Json& value) {
    // Only strings can hold a reference time.
    if (!value.is_string()) return std::nullopt;
    return parse_ref_text(value.get_ref<const std::string&>());
}

std::optional<DateTime> parse_review_date(const Json& value, std::optional<DateTime> reference) {
    // A boolean never gives a date.
    if (value.is_boolean()) return std::nullopt;
    if (value.is_number()) return from_epoch_number(value);
    if (value.is_string()) return parse_review_text(value.get_ref<const std::string&>(), reference);
    return std::nullopt;
}

std::pair<std::optional<DateTime>, bool> review_date_info(const Json& review, std::optional<DateTime> reference) {
    if (!review.is_object()) return {std::nullopt, false};
    // Precise keys are tried in order. Null, "", "0" and a false or zero value are passed over,
    // and a value that fails to parse moves on to the next key. The first that parses wins with
    // the flag true.
    for (std::string_view key : PRECISE_DATE_KEYS) {
        const auto it = review.find(key);
        if (it == review.end()) continue;
        const Json& v = *it;
        if (v.is_null() || (v.is_string() && (v.get_ref<const std::string&>().empty() ||
                                              v.get_ref<const std::string&>() == "0")))
            continue;
        if ((v.is_number() || v.is_boolean()) && !pyjson::truthy(v)) continue;
        if (const auto date = parse_review_date(v, reference)) return {date, true};
    }
    // The first truthy legacy key decides even when its value does not parse, in which case no
    // date is returned and no later key is tried.
    for (std::string_view key : LEGACY_DATE_KEYS) {
        const auto it = review.find(key);
        if (it == review.end() || !pyjson::truthy(*it)) continue;
        return {parse_review_date(*it, reference), false};
    }
    return {std::nullopt, false};
}

std::optional<DateTime> review_date(const Json& review, std::optional<DateTime> reference) {
    return review_date_info(review, reference).first;
}

std::optional<DateTime> latest_review_date(const Json& raw, std::optional<DateTime> reference) {
    // parsed owns the JSON decoded from a string, so object stays valid to the end; invalid UTF-8
    // is replaced before decoding.
    std::optional<Json> parsed;
    const Json* object = nullptr;
    if (raw.is_object()) {
        object = &raw;
    } else if (raw.is_string()) {
        const auto& text = raw.get_ref<const std::string&>();
        if (pytext::strip(text).empty()) return std::nullopt;
        parsed = pyjson::try_loads(pytext::is_valid_utf8(text) ? text : pytext::decode_utf8_replace(text));
        if (!parsed || !parsed->is_object()) return std::nullopt;
        object = &*parsed;
    } else {
        return std::nullopt;
    }
    std::optional<DateTime> latest;
    // Keys whose value is not an array are skipped; the newest date over all arrays is kept.
    for (std::string_view key : REVIEW_KEYS) {
        const auto it = object->find(key);
        if (it == object->end() || !it->is_array()) continue;
        for (const Json& review : *it) {
            const auto date = review_date(review, reference);
            if (date && (!latest || *date > *latest)) latest = date;
        }
    }
    return capped_latest(latest, reference);
}

std::optional<DateTime> capped_latest(std::optional<DateTime> latest, std::optional<DateTime> reference) {
    if (latest) {
        const DateTime cap = reference ? *reference : now_local();
        // A date more than two days past the cap is replaced by the cap, not dropped. With a
        // reference of 10 January, 13 January becomes 10 January while 11 January is kept.
        if (*latest > cap + chr::days(2)) latest = cap;
    }
    return latest;
}

// ---- age -------------------------------------------------------------------------------------------

Level freshness_level(std::optional<DateTime> date, std::optional<DateTime> now) {
    // The bounds are inclusive: an age of exactly 31 days is fresh, 31.5 days is recent.
    if (!date) return Level::unknown;
    const double age = age_days(*date, now);
    if (age <= 31) return Level::fresh;
    if (age <= 92) return Level::recent;
    if (age <= 365) return Level::stale;
    return Level::old;
}

std::string freshness_text(std::optional<DateTime> date, std::optional<DateTime> now) {
    if (!date) return "\u2014";
    // The age is cut to whole days. 7 to 29 days give 1 to 4 weeks; 30 to 365 days give months,
    // 30/30.4 rounding up to 1.
    const auto d = static_cast<long long>(age_days(*date, now));
    if (d < 1) return qv::tr("Bugün");
    if (d < 7) return with_n("{n} gün", d);
    if (d < 30) return with_n("{n} hafta", std::max(1LL, d / 7));
    if (d <= 365) return with_n("{n} ay", months_of(d, 12));
    return qv::tr("1 yıl+");
}

std::pair<std::string, std::string> freshness_badge(std::optional<DateTime> date, std::optional<DateTime> now) {
    if (!date) return {"", "\u2014"};
    // One current time serves both the level and the text, so they agree even when now is read
    // from the clock.
    const DateTime current = now ? *now : now_local();
    return {std::string(level_emoji(freshness_level(date, current))), freshness_text(date, current)};
}

std::string relative_text(std::optional<DateTime> date, std::optional<DateTime> now) {
    if (!date) return {};
    const auto d = static_cast<long long>(age_days(*date, now));
    if (d < 1) return qv::tr("Bugün");
    if (d < 7) return with_n("{n} gün önce", d);
    if (d < 30) return with_n("{n} hafta önce", std::max(1LL, d / 7));
    if (d < 365) return with_n("{n} ay önce", months_of(d, 11));
    // Years are whole 365-day spans, cut down, and never fewer than 1.
    return with_n("{n} yıl önce", std::max(1LL, d / 365));
}

}  // namespace qv::freshness
