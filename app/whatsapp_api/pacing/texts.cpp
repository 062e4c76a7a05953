// Short texts about a campaign's pacing: speed names, waits, live estimate and one-line summaries.
#include <charconv>
#include <cmath>

#include "app/common/i18n.h"
#include "app/common/numbers.h"
#include "app/whatsapp_api/pacing/pacing.h"

namespace qv::whatsapp_api::pacing {

namespace {

// Null gives an empty text and a string gives its content. Any other value, such as a numeric
// overlap_days or window edge, takes pyjson's text form, so it still prints.
std::string text_of(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return pyjson::text_form(value);
}

// Python's format(x, "g"): six significant digits, shortest form, always a decimal point.
std::string general(double x) {
    // Precision 6 in general notation gives, for example, 7.5 as "7.5" and 1234567 as
    // "1.23457e+06".
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
    return std::string(buf, res.ptr);
}

// The shortest and longest wait are shown in minutes when both are whole minutes, except 60-120 seconds.
bool in_minutes(double lo, double hi) {
    // For example, 120 and 300 seconds become "2–5 dk". The 60–120 second range of the "cok_yavas"
    // preset stays in seconds and reads "60–120 sn".
    const auto whole_minutes = [](double v) { return v >= 60 && std::fmod(v, 60.0) == 0; };
    return whole_minutes(lo) && whole_minutes(hi) && !(lo == 60 && hi == 120);
}

}  // namespace

namespace detail {

std::string fmt_num(double x, bool turkish) {
    const char decimal = turkish ? ',' : '.';
    // Values of 10 or more, or within 0.25 of a whole number, are rounded and grouped: 12.6
    // becomes "13" and 9.9 becomes "10". A value such as 3.5 keeps one decimal, giving "3.5" or
    // "3,5" with Turkish marks.
    const double nearest = std::nearbyint(x);  // halves to the even neighbour
    if (x >= 10 || std::fabs(x - nearest) <= 0.25) {
        // Infinity and values past the int64 range keep the general form instead of being cast.
        if (!std::isfinite(nearest) || std::fabs(nearest) > 9e18) return general(x);
        const auto value = static_cast<std::int64_t>(nearest);
        return turkish ? numbers::group_dot(value) : numbers::group_comma(value);
    }
    char buf[64];
    // The number is written with one decimal digit, then the dot is swapped for the chosen decimal
    // mark.
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 1);
    std::string out(buf, res.ptr);
    for (char& c : out)
        if (c == '.') c = decimal;
    return out;
}

}  // namespace detail

std::string speed_label(std::string_view speed) {
    if (speed == "cok_yavas") return tr("Çok yavaş");
    if (speed == "yavas") return tr("Yavaş");
    if (speed == "normal") return tr("Normal");
    if (speed == "hizli") return tr("Hızlı");
    if (speed == "en_hizli") return tr("En hızlı");
    if (speed == "manuel") return tr("Manuel");
    return std::string(speed);
}

// The active locale decides which marks are used.
std::string fmt_num(double x) { return detail::fmt_num(x, numbers::turkish_marks(i18n::get_locale())); }

std::string fmt_duration(double sec) {
    // The value is rounded up to whole seconds. Negative and non-finite input becomes 0, and the
    // value is capped at 9e15 before the integer cast.
    const double up = std::ceil(sec);
    const std::int64_t seconds = std::isfinite(up) && up > 0 ? static_cast<std::int64_t>(std::min(up, 9e15)) : 0;
    if (seconds < 60) return tr("{n} saniye", {{"n", std::to_string(seconds)}});
    // Minutes also round up: 61 s gives "2 dakika", 3600 s gives "1 saat", and 3661 s (62 minutes)
    // gives "1 saat 2 dakika".
    const std::int64_t minutes = (seconds + 59) / 60;
    const std::int64_t h = minutes / 60;
    const std::int64_t m = minutes % 60;
    if (h != 0 && m != 0) return tr("{h} saat {m} dakika", {{"h", std::to_string(h)}, {"m", std::to_string(m)}});
    if (h != 0) return tr("{h} saat", {{"h", std::to_string(h)}});
    return tr("{m} dakika", {{"m", std::to_string(m)}});
}

std::string gap_text(const Plan& plan) {
    // Rate mode shows only the fixed per-minute rate, with no range.
    if (plan.mode == Plan::Mode::rate) return tr("dakikada {n} mesaj", {{"n", std::to_string(plan.per_min)}});
    double lo = plan.min;
    double hi = plan.max;
    std::string unit = tr("sn");
    if (in_minutes(lo, hi)) {
        lo /= 60;
        hi /= 60;
        unit = tr("dk");
    }
    // Equal ends are written once. For example, 5 and 10 give "mesaj arası 5–10 sn".
    const std::string range = lo == hi ? general(lo) : general(lo) + "–" + general(hi);
    return tr("mesaj arası {r} {u}", {{"r", range}, {"u", unit}});
}

std::string strip_text(const Json& raw, int ceiling, std::int64_t n) {
    // Normalizing first makes "speed" one of the known speed strings before it is read as text.
    const Json cs = normalize(raw);
    const Plan plan = resolve(cs, ceiling);
    // The estimate starts from the current time. Only its active sending seconds are quoted, and
    // the calendar days are left to the confirmation step.
    const Estimate est = estimate(n, cs, ceiling);
    std::string head = speed_label(cs["speed"].get<std::string>()) + ": " + gap_text(plan);
    if (plan.mode == Plan::Mode::gap) {
        head += ' ';
        head += tr("(dakikada ~{x})", {{"x", fmt_num(per_minute(plan))}});
    }
    head += ". ";
    head += tr("{n} kişi için yaklaşık {d}.", {{"n", std::to_string(n)}, {"d", fmt_duration(est.active_sec)}});
    head += ' ';
    head += tr("Kesin hesap onay adımında.");
    return head;
}

std::string speed_summary(const Json& raw, int ceiling) {
    const Json cs = normalize(raw);
    const Plan plan = resolve(cs, ceiling);
    std::string out = speed_label(cs["speed"].get<std::string>()) + " · " + gap_text(plan);
    // The jitter wording is added only when there is a range for the wait to vary in.
    if (plan.mode == Plan::Mode::gap && plan.max > plan.min)
        out.append(" · ").append(pyjson::truthy(cs["jitter"]) ? tr("rastgele bekleme") : tr("sabit bekleme"));
    return out;
}

std::string hours_summary(const Json& raw) {
    const Json cs = normalize(raw);
    // The window edges are printed as normalize leaves them, so empty edges appear as 09:00–20:00.
    return text_of(cs["window_start"]) + "–" + text_of(cs["window_end"]) + " · " +
           (pyjson::truthy(cs["send_weekends"]) ? tr("hafta sonu dahil") : tr("hafta sonu hariç"));
}

std::string protections_summary(const Json& raw) {
    const Json cs = normalize(raw);
    const std::string dup = pyjson::truthy(cs["dup_guard"]) ? tr("Tekrar koruması açık") : tr("Tekrar koruması kapalı");
    // The day count is shown only while the overlap guard is on.
    const std::string overlap = pyjson::truthy(cs["overlap_guard"])
                                    ? tr("Çakışma koruması {n} gün", {{"n", text_of(cs["overlap_days"])}})
                                    : tr("Çakışma koruması kapalı");
    return dup + " · " + overlap;
}

}  // namespace qv::whatsapp_api::pacing
