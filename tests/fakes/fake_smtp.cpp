/*
 * Runs a scripted SMTP server for tests on two loopback ports: one plain, which can offer
 * STARTTLS, and one with TLS from the first byte. Both share one OpenSSL context, built from the
 * scenario's certificate or from one issued by the given authority. One acceptor thread polls both
 * listeners and starts a session thread per connection. Each session reads lines, logs each
 * command and answers every stage through answer(), where the scenario's script may replace the
 * default reply, hold it, delay it, stay silent or close the connection in a chosen way. Messages
 * taken after DATA are stored with their size and acceptance, and the public readers copy this
 * state under one mutex.
 */
#include "fakes/fake_smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "app/common/crypto.h"

namespace qv::fakes {

namespace {

// When the buffer passes this size with no newline, line() gives up and the session ends.
constexpr std::size_t kMaxLine = 8 * 1024 * 1024;

// Port 0 lets the kernel choose a free loopback port; getsockname reads it back into `port`.
int listen_loopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("fake smtp: socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("fake smtp: bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Deleter that frees the memory BIOs on every path, including the throw in setup_tls.
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// HMAC-MD5 of data under key, hex-encoded by crypto::to_hex. It is the digest a CRAM-MD5 answer
// must carry.
std::string hmac_md5_hex(const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out, &len);
    return crypto::to_hex(std::string(reinterpret_cast<char*>(out), len));
}

}  // namespace

struct FakeSmtpServer::Impl {
    // connection_count numbers connections across both ports in acceptance order, giving the index
    // used in log lines and stages. mail_count numbers MAIL commands across every connection.
    // open_fds lists live session sockets for the destructor.
    SmtpScenario scenario;
    const Clock* clock;
    SSL_CTX* ctx = nullptr;
    int plain_fd = -1;
    int tls_fd = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<SmtpLogLine> log;
    std::vector<Message> messages;
    std::vector<std::thread> sessions;
    std::vector<int> open_fds;
    int connection_count = 0;
    int mail_count = 0;

    // The acceptor is joined first so sessions stops growing. Open sockets are then shut down,
    // which also ends waits that do not poll, such as an SSL_accept handshake. Sessions are joined
    // next, and the context is freed last because their SSL objects use it.
    ~Impl() {
        stopping = true;
        if (acceptor.joinable()) acceptor.join();
        {
            std::lock_guard lock(mutex);
            for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : sessions)
            if (t.joinable()) t.join();
        if (plain_fd >= 0) ::close(plain_fd);
        if (tls_fd >= 0) ::close(tls_fd);
        if (ctx) SSL_CTX_free(ctx);
    }

    void setup_tls(const TestAuthority* authority) {
        CertificatePair pair = scenario.certificate;
        if (pair.cert_pem.empty()) {
            if (!authority) throw std::runtime_error("fake smtp: no certificate and no authority");
            pair = authority->issue("IP:127.0.0.1,DNS:localhost");
        }
        ctx = SSL_CTX_new(TLS_server_method());
        std::unique_ptr<BIO, BioFree> cert_bio(BIO_new_mem_buf(pair.cert_pem.data(), static_cast<int>(pair.cert_pem.size())));
        X509* cert = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr);
        std::unique_ptr<BIO, BioFree> key_bio(BIO_new_mem_buf(pair.key_pem.data(), static_cast<int>(pair.key_pem.size())));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
        if (!cert || !key || SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1)
            throw std::runtime_error("fake smtp: certificate");
        // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so the
        // local ones are released here.
        X509_free(cert);
        EVP_PKEY_free(key);
        // add0 hands each extra certificate to the context. The loop ends when PEM reading fails
        // at the end of the data, which leaves an error queued; it is cleared so later OpenSSL
        // error checks do not see it.
        if (!pair.chain_pem.empty()) {
            std::unique_ptr<BIO, BioFree> chain(BIO_new_mem_buf(pair.chain_pem.data(), static_cast<int>(pair.chain_pem.size())));
            while (X509* extra = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr))
                SSL_CTX_add0_chain_cert(ctx, extra);
            ERR_clear_error();
        }
    }

    void record(int connection, const std::string& line) {
        std::lock_guard lock(mutex);
        // Each line is stamped with the clock's monotonic time, and waiters on changed are woken.
        log.push_back({connection, clock->monotonic(), line});
        changed.notify_all();
    }

    void accept_loop() {
        while (!stopping) {
            pollfd fds[2] = {{plain_fd, POLLIN, 0}, {tls_fd, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                // i == 1 is the TLS listener. The connection index is taken under the same lock as
                // the fd registration.
                const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                std::lock_guard lock(mutex);
                const int index = connection_count++;
                open_fds.push_back(fd);
                sessions.emplace_back([this, fd, index, tls = i == 1] { serve(fd, index, tls); });
            }
        }
    }

    // State for one session: socket, optional TLS object, and bytes read but not yet split into
    // lines. The destructor frees the SSL object, closes the fd unless close_with already did, and
    // removes the fd from open_fds.
    struct Conn {
        Conn(Impl& s, int f, int i) : server(s), fd(f), index(i) {}
        Impl& server;
        int fd;
        int index;
        SSL* ssl = nullptr;
        std::string buffer;
        bool closed = false;

        ~Conn() {
            if (ssl) SSL_free(ssl);
            if (!closed) ::close(fd);
            std::lock_guard lock(server.mutex);
            server.open_fds.erase(std::remove(server.open_fds.begin(), server.open_fds.end(), fd),
                                  server.open_fds.end());
        }

        // Used right after accept for the implicit-TLS port and after a 220 to STARTTLS. Once ssl
        // is set, send and fill go through TLS.
        bool start_tls() {
            ssl = SSL_new(server.ctx);
            SSL_set_fd(ssl, fd);
            const bool ok = SSL_accept(ssl) == 1;
            ERR_clear_error();
            return ok;
        }

        bool send(const std::string& bytes) {
            // On a blocking socket, without partial-write mode, SSL_write either writes every byte
            // or fails.
            if (ssl) return SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) return false;
                done += static_cast<std::size_t>(n);
            }
            return true;
        }

        // Adds one chunk to buffer. SSL_pending is checked first because decrypted bytes may sit
        // inside OpenSSL with nothing left on the socket, and polling would then wait needlessly.
        // Returns false on stop, end of file or error.
        bool fill() {
            char chunk[16384];
            for (;;) {
                if (server.stopping) return false;
                if (!(ssl && SSL_pending(ssl) > 0)) {
                    pollfd p{fd, POLLIN, 0};
                    const int r = ::poll(&p, 1, 50);
                    if (r == 0) continue;
                    if (r < 0) return false;
                }
                const int n = ssl ? SSL_read(ssl, chunk, sizeof chunk)
                                  : static_cast<int>(::recv(fd, chunk, sizeof chunk, 0));
                if (n <= 0) {
                    // WANT_READ means a TLS record is only partly in, so the loop polls and reads
                    // again.
                    if (ssl && SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ) continue;
                    ERR_clear_error();
                    return false;
                }
                buffer.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
        }

        std::optional<std::string> line() {
            for (;;) {
                // Splits on LF and drops one trailing CR, so "EHLO x\r\n" and "EHLO x\n" both give
                // "EHLO x".
                const std::size_t nl = buffer.find('\n');
                if (nl != std::string::npos) {
                    std::string l = buffer.substr(0, nl);
                    buffer.erase(0, nl + 1);
                    if (!l.empty() && l.back() == '\r') l.pop_back();
                    return l;
                }
                if (buffer.size() > kMaxLine || !fill()) return std::nullopt;
            }
        }

        // close_notify first sends the TLS alert when TLS is on, then closes like fin. rst sets a
        // zero linger, so close sends RST and drops unsent data. The other actions shut down the
        // write side first, so the peer sees an orderly end. closed stops the destructor from
        // closing the fd again.
        void close_with(SmtpAction action) {
            if (action == SmtpAction::close_notify && ssl) SSL_shutdown(ssl);
            if (action == SmtpAction::rst) {
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            } else {
                ::shutdown(fd, SHUT_WR);
            }
            ::close(fd);
            closed = true;
        }
    };

    // Answers a stage: the script's step when it has one, else `fallback`. False when the connection ended.
    bool answer(Conn& c, SmtpStage stage, const std::string& fallback) {
        // Order: ask the script, run the hold callback, wait out the delay, then act. Without a
        // script step the fallback is replied.
        std::optional<SmtpStep> step;
        if (scenario.script) step = scenario.script(stage);
        if (!step) step = SmtpStep{SmtpAction::reply, fallback};
        // The hold callback runs on the session thread, so it can block this connection until the
        // test lets it go on.
        if (step->hold) step->hold();
        // Waited in short steps so that the server's end is not held up by a long silence.
        for (auto left = step->delay; left.count() > 0 && !stopping; left -= std::chrono::milliseconds(20))
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
        switch (step->action) {
            // Silence sends nothing and keeps the session reading the next line.
            case SmtpAction::silence: return true;
            case SmtpAction::fin:
            case SmtpAction::rst:
            case SmtpAction::close_notify: c.close_with(step->action); return false;
            case SmtpAction::reply: break;
        }
        // The reply is split on LF and each line ends in CRLF; "250-a\n250 b" is sent as
        // "250-a\r\n250 b\r\n".
        std::string text;
        std::size_t start = 0;
        while (start <= step->reply.size()) {
            const std::size_t nl = step->reply.find('\n', start);
            text += step->reply.substr(start, nl == std::string::npos ? nl : nl - start) + "\r\n";
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        if (!c.send(text)) return false;
        // replied fires only after a reply was fully sent.
        if (scenario.replied) scenario.replied(stage);
        if (step->close_after) {
            c.close_with(SmtpAction::fin);
            return false;
        }
        return true;
    }

    // A reply counts as accepted when it starts with 2 or 3.
    static bool accepted(const std::string& reply) { return reply.rfind('2', 0) == 0 || reply.rfind('3', 0) == 0; }

    // All lines but the last start with "250-", and the last with "250 ". They are joined with LF
    // for answer() to turn into CRLF. With capability "AUTH PLAIN" and STARTTLS offered, the
    // result is "250-fake.test greets you\n250-AUTH PLAIN\n250 STARTTLS". STARTTLS is offered only
    // on sessions not yet under TLS.
    std::string ehlo_reply(bool tls) const {
        std::vector<std::string> lines = {"fake.test greets you"};
        for (const std::string& cap : scenario.capabilities) lines.push_back(cap);
        if (!tls && scenario.offer_starttls) lines.push_back("STARTTLS");
        std::string out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            out += "250" + std::string(i + 1 < lines.size() ? "-" : " ") + lines[i] + (i + 1 < lines.size() ? "\n" : "");
        return out;
    }

    // The reply a stage would get, consulting the script without acting on it (used to decide follow-ups).
    std::string planned(const SmtpStage& stage, const std::string& fallback) {
        // This is a second call to the script for a stage that answer() also asks about, so a
        // script that counts calls sees STARTTLS, DATA and DOT twice. A non-reply step gives the
        // fallback.
        if (scenario.script)
            if (auto step = scenario.script(stage); step && step->action == SmtpAction::reply) return step->reply;
        return fallback;
    }

    bool authenticate(Conn& c, SmtpStage stage, const std::string& args) {
        const std::size_t gap = args.find(' ');
        // The mechanism is matched case-insensitively. Base64 that does not decode becomes an
        // empty string and fails the comparison.
        const std::string mech = upper(args.substr(0, gap));
        std::string initial = gap == std::string::npos ? std::string() : args.substr(gap + 1);
        auto read_continuation = [&]() -> std::optional<std::string> { return c.line(); };
        auto decode = [](const std::string& b64) {
            try {
                return crypto::base64_decode(b64);
            } catch (...) {
                return std::string();
            }
        };
        bool ok = false;
        if (mech == "PLAIN") {
            if (initial.empty()) {
                if (!c.send("334 \r\n")) return false;
                auto l = read_continuation();
                if (!l) return false;
                initial = *l;
            }
            // PLAIN expects an empty authorization identity. With user "u" and password "p", the
            // decoded text must be "\0u\0p".
            ok = decode(initial) == std::string("\0", 1) + scenario.user + std::string("\0", 1) + scenario.password;
        } else if (mech == "LOGIN") {
            if (!c.send("334 VXNlcm5hbWU6\r\n")) return false;
            auto user = read_continuation();
            if (!user || !c.send("334 UGFzc3dvcmQ6\r\n")) return false;
            auto pass = read_continuation();
            if (!pass) return false;
            ok = decode(*user) == scenario.user && decode(*pass) == scenario.password;
        } else if (mech == "CRAM-MD5") {
            const std::string challenge = "<1896.697170952@fake.test>";
            if (!c.send("334 " + crypto::base64_encode(challenge) + "\r\n")) return false;
            auto l = read_continuation();
            if (!l) return false;
            // CRAM-MD5 uses a fixed challenge, and the decoded answer must be the user name, a
            // space, and hmac_md5_hex of the challenge under the password.
            ok = decode(*l) == scenario.user + " " + hmac_md5_hex(scenario.password, challenge);
        } else {
            // An unknown mechanism goes through answer() too, so a script can replace the 504.
            return answer(c, stage, "504 5.5.4 Unrecognized authentication type");
        }
        return answer(c, stage, ok ? "235 2.7.0 Authentication successful" : "535 5.7.8 Authentication credentials invalid");
    }

    void serve(int fd, int index, bool implicit_tls) {
        Conn c(*this, fd, index);
        // A failed implicit-TLS handshake ends the session without a greeting.
        if (implicit_tls && !c.start_tls()) return;
        // message stays -1 until this connection's first MAIL, then holds that MAIL's number for
        // the stages that follow.
        int message = -1;
        auto stage = [&](const char* verb) { return SmtpStage{index, message, verb}; };
        if (!answer(c, stage("GREETING"), scenario.greeting)) return;
        bool tls = implicit_tls;
        for (;;) {
            const std::optional<std::string> line = c.line();
            if (!line) return;
            const std::size_t gap = line->find(' ');
            const std::string verb = upper(line->substr(0, gap));
            const std::string args = gap == std::string::npos ? std::string() : line->substr(gap + 1);
            if (verb == "AUTH") {
                // Only the mechanism is logged, so credentials sent on the AUTH line never enter
                // the log.
                record(index, "AUTH " + upper(args.substr(0, args.find(' '))));
                if (!authenticate(c, stage("AUTH"), args)) return;
                continue;
            }
            record(index, *line);
            bool go_on = true;
            if (verb == "EHLO" || verb == "HELO") {
                go_on = answer(c, stage("EHLO"), ehlo_reply(tls));
            } else if (verb == "STARTTLS") {
                // planned decides whether TLS starts. With after_starttls_reply set and a 220
                // planned, the extra bytes follow the 220 in one plaintext write. This path skips
                // the script's hold, delay and replied callback.
                const std::string reply = planned(stage("STARTTLS"), "220 2.0.0 Ready to start TLS");
                if (!scenario.after_starttls_reply.empty() && reply.rfind("220", 0) == 0) {
                    if (!c.send(reply + "\r\n" + scenario.after_starttls_reply)) return;
                } else {
                    go_on = answer(c, stage("STARTTLS"), "220 2.0.0 Ready to start TLS");
                }
                // The handshake starts only after a planned 220 on a connection still open; a
                // failed handshake ends the session.
                if (go_on && reply.rfind("220", 0) == 0) {
                    if (!c.start_tls()) return;
                    tls = true;
                }
            } else if (verb == "MAIL") {
                {
                    std::lock_guard lock(mutex);
                    // Numbered under the lock across all connections, and counted even when the
                    // script rejects the MAIL.
                    message = mail_count++;
                }
                go_on = answer(c, stage("MAIL"), "250 2.1.0 Ok");
            } else if (verb == "RCPT") {
                go_on = answer(c, stage("RCPT"), "250 2.1.5 Ok");
            } else if (verb == "DATA") {
                const std::string reply = planned(stage("DATA"), "354 End data with <CR><LF>.<CR><LF>");
                go_on = answer(c, stage("DATA"), "354 End data with <CR><LF>.<CR><LF>");
                // Message lines are read only when the planned DATA reply starts with 354;
                // otherwise the next lines are handled as commands.
                if (go_on && reply.rfind("354", 0) == 0) {
                    std::string raw;
                    std::size_t size = 0;
                    for (;;) {
                        const std::optional<std::string> data = c.line();
                        if (!data) return;
                        if (*data == ".") break;
                        // Dot-unstuffing: a line starting ".." loses one dot. size counts
                        // unstuffed bytes plus CRLF per line, so lines "Hi" and "..x" give 4 + 4 =
                        // 8.
                        const std::size_t skip = data->rfind("..", 0) == 0 ? 1 : 0;
                        size += data->size() - skip + 2;
                        if (scenario.keep_raw) raw.append(*data, skip).append("\r\n");
                    }
                    // The DOT outcome is planned before storing. The message is stored, and
                    // waiters are woken, before its reply is sent.
                    const std::string dot = planned(stage("DOT"), "250 2.0.0 Ok: queued");
                    {
                        std::lock_guard lock(mutex);
                        messages.push_back({index, std::move(raw), accepted(dot), size});
                        changed.notify_all();
                    }
                    go_on = answer(c, stage("DOT"), "250 2.0.0 Ok: queued");
                }
            } else if (verb == "RSET") {
                go_on = answer(c, stage("RSET"), "250 2.0.0 Ok");
            } else if (verb == "NOOP") {
                go_on = answer(c, stage("NOOP"), "250 2.0.0 Ok");
            } else if (verb == "QUIT") {
                // The session ends after QUIT whatever answer() returns.
                answer(c, stage("QUIT"), "221 2.0.0 Bye");
                return;
            } else {
                // Unknown verbs get a stage named after the verb, so a script can target them.
                go_on = answer(c, stage(verb.c_str()), "502 5.5.2 Command not recognized");
            }
            if (!go_on) return;
        }
    }
};

FakeSmtpServer::FakeSmtpServer(SmtpScenario scenario, const TestAuthority* authority, const Clock* clock)
    : impl_(std::make_unique<Impl>()) {
    impl_->scenario = std::move(scenario);
    // TLS is set up before any socket opens, so a missing certificate throws without leaving
    // listeners behind. The acceptor starts only once both fds exist.
    impl_->clock = clock ? clock : &system_clock();
    impl_->setup_tls(authority);
    impl_->plain_fd = listen_loopback(plain_port_);
    impl_->tls_fd = listen_loopback(tls_port_);
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

// Impl's destructor stops the acceptor and the sessions.
FakeSmtpServer::~FakeSmtpServer() = default;

std::vector<SmtpLogLine> FakeSmtpServer::log() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<std::string> FakeSmtpServer::verbs() const {
    std::vector<std::string> out;
    // First word of each log line, uppercased; AUTH lines give "AUTH".
    for (const SmtpLogLine& line : log()) out.push_back(upper(line.line.substr(0, line.line.find(' '))));
    return out;
}

std::vector<FakeSmtpServer::Message> FakeSmtpServer::messages() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->messages;
}

int FakeSmtpServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connection_count;
}

bool FakeSmtpServer::wait_for_messages(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    // Counts messages from every connection; returns false if the timeout passes first.
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->messages.size() >= count; });
}

}  // namespace qv::fakes
