/*
 * Turns a campaign's pacing settings into a send plan, limits, validation messages and a finish
 * estimate. normalize merges the settings over defaults() and pins the choice fields to known
 * values; resolve, validate, window_schedule, start_dt, window_seconds and estimate all call it
 * first, so any raw object may be passed in. resolve yields a Plan in gap or rate mode, from which
 * next_gap, avg_gap and per_minute derive timings. number_ceiling supplies the per-minute ceiling
 * from the numbers' throughput. estimate ties these together with DayWindow to walk the send day
 * by day, and the only state kept is a per-thread random generator.
 */
#include "app/whatsapp_api/pacing/pacing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/file_importer/py_float.h"

namespace qv::whatsapp_api::pacing {

namespace chr = std::chrono;

namespace {

// estimate simulates at most 400 days and measures each day's open span in 5-minute samples, 288
// per day; one hour is the longest manual wait validate accepts.
constexpr int kMaxDays = 400;
constexpr int kSpanStepSeconds = 300;
constexpr int kSpanSteps = 24 * 3600 / kSpanStepSeconds;
constexpr double kMaxWaitSeconds = 3600;

bool is_speed(const Json& value) {
    if (!value.is_string()) return false;
    const auto& s = value.get_ref<const std::string&>();
    return std::find(SPEEDS.begin(), SPEEDS.end(), s) != SPEEDS.end();
}

std::string text_of(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return pyjson::text_form(value);
}

// Python's "not value" for a setting that may be null, "" or a number.
bool empty_value(const Json& value) { return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty()); }

// int(value) for a setting: whole part of a number or numeric text; nothing when it does not convert.
std::optional<std::int64_t> whole(const Json& value) {
    // Values beyond ±9e18 are refused so the cast stays inside int64; the whole part truncates
    // toward zero, so "12.9" gives 12 and -3.7 gives -3.
    const auto x = detail::number(value);
    if (!x || !std::isfinite(*x) || std::fabs(*x) > 9e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*x));
}

// manual_unit "dk" scales manual values by 60; any other unit leaves them in seconds.
double unit_multiplier(const Json& cs) { return cs.value("manual_unit", Json()) == "dk" ? 60.0 : 1.0; }

// int() of a short signed decimal text with blanks around it.
std::optional<int> small_int(std::string_view raw) {
    // At most six digits after the sign keeps the int from overflowing; "", "+" and "1a" give
    // nothing, while " 07 " gives 7.
    const std::string s = pytext::strip(raw);
    std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == s.size() || s.size() - i > 6) return std::nullopt;
    int value = 0;
    for (std::size_t j = i; j < s.size(); ++j) {
        if (s[j] < '0' || s[j] > '9') return std::nullopt;
        value = value * 10 + (s[j] - '0');
    }
    return s[0] == '-' ? -value : value;
}

// Minutes of the day of "H:M"; 09:00 when unreadable. No range check: "25:00" counts as 1500 minutes.
int minutes_of_day(const Json& value) {
    const std::string text = text_of(value);
    const auto colon = text.find(':');
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return 9 * 60;
    const auto h = small_int(std::string_view(text).substr(0, colon));
    const auto m = small_int(std::string_view(text).substr(colon + 1));
    if (!h || !m) return 9 * 60;
    return *h * 60 + *m;
}

// Reads 1..max_len ASCII digits at pos.
bool read_number(std::string_view s, std::size_t& pos, std::size_t min_len, std::size_t max_len, int& out) {
    // Reading is greedy up to `max_len` digits and fails below `min_len`, so a one-digit month as
    // in "2025-3-5 9:00" is accepted.
    std::size_t n = 0;
    int value = 0;
    while (pos + n < s.size() && n < max_len && s[pos + n] >= '0' && s[pos + n] <= '9') {
        value = value * 10 + (s[pos + n] - '0');
        ++n;
    }
    if (n < min_len) return false;
    pos += n;
    out = value;
    return true;
}

bool take(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

// One of the start forms: date, `sep`, hours and minutes, optionally seconds; the whole text must match.
std::optional<LocalTime> parse_start(std::string_view s, char sep, bool with_seconds) {
    // The whole text must match, so a trailing zone or fraction makes it nothing. Seconds up to 61
    // read and are clamped to 59: "2025-03-03 10:00:60" gives 10:00:59.
    std::size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (!(read_number(s, pos, 4, 4, y) && take(s, pos, '-') && read_number(s, pos, 1, 2, mo) && take(s, pos, '-') &&
          read_number(s, pos, 1, 2, d) && take(s, pos, sep) && read_number(s, pos, 1, 2, h) && take(s, pos, ':') &&
          read_number(s, pos, 1, 2, mi)))
        return std::nullopt;
    if (with_seconds && !(take(s, pos, ':') && read_number(s, pos, 1, 2, sec))) return std::nullopt;
    if (pos != s.size() || h > 23 || mi > 59 || sec > 61) return std::nullopt;
    const chr::year_month_day ymd{chr::year{y}, chr::month{static_cast<unsigned>(mo)}, chr::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    return chr::local_days{ymd} + chr::hours{h} + chr::minutes{mi} + chr::seconds{std::min(sec, 59)};
}

// Rounds to the nearest microsecond, so a gap of 2.4999996 s adds 2500000 µs.
LocalTime plus_seconds(LocalTime t, double seconds) {
    return t + chr::microseconds{static_cast<std::int64_t>(std::llround(seconds * 1e6))};
}

// One generator per thread, seeded once from random_device; next_gap uses it when the caller
// passes no generator.
std::mt19937_64& shared_rng() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return rng;
}

}  // namespace

namespace detail {

// A weekday is listed only by a number exactly equal to 0..6, so 2.0 lists Wednesday but "2" does
// not. Absent days list nothing, unlike engine::in_window, which reads absent days as every day.
// Start and end fall back to 09:00 and 18:00 as there.
DayWindow::DayWindow(const Json& schedule) {
    const auto [sh, sm] = engine::detail::hm(schedule.value("start", Json()), {9, 0});
    const auto [eh, em] = engine::detail::hm(schedule.value("end", Json()), {18, 0});
    start_ = sh * 60 + sm;
    end_ = eh * 60 + em;
    if (const auto days = schedule.find("days"); days != schedule.end() && days->is_array())
        for (const Json& d : *days)
            if (d.is_number())
                for (int w = 0; w < 7; ++w)
                    if (d.get<double>() == w) listed_[w] = true;
}

// The same rules as engine::in_window, but against the weekday table built once: after midnight,
// an overnight window belongs to the previous day's listing.
bool DayWindow::inside(LocalTime t) const {
    const auto day = chr::floor<chr::days>(t);
    const int current = static_cast<int>(chr::floor<chr::minutes>(t - day).count());
    const int weekday = static_cast<int>(chr::weekday{day}.iso_encoding()) - 1;
    if (start_ == end_) return listed_[weekday];
    if (start_ < end_) return listed_[weekday] && start_ <= current && current < end_;
    if (current >= start_) return listed_[weekday];
    if (current < end_) return listed_[(weekday + 6) % 7];
    return false;
}

// Openings are a day's start minute or its midnight: the first one inside after `now` is the answer.
std::int64_t DayWindow::seconds_until(LocalTime now) const {
    // Being inside can begin only at a start minute or at a midnight, when the weekday changes, so
    // only those times are tried, in ascending order, up to 8 days ahead. For weekdays 09:00–18:00
    // at Friday 19:00, the weekend candidates fail, Monday midnight is before the start, and
    // Monday 09:00 gives 223200 s.
    constexpr int kSearchDays = 8;
    constexpr std::int64_t kNoOpeningSeconds = 3600;
    if (inside(now)) return 0;
    const auto base = chr::floor<chr::minutes>(now);
    const auto limit = base + chr::minutes{kSearchDays * 1440};
    const auto day0 = chr::floor<chr::days>(base);
    for (int k = 0; k <= kSearchDays + 1; ++k) {
        const LocalTime midnight = day0 + chr::days{k};
        for (const LocalTime c : {midnight, midnight + chr::minutes{start_}}) {
            if (c <= base || c > limit || !inside(c)) continue;
            return std::max<std::int64_t>(1, chr::floor<chr::seconds>(c - now).count());
        }
    }
    return kNoOpeningSeconds;
}

// Booleans count as 1 or 0, numbers as doubles, and texts through py_float; arrays, objects and
// null give nothing.
std::optional<double> number(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return file_importer::py_float(value.get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace detail

// The complete key set: normalize keeps exactly these keys and drops any others.
Json defaults() {
    return Json{{"start_at", ""},       {"window_start", "09:00"}, {"window_end", "18:00"}, {"send_weekends", false},
                {"speed", "normal"},    {"jitter", true},          {"manual_mode", "gap"},  {"manual_min", 10},
                {"manual_max", ""},     {"manual_unit", "sn"},     {"manual_rate", 20},     {"dup_guard", true},
                {"overlap_guard", true}, {"overlap_days", 7},      {"daily_cap", ""}};
}

// Only speed, manual_mode and manual_unit are forced to known values; other values keep whatever
// type they came with. When either window bound is falsy, both are reset, to 09:00–20:00.
Json normalize(const Json& cs) {
    Json out = defaults();
    if (cs.is_object())
        for (auto& [key, value] : out.items())
            if (const auto it = cs.find(key); it != cs.end()) value = *it;
    if (!is_speed(out["speed"])) out["speed"] = "normal";
    if (out["manual_mode"] != "gap" && out["manual_mode"] != "rate") out["manual_mode"] = "gap";
    if (out["manual_unit"] != "sn" && out["manual_unit"] != "dk") out["manual_unit"] = "sn";
    if (!pyjson::truthy(out["window_start"]) || !pyjson::truthy(out["window_end"])) {
        out["window_start"] = "09:00";
        out["window_end"] = "20:00";
    }
    return out;
}

// A legacy rate of 0 or 60 per minute keeps the default speed, and any other rate becomes a manual
// rate. Weekends are sent only when both 5 and 6 were listed, and only a positive cap is carried
// over.
Json migrate_legacy(std::optional<std::int64_t> rate_per_min, const Json& schedule, std::int64_t daily_cap) {
    Json cs = defaults();
    if (rate_per_min && *rate_per_min != 0 && *rate_per_min != 60) {
        cs["speed"] = "manuel";
        cs["manual_mode"] = "rate";
        cs["manual_rate"] = *rate_per_min;
    }
    if (schedule.is_object() && pyjson::truthy(schedule.value("enabled", Json()))) {
        const Json start = schedule.value("start", Json());
        const Json end = schedule.value("end", Json());
        cs["window_start"] = pyjson::truthy(start) ? start : Json("09:00");
        cs["window_end"] = pyjson::truthy(end) ? end : Json("18:00");
        bool saturday = false, sunday = false;
        if (const auto days = schedule.find("days"); days != schedule.end() && days->is_array())
            for (const Json& d : *days) {
                if (d == 5) saturday = true;
                if (d == 6) sunday = true;
            }
        cs["send_weekends"] = saturday && sunday;
    }
    if (daily_cap > 0) cs["daily_cap"] = daily_cap;
    return cs;
}

// The lowest per-minute ceiling among the matching records wins, and an empty `pnids` matches
// every record. A throughput object is read through a truthy level, else mps. "STANDARD", "HIGH",
// non-numeric or non-positive values fall back to 8 messages per second for coexistence and 80
// otherwise, giving 480 or 4800 per minute. With no record the result is 4800, then limited by
// API_CEIL and kept at least 1.
int number_ceiling(const Json& numbers, const std::vector<std::string>& pnids) {
    std::optional<std::int64_t> lowest;
    if (numbers.is_array())
        for (const Json& record : numbers) {
            if (!record.is_object()) continue;
            if (!pnids.empty()) {
                const std::string id = text_of(record.value("phone_number_id", Json()));
                if (std::find(pnids.begin(), pnids.end(), id) == pnids.end()) continue;
            }
            Json throughput = record.value("throughput", Json());
            if (throughput.is_object()) {
                const Json level = throughput.value("level", Json());
                throughput = pyjson::truthy(level) ? level : throughput.value("mps", Json());
            }
            std::optional<double> mps;
            if (!(throughput.is_string() && (throughput == "STANDARD" || throughput == "HIGH")))
                mps = detail::number(throughput);
            // A rate of zero or less says nothing usable about the number: treat it as unknown.
            if (mps && (!std::isfinite(*mps) || *mps <= 0)) mps.reset();
            if (!mps) {
                const std::string kind = pytext::lower(text_of(record.value("connection_type", Json())));
                mps = kind == "coexistence" ? 8.0 : 80.0;
            }
            const auto ceiling = static_cast<std::int64_t>(std::min(*mps * 60.0, 1e12));
            lowest = lowest ? std::min(*lowest, ceiling) : ceiling;
        }
    const std::int64_t result = std::min<std::int64_t>(lowest.value_or(4800), API_CEIL);
    return static_cast<int>(std::max<std::int64_t>(result, 1));
}

// Preset speeds, "hizli" and "en_hizli" ignore the manual fields, and any other speed uses them. A
// manual rate of 0 or unreadable becomes 1, then is clamped to [1, ceiling]. A manual gap minimum
// of 0 becomes 1 before the unit applies. It is then raised to 60/ceiling so a gap never beats the
// ceiling: 0.125 s at 480. A minimum of 2 and maximum of 5 in "dk" gives 120..300 s.
Plan resolve(const Json& raw, int ceiling) {
    const Json cs = normalize(raw);
    ceiling = std::max(ceiling, 1);
    const std::string speed = cs["speed"].get<std::string>();
    for (const GapPreset& preset : GAP_PRESETS)
        if (preset.speed == speed) return Plan{Plan::Mode::gap, preset.min, preset.max, 1};
    if (speed == "hizli") return Plan{Plan::Mode::rate, 0, 0, std::min(HIZLI_PER_MIN, ceiling)};
    if (speed == "en_hizli") return Plan{Plan::Mode::rate, 0, 0, ceiling};
    if (cs["manual_mode"] == "rate") {
        std::int64_t rate = whole(cs["manual_rate"]).value_or(0);
        if (rate == 0) rate = 1;
        return Plan{Plan::Mode::rate, 0, 0, static_cast<int>(std::clamp<std::int64_t>(rate, 1, ceiling))};
    }
    const double mult = unit_multiplier(cs);
    double shortest = detail::number(cs["manual_min"]).value_or(0);
    if (shortest == 0 || !std::isfinite(shortest)) shortest = 1;
    shortest *= mult;
    double longest = shortest;
    if (!empty_value(cs["manual_max"])) longest = detail::number(cs["manual_max"]).value_or(shortest / mult) * mult;
    shortest = std::max(shortest, 60.0 / ceiling);
    longest = std::max(longest, shortest);
    return Plan{Plan::Mode::gap, shortest, longest, 1};
}

// Only the manual speed is checked, and the first failing rule gives its translated message. The
// minimum, after the unit, must lie within 1..3600 s; NaN fails the negated test too. A given
// maximum must be readable, at least the minimum and at most 3600 s, so 61 "dk" (3660 s) is
// refused.
std::optional<std::string> validate(const Json& raw, int ceiling) {
    const Json cs = normalize(raw);
    if (cs["speed"] != "manuel") return std::nullopt;
    if (cs["manual_mode"] == "rate") {
        const std::int64_t rate = whole(cs["manual_rate"]).value_or(0);
        if (rate < 1) return tr("Dakikada kaç mesaj gönderileceğini girin (en az 1).");
        if (rate > ceiling)
            return tr("Bu numara için en yüksek hız dakikada {n} mesaj. Daha küçük bir değer girin.",
                      {{"n", std::to_string(ceiling)}});
        return std::nullopt;
    }
    const double mult = unit_multiplier(cs);
    const double shortest = detail::number(cs["manual_min"]).value_or(0) * mult;
    if (!(shortest >= 1 && shortest <= kMaxWaitSeconds))
        return tr("Mesajlar arası bekleme 1 saniye ile 60 dakika arasında olmalı.");
    if (!empty_value(cs["manual_max"])) {
        const auto longest = detail::number(cs["manual_max"]);
        if (!longest || std::isnan(*longest)) return tr("Geçersiz manuel hız biçimi.");
        if (*longest * mult < shortest) return tr("En çok bekleme, en az beklemeden küçük olamaz.");
        if (*longest * mult > kMaxWaitSeconds) return tr("En çok bekleme 60 dakikayı geçemez.");
    }
    return std::nullopt;
}

// Rate mode is a fixed spacing: 20 per minute gives 3 s. Gap mode draws uniformly between min and
// max only with jitter and a real range; otherwise it takes the midpoint. Passing `rng` makes the
// draws repeatable.
double next_gap(const Plan& plan, bool jitter, std::mt19937_64* rng) {
    if (plan.mode == Plan::Mode::rate) return 60.0 / std::max(plan.per_min, 1);
    if (jitter && plan.max > plan.min) {
        std::uniform_real_distribution<double> uniform(plan.min, plan.max);
        return uniform(rng ? *rng : shared_rng());
    }
    return (plan.min + plan.max) / 2;
}

double avg_gap(const Plan& plan) {
    if (plan.mode == Plan::Mode::rate) return 60.0 / std::max(plan.per_min, 1);
    return (plan.min + plan.max) / 2;
}

// In gap mode each send also costs SEND_OVERHEAD, so the rate counts gap plus overhead per
// message; rate mode reports its own figure unchanged.
double per_minute(const Plan& plan) {
    if (plan.mode == Plan::Mode::rate) return plan.per_min;
    return 60.0 / (avg_gap(plan) + SEND_OVERHEAD);
}

// The window is always enabled: Monday to Friday (0..4), or every day with send_weekends.
Json window_schedule(const Json& raw) {
    const Json cs = normalize(raw);
    const Json days = pyjson::truthy(cs["send_weekends"]) ? Json::array({0, 1, 2, 3, 4, 5, 6})
                                                          : Json::array({0, 1, 2, 3, 4});
    return Json{{"enabled", true}, {"days", days}, {"start", cs["window_start"]}, {"end", cs["window_end"]}};
}

// The first 19 characters are tried as "Y-M-D H:M", then "Y-M-D H:M:S", then "Y-M-DTH:M"; the 'T'
// form is tried only without seconds.
std::optional<LocalTime> start_dt(const Json& raw) {
    const Json cs = normalize(raw);
    const std::string text = pytext::strip(text_of(cs["start_at"]));
    if (text.empty()) return std::nullopt;
    const std::string head = pytext::left(text, 19);
    if (auto t = parse_start(head, ' ', false)) return t;
    if (auto t = parse_start(head, ' ', true)) return t;
    return parse_start(head, 'T', false);
}

// The window runs 09:00–18:00 for 540 min (32400 s), 22:00–06:00 overnight for 480 min, and a full
// 1440 min when both bounds are equal.
std::int64_t window_seconds(const Json& raw) {
    const Json cs = normalize(raw);
    const int a = minutes_of_day(cs["window_start"]);
    const int b = minutes_of_day(cs["window_end"]);
    const int minutes = b > a ? b - a : b < a ? 1440 - a + b : 1440;
    return static_cast<std::int64_t>(minutes) * 60;
}

// Each round jumps to the next opening, measures the open span and sends floor(span/g) messages,
// at least 1 and at most day_cap. The round ends at the next midnight while sends remain. The
// reason is taken from the first round that leaves sends over: "daily_cap" when the cap equals the
// campaign's own setting, "tier" for another cap, "speed" when the window was too short.
Estimate estimate(std::int64_t n, const Json& raw, int ceiling, std::optional<std::int64_t> day_cap,
                  std::optional<LocalTime> now) {
    const Json cs = normalize(raw);
    const Plan plan = resolve(cs, ceiling);
    const double g = plan.mode == Plan::Mode::gap ? avg_gap(plan) + SEND_OVERHEAD : avg_gap(plan);
    const detail::DayWindow window(window_schedule(cs));
    // Whole seconds: a wait to the window's opening counts whole seconds, and a fraction left over would
    // land just before the opening and lose the whole first day.
    LocalTime t = chr::ceil<chr::seconds>(now.value_or(engine::local_now()));
    if (const auto start = start_dt(cs); start && *start > t) t = *start;

    Estimate out;
    out.per_min = per_minute(plan);
    out.per_day = static_cast<std::int64_t>(std::floor(static_cast<double>(window_seconds(cs)) / g));
    if (out.per_day == 0) out.per_day = 1;
    if (day_cap) out.per_day = std::min(out.per_day, *day_cap);

    const auto own_cap = whole(cs["daily_cap"]);
    std::int64_t remaining = std::max<std::int64_t>(n, 0);
    int days = 0;
    // With n=1000, a 09:00–18:00 window and g=60, day one sends 540 and day two 460, giving days 2
    // and active_sec 60000. After 400 rounds the loop stops even if sends remain.
    for (int round = 0; round < kMaxDays && remaining > 0; ++round) {
        t += chr::seconds{window.seconds_until(t)};
        int steps = 0;
        while (steps < kSpanSteps && window.inside(t + chr::seconds{steps * kSpanStepSeconds})) ++steps;
        // The span counts 5-minute samples until one falls outside, so a window that ends
        // mid-sample loses its tail; a span shorter than one sample counts as 60 s.
        const double span = std::max(steps * kSpanStepSeconds, 60);
        std::int64_t can = static_cast<std::int64_t>(std::floor(span / g));
        bool capped = false;
        if (day_cap && can > *day_cap) {
            can = *day_cap;
            capped = true;
        }
        can = std::max<std::int64_t>(can, 1);
        const std::int64_t k = std::min(can, remaining);
        out.active_sec += static_cast<double>(k) * g;
        remaining -= k;
        ++days;
        if (remaining > 0) {
            if (!out.reason) {
                if (capped) out.reason = own_cap && *own_cap == *day_cap ? "daily_cap" : "tier";
                else out.reason = "speed";
            }
            // Flooring to the day and adding one restarts at the next midnight, from where
            // seconds_until finds that day's opening.
            t = chr::floor<chr::days>(t) + chr::days{1};
        } else {
            t = plus_seconds(t, static_cast<double>(k) * g);
        }
    }
    // With nothing to send, no round runs, days reports 1 and finish is the start time.
    out.days = std::max(days, 1);
    out.finish = t;
    return out;
}

}  // namespace qv::whatsapp_api::pacing
