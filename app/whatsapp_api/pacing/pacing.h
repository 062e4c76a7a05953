#pragma once
// The time-and-speed settings of a campaign: the stored settings map, how a speed becomes waits between
// messages, the per-number ceiling, validation, the sending window, a day-by-day duration estimate, and the
// short texts that summarise them.
//
// The settings map is a flat JSON object of fifteen keys (see defaults()); maps coming from storage or the
// dialog may hold anything and go through normalize() first. All times are local wall-clock times.
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"
#include "app/whatsapp_api/engine/times.h"

namespace qv::whatsapp_api::pacing {

using engine::LocalTime;

inline constexpr int API_CEIL = 100;           // messages per minute a campaign never exceeds
inline constexpr double SEND_OVERHEAD = 0.3;   // seconds one send takes, added to gap-mode estimates
inline constexpr int HIZLI_PER_MIN = 120;      // the "hizli" rate before the ceiling
inline constexpr std::array<std::string_view, 6> SPEEDS = {"cok_yavas", "yavas", "normal",
                                                          "hizli", "en_hizli", "manuel"};

struct GapPreset {
    std::string_view speed;
    double min;
    double max;
};
inline constexpr std::array<GapPreset, 3> GAP_PRESETS = {
    GapPreset{"cok_yavas", 60, 120}, GapPreset{"yavas", 20, 40}, GapPreset{"normal", 5, 10}};

// The pacing plan: waits in seconds (gap mode) or a fixed rate (rate mode).
struct Plan {
    enum class Mode { gap, rate };
    Mode mode = Mode::gap;
    double min = 0;   // gap mode: shortest wait
    double max = 0;   // gap mode: longest wait, >= min
    int per_min = 1;  // rate mode: messages per minute, >= 1

    bool operator==(const Plan&) const = default;
};

// A new settings map with every key at its default.
Json defaults();
// The fifteen keys only, unknown speeds and modes replaced, an empty window edge giving 09:00-20:00.
// Anything that is not an object counts as empty.
Json normalize(const Json& cs);
// A settings map from the earlier model's rate per minute, window schedule map and daily cap.
Json migrate_legacy(std::optional<std::int64_t> rate_per_min, const Json& schedule, std::int64_t daily_cap);

// Messages per minute the sending numbers allow, at most API_CEIL. `numbers` is the gateway client's list
// of number records; only those whose phone_number_id is in `pnids` count (all when `pnids` is empty).
int number_ceiling(const Json& numbers, const std::vector<std::string>& pnids);

Plan resolve(const Json& cs, int ceiling);
// The translated text of the first problem, or nothing when the settings are acceptable.
std::optional<std::string> validate(const Json& cs, int ceiling);

// Seconds before the next message. Gap mode with jitter and a real range draws uniformly from `rng`
// (a shared per-thread generator when none is given).
double next_gap(const Plan& plan, bool jitter, std::mt19937_64* rng = nullptr);
double avg_gap(const Plan& plan);
double per_minute(const Plan& plan);

// {enabled: true, days, start, end} as the window functions of the engine read it.
Json window_schedule(const Json& cs);
std::optional<LocalTime> start_dt(const Json& cs);
// Length of one day's window in seconds; over midnight when the end is earlier, a whole day when equal.
std::int64_t window_seconds(const Json& cs);

struct Estimate {
    double active_sec = 0;              // seconds of sending
    int days = 1;                       // calendar days used, at least 1
    LocalTime finish{};                 // moment of the last message
    std::optional<std::string> reason;  // "tier", "daily_cap", "speed", or nothing
    std::int64_t per_day = 0;           // messages per day at most
    double per_min = 0;                 // messages per minute
};
// How long `n` recipients take, simulated day by day (at most 400 days). `now` defaults to the current time.
Estimate estimate(std::int64_t n, const Json& cs, int ceiling, std::optional<std::int64_t> day_cap = std::nullopt,
                  std::optional<LocalTime> now = std::nullopt);

// Texts, translated; numbers follow the active language's separators unless said otherwise.
std::string speed_label(std::string_view speed);
std::string fmt_num(double x);
std::string fmt_duration(double sec);
// Waits are written with a decimal point in every language.
std::string gap_text(const Plan& plan);
std::string strip_text(const Json& cs, int ceiling, std::int64_t n);
std::string speed_summary(const Json& cs, int ceiling);
std::string hours_summary(const Json& cs);
std::string protections_summary(const Json& cs);

namespace detail {
// fmt_num with explicit marks, so both languages can be tested without loading catalogues.
std::string fmt_num(double x, bool turkish_marks);
// A settings value as a number: numbers, booleans and numeric text; nothing otherwise.
std::optional<double> number(const Json& value);

// A window schedule read once, answering as engine::in_window and engine::seconds_until_window do (for an
// enabled schedule with a day list), cheaply enough for the estimate to ask it many times per day.
class DayWindow {
public:
    explicit DayWindow(const Json& schedule);
    bool inside(LocalTime t) const;
    std::int64_t seconds_until(LocalTime now) const;

private:
    std::array<bool, 7> listed_{};
    int start_ = 0;
    int end_ = 0;
};
}  // namespace detail

}  // namespace qv::whatsapp_api::pacing
