/*
 * Tests PushRegistry, which sends a session's stored businesses to a vendor endpoint, played here
 * by FakeVendorPush. The tests cover batch size, pauses between batches, and push progress kept in
 * the database so accepted records are never sent twice. They also cover body layout, folding of
 * requests made during a running pass into one further pass, retry timing, refusals, abort,
 * argument checks, resuming several sessions in turn and TLS trust. RecordingClock lets retry
 * schedules be checked without real waiting, and Reported turns the completion callback into a
 * value the test can wait for.
 */
#include "app/remote_sync/remote_sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>

#include "app/common/pytext.h"
#include "app/db_manager/connection.h"
#include "app/db_manager/schema.h"
#include "app/db_manager/sessions.h"
#include "app/remote_sync/wire.h"
#include "fakes/fake_vendor_push.h"
#include "fakes/loopback_server.h"
#include "fakes/test_certificate.h"
#include "support/temp_dir.h"

namespace qv::remote_sync {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using fakes::FakeVendorPush;

// A clock whose waits return at once and are recorded; `on_sleep` runs inside a wait.
class RecordingClock final : public Clock {
public:
    // Both clocks stay at their epoch value, so no elapsed time ever shows.
    std::chrono::system_clock::time_point now() const override { return {}; }
    std::chrono::steady_clock::time_point monotonic() const override { return {}; }
    // The duration is recorded and the hook copied under the mutex, then the hook runs after the
    // lock is released. This lets a hook call back into the registry, or into sleeps(), without
    // deadlocking on mutex_.
    void sleep_for(std::chrono::nanoseconds d) override {
        std::function<void(milliseconds)> hook;
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(std::chrono::duration_cast<milliseconds>(d));
            hook = on_sleep;
        }
        if (hook) hook(std::chrono::duration_cast<milliseconds>(d));
    }
    std::vector<milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    std::function<void(milliseconds)> on_sleep;

private:
    mutable std::mutex mutex_;
    std::vector<milliseconds> sleeps_;
};

// The 0ms start value fixes the accumulator type as milliseconds.
milliseconds sum(const std::vector<milliseconds>& waits) { return std::accumulate(waits.begin(), waits.end(), 0ms); }

// What a pass reported to its callback.
struct Outcome {
    // -1 tells an outcome that was never filled in apart from a pass that pushed zero records.
    std::int64_t count = -1;
    std::optional<std::string> error;
};

struct Reported {
    std::promise<Outcome> promise;
    // The lambda captures this, so the Reported must outlive the pass. A second call would set the
    // promise twice, so each Reported serves one completion.
    Completion callback() {
        return [this](std::int64_t count, const std::optional<std::string>& error) {
            promise.set_value(Outcome{count, error});
        };
    }
    // A timeout is reported as a test failure, but future.get() still blocks. get_future may be
    // taken only once, so get is called once per Reported.
    Outcome get() {
        auto future = promise.get_future();
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        return future.get();
    }
};

class Push : public ::testing::Test {
protected:
    void SetUp() override { db_manager::init_db(true); }

    // Every registry built here shares the fixture's clock, so tests can read its recorded waits.
    // The host is supplied through a function rather than as a fixed value.
    std::unique_ptr<PushRegistry> registry(std::string host, std::string ca_file = {},
                                           milliseconds read_timeout = 30s) {
        PushRegistry::Options options;
        options.vendor_host = [host] { return host; };
        options.ca_file = std::move(ca_file);
        options.timing.clock = &clock;
        options.timing.read_timeout = read_timeout;
        return std::make_unique<PushRegistry>(std::move(options));
    }
    static std::int64_t session(std::string_view name, const Json& keywords = Json::array(),
                                const Json& cities = Json::array()) {
        return db_manager::create_session(name, 0, keywords, Json::array(), cities);
    }
    // Records with place ids prefix0…, written directly in one transaction.
    static void add_records(std::int64_t session_id, int n, std::string_view prefix = "p") {
        // All n rows go in one write transaction. Their place ids are the prefix followed by the
        // index, so different prefixes keep batches from sharing place ids.
        db_manager::run_write([&](SQLite::Database& db) {
            for (int i = 0; i < n; ++i)
                db_manager::execute(db, "INSERT INTO businesses (session_id, title, place_id) VALUES (?, 't', ?)",
                                    {session_id, std::string(prefix) + std::to_string(i)});
        });
    }
    // Fills every field a push needs, with a non-blank account key and machine id.
    PushArgs args(std::int64_t session_id, std::string name = "Oturum") const {
        PushArgs a;
        a.session_id = session_id;
        a.session_name = std::move(name);
        a.account_key = "acct-key";
        a.machine_id = "machine-1";
        a.client_version = "7.0.4";
        return a;
    }
    // Gives null Json when the session has no push_progress row, which shows that a pass never
    // recorded progress.
    static Json progress_row(std::int64_t session_id) {
        SQLite::Database db = db_manager::get_connection();
        return db_manager::query_one(db, "SELECT upto_id, rejected_at, reject_reason FROM push_progress WHERE session_id = ?",
                                     {session_id})
            .value_or(Json());
    }

    RecordingClock clock;
};

// 450 records at 200 per request give 200, 200 and 50, with a 500 ms pause between batches but
// none after the last. The extra row has no push key and is left out of the count of 450.
TEST_F(Push, SendsInBatchesWithPausesAndNeverTwice) {
    FakeVendorPush fake;
    auto reg = registry(fake.host());
    const std::int64_t id = session("Kafe İstanbul");
    add_records(id, 450);
    // No place id, no title, no phone digits: no push key, never sent, and the pass goes on.
    db_manager::run_write([&](SQLite::Database& db) {
        db_manager::execute(db, "INSERT INTO businesses (session_id, title, phone) VALUES (?, '', '-')", {id});
    });

    Reported first;
    PushHandle handle = reg->push_session(args(id, "Kafe İstanbul"), first.callback());
    ASSERT_TRUE(handle.valid());
    const Outcome done = first.get();
    EXPECT_EQ(done.count, 450);
    EXPECT_EQ(done.error, std::nullopt);
    ASSERT_TRUE(handle.wait_for(60s));

    std::vector<std::size_t> sizes;
    for (const auto& seen : fake.seen()) {
        sizes.push_back(seen.businesses());
        EXPECT_EQ(seen.content_type, "application/json");
    }
    // Sizes come from the fake's parsed bodies in arrival order.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
    EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{500ms, 500ms}));
    // The pushed-up-to id reaches the session's highest business id, including the keyless row, so
    // the next pass does not look at it again.
    EXPECT_EQ(progress_row(id)["upto_id"], db_manager::get_max_business_id(id));
    EXPECT_EQ(db_manager::get_pushed_keys(id).size(), 450u);

    // A second pass over the same records reports zero and sends nothing.
    Reported second;
    ASSERT_TRUE(reg->push_session(args(id), second.callback()).valid());
    const Outcome again = second.get();
    EXPECT_EQ(again.count, 0);
    EXPECT_EQ(again.error, std::nullopt);
    EXPECT_EQ(fake.request_count(), 3u) << "a second pass sends none of the accepted keys";
}

// The body's top-level members and each business's fields must come out in a fixed order. Long
// texts are cut in code points, a field with no value is empty text or null, and raw_data is never
// sent.
TEST_F(Push, BodyKeepsMemberOrderAndCutsInCodePoints) {
    FakeVendorPush fake;
    auto reg = registry(fake.host());
    const std::int64_t id = session("s", Json::array({"kafe", "çay"}), Json::array({"İzmir"}));
    const std::string emoji = "\xF0\x9F\x98\x80";  // one code point, four bytes
    // The emoji spans code points 500 to 501. A byte cut would land inside its four bytes, while a
    // cut at 500 code points keeps it whole.
    const std::string title = std::string(499, 'a') + emoji + std::string(100, 'b');
    db_manager::run_write([&](SQLite::Database& db) {
        db_manager::execute(db,
                            "INSERT INTO businesses (session_id, title, category, phone, rating, reviews_count, "
                            "latitude, place_id, raw_data) VALUES (?, ?, ?, '0212 555', 4.5, 12, 41.0, ' pid ', "
                            "'{\"secret\": 1}')",
                            {id, title, std::string(250, 'c')});
    });

    Reported outcome;
    // push_session_from_db passes no session name, keywords, cities or client version, yet the
    // body carries the session's keywords and cities and version 7.0.4.
    reg->push_session_from_db(id, "acct-key", "machine-1", outcome.callback());
    EXPECT_EQ(outcome.get().error, std::nullopt);
    ASSERT_EQ(fake.request_count(), 1u);
    const fakes::FakeVendorPush::Seen seen = fake.seen()[0];
    std::vector<std::string> top;
    // Member order is read through items(), so the check relies on Json keeping insertion order.
    for (const auto& item : seen.json.items()) top.push_back(item.key());
    EXPECT_EQ(top, (std::vector<std::string>{"license_key", "machine_id", "session_name", "client_version", "keywords",
                                             "cities", "businesses"}));
    EXPECT_EQ(seen.json["keywords"], Json::array({"kafe", "çay"}));
    EXPECT_EQ(seen.json["cities"], Json::array({"İzmir"}));
    EXPECT_EQ(seen.json["client_version"], "7.0.4");

    const Json& b = seen.json["businesses"][0];
    std::vector<std::string> fields;
    for (const auto& item : b.items()) fields.push_back(item.key());
    EXPECT_EQ(fields, (std::vector<std::string>{"title", "category", "address", "phone", "website", "rating",
                                                "reviews_count", "email", "latitude", "longitude", "google_maps_link",
                                                "place_id"}));
    // The title is cut to 500 code points and the category to 200, while place_id is sent with its
    // spaces intact.
    EXPECT_EQ(b["title"], std::string(499, 'a') + emoji) << "500 code points, the emoji whole";
    EXPECT_EQ(pytext::length(b["title"].get<std::string>()), 500u);
    EXPECT_EQ(b["category"], std::string(200, 'c'));
    EXPECT_EQ(b["address"], "");
    EXPECT_EQ(b["rating"], 4.5);
    EXPECT_EQ(b["reviews_count"], 12);
    EXPECT_TRUE(b["longitude"].is_null());
    EXPECT_EQ(b["place_id"], " pid ");
    EXPECT_EQ(seen.body.find("raw_data"), std::string::npos);
    EXPECT_EQ(seen.body.find("secret"), std::string::npos);
}

// While a pass is running, further requests for the same session neither start a second worker nor
// call their own callbacks. Only the last arguments give one more pass, which sends just the
// records added since the first snapshot.
TEST_F(Push, RequestsDuringAPassMakeOneFurtherPassWithTheLatestArguments) {
    FakeVendorPush fake;
    // The first pass's answer is held (inside the read time-out) until the requests below were made and the
    // wait below took its first look.
    fake.script({{.delay = 20s}});
    auto reg = registry(fake.host());
    const std::int64_t id = session("s");
    add_records(id, 3);

    Reported first;
    PushHandle handle = reg->push_session(args(id, "first"), first.callback());
    while (fake.request_count() == 0) std::this_thread::sleep_for(5ms);
    // total is fixed when the pass takes its snapshot, so it stays 3 even though a record is added
    // next.
    EXPECT_EQ(reg->active_pushes().at(id).total, 3);
    // A zero timeout returns false at once while a pass is still running.
    EXPECT_FALSE(reg->wait_all(0ms));
    add_records(id, 1, "later");  // stored after the snapshot: left for the next pass

    int stale_calls = 0;
    auto stale = [&stale_calls](std::int64_t, const std::optional<std::string>&) { ++stale_calls; };
    Reported third;
    // The second and superseded requests are replaced by the third, so their callbacks must never
    // run.
    PushHandle h1 = reg->push_session(args(id, "second"), stale);
    PushHandle h2 = reg->push_session(args(id, "superseded"), stale);
    PushHandle h3 = reg->push_session(args(id, "third"), third.callback());
    for (const PushHandle* h : {&h1, &h2, &h3}) {
        ASSERT_TRUE(h->valid());
        EXPECT_FALSE(h->done()) << "the running worker's handle";
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> looks;
    EXPECT_TRUE(reg->wait_all(60s, [&](std::int64_t sent, std::int64_t total) {
        looks.emplace_back(sent, total);
        // The delay is released only after the first look, so that look sees 0 of 3 sent, from
        // before any batch was accepted.
        if (looks.size() == 1) fake.release_delays();
    }));
    EXPECT_TRUE(handle.done() && h3.done());
    EXPECT_EQ(first.get().count, 3);
    EXPECT_EQ(third.get().count, 1);
    EXPECT_EQ(stale_calls, 0);
    const auto seen = fake.seen();
    // One request from the first pass and one from the single further pass.
    ASSERT_EQ(seen.size(), 2u) << "exactly one further pass";
    EXPECT_EQ(seen[1].json["session_name"], "third");
    EXPECT_EQ(seen[1].businesses(), 1u);
    EXPECT_TRUE(reg->active_pushes().empty());
    ASSERT_FALSE(looks.empty());
    EXPECT_EQ(looks.front(), (std::pair<std::int64_t, std::int64_t>{0, 3}));
}

// One scripted failure scenario. Waits are the expected recorded pauses, sends the total requests
// seen by the fake, and error the exact text given to the callback (none on success).
struct RetryCase {
    const char* name;
    std::vector<FakeVendorPush::Answer> answers;
    std::vector<milliseconds> waits;
    std::size_t sends;
    std::optional<std::string> error;  // exact
};

// Temporary failures are retried. A numeric Retry-After longer than the registry's own 2 s delay
// is used, capped at 120 s, while a date form falls back to the own delay. 429, an HTML 403 and
// JSON that is not an object all count as temporary. Six failing sends wait 2, 5, 15, 30 and 60 s,
// then give up. A body with success false is a refusal and is not retried, whatever its status.
TEST_F(Push, RetriesTemporaryFailuresOnly) {
    const auto busy = [](const char* retry_after) {
        return FakeVendorPush::Answer{.status = 503, .headers = {{"Retry-After", retry_after}}, .body = "busy"};
    };
    const FakeVendorPush::Answer unavailable{.status = 503, .body = "{}"};
    const std::vector<RetryCase> cases = {
        {"retry-after 90", {busy("90")}, {90s}, 2, std::nullopt},
        {"retry-after above the cap", {busy("500")}, {120s}, 2, std::nullopt},
        {"retry-after below the own delay", {busy("1")}, {2s}, 2, std::nullopt},
        {"retry-after as a date", {busy("Wed, 21 Oct 2026 07:28:00 GMT")}, {2s}, 2, std::nullopt},
        {"429", {{.status = 429, .body = "{}"}}, {2s}, 2, std::nullopt},
        {"403 with html", {{.status = 403, .body = "<html>forbidden</html>", .content_type = "text/html"}}, {2s}, 2,
         std::nullopt},
        {"json that is no object", {{.body = "[1, 2]"}}, {2s}, 2, std::nullopt},
        {"six sends, then give up",
         std::vector<FakeVendorPush::Answer>(6, unavailable),
         {2s, 5s, 15s, 30s, 60s},
         6,
         "bağlantı hatası: HTTP 503"},
        {"refusal with any status", {{.status = 403, .body = R"({"success": false})"}}, {}, 1, "rejected: Sunucu hatası"},
    };
    // Each case builds its own fake, clock and registry, so request counts and waits start from
    // zero, and it makes its own session in the shared database.
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeVendorPush fake;
        fake.script(c.answers);
        RecordingClock local;
        PushRegistry::Options options;
        options.vendor_host = [host = fake.host()] { return host; };
        options.timing.clock = &local;
        PushRegistry reg(std::move(options));
        const std::int64_t id = session("s");
        add_records(id, 5);
        Reported outcome;
        reg.push_session(args(id), outcome.callback());
        const Outcome done = outcome.get();
        EXPECT_EQ(local.sleeps(), c.waits);
        EXPECT_EQ(fake.request_count(), c.sends);
        EXPECT_EQ(done.error, c.error);
        EXPECT_EQ(done.count, c.error ? 0 : 5);
    }
}

// Five waits of 2, 5, 15, 30 and 60 s total 112 s between six sends. Nothing is written to
// push_progress, so the session is still listed as needing a push.
TEST_F(Push, UnreachableServerGivesUpAfterSixSendsAndStaysPending) {
    fakes::RefusedPort port;
    auto reg = registry(port.url());
    const std::int64_t id = session("s");
    add_records(id, 2);
    Reported outcome;
    reg->push_session(args(id), outcome.callback());
    const Outcome done = outcome.get();
    ASSERT_TRUE(done.error);
    EXPECT_TRUE(done.error->starts_with("bağlantı hatası: ")) << *done.error;
    EXPECT_EQ(clock.sleeps().size(), 5u) << "six sends";
    EXPECT_EQ(sum(clock.sleeps()), 112s);
    EXPECT_TRUE(progress_row(id).is_null()) << "the pushed-up-to id stays where it was";
    EXPECT_EQ(db_manager::get_sessions_needing_push(), (std::vector<std::int64_t>{id}));
}

// The first batch of 200 is accepted and the second is refused with the message limit. The count
// reports the 200, while upto_id stays at the 7 set before the pass.
TEST_F(Push, RefusalIsRecordedAndKeepsThePushedUpToId) {
    FakeVendorPush fake;
    auto reg = registry(fake.host());
    const std::int64_t id = session("s");
    add_records(id, 250);
    db_manager::set_push_upto(id, 7);
    fake.script({{}, {.body = R"({"success": false, "message": "limit"})"}});
    Reported outcome;
    reg->push_session(args(id), outcome.callback());
    const Outcome done = outcome.get();
    EXPECT_EQ(done.error, "rejected: limit");
    EXPECT_EQ(done.count, 200) << "the first batch was accepted";
    const Json row = progress_row(id);
    EXPECT_EQ(row["upto_id"], 7);
    EXPECT_EQ(row["reject_reason"], "limit");
    EXPECT_FALSE(row["rejected_at"].is_null());
    EXPECT_EQ(fake.request_count(), 2u);
    // The only pause is the 500 ms between batches; the refusal adds no retry wait.
    EXPECT_TRUE(clock.sleeps() == std::vector<milliseconds>{500ms}) << "no retry after a refusal";
}

// A 300 ms read timeout against a 60 s delay loses the reply to a request the fake has already
// stored. After the 2 s wait the batch is sent again. The fake counts all four as duplicates, and
// the client still reports 4.
TEST_F(Push, LostReplyIsSentAgainAndCountedAsDuplicates) {
    FakeVendorPush fake;
    // Stored, but held past the client's wait: its answer goes only when the fake ends.
    fake.script({{.delay = 60s}});
    auto reg = registry(fake.host(), {}, 300ms);
    const std::int64_t id = session("s");
    add_records(id, 4);
    Reported outcome;
    reg->push_session(args(id), outcome.callback());
    const Outcome done = outcome.get();
    EXPECT_EQ(done.error, std::nullopt);
    EXPECT_EQ(done.count, 4);
    EXPECT_EQ(fake.request_count(), 2u);
    EXPECT_EQ(fake.inserted(), 4);
    EXPECT_EQ(fake.skipped_duplicates(), 4);
    EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{2s}));
}

TEST_F(Push, AbortDuringAWaitEndsThePass) {
    FakeVendorPush fake;
    fake.script(std::vector<FakeVendorPush::Answer>(6, {.status = 503, .body = "{}"}));
    auto reg = registry(fake.host());
    // The abort is raised inside the fourth wait, the 30 s one, after sends that followed the 2, 5
    // and 15 s waits.
    clock.on_sleep = [&reg](milliseconds d) {
        if (d == 30s) reg->abort_retries();
    };
    const std::int64_t id = session("s");
    add_records(id, 1);
    Reported outcome;
    reg->push_session(args(id), outcome.callback());
    EXPECT_EQ(outcome.get().error, "bağlantı hatası: HTTP 503");
    // The error is the last HTTP failure seen, and no fifth send follows the aborted wait.
    EXPECT_EQ(fake.request_count(), 4u) << "no send after the 30 s wait";
}

// No clock is set here, so the registry waits in real time, and the hour-long delay would block
// the handle unless abort_retries wakes it.
TEST_F(Push, AbortWakesARealWaitAtOnce) {
    FakeVendorPush fake;
    fake.script({{.status = 503, .body = "{}"}});
    PushRegistry::Options options;
    options.vendor_host = [host = fake.host()] { return host; };
    options.timing.retry_delays = {std::chrono::hours(1)};
    PushRegistry reg(std::move(options));
    const std::int64_t id = session("s");
    add_records(id, 1);
    PushHandle handle = reg.push_session(args(id));
    while (fake.request_count() == 0) std::this_thread::sleep_for(5ms);
    // The handle is not done 100 ms into the hour-long wait.
    EXPECT_FALSE(handle.wait_for(100ms));
    reg.abort_retries();
    EXPECT_TRUE(handle.wait_for(60s));
    EXPECT_EQ(fake.request_count(), 1u);
}

// A blank host, a key that is only spaces, or an empty machine id gives an invalid handle and
// leaves nothing registered.
TEST_F(Push, NothingStartsWithoutHostKeyOrMachineId) {
    FakeVendorPush fake;
    const std::int64_t id = session("s");
    add_records(id, 1);
    struct Case {
        std::string host, key, machine;
    };
    // Each case changes exactly one of host, key and machine id from a valid value.
    for (const Case& c : {Case{"", "k", "m"}, Case{fake.host(), " ", "m"}, Case{fake.host(), "k", ""}}) {
        auto reg = registry(c.host);
        PushArgs a = args(id);
        a.account_key = c.key;
        a.machine_id = c.machine;
        EXPECT_FALSE(reg->push_session(a).valid());
        EXPECT_TRUE(reg->active_pushes().empty());
    }
    EXPECT_EQ(fake.request_count(), 0u);
}

// resume_unpushed pushes the unexcluded sessions that have unsent records, one at a time, and
// returns their ids in order.
TEST_F(Push, ResumeGoesOneSessionAfterAnother) {
    FakeVendorPush fake;
    fake.script({{.delay = 400ms}});
    auto reg = registry(fake.host());
    const std::int64_t a = session("A");
    const std::int64_t excluded = session("B");
    const std::int64_t empty = session("C");
    const std::int64_t d = session("D");
    add_records(a, 2, "a");
    add_records(excluded, 2, "b");
    add_records(d, 2, "d");

    ResumeArgs none;
    none.machine_id = "m";
    none.exclude = {};
    // Without an account key it returns nothing.
    EXPECT_TRUE(reg->resume_unpushed(none).empty());
    EXPECT_EQ(fake.request_count(), 0u) << "no account key, nothing sent";

    ResumeArgs resume;
    resume.account_key = "k";
    resume.machine_id = "m";
    resume.exclude = {excluded};
    std::vector<std::int64_t> asked;
    // should_stop is asked once before each session starts, and true ends the resume.
    resume.should_stop = [&] {
        asked.push_back(0);
        return false;
    };
    EXPECT_EQ(reg->resume_unpushed(resume), (std::vector<std::int64_t>{a, d}));
    const auto seen = fake.seen();
    ASSERT_EQ(seen.size(), 2u) << "the excluded and the empty session make no request";
    EXPECT_EQ(seen[0].json["session_name"], "A");
    EXPECT_EQ(seen[1].json["session_name"], "D");
    // answered_before shows that the fake had answered A's delayed request before D's request
    // arrived.
    EXPECT_EQ(seen[1].answered_before, 1u) << "D starts only after A ended";
    EXPECT_EQ(asked.size(), 2u) << "asked at the turn of A and D";
    EXPECT_FALSE(reg->push_session_from_db(empty, "k", "m").valid()) << "a session without records starts nothing";
    EXPECT_EQ(fake.request_count(), 2u);

    // Even with a new record waiting in D, a should_stop that is true at once starts no session.
    ResumeArgs stopping = resume;
    stopping.should_stop = [] { return true; };
    add_records(d, 1, "more");
    EXPECT_TRUE(reg->resume_unpushed(stopping).empty());
}

// Over HTTPS with a certificate from a test authority, the pass fails before sending anything
// unless the registry is given that authority's certificate file.
TEST_F(Push, TlsWithTheTrustedAuthorityOnly) {
    qv::test::TempDir dir;
    fakes::TestAuthority authority;
    {
        // The inner scope closes the stream, so the file is flushed before the registry reads it.
        std::ofstream(dir / "ca.pem") << authority.ca_pem();
    }
    FakeVendorPush fake(authority.issue("IP:127.0.0.1,DNS:localhost"));
    ASSERT_TRUE(fake.host().starts_with("https://"));
    const std::int64_t id = session("s");
    add_records(id, 3);

    {
        // No ca_file is given, so the handshake fails and the error text starts with the tls
        // prefix.
        auto untrusted = registry(fake.host());
        Reported outcome;
        untrusted->push_session(args(id), outcome.callback());
        const Outcome done = outcome.get();
        ASSERT_TRUE(done.error);
        EXPECT_TRUE(done.error->starts_with("bağlantı hatası: tls")) << *done.error;
        EXPECT_EQ(fake.request_count(), 0u) << "nothing sent to an untrusted server";
    }
    auto trusted = registry(fake.host(), (dir / "ca.pem").string());
    Reported outcome;
    trusted->push_session(args(id), outcome.callback());
    EXPECT_EQ(outcome.get().count, 3);
    EXPECT_EQ(fake.request_count(), 1u);
}

// retry_after accepts only a decimal number of seconds, with surrounding spaces and fractions
// allowed. Negative values give zero and values above the cap give the cap. Dates, inf, nan, hex
// and unit suffixes give no value.
TEST(PushWire, RetryAfterCountsOnlyAsSeconds) {
    const struct {
        const char* header;
        std::optional<milliseconds> wait;
    } cases[] = {
        {"90", 90s},     {" 7 ", 7s},         {"500", 120s},        {"0", 0ms}, {"-3", 0ms}, {"1.5", 1500ms},
        {"", std::nullopt}, {"soon", std::nullopt}, {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
        {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt}, {"5s", std::nullopt},
    };
    // Every row uses a cap of 120 s, which is why 500 comes back as 120 s.
    for (const auto& c : cases) EXPECT_EQ(retry_after(c.header, 120s), c.wait) << c.header;
}

TEST(PushWire, UrlFromTheHostSetting) {
    EXPECT_EQ(push_url("vendor.example"), "https://vendor.example/yonetim/api/push_data.php");
    EXPECT_EQ(push_url(" http://127.0.0.1:81/ "), "http://127.0.0.1:81/yonetim/api/push_data.php");
    EXPECT_EQ(push_url("  "), "");
}

}  // namespace
}  // namespace qv::remote_sync
