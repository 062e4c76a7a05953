#pragma once
// A small SMTP client: one verified connection, login, and mail transactions that keep the session
// alive after a refusal. Blocking; every wait is cut into slices of at most one second so an abort
// flag is seen quickly, and a read or write fails after `timeout` without any byte moving.
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::email {

struct SmtpParams {
    std::string host;
    int port = 587;
    bool use_tls = true;   // STARTTLS on a plain connection
    bool use_ssl = false;  // TLS from the first byte; wins over use_tls
    std::string email_addr;
    std::string password;
    // Extra trusted roots (PEM) beside the system's; only tests pass any.
    std::vector<std::string> extra_root_pems;
    // The address to connect to in place of resolving `host`, which the certificate must still name; only
    // tests set it (a loopback server posing under another name).
    std::string connect_address;
};

enum class SmtpFailure {
    connection,         // resolve, connect, TLS, STARTTLS, EHLO, missing AUTH, no encryption
    greeting_rejected,  // the server's first reply was not 220
    auth_rejected,      // the server refused the login
    sender_refused,     // MAIL FROM refused (session reset, still usable)
    recipient_refused,  // RCPT TO refused (session reset, still usable)
    data_refused,       // DATA or the message refused (session still usable)
    disconnected,       // the server closed the connection (FIN, RST, 421, close_notify) or it is closed
    protocol,           // no reply in time or a malformed reply; the connection is closed
    invalid_address,    // an address that must not reach the server; nothing was sent
};

class SmtpError : public std::runtime_error {
public:
    SmtpError(SmtpFailure kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    SmtpFailure kind() const { return kind_; }

private:
    SmtpFailure kind_;
};

class SmtpClient {
public:
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    // One transaction: MAIL (with SIZE when offered), RCPT, DATA, the dot-stuffed message.
    // A refused MAIL, RCPT or DATA is followed by RSET. Throws SmtpError.
    void send_mail(std::string_view from, std::string_view to, std::string_view message);
    // Throws SmtpError when the server does not answer 250 or the connection fails.
    void noop();
    // Sends QUIT, waits at most 2 s for its reply, closes. Never throws.
    void quit() noexcept;
    // Connected and not broken by a failure.
    bool is_open() const;

    struct Impl;

private:
    explicit SmtpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend std::unique_ptr<SmtpClient> smtp_open_and_login(const SmtpParams&, std::chrono::milliseconds,
                                                           const std::atomic<bool>*);
};

// A failure text shortened to at most `n` code points: cut at a blank, never inside a word, with "…"
// when anything was left out.
std::string cut_text(std::string_view text, std::size_t n);

// Connects (implicit TLS or STARTTLS, always verified), says EHLO and logs in with the first of
// CRAM-MD5, PLAIN, LOGIN that the server offers; one attempt, no fall-back. Without encryption it
// fails before anything is sent. `abort`, when given and set, ends any wait with a connection failure.
std::unique_ptr<SmtpClient> smtp_open_and_login(const SmtpParams& params, std::chrono::milliseconds timeout,
                                                const std::atomic<bool>* abort = nullptr);

}  // namespace qv::email
