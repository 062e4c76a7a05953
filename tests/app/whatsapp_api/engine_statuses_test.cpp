// Delivery statuses: the readers of a message record, applying records to rows, synchronising a campaign,
// and the poller's timing driven step by step on a manual clock.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "app/whatsapp_api/engine/poller.h"
#include "app/whatsapp_api/engine/statuses.h"
#include "scripted_gateway.h"
#include "store_fixture.h"

namespace qv::whatsapp_api::engine {
namespace {

using namespace std::chrono_literals;
using store::test::StoreTest;
using whatsapp_api::test::error_reply;
using whatsapp_api::test::istanbul;
using whatsapp_api::test::scripted;

// The cases show the order of preference: "wamid" before "message_id", and "message_id" before
// "id". A plain "id" is accepted as "test.C", but an id of "42", whether text or number, gives an
// empty string.
TEST(RecordReaders, IdDirectionStatusAndError) {
    EXPECT_EQ(rec_wamid(Json{{"wamid", "wamid.A"}, {"message_id", "m"}}), "wamid.A");
    EXPECT_EQ(rec_wamid(Json{{"message_id", "m-1"}, {"id", "wamid.B"}}), "m-1");
    EXPECT_EQ(rec_wamid(Json{{"id", "test.C"}}), "test.C");
    EXPECT_EQ(rec_wamid(Json{{"id", "42"}}), "");
    EXPECT_EQ(rec_wamid(Json{{"id", 42}}), "");

    // The direction word is matched without regard to case, and "received" counts as inbound. An
    // unknown direction falls back to the status, where "received" also means inbound. A record
    // with neither field is outbound.
    const std::pair<Json, const char*> directions[] = {
        {{{"direction", "INBOUND"}}, "in"},        {{{"direction", "received"}}, "in"},
        {{{"direction", "echo"}}, "out"},          {{{"direction", "sideways"}, {"status", "received"}}, "in"},
        {{{"status", "Received"}}, "in"},          {{{"status", "delivered"}}, "out"},
        {Json::object(), "out"},
    };
    for (const auto& [rec, expected] : directions) EXPECT_EQ(rec_direction(rec), expected) << rec.dump();

    // Gateway words fold into four row statuses: accepted and submitted become sent, played and
    // seen become read, and undelivered and rejected become failed. An unlisted word such as
    // "deleted" gives no status, and so does a missing status field.
    const std::pair<const char*, std::optional<std::string>> statuses[] = {
        {"ACCEPTED", "sent"}, {"submitted", "sent"}, {"delivered", "delivered"}, {"played", "read"},
        {"seen", "read"},     {"undelivered", "failed"}, {"rejected", "failed"}, {"deleted", std::nullopt},
    };
    for (const auto& [status, expected] : statuses) EXPECT_EQ(rec_status(Json{{"status", status}}), expected) << status;
    EXPECT_EQ(rec_status(Json::object()), std::nullopt);

    // The first entry of "errors" wins. Its code becomes text and is also kept as a number, and
    // its title and details are joined by an em dash. An empty "errors" array falls through to
    // "error". A text code has no numeric part, and empty details leave the message bare. A
    // non-object entry yields an empty RecError.
    EXPECT_EQ(rec_error(Json::parse(R"({"errors": [{"code": 131047, "title": "Re-engagement",
                                        "error_data": {"details": "24 hours passed"}}]})")),
              (RecError{"131047", "Re-engagement \u2014 24 hours passed", 131047}));
    EXPECT_EQ(rec_error(Json::parse(R"({"errors": [], "error": {"code": "invalid_phone", "message": "bad"}})")),
              (RecError{"invalid_phone", "bad", std::nullopt}));
    EXPECT_EQ(rec_error(Json::parse(R"({"error": {"message": "x", "error_data": {"details": ""}}})")),
              (RecError{std::nullopt, "x", std::nullopt}));
    EXPECT_EQ(rec_error(Json::parse(R"({"errors": ["text"]})")), RecError{});
    EXPECT_EQ(rec_error(Json::object()), RecError{});
}

// The fixture's clock starts at noon Istanbul time. That is two hours after the start time given
// by campaign(), so tests that advance it age the rows deliberately.
class Statuses : public StoreTest {
protected:
    ManualClock clock{istanbul(2026, 3, 10, 12, 0, 0)};
    // This is declared after clock, and members are built in declaration order, so the scripted
    // handle always sees a clock that already exists.
    whatsapp_api::test::ScriptedHandle h = scripted(clock);

    // A campaign started at 10:00 on numbers A and B with `n` rows (phones 90532000000<i>), all queued.
    std::int64_t campaign(int n, std::vector<std::string> numbers = {"A", "B"}) {
        // Every row is given number A, whatever numbers the campaign lists. Tests that need B
        // change the row afterwards.
        std::vector<Json> rows;
        for (int i = 1; i <= n; ++i) rows.push_back(Json{{"phone_e164", phone(i)}, {"phone_number_id", "A"}});
        return store::create_campaign(Json{{"phone_number_ids", numbers}, {"started_at", "2026-03-10 10:00:00"}},
                                      rows, clock);
    }
    // For i from 1 to 9 this gives 12 digits. phone(1) is "905320000001", the digits of out_rec's
    // "+90 532 000 0001", so only row 1 can be matched by phone.
    static std::string phone(int i) { return "90532000000" + std::to_string(i); }
    // seq is 1-based and indexes get_recipients' list in the order that call returns it.
    static std::int64_t rid(std::int64_t cid, int seq) {
        return store::get_recipients(cid)[static_cast<std::size_t>(seq - 1)]["id"];
    }
    static Json row(std::int64_t cid, int seq) { return store::get_recipients(cid)[static_cast<std::size_t>(seq - 1)]; }
    // This goes straight to SQL, bypassing update_recipient, so that two rows of one campaign can
    // be given the same phone.
    static void raw_phone(std::int64_t cid, int seq, const std::string& phone) {
        store::test::raw_exec("UPDATE wa_campaign_recipients SET phone_e164 = ? WHERE id = ?", {phone, rid(cid, seq)});
    }
};

// A record to phone(1) from number A at local time hh:mm:ss of the campaign's day.
Json out_rec(const std::string& wamid, const std::string& status, const std::string& local_hms, Json extra = {}) {
    // The offset +03:00 makes hh:mm:ss the Istanbul wall time, matching last_attempt_at's local
    // form. For example, "11:00:05" lands 5 s after an 11:00:00 attempt.
    Json rec = {{"wamid", wamid}, {"direction", "outbound"}, {"to", "+90 532 000 0001"}, {"status", status},
                {"created_at", "2026-03-10T" + local_hms + "+03:00"}};
    // The default `{}` is a JSON null, not an object, so it adds nothing. Object keys overwrite
    // the defaults, for example delivered_at or biz_opaque_callback_data.
    if (extra.is_object())
        for (auto& [k, v] : extra.items()) rec[k] = v;
    return rec;
}

// Row 1 was last tried at 11:00:00. By default the records are read 25 h later, when a record without
// callback data may settle it by its phone; a younger row is settled only by a record that carries its key.
TEST_F(Statuses, RowsInFlightAreSettledOnlyByTheirOwnMessage) {
    // Each case gives the expected change count and the row's wamid and status afterwards. The age
    // defaults to 25 h so that matching by phone is allowed unless a case shortens it.
    struct Case {
        const char* name;
        std::function<void(std::int64_t cid)> setup;  // row 1 is "sending" since 11:00:00 without an id
        std::function<Json(std::int64_t cid)> records;
        int changes;
        std::string wamid;  // row 1's message id afterwards ("" none)
        std::string status;
        std::chrono::seconds age = 25h;  // of the row's last attempt when the records are applied
    };
    const auto test_send = [](const std::string& wamid, const std::string& hms) {
        // the program's own test send to the row's number: a message without callback data
        return out_rec(wamid, "sent", hms);
    };
    // A row in "unknown" rather than "sending" must follow the same age rules, as the paired young
    // cases check.
    const auto unknown_row = [](std::int64_t cid) { store::update_recipient(rid(cid, 1), {{"status", "unknown"}}); };
    // This reads the row's own idempotency key, so that a record can carry it as
    // biz_opaque_callback_data, the tag that settles a row at any age.
    const auto key_of = [](std::int64_t cid) { return row(cid, 1)["idempotency_key"].get<std::string>(); };
    // The cases bound the matching. A record 3 minutes before the attempt is refused, while one 1
    // minute before is accepted. A record with no created_at never matches. Of two untagged
    // records to the phone, only the earlier one settles the row. The age threshold is 23 h
    // inclusive: 23h−1s refuses a phone match and 23h accepts it. A delivered record counts twice,
    // once for settling and once for moving forward.
    const Case cases[] = {
        {"its message", {}, [](auto) { return Json::array({out_rec("w1", "accepted", "11:00:05")}); }, 1, "w1", "sent"},
        {"delivered in the same page: settled, then moved on", {},
         [](auto) { return Json::array({out_rec("w1", "delivered", "11:00:05", {{"delivered_at", "2026-03-10T11:01:00+03:00"}})}); },
         2, "w1", "delivered"},
        {"callback data of the row", {},
         [&](std::int64_t cid) { return Json::array({out_rec("w1", "sent", "11:00:05", {{"biz_opaque_callback_data", key_of(cid)}})}); },
         1, "w1", "sent"},
        {"callback data of another row", {},
         [](auto) { return Json::array({out_rec("w1", "sent", "11:00:05", {{"biz_opaque_callback_data", "qv7-x-1"}})}); },
         0, "", "sending"},
        {"3 minutes before the attempt", {},
         [](auto) { return Json::array({out_rec("w1", "sent", "10:57:00")}); }, 0, "", "sending"},
        {"1 minute before the attempt", {},
         [](auto) { return Json::array({out_rec("w1", "sent", "10:59:00")}); }, 1, "w1", "sent"},
        {"no time", {},
         [](auto) { Json r = out_rec("w1", "sent", "11:00:05"); r.erase("created_at"); return Json::array({r}); },
         0, "", "sending"},
        {"an id already on another campaign's row, then its own",
         [&](std::int64_t) {
             // The other campaign's row already owns w-other. Its read record is still applied and
             // counted in this call's total of 2, but it cannot settle row 1, which goes to w2.
             const std::int64_t other = campaign(1);
             store::update_recipient(rid(other, 1), {{"status", "sent"}, {"wamid", "w-other"}});
         },
         [](auto) { return Json::array({out_rec("w-other", "read", "11:00:02"), out_rec("w2", "sent", "11:00:09")}); },
         2, "w2", "sent"},  // w2 settles row 1; w-other's read moves the other row
        {"two messages to the phone: the first settles", {},
         [](auto) { return Json::array({out_rec("w1", "sent", "11:00:05"), out_rec("w2", "sent", "11:00:09")}); },
         1, "w1", "sent"},
        {"the row sends from B", [](std::int64_t cid) { store::update_recipient(rid(cid, 1), {{"phone_number_id", "B"}}); },
         [](auto) { return Json::array({out_rec("w1", "sent", "11:00:05")}); }, 0, "", "sending"},
        {"an inbound message from the phone", {},
         [](auto) { Json r = out_rec("w1", "sent", "11:00:05"); r["direction"] = "inbound"; r["from"] = r["to"]; return Json::array({r}); },
         0, "", "sending"},
        {"a message without callback data, then one with the row's: the tagged one", {},
         [&](std::int64_t cid) {
             return Json::array({test_send("w-test", "11:00:03"),
                                 out_rec("w1", "sent", "11:00:05", {{"biz_opaque_callback_data", key_of(cid)}})});
         },
         1, "w1", "sent"},
        // younger than 23 h: a resend under the key is safe, so only the row's own tag settles it
        {"young: a test send to its phone after the attempt", {},
         [&](auto) { return Json::array({test_send("w-test", "11:00:05")}); }, 0, "", "sending", 1h},
        {"young and unknown: a test send to its phone", unknown_row,
         [&](auto) { return Json::array({test_send("w-test", "11:00:05")}); }, 0, "", "unknown", 1h},
        {"young: callback data of the row", {},
         [&](std::int64_t cid) {
             return Json::array({test_send("w-test", "11:00:03"),
                                 out_rec("w1", "sent", "11:00:05", {{"biz_opaque_callback_data", key_of(cid)}})});
         },
         1, "w1", "sent", 1h},
        {"young: callback data of the row on a message before the last attempt", {},
         [&](std::int64_t cid) {
             return Json::array({out_rec("w1", "sent", "10:20:00", {{"biz_opaque_callback_data", key_of(cid)}})});
         },
         1, "w1", "sent", 1h},
        {"young and unknown: callback data of the row", unknown_row,
         [&](std::int64_t cid) {
             return Json::array({out_rec("w1", "sent", "11:00:05", {{"biz_opaque_callback_data", key_of(cid)}})});
         },
         1, "w1", "sent", 1h},
        {"a second short of 23 h: no match by phone", {},
         [&](auto) { return Json::array({test_send("w-test", "11:00:05")}); }, 0, "", "sending", 23h - 1s},
        {"23 h: matched by phone", {},
         [&](auto) { return Json::array({test_send("w-test", "11:00:05")}); }, 1, "w-test", "sent", 23h},
    };
    // Each case builds and later deletes its own campaign. Otherwise, a leftover row with phone(1)
    // would also be a candidate for the next case's records.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t cid = campaign(1);
        // The stale error fields let the check below prove that settling a row by a message also
        // clears its error_code and error_message.
        store::update_recipient(rid(cid, 1), {{"status", "sending"}, {"last_attempt_at", "2026-03-10 11:00:00"},
                                              {"error_code", "network_timeout"}, {"error_message", "x"}});
        if (c.setup) c.setup(cid);
        // The campaign is read after setup, and this snapshot is what apply_records receives.
        const Json camp = store::get_campaign(cid).value();

        // This is a separate clock placed at the attempt time plus the case's age. For example,
        // the default of 25 h reads the records at 12:00 the next day.
        const ManualClock at(istanbul(2026, 3, 10, 11, 0, 0) + c.age);
        EXPECT_EQ(apply_records(cid, camp, c.records(cid), "A", at), c.changes);

        const Json r = row(cid, 1);
        EXPECT_EQ(r["wamid"].is_string() ? r["wamid"].get<std::string>() : "", c.wamid);
        EXPECT_EQ(r["status"], c.status);
        if (!c.wamid.empty()) {
            EXPECT_EQ(r["error_code"], nullptr);
            EXPECT_EQ(r["error_message"], nullptr);
        }
        store::delete_campaign(cid);
    }
}

// Two records to the same phone yield one change. The earlier message, w1, goes to the later row
// 2, row 1 stays unknown, and sent_at takes w1's created_at in local form rather than the time of
// reading.
TEST_F(Statuses, SettlingUsesTheMessageTimeAndOneRecordPerPhone) {
    const std::int64_t cid = campaign(3);
    for (int seq : {1, 2}) store::update_recipient(rid(cid, seq), {{"status", "unknown"}, {"last_attempt_at", "2026-03-10 11:00:00"}});
    // rows 1 and 2 share a phone: the later one is the one a message settles
    raw_phone(cid, 2, phone(1));
    const Json records = Json::array({out_rec("w1", "sent", "11:00:05"), out_rec("w2", "sent", "11:00:06")});
    // The clock moves from 12:00 to 12:00 the next day, which is 25 h after the 11:00:00 attempts
    // and past the 23 h limit for matching by phone.
    clock.advance(24h);  // old enough to be settled by a message to its phone
    EXPECT_EQ(apply_records(cid, store::get_campaign(cid).value(), records, "A", clock), 1);
    EXPECT_EQ(row(cid, 1)["status"], "unknown");
    EXPECT_EQ(row(cid, 2)["wamid"], "w1");
    EXPECT_EQ(row(cid, 2)["sent_at"], "2026-03-10 11:00:05");
}

// Only w1, w3 and w4 count among the 3 changes. The w2 record would move row 2 from read back to
// delivered, which is refused. w5 matches no row, the record without an id has nothing to match,
// and "warming" is not a known status.
TEST_F(Statuses, StatusesMoveRowsForwardOnly) {
    const std::int64_t cid = campaign(4);
    const char* ids[] = {"w1", "w2", "w3", "w4"};
    for (int seq = 1; seq <= 4; ++seq)
        store::update_recipient(rid(cid, seq), {{"status", "sent"}, {"wamid", ids[seq - 1]}, {"sent_at", "2026-03-10 11:00:00"}});
    store::update_recipient(rid(cid, 2), {{"status", "read"}, {"read_at", "2026-03-10 11:05:00"}});
    // UTC stamps come back shifted by three hours. For example, read_at 08:10Z becomes 11:10
    // local. w4 has no delivered_at, so its updated_at supplies the delivery time.
    const Json records = Json::parse(R"([
        {"wamid": "w1", "status": "read", "read_at": "2026-03-10T08:10:00Z", "delivered_at": "2026-03-10T08:09:00Z"},
        {"wamid": "w2", "status": "delivered", "delivered_at": "2026-03-10T08:20:00Z"},
        {"wamid": "w3", "status": "failed", "failed_at": "2026-03-10T08:30:00Z",
         "errors": [{"code": 131026, "message": "Undeliverable"}]},
        {"wamid": "w4", "status": "delivered", "updated_at": "2026-03-10T08:40:00Z"},
        {"wamid": "w5", "status": "delivered"},
        {"status": "read"},
        {"wamid": "w4", "status": "warming"}
    ])");
    EXPECT_EQ(apply_records(cid, store::get_campaign(cid).value(), records, "A", clock), 3);

    EXPECT_EQ(row(cid, 1)["status"], "read");
    EXPECT_EQ(row(cid, 1)["delivered_at"], "2026-03-10 11:09:00");
    EXPECT_EQ(row(cid, 1)["read_at"], "2026-03-10 11:10:00");
    EXPECT_EQ(row(cid, 2)["status"], "read");
    EXPECT_EQ(row(cid, 3)["status"], "failed");
    EXPECT_EQ(row(cid, 3)["error_code"], "131026");
    EXPECT_EQ(row(cid, 3)["meta_code"], 131026);
    EXPECT_EQ(row(cid, 3)["failed_at"], "2026-03-10 11:30:00");
    EXPECT_EQ(row(cid, 4)["delivered_at"], "2026-03-10 11:40:00");
}

// Gateway times the clock cannot hold count as absent, like any damaged time: a status takes the time of its
// reading, an inbound message without a readable time opens no window, and no row gets another date.
TEST_F(Statuses, TimesBeyondTheClockCountAsAbsent) {
    const std::int64_t cid = campaign(2);
    store::update_recipient(rid(cid, 1), {{"status", "sent"}, {"wamid", "w1"}, {"sent_at", "2026-03-10 11:00:00"}});
    store::update_recipient(rid(cid, 2), {{"status", "sent"}, {"wamid", "w2"}, {"sent_at", "2026-03-10 11:00:00"}});
    const Json records = Json::parse(R"([
        {"wamid": "w1", "status": "read", "read_at": "2263-01-01T00:00:00Z", "delivered_at": "1600-01-01T00:00:00Z"},
        {"wamid": "w2", "status": "failed", "failed_at": "1600-01-01T00:00:00Z", "updated_at": "2263-01-01T00:00:00Z"},
        {"direction": "in", "from": "905320000009", "created_at": "2263-01-01T00:00:00Z", "timestamp": 9999999999999}
    ])");
    // Only the two status rows count. The inbound record with unreadable times changes no row.
    EXPECT_EQ(apply_records(cid, store::get_campaign(cid).value(), records, "A", clock), 2);
    EXPECT_EQ(row(cid, 1)["status"], "read");
    // With read_at unusable, the fixture clock's reading time of 12:00 is used. delivered_at is
    // also unusable, so it takes the same time.
    EXPECT_EQ(row(cid, 1)["read_at"], "2026-03-10 12:00:00");
    EXPECT_EQ(row(cid, 1)["delivered_at"], "2026-03-10 12:00:00");  // reading implies delivery, at the same time
    EXPECT_EQ(row(cid, 2)["status"], "failed");
    EXPECT_EQ(row(cid, 2)["failed_at"], "2026-03-10 12:00:00");
    // Nothing stored since year 1 proves that the inbound record was dropped rather than stored
    // with a clamped date.
    EXPECT_TRUE(store::inbound_since(std::nullopt, "0001-01-01 00:00:00").empty());
}

TEST_F(Statuses, ACampaignIsReadFromADayBeforeItsLastSync) {
    struct Case {
        Json last_sync;
        Json since;
    };
    // The start of reading is the last sync minus one day, but never earlier than started_at. For
    // example, 03-04 10:00 gives 03-03 10:00, while 03-01 22:00 minus a day would precede the
    // 03-01 10:00 start and so uses the start. A null or unreadable sync also uses the start.
    const Case cases[] = {
        {nullptr, "2026-03-01T10:00:00+03:00"},
        {"2026-03-01 22:00:00", "2026-03-01T10:00:00+03:00"},
        {"2026-03-04 10:00:00", "2026-03-03T10:00:00+03:00"},
        {"unreadable", "2026-03-01T10:00:00+03:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_sync.dump());
        const std::int64_t cid = store::create_campaign(
            Json{{"phone_number_ids", {"A"}}, {"started_at", "2026-03-01 10:00:00"}, {"last_sync_at", c.last_sync}}, {}, clock);
        // Each call leaves its request on the scripted API, and back() is the "messages" call this
        // iteration made.
        sync_campaign_status(h.gw, cid, clock);
        EXPECT_EQ(h.api->calls("messages").back().body["since"], c.since);
    }
    const std::int64_t unstarted = store::create_campaign(Json{{"phone_number_ids", {"A"}}}, {}, clock);
    // A campaign with no start time sends a null "since".
    store::update_campaign(unstarted, {{"started_at", nullptr}});
    sync_campaign_status(h.gw, unstarted, clock);
    EXPECT_EQ(h.api->calls("messages").back().body["since"], nullptr);
    // An unknown campaign id returns zero updates and a "no campaign" message, without throwing.
    EXPECT_EQ(sync_campaign_status(h.gw, 9999, clock), std::make_pair(0, std::string("no campaign")));
}

TEST_F(Statuses, AFailedNumberIsReportedAndTheOthersStillCount) {
    const std::int64_t cid = campaign(2);
    store::update_recipient(rid(cid, 2), {{"status", "sent"}, {"wamid", "w2"}, {"phone_number_id", "B"}});
    // A's page fails with HTTP 502, while B still answers with w2's delivery. The error text and
    // the update count both come back from the one call.
    h.api->fail_messages("A", error_reply(502, "bad_gateway"));
    h.api->set_messages("B", Json::array({Json{{"wamid", "w2"}, {"status", "delivered"}}}));
    clock.advance(1h);

    const auto [updated, error] = sync_campaign_status(h.gw, cid, clock);

    EXPECT_EQ(updated, 1);
    EXPECT_NE(error.find("HTTP 502"), std::string::npos) << error;
    const Json camp = store::get_campaign(cid).value();
    // last_sync_at is written even though number A failed, using the advanced clock: 12:00 + 1h.
    EXPECT_EQ(camp["last_sync_at"], "2026-03-10 13:00:00");
    // The campaign's totals are refreshed from B's delivery despite A's failure.
    EXPECT_EQ(camp["delivered"], 1);
    EXPECT_EQ(camp["sent"], 1);
}

TEST_F(Statuses, AStoppedSyncLeavesTheLastSyncTime) {
    const std::int64_t cid = campaign(1);
    std::stop_source stop;
    // The stop is requested before the call, so the sync ends without recording a last sync time.
    stop.request_stop();
    sync_campaign_status(h.gw, cid, clock, stop.get_token());
    EXPECT_EQ(store::get_campaign(cid).value()["last_sync_at"], nullptr);
}

class Poller : public Statuses {
protected:
    // This guards events, which the callback appends and the test bodies read.
    std::mutex mutex;
    std::vector<Json> events;
    // The poller is declared after mutex and events because its callback captures this and uses
    // both. Start::manual runs no thread, so the tests drive every round with tick().
    StatusPoller poller{h.gw,
                        [this](std::string_view name, const Json& data) {
                            std::lock_guard lock(mutex);
                            events.push_back(Json{{"event", name}, {"data", data}});
                        },
                        PollerTiming{}, clock, StatusPoller::Start::manual};

    // This advances the shared clock and then runs one round at the new time, returning the ids
    // synced in that round.
    std::vector<std::int64_t> after(std::chrono::seconds s) {
        clock.advance(s);
        return poller.tick(clock.now());
    }
};

using Ids = std::vector<std::int64_t>;

// The timeline runs as follows. A watched campaign is due at once and then every 30 s: it syncs at
// t=0, 30 and 60. finished at t=60 keeps the next due time of 90, and after that the step is 120
// s: 210, 330, and so on, up to 3570. The end is t=3660, when the next sync would be due at 3690.
// After that the campaign is dropped.
TEST_F(Poller, FastWhileRunningSlowForAnHourAfterwardsThenDropped) {
    const std::int64_t cid = campaign(1);
    poller.watch(cid);
    EXPECT_EQ(poller.tick(clock.now()), Ids{cid});
    EXPECT_EQ(after(29s), Ids{});
    EXPECT_EQ(after(1s), Ids{cid});
    EXPECT_EQ(after(30s), Ids{cid});

    poller.finished(cid);          // keeps its due time: 30 s from the last
    EXPECT_EQ(after(30s), Ids{cid});
    EXPECT_EQ(after(119s), Ids{});
    EXPECT_EQ(after(1s), Ids{cid});
    for (int i = 0; i < 28; ++i) ASSERT_EQ(after(120s), Ids{cid}) << i;  // the last 3510 s after finished
    EXPECT_EQ(after(90s), Ids{});   // 3600 s after finished: still listed, not due
    EXPECT_EQ(after(1s), Ids{});    // past the end: dropped
    EXPECT_EQ(after(600s), Ids{});  // would have been due 30 s after the end

    std::lock_guard lock(mutex);
    // The first event is the sync at t=0. Nothing was changed then, so updated is 0, error is
    // empty and the one row is still queued.
    ASSERT_FALSE(events.empty());
    const Json& first = events.front();
    EXPECT_EQ(first["event"], "sync");
    EXPECT_EQ(first["data"]["cid"], cid);
    EXPECT_EQ(first["data"]["updated"], 0);
    EXPECT_EQ(first["data"]["error"], "");
    EXPECT_EQ(first["data"]["counts"]["queued"], 1);
}

TEST_F(Poller, SyncOnceNeverShortensARunningWatch) {
    const std::int64_t running = campaign(1);
    const std::int64_t once = campaign(1);
    // sync_once before watch does not produce a second sync. The first tick returns the running id
    // once.
    poller.sync_once(running);                      // the tab's look at recent campaigns
    poller.watch(running);                          // then it starts
    EXPECT_EQ(poller.tick(clock.now()), Ids{running});
    poller.sync_once(running);
    poller.sync_once(once);
    // Both one-off requests are due at t=10. The one-off campaign is then forgotten, while running
    // restarts its 30 s cadence from t=10.
    EXPECT_EQ(after(10s), (Ids{running, once}));
    EXPECT_EQ(after(30s), Ids{running});            // due 30 s after the early one
    for (int i = 0; i < 20; ++i) ASSERT_EQ(after(30s), Ids{running}) << i;
    // After the 20 further rounds, running was last synced at t=640. One second later it is not
    // due.
    EXPECT_EQ(after(1s), Ids{});
    poller.finished(running);
    // A repeated finished changes nothing. Running is still due at t=670, 30 s after t=640.
    poller.finished(running);
    EXPECT_EQ(after(29s), Ids{running});
}

TEST_F(Poller, AFailingCampaignDoesNotStopTheOthers) {
    const std::int64_t a = campaign(1);
    const std::int64_t b = campaign(1);
    int calls = 0;
    // Only the first "messages" call throws. Campaign a is watched first and takes that call, so b
    // is the one that succeeds.
    h.api->on("messages", [&](const auto&) -> client::ApiResponse {
        if (++calls == 1) throw std::runtime_error("boom");
        return whatsapp_api::test::reply(200, {{"ok", true}});
    });
    poller.watch(a);
    poller.watch(b);
    // The failing campaign is left out of the returned ids and emits no event. Its exception does
    // not stop the round.
    EXPECT_EQ(poller.tick(clock.now()), Ids{b});
    std::lock_guard lock(mutex);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["data"]["cid"], b);
}

TEST_F(Poller, StopEndsTheThreadAndDroppingNeverWaitsForever) {
    // This poller has no manual start and runs on the system clock, so the test exercises a real
    // thread.
    auto threaded = std::make_unique<StatusPoller>(h.gw, EventCallback{}, PollerTiming{}, system_clock());
    threaded->stop();
    // join waits at most 60 s and reports whether the thread ended in that time.
    EXPECT_TRUE(threaded->join(60s));
    threaded.reset();

    // Dropped without a stop: the destructor stops it.
    auto other = std::make_unique<StatusPoller>(h.gw, EventCallback{}, PollerTiming{}, system_clock());
    other->watch(campaign(1));
    // The destructor must stop the thread itself. If it does not, the test hangs here.
    other.reset();
}

}  // namespace
}  // namespace qv::whatsapp_api::engine
