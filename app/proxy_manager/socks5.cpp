// The SOCKS5 test: method negotiation and, when asked for, the user name and password sub-negotiation,
// on a plain IPv4 socket whose connect and reads each wait at most the limit. No CONNECT is sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "app/common/pytext.h"
#include "app/proxy_manager/proxy_manager.h"

namespace qv::proxy_manager {

namespace {

// Why a step failed, mapped to the user's text at the end.
struct NetError {
    // Kind alone picks the user's message in test_socks5; text holds the system error text and is
    // shown only for network.
    enum Kind { timeout, refused, network } kind;
    std::string text;
};

// Owns one descriptor and closes it when the scope ends, so every return or throw in test_socks5
// releases it. Copying is deleted so it is closed once. A negative value from a failed socket() is
// never closed.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A negative limit becomes 0, so poll returns at once instead of waiting without end: -5 ms gives
// 0.
int to_ms(std::chrono::milliseconds limit) { return static_cast<int>(std::max<std::int64_t>(0, limit.count())); }

// Waits until the socket is ready for `events`; false when the limit passed.
bool wait_ready(int fd, short events, std::chrono::milliseconds limit) {
    pollfd p{fd, events, 0};
    int rc = 0;
    // A wait cut short by a signal restarts with the whole limit again.
    do {
        rc = ::poll(&p, 1, to_ms(limit));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) throw NetError{NetError::network, std::strerror(errno)};
    return rc > 0;
}

// Asks for IPv4 stream addresses only and connects to the first one found. The port is written in
// afterwards because no service was given to getaddrinfo. In test_socks5, endpoint_problem has
// already checked host and port, so the 16-bit cast is not reached with an unchecked port.
void connect_ipv4(int fd, const std::string& host, std::int64_t port, std::chrono::milliseconds limit) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int gai = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (gai != 0 || found == nullptr) throw NetError{NetError::network, ::gai_strerror(gai)};
    sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    address.sin_port = htons(static_cast<std::uint16_t>(port));

    // The socket is non-blocking, so connect usually reports EINPROGRESS and the outcome is read
    // after the poll; an immediate success returns here.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
    if (errno == ECONNREFUSED) throw NetError{NetError::refused, {}};
    if (errno != EINPROGRESS) throw NetError{NetError::network, std::strerror(errno)};
    if (!wait_ready(fd, POLLOUT, limit)) throw NetError{NetError::timeout, {}};
    int error = 0;
    socklen_t length = sizeof error;
    // SO_ERROR gives the result of the pending connect. If getsockopt itself fails, its own errno
    // is reported instead.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == ECONNREFUSED) throw NetError{NetError::refused, {}};
    if (error != 0) throw NetError{NetError::network, std::strerror(error)};
}

void send_all(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    while (!bytes.empty()) {
        if (!wait_ready(fd, POLLOUT, limit)) throw NetError{NetError::timeout, {}};
        // MSG_NOSIGNAL turns a peer that already closed into an error return instead of a SIGPIPE
        // for the process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            if (errno == ECONNREFUSED) throw NetError{NetError::refused, {}};
            throw NetError{NetError::network, std::strerror(errno)};
        }
        // A partial send drops what was sent and loops. Each pass waits up to the whole limit, so
        // a slow peer can take several limits in total.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// One read of at most `most` bytes (fewer when the peer sent fewer, none at its end).
std::string read_once(int fd, std::size_t most, std::chrono::milliseconds limit) {
    // A peer that closed gives a zero-byte read and an empty string, which the caller treats as
    // too short.
    if (!wait_ready(fd, POLLIN, limit)) throw NetError{NetError::timeout, {}};
    std::string out(most, '\0');
    ssize_t n = 0;
    do {
        n = ::recv(fd, out.data(), most, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw NetError{NetError::network, std::strerror(errno)};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A text's first 255 bytes after its length byte.
std::string length_prefixed(std::string_view text) {
    // The length field is one byte, so longer texts are cut: a 300-byte password sends its first
    // 255 bytes after the byte 255.
    const std::string_view cut = text.substr(0, 255);
    return std::string(1, static_cast<char>(cut.size())) + std::string(cut);
}

}  // namespace

// Checks host and port, connects, offers methods, and runs the login exchange only when the server
// picks user/password. Every NetError is mapped to a fixed message in the catch.
TestResult ProxyManager::test_socks5(std::string_view host, std::int64_t port, std::string_view username,
                                     std::string_view password, std::chrono::milliseconds limit) {
    const std::string where = std::string(host) + ":" + std::to_string(port);
    try {
        // A bad host or port is reported before any socket is created.
        if (const std::string problem = detail::endpoint_problem(host, port); !problem.empty()) {
            return {false, "Hata: " + pytext::left(problem, 60)};
        }
        // SOCK_NONBLOCK lets every connect, send and read be bounded by poll; SOCK_CLOEXEC keeps
        // the descriptor out of started programs.
        const Socket connection(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (connection.get() < 0) throw NetError{NetError::network, std::strerror(errno)};
        connect_ipv4(connection.get(), std::string(host), port, limit);

        const bool offer_login = !username.empty();
        // Greeting: version 5, a method count, then the methods. Method 0 (no login) is always
        // offered, and method 2 (user/password) only when a user name was given.
        send_all(connection.get(), offer_login ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3),
                 limit);
        const std::string choice = read_once(connection.get(), 2, limit);
        // The two-byte reply must come in one read; a shorter read or another version byte counts
        // as not SOCKS5.
        if (choice.size() < 2 || choice[0] != '\x05') return {false, "SOCKS5 olmayan yanit (yanlis port?)"};
        const auto method = static_cast<unsigned char>(choice[1]);
        // 0xFF means the server accepted none of the offered methods.
        if (method == 0xFF) return {false, "Sunucu kimlik dogrulama kabul etmedi"};
        // Method 0 skips the login and goes straight to success.
        if (method == 0x02) {
            if (!offer_login) return {false, "Sunucu kullanici/sifre istiyor"};
            // Sub-negotiation version 1, then the length-prefixed user name and password.
            send_all(connection.get(), "\x01" + length_prefixed(username) + length_prefixed(password), limit);
            const std::string status = read_once(connection.get(), 2, limit);
            // Only the second byte, the status, is checked: 0 means the login was accepted.
            if (status.size() < 2 || status[1] != '\x00') return {false, "Kimlik dogrulama reddedildi"};
        }
        // No CONNECT is sent, so success shows only that the server speaks SOCKS5 and accepted the
        // offered method or login.
        return {true, "Basarili — SOCKS5 aktif (" + where + ")"};
    } catch (const NetError& error) {
        switch (error.kind) {
        case NetError::timeout: return {false, "Zaman asimi (10 saniye)"};
        case NetError::refused: return {false, "Baglanti reddedildi (" + where + ")"};
        case NetError::network: return {false, "Ag hatasi: " + pytext::left(error.text, 60)};
        }
        // Reached only when kind holds a value outside the three enumerators.
        return {false, "Hata: " + pytext::left(error.text, 60)};
    } catch (const std::exception& error) {
        return {false, "Hata: " + pytext::left(error.what(), 60)};
    }
}

}  // namespace qv::proxy_manager
