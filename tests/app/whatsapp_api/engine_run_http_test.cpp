// The campaign engine over real HTTP: the client library loaded by its path, as the program loads it, against
// the loopback fake gateway on the real clock, with the ceiling raised so pacing costs milliseconds. Every
// case ends with exactly one message in the fake's log per sent row (its wamid) and none for the others.
#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/platform/process.h"
#include "app/whatsapp_api/engine/campaign_engine.h"
#include "app/whatsapp_api/engine/campaign_functions.h"
#include "app/whatsapp_api/pacing/pacing.h"
#include "client/loader.h"
#include "fakes/fake_gateway.h"
#include "qv_test_paths.h"
#include "store_fixture.h"

namespace qv::whatsapp_api::engine {
namespace {

using namespace std::chrono_literals;

class EngineOverHttp : public store::test::StoreTest {
protected:
    const client::Library library{QV_CLIENT_LIBRARY};
    fakes::FakeGateway fake;
    Gateway gw{&library.table(), library->make_api(fakes::GATEWAY_LIVE_KEY, fake.base_url(), 30.0, nullptr,
                                                   nullptr, [](const std::string&) {})};
    std::mutex mutex;
    std::vector<Json> events;

    CampaignEngine make_engine() { return make_engine(gw); }
    CampaignEngine make_engine(const Gateway& through) {
        EngineOptions options;
        options.max_rate = 6000;
        options.backoff_base = 0.05;
        return CampaignEngine(through, [this](std::string_view name, const Json& data) {
            std::lock_guard lock(mutex);
            events.push_back(Json{{"event", name}, {"data", data}});
        }, options);
    }

    std::int64_t campaign(int rows) {
        Json cs = pacing::defaults();
        cs["window_start"] = "00:00";
        cs["window_end"] = "00:00";
        cs["send_weekends"] = true;
        cs["speed"] = "en_hizli";
        cs["jitter"] = false;
        cs["dup_guard"] = false;
        cs["overlap_guard"] = false;
        cs["_ceiling"] = 6000;
        std::vector<Json> entries;
        for (int i = 1; i <= rows; ++i)
            entries.push_back(Json{{"phone_e164", "90532000000" + std::to_string(i)},
                                   {"phone_number_id", "1001"},
                                   {"params", {{"text", "Merhaba"}}}});
        return store::create_campaign(
            Json{{"mode", "freeform"}, {"phone_number_ids", {"1001"}}, {"schedule_json", cs}, {"status", "paused"}},
            entries);
    }

    Json done() {
        std::lock_guard lock(mutex);
        std::vector<Json> all;
        for (const Json& e : events)
            if (e["event"] == "done") all.push_back(e["data"]);
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Json() : all.front();
    }

    // One message in the fake's log per sent row, with that row's wamid and phone; none for the others.
    void expect_one_message_per_sent_row(std::int64_t cid) {
        const Json log = fake.state()["messages"];
        std::map<std::string, int> by_wamid;
        for (const Json& m : log) ++by_wamid[m["wamid"].get<std::string>()];
        std::size_t sent = 0;
        for (const Json& r : store::get_recipients(cid)) {
            SCOPED_TRACE(r["seq"].dump());
            if (r["status"] == "sent") {
                ++sent;
                ASSERT_TRUE(r["wamid"].is_string());
                EXPECT_EQ(by_wamid[r["wamid"].get<std::string>()], 1);
            } else {
                for (const Json& m : log) EXPECT_NE(m["to"], r["phone_e164"]);
            }
        }
        EXPECT_EQ(log.size(), sent);
    }

    // A copy of the program is killed while the fake holds its first send; the hold is then released, so the
    // gateway did send it. The next start settles the row without a second message.
    void crash_in_flight(std::int64_t cid) {
        fake.hold("POST", "/messages");
        platform::ProcessOptions po;
        po.argv = {QV_CAMPAIGN_KILL_CHILD, fake.base_url(), std::to_string(cid)};
        auto child = platform::Process::start(po, [](std::string) {});
        fake.wait_until_held(1);
        ::kill(child->pid(), SIGKILL);
        child->wait();
        fake.release();
        wait_for_log(1);
        EXPECT_EQ(store::get_recipients(cid)[0]["status"], "sending");
    }

    void wait_for_log(std::size_t n) {
        for (int i = 0; i < 3000 && fake.state()["messages"].size() < n; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(fake.state()["messages"].size(), n);
    }
};

TEST_F(EngineOverHttp, AWholeRunSkipsTheOptedOutNumberAndAddsCredits) {
    const std::int64_t cid = campaign(4);
    fake.edit_state([](Json& state) {
        state["opted_out"].push_back(Json{{"phone", "905320000003"}, {"opted_out", true},
                                          {"opted_out_at", "2026-01-01T00:00:00Z"}});
    });
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.start(cid));
    ASSERT_TRUE(engine.join(60000ms));

    EXPECT_EQ(done()["status"], "completed");
    const std::vector<Json> rows = store::get_recipients(cid);
    EXPECT_EQ(rows[2]["status"], "skipped");
    EXPECT_EQ(rows[2]["skip_reason"], "optout");
    expect_one_message_per_sent_row(cid);
    EXPECT_DOUBLE_EQ(store::get_campaign(cid).value()["credits_used"].get<double>(), 3.0);
}

TEST_F(EngineOverHttp, AStopWhileASendIsHeldStoresItsOutcomeAndANewEngineCompletes) {
    const std::int64_t cid = campaign(3);
    fake.hold("POST", "/messages");
    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.start(cid));
    fake.wait_until_held(1);
    engine.stop();
    EXPECT_FALSE(engine.join(200ms));  // the request in flight is never cut off
    fake.release();
    ASSERT_TRUE(engine.join(60000ms));

    EXPECT_EQ(done(), (Json{{"cid", cid}, {"status", "paused"}, {"reason", "user"}}));
    EXPECT_EQ(store::get_recipients(cid)[0]["status"], "sent");
    EXPECT_EQ(store::get_campaign(cid).value()["pause_reason"], "user");

    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    CampaignEngine again = make_engine();
    ASSERT_TRUE(again.run_sync(cid));
    EXPECT_EQ(done()["status"], "completed");
    expect_one_message_per_sent_row(cid);
    EXPECT_EQ(store::campaign_counts(cid)["sent"], 3);
}

// The gateway's list shows the held message, but without callback data: nothing there names the row, so it
// is sent again under its key and the gateway's replay settles it, its charge counted once.
TEST_F(EngineOverHttp, ACrashInFlightIsResentUnderItsKeyAndTheReplaySettlesIt) {
    struct Case {
        const char* name;
        bool read_fails;  // the gateway's message list cannot be read at the next start
    };
    for (const Case& c : {Case{"message list read", false}, Case{"message list failing", true}}) {
        SCOPED_TRACE(c.name);
        fake.edit_state([](Json& state) { state["messages"] = Json::array(); });
        const std::int64_t cid = campaign(2);
        ASSERT_NO_FATAL_FAILURE(crash_in_flight(cid));
        const std::string wamid = fake.state()["messages"][0]["wamid"];
        if (c.read_fails)
            fake.script("GET", "/messages", fakes::CannedReply{500, R"({"ok": false, "error": {"code": "server_error"}})"});
        const std::size_t requests_before = fake.requests().size();

        CampaignEngine engine = make_engine();
        ASSERT_TRUE(engine.run_sync(cid));
        EXPECT_EQ(done()["status"], "completed");
        const Json first = store::get_recipients(cid)[0];
        EXPECT_EQ(first["status"], "sent");
        EXPECT_EQ(first["wamid"], wamid);
        expect_one_message_per_sent_row(cid);
        EXPECT_DOUBLE_EQ(store::get_campaign(cid).value()["credits_used"].get<double>(), 2.0);
        std::size_t resends = 0;
        const std::vector<fakes::GatewayRequest> requests = fake.requests();
        for (std::size_t i = requests_before; i < requests.size(); ++i)
            if (requests[i].method == "POST" && requests[i].path.ends_with("/messages") &&
                requests[i].header("Idempotency-Key") == first["idempotency_key"].get<std::string>())
                ++resends;
        EXPECT_EQ(resends, 1u);
        std::lock_guard lock(mutex);
        events.clear();
    }
}

// The gateway carries out a send but its answer never arrives: the client gives up, the row is tried again
// under its key, and the replay of the first answer settles it. Its charge is counted once.
TEST_F(EngineOverHttp, ALostFirstAnswerIsReplayedAndItsChargeCountedOnce) {
    const Gateway impatient{&library.table(), library->make_api(fakes::GATEWAY_LIVE_KEY, fake.base_url(), 3.0, nullptr,
                                                                nullptr, [](const std::string&) {})};
    const std::int64_t cid = campaign(3);
    const double balance = fake.state()["balance"].get<double>();
    fake.lose_next_send_answer();
    CampaignEngine engine = make_engine(impatient);
    ASSERT_TRUE(engine.run_sync(cid));

    EXPECT_EQ(done()["status"], "completed");
    expect_one_message_per_sent_row(cid);
    EXPECT_EQ(store::campaign_counts(cid)["sent"], 3);
    EXPECT_DOUBLE_EQ(store::get_campaign(cid).value()["credits_used"].get<double>(), 3.0);
    EXPECT_DOUBLE_EQ(fake.state()["balance"].get<double>(), balance - 3.0);  // what the gateway charged
    const std::string key = store::get_recipients(cid)[0]["idempotency_key"];
    std::size_t tries = 0;
    for (const fakes::GatewayRequest& r : fake.requests())
        if (r.method == "POST" && r.header("Idempotency-Key") == key) ++tries;
    EXPECT_GE(tries, 2u);
}

// The program's own test send goes to a row's number while that row is left in flight without its request
// having reached the gateway (the copy died right after marking it). The test message is no proof of the
// row's send: the row goes out once, with its own message.
TEST_F(EngineOverHttp, ATestSendToTheNumberOfARowLeftInFlightIsNotTakenForIt) {
    const std::int64_t cid = campaign(2);
    store::test::raw_exec("UPDATE wa_campaign_recipients SET status='sending', attempts=1, last_attempt_at=? "
                          "WHERE campaign_id=? AND seq=1",
                          {local_timestamp(std::chrono::system_clock::now() - 5min), cid});
    const Json row = store::get_recipients(cid)[0];
    const client::ApiResponse test = send_test(gw, build_body(gw.t(), store::get_campaign(cid).value(), row));
    ASSERT_TRUE(gw.ok(test));
    const std::string test_wamid = gw.t().extract_wamid(test.body).value_or("");
    ASSERT_FALSE(test_wamid.empty());

    CampaignEngine engine = make_engine();
    ASSERT_TRUE(engine.run_sync(cid));

    EXPECT_EQ(done()["status"], "completed");
    const Json sent = store::get_recipients(cid)[0];
    EXPECT_EQ(sent["status"], "sent");
    EXPECT_NE(sent["wamid"], test_wamid);
    const Json log = fake.state()["messages"];
    std::size_t to_row = 0;
    for (const Json& m : log) to_row += m["to"] == row["phone_e164"] ? 1 : 0;
    EXPECT_EQ(to_row, 2u);  // the test message and the row's own
    EXPECT_EQ(log.size(), 3u);
    EXPECT_DOUBLE_EQ(store::get_campaign(cid).value()["credits_used"].get<double>(), 2.0);
}

}  // namespace
}  // namespace qv::whatsapp_api::engine
