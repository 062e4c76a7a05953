/*
 * Runs one WhatsApp campaign's sending loop, either on a background thread or on the caller's
 * thread. CampaignEngine owns a shared State: gateway, event callback, options, clock, random
 * generator, stop source, thread and alive flag. start takes a NamedMutex named after the campaign
 * uuid, then spawns a thread that calls State::run, which builds a Run. The Run loads the campaign
 * and picks the pacing model. It refreshes header media, syncs opt-outs, reads credit and
 * reconciles rows left in flight. It then takes recipients one by one through the sending hours,
 * daily cap, pacing slot, guards and opt-out checks before send_row. Every wait goes through the
 * clock with the stop token, and progress leaves as "status", "row", "progress", "credit" and
 * "done" events.
 */
#include "app/whatsapp_api/engine/campaign_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "app/common/pytext.h"
#include "app/common/threads.h"
#include "app/platform/named_mutex.h"
#include "app/whatsapp_api/engine/campaign_functions.h"
#include "app/whatsapp_api/engine/json_fields.h"
#include "app/whatsapp_api/engine/statuses.h"
#include "app/whatsapp_api/engine/times.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "app/whatsapp_api/store/store.h"

namespace qv::whatsapp_api::engine {

namespace {

using client::Action;
using Seconds = std::chrono::duration<double>;

// Negative durations become zero, so a past deadline never reaches the clock as a negative wait.
std::chrono::nanoseconds ns(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(std::max(0.0, seconds)));
}

using detail::member;

// Strings come back unchanged, null becomes empty, and anything else becomes its JSON text, e.g.
// the number 123 becomes "123". A numeric phone_number_id therefore compares equal to its text
// form.
std::string text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump();
}

// Integers are returned as they are. Other numbers are truncated toward zero (2.9 → 2). NaN fails
// both comparisons and returns the fallback. stoll reads a leading integer ("12abc" → 12), and its
// exceptions for bad or oversized text also yield the fallback.
std::int64_t whole(const Json& value, std::int64_t fallback = 0) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number()) {
        // A stored number beyond int64 (or not finite) is as damaged as unreadable text.
        const double v = value.get<double>();
        if (!(v > -9.2e18 && v < 9.2e18)) return fallback;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_string()) {
        try {
            return std::stoll(value.get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return fallback;
}

// A campaign that cannot be found gives an empty uuid, so the name is just "wa-campaign-".
std::string lock_name(std::string_view uuid) { return "wa-campaign-" + std::string(uuid); }

// Seconds from `from` to `to`, local wall-clock times.
double between(LocalTime from, LocalTime to) { return Seconds(to - from).count(); }

// The error message of a row settled instead of sent: "<what> > 23h, not resent", with the limit applied.
std::string stale_message(std::string_view what, double hours) {
    // %g drops a trailing ".0", so a limit of 23.0 prints "23" and 1.5 prints "1.5".
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", hours);
    return std::string(what) + " > " + limit + "h, not resent";
}

// A recipient status with a count of its own in the campaign counts.
bool row_status(std::string_view status) {
    // Any status outside this list, including the empty text of a vanished row, leaves the counts
    // untouched in row_progress.
    static constexpr std::array<std::string_view, 9> kStatuses = {"queued", "sending", "sent",    "delivered", "read",
                                                                  "failed", "unknown", "skipped", "retry"};
    return std::find(kStatuses.begin(), kStatuses.end(), status) != kStatuses.end();
}

// Why a run ends early: a pause or an abort with its reason.
struct Outcome {
    std::string status;  // "paused" or "aborted"
    std::string reason;
    std::string message;
};

}  // namespace

// Shared through a shared_ptr by the engine and the running thread's lambda, so it outlives an
// engine destroyed mid-run.
struct CampaignEngine::State {
    Gateway gw;
    EventCallback callback;
    CampaignEngine::Options options;
    Clock& clock;
    // A seed in the options makes the pacing jitter repeatable; otherwise each engine draws its
    // seed from random_device.
    std::mt19937_64 rng;

    std::mutex mutex;
    std::stop_source stop_flag;  // guarded by mutex when replaced
    std::thread thread;          // touched only by the owner
    bool alive = false;          // guarded by mutex
    std::condition_variable ended_cv;

    // The run's own fields: used only by the running thread.
    std::optional<std::chrono::steady_clock::time_point> next_slot;
    // Counts consecutive rows that ended in network trouble. Definite replies and setup_model
    // reset it to 0, and enough ambiguous rows in a row pause the campaign as disconnected.
    int network_streak = 0;

    State(Gateway g, EventCallback cb, CampaignEngine::Options o, Clock& c)
        : gw(std::move(g)), callback(std::move(cb)), options(o), clock(c),
          rng(o.seed ? *o.seed : std::random_device{}()) {}

    // Read under the mutex because start replaces stop_flag for each new run.
    std::stop_token token() {
        std::lock_guard lock(mutex);
        return stop_flag.get_token();
    }

    // Any exception from the listener is logged and swallowed, so a failing subscriber never ends
    // a run.
    void emit_event(std::string_view event, const Json& data) const {
        if (!callback) return;
        try {
            callback(event, data);
        } catch (const std::exception& e) {
            detail::log(std::string("event callback failed: ") + e.what());
        } catch (...) {
            detail::log("event callback failed");
        }
    }

    void run(std::int64_t cid);
};

// One run of one campaign; lives on the run's thread.
class CampaignEngine::Run {
public:
    // t_ points into State's options, which live as long as State and therefore longer than any
    // Run.
    Run(CampaignEngine::State& s, std::int64_t cid, std::stop_token stop)
        : s_(s), t_(s.options.timing), cid_(cid), stop_(std::move(stop)) {}

    void operator()();

private:
    // ---- events
    void status(std::string_view code, Json fields = Json::object()) {
        // The cid and code always overwrite keys of the same name in the caller's fields.
        fields["cid"] = cid_;
        fields["code"] = code;
        s_.emit_event("status", fields);
    }
    // Sends `row` as stored; gives its status.
    std::string row_event(std::int64_t rid) {
        const std::optional<Json> row = store::get_recipient(rid);
        // A row that no longer exists emits nothing and gives empty text, which row_progress does
        // not count as a move.
        if (!row) return {};
        Json data = {{"cid", cid_}, {"id", rid}};
        for (const char* key : {"seq", "status", "wamid", "error_code", "error_message", "sent_at", "skip_reason"})
            data[key] = member(*row, key);
        s_.emit_event("row", data);
        return text(member(*row, "status"));
    }
    // Counts the campaign's rows in the store and refreshes its cached totals.
    void recount() {
        // The store's totals replace the cached counts completely, and counted_at_ restarts the
        // recount_every interval.
        counts_ = store::refresh_campaign_totals(cid_);
        counted_at_ = s_.clock.monotonic();
    }
    void progress() { s_.emit_event("progress", Json{{"cid", cid_}, {"counts", counts_}}); }
    // After a handled row: its move from `before` to `after` counted, or every row counted again once a
    // `recount_every` has passed (rows the status sync moved meanwhile are then counted too).
    void row_progress(const std::string& before, const std::string& after);
    // last_credit_ advances even when no balance came back, so a failing refresh is tried again
    // only after credit_every.
    void credit() {
        if (const std::optional<double> balance = refresh_credit(s_.gw)) s_.emit_event("credit", Json{{"balance", *balance}});
        last_credit_ = s_.clock.monotonic();
    }
public:
    bool done_sent() const { return done_sent_; }
    void done(std::string_view status, std::string_view reason, const std::string& message = {}) {
        // At most one "done" event per Run. The crash handler in State::run relies on this flag to
        // avoid a second one.
        if (done_sent_) return;
        done_sent_ = true;
        Json data = {{"cid", cid_}, {"status", status}, {"reason", reason}};
        if (!message.empty()) data["message"] = message;
        s_.emit_event("done", data);
    }
private:
    bool stopped() const { return stop_.stop_requested(); }
    // Sleeps no less than zero seconds. Callers treat a false result as a stop request and end
    // their wait.
    bool sleep(double seconds) { return s_.clock.wait_for(ns(seconds), stop_); }
    LocalTime now() const { return local_now(s_.clock); }
    std::string now_text() const { return store::now_iso(s_.clock); }

    // ---- steps of the run
    void setup_model();
    bool refresh_header_media();
    void sync_optouts_logged();
    bool quality_red();
    bool wait_until(std::string_view code, std::optional<LocalTime> target);
    bool wait_window();
    bool wait_cap(const std::string& pnid);
    std::int64_t used_today(const std::string& pnid);
    bool pass_gates(const std::string& pnid);
    bool guards(const Json& row);
    std::optional<Outcome> send_row(Json row, const std::string& pnid);
    void reconcile_in_flight();
    void reconcile_stale(const Json& row);
    std::string row_number(const Json& row) const;

    // Puts the row back to the status it had before mark_sending, keeps the reply's error fields,
    // then calls store::unconsume_attempt for it.
    void give_back(std::int64_t rid, const std::string& previous, const Json& fields) {
        Json update = fields;
        update["status"] = previous;
        store::update_recipient(rid, update);
        store::unconsume_attempt(rid);
    }

    CampaignEngine::State& s_;
    const EngineTiming& t_;
    const std::int64_t cid_;
    const std::stop_token stop_;
    bool done_sent_ = false;

    // Campaign record as loaded at the start of the run. Only header_media is refreshed into it
    // afterwards.
    Json camp_;
    bool current_model_ = false;
    Json settings_;
    pacing::Plan plan_;
    // Seconds between sends: min_gap_ is the floor under the paced model, and fixed_interval_ is
    // the whole interval under the rate_per_min model.
    double min_gap_ = 0;
    double fixed_interval_ = 1;
    Json window_;
    std::int64_t daily_cap_ = 0;
    std::vector<std::string> numbers_;
    std::set<std::string> optouts_;
    std::chrono::steady_clock::time_point last_optout_{};
    std::chrono::steady_clock::time_point last_credit_{};
    // True while this run has written pause_reason "quiet_hours", so the store is written only
    // when waiting starts and when it ends.
    bool quiet_set_ = false;
    // Sends used today per sending number: read from the store at most once a `look_every`, counting this
    // run's own sends in between, so the cost per row does not grow with the day's sends.
    struct Tally {
        std::string day;
        std::int64_t used = 0;
        std::chrono::steady_clock::time_point read_at{};
    };
    std::map<std::string, Tally> tallies_;
    Json counts_ = Json::object();  // the campaign counts as last sent
    std::chrono::steady_clock::time_point counted_at_{};

};

void CampaignEngine::Run::row_progress(const std::string& before, const std::string& after) {
    // Example: with counts queued 10, sent 5 and a row going from queued to sent, the result is
    // queued 9 and sent 6. sent_total, delivered_total and remaining are then derived again from
    // the buckets. A move is applied only when both statuses differ, are listed and already have
    // keys.
    if (Seconds(s_.clock.monotonic() - counted_at_).count() >= t_.recount_every) {
        recount();
    } else if (before != after && row_status(before) && row_status(after) && counts_.contains(before) &&
               counts_.contains(after)) {
        counts_[before] = counts_[before].get<std::int64_t>() - 1;
        counts_[after] = counts_[after].get<std::int64_t>() + 1;
        const auto n = [&](const char* key) { return counts_[key].get<std::int64_t>(); };
        counts_["sent_total"] = n("sent") + n("delivered") + n("read");
        counts_["delivered_total"] = n("delivered") + n("read");
        counts_["remaining"] = n("queued") + n("retry") + n("sending");
    }
    progress();
}

void CampaignEngine::Run::setup_model() {
    const Json& schedule = member(camp_, "schedule_json");
    // A schedule object with a "speed" key selects the paced model. Anything else uses the flat
    // rate_per_min model.
    current_model_ = schedule.is_object() && schedule.contains("speed");
    // Flooring max_rate at 1 keeps both clamps below from having a bound under their lower bound,
    // and keeps the divisions away from zero.
    const int max_rate = std::max(1, s_.options.max_rate);
    if (current_model_) {
        settings_ = pacing::normalize(schedule);
        const std::int64_t stored = whole(member(schedule, "_ceiling"), pacing::API_CEIL);
        // Example: a stored _ceiling of 80 with max_rate 60 gives a ceiling of 60, so min_gap_ is
        // 1 s. A missing _ceiling uses pacing::API_CEIL.
        const int ceiling = static_cast<int>(std::clamp<std::int64_t>(stored, 1, max_rate));
        plan_ = pacing::resolve(settings_, ceiling);
        min_gap_ = 60.0 / ceiling;
        window_ = pacing::window_schedule(settings_);
    } else {
        // A missing, unreadable or non-positive rate means 60 per minute. 30 per minute gives
        // fixed_interval_ = 2 s.
        std::int64_t rate = whole(member(camp_, "rate_per_min"), 60);
        if (rate <= 0) rate = 60;
        rate = std::clamp<std::int64_t>(rate, 1, max_rate);
        fixed_interval_ = 60.0 / static_cast<double>(rate);
        window_ = schedule.is_object() ? schedule : Json();
    }
    // A negative cap becomes 0, which wait_cap treats as no cap.
    daily_cap_ = std::max<std::int64_t>(0, whole(member(camp_, "daily_cap")));
    numbers_.clear();
    if (const Json& ids = member(camp_, "phone_number_ids"); ids.is_array())
        for (const Json& id : ids)
            if (std::string n = text(id); !n.empty()) numbers_.push_back(std::move(n));
    // A new run starts with no network trouble counted, even when the previous run paused as
    // disconnected.
    s_.network_streak = 0;
}

bool CampaignEngine::Run::refresh_header_media() {
    const Json& media = member(camp_, "header_media");
    // Nothing to prepare for freeform campaigns, campaigns without a media object or without a
    // truthy kind, or media that already carries a link.
    if (text(member(camp_, "mode")) == "freeform" || !media.is_object() || !pyjson::truthy(member(media, "kind")) ||
        pyjson::truthy(member(media, "link")))
        return true;
    auto [fresh, error] = ensure_header_media(s_.gw, media, numbers_, s_.clock);
    if (!error.empty()) {
        store::update_campaign(cid_, {{"status", "paused"}, {"pause_reason", "no_media"}});
        done("paused", "no_media", error);
        return false;
    }
    // A changed media object is stored and also replaces the copy in camp_, so send_row uses the
    // fresh ids.
    if (fresh != media) {
        store::update_campaign(cid_, {{"header_media", fresh}});
        camp_["header_media"] = std::move(fresh);
    }
    return true;
}

void CampaignEngine::Run::sync_optouts_logged() {
    try {
        sync_optouts(s_.gw, false, s_.clock, stop_);
    } catch (const std::exception& e) {
        detail::log(std::string("optout sync: ") + e.what());
    }
    // The set is read from the store even when the sync threw, and the timer restarts either way,
    // so a failing sync is retried only after optout_every.
    optouts_ = store::optout_set();
    last_optout_ = s_.clock.monotonic();
}

bool CampaignEngine::Run::quality_red() {
    // Only the paced model checks quality. A failed reply or an exception counts as not red, so a
    // failing check never pauses a campaign.
    if (!current_model_) return false;
    try {
        const ApiResponse reply = s_.gw.api->numbers("all");
        if (!s_.gw.ok(reply)) return false;
        const std::set<std::string> mine(numbers_.begin(), numbers_.end());
        for (const Json& number : s_.gw.t().extract_numbers(reply.body))
            if (mine.contains(text(member(number, "phone_number_id"))) &&
                pytext::upper(text(member(number, "quality_rating"))) == "RED")
                return true;
    } catch (const std::exception& e) {
        detail::log(std::string("quality check: ") + e.what());
    }
    return false;
}

bool CampaignEngine::Run::wait_until(std::string_view code, std::optional<LocalTime> target) {
    // The time left is recomputed from the clock on every pass. Example: 500 s left with
    // look_every 60 reports and sleeps about every minute. A missing target or one already past
    // returns true at once.
    while (!stopped()) {
        if (!target) return true;
        const double left = between(now(), *target);
        if (left <= 0) return true;
        status(code, {{"seconds", static_cast<std::int64_t>(left)}});
        if (!sleep(std::min(left, t_.look_every))) return false;
    }
    return false;
}

bool CampaignEngine::Run::wait_window() {
    while (!stopped()) {
        // A result of zero or less means the sending hours are open now.
        const std::int64_t seconds = seconds_until_window(window_, now());
        if (seconds <= 0) {
            if (quiet_set_) {
                store::update_campaign(cid_, {{"pause_reason", nullptr}});
                quiet_set_ = false;
            }
            return true;
        }
        if (!quiet_set_) {
            store::update_campaign(cid_, {{"pause_reason", "quiet_hours"}});
            quiet_set_ = true;
        }
        status("waiting_window", {{"seconds", seconds}});
        if (!sleep(std::min<double>(static_cast<double>(seconds), t_.look_every))) return false;
    }
    return false;
}

std::int64_t CampaignEngine::Run::used_today(const std::string& pnid) {
    // The day is the first ten characters of the store's timestamp. The store is read again on a
    // new day, on the first use (read_at still at its zero value), or once look_every has passed.
    // In between, operator() adds this run's own sends.
    Tally& tally = tallies_[pnid];
    const std::string day = now_text().substr(0, 10);
    const auto mono = s_.clock.monotonic();
    if (tally.day != day || tally.read_at == std::chrono::steady_clock::time_point{} ||
        Seconds(mono - tally.read_at).count() >= t_.look_every) {
        tally.used = store::count_consumed_today(pnid, pyjson::truthy(member(camp_, "is_test")), s_.clock);
        tally.day = day;
        tally.read_at = mono;
    }
    return tally.used;
}

bool CampaignEngine::Run::wait_cap(const std::string& pnid) {
    if (daily_cap_ <= 0) return true;
    while (!stopped()) {
        const std::int64_t used = used_today(pnid);
        if (used < daily_cap_) return true;
        const LocalTime at = now();
        const LocalTime target = std::chrono::floor<std::chrono::days>(at) + std::chrono::days(1) +
                                 std::chrono::seconds(t_.cap_reopen_seconds);
        const double left = between(at, target);
        status("daily_cap", {{"used", used}, {"cap", daily_cap_}, {"seconds", static_cast<std::int64_t>(left)}});
        if (!sleep(std::min(left, t_.look_every))) return false;
    }
    return false;
}

// The sending hours, the daily cap and the pacing slot, in that order. A row that finds the hours closed or
// the cap reached after its pacing sleep goes back to those waits and keeps its slot: only a row let through
// sets the next one.
bool CampaignEngine::Run::pass_gates(const std::string& pnid) {
    while (true) {
        if (!wait_window() || !wait_cap(pnid)) return false;
        const auto mono = s_.clock.monotonic();
        // Time left until the slot the previous send reserved. There is no wait before this run's
        // first send.
        double wait = s_.next_slot ? std::max(0.0, Seconds(*s_.next_slot - mono).count()) : 0.0;
        // A longer wait asked for by the gateway for "send" replaces the pacing wait and is
        // reported as rate_limited.
        if (const double hint = s_.gw.api->wait_hint("send"); hint > wait) {
            wait = hint;
            status("rate_limited", {{"seconds", static_cast<std::int64_t>(std::llround(hint))}});
        }
        if (wait > 0) {
            if (!sleep(wait)) return false;
            // A long sleep may cross the end of the sending hours or reach the cap, so both are
            // checked again before sending.
            if (seconds_until_window(window_, now()) > 0) continue;
            if (daily_cap_ > 0 && used_today(pnid) >= daily_cap_) continue;
        }
        const bool jitter = pyjson::truthy(member(settings_, "jitter"));
        // The next gap is measured from after the wait. Example: a drawn gap of 0.4 s with
        // min_gap_ 0.75 s reserves 0.75 s.
        const double interval =
            current_model_ ? std::max(min_gap_, pacing::next_gap(plan_, jitter, &s_.rng)) : fixed_interval_;
        s_.next_slot = s_.clock.monotonic() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(interval));
        return true;
    }
}

// True when the row was skipped or deferred.
bool CampaignEngine::Run::guards(const Json& row) {
    const bool dup = pyjson::truthy(member(settings_, "dup_guard"));
    const bool overlap = pyjson::truthy(member(settings_, "overlap_guard"));
    // A missing overlap_days reads as 7.
    std::int64_t overlap_days = whole(member(settings_, "overlap_days"), 7);
    if (overlap_days <= 0 && text(member(settings_, "overlap_days")).empty()) overlap_days = 7;
    // History always covers at least 7 days, because the duplicate-template check looks back 7
    // days even when overlap_days is smaller, e.g. 3.
    const int window_days = static_cast<int>(std::max<std::int64_t>(7, overlap_days));
    const std::vector<Json> history =
        store::recent_history(window_days, pyjson::truthy(member(camp_, "is_test")), cid_,
                              text(member(row, "phone_e164")), s_.clock);
    // A number with no recent history is never skipped or deferred.
    if (history.empty()) return false;

    const std::int64_t rid = row["id"].get<std::int64_t>();
    const LocalTime at = now();
    const std::string tpl = text(member(camp_, "template_name"));
    std::optional<LocalTime> marketing;
    bool overlapping = false;
    for (const Json& entry : history) {
        const std::optional<LocalTime> sent = parse_ts(member(entry, "sent_at"));
        // History entries whose sent_at cannot be parsed count for no check.
        if (!sent) continue;
        const double age = between(*sent, at);
        // The first entry that matches the template skips the row at once, before any overlap or
        // marketing check.
        if (dup && !tpl.empty() && text(member(entry, "template_name")) == tpl && age <= 7 * 86400.0) {
            store::update_recipient(rid, {{"status", "skipped"}, {"skip_reason", "dup_template"}});
            return true;
        }
        // Strictly younger than a day: a row deferred to exactly that moment must not be deferred again.
        if (pytext::upper(text(member(entry, "category"))) == "MARKETING" && age < 86400.0 &&
            (!marketing || *sent > *marketing))
            marketing = sent;
        // Overlap is noted even with overlap_guard off, but only acted on below when it is on.
        if (age <= static_cast<double>(overlap_days) * 86400.0) overlapping = true;
    }
    if (overlap && overlapping) {
        store::update_recipient(rid, {{"status", "skipped"}, {"skip_reason", "overlap"}});
        return true;
    }
    // Runs whenever guards runs, whichever guard is on. The row is deferred to 24 h after the
    // newest marketing send: a send at 14:00 yesterday seen at 09:00 defers the row to 14:00
    // today.
    if (marketing) {
        store::set_defer(rid, fmt_local(*marketing + std::chrono::hours(24)));
        return true;
    }
    return false;
}

std::string CampaignEngine::Run::row_number(const Json& row) const {
    std::string pnid = text(member(row, "phone_number_id"));
    // Empty when neither the row nor the campaign names a sending number.
    if (pnid.empty() && !numbers_.empty()) pnid = numbers_.front();
    return pnid;
}

// None lets the run go on to the next row. An Outcome ends the run as paused or aborted.
std::optional<Outcome> CampaignEngine::Run::send_row(Json row, const std::string& pnid) {
    const client::Table& table = s_.gw.t();
    const std::int64_t rid = row["id"].get<std::int64_t>();
    const bool is_template = text(member(camp_, "mode")) != "freeform";
    const Json& media = member(camp_, "header_media");
    Json params = member(row, "params").is_object() ? member(row, "params") : Json::object();
    const Json header = header_for(media, pnid);

    // Checked before mark_sending, so the row is left untouched when the run aborts for missing
    // media.
    if (is_template && media.is_object() && pyjson::truthy(member(media, "kind")) && header.is_null() &&
        !pyjson::truthy(member(params, "_media_id")))
        return Outcome{"aborted", "no_media", {}};

    // The first attempt fixes the media id, so a re-upload never changes what a repeated attempt sends.
    if (is_template && whole(member(row, "attempts")) == 0 && header.is_object() && header.contains("id") &&
        member(params, "_media_id") != header["id"]) {
        params["_media_id"] = header["id"];
        store::update_recipient(rid, {{"params_json", params}});
        row["params"] = params;
    }

    const Json body = build_body(table, camp_, row);
    // The status the row returns to when a failed try gives it back.
    std::string previous = text(member(row, "status"));
    if (previous.empty()) previous = "queued";
    const std::string key = text(member(row, "idempotency_key"));

    // The row is marked sending before any request, so a crash mid-send leaves it in flight for
    // reconcile_in_flight.
    store::mark_sending(rid, s_.clock);
    status("sending", {{"seq", member(row, "seq")}});

    // tries counts network, ambiguous and backoff failures together. waits counts rate-limit waits
    // on their own limit.
    int tries = 0;
    int waits = 0;
    while (true) {
        const ApiResponse reply = s_.gw.api->send_message(body, key);
        const client::Verdict verdict = table.classify(reply);
        std::string code = table.code(reply);
        Json fields = {{"http_status", reply.status},
                       {"error_code", !code.empty() ? code : verdict.reason},
                       {"error_message", pytext::left(table.message(reply), 500)},
                       {"meta_code", table.meta_code(reply) ? Json(*table.meta_code(reply)) : Json()}};

        // Sleeps before the next try: true to send again, false when stopped (the row then settled).
        const auto backoff = [&](std::string_view stopped_status) {
            // Example: backoff_base 2 gives waits of 2, 4 and 8 s for tries 1, 2 and 3. When
            // stopped, "back" gives the row back and any other status settles it with that status.
            const double wait = s_.options.backoff_base * std::pow(2.0, tries - 1);
            status("retry_wait", {{"seconds", static_cast<std::int64_t>(wait)}});
            if (sleep(wait)) return true;
            if (stopped_status == "back") {
                give_back(rid, previous, fields);
            } else {
                fields["status"] = stopped_status;
                store::update_recipient(rid, fields);
            }
            return false;
        };

        switch (verdict.action) {
        case Action::sent: {
            s_.network_streak = 0;
            const std::optional<std::string> wamid = table.extract_wamid(reply.body);
            // A replay is the gateway's first answer again: it is counted too, because an answer that
            // was counted settled its row, and a settled row is never sent again.
            const Json& used = member(reply.body, "credits_used");
            // The reply's credits_used goes to the store only when it is a number; otherwise the
            // charge is passed as none.
            store::update_recipient_charged(rid,
                                            {{"status", "sent"},
                                             {"wamid", wamid ? Json(*wamid) : Json()},
                                             {"sent_at", now_text()},
                                             {"http_status", reply.status},
                                             {"error_code", nullptr},
                                             {"error_message", nullptr},
                                             {"meta_code", nullptr}},
                                            cid_, used.is_number() ? std::optional(used.get<double>()) : std::nullopt);
            if (const std::optional<double> balance = table.extract_balance(reply.body))
                s_.emit_event("credit", Json{{"balance", *balance}});
            return std::nullopt;
        }
        case Action::wait_retry: {
            ++waits;
            // The gateway's wait is kept between 0 and wait_retry_max.
            const double wait = std::min(std::max(0.0, verdict.wait), t_.wait_retry_max);
            status("rate_limited", {{"seconds", static_cast<std::int64_t>(std::llround(wait))}});
            const bool in_progress = verdict.reason == "idempotency_in_progress";
            // Once the waits run out, a key still in progress is settled as unknown and the run
            // goes on. Any other throttle gives the row back and pauses as throttled.
            if (waits > t_.wait_retry_limit) {
                if (in_progress) {
                    fields["status"] = "unknown";
                    store::update_recipient(rid, fields);
                    return std::nullopt;
                }
                give_back(rid, previous, fields);
                return Outcome{"paused", "throttled", {}};
            }
            // When stopped during the wait, no Outcome is returned; the main loop then sees the
            // stop and ends as paused by the user.
            if (!sleep(wait)) {
                if (in_progress) {
                    fields["status"] = "unknown";
                    store::update_recipient(rid, fields);
                } else {
                    give_back(rid, previous, fields);
                }
                return std::nullopt;
            }
            continue;
        }
        case Action::retry_network:
            // Example: backoff_tries 3 backs off after the first and second failure. The third
            // failure gives the row back and pauses as disconnected.
            if (++tries >= t_.backoff_tries) {
                give_back(rid, previous, fields);
                ++s_.network_streak;
                return Outcome{"paused", "disconnected", {}};
            }
            if (backoff("back")) continue;
            return std::nullopt;
        case Action::ambiguous:
            // A row whose send is uncertain is settled as unknown, not given back. Only
            // network_pause_rows such rows in a row pause the campaign.
            if (++tries >= t_.backoff_tries) {
                fields["status"] = "unknown";
                store::update_recipient(rid, fields);
                if (++s_.network_streak >= t_.network_pause_rows) return Outcome{"paused", "disconnected", {}};
                return std::nullopt;
            }
            if (backoff("unknown")) continue;
            return std::nullopt;
        case Action::retry_backoff:
            if (++tries >= t_.backoff_tries) {
                // The row is left as "retry" for a later next_recipient call to pick up.
                fields["status"] = "retry";
                store::update_recipient(rid, fields);
                return std::nullopt;
            }
            if (backoff("retry")) continue;
            return std::nullopt;
        case Action::unknown:
            s_.network_streak = 0;
            fields["status"] = "unknown";
            store::update_recipient(rid, fields);
            return std::nullopt;
        case Action::failed:
            s_.network_streak = 0;
            fields["status"] = "failed";
            fields["failed_at"] = now_text();
            // A closed conversation window replaces whatever code the gateway sent with
            // "window_closed".
            if (verdict.reason == "window_closed") fields["error_code"] = "window_closed";
            store::update_recipient(rid, fields);
            return std::nullopt;
        case Action::pause_quota:
            s_.network_streak = 0;
            give_back(rid, previous, fields);
            return Outcome{"paused", "quota", {}};
        case Action::pause_credit:
            s_.network_streak = 0;
            give_back(rid, previous, fields);
            return Outcome{"paused", "no_credit", {}};
        case Action::abort:
            s_.network_streak = 0;
            give_back(rid, previous, fields);
            // A detached number pauses as disconnected so the campaign can resume. Every other
            // abort stores the verdict's reason as the pause reason.
            if (verdict.reason == "number_detached") return Outcome{"paused", "disconnected", {}};
            return Outcome{"aborted", verdict.reason, {}};
        }
        return std::nullopt;
    }
}

void CampaignEngine::Run::reconcile_in_flight() {
    // Rows still in flight from an earlier run are settled from the gateway's own message records
    // before any new send.
    const std::vector<Json> rows = store::in_flight(cid_);
    if (rows.empty()) return;
    status("reconciling", {{"n", rows.size()}});
    std::set<std::string> pnids;
    for (const Json& row : rows)
        if (std::string pnid = text(member(row, "phone_number_id")); !pnid.empty()) pnids.insert(std::move(pnid));
    // With an unparsable started_at, the records are fetched without a start time.
    const Json since = to_iso(text(member(camp_, "started_at"))) ? Json(*to_iso(text(member(camp_, "started_at"))))
                                                                 : Json();
    for (const std::string& pnid : pnids) {
        const client::Paged page = s_.gw.api->messages_all(pnid, since, SYNC_MAX_PAGES, stop_);
        if (page.items.is_array() && !page.items.empty())
            apply_records(cid_, camp_, page.items, pnid, s_.clock, t_.stale_hours);
    }
    const LocalTime at = now();
    // In-flight rows are read again, so rows that apply_records settled are left alone. The rest
    // are re-queued when their last attempt is younger than stale_hours (e.g. 5 h against 23 h)
    // and set to unknown otherwise.
    for (const Json& row : store::in_flight(cid_)) {
        const std::int64_t rid = row["id"].get<std::int64_t>();
        const std::optional<LocalTime> last = parse_ts(member(row, "last_attempt_at"));
        if (last && between(*last, at) < t_.stale_hours * 3600.0) {
            store::update_recipient(rid, {{"status", "queued"}});
        } else {
            store::update_recipient(rid, {{"status", "unknown"},
                                          {"error_code", "stale_inflight"},
                                          {"error_message", stale_message("in-flight", t_.stale_hours)}});
        }
    }
    // A row event is emitted for every row that was in flight at the start, however it was
    // settled.
    for (const Json& row : rows) row_event(row["id"].get<std::int64_t>());
}

void CampaignEngine::Run::reconcile_stale(const Json& row) {
    // Used for an attempted row whose last attempt is at least stale_hours old: a matching record
    // marks it sent, and anything else marks it unknown, so it is not resent.
    const std::int64_t rid = row["id"].get<std::int64_t>();
    const std::string pnid = row_number(row);
    const std::string phone = digits(member(row, "phone_e164"));
    const std::string key = text(member(row, "idempotency_key"));
    std::optional<LocalTime> start = parse_ts(member(camp_, "started_at"));
    // Records from up to two minutes before the campaign start still count.
    if (start) *start -= std::chrono::minutes(2);

    if (!pnid.empty()) {
        const std::string started = text(member(camp_, "started_at"));
        const client::Paged page =
            s_.gw.api->messages_all(pnid, to_iso(started) ? Json(*to_iso(started)) : Json(), SYNC_MAX_PAGES, stop_);
        // a record that carries the row's key is its send; one that only matches the phone is taken when
        // none does
        const Json* found = nullptr;
        if (page.items.is_array())
            for (const Json& rec : page.items) {
                if (rec_direction(rec) != "out") continue;
                const Json& to = member(rec, "to").is_null() ? member(rec, "recipient") : member(rec, "to");
                // An empty phone matches no record.
                if (digits(to) != phone || phone.empty()) continue;
                const Json& cb = member(rec, "biz_opaque_callback_data");
                // A record with callback data must carry exactly this row's key. A record without
                // callback data matches on the phone alone.
                if (!cb.is_null() && text(cb) != key) continue;
                const std::optional<LocalTime> at = first_time(rec, {"created_at", "timestamp"});
                // A record or campaign without a readable time is not filtered by time.
                if (at && start && *at < *start) continue;
                if (rec_wamid(rec).empty()) continue;
                if (!cb.is_null()) {
                    found = &rec;
                    break;
                }
                // The first phone-only match is kept while the scan goes on looking for a record
                // with the key.
                if (!found) found = &rec;
            }
        if (found) {
            const Json& rec = *found;
            const std::optional<LocalTime> at = first_time(rec, {"created_at", "timestamp"});
            store::update_recipient(rid, {{"status", "sent"},
                                          {"wamid", rec_wamid(rec)},
                                          {"sent_at", at ? Json(*fmt_local(at)) : Json(now_text())},
                                          {"error_code", nullptr},
                                          {"error_message", nullptr},
                                          {"meta_code", nullptr}});
            return;
        }
    }
    store::update_recipient(rid, {{"status", "unknown"},
                                  {"error_code", "stale_inflight"},
                                  {"error_message", stale_message("previous attempt", t_.stale_hours)}});
}

void CampaignEngine::Run::operator()() {
    // Several store operations a row: one connection for the whole run, each operation still committed alone.
    const store::ConnectionScope scope;
    const std::optional<Json> camp = store::get_campaign(cid_);
    if (!camp) {
        done("aborted", "no_campaign");
        return;
    }
    camp_ = *camp;
    // Marks the campaign running before the media check, so a media failure overwrites this with
    // paused and no_media.
    store::update_campaign(cid_, {{"status", "running"}, {"pause_reason", nullptr}});
    setup_model();

    if (!refresh_header_media()) return;
    status("optout_sync");
    sync_optouts_logged();
    credit();
    // Reconciling comes before the first count, so the first progress event already includes the
    // rows it settled.
    reconcile_in_flight();
    recount();
    progress();

    // A red quality rating at start pauses before any row is touched.
    if (quality_red()) {
        store::update_campaign(cid_, {{"status", "paused"}, {"pause_reason", "quality_red"}});
        done("paused", "quality_red");
        return;
    }
    if (current_model_) {
        const std::optional<LocalTime> start = pacing::start_dt(settings_);
        // Only the paced model has a start time. Being stopped while waiting for it pauses the
        // campaign as stopped by the user.
        if (start && *start > now() && !wait_until("scheduled", start)) {
            store::update_campaign(cid_, {{"status", "paused"}, {"pause_reason", "user"}});
            done("paused", "user");
            return;
        }
    }

    std::optional<Outcome> outcome;
    const double stale_seconds = t_.stale_hours * 3600.0;
    while (!stopped()) {
        // The first check comes credit_every seconds after the start-up refresh. A red rating
        // found mid-run ends the loop with a quality_red pause.
        if (Seconds(s_.clock.monotonic() - last_credit_).count() > t_.credit_every) {
            credit();
            if (quality_red()) {
                outcome = Outcome{"paused", "quality_red", {}};
                break;
            }
        }
        const std::optional<Json> next = store::next_recipient(cid_, t_.max_attempts, s_.clock);
        // With no row ready, the run waits for the earliest deferred row. When nothing is
        // deferred, or its time is unreadable, the loop ends and the campaign completes unless it
        // was stopped with rows remaining.
        if (!next) {
            const std::optional<std::string> deferred = store::earliest_deferred(cid_, s_.clock);
            if (!deferred) break;
            const std::optional<LocalTime> target = parse_ts(*deferred);
            if (!target) break;
            if (!wait_until("deferred", target)) break;
            continue;
        }
        const Json& row = *next;
        const std::int64_t rid = row["id"].get<std::int64_t>();
        const std::string before = text(member(row, "status"));
        const std::string pnid = row_number(row);
        // pass_gates fails only when stopped; the row has not been touched by then.
        if (!pass_gates(pnid)) break;

        if (current_model_ && (pyjson::truthy(member(settings_, "dup_guard")) ||
                               pyjson::truthy(member(settings_, "overlap_guard"))) &&
            guards(row)) {
            row_progress(before, row_event(rid));
            continue;
        }
        if (Seconds(s_.clock.monotonic() - last_optout_).count() > t_.optout_every) sync_optouts_logged();
        const std::string phone = text(member(row, "phone_e164"));
        // Opt-outs are matched against the phone as stored and as bare digits.
        if (optouts_.contains(phone) || optouts_.contains(digits(member(row, "phone_e164")))) {
            store::update_recipient(rid, {{"status", "skipped"}, {"skip_reason", "optout"}});
            row_progress(before, row_event(rid));
            continue;
        }
        // A retried row whose last attempt is older than stale_hours is settled from the gateway's
        // records instead of being sent again.
        if (whole(member(row, "attempts")) > 0) {
            const std::optional<LocalTime> last = parse_ts(member(row, "last_attempt_at"));
            if (last && between(*last, now()) >= stale_seconds) {
                reconcile_stale(row);
                row_progress(before, row_event(rid));
                continue;
            }
        }
        outcome = send_row(row, pnid);
        const std::string after = row_event(rid);
        // Only sends settled as sent or unknown add to the day's tally, and only while the tally's
        // day is still today.
        if (daily_cap_ > 0 && (after == "sent" || after == "unknown")) {
            // counted only where the tally's day is still today; a new day reads the store afresh
            if (auto it = tallies_.find(pnid); it != tallies_.end() && it->second.day == now_text().substr(0, 10))
                ++it->second.used;
        }
        row_progress(before, after);
        // An Outcome ends the loop only after the row's event and progress have been sent.
        if (outcome) break;
    }

    // Runs on every ending, stops included, so rows that used up max_attempts become failed before
    // the final count.
    store::exhausted_retries_to_failed(cid_, t_.max_attempts, s_.clock);
    recount();
    progress();
    const Json& counts = counts_;

    if (outcome) {
        store::update_campaign(cid_, {{"status", outcome->status}, {"pause_reason", outcome->reason}});
        done(outcome->status, outcome->reason, outcome->message);
    } else if (stopped() && whole(member(counts, "remaining")) > 0) {
        store::update_campaign(cid_, {{"status", "paused"}, {"pause_reason", "user"}});
        done("paused", "user");
    } else {
        store::update_campaign(cid_, {{"status", "completed"}, {"pause_reason", nullptr}, {"finished_at", now_text()}});
        done("completed", "");
    }
    // Runs after done has been sent; an exception here is handled by State::run without a second
    // done.
    credit();
}

void CampaignEngine::State::run(std::int64_t cid) {
    Run run(*this, cid, token());
    try {
        run();
    } catch (...) {
        const std::string what = describe_exception(std::current_exception());
        detail::log("campaign " + std::to_string(cid) + " crashed: " + what);
        // After `done` only the last credit refresh runs: its failure must not undo the stored outcome.
        if (run.done_sent()) return;
        try {
            store::update_campaign(cid, {{"status", "paused"}, {"pause_reason", "error"}});
        } catch (...) {
        }
        run.done("paused", "error", what);
    }
}

CampaignEngine::CampaignEngine(Gateway gw, EventCallback callback, Options options, Clock& clock)
    : state_(std::make_shared<State>(std::move(gw), std::move(callback), options, clock)) {}

CampaignEngine::~CampaignEngine() {
    // A thread still running keeps the state alive and finishes on its own.
    if (state_->thread.joinable()) {
        // Joins a finished thread; a running one is detached, and its lambda's copy of the State
        // shared_ptr keeps it alive.
        if (running()) state_->thread.detach();
        else state_->thread.join();
    }
}

bool CampaignEngine::start(std::int64_t cid) {
    // Refuses while a run is alive, or when the campaign exists and its lock is held elsewhere.
    if (running()) return false;
    // A finished thread must be joined before the handle is replaced, since assigning to a
    // joinable std::thread calls std::terminate.
    if (state_->thread.joinable()) state_->thread.join();
    const std::optional<Json> camp = store::get_campaign(cid);
    // The lock travels into the thread's lambda. A campaign that does not exist still starts, and
    // its run ends at once as aborted with no_campaign.
    auto lock = std::make_shared<platform::NamedMutex>(lock_name(camp ? text(member(*camp, "uuid")) : std::string()));
    if (camp && !lock->owns()) return false;
    {
        std::lock_guard guard(state_->mutex);
        // A fresh stop source each run, so an earlier stop() does not end the new run.
        state_->stop_flag = std::stop_source();
        state_->alive = true;
    }
    state_->thread = spawn_thread("wa-campaign-" + std::to_string(cid), [state = state_, cid, lock]() mutable {
        state->run(cid);
        // The lock is released before alive turns false, so a caller woken by join can start the
        // same campaign again straight away.
        lock.reset();
        std::lock_guard guard(state->mutex);
        state->alive = false;
        state->ended_cv.notify_all();
    });
    return true;
}

void CampaignEngine::stop() {
    std::lock_guard guard(state_->mutex);
    // Only asks the run to stop. It notices at its next loop check or wait and still stores its
    // outcome and sends done.
    state_->stop_flag.request_stop();
}

bool CampaignEngine::join(std::optional<std::chrono::milliseconds> timeout) {
    {
        std::unique_lock guard(state_->mutex);
        const auto ended = [this] { return !state_->alive; };
        if (timeout) {
            // On timeout this returns false and leaves the thread running and unjoined.
            if (!state_->ended_cv.wait_for(guard, *timeout, ended)) return false;
        } else {
            state_->ended_cv.wait(guard, ended);
        }
    }
    // Once alive is false, the thread only has to leave its lambda, so this join is short.
    if (state_->thread.joinable()) state_->thread.join();
    return true;
}

bool CampaignEngine::running() const {
    std::lock_guard guard(state_->mutex);
    return state_->alive;
}

void CampaignEngine::emit_event(std::string_view event, const Json& data) const { state_->emit_event(event, data); }

bool CampaignEngine::run_sync(std::int64_t cid) {
    const std::optional<Json> camp = store::get_campaign(cid);
    // Runs on the caller's thread under the same lock rule as start, but without touching alive,
    // so running() stays false throughout.
    const platform::NamedMutex lock(lock_name(camp ? text(member(*camp, "uuid")) : std::string()));
    if (camp && !lock.owns()) return false;
    state_->run(cid);
    return true;
}

bool campaign_locked(std::string_view campaign_uuid) {
    const platform::NamedMutex probe(lock_name(campaign_uuid));
    // True only when another holder has the campaign's lock.
    return probe.held_elsewhere();
}

}  // namespace qv::whatsapp_api::engine
