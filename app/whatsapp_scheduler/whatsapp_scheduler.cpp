/*
 * Holds a schedule in a JSON settings file in the data folder and runs a background thread that
 * asks on each round whether a bulk send is due. A send is due when the schedule is enabled, today
 * is an active weekday, now lies inside the daily window, an interval has passed since the last
 * run and no earlier run is still outstanding. When all hold, tick stamps and saves
 * `last_run_iso`, marks the run outstanding and calls the trigger with a count and a list
 * position; increment_index or reset_index later clears the mark. `mutex_` guards the settings and
 * the outstanding mark, and `life_mutex_` guards the thread. wake() cuts the current wait short.
 */
#include "app/whatsapp_scheduler/whatsapp_scheduler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/common/clock_range.h"
#include "app/common/fileio.h"
#include "app/common/i18n.h"
#include "app/common/paths.h"
#include "app/common/threads.h"

namespace qv::whatsapp_scheduler {

namespace {

// localtime_r fills a caller-owned struct, so threads converting at once do not share one static
// result.
std::tm local_tm(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// A whole number setting; `fallback` when the key is missing. Anything but a whole number throws.
std::int64_t whole(const Json& settings, const char* key, std::int64_t fallback) {
    const auto it = settings.find(key);
    if (it == settings.end()) return fallback;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // A float is taken only when it is finite, has no fraction and is below 1e15 in size, so
        // the cast is exact: 30.0 gives 30, while 30.5 or NaN throws.
        if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
            return static_cast<std::int64_t>(value);
        }
    }
    throw std::runtime_error(std::string(key) + " is not a whole number: " + pyjson::dumps(*it));
}

// An hour (below 24) or a minute (below 60) of the daily window.
int clock_part(const Json& settings, const char* key, std::int64_t fallback, std::int64_t below) {
    const std::int64_t value = whole(settings, key, fallback);
    // The bound is exclusive: start_hour 24 throws, and so does end_min 60.
    if (value < 0 || value >= below) {
        throw std::runtime_error(std::string(key) + " out of range: " + std::to_string(value));
    }
    return static_cast<int>(value);
}

// List positions stay within the integers a JSON reader anywhere holds exactly; a stored position outside
// 0 to this is a damaged value, and no sum of two in-range values overflows.
constexpr std::int64_t kMaxIndex = (std::int64_t{1} << 53) - 1;

std::int64_t list_index(const Json& settings) {
    const std::int64_t value = whole(settings, "next_index", 0);
    // A negative or too-large stored position throws instead of being clamped, so tick reports it
    // as a scheduler error.
    if (value < 0 || value > kMaxIndex) {
        throw std::runtime_error("next_index out of range: " + std::to_string(value));
    }
    return value;
}

std::string two_digits(std::int64_t value) {
    char out[24];
    // Pads to two digits, so 9 prints as "09"; the 24-byte buffer fits any long long.
    std::snprintf(out, sizeof out, "%02lld", static_cast<long long>(value));
    return out;
}

// "YYYY-MM-DD[(T| )HH:MM[:SS[.ffffff]]]" as local time, in seconds since the epoch; nothing for any other
// text, and nothing for a moment the system clock cannot hold (before 1678 or after 2262).
std::optional<double> parse_iso_local(const std::string& text) {
    // Fields start at 0, so a date with no time means local midnight.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t pos = 0;
    // Reads exactly `count` digits at `pos` and moves `pos` only when all of them are digits.
    auto digits = [&](int count, int& out) {
        if (pos + count > text.size()) return false;
        out = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text[pos + i];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        pos += count;
        return true;
    };
    auto literal = [&](char c) {
        if (pos >= text.size() || text[pos] != c) return false;
        ++pos;
        return true;
    };
    // The date part is required; text shorter than "YYYY-MM-DD" fails here.
    if (!digits(4, year) || !literal('-') || !digits(2, month) || !literal('-') || !digits(2, day)) return {};
    long micros = 0;
    if (pos < text.size()) {
        if (text[pos] != 'T' && text[pos] != ' ') return {};
        ++pos;
        if (!digits(2, hour) || !literal(':') || !digits(2, minute)) return {};
        if (pos < text.size()) {
            if (!literal(':') || !digits(2, second)) return {};
            if (pos < text.size()) {
                if (!literal('.')) return {};
                const std::size_t start = pos;
                // Reads at most six fraction digits; the check below then needs exactly 3 or 6
                // digits ending the text, so ".123" gives 123000 microseconds and ".1234" is
                // rejected.
                while (pos < text.size() && pos - start < 6 && text[pos] >= '0' && text[pos] <= '9') {
                    micros = micros * 10 + (text[pos] - '0');
                    ++pos;
                }
                const std::size_t width = pos - start;
                if ((width != 3 && width != 6) || pos != text.size()) return {};
                if (width == 3) micros *= 1000;
            }
        }
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return {};
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 lets mktime work out daylight saving from the local zone instead of trusting a guessed
    // value.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // mktime reports failure as -1, and a moment outside the system clock's range is refused too.
    if (t == static_cast<std::time_t>(-1) || !system_clock_holds(static_cast<double>(t))) return {};
    return static_cast<double>(t) + static_cast<double>(micros) / 1e6;
}

}  // namespace

std::filesystem::path settings_path() { return paths::data_dir() / "wa_schedule.json"; }

// Weekdays count Monday as 0, as tick computes them, so 0 to 4 is Monday to Friday; the window is
// 09:00 to 18:00.
Json default_settings() {
    Json settings = Json::object();
    settings["enabled"] = false;
    settings["interval_minutes"] = 30;
    settings["messages_per_run"] = 5;
    settings["active_days"] = Json::array({0, 1, 2, 3, 4});
    settings["start_hour"] = 9;
    settings["start_min"] = 0;
    settings["end_hour"] = 18;
    settings["end_min"] = 0;
    settings["last_run_iso"] = nullptr;
    settings["next_index"] = 0;
    return settings;
}

// A missing, unreadable or non-object file gives the defaults; otherwise stored keys win and only
// absent keys are filled in. Values are not checked here; tick checks them when it uses them.
Json load_settings() {
    const std::optional<std::string> text = fileio::read_file(settings_path());
    if (!text) return default_settings();
    std::optional<Json> stored = pyjson::try_loads(*text);
    if (!stored || !stored->is_object()) return default_settings();
    const Json defaults = default_settings();
    for (const auto& [key, value] : defaults.items()) {
        if (!stored->contains(key)) (*stored)[key] = value;
    }
    return *stored;
}

void save_settings(const Json& settings, const export_manager::FileOps& ops) {
    // One fixed temporary name: two saves must never write it at once.
    static std::mutex saving;
    std::lock_guard lock(saving);
    const std::filesystem::path path = settings_path();
    std::filesystem::path temp = path;
    // The temporary file sits next to the target, "wa_schedule.tmp", so the rename stays within
    // one folder.
    temp.replace_extension(".tmp");
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw std::system_error(ec, "cannot create folder " + path.parent_path().string());

    const std::string text = pyjson::dumps(settings, {.indent = 2});
    // A failed write removes the temporary file and rethrows, leaving the old settings file
    // untouched.
    try {
        auto out = ops.open_output(temp);
        out->write(text);
        out->close();
    } catch (...) {
        ops.remove(temp);
        throw;
    }
    // Forcing the data to the disk is best effort; the rename below is what keeps the old file whole.
    if (const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
    // A failed rename also removes the temporary file; the old file stays as it was.
    if (const std::error_code renamed = ops.rename_over(temp, path)) {
        ops.remove(temp);
        throw std::system_error(renamed, "cannot replace " + path.string());
    }
}

// Compares minutes since midnight. Equal ends mean the whole day; start before end is the
// half-open span [start, end); otherwise the window runs over midnight, e.g. 22:00-06:00 holds
// 23:30 (1410 ≥ 1320) and 05:59 (359 < 360) but not 06:00.
bool is_within_window(std::chrono::system_clock::time_point now, int start_hour, int start_min, int end_hour,
                      int end_min) {
    const std::tm tm = local_tm(now);
    const int current = tm.tm_hour * 60 + tm.tm_min;
    const int start = start_hour * 60 + start_min;
    const int end = end_hour * 60 + end_min;
    if (start == end) return true;
    if (start < end) return start <= current && current < end;
    return current >= start || current < end;
}

std::string iso_local(std::chrono::system_clock::time_point when) {
    const std::string full = local_iso_micro(when);  // "...T14:05:09.123456"
    // A whole-second time loses its ".000000", e.g. "...T14:05:09"; parse_iso_local reads both
    // forms back.
    return full.ends_with(".000000") ? full.substr(0, full.size() - 7) : full;
}

// ---- WAScheduler ----------------------------------------------------------------------------------------

WAScheduler::WAScheduler(TriggerFn on_trigger, StatusFn on_status, Clock& clock,
                         const export_manager::FileOps& file_ops, SchedulerTiming timing)
    : on_trigger_(std::move(on_trigger)),
      on_status_(std::move(on_status)),
      clock_(clock),
      file_ops_(file_ops),
      timing_(timing) {
    // A folder error is ignored here: load_settings falls back to defaults, and save_settings
    // raises its own error.
    std::error_code ec;
    std::filesystem::create_directories(paths::data_dir(), ec);
    settings_ = load_settings();
}

WAScheduler::~WAScheduler() {
    stop();
    std::lock_guard lock(life_mutex_);
    if (thread_.joinable()) thread_.join();
}

// A running thread that is not stopping is left alone. From the loop's own thread (a callback),
// joining would deadlock, so clearing the flag lets that loop go on; any other stopped thread is
// joined before a new one starts.
void WAScheduler::start() {
    std::lock_guard lock(life_mutex_);
    if (thread_.joinable()) {
        if (!stopping_) return;
        if (thread_.get_id() == std::this_thread::get_id()) {
            stopping_ = false;  // started again from a callback: the same loop goes on
            return;
        }
        thread_.join();
    }
    stopping_ = false;
    thread_ = spawn_thread("", [this] { loop(); });
}

// The flag comes first, then the wake, so the loop ends its wait at once and sees the flag instead
// of sleeping a full check period.
void WAScheduler::stop() {
    stopping_ = true;
    wake();
}

bool WAScheduler::running() const {
    std::lock_guard lock(life_mutex_);
    return thread_.joinable() && !stopping_;
}

// Requests stop on the current source; the loop's wait holds a token of it and returns early.
void WAScheduler::wake() {
    std::lock_guard lock(wake_mutex_);
    wake_.request_stop();
}

// Each round runs one tick, reports any exception as a status line, then waits up to `check_every`
// or until woken.
void WAScheduler::loop() {
    while (!stopping_) {
        std::optional<std::string> failure;
        try {
            tick();
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown error";
        }
        if (failure) emit_status(tr("Scheduler hata: {error}", {{"error", *failure}}));
        // The token is taken after tick, under the same lock as wake(), so a wake that arrived
        // during tick leaves the token already stopped and the wait returns at once.
        std::stop_token woken;
        {
            std::lock_guard lock(wake_mutex_);
            woken = wake_.get_token();
        }
        clock_.wait_for(timing_.check_every, woken);
        std::lock_guard lock(wake_mutex_);
        // A fired source is replaced; without this, every later wait would return at once and the
        // loop would spin.
        if (wake_.stop_requested()) wake_ = std::stop_source();
    }
}

void WAScheduler::emit_status(const std::string& text) const {
    if (!on_status_) return;
    try {
        on_status_(text);
    } catch (...) {
        // A failing status display must not stop the schedule.
    }
}

// Top-level keys are replaced whole (a new `active_days` list replaces the old one, not merged);
// the wake makes the next tick use them now.
void WAScheduler::update_settings(const Json& changes) {
    if (!changes.is_object()) throw std::invalid_argument("scheduler settings must be a JSON object");
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : changes.items()) settings_[key] = value;
        save_settings(settings_, file_ops_);
    }
    wake();
}

Json WAScheduler::get_settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void WAScheduler::reset_index() {
    std::lock_guard lock(mutex_);
    settings_["next_index"] = 0;
    // Clearing the mark lets the next due tick trigger again.
    outstanding_ = false;
    save_settings(settings_, file_ops_);
}

void WAScheduler::increment_index(std::int64_t n) {
    std::lock_guard lock(mutex_);
    // n is capped like a position, so the sum of two in-range values cannot overflow before its
    // own check; e.g. position 10 plus 5 gives 15.
    if (n < 0 || n > kMaxIndex) throw std::invalid_argument("increment out of range: " + std::to_string(n));
    const std::int64_t next = list_index(settings_) + n;
    if (next > kMaxIndex) throw std::runtime_error("next_index out of range: " + std::to_string(next));
    settings_["next_index"] = next;
    // Stamping now measures the next interval from this report, not from the trigger.
    settings_["last_run_iso"] = iso_local(clock_.now());
    outstanding_ = false;
    save_settings(settings_, file_ops_);
}

void WAScheduler::tick() {
    const auto now = clock_.now();
    std::int64_t count = 0;
    std::int64_t position = 0;
    {
        std::unique_lock lock(mutex_);
        const Json& s = settings_;
        const auto enabled = s.find("enabled");
        // Absent or falsy `enabled` returns silently, with no status line.
        if (enabled == s.end() || !pyjson::truthy(*enabled)) return;

        // tm_wday counts Sunday as 0; shifting by 6 makes Monday 0 and Sunday 6.
        const int weekday = (local_tm(now).tm_wday + 6) % 7;  // Monday 0
        const Json days = s.value("active_days", Json::array({0, 1, 2, 3, 4}));
        if (!days.is_array()) throw std::runtime_error("active_days is not a list");
        const bool today = std::any_of(days.begin(), days.end(), [weekday](const Json& day) {
            // Booleans are skipped so `true` never matches Tuesday (1); 2.0 matches Wednesday, and
            // non-numbers never match.
            return day.is_number() && !day.is_boolean() && day.get<double>() == weekday;
        });
        if (!today) {
            // Unlocked before the status call, since a callback that calls get_settings would
            // block on the held mutex.
            lock.unlock();
            return emit_status(tr("Bekliyor (bugun aktif gun degil)"));
        }

        const int sh = clock_part(s, "start_hour", 9, 24), sm = clock_part(s, "start_min", 0, 60);
        const int eh = clock_part(s, "end_hour", 18, 24), em = clock_part(s, "end_min", 0, 60);
        if (!is_within_window(now, sh, sm, eh, em)) {
            lock.unlock();
            const std::string window = two_digits(sh) + ":" + two_digits(sm) + "-" + two_digits(eh) + ":" +
                                       two_digits(em);
            return emit_status(tr("Bekliyor (saat araligi disinda: {window})", {{"window", window}}));
        }

        // An interval of 0 or less counts as 1 minute.
        const std::int64_t interval = std::max<std::int64_t>(1, whole(s, "interval_minutes", 30));
        const auto last = s.find("last_run_iso");
        // A missing or unparseable last run counts as no run yet, so the send goes ahead.
        if (last != s.end() && last->is_string()) {
            if (const auto when = parse_iso_local(last->get<std::string>())) {
                // A last run "in the future" (the clock went back) counts as just now, not as hours to wait.
                const double seconds_now = std::chrono::duration<double>(now.time_since_epoch()).count();
                const double elapsed = std::max(0.0, (seconds_now - *when) / 60.0);
                if (elapsed < static_cast<double>(interval)) {
                    // E.g. interval 30 and 12.4 minutes elapsed gives floor(17.6) = 17 minutes
                    // left.
                    const auto left = static_cast<std::int64_t>(std::floor(static_cast<double>(interval) - elapsed));
                    lock.unlock();
                    return emit_status(tr("Sonraki gonderim: {n} dk sonra", {{"n", std::to_string(left)}}));
                }
            }
        }
        if (outstanding_) {
            lock.unlock();
            return emit_status(tr("Bekliyor (onceki gonderim suruyor)"));
        }

        // At least one message per run, whatever is stored.
        count = std::max<std::int64_t>(1, whole(s, "messages_per_run", 5));
        position = list_index(s);
        // With no trigger nothing is stamped or marked, so each tick only reports.
        if (on_trigger_) {
            // Saved before the owner hears of it: after a restart, too, the next run waits an interval.
            Json stamped = settings_;
            stamped["last_run_iso"] = iso_local(now);
            // Saved before memory changes: if saving throws, `settings_` and the outstanding mark
            // stay as they were and the loop reports the error.
            save_settings(stamped, file_ops_);
            settings_ = std::move(stamped);
            outstanding_ = true;
        }
    }
    emit_status(tr("Tetikleniyor: {n} mesaj, index {index}'den itibaren",
                   {{"n", std::to_string(count)}, {"index", std::to_string(position)}}));
    if (!on_trigger_) return;
    std::string failure;
    try {
        // On success the run stays outstanding until increment_index or reset_index clears it.
        on_trigger_(count, position);
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "unknown error";
    }
    {
        std::lock_guard lock(mutex_);
        outstanding_ = false;  // the run never started; the next one comes after the interval
    }
    emit_status(tr("Tetikleme hatasi: {error}", {{"error", failure}}));
}

}  // namespace qv::whatsapp_scheduler
