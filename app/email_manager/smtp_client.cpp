/*
 * Runs one SMTP session over a QSslSocket with blocking, bounded waits. smtp_open_and_login
 * connects, using either TLS from the start or a plain connection upgraded by STARTTLS, then reads
 * the greeting, sends EHLO, authenticates, and only then hands out an SmtpClient. send_mail walks
 * MAIL, RCPT and DATA, and quit says goodbye. All of them share the Impl state: socket, receive
 * buffer, capabilities and the broken flag. Every wait is cut into slices of at most a second so
 * the abort flag and the deadline are checked between them.
 */
#include "app/email_manager/smtp_client.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QHostInfo>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QString>

#include <algorithm>
#include <set>

#include "app/common/crypto.h"
#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/email_manager/cert_host.h"

namespace qv::email {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest single blocking wait. Every waiting loop wakes at least this often to check the
// abort flag and its deadline.
constexpr milliseconds kSlice{1000};
// Cap on the reply wait during QUIT; it applies only when the session timeout is longer.
constexpr milliseconds kQuitWait{2000};
// Bounds on one reply line and on the number of lines in one reply, so a server that never ends a
// line or a reply cannot grow memory without limit.
constexpr std::size_t kMaxLine = 4096;
constexpr std::size_t kMaxReplyLines = 200;
// Message bytes are written in pieces of this size. After each piece, writing waits until at most
// kWriteBacklog bytes remain queued, which bounds the socket's buffer.
constexpr qint64 kWriteChunk = 256 * 1024;
constexpr qint64 kWriteBacklog = 1024 * 1024;

// A parsed reply: the three-digit code shared by all its lines, and the text of each line after
// the code and separator, joined by newlines.
struct Reply {
    int code = 0;
    std::string text;
    std::string describe() const { return std::to_string(code) + " " + text; }
};

QString qstr(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Upper-cases ASCII letters only; every other byte, UTF-8 included, stays as it is.
std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The name we give in EHLO: the host's name when it is a plain DNS label sequence.
std::string ehlo_name() {
    // Any other character, an empty name, or a name of 200 bytes or more falls back to
    // "localhost".
    const std::string name = QHostInfo::localHostName().toStdString();
    const bool plain = !name.empty() && name.size() < 200 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
    return plain ? name : "localhost";
}

// One sentence of ours, then the library's own text once.
std::string with_detail(const std::string& sentence, const std::string& detail) {
    return detail.empty() ? sentence : sentence + " (" + detail + ")";
}

// Maps a handshake error kind to one sentence for the user. Every chain-of-trust failure shares
// one sentence, and unlisted kinds get the generic TLS sentence.
std::string tls_sentence(QSslError::SslError error) {
    switch (error) {
        case QSslError::HostNameMismatch: return tr("Sunucunun sertifikası bu sunucu adına verilmemiş.");
        case QSslError::CertificateExpired: return tr("Sunucunun sertifikasının süresi dolmuş.");
        case QSslError::CertificateNotYetValid: return tr("Sunucunun sertifikası henüz geçerli değil.");
        case QSslError::CertificateRevoked: return tr("Sunucunun sertifikası iptal edilmiş.");
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
        case QSslError::CertificateSignatureFailed:
        case QSslError::InvalidCaCertificate:
            return tr("Sunucunun sertifikası güvenilir bir sertifika kuruluşuna bağlanamadı.");
        default: return tr("Sunucuyla güvenli (TLS) bağlantı kurulamadı.");
    }
}

// The TLS socket error kinds share the generic TLS sentence; unlisted kinds get a generic
// connection sentence.
std::string socket_sentence(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::HostNotFoundError: return tr("Sunucu adı bulunamadı.");
        case QAbstractSocket::ConnectionRefusedError: return tr("Sunucu bağlantıyı reddetti.");
        case QAbstractSocket::RemoteHostClosedError: return tr("Sunucu bağlantıyı kapattı.");
        case QAbstractSocket::SocketTimeoutError: return tr("Sunucu zamanında yanıt vermedi.");
        case QAbstractSocket::SslHandshakeFailedError:
        case QAbstractSocket::SslInternalError:
        case QAbstractSocket::SslInvalidUserDataError: return tr("Sunucuyla güvenli (TLS) bağlantı kurulamadı.");
        default: return tr("Sunucuya bağlanılamadı.");
    }
}

}  // namespace

// Shortens text to at most n code points, counting the trailing ellipsis. Example: "hello world"
// with n=8 gives end=7, which falls on 'o' inside "world"; it moves back to the blank at index 5,
// so end=5 and the result is "hello…". With no blank before the cut, the word is cut hard; n=1
// gives the ellipsis alone.
std::string cut_text(std::string_view text, std::size_t n) {
    const std::u32string cps = pytext::to_u32(text);
    if (cps.size() <= n) return std::string(text);
    if (n == 0) return {};
    // Room for the ellipsis; back to the last blank when the cut falls inside a word.
    std::size_t end = n - 1;
    if (!pytext::is_space(cps[end])) {
        std::size_t blank = end;
        while (blank > 0 && !pytext::is_space(cps[blank - 1])) --blank;
        if (blank > 0) end = blank - 1;
    }
    while (end > 0 && pytext::is_space(cps[end - 1])) --end;
    return pytext::from_u32(cps.substr(0, end)) + "\u2026";
}

// Connection state shared by every step. It holds the socket, rx with bytes already read but not
// yet split into lines, the capabilities from the last EHLO, and broken, which once set makes
// is_open false and every later write fail.
struct SmtpClient::Impl {
    QSslSocket socket;
    std::string rx;
    milliseconds timeout;
    // Optional flag polled at each wait; when it reads true, the socket is closed and an error is
    // thrown.
    const std::atomic<bool>* abort = nullptr;
    bool broken = false;
    bool size_offered = false;
    bool starttls_offered = false;
    std::set<std::string> auth;
    std::string host;  // as the user wrote it: what the certificate must name

    // Drops the connection without sending QUIT; quit() is the path that says goodbye.
    ~Impl() { socket.abort(); }

    // Protocol and disconnect failures leave the stream at an unknown point, so the socket is
    // closed. Other kinds leave the connection as it is.
    [[noreturn]] void fail(SmtpFailure kind, const std::string& text) {
        if (kind == SmtpFailure::protocol || kind == SmtpFailure::disconnected) close_now();
        throw SmtpError(kind, text);
    }

    // Clearing rx keeps leftover bytes from a dead session from ever being read as a later reply.
    void close_now() {
        broken = true;
        rx.clear();
        socket.abort();
    }

    void check_abort() {
        if (abort && abort->load()) {
            close_now();
            throw SmtpError(SmtpFailure::connection, tr("Bağlantı program tarafından kapatıldı."));
        }
    }

    // Returns the time left to the deadline, clamped to the range 1 ms to 1 s. It is never zero,
    // so the wait still polls, and never more than one slice, so an abort is seen within a second.
    // Example: 3.4 s left gives 1000 ms; zero or negative time gives 1 ms.
    static milliseconds slice_until(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        return std::clamp(left, milliseconds{1}, kSlice);
    }

    // When there are handshake errors, the first one is reported in place of the plain socket
    // error.
    std::string socket_failure() const {
        const QList<QSslError> errors = socket.sslHandshakeErrors();
        if (!errors.isEmpty())
            return with_detail(tls_sentence(errors.first().error()), errors.first().errorString().toStdString());
        return with_detail(socket_sentence(socket.error()), socket.errorString().toStdString());
    }

    // Extra roots are added to the system store instead of replacing it; with none, the default
    // configuration's CA set is kept. Peer verification and TLS 1.2 or later apply either way.
    // smtp_open_and_login calls this before connecting, so the socket starts with this
    // configuration.
    void configure_tls(const SmtpParams& params) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        if (!params.extra_root_pems.empty()) {
            QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
            for (const std::string& pem : params.extra_root_pems)
                roots += QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem);
            config.setCaCertificates(roots);
        }
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        config.setProtocol(QSsl::TlsV1_2OrLater);
        socket.setSslConfiguration(config);
        socket.setPeerVerifyName(verify_name(params.host));
    }

    // The name the library's own check compares with the certificate: the form certificates carry, so that
    // a name typed with a final dot or in capitals passes both checks alike.
    static QString verify_name(const std::string& host) { return qstr(ascii_host(host).value_or(host)); }

    // Waits in slices until the socket is connected. A socket that falls back to unconnected
    // reports its own error, and passing the overall deadline gives the timeout sentence.
    void wait_connected() {
        const auto deadline = Clock::now() + timeout;
        while (socket.state() != QAbstractSocket::ConnectedState) {
            check_abort();
            if (socket.state() == QAbstractSocket::UnconnectedState) fail(SmtpFailure::connection, socket_failure());
            if (Clock::now() >= deadline) fail(SmtpFailure::connection, tr("Sunucu zamanında yanıt vermedi."));
            socket.waitForConnected(static_cast<int>(slice_until(deadline).count()));
        }
    }

    // The handshake, then our own host check on the certificate: the library also accepts a common name
    // that a certificate listing its hosts does not list. Nothing of the session has been said yet.
    void wait_encrypted(const std::string& host) {
        const auto deadline = Clock::now() + timeout;
        while (!socket.isEncrypted()) {
            check_abort();
            if (socket.state() == QAbstractSocket::UnconnectedState) {
                const std::string text = socket_failure();
                close_now();
                throw SmtpError(SmtpFailure::connection, text);
            }
            if (Clock::now() >= deadline) {
                close_now();
                throw SmtpError(SmtpFailure::connection,
                                tr("Sunucuyla güvenli (TLS) bağlantı zamanında kurulamadı."));
            }
            socket.waitForEncrypted(static_cast<int>(slice_until(deadline).count()));
        }
        // The library's verification has already passed. certificate_names_host then checks the
        // certificate's DER bytes against the name as the user typed it.
        const QByteArray der = socket.peerCertificate().toDer();
        if (!certificate_names_host(std::string_view(der.constData(), static_cast<std::size_t>(der.size())), host)) {
            close_now();
            throw SmtpError(SmtpFailure::connection,
                            tr("Sunucunun sertifikası {host} adına verilmemiş.", {{"host", host}}));
        }
    }

    // Bytes the server sent that we have not read yet.
    bool unread_input() { return !rx.empty() || socket.bytesAvailable() > 0; }

    // Returns one line without its LF and optional CR. The timeout counts from the last bytes
    // received, not from the call, so a slow but moving reply is not cut off. A buffer over
    // kMaxLine without a line end fails before the rest arrives.
    std::string read_line() {
        auto last_move = Clock::now();
        for (;;) {
            const std::size_t nl = rx.find('\n');
            if (nl != std::string::npos) {
                std::string line = rx.substr(0, nl);
                rx.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.size() > kMaxLine) fail(SmtpFailure::protocol, tr("Sunucunun yanıt satırı çok uzun."));
                return line;
            }
            if (rx.size() > kMaxLine) fail(SmtpFailure::protocol, tr("Sunucunun yanıt satırı çok uzun."));
            if (socket.bytesAvailable() > 0) {
                rx += socket.readAll().toStdString();
                last_move = Clock::now();
                continue;
            }
            check_abort();
            if (socket.state() != QAbstractSocket::ConnectedState)
                fail(SmtpFailure::disconnected, tr("Sunucu bağlantıyı kapattı."));
            if (Clock::now() - last_move >= timeout)
                fail(SmtpFailure::protocol, tr("Sunucu zamanında yanıt vermedi."));
            socket.waitForReadyRead(static_cast<int>(slice_until(last_move + timeout).count()));
        }
    }

    // Reads lines until one whose fourth character is a blank, or which is only the code. Every
    // line must start with three digits followed by a blank or hyphen, and each later line must
    // repeat the first code. Example: "250-host", "250-SIZE 100", "250 OK" give code 250 and text
    // "host\nSIZE 100\nOK".
    Reply read_reply() {
        Reply reply;
        for (std::size_t n = 0;; ++n) {
            const std::string line = read_line();
            const bool digits = line.size() >= 3 && std::all_of(line.begin(), line.begin() + 3, [](char c) {
                return c >= '0' && c <= '9';
            });
            if (!digits || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
                fail(SmtpFailure::protocol, tr("Sunucunun yanıtı okunamadı."));
            const int code = std::stoi(line.substr(0, 3));
            if (n > 0 && code != reply.code) fail(SmtpFailure::protocol, tr("Sunucunun yanıtı okunamadı."));
            // n counts the lines already read, so reading a 201st line fails.
            if (n >= kMaxReplyLines) fail(SmtpFailure::protocol, tr("Sunucunun yanıtı çok uzun."));
            reply.code = code;
            if (n > 0) reply.text += '\n';
            if (line.size() > 4) reply.text += line.substr(4);
            if (line.size() <= 3 || line[3] == ' ') return reply;
        }
    }

    // Waits until at most `keep` bytes remain in the socket's write buffer. The timeout restarts
    // whenever the pending count drops, so it fails only when the server takes nothing for a full
    // timeout.
    void flush(qint64 keep) {
        auto last_move = Clock::now();
        qint64 pending = socket.bytesToWrite();
        while (pending > keep) {
            check_abort();
            if (socket.state() != QAbstractSocket::ConnectedState)
                fail(SmtpFailure::disconnected, tr("Sunucu bağlantıyı kapattı."));
            if (Clock::now() - last_move >= timeout)
                fail(SmtpFailure::protocol, tr("Sunucu gönderilen veriyi zamanında almadı."));
            socket.waitForBytesWritten(static_cast<int>(slice_until(last_move + timeout).count()));
            const qint64 now_pending = socket.bytesToWrite();
            if (now_pending < pending) last_move = Clock::now();
            pending = now_pending;
        }
    }

    // Only queues the data on the socket; a short write count is treated as a lost connection.
    // Waiting for the bytes to leave is left to flush.
    void write(std::string_view data) {
        if (broken || socket.state() != QAbstractSocket::ConnectedState)
            fail(SmtpFailure::disconnected, tr("Sunucu bağlantıyı kapattı."));
        if (socket.write(data.data(), static_cast<qint64>(data.size())) != static_cast<qint64>(data.size()))
            fail(SmtpFailure::disconnected, tr("Sunucu bağlantıyı kapattı."));
    }

    // Appends CRLF, waits until the whole command has left, then reads one complete reply, so
    // commands are never pipelined.
    Reply command(std::string_view line) {
        std::string out(line);
        out += "\r\n";
        write(out);
        flush(0);
        return read_reply();
    }

    // Sends EHLO and records the SIZE, STARTTLS and AUTH offers. The capabilities are reset first,
    // because the EHLO after STARTTLS replaces what was offered in clear text.
    void ehlo() {
        const Reply reply = command("EHLO " + ehlo_name());
        if (reply.code != 250)
            fail(SmtpFailure::connection, with_detail(tr("Sunucu EHLO komutunu reddetti."), reply.describe()));
        size_offered = starttls_offered = false;
        auth.clear();
        // Parsing starts after the first newline, which skips the greeting line of the reply. Each
        // later line is upper-cased, and its keyword ends at a blank or '='. Example: "AUTH PLAIN
        // LOGIN" adds PLAIN and LOGIN, and "auth=login" adds LOGIN.
        std::size_t start = reply.text.find('\n');
        while (start != std::string::npos) {
            const std::size_t end = reply.text.find('\n', start + 1);
            const std::string line =
                upper_ascii(reply.text.substr(start + 1, end == std::string::npos ? end : end - start - 1));
            start = end;
            const std::size_t gap = line.find_first_of(" =");
            const std::string keyword = line.substr(0, gap);
            if (keyword == "SIZE") size_offered = true;
            if (keyword == "STARTTLS") starttls_offered = true;
            if (keyword == "AUTH" && gap != std::string::npos) {
                std::size_t p = gap + 1;
                while (p < line.size()) {
                    const std::size_t q = line.find(' ', p);
                    const std::string mech = line.substr(p, q == std::string::npos ? q : q - p);
                    if (!mech.empty()) auth.insert(mech);
                    if (q == std::string::npos) break;
                    p = q + 1;
                }
            }
        }
    }

    void starttls() {
        if (!starttls_offered) fail(SmtpFailure::connection, tr("Sunucu şifreli bağlantı (STARTTLS) sunmuyor."));
        const Reply reply = command("STARTTLS");
        if (reply.code != 220)
            fail(SmtpFailure::connection,
                 with_detail(tr("Sunucu şifreli bağlantıyı (STARTTLS) reddetti."), reply.describe()));
        // Anything after the 220 came in clear text and could pose as the encrypted server's words.
        if (unread_input()) {
            close_now();
            throw SmtpError(SmtpFailure::connection, tr("Sunucu şifrelemeden önce beklenmeyen veri gönderdi."));
        }
        // The configuration set by configure_tls applies to this upgrade; wait_encrypted then
        // checks the certificate's names, and EHLO is sent again over the encrypted channel.
        socket.startClientEncryption();
        wait_encrypted(host);
        ehlo();
    }

    // An auth refusal does not close the socket; the reply's code and text become the error.
    [[noreturn]] void auth_refused(const Reply& reply) {
        throw SmtpError(SmtpFailure::auth_rejected, reply.describe());
    }

    // The payloads below go to the socket only: never into a failure text or a log.
    void login(const std::string& user, const std::string& password) {
        // Tries CRAM-MD5, then PLAIN, then LOGIN, whatever order the EHLO listed them in. For
        // CRAM-MD5, the challenge is base64-decoded and keyed with the password by HMAC-MD5, and
        // the answer is the base64 of the user, a blank and the hex digest.
        if (auth.empty()) fail(SmtpFailure::connection, tr("Sunucu kimlik doğrulama (AUTH) sunmuyor."));
        if (auth.count("CRAM-MD5")) {
            const Reply challenge = command("AUTH CRAM-MD5");
            if (challenge.code != 334) auth_refused(challenge);
            QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(challenge.text));
            const QByteArray digest = QMessageAuthenticationCode::hash(decoded, QByteArray::fromStdString(password),
                                                                       QCryptographicHash::Md5)
                                          .toHex();
            const Reply done = command(crypto::base64_encode(user + " " + digest.toStdString()));
            if (done.code != 235) auth_refused(done);
        } else if (auth.count("PLAIN")) {
            // The PLAIN token is an empty authorization identity, NUL, the user, NUL and the
            // password, sent in base64 on the same line as the command.
            std::string token;
            token += '\0';
            token += user;
            token += '\0';
            token += password;
            const Reply done = command("AUTH PLAIN " + crypto::base64_encode(token));
            if (done.code != 235) auth_refused(done);
        } else if (auth.count("LOGIN")) {
            // LOGIN takes two 334 prompts, answered with the user and then the password, each in
            // base64.
            const Reply ask_user = command("AUTH LOGIN");
            if (ask_user.code != 334) auth_refused(ask_user);
            const Reply ask_password = command(crypto::base64_encode(user));
            if (ask_password.code != 334) auth_refused(ask_password);
            const Reply done = command(crypto::base64_encode(password));
            if (done.code != 235) auth_refused(done);
        } else {
            fail(SmtpFailure::connection, tr("Sunucu desteklenen bir kimlik doğrulama yöntemi sunmuyor."));
        }
    }

    // RSET after a refusal keeps the session. When the server refuses it or does not answer, the session's
    // state is unknown: the connection is closed, so the next mail reconnects as after a drop.
    void reset_after_refusal() {
        try {
            // Failures here are swallowed, so the caller's refusal error is the one that is
            // thrown.
            if (command("RSET").code != 250) close_now();
        } catch (const SmtpError&) {
            close_now();
        }
    }

    // Dot-stuffs the bytes as they go: a '.' at the start of the message or right after a LF gets
    // a second '.', so the server does not take it for the end marker. Example: "a\r\n.b" is sent
    // as "a\r\n..b".
    void write_message(std::string_view message) {
        std::string chunk;
        chunk.reserve(static_cast<std::size_t>(kWriteChunk) + 1024);
        bool line_start = true;
        for (const char c : message) {
            if (line_start && c == '.') chunk += '.';
            chunk += c;
            line_start = c == '\n';
            if (chunk.size() >= static_cast<std::size_t>(kWriteChunk)) {
                write(chunk);
                chunk.clear();
                // Waits only until at most kWriteBacklog bytes are queued, so about a mebibyte can
                // stay in flight instead of stalling after every chunk.
                flush(kWriteBacklog);
            }
        }
        // A message that does not end in a line break gets a CRLF, so the final dot stands on a
        // line of its own. An empty message sends only ".\r\n", and flush(0) waits for every byte
        // to leave.
        if (!message.empty() && message.back() != '\n') chunk += "\r\n";
        chunk += ".\r\n";
        write(chunk);
        flush(0);
    }
};

SmtpClient::SmtpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SmtpClient::~SmtpClient() = default;

bool SmtpClient::is_open() const {
    return !impl_->broken && impl_->socket.state() == QAbstractSocket::ConnectedState;
}

// Addresses containing CR or LF are refused before any byte is sent, since they would split the
// command line. A 421 at any step closes the socket as a disconnect; any other refusal before the
// data sends RSET first. SIZE states the message length before dot-stuffing.
void SmtpClient::send_mail(std::string_view from, std::string_view to, std::string_view message) {
    Impl& c = *impl_;
    for (std::string_view address : {from, to})
        if (address.find_first_of("\r\n") != std::string_view::npos)
            throw SmtpError(SmtpFailure::invalid_address, tr("Adres satır sonu içeriyor."));
    if (!is_open()) c.fail(SmtpFailure::disconnected, tr("Sunucu bağlantıyı kapattı."));

    std::string mail = "MAIL FROM:<" + std::string(from) + ">";
    if (c.size_offered) mail += " SIZE=" + std::to_string(message.size());
    const Reply mail_reply = c.command(mail);
    if (mail_reply.code == 421) c.fail(SmtpFailure::disconnected, mail_reply.describe());
    if (mail_reply.code != 250) {
        c.reset_after_refusal();
        throw SmtpError(SmtpFailure::sender_refused, mail_reply.describe());
    }
    const Reply rcpt = c.command("RCPT TO:<" + std::string(to) + ">");
    if (rcpt.code == 421) c.fail(SmtpFailure::disconnected, rcpt.describe());
    if (rcpt.code != 250 && rcpt.code != 251) {
        c.reset_after_refusal();
        throw SmtpError(SmtpFailure::recipient_refused, rcpt.describe());
    }
    const Reply data = c.command("DATA");
    if (data.code == 421) c.fail(SmtpFailure::disconnected, data.describe());
    if (data.code != 354) {
        c.reset_after_refusal();
        throw SmtpError(SmtpFailure::data_refused, data.describe());
    }
    c.write_message(message);
    // This is the final reply to the data. A refusal here throws without RSET and leaves the
    // session open.
    const Reply done = c.read_reply();
    if (done.code == 421) c.fail(SmtpFailure::disconnected, done.describe());
    if (done.code != 250) throw SmtpError(SmtpFailure::data_refused, done.describe());
}

// Any code other than 250 or 421 is reported as a protocol failure, and the connection is kept.
void SmtpClient::noop() {
    Impl& c = *impl_;
    if (!is_open()) c.fail(SmtpFailure::disconnected, tr("Sunucu bağlantıyı kapattı."));
    const Reply reply = c.command("NOOP");
    if (reply.code == 421) c.fail(SmtpFailure::disconnected, reply.describe());
    if (reply.code != 250) throw SmtpError(SmtpFailure::protocol, reply.describe());
}

// Never throws. The QUIT reply is awaited for at most kQuitWait or the shorter session timeout,
// the disconnect for at most 500 ms, and the socket is aborted in every case.
void SmtpClient::quit() noexcept {
    Impl& c = *impl_;
    c.abort = nullptr;  // a goodbye is still said at shutdown, within its own bound
    try {
        if (is_open()) {
            c.timeout = std::min(c.timeout, kQuitWait);
            c.command("QUIT");
        }
    } catch (...) {
    }
    try {
        if (c.socket.state() != QAbstractSocket::UnconnectedState) {
            c.socket.disconnectFromHost();
            if (c.socket.state() != QAbstractSocket::UnconnectedState) c.socket.waitForDisconnected(500);
        }
    } catch (...) {
    }
    c.close_now();
}

// Refuses any session without encryption. With use_ssl, TLS starts from the first byte; otherwise
// the plain connection must be upgraded by STARTTLS before login. A non-empty connect_address is
// where the socket connects, while the certificate is still checked against host. On any thrown
// error, the Impl and its socket are destroyed with it.
std::unique_ptr<SmtpClient> smtp_open_and_login(const SmtpParams& params, std::chrono::milliseconds timeout,
                                                const std::atomic<bool>* abort) {
    if (!params.use_ssl && !params.use_tls)
        throw SmtpError(SmtpFailure::connection,
                        tr("Şifrelenmemiş bağlantıda oturum açılmaz; TLS veya SSL seçeneğini açın."));
    if (params.port < 1 || params.port > 65535)
        throw SmtpError(SmtpFailure::connection, tr("Geçersiz port:") + " " + std::to_string(params.port));
    auto impl = std::make_unique<SmtpClient::Impl>();
    SmtpClient::Impl& c = *impl;
    c.timeout = timeout;
    c.abort = abort;
    c.configure_tls(params);
    c.host = params.host;
    const QString host = qstr(params.host);
    const QString target = params.connect_address.empty() ? host : qstr(params.connect_address);
    const auto port = static_cast<quint16>(params.port);
    if (params.use_ssl) {
        // The peer name given here is the same normalised form that configure_tls sets through
        // verify_name.
        c.socket.connectToHostEncrypted(target, port, SmtpClient::Impl::verify_name(params.host));
        c.wait_encrypted(params.host);
    } else {
        c.socket.connectToHost(target, port);
        c.wait_connected();
    }
    const Reply greeting = c.read_reply();
    if (greeting.code != 220) {
        c.close_now();
        throw SmtpError(SmtpFailure::greeting_rejected, greeting.describe());
    }
    c.ehlo();
    // When use_ssl and use_tls are both set, the implicit TLS path wins and STARTTLS is never
    // sent.
    if (!params.use_ssl) c.starttls();
    c.login(params.email_addr, params.password);
    return std::unique_ptr<SmtpClient>(new SmtpClient(std::move(impl)));
}

}  // namespace qv::email
