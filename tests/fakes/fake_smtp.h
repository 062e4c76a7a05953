#pragma once
// A scripted SMTP server on 127.0.0.1 for tests: a plain port (with STARTTLS) and an implicit-TLS port.
// Every connection runs on a thread of its own. By default it answers like a well-behaved server that
// accepts the scenario's credentials; a script may replace any reply, delay it, stay silent or close the
// connection (FIN, RST, close_notify). It logs every command with a time stamp (AUTH payloads never) and
// keeps each received message raw.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/clock.h"
#include "fakes/test_certificate.h"

namespace qv::fakes {

enum class SmtpAction { reply, fin, rst, close_notify, silence };

struct SmtpStep {
    SmtpStep(SmtpAction a = SmtpAction::reply, std::string text = {}, std::chrono::milliseconds wait = {},
             bool close = false)
        : action(a), reply(std::move(text)), delay(wait), close_after(close) {}
    SmtpAction action = SmtpAction::reply;
    std::string reply;                    // without the final CRLF; "\n" separates lines sent as is
    std::chrono::milliseconds delay{0};   // waited before the reply
    bool close_after = false;             // FIN after the reply (a "421" goodbye)
    // Called on the connection's thread before the delay, when the step is acted on (not when the server
    // only looks at the reply it would give): a test holds the step there until its moment has come.
    std::function<void()> hold;
};

// Where a session stands when the server is about to answer.
struct SmtpStage {
    int connection = 0;   // 0-based, in order of acceptance
    int message = -1;     // 0-based MAIL transaction over the server's life; -1 before the first MAIL
    std::string verb;     // GREETING, EHLO, STARTTLS, AUTH, MAIL, RCPT, DATA, DOT, RSET, NOOP, QUIT
};

struct SmtpScenario {
    std::string greeting = "220 fake.test ESMTP ready";
    std::vector<std::string> capabilities = {"AUTH PLAIN LOGIN", "SIZE 73400320", "8BITMIME"};
    bool offer_starttls = true;                  // on the plain port, before TLS
    std::string after_starttls_reply;            // bytes sent in the same write as STARTTLS's 220
    std::string user = "satis@ornek.com.tr";
    std::string password = "Gizli-Parola-42";
    CertificatePair certificate;                 // empty: issued by the server's authority for 127.0.0.1
    bool keep_raw = true;                        // false: keep only each message's size (large runs)
    std::function<std::optional<SmtpStep>(const SmtpStage&)> script;
    // Called on the connection's thread once a stage's reply has been written in full (not after a close
    // or a silence).
    std::function<void(const SmtpStage&)> replied;
};

struct SmtpLogLine {
    int connection;
    std::chrono::steady_clock::time_point at;  // from the server's clock
    std::string line;                          // "AUTH PLAIN" without its payload; continuations are not logged
};

class FakeSmtpServer {
public:
    // `authority` signs the default certificate; `clock` stamps the log (the system clock when null).
    explicit FakeSmtpServer(SmtpScenario scenario, const TestAuthority* authority = nullptr,
                            const Clock* clock = nullptr);
    ~FakeSmtpServer();
    FakeSmtpServer(const FakeSmtpServer&) = delete;
    FakeSmtpServer& operator=(const FakeSmtpServer&) = delete;

    int plain_port() const { return plain_port_; }
    int tls_port() const { return tls_port_; }

    std::vector<SmtpLogLine> log() const;
    // The logged lines' first words, in order ("EHLO", "AUTH", "MAIL", …).
    std::vector<std::string> verbs() const;
    // Every message received after DATA, dot-stuffing undone, with the reply it got.
    struct Message {
        int connection;
        std::string raw;
        bool accepted;
        std::size_t size;
    };
    std::vector<Message> messages() const;
    int connections() const;
    // Waits until `count` messages were received or the timeout passed.
    bool wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    int plain_port_ = 0;
    int tls_port_ = 0;
};

}  // namespace qv::fakes
