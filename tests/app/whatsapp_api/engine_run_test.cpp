// The campaign engine in simulated time: a manual clock, the scripted gateway and a temporary bot.db through
// the real store on the same clock. Each test compares the events (name, key fields, simulated second) and
// the rows; nothing sleeps.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/whatsapp_api/engine/campaign_engine.h"
#include "app/whatsapp_api/engine/statuses.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "scripted_gateway.h"
#include "store_fixture.h"

namespace qv::whatsapp_api::engine {
namespace {

using namespace std::chrono_literals;
using store::test::raw_exec;
using store::test::StoreTest;
using whatsapp_api::test::error_reply;
using whatsapp_api::test::istanbul;
using whatsapp_api::test::reply;
using whatsapp_api::test::scripted;

// Drives the campaign engine on a manual clock against a scripted gateway, with the store read and
// written on that same clock, so runs that span hours finish at once and every step can be checked
// to the simulated second. The EngineRun fixture builds campaigns from settings() and campaign().
// Its engines stamp each event with its second since t0, record it, then pass it to an optional
// on_event hook. Tests queue replies per row key or per endpoint, schedule outside writes or stops
// with clock.at, call run_sync, then compare send seconds, done data and stored rows.
// EngineOwnThread instead uses the real clock and the engine's own thread.
std::string phone(std::size_t i) { return "90532000000" + std::to_string(i); }

// A whole-day, every-day campaign at speed normal without jitter or guards, unless a test says otherwise.
Json settings(Json overrides = Json::object()) {
    // Starting from the pacing defaults keeps every field the test does not name at its default
    // value.
    Json cs = pacing::defaults();
    cs["window_start"] = "00:00";
    cs["window_end"] = "00:00";
    cs["send_weekends"] = true;
    cs["jitter"] = false;
    cs["dup_guard"] = false;
    cs["overlap_guard"] = false;
    // Overrides are applied after the base fields, so a test can put back a window, weekends or a
    // guard.
    for (auto& [k, v] : overrides.items()) cs[k] = v;
    // Written after the overrides, so any _ceiling a test passes is replaced by 100.
    cs["_ceiling"] = 100;
    return cs;
}

class EngineRun : public StoreTest {
protected:
    // The start instant is a constructor argument so derived fixtures can begin at another local
    // time; clock and t0 both take it, so the first event of a run is at t=0.
    explicit EngineRun(std::chrono::system_clock::time_point start = istanbul(2026, 3, 10, 12, 0, 0))
        : clock(start), t0(start) {}

    // The scripted gateway, the engine and the store calls below all take this clock, so call
    // times, event times and stored timestamps agree.
    ManualClock clock;
    std::chrono::system_clock::time_point t0;
    // Members are initialised in declaration order, so clock is already built when scripted()
    // receives it; moving h above clock would hand it an unconstructed clock.
    whatsapp_api::test::ScriptedHandle h = scripted(clock);
    std::vector<Json> events;  // {event, data, t: simulated seconds since t0}
    // Runs after the event has been recorded, so a test can act at an exact moment of the run
    // (stop, advance the clock, read the store) and still find that event in events.
    std::function<void(std::string_view, const Json&)> on_event;

    // Options default to the engine's own; a test passes only the ones it changes.
    CampaignEngine make_engine(CampaignEngine::Options options = {}) {
        return CampaignEngine(
            h.gw,
            [this](std::string_view name, const Json& data) {
                events.push_back(Json{{"event", name}, {"data", data}, {"t", seconds_since_t0(clock.now())}});
                // Checked on every event, so a test may set it back to nullptr between cases.
                if (on_event) on_event(name, data);
            },
            options, clock);
    }

    // Seconds as double keep the half-second pacing steps, such as 7.5, exact in the comparisons
    // below.
    double seconds_since_t0(std::chrono::system_clock::time_point at) const {
        return std::chrono::duration<double>(at - t0).count();
    }

    // Fields overwrite campaign keys (mode, status, daily_cap, started_at, template fields); cs
    // becomes schedule_json.
    std::int64_t campaign(std::size_t rows, Json fields = Json::object(), Json cs = settings()) {
        Json camp = {{"mode", "freeform"}, {"phone_number_ids", {"1001"}}, {"schedule_json", cs}, {"status", "paused"}};
        for (auto& [k, v] : fields.items()) camp[k] = v;
        std::vector<Json> entries;
        // Phones follow phone(i): row 3 is 905320000003, the number the gateway records below
        // name, and row 10 is 9053200000010.
        for (std::size_t i = 1; i <= rows; ++i)
            entries.push_back(Json{{"phone_e164", "90532000000" + std::to_string(i)},
                                   {"phone_number_id", "1001"},
                                   {"params", {{"text", "Merhaba"}}}});
        // Passing the clock gives created_at and row timestamps on simulated time.
        return store::create_campaign(camp, entries, clock);
    }

    // Simulated seconds of every send request.
    std::vector<double> send_times() const {
        std::vector<double> out;
        // One entry per send request in call order, so a row tried three times appears three
        // times.
        for (const auto& call : h.api->calls("send")) out.push_back(seconds_since_t0(call.at));
        return out;
    }
    std::vector<Json> named(const std::string& name, const std::string& code = {}) const {
        std::vector<Json> out;
        for (const Json& e : events)
            if (e["event"] == name && (code.empty() || e["data"].value("code", "") == code)) out.push_back(e);
        return out;
    }
    Json done() const {
        const auto all = named("done");
        // Each run must emit done exactly once; a count of zero or two fails here.
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Json() : all.front()["data"];
    }
    Json row(std::int64_t cid, std::int64_t seq) const {
        // Reads the store again on each call, so it always shows the latest stored row; null Json
        // when no row has that seq.
        for (const Json& r : store::get_recipients(cid))
            if (r["seq"] == seq) return r;
        return Json();
    }
    Json camp(std::int64_t cid) const { return store::get_campaign(cid).value(); }
};

// Four rows at normal speed without jitter, on a whole-day window, so only pacing sets the times.
TEST_F(EngineRun, NormalSpeedPacesFromEachReleaseAndCompletes) {
    const std::int64_t cid = campaign(4);
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));

    // 7.5 s from each send to the next: rows at 0, 7.5, 15 and 22.5.
    EXPECT_EQ(send_times(), (std::vector<double>{0, 7.5, 15, 22.5}));
    // A completed run reports an empty reason, not a missing one.
    EXPECT_EQ(done(), (Json{{"cid", cid}, {"status", "completed"}, {"reason", ""}}));
    ASSERT_FALSE(events.empty());
    // credit comes after done, as the run's last event.
    EXPECT_EQ(events.back()["event"], "credit");
    EXPECT_EQ(named("status", "sending").size(), 4u);
    EXPECT_EQ(named("row").size(), 4u);
    for (int seq = 1; seq <= 4; ++seq) {
        const Json r = row(cid, seq);
        EXPECT_EQ(r["status"], "sent");
        EXPECT_EQ(r["attempts"], 1);
        EXPECT_TRUE(r["wamid"].get<std::string>().starts_with("wamid."));
    }
    const Json c = camp(cid);
    EXPECT_EQ(c["status"], "completed");
    EXPECT_TRUE(c["pause_reason"].is_null());
    // The last send at 22.5 s after 12:00:00 is stored to the whole second, 12:00:22.
    EXPECT_EQ(c["finished_at"], "2026-03-10 12:00:22");
    // Four sends with the scripted gateway's default reply add up to 4 credits.
    EXPECT_DOUBLE_EQ(c["credits_used"].get<double>(), 4.0);
    // every send went out under its row's own key, once
    const auto calls = h.api->calls("send");
    // Send i carries row i+1's key, which also shows the rows went out in seq order.
    for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].key, row(cid, static_cast<int>(i) + 1)["idempotency_key"]);
}

// Starts ten seconds before 18:00, on a Friday as the test name says, so both the closing time and
// the weekend rule apply.
class EngineFridayEvening : public EngineRun {
protected:
    EngineFridayEvening() : EngineRun(istanbul(2026, 3, 13, 17, 59, 50)) {}
};

TEST_F(EngineFridayEvening, ARowPacedPastClosingWaitsForMondayAndKeepsItsSlot) {
    const std::int64_t cid =
        campaign(3, {}, settings({{"window_start", "09:00"}, {"window_end", "18:00"}, {"send_weekends", false}}));
    std::vector<Json> reasons_while_waiting;
    // Reads the stored campaign at each waiting_window status, which is what another reader sees
    // in the middle of the wait.
    on_event = [&](std::string_view name, const Json& data) {
        if (name == "status" && data["code"] == "waiting_window")
            reasons_while_waiting.push_back(camp(cid)["pause_reason"]);
    };
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));

    // The first open moment with a 09:00–18:00 window and no weekends; its offset from t0 is
    // computed, not written out.
    const double monday = seconds_since_t0(istanbul(2026, 3, 16, 9, 0, 0));
    // Rows 1 and 2 go at 17:59:50 and 17:59:57.5; row 3's slot, 18:00:05, is after closing, so it
    // goes at the Monday opening.
    EXPECT_EQ(send_times(), (std::vector<double>{0, 7.5, monday}));
    const auto waits = named("status", "waiting_window");
    ASSERT_FALSE(waits.empty());
    // The wait starts at the row's own slot, t=15, not at 18:00 itself.
    EXPECT_EQ(waits.front()["t"], 15.0);  // its slot, 18:00:05
    // While closed, the waiting status is repeated at least once a minute.
    for (std::size_t i = 1; i < waits.size(); ++i)
        EXPECT_LE(waits[i]["t"].get<double>() - waits[i - 1]["t"].get<double>(), 60.0);
    // While waiting, the stored campaign shows quiet_hours as its pause reason.
    for (const Json& reason : reasons_while_waiting) EXPECT_EQ(reason, "quiet_hours");
    EXPECT_EQ(done()["status"], "completed");
    // Once the run completes, the pause reason is cleared again.
    EXPECT_TRUE(camp(cid)["pause_reason"].is_null());
}

class EngineLateEvening : public EngineRun {
protected:
    // Starts at 23:10:00 so the daily cap falls near midnight.
    EngineLateEvening() : EngineRun(istanbul(2026, 3, 10, 23, 10, 0)) {}
};

TEST_F(EngineLateEvening, TheDailyCapHoldsTheFourthRowUntilFiveSecondsPastMidnight) {
    const std::int64_t cid = campaign(4, {{"daily_cap", 3}});
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));

    // From 23:10:00 to 00:00:05 is 50 min 5 s, so reopen is 3005 s.
    const double reopen = seconds_since_t0(istanbul(2026, 3, 11, 0, 0, 5));
    // Rows at 0, 7.5 and 15 s use the whole cap of 3; the fourth goes at the reopening.
    EXPECT_EQ(send_times(), (std::vector<double>{0, 7.5, 15, reopen}));
    const auto caps = named("status", "daily_cap");
    ASSERT_FALSE(caps.empty());
    EXPECT_EQ(caps.front()["data"]["used"], 3);
    EXPECT_EQ(caps.front()["data"]["cap"], 3);
    // The whole-second wait from the cap event to the reopening: an event at t=22.5 gives 3005 −
    // 22.5 = 2982.5, cast down to 2982.
    EXPECT_EQ(caps.front()["data"]["seconds"], static_cast<std::int64_t>(reopen - caps.front()["t"].get<double>()));
    EXPECT_EQ(done()["status"], "completed");
}

TEST_F(EngineRun, OnlyDeferredRowsAreWaitedForNotCompleted) {
    const std::int64_t cid = campaign(2);
    // Both rows are deferred to 13:00, an hour after the 12:00 start.
    for (const Json& r : store::get_recipients(cid)) store::set_defer(r["id"], "2026-03-10 13:00:00");
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));

    const auto deferred = named("status", "deferred");
    ASSERT_FALSE(deferred.empty());
    // 3600 s is 12:00 to 13:00.
    EXPECT_EQ(deferred.front()["data"]["seconds"], 3600);
    // After the wait the rows pace as usual: 3600 and 3607.5.
    EXPECT_EQ(send_times(), (std::vector<double>{3600, 3607.5}));
    // A run whose only open rows are deferred waits for them rather than completing early.
    EXPECT_EQ(done()["status"], "completed");
}

// One row's replies, in order, and what the send step makes of them.
struct VerdictCase {
    const char* name;
    // Replies queued under the row's key, used up in order by its successive send tries.
    std::vector<client::ApiResponse> replies;
    // "retry" marks a row that is offered again until its attempts run out; it ends failed, and
    // its attempts and waits are not compared.
    std::string row_status;
    // Stored attempts after the run: 0 in every case that leaves the row queued.
    int attempts;
    std::string done_status;
    std::string done_reason;
    // Seconds of each retry_wait status in order: 1, then 2, between the three tries of one
    // attempt.
    std::vector<std::int64_t> retry_waits;
    // Compared with the row's error_code only when not empty.
    std::string error_code = "";
};

// Only kind "connect" is classed as connect; any other kind, such as "timeout", is classed as
// ambiguous.
client::ApiResponse network(const std::string& kind) {
    client::ApiResponse r;
    r.status = 0;
    r.network_error = kind;
    // The cases show the difference: three refusals leave the row queued with no attempt, while
    // one timeout among them leaves it unknown with one attempt.
    r.network_kind = kind == "connect" ? "connect" : "ambiguous";
    return r;
}

EngineOptions short_retries() {
    EngineOptions options;
    // With 2 attempts, a retryable row ends failed after its second attempt instead of after six,
    // the count the default gives in ARetryableFailureIsOfferedAgainUntilItsAttemptsRunOut.
    options.timing.max_attempts = 2;
    return options;
}

TEST_F(EngineRun, EachVerdictSettlesTheRowAndTheRun) {
    const client::ApiResponse ok = reply(200, Json{{"ok", true}, {"wamid", "wamid.OK"}});
    const client::ApiResponse timeout = network("timeout");
    const client::ApiResponse refused = network("connect");
    const client::ApiResponse retryable =
        error_reply(422, "meta_send_failed", {{"retryable", true}, {"meta_code", 131000}});
    // Each case is: name, replies, row status, attempts, done status, done reason, retry waits,
    // then an optional error_code.
    std::vector<VerdictCase> cases = {
        {"connection refused three times", {refused, refused, refused}, "queued", 0, "paused", "disconnected", {1, 2}},
        {"refused then two time-outs", {refused, timeout, timeout}, "unknown", 1, "completed", "", {1, 2}},
        {"time-out then sent", {timeout, ok}, "sent", 1, "completed", "", {1}},
        {"quota", {error_reply(429, "quota_exceeded")}, "queued", 0, "paused", "quota", {}},
        {"credit", {error_reply(402, "insufficient_credits")}, "queued", 0, "paused", "no_credit", {}},
        {"bad key", {reply(401, Json{{"ok", false}})}, "queued", 0, "aborted", "http_401", {}},
        {"number detached", {error_reply(409, "number_detached")}, "queued", 0, "paused", "disconnected", {}},
        {"outcome unknown", {error_reply(409, "meta_outcome_unknown")}, "unknown", 1, "completed", "", {}},
        {"window closed",
         {error_reply(400, "meta_send_failed", {{"meta_code", 131047}})},
         "failed", 1, "completed", "", {}, "window_closed"},
        {"invalid recipient", {error_reply(400, "invalid_recipient")}, "failed", 1, "completed", "", {}},
        {"retryable three times", {retryable, retryable, retryable}, "retry", 1, "completed", "", {1, 2}},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so done() and named() see only this case's run; each case gets a new one-row
        // campaign in the same store.
        events.clear();
        const std::int64_t cid = campaign(1);
        const std::string key = row(cid, 1)["idempotency_key"];
        for (const auto& r : c.replies) h.api->queue_key(key, r);
        // a retry row goes again while it has attempts left; keep those offers from answering
        for (int i = 0; i < 30; ++i) h.api->queue_key(key, retryable);
        CampaignEngine engine = make_engine(short_retries());
        ASSERT_TRUE(engine.run_sync(cid));

        const Json r = row(cid, 1);
        // A retry case settles as failed once its attempts are used; its attempts and waits depend
        // on the padding replies and are not compared.
        const std::string final_status = c.row_status == "retry" ? "failed" : c.row_status;
        EXPECT_EQ(r["status"], final_status);
        const Json d = done();
        EXPECT_EQ(d["status"], c.done_status);
        EXPECT_EQ(d["reason"], c.done_reason);
        std::vector<std::int64_t> waits;
        for (const Json& e : named("status", "retry_wait")) waits.push_back(e["data"]["seconds"]);
        if (c.row_status != "retry") {
            EXPECT_EQ(r["attempts"], c.attempts);
            EXPECT_EQ(waits, c.retry_waits);
        }
        if (!c.error_code.empty()) {
            EXPECT_EQ(r["error_code"], c.error_code);
        }
    }
}

// The counts of every `progress` are the store's own: moved row by row for each outcome, and counted again
// once `recount_every` has passed, so a row the status sync moved meanwhile shows up too.
TEST_F(EngineRun, ProgressCountsFollowEveryOutcomeAndARecountCatchesOtherWriters) {
    // Row 5's phone is opted out before the run starts.
    h.api->set_optouts({Json::array({Json{{"phone", phone(5)}}})});
    const std::int64_t cid = campaign(10);
    // Row 2 fails outright, row 3 fails retryably on the three tries of one attempt and then gets
    // the default reply, and row 4's outcome is unknown.
    h.api->queue_key(row(cid, 2)["idempotency_key"], error_reply(400, "invalid_recipient"));
    for (int i = 0; i < 3; ++i)
        h.api->queue_key(row(cid, 3)["idempotency_key"], error_reply(422, "invalid_parameter", {{"retryable", true}}));
    h.api->queue_key(row(cid, 4)["idempotency_key"], error_reply(409, "meta_outcome_unknown"));
    // the status sync marks row 1 delivered behind the engine's back
    clock.at(t0 + 40s, [&] {
        raw_exec("UPDATE wa_campaign_recipients SET status = 'delivered' WHERE campaign_id = ? AND seq = 1", {cid});
    });
    std::vector<std::pair<double, Json>> shown;  // (simulated second, counts) of each progress
    std::vector<Json> stored;                     // the store's counts at that moment
    on_event = [&](std::string_view name, const Json& data) {
        if (name != "progress") return;
        shown.emplace_back(seconds_since_t0(clock.now()), data["counts"]);
        stored.push_back(store::campaign_counts(cid));
    };
    EngineOptions options;
    // A recount every 30 simulated seconds; the allowed lag below is that period plus one 7.5 s
    // pacing slot.
    options.timing.recount_every = 30;
    CampaignEngine engine = make_engine(options);
    ASSERT_TRUE(engine.run_sync(cid));

    // 13 = 1 at start + 10 rows + 1 more for row 3's second attempt + 1 at the end.
    ASSERT_EQ(shown.size(), 13u);  // at start, one a row (the retried row twice), at the end
    bool behind = false;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(i);
        const double t = shown[i].first;
        // When shown and stored counts agree, the engine's counts are current.
        if (shown[i].second == stored[i]) continue;
        // after the outside write, until the first row a recount period later, only that row's move is missing
        EXPECT_GE(t, 40.0);
        EXPECT_LT(t, 40.0 + 30.0 + 7.5);
        Json expected = stored[i];
        // The only allowed difference is row 1 still counted as sent instead of delivered, with
        // delivered_total one lower to match.
        expected["delivered"] = expected["delivered"].get<std::int64_t>() - 1;
        expected["sent"] = expected["sent"].get<std::int64_t>() + 1;
        expected["delivered_total"] = expected["delivered_total"].get<std::int64_t>() - 1;
        EXPECT_EQ(shown[i].second, expected);
        behind = true;
    }
    EXPECT_TRUE(behind);
    // The final counts add up to all 10 rows: 1 delivered, 6 sent, 1 failed, 1 unknown, 1 skipped.
    const Json last = shown.back().second;
    EXPECT_EQ(last["delivered"], 1);
    EXPECT_EQ(last["sent"], 6);
    EXPECT_EQ(last["failed"], 1);
    EXPECT_EQ(last["retry"], 0);  // the retried row went out on its second attempt
    EXPECT_EQ(last["unknown"], 1);
    EXPECT_EQ(last["skipped"], 1);
    EXPECT_EQ(last["remaining"], 0);
}

TEST_F(EngineRun, ARetryableFailureIsOfferedAgainUntilItsAttemptsRunOut) {
    const std::int64_t cid = campaign(1);
    const std::string key = row(cid, 1)["idempotency_key"];
    // Forty retryable replies are more than all the tries, so every try fails.
    for (int i = 0; i < 40; ++i)
        h.api->queue_key(key, error_reply(422, "invalid_parameter", {{"retryable", true}}));
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));

    const Json r = row(cid, 1);
    EXPECT_EQ(r["status"], "failed");
    // The default allows six attempts before the row is settled failed.
    EXPECT_EQ(r["attempts"], 6);
    EXPECT_EQ(h.api->calls("send").size(), 18u);  // three tries in each of six attempts
    EXPECT_EQ(done()["status"], "completed");
}

TEST_F(EngineRun, WaitAndRetryIsCutToSixtyFiveSecondsAndPausesAfterTwentyAnswers) {
    const std::int64_t cid = campaign(2);
    const std::string key = row(cid, 1)["idempotency_key"];
    // The first answer asks for 7200 s; the wait is cut to 65.
    h.api->queue_key(key, error_reply(429, "rate_limited", {{"retry_after", 7200}}));
    // Twenty more rate-limited answers, each asking for 2 s.
    for (int i = 0; i < 20; ++i) h.api->queue_key(key, error_reply(429, "rate_limited", {{"retry_after", 2}}));
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));

    const auto limited = named("status", "rate_limited");
    // One rate_limited status for each of the 21 answers; after the last, the run pauses as
    // throttled instead of trying again.
    ASSERT_EQ(limited.size(), 21u);
    EXPECT_EQ(limited.front()["data"]["seconds"], 65);
    const auto sends = send_times();
    ASSERT_GE(sends.size(), 2u);
    // The second request comes exactly 65 s after the first, which confirms the cut.
    EXPECT_EQ(sends[1] - sends[0], 65.0);
    // A throttled row stays queued with no attempt counted.
    EXPECT_EQ(row(cid, 1)["status"], "queued");
    EXPECT_EQ(row(cid, 1)["attempts"], 0);
    EXPECT_EQ(done()["reason"], "throttled");
    // Row 2 is still queued because the run paused before reaching it.
    EXPECT_EQ(row(cid, 2)["status"], "queued");  // never reached
}

TEST_F(EngineRun, IdempotencyInProgressTwentyOneTimesLeavesTheRowUnknownAndGoesOn) {
    const std::int64_t cid = campaign(2);
    const std::string key = row(cid, 1)["idempotency_key"];
    // Twenty-one in-progress answers, all for row 1.
    for (int i = 0; i < 21; ++i) h.api->queue_key(key, error_reply(409, "idempotency_in_progress"));
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));
    // The row is left unknown and the run moves on to row 2 rather than pausing.
    EXPECT_EQ(row(cid, 1)["status"], "unknown");
    EXPECT_EQ(row(cid, 2)["status"], "sent");
    EXPECT_EQ(done()["status"], "completed");
}

TEST_F(EngineRun, ThreeRowsUnresolvedAfterTimeoutsInARowPauseDisconnected) {
    const std::int64_t cid = campaign(5);
    // Rows 1, 3, 4 and 5 time out on all three tries; row 2 gets the default reply.
    for (int seq : {1, 3, 4, 5})
        for (int i = 0; i < 3; ++i) h.api->queue_key(row(cid, seq)["idempotency_key"], network("timeout"));
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));
    // the send of row 2 starts the count again
    EXPECT_EQ(row(cid, 1)["status"], "unknown");
    EXPECT_EQ(row(cid, 2)["status"], "sent");
    for (int seq : {3, 4, 5}) EXPECT_EQ(row(cid, seq)["status"], "unknown");
    // Only rows 3, 4 and 5 form an unbroken run of three unresolved rows, and that run pauses the
    // campaign as disconnected.
    EXPECT_EQ(done()["reason"], "disconnected");
    EXPECT_EQ(camp(cid)["status"], "paused");
}

// A replay is the gateway's first answer again: when that answer was lost, the replay is the only one that
// carries the charge, so it is counted; a row whose answer was counted is never sent again.
TEST_F(EngineRun, AChargeIsCountedOnceWhetherItsFirstAnswerOrItsReplayArrives) {
    client::ApiResponse replayed = reply(200, Json{{"ok", true}, {"wamid", "wamid.R"}, {"credits_used", 1.5}});
    // The Idempotent-Replay header marks this as the gateway's stored first answer; wamid and
    // charge match the first.
    replayed.headers.emplace_back("Idempotent-Replay", "true");
    const client::ApiResponse first = reply(200, Json{{"ok", true}, {"wamid", "wamid.R"}, {"credits_used", 1.5}});
    struct Case {
        const char* name;
        std::vector<client::ApiResponse> replies;
        double credits;
    };
    // 1.5 in every charged case, whether the charge came with the first answer or with a replay;
    // it is never counted twice.
    const Case cases[] = {
        {"answered at once", {first}, 1.5},
        {"first answer lost, the resend replayed", {network("timeout"), replayed}, 1.5},
        {"two answers lost, then replayed", {network("timeout"), network("timeout"), replayed}, 1.5},
        {"a replay after the run before was stopped in flight", {replayed}, 1.5},
        {"answered without a charge", {reply(200, Json{{"ok", true}, {"wamid", "wamid.R"}})}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t cid = campaign(1);
        for (const auto& r : c.replies) h.api->queue_key(row(cid, 1)["idempotency_key"], r);
        CampaignEngine engine = make_engine();
        ASSERT_TRUE(engine.run_sync(cid));
        EXPECT_EQ(row(cid, 1)["status"], "sent");
        EXPECT_EQ(row(cid, 1)["wamid"], "wamid.R");
        EXPECT_DOUBLE_EQ(camp(cid)["credits_used"].get<double>(), c.credits);
        // a second run finds nothing to send and counts nothing again
        CampaignEngine again = make_engine();
        ASSERT_TRUE(again.run_sync(cid));
        EXPECT_DOUBLE_EQ(camp(cid)["credits_used"].get<double>(), c.credits);
    }
}

// The program's own test send (key "qv7-test-…", no callback data) reaches the row's number while the row's
// own request never reached the gateway. The gateway's list then shows a message to that number after the
// row's attempt; it is not the row's, so the row stays open and goes out once, under its own key.
TEST_F(EngineRun, ATestSendToARowsNumberNeverSettlesTheRow) {
    // A gateway record of the test send: outbound to row 1's phone, without callback data, created
    // at the given local time.
    const auto test_send_record = [](const std::string& hms) {
        return Json{{"direction", "outbound"}, {"to", phone(1)}, {"wamid", "wamid.TEST"}, {"status", "sent"},
                    {"created_at", "2026-03-10T" + hms + "+03:00"}};
    };
    struct Case {
        const char* name;
        bool crashed;  // the run before died with the row in flight; else the answer is lost in this run
    };
    for (const Case& c : {Case{"left in flight by a crash 2 h ago", true}, Case{"its answer lost in this run", false}}) {
        SCOPED_TRACE(c.name);
        events.clear();
        // started_at 09:00 comes before both the 10:00 attempt and the test record, so both fall
        // inside this run.
        const std::int64_t cid = campaign(2, {{"started_at", "2026-03-10 09:00:00"}});
        const std::string key = row(cid, 1)["idempotency_key"];
        // The scripted gateway keeps the calls of earlier cases, so only sends after this count
        // belong to this case.
        const std::size_t sends_before = h.api->calls("send").size();
        if (c.crashed) {
            // Row 1 marked in flight with one attempt two hours before the 12:00 clock, as a copy
            // that died after marking it would leave it.
            raw_exec("UPDATE wa_campaign_recipients SET status='sending', attempts=1, "
                     "last_attempt_at='2026-03-10 10:00:00' WHERE campaign_id=? AND seq=1",
                     {cid});
            // The gateway lists the test send five minutes after that attempt.
            h.api->set_messages("1001", Json::array({test_send_record("10:05:00")}));
        } else {
            // the first try times out; before the retry the status sync reads the test send
            h.api->set_messages("1001", Json::array({test_send_record("12:00:00")}));
            h.api->queue_key(key, network("timeout"));
            // At the retry_wait after the timeout, the clock jumps 2 h and a status sync runs; it
            // must settle nothing and leave row 1 sending.
            on_event = [&](std::string_view name, const Json& data) {
                if (name != "status" || data["code"] != "retry_wait") return;
                clock.advance(2h);  // the poller may look long after; the row stays young
                EXPECT_EQ(sync_campaign_status(h.gw, cid, clock).first, 0);
                EXPECT_EQ(row(cid, 1)["status"], "sending");
            };
        }
        CampaignEngine engine = make_engine();
        ASSERT_TRUE(engine.run_sync(cid));
        // The hook captures this iteration's locals by reference, so it is cleared before they go
        // out of scope.
        on_event = nullptr;

        const Json r = row(cid, 1);
        EXPECT_EQ(r["status"], "sent");
        EXPECT_NE(r["wamid"], "wamid.TEST");
        std::size_t own = 0;
        std::string answered;
        const auto sends = h.api->calls("send");
        for (std::size_t i = sends_before; i < sends.size(); ++i) own += sends[i].key == key ? 1 : 0;
        // one request reached the gateway (a timed-out try is the same request under the same key)
        EXPECT_EQ(own, c.crashed ? 1u : 2u);
        // The row's wamid comes from its own send, not from the test record.
        EXPECT_TRUE(r["wamid"].get<std::string>().starts_with("wamid.S"));
        EXPECT_EQ(done()["status"], "completed");
    }
}

TEST_F(EngineRun, RowsLeftInFlightAreSettledAtStart) {
    // started_at two days back, so rows last tried as far as 30 h ago still fall inside the run.
    const std::int64_t cid = campaign(4, {{"started_at", "2026-03-08 12:00:00"}});
    const auto set = [&](int seq, const std::string& status, const std::string& last, int attempts) {
        raw_exec("UPDATE wa_campaign_recipients SET status=?, last_attempt_at=?, attempts=? WHERE campaign_id=? AND seq=?",
                 {status, last, attempts, cid, seq});
    };
    set(1, "sending", "2026-03-10 10:00:00", 1);  // 2 h ago: sent again under its key
    set(2, "sending", "2026-03-09 06:00:00", 1);  // 30 h ago: never resent
    set(3, "sending", "2026-03-10 11:00:00", 1);  // the gateway has it, with the row's key as its tag
    set(4, "queued", "2026-03-09 12:00:00", 1);   // an earlier attempt 24 h ago
    // The gateway lists two messages for number 1001: row 3's carries row 3's key as callback data
    // and is matched to it.
    h.api->set_messages("1001", Json::array({Json{{"direction", "outbound"},
                                                  {"to", "905320000003"},
                                                  {"wamid", "wamid.G3"},
                                                  {"status", "sent"},
                                                  {"biz_opaque_callback_data", row(cid, 3)["idempotency_key"]},
                                                  {"created_at", "2026-03-10T11:00:01+03:00"}},
                                             // a message to row 1's phone without a tag is not its send
                                             Json{{"direction", "outbound"},
                                                  {"to", "905320000001"},
                                                  {"wamid", "wamid.OTHER"},
                                                  {"status", "sent"},
                                                  {"created_at", "2026-03-10T10:30:00+03:00"}}}));
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));

    // Three rows were in flight (1, 2 and 3); row 4 was queued.
    EXPECT_EQ(named("status", "reconciling").front()["data"]["n"], 3);
    EXPECT_EQ(row(cid, 1)["status"], "sent");
    EXPECT_NE(row(cid, 1)["wamid"], "wamid.OTHER");
    // Row 2's last attempt was 30 h ago, over the 23 h limit named in its message, so it is
    // settled unknown instead of resent.
    EXPECT_EQ(row(cid, 2)["status"], "unknown");
    EXPECT_EQ(row(cid, 2)["error_code"], "stale_inflight");
    EXPECT_EQ(row(cid, 2)["error_message"], "in-flight > 23h, not resent");
    EXPECT_EQ(row(cid, 3)["status"], "sent");
    EXPECT_EQ(row(cid, 3)["wamid"], "wamid.G3");
    // Row 4 is queued, but its earlier attempt was 24 h ago, also over 23 h, so it is not sent
    // again either.
    EXPECT_EQ(row(cid, 4)["status"], "unknown");
    EXPECT_EQ(row(cid, 4)["error_message"], "previous attempt > 23h, not resent");
    const auto sends = h.api->calls("send");
    // Only row 1, last tried two hours ago, is sent again, under its own key.
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].key, row(cid, 1)["idempotency_key"]);
}

// The settled rows' messages name the limit the engine applied, not a figure of their own.
TEST_F(EngineRun, SettledRowsNameTheStaleLimitApplied) {
    const std::int64_t cid = campaign(2, {{"started_at", "2026-03-08 12:00:00"}});
    raw_exec("UPDATE wa_campaign_recipients SET status='sending', last_attempt_at='2026-03-10 08:00:00', attempts=1 "
             "WHERE campaign_id=? AND seq=1", {cid});
    raw_exec("UPDATE wa_campaign_recipients SET status='queued', last_attempt_at='2026-03-10 08:00:00', attempts=1 "
             "WHERE campaign_id=? AND seq=2", {cid});
    CampaignEngine::Options options;
    options.timing.stale_hours = 2.5;  // both rows were last tried 4 h ago
    CampaignEngine engine = make_engine(options);
    ASSERT_TRUE(engine.run_sync(cid));
    // The message shows the configured 2.5, not the default 23 seen in the previous test.
    EXPECT_EQ(row(cid, 1)["error_message"], "in-flight > 2.5h, not resent");
    EXPECT_EQ(row(cid, 2)["error_message"], "previous attempt > 2.5h, not resent");
    // Both rows are over the limit, so nothing is sent.
    EXPECT_TRUE(h.api->calls("send").empty());
}

// A stop in each kind of wait ends the run at once, the campaign paused for the user and no row left in
// flight; rows not sent keep their place (and a deferred row its time).
TEST_F(EngineRun, AStopInAnyWaitPausesForTheUser) {
    struct Case {
        const char* name;
        Json fields;
        Json cs;
        std::vector<client::ApiResponse> first_row;
        // Seconds after the run starts at which stop() fires.
        double stop_at;
        const char* waiting;  // the status code of the wait the stop ends
        // Requests made before the stop.
        std::size_t sends;     // send requests
        std::int64_t sent;     // rows sent
        bool capped = false;   // a daily cap one above the number's sends today
        bool defer_all = false;
    };
    // pacing: stopped at 3 s, between sends at 0 and 7.5; backoff: the first try is refused and
    // the stop at 0.5 s falls inside the 1 s retry wait; window: 20:00–21:00 seen from 12:00;
    // scheduled start: 15:00; daily cap: one row fits, then the cap wait; deferred rows: all wait
    // for 18:00.
    const Case cases[] = {
        {"pacing", {}, settings(), {}, 3, "sending", 1, 1},
        {"backoff", {}, settings(), {network("connect")}, 0.5, "retry_wait", 1, 0},
        {"window", {}, settings({{"window_start", "20:00"}, {"window_end", "21:00"}}), {}, 100, "waiting_window", 0, 0},
        {"scheduled start", {}, settings({{"start_at", "2026-03-10 15:00"}}), {}, 100, "scheduled", 0, 0},
        {"daily cap", {}, settings(), {}, 100, "daily_cap", 1, 1, true},
        {"deferred rows", {}, settings(), {}, 100, "deferred", 0, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        const std::size_t sends_before = h.api->calls("send").size();
        Json fields = c.fields;
        // The number's sends already consumed today in this shared store, plus one, so exactly one
        // more row fits under the cap.
        if (c.capped) fields["daily_cap"] = store::count_consumed_today("1001", false, clock) + 1;
        const std::int64_t cid = campaign(3, fields, c.cs);
        for (const auto& r : c.first_row) h.api->queue_key(row(cid, 1)["idempotency_key"], r);
        if (c.defer_all)
            for (const Json& r : store::get_recipients(cid)) store::set_defer(r["id"], "2026-03-10 18:00:00");
        CampaignEngine engine = make_engine();
        const auto start = clock.now();
        // stop() fires at exactly stop_at simulated seconds from the start, converted from
        // fractional seconds to the clock's own duration.
        clock.at(start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             std::chrono::duration<double>(c.stop_at)),
                 [&engine] { engine.stop(); });
        ASSERT_TRUE(engine.run_sync(cid));

        EXPECT_EQ(done(), (Json{{"cid", cid}, {"status", "paused"}, {"reason", "user"}}));
        const auto waits = named("status", c.waiting);
        ASSERT_FALSE(waits.empty());
        // The last status of that kind came before the stop.
        EXPECT_LT(waits.back()["t"].get<double>() - seconds_since_t0(start), c.stop_at);
        // ended at the stop: no wait ran on after it
        EXPECT_DOUBLE_EQ(named("done").front()["t"].get<double>() - seconds_since_t0(start), c.stop_at);
        EXPECT_EQ(h.api->calls("send").size() - sends_before, c.sends);
        EXPECT_EQ(camp(cid)["status"], "paused");
        EXPECT_EQ(camp(cid)["pause_reason"], "user");
        const Json counts = store::campaign_counts(cid);
        // No row is left sending, not even the refused row of the backoff case.
        EXPECT_EQ(counts["sending"], 0);
        EXPECT_EQ(counts["sent"], c.sent);
        EXPECT_EQ(counts["queued"], 3 - c.sent);
        // Every queued row still has zero attempts.
        for (const Json& r : store::get_recipients(cid, 0, 200, "queued")) {
            EXPECT_EQ(r["attempts"], 0);
            if (c.defer_all) {
                EXPECT_EQ(r["defer_until"], "2026-03-10 18:00:00");
            }
        }
    }
}

// On the real clock and the run's own thread: a stop wakes the wait for the daily cap or for deferred rows,
// which would otherwise sleep for an hour at a time.
class EngineOwnThread : public StoreTest {};

TEST_F(EngineOwnThread, AStopEndsTheCapAndDeferredWaitsAtOnce) {
    for (const bool capped : {true, false}) {
        SCOPED_TRACE(capped ? "daily cap" : "deferred rows");
        // Scripted gateway on the system clock, so the waits really sleep.
        whatsapp_api::test::ScriptedHandle h = scripted(system_clock());
        Json camp = {{"mode", "freeform"}, {"phone_number_ids", {"1001"}}, {"schedule_json", settings()},
                     {"status", "paused"}};
        std::vector<Json> entries;
        for (std::size_t i = 1; i <= 2; ++i)
            entries.push_back(Json{{"phone_e164", phone(i)}, {"phone_number_id", "1001"}, {"params", {{"text", "x"}}}});
        if (capped) {
            // One above today's consumed count: one row goes and the second waits for the cap.
            camp["daily_cap"] = store::count_consumed_today("1001") + 1;
        } else {
            // Both rows deferred a day ahead.
            for (Json& e : entries) e["defer_until"] = local_timestamp(std::chrono::system_clock::now() + 24h);
        }
        const std::int64_t cid = store::create_campaign(camp, entries);

        std::mutex mutex;
        std::condition_variable cv;
        std::optional<std::int64_t> waiting;  // seconds the wait asked for
        EngineOptions options;
        // An hour between looks, which is the interval the stop must cut short.
        options.timing.look_every = 3600;
        CampaignEngine engine(
            h.gw,
            [&](std::string_view name, const Json& data) {
                if (name != "status" || (data["code"] != "daily_cap" && data["code"] != "deferred")) return;
                std::lock_guard lock(mutex);
                // Keeps the first wait's seconds; later statuses only notify.
                if (!waiting) waiting = data["seconds"].get<std::int64_t>();
                cv.notify_all();
            },
            options);
        ASSERT_TRUE(engine.start(cid));
        {
            std::unique_lock lock(mutex);
            // Blocks until the engine announces its wait, so the stop falls inside it.
            cv.wait(lock, [&] { return waiting.has_value(); });
        }
        // the cap opens again 5 s after midnight: too close to it, the wait may end on its own
        if (capped && *waiting < 120) {
            // Near midnight the case only stops and joins and skips its checks, since the cap wait
            // may already have ended and sent the second row.
            engine.stop();
            engine.join();
            continue;
        }
        engine.stop();
        ASSERT_TRUE(engine.join(std::chrono::minutes(5)));  // not an hour
        const Json stored = store::get_campaign(cid).value();
        EXPECT_EQ(stored["status"], "paused");
        EXPECT_EQ(stored["pause_reason"], "user");
        const Json counts = store::campaign_counts(cid);
        EXPECT_EQ(counts["sending"], 0);
        // Capped: one row sent and one queued; deferred: both queued.
        EXPECT_EQ(counts["sent"], capped ? 1 : 0);
        EXPECT_EQ(counts["queued"], capped ? 1 : 2);
        // The run's lock on the campaign uuid is released by the time join returns.
        EXPECT_FALSE(campaign_locked(stored["uuid"].get<std::string>()));
    }
}

TEST_F(EngineRun, AStopWithNothingLeftCompletes) {
    const std::int64_t cid = campaign(1);
    CampaignEngine engine = make_engine();
    on_event = [&](std::string_view name, const Json& data) {
        // A stop on the last row's sent event leaves nothing to send, so the run completes instead
        // of pausing for the user.
        if (name == "row" && data["status"] == "sent") engine.stop();
    };
    ASSERT_TRUE(engine.run_sync(cid));
    EXPECT_EQ(done()["status"], "completed");
}

TEST_F(EngineRun, GuardsSkipOrDeferAgainstOtherCampaignsHistory) {
    // other campaigns' sends: template "kampanya" 3 days ago to row 1; a marketing template 3 h ago to row 2
    // and 5 days ago to row 3
    using Sends = std::vector<std::pair<int, std::string>>;
    // Creates a completed template campaign whose rows share phones with the test campaign's rows,
    // and marks the listed seqs sent at the given times.
    const auto other = [&](const std::string& tpl, const std::string& category, const Sends& sends) {
        const std::int64_t id = campaign(3, {{"mode", "template"},
                                             {"template_name", tpl},
                                             {"template_json", {{"name", tpl}, {"category", category}}},
                                             {"status", "completed"}});
        for (const auto& [seq, at] : sends)
            raw_exec("UPDATE wa_campaign_recipients SET status='sent', sent_at=? WHERE campaign_id=? AND seq=?",
                     {at, id, seq});
    };
    // Row 1's phone got template kampanya (UTILITY) three days before the 12:00 start.
    other("kampanya", "UTILITY", Sends{{1, "2026-03-07 12:00:00"}});
    // Row 2's phone got a marketing template at 09:00 today; row 3's got one five days ago.
    other("haber", "MARKETING", Sends{{2, "2026-03-10 09:00:00"}, {3, "2026-03-05 12:00:00"}});

    struct Case {
        const char* name;
        Json cs;
        std::string tpl;
        std::vector<std::string> statuses;  // rows 1..3 after the run
        std::vector<std::string> reasons;
    };
    // dup_guard: row 1 already had kampanya and is skipped as dup_template, row 2 is deferred and
    // then sent, row 3 goes at once. Overlap 7 days: every phone had a send within 7 days (3 days,
    // 3 h, 5 days), so all three are skipped.
    const Case cases[] = {
        {"duplicate, then marketing deferral", settings({{"dup_guard", true}}), "kampanya",
         {"skipped", "sent", "sent"}, {"dup_template", "", ""}},
        {"overlap 7 days before marketing", settings({{"overlap_guard", true}, {"overlap_days", 7}}), "baska",
         {"skipped", "skipped", "skipped"}, {"overlap", "overlap", "overlap"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t cid = campaign(3, {{"mode", "template"}, {"template_name", c.tpl}}, c.cs);
        const std::size_t before = h.api->calls("send").size();
        CampaignEngine engine = make_engine();
        ASSERT_TRUE(engine.run_sync(cid));
        for (int seq = 1; seq <= 3; ++seq) {
            const Json r = row(cid, seq);
            EXPECT_EQ(r["status"], c.statuses[seq - 1]) << seq;
            EXPECT_EQ(r["skip_reason"].is_null() ? "" : r["skip_reason"].get<std::string>(), c.reasons[seq - 1]);
        }
        if (c.reasons[1].empty()) {
            // row 2 waited for 24 h after the marketing send (tomorrow 09:00), once; the skipped and the
            // deferred row each used a pacing slot
            const auto sends = h.api->calls("send");
            ASSERT_EQ(sends.size(), before + 2);
            EXPECT_EQ(sends[before].body["to"], phone(3));
            // Row 3 goes at t=15: row 1's skip used slot 0 and row 2's deferral slot 7.5.
            EXPECT_EQ(seconds_since_t0(sends[before].at), 15.0);
            EXPECT_EQ(sends[before + 1].body["to"], phone(2));
            // 24 h after row 2's 09:00 marketing send is 09:00 tomorrow, 21 h after the 12:00
            // start.
            EXPECT_EQ(seconds_since_t0(sends[before + 1].at), 21 * 3600.0);
        }
        events.clear();
    }
}

TEST_F(EngineRun, SkippedRowsKeepTheirPacingSlot) {
    const std::int64_t cid = campaign(3);
    h.api->set_optouts({Json::array({Json{{"phone", phone(2)}}})});
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));
    EXPECT_EQ(row(cid, 2)["status"], "skipped");
    EXPECT_EQ(row(cid, 2)["skip_reason"], "optout");
    // Row 2's skip still uses its 7.5 s slot, so row 3 goes at 15, not at 7.5.
    EXPECT_EQ(send_times(), (std::vector<double>{0, 15}));
}

TEST_F(EngineRun, AnOptoutAddedDuringTheRunSkipsTheRow) {
    const std::int64_t cid = campaign(100);
    // By 601 s rows 1 to 81 have gone (row 81 at 600 s); row 90's slot at 667.5 s comes later, so
    // its check sees the new opt-out.
    clock.at(t0 + 601s, [&] { h.api->set_optouts({Json::array({Json{{"phone", phone(90)}}})}); });
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));
    EXPECT_EQ(row(cid, 90)["skip_reason"], "optout");
    EXPECT_EQ(row(cid, 89)["status"], "sent");
    // All 100 rows except row 90.
    EXPECT_EQ(h.api->calls("send").size(), 99u);
}

TEST_F(EngineRun, ARedNumberPausesAtStartAndAtACreditCheck) {
    // A numbers reply that rates number 1001 red.
    const client::ApiResponse red = reply(200, Json{{"ok", true},
                                     {"numbers", Json::array({Json{{"phone_number_id", "1001"},
                                                                   {"quality_rating", "red"}}})}});
    {
        const std::int64_t cid = campaign(2);
        // Queued for the first numbers call, so the check at start already sees red and nothing is
        // sent.
        h.api->queue("numbers", red);
        CampaignEngine engine = make_engine();
        ASSERT_TRUE(engine.run_sync(cid));
        EXPECT_EQ(done()["reason"], "quality_red");
        EXPECT_TRUE(h.api->calls("send").empty());
    }
    events.clear();
    const std::int64_t cid = campaign(100);
    // Green until 301 s, then red: the pause comes at a check during the run, not at the start.
    h.api->on("numbers", [&](const whatsapp_api::test::ScriptedGateway::Call& call) {
        return seconds_since_t0(call.at) > 301 ? red : reply(200, Json{{"ok", true}, {"numbers", Json::array()}});
    });
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));
    EXPECT_EQ(done()["reason"], "quality_red");
    EXPECT_EQ(camp(cid)["pause_reason"], "quality_red");
}

TEST_F(EngineRun, HeaderMediaThatCannotBeReadyStopsTheRun) {
    // The path names no file and ids holds no uploaded id for any number.
    const Json media = {{"kind", "image"}, {"path", "/nonexistent/header.jpg"}, {"ids", Json::object()}};
    {
        const std::int64_t cid = campaign(1, {{"mode", "template"}, {"template_name", "t"}, {"header_media", media}});
        h.api->queue("upload", error_reply(400, "invalid_media"));
        CampaignEngine engine = make_engine();
        ASSERT_TRUE(engine.run_sync(cid));
        // Media that cannot be made ready pauses the run as no_media before any send.
        EXPECT_EQ(done()["status"], "paused");
        EXPECT_EQ(done()["reason"], "no_media");
        EXPECT_TRUE(h.api->calls("send").empty());
    }
    events.clear();
    // a row whose number has no id (the other number was uploaded) aborts before anything is sent
    Json ready = media;
    // Only number 1001 has an uploaded id.
    ready["ids"] = {{"1001", {{"id", "M1"}, {"expires_at", "2026-04-30T00:00:00+03:00"}}}};
    const std::int64_t cid = campaign(1, {{"mode", "template"},
                                          {"template_name", "t"},
                                          {"phone_number_ids", {"1001"}},
                                          {"header_media", ready}});
    // Moves the row to number 2002, which has no id.
    raw_exec("UPDATE wa_campaign_recipients SET phone_number_id='2002' WHERE campaign_id=?", {cid});
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));
    // This case aborts instead of pausing, and the row is untouched: queued, zero attempts.
    EXPECT_EQ(done()["status"], "aborted");
    EXPECT_EQ(done()["reason"], "no_media");
    EXPECT_EQ(row(cid, 1)["status"], "queued");
    EXPECT_EQ(row(cid, 1)["attempts"], 0);
}

TEST_F(EngineRun, TheFirstAttemptFreezesTheMediaId) {
    const Json media = {{"kind", "image"},
                        {"link", nullptr},
                        {"path", "/nonexistent/header.jpg"},
                        {"ids", {{"1001", {{"id", "M1"}, {"expires_at", "2026-04-30T00:00:00+03:00"}}}}}};
    const std::int64_t cid = campaign(1, {{"mode", "template"}, {"template_name", "t"}, {"header_media", media}});
    // Three timeouts: every try of the attempt goes out, and none is answered.
    h.api->queue_key(row(cid, 1)["idempotency_key"], network("timeout"));
    h.api->queue_key(row(cid, 1)["idempotency_key"], network("timeout"));
    h.api->queue_key(row(cid, 1)["idempotency_key"], network("timeout"));
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));
    // The id used at the first try is stored in the row's params as _media_id.
    EXPECT_EQ(row(cid, 1)["params"]["_media_id"], "M1");
    // every try carried the identical body
    const auto sends = h.api->calls("send");
    ASSERT_EQ(sends.size(), 3u);
    // First and third tries have identical bodies, so the media id did not change between tries.
    EXPECT_EQ(sends[0].body, sends[2].body);
}

TEST_F(EngineRun, AFrozenMediaIdOutlivesAReupload) {
    const Json media = {{"kind", "image"},
                        {"path", "/nonexistent/header.jpg"},
                        {"ids", {{"1001", {{"id", "M2"}, {"expires_at", "2026-04-30T00:00:00+03:00"}}}}}};
    const std::int64_t cid = campaign(1, {{"mode", "template"}, {"template_name", "t"}, {"header_media", media}});
    // an earlier attempt went out with M1, before the file was uploaded again
    raw_exec("UPDATE wa_campaign_recipients SET status='retry', attempts=1, last_attempt_at='2026-03-10 11:00:00', "
             "params_json=? WHERE campaign_id=?",
             {Json{{"text", "Merhaba"}, {"_media_id", "M1"}}.dump(), cid});
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));
    const auto sends = h.api->calls("send");
    ASSERT_EQ(sends.size(), 1u);
    // Searched as quoted JSON strings: the body names M1 and never M2.
    EXPECT_NE(sends[0].body.dump().find("\"M1\""), std::string::npos);
    EXPECT_EQ(sends[0].body.dump().find("\"M2\""), std::string::npos);
    EXPECT_EQ(row(cid, 1)["params"]["_media_id"], "M1");
}

TEST_F(EngineRun, AnEarlierModelCampaignGoesAtItsRateInItsWindowWithoutGuards) {
    // The older schedule shape (enabled, days, start, end) with rate_per_min 30; its window opens
    // at 13:00, an hour after the 12:00 start.
    const std::int64_t cid = campaign(3, {{"rate_per_min", 30}},
                                      Json{{"enabled", true}, {"days", {1}}, {"start", "13:00"}, {"end", "14:00"}});
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));
    // 30 per minute gives 2 s spacing: 3600, 3602, 3604.
    EXPECT_EQ(send_times(), (std::vector<double>{3600, 3602, 3604}));
    EXPECT_TRUE(h.api->calls("numbers").empty());  // no quality check
}

TEST_F(EngineRun, AMissingCampaignIsAbortedWithoutWrites) {
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(99));
    // Campaign 99 was never created; done reports aborted with no_campaign.
    EXPECT_EQ(done(), (Json{{"cid", 99}, {"status", "aborted"}, {"reason", "no_campaign"}}));
}

TEST_F(EngineRun, ACrashPausesWithErrorAndSendsDoneOnce) {
    const std::int64_t cid = campaign(2);
    // Every send request throws instead of returning a reply.
    h.api->on("send", [](const whatsapp_api::test::ScriptedGateway::Call&) -> client::ApiResponse {
        throw std::runtime_error("disk full");
    });
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));
    const Json d = done();
    // The exception is caught: done pauses with reason error, and its message carries the
    // exception text.
    EXPECT_EQ(d["status"], "paused");
    EXPECT_EQ(d["reason"], "error");
    EXPECT_NE(d["message"].get<std::string>().find("disk full"), std::string::npos);
    EXPECT_EQ(camp(cid)["pause_reason"], "error");
    EXPECT_EQ(row(cid, 1)["status"], "sending");  // settled by the next start
}

TEST_F(EngineRun, AFailureAfterDoneKeepsTheStoredOutcome) {
    const std::int64_t cid = campaign(1);
    // Throws only once done has been emitted; before that the balance reads 10.0.
    h.api->on("balance", [&](const whatsapp_api::test::ScriptedGateway::Call&) -> client::ApiResponse {
        if (!named("done").empty()) throw std::runtime_error("gone");
        return reply(200, Json{{"ok", true}, {"balance", 10.0}});
    });
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));
    // The failure after done leaves completed in place, and done is still emitted only once.
    EXPECT_EQ(done()["status"], "completed");
    EXPECT_EQ(camp(cid)["status"], "completed");
}

TEST_F(EngineRun, OneRunPerCampaignAtATime) {
    const std::int64_t cid = campaign(2);
    const std::string uuid = camp(cid)["uuid"];
    EXPECT_FALSE(campaign_locked(uuid));
    CampaignEngine first = make_engine();
    CampaignEngine second = make_engine();
    bool blocked = false;
    // At the first run's first status the lock is held, so the second engine's run_sync and start
    // both return false.
    on_event = [&](std::string_view name, const Json&) {
        if (name == "status" && !blocked) {
            blocked = true;
            EXPECT_TRUE(campaign_locked(uuid));
            EXPECT_FALSE(second.run_sync(cid));
            EXPECT_FALSE(second.start(cid));
        }
    };
    ASSERT_TRUE(first.run_sync(cid));
    EXPECT_TRUE(blocked);
    // The lock is released when the first run ends.
    EXPECT_FALSE(campaign_locked(uuid));
}

TEST_F(EngineRun, StartRunsOnItsOwnThreadAndJoins) {
    const std::int64_t cid = campaign(2);
    std::string thread_name;
    CampaignEngine engine = make_engine();
    // start returns at once; join waits up to 60 s for the run's own thread to finish.
    ASSERT_TRUE(engine.start(cid));
    EXPECT_TRUE(engine.join(std::chrono::milliseconds(60000)));
    // After a successful join the engine no longer reports itself running.
    EXPECT_FALSE(engine.running());
    EXPECT_EQ(camp(cid)["status"], "completed");
    EXPECT_EQ(done()["status"], "completed");
}

}  // namespace
}  // namespace qv::whatsapp_api::engine
