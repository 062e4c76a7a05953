// The status poller over real HTTP: the client library loaded by its path, as the program loads it, against
// the loopback fake gateway.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/whatsapp_api/engine/campaign_functions.h"
#include "app/whatsapp_api/engine/poller.h"
#include "client/loader.h"
#include "fakes/fake_gateway.h"
#include "qv_test_paths.h"
#include "store_fixture.h"

namespace qv::whatsapp_api::engine {
namespace {

using namespace std::chrono_literals;

using PollerOverHttp = store::test::StoreTest;

// Sends three rows through the real client library to the fake gateway, then has the fake mark two
// of its records delivered and read. One poll must update exactly those two rows, while the row
// whose result was never stored stays sending.
TEST_F(PollerOverHttp, MovesRowsForwardFromTheGatewaysMessageList) {
    const client::Library library(QV_CLIENT_LIBRARY);
    fakes::FakeGateway fake;
    const Gateway gw{&library.table(),
                     library->make_api(fakes::GATEWAY_LIVE_KEY, fake.base_url(), 30.0, nullptr, nullptr,
                                       [](const std::string&) {})};

    std::vector<Json> entries;
    for (int i = 1; i <= 3; ++i)
        entries.push_back(Json{{"phone_e164", "90532000000" + std::to_string(i)}, {"params", {{"text", "Merhaba"}}}});
    const std::int64_t cid = store::create_campaign(Json{{"mode", "freeform"}, {"phone_number_ids", {"1001"}}}, entries);
    const Json camp = store::get_campaign(cid).value();
    const std::vector<Json> rows = store::get_recipients(cid);
    for (const Json& row : rows) {
        // The row is marked sending before the request, so the lost third row is left in flight in
        // the store.
        store::mark_sending(row["id"]);
        const ApiResponse sent = gw.api->send_message(build_body(gw.t(), camp, row), row["idempotency_key"].get<std::string>());
        ASSERT_TRUE(gw.ok(sent)) << gw.describe(sent);
        // the third row's outcome is lost, as after a crash in flight: the gateway's record of it carries no
        // callback data, so nothing names the row; the next start resends it under its key (a replay)
        if (row["seq"] != 3)
            store::update_recipient(row["id"], {{"status", "sent"}, {"wamid", *gw.t().extract_wamid(sent.body)},
                                                {"sent_at", store::now_iso()}});
    }
    // Edits the fake's message log directly. Records are in send order, so 0 and 1 belong to the
    // first two rows.
    fake.edit_state([](Json& state) {
        Json& log = state["messages"];
        ASSERT_EQ(log.size(), 3u);
        log[0]["status"] = "delivered";
        log[0]["delivered_at"] = log[0]["created_at"];
        log[1]["status"] = "read";
        log[1]["read_at"] = log[1]["created_at"];
    });

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Json> events;
    // The callback runs on the poller's thread, so events are appended under the mutex and the
    // waiting test is woken through the condition variable.
    StatusPoller poller(gw, [&](std::string_view name, const Json& data) {
        std::lock_guard lock(mutex);
        events.push_back(Json{{"event", name}, {"data", data}});
        arrived.notify_all();
    });
    poller.watch(cid);
    {
        std::unique_lock lock(mutex);
        // Waits only for the first event, which is the one checked below.
        ASSERT_TRUE(arrived.wait_for(lock, 30s, [&] { return !events.empty(); }));
    }
    poller.stop();
    // join reports whether the poller's thread ended within 30 seconds of stop.
    EXPECT_TRUE(poller.join(30s));

    const Json event = events.front();
    EXPECT_EQ(event["event"], "sync");
    EXPECT_EQ(event["data"]["cid"], cid);
    // Only two rows have a wamid to match a gateway record. Row 3 keeps status sending with a null
    // wamid and does not count as updated.
    EXPECT_EQ(event["data"]["updated"], 2);
    EXPECT_EQ(event["data"]["error"], "");
    EXPECT_EQ(event["data"]["counts"]["delivered"], 1);
    EXPECT_EQ(event["data"]["counts"]["read"], 1);
    EXPECT_EQ(event["data"]["counts"]["sent"], 0);
    EXPECT_EQ(event["data"]["counts"]["sending"], 1);
    const std::vector<Json> after = store::get_recipients(cid);
    EXPECT_EQ(after[0]["status"], "delivered");
    EXPECT_EQ(after[1]["status"], "read");
    EXPECT_EQ(after[2]["status"], "sending");
    EXPECT_EQ(after[2]["wamid"], nullptr);
    EXPECT_NE(store::get_campaign(cid).value()["last_sync_at"], nullptr);

    std::size_t reads = 0;
    for (const fakes::GatewayRequest& r : fake.requests())
        if (r.method == "GET" && r.path.ends_with("/messages")) ++reads;  // recorded with the /wa prefix
    // One GET of the message list served the whole campaign in this round.
    EXPECT_EQ(reads, 1u);
}

}  // namespace
}  // namespace qv::whatsapp_api::engine
