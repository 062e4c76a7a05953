/*
 * Drives the SMTP client against a fake server from SmtpFixture. Each test shapes an SmtpScenario,
 * starts the server, calls smtp_open_and_login and then reads the server's command log through
 * count or server->log(). Parameterised tables cover the choice of login mechanism, failures while
 * connecting, and the certificate host-name rule under both STARTTLS and implicit TLS. Single
 * tests cover a refused login, shortening of failure text, refusal of plain text, dot-stuffing
 * with SIZE, a line break in an address, and QUIT. Many assertions require that no AUTH line
 * reaches the server when the connection fails, so the password is sent only after the TLS and
 * host checks pass.
 */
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

// A limit for a stuck peer, never reached by these tests' servers: every case is answered.
constexpr auto kBound = 60s;

// The fixed front of the untrusted-issuer failure text. The open parenthesis marks where the TLS
// library's own reason begins, and the cases match on this prefix alone.
constexpr const char* kUntrusted = "Sunucunun sertifikası güvenilir bir sertifika kuruluşuna bağlanamadı. (";

struct MechanismCase {
    const char* name;
    std::vector<std::string> capabilities;
    const char* expected_auth;
};

class AuthMechanism : public SmtpClientTest, public testing::WithParamInterface<MechanismCase> {};

// The cases give the order of preference CRAM-MD5, then PLAIN, then LOGIN. Mechanisms outside
// these three, such as XOAUTH2, are passed over, and the AUTH= capability form and lower-case
// keywords are both read. Exactly one AUTH line must appear, so the client makes one attempt only.
TEST_P(AuthMechanism, PicksTheMostPreferredOfferedMechanism) {
    SmtpScenario scenario;
    scenario.capabilities = GetParam().capabilities;
    start(scenario);
    auto client = smtp_open_and_login(params(), kBound);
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
    // params(true) asks for implicit TLS, so the session is encrypted from the start and STARTTLS
    // is never sent.
    auto client = smtp_open_and_login(params(true), kBound);
    EXPECT_TRUE(client->is_open());
    EXPECT_EQ(count("STARTTLS"), 0);
    EXPECT_EQ(count("AUTH"), 1);
}

TEST_F(SmtpClientTest, RefusedLoginIsOneAttemptWithoutFallBack) {
    SmtpScenario scenario;
    scenario.capabilities = {"AUTH CRAM-MD5 PLAIN LOGIN"};
    // The server expects another password than the one params() supplies, so it answers AUTH with
    // 535.
    scenario.password = "another";
    start(scenario);
    try {
        smtp_open_and_login(params(), kBound);
        FAIL() << "login passed";
    } catch (const SmtpError& e) {
        EXPECT_EQ(e.kind(), SmtpFailure::auth_rejected);
        // The server's reply line becomes the failure text unchanged, and the count below shows
        // that PLAIN and LOGIN are not tried after CRAM-MD5 is refused, although the server offers
        // them.
        EXPECT_STREQ(e.what(), "535 5.7.8 Authentication credentials invalid");
    }
    EXPECT_EQ(count("AUTH"), 1);
}

struct ConnectFailure {
    const char* name;
    // The fixture's authority is handed in so a case can issue a certificate the client trusts;
    // cases that need an untrusted chain ignore it and build a fresh authority.
    std::function<void(SmtpScenario&, const fakes::TestAuthority&)> setup;
    bool implicit_tls;
    SmtpFailure kind;
    const char* cause;  // part of the failure text
};

class ConnectFailures : public SmtpClientTest, public testing::WithParamInterface<ConnectFailure> {};

// Every failure happens before the password could leave: the server never sees AUTH.
TEST_P(ConnectFailures, FailBeforeAuth) {
    SmtpScenario scenario;
    // The case edits the scenario before start, because the server reads it when it starts.
    GetParam().setup(scenario, authority);
    start(scenario);
    try {
        smtp_open_and_login(params(GetParam().implicit_tls), kBound);
        FAIL() << "connected";
    } catch (const SmtpError& e) {
        EXPECT_EQ(e.kind(), GetParam().kind) << e.what();
        EXPECT_NE(std::string(e.what()).find(GetParam().cause), std::string::npos) << e.what();
    }
    EXPECT_EQ(count("AUTH"), 0);
}


// A refused greeting has a kind of its own, while every other failure here is a connection
// failure. The implicit-TLS cases prove that the certificate checks do not depend on STARTTLS.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectFailures,
    testing::Values(
        ConnectFailure{"greeting_554",
                       [](SmtpScenario& s, const fakes::TestAuthority&) { s.greeting = "554 5.7.1 No service"; },
                       false, SmtpFailure::greeting_rejected, "554 5.7.1 No service"},
        ConnectFailure{"starttls_missing", [](SmtpScenario& s, const fakes::TestAuthority&) { s.offer_starttls = false; },
                       false, SmtpFailure::connection, "Sunucu şifreli bağlantı (STARTTLS) sunmuyor."},
        ConnectFailure{"starttls_454",
                       [](SmtpScenario& s, const fakes::TestAuthority&) {
                           // The script is asked at each stage: a reply overrides the default for
                           // that command, and nullopt keeps the server's normal answer.
                           s.script = [](const SmtpStage& st) -> std::optional<SmtpStep> {
                               if (st.verb == "STARTTLS") return SmtpStep{SmtpAction::reply, "454 4.7.0 TLS not available"};
                               return std::nullopt;
                           };
                       },
                       false, SmtpFailure::connection, "454 4.7.0"},
        ConnectFailure{"starttls_injection",
                       [](SmtpScenario& s, const fakes::TestAuthority&) {
                           // The server appends capability lines right after its STARTTLS reply,
                           // before the handshake. The client must refuse such data rather than
                           // carry it into the encrypted session, where it would be read as a
                           // trusted answer.
                           s.after_starttls_reply = "250-fake.test\r\n250 AUTH PLAIN\r\n";
                       },
                       false, SmtpFailure::connection, "Sunucu şifrelemeden önce beklenmeyen veri gönderdi."},
        ConnectFailure{"no_auth_offered", [](SmtpScenario& s, const fakes::TestAuthority&) { s.capabilities = {"SIZE 10"}; },
                       false, SmtpFailure::connection, "Sunucu kimlik doğrulama (AUTH) sunmuyor."},
        ConnectFailure{"untrusted_starttls",
                       [](SmtpScenario& s, const fakes::TestAuthority&) {
                           // A fresh authority the client was never given signs this certificate,
                           // so the chain is untrusted even though the names match.
                           s.certificate = fakes::TestAuthority().issue("IP:127.0.0.1,DNS:localhost");
                       },
                       false, SmtpFailure::connection, kUntrusted},
        ConnectFailure{"untrusted_implicit",
                       [](SmtpScenario& s, const fakes::TestAuthority&) {
                           s.certificate = fakes::TestAuthority().issue("IP:127.0.0.1,DNS:localhost");
                       },
                       true, SmtpFailure::connection, kUntrusted},
        ConnectFailure{"wrong_host_starttls",
                       [](SmtpScenario& s, const fakes::TestAuthority& a) { s.certificate = a.issue("DNS:mail.example.com"); },
                       false, SmtpFailure::connection, "Sunucunun sertifikası bu sunucu adına verilmemiş. ("},
        ConnectFailure{"wrong_host_implicit",
                       [](SmtpScenario& s, const fakes::TestAuthority& a) { s.certificate = a.issue("DNS:mail.example.com"); },
                       true, SmtpFailure::connection, "Sunucunun sertifikası bu sunucu adına verilmemiş. ("},
        ConnectFailure{"self_signed",
                       [](SmtpScenario& s, const fakes::TestAuthority&) {
                           // A self-signed certificate has no issuer the client knows, so it fails
                           // like an unknown authority.
                           s.certificate = fakes::TestAuthority::self_signed("IP:127.0.0.1,DNS:localhost");
                       },
                       true, SmtpFailure::connection, kUntrusted},
        ConnectFailure{"forged_chain_starttls",
                       [](SmtpScenario& s, const fakes::TestAuthority& a) { s.certificate = a.forge("IP:127.0.0.1,DNS:localhost"); },
                       false, SmtpFailure::connection, kUntrusted},
        ConnectFailure{"forged_chain_implicit",
                       [](SmtpScenario& s, const fakes::TestAuthority& a) { s.certificate = a.forge("IP:127.0.0.1,DNS:localhost"); },
                       true, SmtpFailure::connection, kUntrusted}),
    [](const testing::TestParamInfo<ConnectFailure>& info) { return info.param.name; });

struct HostCase {
    const char* name;
    const char* san;  // empty: the certificate lists no names
    const char* common_name;
    const char* host;
    bool accepted;
};

class HostCheck : public SmtpClientTest, public testing::WithParamInterface<std::tuple<HostCase, bool>> {};

// A certificate that lists its hosts is judged by that list alone; its common name counts only when it lists
// none. A refusal comes after the handshake and before the password could leave.
TEST_P(HostCheck, NamesListedInTheCertificateDecide) {
    const auto& [c, implicit_tls] = GetParam();
    SmtpScenario scenario;
    // The certificate is issued by the trusted authority, so only the names in it can cause a
    // refusal.
    scenario.certificate = authority.issue(c.san, c.common_name);
    start(scenario);
    SmtpParams p = params(implicit_tls);
    p.host = c.host;
    // The host to verify and the address to dial are separate, so the name check runs against the
    // loopback server whatever name the case uses, without any DNS lookup.
    p.connect_address = "127.0.0.1";  // the fake, under whatever name the case gives it
    try {
        auto client = smtp_open_and_login(p, kBound);
        EXPECT_TRUE(c.accepted) << "logged in";
        EXPECT_EQ(count("AUTH"), 1);
    } catch (const SmtpError& e) {
        EXPECT_FALSE(c.accepted) << e.what();
        EXPECT_EQ(e.kind(), SmtpFailure::connection);
        // The refusal names the host as the user typed it, not its xn-- form.
        EXPECT_STREQ(e.what(), (std::string("Sunucunun sertifikası ") + c.host + " adına verilmemiş.").c_str());
        EXPECT_EQ(count("AUTH"), 0);
        // Under STARTTLS the first EHLO comes before the handshake, and the refusal stops the
        // second; under implicit TLS the handshake comes first, so no EHLO is sent.
        EXPECT_EQ(count("EHLO"), implicit_tls ? 0 : 1);
    }
}

// Combine runs each of the 8 host cases in both TLS modes, 16 tests in all, and the name generator
// adds _implicit or _starttls.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostCheck,
    testing::Combine(
        testing::Values(HostCase{"san_other_host_cn_host", "DNS:mail.example.com", "localhost", "localhost", false},
                        HostCase{"san_ip_only_cn_host", "IP:127.0.0.1", "localhost", "localhost", false},
                        HostCase{"san_host_cn_other", "DNS:mail.example.com,DNS:localhost", "mail.example.com",
                                 "localhost", true},
                        HostCase{"no_san_cn_host", "", "localhost", "localhost", true},
                        HostCase{"ip_in_san", "DNS:mail.example.com,IP:127.0.0.1", "mail.example.com", "127.0.0.1",
                                 true},
                        HostCase{"ip_only_in_cn_with_san", "DNS:localhost", "127.0.0.1", "127.0.0.1", false},
                        // Certificates carry an international name in its xn-- form; the user types its letters.
                        HostCase{"idna_name_typed_in_turkish", "DNS:mail.xn--irket-idb.com.tr", "x",
                                 "mail.\u015firket.com.tr", true},
                        HostCase{"idna_name_typed_upper_case_fully_qualified", "DNS:mail.xn--irket-idb.com.tr", "x",
                                 "MAIL.\u015eIRKET.COM.TR.", true}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<HostCase, bool>>& info) {
        // Test names must be unique, so the mode is appended to the case name.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_implicit" : "_starttls");
    });

// The failure texts the user reads: one sentence of ours and the library's text once, never both twice.
TEST_F(SmtpClientTest, UntrustedCertificateTextNamesTheCauseOnce) {
    SmtpScenario scenario;
    scenario.certificate = fakes::TestAuthority().issue("IP:127.0.0.1,DNS:localhost");
    start(scenario);
    try {
        smtp_open_and_login(params(true), kBound);
        FAIL() << "connected";
    } catch (const SmtpError& e) {
        const std::string text = e.what();
        // The text must begin with the fixed prefix, which rfind at position 0 checks.
        ASSERT_EQ(text.rfind(kUntrusted, 0), 0u) << text;
        // Whatever follows the prefix is the library's reason, closed by the parenthesis checked
        // below.
        const std::string detail = text.substr(std::string(kUntrusted).size());
        EXPECT_EQ(detail.back(), ')') << text;
        // The first 20 bytes of the library's reason serve as a probe: if the reason appeared
        // twice, find and rfind would return different positions.
        const std::string head = detail.substr(0, 20);
        EXPECT_EQ(text.find(head), text.rfind(head)) << "library text twice: " << text;
    }
}

struct CutCase {
    const char* text;
    std::size_t n;
    const char* expected;
};

// cut_text counts characters, not bytes: "kısa metin" has 10 characters and 11 bytes and is kept
// whole at n = 10. A longer text is cut back to a word end, at a blank or hyphen, and given an
// ellipsis, and in these cases the result with its ellipsis stays within n. For example, with n =
// 11, "The issuer" (10) plus "…" makes 11. With n = 0 the result is empty, with no ellipsis.
TEST(FailureTextCut, NeverInsideAWord) {
    for (const CutCase& c : {CutCase{"kısa metin", 20, "kısa metin"}, CutCase{"kısa metin", 10, "kısa metin"},
                             CutCase{"The issuer certificate could not be found", 20, "The issuer\u2026"},
                             CutCase{"The issuer certificate", 11, "The issuer\u2026"},
                             CutCase{"Sunucunun sertifikası güvenilir", 23, "Sunucunun sertifikası\u2026"},
                             CutCase{"Süresiz-uzun-tek-sözcük", 8, "Süresiz\u2026"},
                             CutCase{"a b", 0, ""}})
        EXPECT_EQ(cut_text(c.text, c.n), c.expected) << c.text << " / " << c.n;
}

TEST_F(SmtpClientTest, PlainTextIsRefusedBeforeAnyConnection) {
    start();
    SmtpParams p = params();
    // With TLS turned off the client refuses before it opens a socket, which the connection count
    // of 0 confirms.
    p.use_tls = false;
    try {
        smtp_open_and_login(p, kBound);
        FAIL() << "connected";
    } catch (const SmtpError& e) {
        EXPECT_EQ(e.kind(), SmtpFailure::connection);
    }
    EXPECT_EQ(server->connections(), 0);
}

TEST_F(SmtpClientTest, DotStuffingRoundTripsAndSizeIsAnnounced) {
    start();
    auto client = smtp_open_and_login(params(), kBound);
    // The body has lines starting with one and two dots and ends with no line break. The server
    // must see these lines unstuffed, with a CRLF added at the end by the client.
    const std::string message = "Subject: x\r\n\r\n.leading dot\r\n..two\r\nlast line without break";
    client->send_mail("satis@ornek.com.tr", "ali@firma.com", message);
    ASSERT_TRUE(server->wait_for_messages(1, kBound));
    EXPECT_EQ(server->messages()[0].raw, message + "\r\n");
    bool size_seen = false;
    for (const auto& line : server->log())
        size_seen = size_seen || line.line == "MAIL FROM:<satis@ornek.com.tr> SIZE=" + std::to_string(message.size());
    EXPECT_TRUE(size_seen);
}

TEST_F(SmtpClientTest, LineBreakInAddressSendsNothing) {
    start();
    auto client = smtp_open_and_login(params(), kBound);
    // The CRLF would end the recipient command and inject another one, so the client throws before
    // it sends MAIL. The session stays open, so the error does not close the connection.
    EXPECT_THROW(client->send_mail("satis@ornek.com.tr", "a@b.co\r\nRCPT TO:<x@y.z>", "x"), SmtpError);
    EXPECT_EQ(count("MAIL"), 0);
    EXPECT_TRUE(client->is_open());
}

TEST_F(SmtpClientTest, QuitIsSentAndAnswered) {
    start();
    auto client = smtp_open_and_login(params(), kBound);
    // quit sends QUIT once, waits for its answer and leaves the client closed.
    client->quit();
    EXPECT_FALSE(client->is_open());
    EXPECT_EQ(count("QUIT"), 1);
}

}  // namespace
}  // namespace qv::email
