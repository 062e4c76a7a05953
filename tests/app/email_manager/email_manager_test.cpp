#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>

#include "app/common/crypto.h"
#include "app/common/paths.h"
#include "app/email_manager/email_manager.h"
#include "app/email_manager/mime.h"
#include "support/temp_dir.h"
#include "support/text.h"
#include "tests/app/email_manager/smtp_fixture.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using fakes::SmtpAction;
using fakes::SmtpScenario;
using fakes::SmtpStage;
using fakes::SmtpStep;

// A limit for a stuck peer, never reached by a server that answers: a loaded machine stays well inside it.
constexpr std::chrono::milliseconds kIoTimeout = 60s;

// A manual clock that also records every sleep and every look at the monotonic time, and can run a hook on
// a sleep (on the worker thread).
class RecordingClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return manual.now(); }
    std::chrono::steady_clock::time_point monotonic() const override {
        const auto t = manual.monotonic();
        std::lock_guard lock(looks_mutex);
        looks.push_back(t);
        return t;
    }
    // How many looks saw `moment` or a later time.
    std::size_t looks_since(std::chrono::steady_clock::time_point moment) const {
        std::lock_guard lock(looks_mutex);
        return static_cast<std::size_t>(std::count_if(looks.begin(), looks.end(), [&](auto t) { return t >= moment; }));
    }
    void sleep_for(std::chrono::nanoseconds d) override {
        {
            std::lock_guard lock(mutex);
            sleeps.push_back(d);
        }
        if (on_sleep) on_sleep();
        manual.advance(d);
    }
    std::size_t sleep_count() {
        std::lock_guard lock(mutex);
        return sleeps.size();
    }
    ManualClock manual;
    std::mutex mutex;
    std::vector<std::chrono::nanoseconds> sleeps;
    std::function<void()> on_sleep;
    mutable std::mutex looks_mutex;
    mutable std::vector<std::chrono::steady_clock::time_point> looks;
};

std::string counting_bytes(std::size_t n) {
    static std::atomic<unsigned> counter{0};
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(counter++ & 0xff);
    return out;
}

// A moment one thread marks and another waits for (bounded for a stuck run); shared, as the fake's thread may
// still hold it when a failed test ends.
class Moment {
public:
    void mark() {
        {
            std::lock_guard lock(mutex_);
            reached_ = true;
        }
        reached_cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        reached_cv_.wait_for(lock, 60s, [&] { return reached_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable reached_cv_;
    bool reached_ = false;
};

// A mail whose end the server holds until the test says so, then drops its connection (FIN) and refuses the
// sender's new login.
struct LostMail {
    std::shared_ptr<Moment> under_way = std::make_shared<Moment>();
    std::shared_ptr<Moment> go_on = std::make_shared<Moment>();
};

class EmailManagerTest : public testing::Test, public test::SmtpFixture {
protected:
    RecordingClock clock;
    std::unique_ptr<EmailManager> manager;
    std::vector<EmailEvent> seen;

    EmailManager& make(std::chrono::milliseconds io_timeout = kIoTimeout,
                       std::chrono::milliseconds join_bound = EmailManagerOptions{}.join_bound) {
        EmailManagerOptions options;
        options.join_bound = join_bound;
        options.clock = &clock;
        options.seed = 7;
        options.random_bytes = counting_bytes;
        options.extra_root_pems = {authority.ca_pem()};
        options.io_timeout = io_timeout;
        manager = std::make_unique<EmailManager>(std::move(options));
        return *manager;
    }

    void connect(bool implicit_tls = false) {
        const email::SmtpParams p = params(implicit_tls);
        manager->connect(p.host, p.port, p.email_addr, p.password, p.use_tls, p.use_ssl, "Örnek Satış");
    }

    // Collects events until one named `name` arrives (returned) or the time is up.
    std::optional<EmailEvent> until(const std::string& name, std::chrono::milliseconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto event = manager->wait_event(100ms);
            if (!event) continue;
            seen.push_back(*event);
            if (event->name == name) return event;
        }
        return std::nullopt;
    }

    void connected() {
        connect();
        auto event = until("connected");
        ASSERT_TRUE(event) << (seen.empty() ? "" : pyjson::dumps(seen.back().data));
        ASSERT_EQ(manager->state(), EmailState::connected);
    }

    // Connects to a server that loses the `message`-th mail of the first connection (see LostMail).
    LostMail connect_losing_mail(int message);

    std::vector<Json> results() const {
        std::vector<Json> out;
        for (const EmailEvent& e : seen)
            if (e.name == "result") out.push_back(e.data);
        return out;
    }

    // Sends three mails through a server playing `scenario`; their results once the run is done, else nothing.
    std::optional<std::vector<Json>> send_three(SmtpScenario scenario) {
        start(std::move(scenario));
        make();
        connected();
        manager->send_bulk(recipients(3), "s", "b", 3, 0);
        if (!until("done")) return std::nullopt;
        return results();
    }

    static Json recipients(int n) {
        Json list = Json::array();
        for (int i = 0; i < n; ++i)
            list.push_back({{"title", qv::test::numbered("Firma ", i)}, {"email", qv::test::numbered("r", i) + "@firma.com"}});
        return list;
    }
};

TEST_F(EmailManagerTest, ConnectReportsStatusThenConnected) {
    start();
    make();
    connected();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "status");
    EXPECT_EQ(seen[0].data, "SMTP sunucusuna bağlanılıyor…");
    EXPECT_EQ(seen[1].data, "SMTP bağlantısı: 127.0.0.1:" + std::to_string(server->plain_port()));
    EXPECT_EQ(seen[2].data, "SMTP bağlandı: satis@ornek.com.tr");
}

struct FailureText {
    const char* name;
    std::function<void(SmtpScenario&)> setup;
    bool plain_text;
    const char* prefix;
    const char* detail;
};

class ConnectFailureText : public EmailManagerTest, public testing::WithParamInterface<FailureText> {};

TEST_P(ConnectFailureText, ErrorEventCarriesTheCause) {
    SmtpScenario scenario;
    GetParam().setup(scenario);
    start(scenario);
    make();
    const email::SmtpParams p = params();
    manager->connect(p.host, p.port, p.email_addr, p.password, !GetParam().plain_text, false);
    auto error = until("error");
    ASSERT_TRUE(error);
    const std::string text = error->data.get<std::string>();
    EXPECT_EQ(text.rfind(GetParam().prefix, 0), 0u) << text;
    EXPECT_NE(text.find(GetParam().detail), std::string::npos) << text;
    EXPECT_EQ(manager->state(), EmailState::error);
    EXPECT_EQ(count("AUTH") > 0, std::string(GetParam().name) == "login_refused");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailureText,
    testing::Values(
        FailureText{"login_refused", [](SmtpScenario& s) { s.password = "other"; }, false,
                    "Kimlik doğrulama başarısız.\n\nOlası nedenler:\n- Yanlış şifre veya uygulama şifresi\n"
                    "- 2 Adımlı Doğrulama aktif değil\n- 'Daha az güvenli uygulamalar' kapalı\n\nDetay: 535",
                    "credentials invalid"},
        FailureText{"greeting_554", [](SmtpScenario& s) { s.greeting = "554 5.7.1 Go away"; }, false,
                    "SMTP sunucusuna bağlanılamadı:\n554 5.7.1 Go away", "Go away"},
        FailureText{"plain_text", [](SmtpScenario&) {}, true, "SMTP hatası:\n", "Şifrelenmemiş bağlantıda"},
        FailureText{"starttls_missing", [](SmtpScenario& s) { s.offer_starttls = false; }, false, "SMTP hatası:\n",
                    "STARTTLS"}),
    [](const testing::TestParamInfo<FailureText>& info) { return info.param.name; });

TEST_F(EmailManagerTest, HeadersAndAttachmentsOnTheWire) {
    start();
    make();
    connected();
    test::TempDir dir;
    test::write_file(dir / "teklif dosyası.pdf", "%PDF fake");
    manager->send_test("Ali <ali@firma.com>; ikinci@firma.com", "Teklif", "Merhaba\n.\nSon",
                       {(dir / "teklif dosyası.pdf").string(), (dir / "yok.pdf").string()});
    auto result = until("test_result");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->data, Json({{"email", "ikinci@firma.com"}, {"success", true}, {"reason", "Gönderildi"}}));
    ASSERT_TRUE(server->wait_for_messages(1, 5s));
    const std::string raw = server->messages()[0].raw;
    EXPECT_NE(raw.find("From: =?utf-8?b?w5ZybmVrIFNhdMSxxZ8=?= <satis@ornek.com.tr>\r\n"), std::string::npos);
    EXPECT_NE(raw.find("To: ikinci@firma.com\r\n"), std::string::npos);
    EXPECT_NE(raw.find("Subject: =?utf-8?q?Teklif?=\r\n"), std::string::npos);
    EXPECT_NE(raw.find("filename*=utf-8''teklif%20dosyas%C4%B1.pdf\r\n"), std::string::npos);
    EXPECT_EQ(raw.find("yok.pdf"), std::string::npos);
    const std::string boundary_hex = raw.substr(raw.find("boundary=\"=_qv_") + 15, 24);
    EXPECT_NE(raw.find("--=_qv_" + boundary_hex + "--\r\n"), std::string::npos);
}

TEST_F(EmailManagerTest, InvalidAddressesNeverReachTheServer) {
    start();
    make();
    connected();
    for (const char* to : {"a@b.co\r\nRCPT TO:<x@y.z>", "şule@firma.com", "no-at-sign"}) {
        manager->send_test(to, "s", "b");
        auto result = until("test_result");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->data["success"], false);
        EXPECT_EQ(result->data["reason"], "Geçersiz e-posta adresi");
    }
    EXPECT_EQ(count("MAIL"), 0);
}

struct RefusalCase {
    const char* name;
    bool pipelining;
};

class RefusalsKeepTheSession : public EmailManagerTest, public testing::WithParamInterface<RefusalCase> {};

// Recipients 0, 2, 4 and 6 are refused at MAIL, RCPT, DATA and the final dot; each next one is delivered
// on the same connection.
TEST_P(RefusalsKeepTheSession, ReasonsThenDelivery) {
    SmtpScenario scenario;
    if (GetParam().pipelining) scenario.capabilities.push_back("PIPELINING");
    scenario.script = [](const SmtpStage& s) -> std::optional<SmtpStep> {
        if (s.message == 0 && s.verb == "MAIL") return SmtpStep{SmtpAction::reply, "550 5.7.1 Sender blocked"};
        if (s.message == 2 && s.verb == "RCPT") return SmtpStep{SmtpAction::reply, "550 5.1.1 No such user"};
        if (s.message == 4 && s.verb == "DATA") return SmtpStep{SmtpAction::reply, "554 5.3.0 No data now"};
        if (s.message == 6 && s.verb == "DOT") return SmtpStep{SmtpAction::reply, "554 5.7.1 Spam detected"};
        return std::nullopt;
    };
    start(scenario);
    make();
    connected();
    manager->send_bulk(recipients(8), "Merhaba {firma}", "Gövde", 3, 0);
    auto done = until("done");
    ASSERT_TRUE(done);
    const std::vector<Json> r = results();
    ASSERT_EQ(r.size(), 8u);
    const std::vector<std::string> expected = {"Gönderici reddedildi (gönderim sınırı olabilir)", "Gönderildi",
                                               "Alıcı reddedildi", "Gönderildi",
                                               "Veri hatası: 554 5.3.0 No data now", "Gönderildi",
                                               "Veri hatası: 554 5.7.1 Spam detected", "Gönderildi"};
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i]["reason"], expected[i]) << i;
    EXPECT_EQ(done->data, Json({{"sent", 4}, {"failed", 4}, {"total", 8}}));
    EXPECT_EQ(server->connections(), 1);
    EXPECT_EQ(count("RSET"), 3);
    EXPECT_EQ(manager->state(), EmailState::connected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalsKeepTheSession,
                         testing::Values(RefusalCase{"plain", false}, RefusalCase{"pipelining", true}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// One server step under a name, for the cases where a single answer of the server varies.
struct StepCase {
    const char* name;
    SmtpStep step;
};

class RefusedReset : public EmailManagerTest, public testing::WithParamInterface<StepCase> {};

// A server that refuses the RSET after a refused sender keeps its half-open transaction and answers every
// later MAIL on that connection with "nested MAIL": the next mail must go out on a new connection.
TEST_P(RefusedReset, ClosesAndTheNextMailReconnectsOnce) {
    SmtpScenario scenario;
    const SmtpStep step = GetParam().step;
    scenario.script = [step](const SmtpStage& s) -> std::optional<SmtpStep> {
        if (s.connection == 0 && s.message == 0 && s.verb == "MAIL")
            return SmtpStep{SmtpAction::reply, "451 4.7.1 Try later"};
        if (s.connection == 0 && s.verb == "RSET") return step;
        if (s.connection == 0 && s.message >= 1 && s.verb == "MAIL")
            return SmtpStep{SmtpAction::reply, "503 5.5.1 Error: nested MAIL command"};
        return std::nullopt;
    };
    const auto sent = send_three(scenario);
    ASSERT_TRUE(sent);
    const std::vector<Json>& r = *sent;
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]["reason"], "Gönderici reddedildi (gönderim sınırı olabilir)");
    EXPECT_EQ(r[1]["reason"], "Gönderildi (yeniden bağlantı)");
    EXPECT_EQ(r[2]["reason"], "Gönderildi");
    EXPECT_EQ(server->connections(), 2);
    EXPECT_EQ(server->messages().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedReset,
    testing::Values(StepCase{"refused_502", {SmtpAction::reply, "502 5.5.2 Command not recognized"}},
                    StepCase{"temporary_451", {SmtpAction::reply, "451 4.3.0 Local error"}}),
    [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

class ServerDrops : public EmailManagerTest, public testing::WithParamInterface<StepCase> {};

TEST_P(ServerDrops, NextMailReconnectsOnce) {
    SmtpScenario scenario;
    const SmtpStep step = GetParam().step;
    scenario.script = [step](const SmtpStage& s) -> std::optional<SmtpStep> {
        if (s.connection == 0 && s.message == 1 && s.verb == "MAIL") return step;
        return std::nullopt;
    };
    const auto sent = send_three(scenario);
    ASSERT_TRUE(sent);
    const std::vector<Json>& r = *sent;
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]["reason"], "Gönderildi");
    EXPECT_EQ(r[1]["reason"], "Gönderildi (yeniden bağlantı)");
    EXPECT_EQ(r[2]["reason"], "Gönderildi");
    EXPECT_EQ(server->connections(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerDrops,
    testing::Values(StepCase{"fin", {SmtpAction::fin}}, StepCase{"rst", {SmtpAction::rst}},
                    StepCase{"close_notify", {SmtpAction::close_notify}},
                    StepCase{"reply_421", {SmtpAction::reply, "421 4.3.2 Shutting down", {}, true}}),
    [](const testing::TestParamInfo<StepCase>& info) { return info.param.name; });

struct StallCase {
    const char* name;
    SmtpStep step;
    const char* reason;
    // Short only where the late reply must outlast it.
    std::chrono::milliseconds io_timeout = kIoTimeout;
    bool late = false;  // the reply is held until the sender has given up on it and connected anew
};

class StalledReplies : public EmailManagerTest, public testing::WithParamInterface<StallCase> {};

// The mail under way fails; the late or broken reply is never read as the answer to the next mail.
TEST_P(StalledReplies, CloseThenReconnectForTheNextMail) {
    SmtpScenario scenario;
    SmtpStep step = GetParam().step;
    const auto reconnected = std::make_shared<Moment>();
    if (GetParam().late) step.hold = [reconnected] { reconnected->wait(); };
    scenario.script = [step, reconnected](const SmtpStage& s) -> std::optional<SmtpStep> {
        if (s.connection == 1 && s.verb == "GREETING") reconnected->mark();
        if (s.connection == 0 && s.message == 0 && s.verb == "DOT") return step;
        return std::nullopt;
    };
    start(scenario);
    make(GetParam().io_timeout);
    connected();
    manager->send_bulk(recipients(2), "s", "b", 3, 0);
    ASSERT_TRUE(until("done"));
    const std::vector<Json> r = results();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["success"], false);
    EXPECT_EQ(r[0]["reason"], GetParam().reason);
    EXPECT_EQ(r[1]["reason"], "Gönderildi (yeniden bağlantı)");
    EXPECT_EQ(server->connections(), 2);
    const auto messages = server->messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[1].connection, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledReplies,
    testing::Values(StallCase{"time_out", {SmtpAction::reply, "250 2.0.0 late"}, "Sunucu zamanında yanıt vermedi.", 1s,
                              true},
                    StallCase{"not_three_digits", {SmtpAction::reply, "OK queued"}, "Sunucunun yanıtı okunamadı."},
                    StallCase{"over_4_kib", {SmtpAction::reply, "250 " + std::string(5000, 'x')},
                              "Sunucunun yanıt satırı çok uzun."}),
    [](const testing::TestParamInfo<StallCase>& info) { return info.param.name; });

// How a run was left while its second mail was under way.
struct LostRunCase {
    const char* name;
    bool stop;
    bool disconnect;
    std::vector<std::string> ends;  // the run's events from the first result on
    EmailState state;               // once the worker has ended
};

void PrintTo(const LostRunCase& c, std::ostream* out) { *out << c.name; }

LostMail EmailManagerTest::connect_losing_mail(int message) {
    LostMail lost;
    SmtpScenario scenario;
    scenario.script = [lost, message](const SmtpStage& s) -> std::optional<SmtpStep> {
        if (s.connection == 0 && s.message == message && s.verb == "DOT") {
            SmtpStep step{SmtpAction::fin};
            step.hold = [lost] {
                lost.under_way->mark();
                lost.go_on->wait();
            };
            return step;
        }
        if (s.connection == 1 && s.verb == "AUTH") return SmtpStep{SmtpAction::reply, "535 5.7.8 Locked"};
        return std::nullopt;
    };
    start(scenario);
    make();
    connected();
    return lost;
}

class LostConnection : public EmailManagerTest, public testing::WithParamInterface<LostRunCase> {};

// The second mail's connection drops at its end and the new login is refused. That mail reports it, and the
// run ends exactly once: as a stopped run when it was stopped or disconnected, else with the error that ends
// the worker. A connection that is gone ends the worker also after a stopped run, unless the user disconnected.
TEST_P(LostConnection, TheRunEndsOnceWhateverEndedIt) {
    const LostMail lost = connect_losing_mail(1);
    manager->send_bulk(recipients(4), "s", "b", 3, 0);
    lost.under_way->wait();
    if (GetParam().stop) manager->stop_sending();
    if (GetParam().disconnect) manager->disconnect();
    lost.go_on->mark();
    ASSERT_TRUE(until(GetParam().ends.back()));
    until("any later event", 1500ms);  // a second end would come at once

    std::vector<std::string> ends;
    for (const EmailEvent& e : seen)
        if (e.name == "result" || e.name == "done" || e.name == "error") ends.push_back(e.name);
    EXPECT_EQ(ends, GetParam().ends);
    const std::vector<Json> r = results();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]["reason"], "Gönderildi");
    EXPECT_EQ(r[1]["success"], false);
    EXPECT_EQ(r[1]["reason"].get<std::string>().rfind("Bağlantı koptu: ", 0), 0u) << r[1]["reason"];
    EXPECT_NE(r[1]["reason"].get<std::string>().find("535"), std::string::npos) << "the refusal is the cause";
    for (const EmailEvent& e : seen) {
        if (e.name == "done") {
            EXPECT_EQ(e.data, (Json{{"sent", 1}, {"failed", 1}, {"total", 4}}));
        }
        if (e.name == "error") {
            EXPECT_EQ(e.data.get<std::string>().rfind("Kimlik doğrulama başarısız.", 0), 0u) << e.data;
        }
    }
    EXPECT_EQ(manager->state(), GetParam().state);
    EXPECT_EQ(count("MAIL"), 2) << "no mail after the connection is gone";
    EXPECT_EQ(server->connections(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LostConnection,
    testing::Values(LostRunCase{"no_stop", false, false, {"result", "result", "error"}, EmailState::error},
                    LostRunCase{"stop", true, false, {"result", "result", "done", "error"}, EmailState::error},
                    LostRunCase{"disconnect", false, true, {"result", "result", "done"}, EmailState::idle},
                    LostRunCase{"stop_then_disconnect", true, true, {"result", "result", "done"}, EmailState::idle}),
    [](const testing::TestParamInfo<LostRunCase>& info) { return info.param.name; });

// How a bulk run queued behind a test mail was left while that mail was under way.
struct QueuedRunCase {
    const char* name;
    bool stop;
    bool disconnect;
    std::vector<std::string> events;  // every event from the test's result on
    EmailState state;                 // once the worker has ended
};

void PrintTo(const QueuedRunCase& c, std::ostream* out) { *out << c.name; }

class RunBehindATestMail : public EmailManagerTest, public testing::WithParamInterface<QueuedRunCase> {};

// The test mail's connection drops at its end and the new login is refused. The run that waited behind it never
// sends and still ends exactly once, from its own connection: as a stopped run (none sent) when it was stopped or
// disconnected, else through the error that ends the worker.
TEST_P(RunBehindATestMail, EndsOnceFromItsConnectionWithoutSending) {
    const LostMail lost = connect_losing_mail(0);
    const std::uint64_t own = manager->connection();
    manager->send_test("deneme@ornek.com.tr", "s", "b");
    lost.under_way->wait();
    manager->send_bulk(recipients(3), "s", "b", 3, 0);
    ASSERT_EQ(manager->state(), EmailState::sending);
    if (GetParam().stop) manager->stop_sending();
    if (GetParam().disconnect) manager->disconnect();
    lost.go_on->mark();
    ASSERT_TRUE(until(GetParam().events.back()));
    until("any later event", 1500ms);  // a second end would come at once

    std::vector<std::string> events;
    bool after_test = false;
    for (const EmailEvent& e : seen) {
        EXPECT_EQ(e.connection, own) << e.name;
        after_test = after_test || e.name == "test_result";
        if (after_test) events.push_back(e.name);
        if (e.name == "test_result") {
            EXPECT_EQ(e.data["success"], false);
            EXPECT_NE(e.data["reason"].get<std::string>().find("535"), std::string::npos) << e.data;
        }
        if (e.name == "done") {
            EXPECT_EQ(e.data, (Json{{"sent", 0}, {"failed", 0}, {"total", 3}}));
        }
    }
    EXPECT_EQ(events, GetParam().events);
    EXPECT_EQ(manager->state(), GetParam().state);
    EXPECT_EQ(count("MAIL"), 1) << "only the test mail";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RunBehindATestMail,
    testing::Values(QueuedRunCase{"no_stop", false, false, {"test_result", "error"}, EmailState::error},
                    QueuedRunCase{"stop", true, false, {"test_result", "done", "error"}, EmailState::error},
                    QueuedRunCase{"disconnect", false, true, {"test_result", "done"}, EmailState::idle},
                    QueuedRunCase{"stop_then_disconnect", true, true, {"test_result", "done"}, EmailState::idle}),
    [](const testing::TestParamInfo<QueuedRunCase>& info) { return info.param.name; });

// Each connection's events name it, also those the caller's thread emits, and a disconnected connection keeps
// its number until the next connect.
TEST_F(EmailManagerTest, EveryEventNamesItsConnection) {
    start();
    make();
    EXPECT_EQ(manager->connection(), 0u);
    connected();
    manager->disconnect();
    ASSERT_TRUE(until("disconnected"));
    EXPECT_EQ(manager->connection(), 1u);
    connected();
    EXPECT_EQ(manager->connection(), 2u);
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const EmailEvent& e : seen) got.emplace_back(e.name, e.connection);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"status", 1}, {"status", 1}, {"connected", 1}, {"disconnected", 1},
                       {"status", 2}, {"status", 2}, {"connected", 2}}));
}

TEST_F(EmailManagerTest, BulkFromStartIndex) {
    start();
    make();
    connected();
    manager->send_bulk(recipients(10), "s", "b", 3, 0, 3);
    auto done = until("done");
    ASSERT_TRUE(done);
    const std::vector<Json> r = results();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[0]["index"], 3);
    EXPECT_EQ(r[0]["total"], 10);
    EXPECT_EQ(r[0]["name"], "Firma 3");
    EXPECT_EQ(r[0]["sent"].get<int>() + r[0]["failed"].get<int>(), 1);
    EXPECT_EQ(done->data, Json({{"sent", 7}, {"failed", 0}, {"total", 10}}));
    EXPECT_EQ(count("MAIL"), 7);
}

TEST_F(EmailManagerTest, PacingWaitsBetweenMailsOnlyAndSkipsMissingAddresses) {
    start();
    make();
    connected();
    Json list = recipients(3);
    list.insert(list.begin() + 1, Json{{"firma", "Adressiz"}, {"email", "yok"}});
    manager->send_bulk(list, "s", "b", 5, 0);
    ASSERT_TRUE(until("done"));
    // 4 recipients; the one without an address gets no wait, the last neither: two waits of 5 s.
    EXPECT_EQ(clock.sleep_count(), 10u);
    for (auto d : clock.sleeps) EXPECT_EQ(d, std::chrono::nanoseconds(1s));
    const std::vector<Json> r = results();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[1], Json({{"index", 1}, {"total", 4}, {"email", "—"}, {"name", "Adressiz"}, {"success", false},
                          {"reason", "E-posta adresi yok"}, {"sent", 1}, {"failed", 1}}));
}

TEST(EmailDelay, SeededDrawsSpreadAroundTheBaseWithThreeMostOften) {
    std::mt19937_64 engine(42);
    std::map<int, int> counts;
    for (int i = 0; i < 20000; ++i) ++counts[email::detail::draw_delay(engine, 4, 5)];
    EXPECT_EQ(counts.begin()->first, 3);
    EXPECT_EQ(counts.rbegin()->first, 9);
    for (const auto& [delay, n] : counts)
        if (delay != 3) {
            EXPECT_GT(counts[3], n) << delay;
        }
    EXPECT_EQ(email::detail::draw_delay(engine, 7, 0), 7);
    EXPECT_EQ(email::detail::draw_delay(engine, 1, 0), 3);
}

TEST_F(EmailManagerTest, StopDuringTheDelayEndsWithinOneStep) {
    start();
    make();
    connected();
    clock.on_sleep = [this] {
        if (clock.sleep_count() == 2) manager->stop_sending();
    };
    manager->send_bulk(recipients(5), "s", "b", 10, 0);
    auto done = until("done");
    ASSERT_TRUE(done);
    EXPECT_EQ(clock.sleep_count(), 2u);
    EXPECT_EQ(done->data, Json({{"sent", 1}, {"failed", 0}, {"total", 5}}));
    EXPECT_EQ(manager->state(), EmailState::connected);
    // A stop after the run has ended changes nothing.
    manager->stop_sending();
    EXPECT_EQ(manager->state(), EmailState::connected);
}

TEST_F(EmailManagerTest, NoopEveryFiftyMailsAndWhenIdle) {
    start({}, &clock.manual);  // the server's stamps follow the same time without counting as the sender's looks
    make();
    connected();
    manager->send_bulk(recipients(52), "s", "b", 3, 0);
    ASSERT_TRUE(until("done", 60s));
    std::vector<std::string> verbs = server->verbs();
    int mails = 0;
    std::vector<int> noop_after;
    for (const std::string& v : verbs) {
        if (v == "MAIL") ++mails;
        if (v == "NOOP") noop_after.push_back(mails);
    }
    EXPECT_EQ(noop_after, std::vector<int>{50});

    // Idle: one NOOP once 30 s have passed since the connection was last used, not before.
    const std::size_t before = static_cast<std::size_t>(count("NOOP"));
    const auto noops_reach = [&](std::size_t n) {
        for (int i = 0; i < 3000 && static_cast<std::size_t>(count("NOOP")) < n; ++i) std::this_thread::sleep_for(10ms);
        return static_cast<std::size_t>(count("NOOP")) >= n;
    };
    clock.manual.advance(29s);
    // The idle sender has looked at the 29 s twice: the first look decides, and the second comes only after a
    // NOOP of the first, had there been one, was answered.
    const auto at_29s = clock.manual.monotonic();
    for (int i = 0; i < 6000 && clock.looks_since(at_29s) < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(clock.looks_since(at_29s), 2u) << "the idle sender never looked at the time";
    EXPECT_EQ(static_cast<std::size_t>(count("NOOP")), before) << "a NOOP before 30 s of idleness";
    clock.manual.advance(2s);
    const auto at_31s = clock.manual.monotonic();
    EXPECT_TRUE(noops_reach(before + 1));
    EXPECT_EQ(static_cast<std::size_t>(count("NOOP")), before + 1);
    // The sender has taken the NOOP's answer (its next look comes after it) before the clock moves on: the
    // idle time then counts from the NOOP, not from a later moment.
    for (int i = 0; i < 6000 && clock.looks_since(at_31s) < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(clock.looks_since(at_31s), 2u);
    clock.manual.advance(31s);
    EXPECT_TRUE(noops_reach(before + 2));
    const auto log = server->log();
    std::vector<std::chrono::steady_clock::time_point> noops;
    for (const auto& line : log)
        if (line.line == "NOOP") noops.push_back(line.at);
    ASSERT_EQ(noops.size(), before + 2);
    EXPECT_GE(noops[noops.size() - 1] - noops[noops.size() - 2], 30s);
}

TEST_F(EmailManagerTest, DisconnectDuringARunKeepsIdle) {
    start();
    make();
    connected();
    clock.on_sleep = [this] {
        if (clock.sleep_count() == 1) manager->disconnect();
    };
    manager->send_bulk(recipients(3), "s", "b", 3, 0);
    ASSERT_TRUE(until("done"));
    std::vector<std::string> names;
    for (const EmailEvent& e : seen) names.push_back(e.name);
    const auto disconnected = std::find(names.begin(), names.end(), "disconnected");
    ASSERT_NE(disconnected, names.end());
    EXPECT_LT(disconnected - names.begin(), static_cast<long>(names.size()) - 1);
    EXPECT_EQ(manager->state(), EmailState::idle);
}

TEST_F(EmailManagerTest, CallsInTheWrongStateAreIgnored) {
    start();
    make();
    manager->send_bulk(recipients(1), "s", "b");
    manager->send_test("a@b.co", "s", "b");
    manager->stop_sending();
    EXPECT_FALSE(manager->wait_event(300ms));
    EXPECT_EQ(manager->state(), EmailState::idle);
}

// Only an idle or failed sender takes a connect. While a connection comes up, is up or sends, another connect
// is refused and says so: the connection under way is the one that comes up and sends, and nothing else reaches
// the server.
TEST_F(EmailManagerTest, ConnectTellsWhetherItTookTheRequest) {
    const auto login = std::make_shared<Moment>(), login_go = std::make_shared<Moment>();
    const auto mail = std::make_shared<Moment>(), mail_go = std::make_shared<Moment>();
    SmtpScenario scenario;
    scenario.script = [login, login_go, mail, mail_go](const SmtpStage& s) -> std::optional<SmtpStep> {
        if (s.verb == "AUTH" && s.connection == 0) {
            SmtpStep step{SmtpAction::reply, "235 2.7.0 Authentication successful"};
            step.hold = [login, login_go] {
                login->mark();
                login_go->wait();
            };
            return step;
        }
        if (s.verb == "DOT" && s.message == 0) {
            SmtpStep step{SmtpAction::reply, "250 2.0.0 Ok: queued"};
            step.hold = [mail, mail_go] {
                mail->mark();
                mail_go->wait();
            };
            return step;
        }
        return std::nullopt;
    };
    start(scenario);
    make();
    const email::SmtpParams p = params();
    const auto connect_with = [&](const std::string& password) {
        return manager->connect(p.host, p.port, p.email_addr, password, p.use_tls, p.use_ssl);
    };

    EXPECT_TRUE(connect_with(p.password)) << "idle";
    login->wait();
    EXPECT_FALSE(connect_with("yanlış")) << "while the login is under way";
    login_go->mark();
    ASSERT_TRUE(until("connected"));
    EXPECT_FALSE(connect_with("yanlış")) << "while connected";
    manager->send_bulk(recipients(1), "s", "b", 3, 0);
    mail->wait();
    EXPECT_FALSE(connect_with("yanlış")) << "while sending";
    mail_go->mark();
    ASSERT_TRUE(until("done"));
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0]["success"], true);
    EXPECT_EQ(manager->state(), EmailState::connected);
    EXPECT_EQ(server->connections(), 1) << "the refused connects never reached the server";
    for (const EmailEvent& e : seen) EXPECT_EQ(e.connection, 1u) << e.name;

    // A failed connection makes way for the next one.
    manager->disconnect();
    EXPECT_TRUE(connect_with("yanlış")) << "idle again";
    ASSERT_TRUE(until("error"));
    EXPECT_TRUE(connect_with(p.password)) << "after a failure";
    ASSERT_TRUE(until("connected"));
    EXPECT_EQ(manager->state(), EmailState::connected);
    EXPECT_EQ(server->connections(), 3);
}

TEST_F(EmailManagerTest, DisconnectDuringConnectingWins) {
    // The first greeting waits for the disconnect, so the login cannot end before it.
    const auto disconnected = std::make_shared<Moment>();
    SmtpScenario scenario;
    scenario.script = [disconnected](const SmtpStage& s) -> std::optional<SmtpStep> {
        if (s.verb != "GREETING") return std::nullopt;
        SmtpStep slow{SmtpAction::reply, "220 slow.test ESMTP", 600ms};
        if (s.connection == 0) slow.hold = [disconnected] { disconnected->wait(); };
        return slow;
    };
    start(scenario);
    make();
    connect();
    manager->disconnect();
    disconnected->mark();
    EXPECT_EQ(manager->state(), EmailState::idle);
    EXPECT_FALSE(until("connected", 2500ms));
    EXPECT_EQ(manager->state(), EmailState::idle);
    // A new connection is not ended by the old one's quit.
    connected();
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(manager->state(), EmailState::connected);
}

TEST_F(EmailManagerTest, RecipientThatIsNotAMapEndsTheWorker) {
    start();
    make();
    connected();
    manager->send_bulk(Json::array({Json{{"email", "a@firma.com"}}, 42}), "s", "b", 3, 0);
    auto error = until("error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->data.get<std::string>().rfind("SMTP hatası:\n", 0), 0u);
    EXPECT_EQ(manager->state(), EmailState::error);
    EXPECT_EQ(results().size(), 1u);
    for (const EmailEvent& e : seen) EXPECT_NE(e.name, "done");
}

TEST_F(EmailManagerTest, DestructorEndsAWorkerStuckOnASilentServer) {
    // The server never greets and neither the read time-out nor the destructor's join bound would end the
    // wait within the test: the destructor returns only when it ended the worker itself.
    std::atomic<bool> greeting_due{false};
    SmtpScenario scenario;
    scenario.script = [&](const SmtpStage& s) -> std::optional<SmtpStep> {
        if (s.verb != "GREETING") return std::nullopt;
        greeting_due = true;
        return SmtpStep{SmtpAction::silence};
    };
    start(scenario);
    make(1h, 1h);
    connect();
    for (int i = 0; i < 6000 && !greeting_due; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(greeting_due) << "the worker never reached the server";
    std::promise<void> ended;
    std::thread destroying([&] {
        manager.reset();
        ended.set_value();
    });
    const bool joined = ended.get_future().wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(joined) << "the destructor did not end the worker waiting for the greeting";
    if (!joined) server.reset();  // the closed connection ends the worker, so the test can end
    destroying.join();
}

TEST_F(EmailManagerTest, PasswordNeverInEventsOrLogs) {
    SmtpScenario scenario;
    scenario.capabilities = {"AUTH PLAIN"};
    scenario.script = [](const SmtpStage& s) -> std::optional<SmtpStep> {
        if (s.connection == 1 && s.verb == "AUTH") return SmtpStep{SmtpAction::reply, "535 5.7.8 Bad"};
        if (s.connection == 0 && s.message == 0 && s.verb == "DOT") return SmtpStep{SmtpAction::fin};
        return std::nullopt;
    };
    start(scenario);
    make();
    connected();
    manager->send_bulk(recipients(2), "s", "b", 3, 0);
    ASSERT_TRUE(until("error"));
    const std::string password = "Gizli-Parola-42";
    const std::vector<std::string> secrets = {
        password, crypto::base64_encode(password),
        crypto::base64_encode(std::string("\0satis@ornek.com.tr\0", 20) + password)};
    std::string everything;
    for (const EmailEvent& e : seen) everything += pyjson::dumps(e.data) + "\n";
    for (const auto& line : server->log()) everything += line.line + "\n";
    if (std::filesystem::exists(paths::qv_appdata()))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(paths::qv_appdata()))
            if (entry.is_regular_file()) everything += test::read_file(entry.path());
    for (const std::string& secret : secrets) EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace qv
