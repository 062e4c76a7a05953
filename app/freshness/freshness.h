#pragma once
// How alive a business is, from the date of its newest Google review: review dates in every form the map
// engine writes them (exact timestamps, epoch numbers, absolute dates, relative Turkish or English texts that
// count back from the moment the record was stored), the latest of them over a record's review lists, and
// its age class, label, relative text, colour and emoji.
//
// Every date-time here is local wall-clock time without a zone, at microsecond precision; instants are
// turned into local time through the C library (so TZ decides). Pure functions: nothing raises for bad input.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/common/pyjson.h"

namespace qv::freshness {

using DateTime = std::chrono::local_time<std::chrono::microseconds>;

// Keys of the engine's raw record.
inline constexpr std::array<std::string_view, 4> REVIEW_KEYS = {"user_reviews_extended", "user_reviews", "reviews",
                                                                 "extra_reviews"};
inline constexpr std::array<std::string_view, 3> PRECISE_DATE_KEYS = {"published_at", "publishedAt",
                                                                      "posted_at_unix_micros"};
inline constexpr std::array<std::string_view, 5> LEGACY_DATE_KEYS = {"When", "when", "date", "time", "Time"};

enum class Level { fresh, recent, stale, old, unknown };

// Indexed by Level.
inline constexpr std::array<std::string_view, 5> LEVEL_NAMES = {"fresh", "recent", "stale", "old", "unknown"};
inline constexpr std::array<std::string_view, 5> LEVEL_EMOJI = {"\U0001F7E2", "\U0001F7E1", "\U0001F7E0", "\u26AA",
                                                                ""};
inline constexpr std::array<std::string_view, 5> LEVEL_COLOR = {"#16A34A", "#D97706", "#F97316", "#94A3B8",
                                                                "#94A3B8"};
constexpr std::string_view level_name(Level level) { return LEVEL_NAMES[static_cast<std::size_t>(level)]; }
constexpr std::string_view level_emoji(Level level) { return LEVEL_EMOJI[static_cast<std::size_t>(level)]; }
constexpr std::string_view level_color(Level level) { return LEVEL_COLOR[static_cast<std::size_t>(level)]; }

// The reference time of relative dates (normally a record's created_at): "YYYY-MM-DD HH:MM:SS",
// "YYYY-MM-DDTHH:MM:SS", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD" on the leading part of the trimmed text, else an
// ISO 8601 date-time (a zone, "Z" included, converted to local time). Anything else gives nothing.
// A value that is not text gives nothing.
std::optional<DateTime> parse_ref(const Json& value);
std::optional<DateTime> parse_ref_text(std::string_view text);

// One review date value: an epoch number (seconds, milliseconds above 1e11, microseconds above 1e14), an
// absolute date or date-time, or a relative text counted back from `reference` (now when none).
std::optional<DateTime> parse_review_date(const Json& value, std::optional<DateTime> reference = std::nullopt);

// The date of one review and whether it came from an exact key.
std::pair<std::optional<DateTime>, bool> review_date_info(const Json& review,
                                                          std::optional<DateTime> reference = std::nullopt);
std::optional<DateTime> review_date(const Json& review, std::optional<DateTime> reference = std::nullopt);

// The latest review date over every review list of the raw record (an object, or JSON text; invalid UTF-8 is
// replaced). A date more than 2 days after the reference (now when none) is capped to it.
std::optional<DateTime> latest_review_date(const Json& raw, std::optional<DateTime> reference = std::nullopt);
// The cap of the latest review date: a date more than 2 days after the reference (now when none) becomes it.
std::optional<DateTime> capped_latest(std::optional<DateTime> latest, std::optional<DateTime> reference);

Level freshness_level(std::optional<DateTime> date, std::optional<DateTime> now = std::nullopt);
// (emoji, age label such as "2 ay"); ("", "—") for no date.
std::pair<std::string, std::string> freshness_badge(std::optional<DateTime> date,
                                                    std::optional<DateTime> now = std::nullopt);
// The age label alone; "—" for no date.
std::string freshness_text(std::optional<DateTime> date, std::optional<DateTime> now = std::nullopt);
// "3 hafta önce" and the like; empty for no date.
std::string relative_text(std::optional<DateTime> date, std::optional<DateTime> now = std::nullopt);

// ---- local time helpers ----------------------------------------------------------------------------

// The current local time, and the local time of an instant.
DateTime now_local();
DateTime to_local(std::chrono::system_clock::time_point instant);
// The local time of an instant given in microseconds since the Unix epoch; none when out of range.
std::optional<DateTime> local_from_unix_micros(long long micros);
// A local date and time; none for an impossible date or time.
std::optional<DateTime> make_local(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                                   unsigned second = 0, unsigned micro = 0);
// strftime-like formatting of the forms used here: "%d.%m.%Y", "%Y-%m-%d", "%Y-%m-%d %H:%M:%S".
std::string format_dmy(DateTime value);
std::string format_ymd(DateTime value);
std::string format_ymd_hms(DateTime value);

}  // namespace qv::freshness
