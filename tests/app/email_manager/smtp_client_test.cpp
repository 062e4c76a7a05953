#include <gtest/gtest.h>

#include <chrono>

#include "tests/app/email_manager/smtp_fixture.h"

namespace qv::email {
namespace {

using namespace std::chrono_literals;
using fakes::SmtpAction;
using fakes::SmtpScenario;
using fakes::SmtpStage;
using fakes::SmtpStep;

class SmtpClientTest : public testing::Test, public test::SmtpFixture {};

struct MechanismCase {
    const char* name;
    std::vector<std::string> capabilities;
    const char* expected_auth;
};

class AuthMechanism : public SmtpClientTest, public testing::WithParamInterface<MechanismCase> {};

TEST_P(AuthMechanism, PicksTheMostPreferredOfferedMechanism) {
    SmtpScenario scenario;
    scenario.capabilities = GetParam().capabilities;
    start(scenario);
    auto client = smtp_open_and_login(params(), 5s);
    ASSERT_TRUE(client->is_open());
    std::vector<std::string> auths;
    for (const auto& line : server->log())
        if (line.line.rfind("AUTH", 0) == 0) auths.push_back(line.line);
    EXPECT_EQ(auths, std::vector<std::string>{GetParam().expected_auth});
    client->quit();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AuthMechanism,
    testing::Values(MechanismCase{"all_three", {"AUTH LOGIN PLAIN CRAM-MD5"}, "AUTH CRAM-MD5"},
                    MechanismCase{"plain_over_login", {"AUTH LOGIN PLAIN"}, "AUTH PLAIN"},
                    MechanismCase{"login_only", {"AUTH LOGIN XOAUTH2"}, "AUTH LOGIN"},
                    MechanismCase{"equals_form", {"SIZE 1000", "AUTH=LOGIN"}, "AUTH LOGIN"},
                    MechanismCase{"lower_case", {"auth cram-md5"}, "AUTH CRAM-MD5"}),
    [](const testing::TestParamInfo<MechanismCase>& info) { return info.param.name; });

TEST_F(SmtpClientTest, ImplicitTlsLogsIn) {
    start();
    auto client = smtp_open_and_login(params(true), 5s);
    EXPECT_TRUE(client->is_open());
    EXPECT_EQ(count("STARTTLS"), 0);
    EXPECT_EQ(count("AUTH"), 1);
}

TEST_F(SmtpClientTest, RefusedLoginIsOneAttemptWithoutFallBack) {
    SmtpScenario scenario;
    scenario.capabilities = {"AUTH CRAM-MD5 PLAIN LOGIN"};
    scenario.password = "another";
    start(scenario);
    try {
        smtp_open_and_login(params(), 5s);
        FAIL() << "login passed";
    } catch (const SmtpError& e) {
        EXPECT_EQ(e.kind(), SmtpFailure::auth_rejected);
        EXPECT_STREQ(e.what(), "535 5.7.8 Authentication credentials invalid");
    }
    EXPECT_EQ(count("AUTH"), 1);
}

struct ConnectFailure {
    const char* name;
    std::function<void(SmtpScenario&, const fakes::TestAuthority&)> setup;
    bool implicit_tls;
    SmtpFailure kind;
    const char* cause;  // part of the failure text
};

class ConnectFailures : public SmtpClientTest, public testing::WithParamInterface<ConnectFailure> {};

// Every failure happens before the password could leave: the server never sees AUTH.
TEST_P(ConnectFailures, FailBeforeAuth) {
    SmtpScenario scenario;
    GetParam().setup(scenario, authority);
    start(scenario);
    try {
        smtp_open_and_login(params(GetParam().implicit_tls), 3s);
        FAIL() << "connected";
    } catch (const SmtpError& e) {
        EXPECT_EQ(e.kind(), GetParam().kind) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().cause), std::string::npos) << e.what();
    }
    EXPECT_EQ(count("AUTH"), 0);
}


INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailures,
    testing::Values(
        ConnectFailure{"greeting_554",
                       [](SmtpScenario& s, const fakes::TestAuthority&) { s.greeting = "554 5.7.1 No service"; },
                       false, SmtpFailure::greeting_rejected, "554 5.7.1 No service"},
        ConnectFailure{"starttls_missing", [](SmtpScenario& s, const fakes::TestAuthority&) { s.offer_starttls = false; },
                       false, SmtpFailure::connection, "STARTTLS extension not supported"},
        ConnectFailure{"starttls_454",
                       [](SmtpScenario& s, const fakes::TestAuthority&) {
                           s.script = [](const SmtpStage& st) -> std::optional<SmtpStep> {
                               if (st.verb == "STARTTLS") return SmtpStep{SmtpAction::reply, "454 4.7.0 TLS not available"};
                               return std::nullopt;
                           };
                       },
                       false, SmtpFailure::connection, "454 4.7.0"},
        ConnectFailure{"starttls_injection",
                       [](SmtpScenario& s, const fakes::TestAuthority&) {
                           s.after_starttls_reply = "250-fake.test\r\n250 AUTH PLAIN\r\n";
                       },
                       false, SmtpFailure::connection, "unexpected data after the STARTTLS reply"},
        ConnectFailure{"no_auth_offered", [](SmtpScenario& s, const fakes::TestAuthority&) { s.capabilities = {"SIZE 10"}; },
                       false, SmtpFailure::connection, "AUTH extension not supported"},
        ConnectFailure{"untrusted_starttls",
                       [](SmtpScenario& s, const fakes::TestAuthority&) {
                           s.certificate = fakes::TestAuthority().issue("IP:127.0.0.1,DNS:localhost");
                       },
                       false, SmtpFailure::connection, "TLS: "},
        ConnectFailure{"untrusted_implicit",
                       [](SmtpScenario& s, const fakes::TestAuthority&) {
                           s.certificate = fakes::TestAuthority().issue("IP:127.0.0.1,DNS:localhost");
                       },
                       true, SmtpFailure::connection, "TLS: "},
        ConnectFailure{"wrong_host_starttls",
                       [](SmtpScenario& s, const fakes::TestAuthority& a) { s.certificate = a.issue("DNS:mail.example.com"); },
                       false, SmtpFailure::connection, "host name"},
        ConnectFailure{"wrong_host_implicit",
                       [](SmtpScenario& s, const fakes::TestAuthority& a) { s.certificate = a.issue("DNS:mail.example.com"); },
                       true, SmtpFailure::connection, "host name"},
        ConnectFailure{"self_signed",
                       [](SmtpScenario& s, const fakes::TestAuthority&) {
                           s.certificate = fakes::TestAuthority::self_signed("IP:127.0.0.1,DNS:localhost");
                       },
                       true, SmtpFailure::connection, "TLS: "},
        ConnectFailure{"forged_chain_starttls",
                       [](SmtpScenario& s, const fakes::TestAuthority& a) { s.certificate = a.forge("IP:127.0.0.1,DNS:localhost"); },
                       false, SmtpFailure::connection, "TLS: "},
        ConnectFailure{"forged_chain_implicit",
                       [](SmtpScenario& s, const fakes::TestAuthority& a) { s.certificate = a.forge("IP:127.0.0.1,DNS:localhost"); },
                       true, SmtpFailure::connection, "TLS: "}),
    [](const testing::TestParamInfo<ConnectFailure>& info) { return info.param.name; });

TEST_F(SmtpClientTest, PlainTextIsRefusedBeforeAnyConnection) {
    start();
    SmtpParams p = params();
    p.use_tls = false;
    try {
        smtp_open_and_login(p, 3s);
        FAIL() << "connected";
    } catch (const SmtpError& e) {
        EXPECT_EQ(e.kind(), SmtpFailure::connection);
    }
    EXPECT_EQ(server->connections(), 0);
}

TEST_F(SmtpClientTest, DotStuffingRoundTripsAndSizeIsAnnounced) {
    start();
    auto client = smtp_open_and_login(params(), 5s);
    const std::string message = "Subject: x\r\n\r\n.leading dot\r\n..two\r\nlast line without break";
    client->send_mail("satis@ornek.com.tr", "ali@firma.com", message);
    ASSERT_TRUE(server->wait_for_messages(1, 5s));
    EXPECT_EQ(server->messages()[0].raw, message + "\r\n");
    bool size_seen = false;
    for (const auto& line : server->log())
        size_seen = size_seen || line.line == "MAIL FROM:<satis@ornek.com.tr> SIZE=" + std::to_string(message.size());
    EXPECT_TRUE(size_seen);
}

TEST_F(SmtpClientTest, LineBreakInAddressSendsNothing) {
    start();
    auto client = smtp_open_and_login(params(), 5s);
    EXPECT_THROW(client->send_mail("satis@ornek.com.tr", "a@b.co\r\nRCPT TO:<x@y.z>", "x"), SmtpError);
    EXPECT_EQ(count("MAIL"), 0);
    EXPECT_TRUE(client->is_open());
}

TEST_F(SmtpClientTest, QuitIsSentAndAnswered) {
    start();
    auto client = smtp_open_and_login(params(), 5s);
    client->quit();
    EXPECT_FALSE(client->is_open());
    EXPECT_EQ(count("QUIT"), 1);
}

}  // namespace
}  // namespace qv::email
