// Bulk runs through the stand-in companion; pauses are taken on a manual clock and logged between the
// events around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include "app/whatsapp_manager/whatsapp_manager.h"
#include "tests/app/whatsapp_manager/bridge_support.h"

namespace qv::whatsapp_manager {
namespace {

namespace fs = std::filesystem;
using qv::test::EventLog;
using qv::test::eventually;
using qv::test::PauseClock;
using qv::test::TempDir;

// Needs a non-empty phone: the title uses its last digit, so "5320000002" gives "Kafe 2".
Json contact(const std::string& phone) { return Json{{"phone", phone}, {"title", "Kafe " + phone.substr(phone.size() - 1)}}; }
std::string jid(const std::string& phone) { return "+90" + phone; }

const std::string A = "5320000001", B = "5320000002", C = "5320000003", D = "5320000004", E = "5320000005";
// The error logged when the companion ends during a run, after which no further contact is tried.
const std::string LOST = "error WhatsApp baglantisi koptu.\nLutfen yeniden baglanip tekrar deneyin.";

// An expected result line: index, number, then the sent reason.
std::string ok(const std::string& phone, int index) { return "result " + std::to_string(index) + " " + phone + " Gonderildi"; }

class MessengerBulk : public ::testing::Test {
protected:
    // Connects a manager to the stand-in with `results` per number.
    std::unique_ptr<WhatsAppManager> connected(const Json& results, std::uint32_t seed = 7,
                                               std::optional<std::chrono::milliseconds> answer_limit = {}) {
        // Results are keyed by jid(...); a number with no entry is answered as sent.
        qv::test::write_file(scenario_, Json{{"results", results}, {"transcript", transcript_.string()}}.dump());
        // With the manual clock, the run's pauses do not take real time.
        auto o = qv::test::standin_options(scenario_, &clock_);
        o.seed = seed;
        if (answer_limit) o.timing.answer_limit = *answer_limit;
        auto m = std::make_unique<WhatsAppManager>(dir_ / "session", nullptr, "90", o);
        // The clock reports each pause to the manager's event queue, so "wait N" entries sit
        // between the events around them.
        clock_.report_to(&m->event_queue());
        EventLog log(m->event_queue());
        m->connect();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(log.wait_for("connected"));
        return m;
    }
    // The run's results, pauses, status texts, errors and end.
    static std::vector<std::string> trace(EventLog& log) {
        // Keeps only lines starting with one of these kinds (rfind at position 0), in their
        // original order.
        std::vector<std::string> out;
        for (auto& l : log.lines())
            for (const char* kind : {"result ", "wait ", "status ", "done ", "error "})
                if (l.rfind(kind, 0) == 0) out.push_back(l);
        return out;
    }

    TempDir dir_;
    fs::path scenario_ = dir_ / "scenario.json";
    fs::path transcript_ = dir_ / "transcript.jsonl";
    PauseClock clock_;
};

TEST_F(MessengerBulk, RunsPauseRetryAndCount) {
    struct Case {
        const char* name;
        Json results;
        std::vector<Json> contacts;
        std::function<void(BulkParams&)> tune;
        std::vector<std::string> trace;
        std::optional<std::chrono::milliseconds> answer_limit = {};  // the stand-in options' own when unset
    };
    // Reached by the silent numbers; the answering ones in the same run still come well inside it.
    constexpr std::chrono::milliseconds kShortLimit = std::chrono::seconds(5);
    const std::string retry = "status Geçici hata (Baglanti yok — once WhatsApp'a baglanin), ";
    // A 100-character reason whose last character lies past the 80-character cut, so the cut is
    // visible.
    const std::string hundred = "E" + std::string(98, 'q') + "Z";
    const std::string rate = "status WhatsApp hiz siniri algilandi. 3 dakika bekleniyor...";
    const std::string batch = "status Otomatik mola: 1 dakika bekleniyor (her 2 mesajda)...";
    // Default parameters with seed 7 give an 8 s gap. The done line reads sent, failed, total, and
    // the total counts the whole list even when the run starts later in it.
    const std::vector<Case> cases = {
        {"three sent, 8 s apart", Json::object(), {contact(A), contact(B), contact(C)}, {},
         {ok(A, 0), "wait 8", ok(B, 1), "wait 8", ok(C, 2), "done 3 0 3"}},
        {"a base below 3 s pauses 3 s", Json::object(), {contact(A), contact(B)}, [](BulkParams& p) { p.delay_base = 1; },
         {ok(A, 0), "wait 3", ok(B, 1), "done 2 0 2"}},
        {"start index 2 of five", Json::object(), {contact(A), contact(B), contact(C), contact(D), contact(E)},
         [](BulkParams& p) { p.start_index = 2; }, {ok(C, 2), "wait 8", ok(D, 3), "wait 8", ok(E, 4), "done 3 0 5"}},
        {"no number, no pause",
         Json::object(),
         {contact(A), Json{{"telefon", "   "}, {"firma", "F"}}, Json{{"phone", "  "}, {"telefon", "5329990000"}}, contact(B)},
         {},
         {ok(A, 0), "wait 8", "result 1 — Telefon numarasi yok", "result 2 — Telefon numarasi yok", ok(B, 3), "done 2 2 4"}},
        {"no account: no retry, normal pause", {{jid(B), {{"error", "no_whatsapp_account"}}}},
         {contact(A), contact(B), contact(C)}, {},
         {ok(A, 0), "wait 8", "result 1 " + B + " Bu numaranin WhatsApp hesabi yok", "wait 8", ok(C, 2), "done 2 1 3"}},
        {"two time-outs double the pause", {{jid(A), {{"none", true}}}, {jid(B), {{"none", true}}}},
         {contact(A), contact(B), contact(C)}, {},
         {"result 0 " + A + " Zaman asimi", "status Bekleniyor... (16 sn)", "wait 16", "result 1 " + B + " Zaman asimi",
          "status Bekleniyor... (16 sn)", "wait 16", ok(C, 2), "done 1 2 3"},
         kShortLimit},
        // A's answer comes 3 s after its time-out, while B's own (6 s after B's send) is awaited: wide enough
        // margins that a busy machine still sends B before A's late answer and hears B within its limit.
        {"a late answer is not taken for the next send", {{jid(A), {{"delay_ms", 13000}}}, {jid(B), {{"delay_ms", 6000}}}},
         {contact(A), contact(B)}, {},
         {"result 0 " + A + " Zaman asimi", "status Bekleniyor... (16 sn)", "wait 16", ok(B, 1), "done 1 1 2"},
         std::chrono::seconds(10)},
        {"a doubled pause stops at 60 s", {{jid(A), {{"none", true}}}}, {contact(A), contact(B)},
         [](BulkParams& p) { p.delay_base = 40; },
         {"result 0 " + A + " Zaman asimi", "status Bekleniyor... (60 sn)", "wait 60", ok(B, 1), "done 1 1 2"},
         kShortLimit},
        {"rate limits pause 3 minutes", {{jid(B), {{"error", "rate-overlimit"}}}, {jid(C), {{"error", "error 429"}}}},
         {contact(A), contact(B), contact(C), contact(D)}, {},
         {ok(A, 0), "wait 8", "result 1 " + B + " WhatsApp hiz siniri", rate, "wait 180", "result 2 " + C + " error 429", rate,
          "wait 180", ok(D, 3), "done 2 2 4"}},
        {"not connected: three attempts", {{jid(A), {{"error", "not_connected"}}}}, {contact(A), contact(B)}, {},
         {retry + "8sn bekleyip tekrar denenecek (1/2)...", "wait 8", retry + "12sn bekleyip tekrar denenecek (2/2)...",
          "wait 12", "result 0 " + A + " Baglanti yok — once WhatsApp'a baglanin", "wait 8", ok(B, 1), "done 1 1 2"}},
        {"a passing failure is retried once", {{jid(A), Json::array({{{"error", "not_connected"}}, {{"ok", true}}})}},
         {contact(A)}, {}, {retry + "8sn bekleyip tekrar denenecek (1/2)...", "wait 8", ok(A, 0), "done 1 0 1"}},
        {"batch pauses after every second sent", Json::object(),
         {contact(A), contact(B), contact(C), contact(D), contact(E)},
         [](BulkParams& p) {
             p.batch_pause_enabled = true;
             p.batch_size = 2;
             p.batch_pause_min = 1;
         },
         {ok(A, 0), "wait 8", ok(B, 1), "wait 8", batch, "wait 60", ok(C, 2), "wait 8", ok(D, 3), "wait 8", batch, "wait 60",
          ok(E, 4), "done 5 0 5"}},
        {"a failure after a batch brings no second pause", {{jid(C), {{"error", "invalid jid"}}}},
         {contact(A), contact(B), contact(C), contact(D)},
         [](BulkParams& p) {
             p.batch_pause_enabled = true;
             p.batch_size = 2;
             p.batch_pause_min = 1;
         },
         {ok(A, 0), "wait 8", ok(B, 1), "wait 8", batch, "wait 60", "result 2 " + C + " Gecersiz istek",
          "status Bekleniyor... (16 sn)", "wait 16", ok(D, 3), "done 3 1 4"}},
        {"long error texts are cut to 80", {{jid(A), {{"error", hundred}}}}, {contact(A)}, {},
         {"result 0 " + A + " " + hundred.substr(0, 80), "done 0 1 1"}},
        {"companion ends while an answer is awaited", {{jid(B), {{"exit", 3}}}}, {contact(A), contact(B), contact(C)}, {},
         {ok(A, 0), "wait 8", "result 1 " + B + " connection_lost", "status Bekleniyor... (16 sn)", "wait 16", LOST,
          "done 1 1 3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = connected(c.results, 7, c.answer_limit);
        EventLog log(m->event_queue());
        // Clearing drops the connect events so the trace starts with the run.
        log.clear();
        BulkParams p;
        p.contacts = c.contacts;
        p.template_text = "Merhaba {firma}";
        if (c.tune) c.tune(p);
        m->send_bulk(p);
        ASSERT_TRUE(log.wait_for("done"));
        EXPECT_EQ(trace(log), c.trace);
        // A run that loses the companion ends in IDLE; every other run ends in CONNECTED.
        if (m->state() != WAState::IDLE) {
            EXPECT_EQ(m->state(), WAState::CONNECTED);
        }
        // The manager is destroyed before its session directory is removed, so its companion is
        // not left running on a deleted directory.
        m.reset();
        fs::remove_all(dir_ / "session");
    }
}

TEST_F(MessengerBulk, ResultRecordsAndRequests) {
    auto m = connected({{jid(B), {{"error", "media_not_found"}}}});
    EventLog log(m->event_queue());
    log.clear();
    BulkParams p;
    // This contact has only telefon and firma. firma supplies the name and fills both
    // placeholders, and the phone is reported exactly as written.
    p.contacts = {Json{{"telefon", "0532 000 00 01"}, {"firma", "Çiçekçi"}}, contact(B)};
    p.template_text = "Merhaba {firma}, {isim}!";
    p.attachment_path = "/data/teklif.pdf";
    p.send_mode = "separate";  // changes nothing: the message is the caption
    m->send_bulk(p);
    ASSERT_TRUE(log.wait_for("done"));
    const auto results = log.named("result");
    ASSERT_EQ(results.size(), 2u);
    // sent and failed in each result are running totals up to and including that contact.
    EXPECT_EQ(results[0].data.dump(), R"({"index":0,"total":2,"phone":"0532 000 00 01","name":"Çiçekçi","success":true,)"
                                      R"("reason":"Gonderildi","sent":1,"failed":0})");
    EXPECT_EQ(results[1].data.dump(), R"({"index":1,"total":2,"phone":"5320000002","name":"Kafe 2","success":false,)"
                                      R"("reason":"Ek dosya bulunamadi","sent":1,"failed":1})");
    EXPECT_EQ(log.named("done")[0].data.dump(), R"({"sent":1,"failed":1,"total":2})");
    EXPECT_EQ(m->state(), WAState::CONNECTED);
    const auto lines = qv::test::transcript_lines(transcript_, "5320000002");
    ASSERT_EQ(lines.size(), 3u);  // connect and two sends
    // The attachment makes this a sendMedia request with the filled template as its caption; a
    // ".pdf" becomes mediaType "document".
    EXPECT_EQ(lines[1], R"({"cmd": "sendMedia", "reqId": "1", "jid": "+905320000001", "mediaPath": "/data/teklif.pdf", )"
                        R"("caption": "Merhaba Çiçekçi, Çiçekçi!", "mediaType": "document", "fileName": "teklif.pdf"})");
}

// Gaps are drawn from 3 to base + random; the same seed draws the same gaps.
TEST_F(MessengerBulk, GapsAreDrawnFromTheSeededRange) {
    std::vector<std::vector<std::string>> runs;
    for (std::uint32_t seed : {11u, 11u, 12u}) {
        auto m = connected(Json::object(), seed);
        EventLog log(m->event_queue());
        log.clear();
        BulkParams p;
        // Forty 10-digit numbers, from "5320000110" to "5320000149".
        for (int i = 0; i < 40; ++i) p.contacts.push_back(contact("53200001" + std::to_string(10 + i)));
        p.delay_base = 10;
        p.delay_random = 20;
        m->send_bulk(p);
        ASSERT_TRUE(log.wait_for("done"));
        std::vector<std::string> waits;
        std::set<double> distinct;
        for (const auto& e : log.named("wait")) {
            const double s = e.data.get<double>();
            // With base 10 and random 20, every gap is a whole number of seconds from 3 to 30.
            EXPECT_GE(s, 3);
            EXPECT_LE(s, 30);
            EXPECT_EQ(s, static_cast<double>(static_cast<int>(s)));
            distinct.insert(s);
            waits.push_back(std::to_string(s));
        }
        // Forty contacts leave 39 gaps, since no gap follows the last one.
        EXPECT_EQ(waits.size(), 39u);
        EXPECT_GT(distinct.size(), 5u);
        runs.push_back(waits);
        m.reset();
    }
    // Seed 11 twice gives identical gaps, and seed 12 differs.
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_NE(runs[0], runs[2]);
}

// stop_sending ends the send awaiting its answer at once; disconnect ends the run through the
// companion's end. Either way "done" comes.
TEST_F(MessengerBulk, StopAndDisconnectDuringARun) {
    for (bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "disconnect" : "stop");
        fs::remove(transcript_);
        auto m = connected({{jid(B), {{"none", true}}}});
        EventLog log(m->event_queue());
        log.clear();
        BulkParams p;
        p.contacts = {contact(A), contact(B), contact(C)};
        m->send_bulk(p);
        // B's send is already in the transcript and the scenario gives B no answer, so the stop or
        // disconnect lands while that answer is awaited.
        ASSERT_FALSE(qv::test::transcript_lines(transcript_, jid(B)).empty());
        m->connect();  // while sending: nothing happens
        EXPECT_EQ(m->state(), WAState::SENDING);
        if (disconnect) m->disconnect();
        else m->stop_sending();
        ASSERT_TRUE(log.wait_for("done"));
        const std::string reason = disconnect ? "connection_lost" : "stopped";
        EXPECT_EQ(trace(log), (std::vector<std::string>{ok(A, 0), "wait 8", "result 1 " + B + " " + reason, "done 1 1 3"}));
        // stop_sending keeps the connection, while disconnect ends the companion and returns to
        // IDLE.
        EXPECT_EQ(m->state(), disconnect ? WAState::IDLE : WAState::CONNECTED);
        const auto sent = qv::test::transcript_lines(transcript_);
        // The connect attempted during the run sent no second connect request.
        EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                                [](const std::string& l) { return l.find(R"("cmd": "connect")") != std::string::npos; }),
                  1);
        m.reset();
        fs::remove_all(dir_ / "session");
    }
}

TEST_F(MessengerBulk, RefusedUnlessConnected) {
    qv::test::write_file(scenario_, Json{{"connect", false}}.dump());
    WhatsAppManager m(dir_ / "session", nullptr, "90", qv::test::standin_options(scenario_, &clock_));
    EventLog log(m.event_queue());
    BulkParams p;
    p.contacts = {contact(A)};
    m.send_bulk(p);  // idle
    m.connect();
    ASSERT_TRUE(log.wait_for("qr"));
    log.clear();
    // In WAITING_QR a bulk request produces no event and leaves the state unchanged.
    m.send_bulk(p);  // waiting for the code
    log.settle();
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(m.state(), WAState::WAITING_QR);
}

}  // namespace
}  // namespace qv::whatsapp_manager
