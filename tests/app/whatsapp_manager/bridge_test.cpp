// The bridge's connection and protocol against the stand-in companion (a real child process).
#include <gtest/gtest.h>

#include "app/common/pyjson.h"
#include "app/whatsapp_manager/whatsapp_manager.h"
#include "tests/app/whatsapp_manager/bridge_support.h"

namespace qv::whatsapp_manager {
namespace {

namespace fs = std::filesystem;
using qv::test::EventLog;
using qv::test::eventually;
using qv::test::TempDir;
using qv::test::transcript_lines;

// The exact error text expected after a refused proxy, compared whole against the logged "error"
// line, so a change to the manager's wording must be mirrored here.
constexpr const char* PROXY_TEXT =
    "Proxy ayarlari gecersiz. Format kontrolu:\n  server: http://host:port  veya  socks5://host:port\n"
    "Proxy Yonetimi'nden testi calistirin.";

class MessengerBridge : public ::testing::Test {
protected:
    // Writes the scenario (with the transcript added) and makes a manager for it.
    std::unique_ptr<WhatsAppManager> make(Json scenario, Json proxy = nullptr,
                                          std::function<void(WhatsAppManagerOptions&)> tune = {}) {
        scenario["transcript"] = transcript_.string();
        qv::test::write_file(scenario_, scenario.dump());
        auto o = qv::test::standin_options(scenario_);
        if (tune) tune(o);
        // The session lives under the temporary directory and the proxy is moved in. With "90" as
        // the third argument, the later request lines carry numbers as "+90…".
        return std::make_unique<WhatsAppManager>(dir_ / "session", std::move(proxy), "90", o);
    }
    // Parses every non-empty transcript line as JSON, so a malformed request line throws and fails
    // the test. wait_text is handed to transcript_lines unchanged; callers pass the request they
    // expect, such as "connect" or "quit".
    std::vector<Json> requests(const std::string& wait_text = {}) {
        std::vector<Json> out;
        for (const auto& l : transcript_lines(transcript_, wait_text))
            if (!l.empty()) out.push_back(Json::parse(l));
        return out;
    }
    // Keeps the raw text for tests that compare the exact layout of a request, including its key
    // order and its ", " and ": " spacing.
    std::vector<std::string> request_lines(const std::string& wait_text = {}) {
        std::vector<std::string> out;
        for (const auto& l : transcript_lines(transcript_, wait_text))
            if (!l.empty()) out.push_back(l);
        return out;
    }

    // Members are initialised in declaration order, so dir_ must stay above the two paths built
    // from it.
    TempDir dir_;
    fs::path scenario_ = dir_ / "scenario.json";
    fs::path transcript_ = dir_ / "transcript.jsonl";
};

// Built from default options rather than standin_options and with no scenario file. kill_after is
// cut to 300 ms so the manager ends a lingering companion soon after disconnect.
TEST_F(MessengerBridge, WithoutAScenarioALoginCodeThenConnected) {
    WhatsAppManagerOptions o;
    o.timing.kill_after = std::chrono::milliseconds(300);
    WhatsAppManager m(dir_ / "plain", nullptr, "", o);
    EventLog log(m.event_queue());
    m.connect();
    ASSERT_TRUE(log.wait_for("connected"));
    EXPECT_EQ(m.state(), WAState::CONNECTED);
    const auto qr = log.named("qr");
    ASSERT_EQ(qr.size(), 1u);
    // The code arrives as binary image data: at most 100 bytes, starting with the PNG signature.
    ASSERT_TRUE(qr[0].data.is_binary());
    EXPECT_LE(qr[0].data.get_binary().size(), 100u);
    EXPECT_EQ(std::string(qr[0].data.get_binary().begin(), qr[0].data.get_binary().begin() + 4), "\x89PNG");
    EXPECT_EQ(log.lines().front(), "status WhatsApp motoru baslatiliyor...");
    // Masking with perms::all compares only the permission bits. The session directory must be
    // created owner-only, with rwx for the owner and nothing for group or others.
    EXPECT_EQ(fs::status(dir_ / "plain").permissions() & fs::perms::all, fs::perms::owner_all);
    m.disconnect();
    // State is checked right after disconnect with no waiting, so the return to IDLE must happen
    // during the call itself.
    EXPECT_EQ(m.state(), WAState::IDLE);
}

// qr_size is the byte count expected for every qr event. An empty connected text means the
// scenario never logs in, so the case waits for the code and expects WAITING_QR.
TEST_F(MessengerBridge, LoginCodesAndConnectedTexts) {
    struct Case {
        const char* name;
        Json scenario;
        std::size_t qr_size;
        std::string connected;
    };
    const Case cases[] = {
        {"sized code", {{"qr", 2}, {"qr_bytes", 5000}, {"me", "905551112233"}}, 5000, "905551112233"},
        {"undecodable code", {{"qr_data", "!!not base64!!"}, {"connect", false}}, 0, ""},
        {"no account number", {{"no_me", true}}, 67, "WhatsApp bagli"},
        {"empty account number", {{"me", ""}}, 67, "WhatsApp bagli"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = make(c.scenario);
        EventLog log(m->event_queue());
        m->connect();
        if (c.connected.empty()) {
            ASSERT_TRUE(log.wait_for("qr"));
            EXPECT_EQ(m->state(), WAState::WAITING_QR);
        } else {
            ASSERT_TRUE(log.wait_for("connected"));
            EXPECT_EQ(log.named("connected")[0].data, c.connected);
        }
        for (const auto& q : log.named("qr")) EXPECT_EQ(q.data.get_binary().size(), c.qr_size);
        m->disconnect();
        // The companion must have ended before the session directory is removed. Removing it keeps
        // the next case from starting with a known session, which would skip the code.
        ASSERT_TRUE(eventually([&] { return m->cleanup_done(); }));
        fs::remove_all(dir_ / "session");
    }
}

// A known session logs in at once, without a login code.
TEST_F(MessengerBridge, KnownSessionConnectsWithoutCode) {
    auto m = make(Json::object());
    EventLog log(m->event_queue());
    m->connect();
    ASSERT_TRUE(log.wait_for("connected"));
    m->disconnect();
    ASSERT_TRUE(eventually([&] { return m->cleanup_done(); }));
    // Clearing means count("qr") covers only the second connect, made on the same manager and
    // session directory.
    log.clear();
    m->connect();
    ASSERT_TRUE(log.wait_for("connected"));
    EXPECT_EQ(log.count("qr"), 0u);
}

// connect does nothing unless the manager is idle or failed.
TEST_F(MessengerBridge, ConnectWhileBusyStartsNothing) {
    // Covers both busy states, WAITING_QR and CONNECTED. The session directory is kept, which does
    // not matter because the first pass never logs in.
    for (bool log_in : {false, true}) {
        SCOPED_TRACE(log_in ? "connected" : "waiting for the code");
        // Each pass makes a new manager on the same paths, so the old transcript is removed and
        // requests() counts only this pass's requests.
        fs::remove(transcript_);
        auto m = make({{"connect", log_in}});
        EventLog log(m->event_queue());
        m->connect();
        ASSERT_TRUE(log.wait_for(log_in ? "connected" : "qr"));
        EXPECT_EQ(m->state(), log_in ? WAState::CONNECTED : WAState::WAITING_QR);
        log.clear();
        m->connect();
        // settle lets any late event arrive before the log is checked for emptiness.
        log.settle();
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(requests().size(), 1u);  // one "connect" only
    }
}

// cleanup_wait is how long the next connect waits for the earlier, still-running companion before
// ending it itself. At 100 ms the retry below stays quick.
TEST_F(MessengerBridge, RefusedProxyFailsAndAllowsANewConnect) {
    // This companion stays after refusing: the next connect ends it after a short wait.
    auto m = make(Json::object(), Json{{"server", "http://bad host:80"}},
                  [](WhatsAppManagerOptions& o) { o.timing.cleanup_wait = std::chrono::milliseconds(100); });
    EventLog log(m->event_queue());
    m->connect();
    ASSERT_TRUE(log.wait_for("error"));
    EXPECT_EQ(m->state(), WAState::ERROR);
    // The whole sequence is fixed: two status lines, then "disconnected", then the proxy error,
    // with the disconnect coming before the error.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"status WhatsApp motoru baslatiliyor...",
                                                     "status Proxy ile baglaniyor...", "disconnected",
                                                     std::string("error ") + PROXY_TEXT}));
    // The first connect request carries the proxy object exactly as it was passed to the
    // constructor.
    const Json sent = requests("connect").at(0);
    EXPECT_EQ(sent["proxy"], (Json{{"server", "http://bad host:80"}}));

    m->set_proxy(Json{{"server", "socks5://127.0.0.1:1080"}, {"username", "u"}, {"password", "p"}});
    // connect is accepted from ERROR. set_proxy above replaces the proxy, and the new one is used
    // for this attempt.
    m->connect();
    ASSERT_TRUE(log.wait_for("connected")) << ::testing::PrintToString(log.lines());
    // The request is parsed and dumped again, so this comparison relies on the Json type keeping
    // key order: cmd, sessionDir, proxy, and the proxy's keys in the order given.
    EXPECT_EQ(requests().back().dump(),
              R"({"cmd":"connect","sessionDir":")" + (dir_ / "session").string() +
                  R"(","proxy":{"server":"socks5://127.0.0.1:1080","username":"u","password":"p"}})");
}

// A disconnect with no companion still emits exactly one "disconnected" and leaves IDLE. No
// companion is started, so the transcript file is never created.
TEST_F(MessengerBridge, DisconnectWithoutProcess) {
    auto m = make(Json::object());
    EventLog log(m->event_queue());
    m->disconnect();
    EXPECT_EQ(m->state(), WAState::IDLE);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"disconnected"}));
    EXPECT_FALSE(fs::exists(transcript_));
}

// However the companion ends, one "disconnected" comes; one that ignores "quit" is killed.
TEST_F(MessengerBridge, EndsOfTheCompanion) {
    struct Case {
        const char* name;
        Json scenario;
        bool disconnect;
    };
    const Case cases[] = {
        {"quits when asked", Json::object(), true},
        {"ignores quit", {{"ignore_quit", true}}, true},
        {"dies while connected", {{"exit_after_connect", 3}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // kill_after of 200 ms bounds how long a companion that ignores "quit" survives after the
        // disconnect.
        auto m = make(c.scenario, nullptr, [](WhatsAppManagerOptions& o) { o.timing.kill_after = std::chrono::milliseconds(200); });
        EventLog log(m->event_queue());
        m->connect();
        ASSERT_TRUE(log.wait_for("connected"));
        // In the "dies while connected" case nothing calls disconnect, so the manager must notice
        // the companion's exit on its own and reach IDLE.
        if (c.disconnect) m->disconnect();
        ASSERT_TRUE(eventually([&] { return m->cleanup_done(); }));
        // The extra 100 ms would catch a second "disconnected" if one followed the cleanup.
        log.settle(std::chrono::milliseconds(100));
        EXPECT_EQ(m->state(), WAState::IDLE);
        EXPECT_EQ(log.count("disconnected"), 1u);
        if (c.disconnect) {
            // Even a companion that ignores "quit" gets it as its last request before being
            // killed.
            EXPECT_EQ(requests("quit").back(), (Json{{"cmd", "quit"}}));
        }
    }
}

// The companion's other events, and lines that are not events.
TEST_F(MessengerBridge, EventsAndBadLines) {
    const Json after = Json::array({
        "",
        "   ",
        "not json",
        "[1, 2]",
        R"({"event": "nonsense"})",
        R"({"no_event": 1})",
        R"({"event": "log", "message": "x"})",
        R"({"event": "ready"})",
        std::string(3000, 'x'),  // over the line limit: dropped whole
        R"({"event": "error", "scope": "send", "reason": "boom"})",
        R"({"event": "error", "reason": "plain"})",
        R"({"event": "incomingMessage", "from": "+905321234567", "id": "M1", "hasMedia": true})",
        R"({"event": "profileResult", "reqId": "999", "ok": true, "data": 1})",
        R"({"event": "sendResult", "reqId": "998", "ok": true})",
        R"({"event": "connecting"})",
        R"({"event": "disconnected", "reason": "restart", "logout": true})",
        R"({"event": "disconnected", "reason": "stream"})",
        R"({"event": "connected", "me": "again"})",
    });
    // max_line_bytes of 2000 makes the 3000-character line overlong. The stderr lines, including
    // one shaped like a connected event, must not count as events: only two "connected" entries
    // are awaited and expected.
    auto m = make({{"after_connect", after}, {"stderr", {"noise on stderr", "{\"event\": \"connected\"}"}}}, nullptr,
                  [](WhatsAppManagerOptions& o) { o.timing.max_line_bytes = 2000; });
    EventLog log(m->event_queue());
    m->connect();
    ASSERT_TRUE(log.wait_for("connected", 2));
    // An error with a scope reads "[scope] reason". An incoming message gets defaults of "" for
    // text and 0 for ts. A companion "disconnected" with logout becomes the new-code status, one
    // without logout becomes the reconnecting status, and neither becomes a "disconnected" event.
    const std::vector<std::string> expected = {
        "status WhatsApp motoru baslatiliyor...",
        "qr",
        "status WhatsApp'a baglaniyor...",
        "connected 905320000000",
        "error [send] boom",
        "error plain",
        R"(incoming {"from":"+905321234567","msg_id":"M1","text":"","ts":0,"has_media":true})",
        "status WhatsApp'a baglaniyor...",
        "status Oturum sonlandi. Yeni QR kod hazirlaniyor...\nTelefonunuzdan QR kodu okutmaniz gerekecek.",
        "status Bağlantı yenileniyor...",
        "connected again",
    };
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), expected.size()) << ::testing::PrintToString(lines);
    // The qr line carries the code's bytes after "qr ". It is shortened to "qr" so the comparison
    // does not depend on the code.
    EXPECT_EQ(lines[1].substr(0, 3), "qr ");
    lines[1] = "qr";
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(m->state(), WAState::CONNECTED);
}

// Each operation's request line, and ids that go on across reconnects.
TEST_F(MessengerBridge, OperationRequests) {
    auto m = make(Json::object());
    EventLog log(m->event_queue());
    m->connect();
    ASSERT_TRUE(log.wait_for("connected"));
    m->set_auto_read(true);
    // Both "0532 123 45 67" and "5321234567" become "+905321234567": spaces and the leading 0 are
    // dropped and the "+90" prefix is added.
    m->send_reply("0532 123 45 67", "yanıt", "Q1");
    m->send_reply("5321234567", "r", "Q2", "05329998877");
    m->send_reaction("5321234567", "M1", "👍", true);
    m->edit_message("5321234567", "M1", "");
    m->delete_message("5321234567", "M1");
    // The expected request drops the blank option, keeps " b " untrimmed, and sends a
    // selectableCount of 0 as 1.
    m->send_poll("5321234567", "Soru?", {"a", "  ", " b "}, 0);
    m->send_voice("5321234567", "/tmp/v.ogg");
    m->send_location("5321234567", 41.0, 29.5);
    m->send_contact("5321234567", "Ali", "0532 000", "");
    m->set_typing("5321234567", false);
    m->mark_read("5321234567", {"A", "", "B"});
    m->get_profile_picture("5321234567");
    const auto lines = request_lines("getProfilePicture");
    // reqIds count up from 1 in call order. An omitted quoted number is sent as null, false typing
    // becomes "paused", and mark_read drops the empty id.
    const std::vector<std::string> expected = {
        R"({"cmd": "setAutoRead", "reqId": "1", "enabled": true})",
        R"({"cmd": "sendReply", "reqId": "2", "jid": "+905321234567", "text": "yanıt", "quotedMsgId": "Q1", "quotedJid": null})",
        R"({"cmd": "sendReply", "reqId": "3", "jid": "+905321234567", "text": "r", "quotedMsgId": "Q2", "quotedJid": "+905329998877"})",
        R"({"cmd": "sendReaction", "reqId": "4", "jid": "+905321234567", "msgId": "M1", "emoji": "👍", "fromMe": true})",
        R"({"cmd": "editMessage", "reqId": "5", "jid": "+905321234567", "msgId": "M1", "text": ""})",
        R"({"cmd": "deleteMessage", "reqId": "6", "jid": "+905321234567", "msgId": "M1"})",
        R"({"cmd": "sendPoll", "reqId": "7", "jid": "+905321234567", "name": "Soru?", "values": ["a", " b "], "selectableCount": 1})",
        R"({"cmd": "sendVoice", "reqId": "8", "jid": "+905321234567", "audioPath": "/tmp/v.ogg"})",
        R"({"cmd": "sendLocation", "reqId": "9", "jid": "+905321234567", "latitude": 41.0, "longitude": 29.5, "name": "", "address": ""})",
        R"({"cmd": "sendContact", "reqId": "10", "jid": "+905321234567", "displayName": "Ali", "phoneNumber": "0532 000", "organization": ""})",
        R"({"cmd": "setPresence", "reqId": "11", "jid": "+905321234567", "presence": "paused"})",
        R"({"cmd": "markRead", "reqId": "12", "jid": "+905321234567", "msgIds": ["A", "B"]})",
        R"({"cmd": "getProfilePicture", "reqId": "13", "jid": "+905321234567", "type": "image"})",
    };
    // The first transcript line is the connect request, hence the extra line skipped below.
    ASSERT_EQ(lines.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);

    m->disconnect();
    ASSERT_TRUE(eventually([&] { return m->cleanup_done(); }));
    m->set_typing("5321234567");  // no companion: dropped without a word
    m->connect();
    ASSERT_TRUE(log.wait_for("connected", 2));
    m->set_auto_read(false);
    // The reqId goes on from the manager's own counter instead of restarting at 1 for the new
    // companion.
    EXPECT_EQ(request_lines("\"enabled\": false").back(), R"({"cmd": "setAutoRead", "reqId": "15", "enabled": false})");
}

TEST_F(MessengerBridge, ProfileAnswersReachTheirCallback) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        auto m = make({{"profile", {{"ok", ok}, {"data", {{"name", "Kafe"}}}}}});
        EventLog log(m->event_queue());
        m->connect();
        ASSERT_TRUE(log.wait_for("connected"));
        // The callback is guarded by a mutex because it may run on a thread other than the test's.
        std::mutex mu;
        std::vector<Json> got;
        m->get_business_profile("5321234567", [&](const Json& d) {
            std::lock_guard lock(mu);
            got.push_back(d);
        });
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(mu);
            return !got.empty();
        }));
        std::lock_guard lock(mu);
        // A failed answer reaches the callback as a null Json, and a successful one as the data
        // object alone.
        EXPECT_EQ(got, (std::vector<Json>{ok ? Json{{"name", "Kafe"}} : Json()}));
    }
}

TEST_F(MessengerBridge, TestSendsAnswerWithOneEvent) {
    auto m = make({{"results", {{"+905321234567", {{"ok", true}}}, {"+905329999999", {{"error", "no_whatsapp_account"}}}}},
                   {"connect", true}});
    EventLog log(m->event_queue());
    m->send_test("0532 123 45 67", "before connect");  // not connected: nothing
    m->connect();
    ASSERT_TRUE(log.wait_for("connected"));
    m->send_test("0532 123 45 67", "merhaba");
    m->send_single("5329999999", "foto", "/x/y/Photo.JPG");
    ASSERT_TRUE(log.wait_for("test_result", 2));
    const auto r = log.named("test_result");
    // The result echoes the phone as the caller gave it, not the normalised number, and maps the
    // companion's answer to a reason text.
    EXPECT_EQ(r[0].data.dump(), R"({"phone":"0532 123 45 67","success":true,"reason":"Gonderildi"})");
    EXPECT_EQ(r[1].data.dump(), R"({"phone":"5329999999","success":false,"reason":"Bu numaranin WhatsApp hesabi yok"})");
    const auto lines = request_lines("sendMedia");
    // The connect request plus two sends. The send_test made before connecting left no request, so
    // the first send after connecting gets reqId 1.
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], R"({"cmd": "sendText", "reqId": "1", "jid": "+905321234567", "text": "merhaba"})");
    // An upper-case ".JPG" is still sent as mediaType "image", and fileName is the last component
    // of the path.
    EXPECT_EQ(lines[2], R"({"cmd": "sendMedia", "reqId": "2", "jid": "+905329999999", "mediaPath": "/x/y/Photo.JPG", )"
                        R"("caption": "foto", "mediaType": "image", "fileName": "Photo.JPG"})");
}

// A connect whose earlier companion is still ending kills that one; the earlier one's late cleanup and
// delayed kill leave the new companion alone.
TEST_F(MessengerBridge, OldCleanupNeverTouchesANewCompanion) {
    // The companion ignores "quit", so it outlives the disconnect. kill_after (400 ms) is far
    // longer than cleanup_wait (50 ms), so the earlier delayed kill and cleanup fire after the new
    // companion is up.
    auto m = make({{"ignore_quit", true}}, nullptr, [](WhatsAppManagerOptions& o) {
        o.timing.kill_after = std::chrono::milliseconds(400);
        o.timing.cleanup_wait = std::chrono::milliseconds(50);
    });
    EventLog log(m->event_queue());
    m->connect();
    ASSERT_TRUE(log.wait_for("connected"));
    m->disconnect();
    ASSERT_FALSE(m->cleanup_done());  // the companion ignores "quit"
    m->connect();                     // waits 50 ms, then ends the earlier companion itself
    ASSERT_TRUE(log.wait_for("connected", 2));
    // Past the earlier delayed kill, and past the earlier cleanup.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    log.settle(std::chrono::milliseconds(100));
    EXPECT_EQ(m->state(), WAState::CONNECTED);
    // cleanup_done now describes the new companion, which is still running.
    EXPECT_FALSE(m->cleanup_done());
    EXPECT_EQ(log.count("disconnected"), 1u);  // the disconnect's own
    m->set_auto_read(true);
    EXPECT_EQ(requests("setAutoRead").back()["cmd"], "setAutoRead");  // the new companion still reads
}

}  // namespace
}  // namespace qv::whatsapp_manager
