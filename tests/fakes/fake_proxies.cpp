/*
 * Runs the two test proxies on raw loopback sockets. A shared Listener accepts connections and
 * hands each one to its own thread, which calls the proxy's serve with a stop flag that the
 * Listener's destructor sets. The SOCKS5 serve parses the greeting and the optional user
 * name/password sub-negotiation, records every byte per connection, and then only drains. The HTTP
 * serve reads the request head, records it and asks the script what to do. It then answers with a
 * bare status, stays quiet, tunnels a CONNECT, or forwards an absolute-form request in origin
 * form. Every blocking wait polls in short steps so that the stop flag is noticed.
 */
#include "fakes/fake_proxies.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace qv::fakes {

namespace {

// Poll step in milliseconds. Each wait loop wakes at least this often to check the stop flag, so
// shutdown is not held up by an idle peer.
constexpr int kPollMs = 50;
// Limit on a buffered HTTP head. The check runs before each append, so the head can pass this by
// up to one read (16 KiB) before serve drops the connection.
constexpr std::size_t kHeadCap = 64 * 1024;

int listen_loopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("fake proxy: socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("fake proxy: cannot listen");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Only loopback targets: a test must never reach out through a stub.
int connect_loopback(const std::string& host, int port) {
    // Only these two names get through. Anything else, e.g. "example.com:443", returns -1, which
    // serve turns into a 502. Both names dial INADDR_LOOPBACK directly, with no name lookup.
    if (host != "127.0.0.1" && host != "localhost") return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may write only part of the buffer, and retries on EINTR. On any other error,
// or a zero return, it stops silently, so callers never learn that a write failed. MSG_NOSIGNAL
// keeps a closed peer from raising SIGPIPE in the test process.
void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Accepts connections on a thread and runs each on a thread of its own; the destructor stops them all.
class Listener {
public:
    using Handler = std::function<void(int fd, const std::atomic<bool>& stopping)>;

    // The socket is already listening when the acceptor starts, so port() is valid as soon as the
    // constructor returns.
    explicit Listener(Handler handler) : handler_(std::move(handler)) {
        fd_ = listen_loopback(port_);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    // Order matters. The acceptor is joined first so that no worker can be added to workers_ while
    // they are being joined. The open sockets are then shut down so that blocked reads end, and
    // the listening socket is closed last.
    ~Listener() {
        stopping_ = true;
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            // shutdown rather than close, because each worker still owns its descriptor and closes
            // it itself. The number cannot be reused while a worker may still touch it.
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& worker : workers_) worker.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            // Timeouts and poll errors just loop again, so stopping_ is rechecked every kPollMs.
            if (::poll(&p, 1, kPollMs) <= 0) continue;
            const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // The lock covers both the push and the thread start. A worker's erase under the same
            // mutex therefore always comes after its fd was added.
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            // Each worker removes its fd from open_ before closing it, under the mutex. The
            // destructor thus only shuts down descriptors that are still owned. Finished threads
            // stay in workers_ until destruction.
            workers_.emplace_back([this, fd] {
                handler_(fd, stopping_);
                std::lock_guard inner(mutex_);
                std::erase(open_, fd);
                ::close(fd);
            });
        }
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
};

// Reads what is there, waiting in short steps: the bytes (empty at the peer's end, on an error or a stop).
std::string read_some(int fd, const std::atomic<bool>& stopping) {
    // A timeout just polls again. Stop, poll or recv errors, and the peer's end all return an
    // empty string, so callers cannot tell these cases apart.
    while (!stopping) {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, kPollMs);
        if (rc == 0 || (rc < 0 && errno == EINTR)) continue;
        if (rc < 0) return {};
        // At most 16 KiB per call, so callers loop until they have the bytes they need.
        char buf[16384];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    return {};
}

// Passes bytes both ways until either side ends.
void relay(int a, int b, const std::atomic<bool>& stopping) {
    // The first end of file or error on either side ends the whole relay. The caller then closes
    // upstream, and the Listener closes the client socket.
    while (!stopping) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        const int rc = ::poll(p, 2, kPollMs);
        if (rc == 0 || (rc < 0 && errno == EINTR)) continue;
        if (rc < 0) return;
        for (int i = 0; i < 2; ++i) {
            // revents may hold only POLLHUP or POLLERR. recv then returns 0 or -1, which ends the
            // relay.
            if (p[i].revents == 0) continue;
            char buf[16384];
            const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            send_all(p[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
        }
    }
}

// Phrases only for the statuses these stubs send; any other number gets the placeholder "Status".
std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

std::string lower(std::string text) {
    // ASCII-only lowering for header-name comparison; bytes outside A–Z are left as they are.
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
}

// "host:port" into its parts; port 0 when missing.
std::pair<std::string, int> split_host_port(const std::string& authority, int default_port) {
    const auto colon = authority.rfind(':');
    if (colon == std::string::npos) return {authority, default_port};
    try {
        return {authority.substr(0, colon), std::stoi(authority.substr(colon + 1))};
    } catch (const std::exception&) {
        return {authority, 0};
    }
}

}  // namespace

// ---- SOCKS5 ------------------------------------------------------------------------------------------

struct FakeSocks5Server::Impl {
    // received holds one entry per connection, reserved when serve starts. open counts live
    // sessions, and idle is signalled as each session ends so that received() can wait.
    Socks5Script script;
    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    std::vector<std::string> received;
    int open = 0;
    std::unique_ptr<Listener> listener;

    void serve(int fd, const std::atomic<bool>& stopping) {
        // The entry index is fixed before any read, so entries follow the order in which sessions
        // start.
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex);
            index = received.size();
            received.emplace_back();
            ++open;
        }
        // Guard that decrements open and wakes received() on every return path, including the
        // early ones.
        struct Done {
            Impl* impl;
            ~Done() {
                std::lock_guard lock(impl->mutex);
                --impl->open;
                impl->idle.notify_all();
            }
        } done{this};
        std::string pending;  // received and not yet parsed
        // Reads until pending holds n bytes. Each read is appended both to pending and to this
        // connection's record. Returns false when the peer ended or a stop began.
        auto need = [&](std::size_t n) {
            while (pending.size() < n) {
                const std::string more = read_some(fd, stopping);
                if (more.empty()) return false;
                std::lock_guard lock(mutex);
                received[index] += more;
                pending += more;
            }
            return true;
        };
        auto take = [&](std::size_t n) {
            std::string head = pending.substr(0, n);
            pending.erase(0, n);
            return head;
        };
        // Always asks for one byte more than pending holds, so it keeps reading and recording
        // until the peer closes or a stop begins.
        auto drain = [&] {
            while (need(pending.size() + 1)) {
            }
        };

        if (!need(2)) return;
        // Greeting: version byte, then method count. For 05 02 00 02 the count is 2, and the two
        // method bytes are consumed without checks. The version is not checked.
        const auto methods = static_cast<unsigned char>(take(2)[1]);
        if (!need(methods)) return;
        take(methods);
        // An empty method reply means nothing is ever sent, but incoming bytes are still recorded.
        if (script.method_reply.empty()) return drain();
        send_all(fd, script.method_reply);
        // Method 02 was chosen, so the user/password sub-negotiation is parsed. For 01 03 'b' 'o'
        // 'b' 02 'p' 'w': take(2)[1] gives 3, take(4) ends with the password length 2, and take(2)
        // consumes the password.
        if (script.method_reply.size() >= 2 && script.method_reply[1] == '\x02') {
            if (!need(2)) return;
            const auto user_len = static_cast<unsigned char>(take(2)[1]);
            // One byte past the user name, to also fetch the password length byte.
            if (!need(user_len + 1u)) return;
            const auto pass_len = static_cast<unsigned char>(take(user_len + 1u).back());
            if (!need(pass_len)) return;
            take(pass_len);
            send_all(fd, script.auth_reply);
        }
        // Nothing after the negotiation is parsed. A following connect request is only recorded,
        // never answered.
        drain();
    }
};

FakeSocks5Server::FakeSocks5Server(Socks5Script script) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    impl_->listener = std::make_unique<Listener>(
        [impl = impl_.get()](int fd, const std::atomic<bool>& stopping) { impl->serve(fd, stopping); });
}

// The listener is reset first, so every serve thread is joined while the Impl it uses still
// exists.
FakeSocks5Server::~FakeSocks5Server() { impl_->listener.reset(); }

int FakeSocks5Server::port() const { return impl_->listener->port(); }

std::vector<std::string> FakeSocks5Server::received() const {
    std::unique_lock lock(impl_->mutex);
    // Waits until every session has ended, so each entry is complete. After 60 s it returns
    // whatever has been recorded.
    impl_->idle.wait_for(lock, std::chrono::seconds(60), [this] { return impl_->open == 0; });
    return impl_->received;
}

// ---- HTTP proxy --------------------------------------------------------------------------------------

std::string ProxyRequest::header(const std::string& lower_name) const {
    // Skips the request line, then compares each header name case-insensitively. The first match
    // wins, and only leading spaces are trimmed from the value. head ends with CRLF, which stops
    // the loop after the last header.
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos && lower(line.substr(0, colon)) == lower_name) {
            const auto value = line.find_first_not_of(' ', colon + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        pos = end;
    }
    return {};
}

struct FakeHttpProxy::Impl {
    Script script;
    mutable std::mutex mutex;
    std::vector<ProxyRequest> requests;
    std::unique_ptr<Listener> listener;

    void serve(int fd, const std::atomic<bool>& stopping) {
        std::string data;
        std::size_t end = std::string::npos;
        // Reads until the blank line ending the head. A peer's end, a stop, or an oversized head
        // drops the connection unanswered and unrecorded.
        while ((end = data.find("\r\n\r\n")) == std::string::npos) {
            const std::string more = read_some(fd, stopping);
            if (more.empty() || data.size() > kHeadCap) return;
            data += more;
        }
        ProxyRequest request;
        // head keeps the last header's CRLF but not the blank line. rest holds bytes already read
        // past it, such as the start of a TLS hello or a body, and is sent upstream before
        // relaying.
        request.head = data.substr(0, end + 2);
        const std::string rest = data.substr(end + 4);
        const std::string line = request.head.substr(0, request.head.find("\r\n"));
        const auto first = line.find(' ');
        const auto second = line.find(' ', first + 1);
        // A request line with fewer than two spaces drops the connection without recording it.
        if (first == std::string::npos || second == std::string::npos) return;
        request.method = line.substr(0, first);
        request.target = line.substr(first + 1, second - first - 1);
        {
            std::lock_guard lock(mutex);
            // Recorded before the script runs, so closed and silent requests also show up in
            // requests().
            requests.push_back(request);
        }
        // With no script, the default answer has status 0, which means tunnel or forward.
        const ProxyAnswer answer = script ? script(request) : ProxyAnswer{};
        auto reply = [&](int status, bool challenge) {
            std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
            if (challenge) out += "Proxy-Authenticate: Basic realm=\"stub\"\r\n";
            out += "Content-Length: 0\r\nConnection: close\r\n\r\n";
            send_all(fd, out);
        };
        if (answer.status == ProxyAnswer::CLOSE) return;
        if (answer.status == ProxyAnswer::SILENT) {
            // SILENT: reads and discards until the client closes or a stop begins, never
            // answering.
            while (!read_some(fd, stopping).empty()) {
            }
            return;
        }
        // Any other nonzero status gets a bare reply with no body. challenge adds the Basic header
        // whatever the status.
        if (answer.status != 0) return reply(answer.status, answer.challenge);

        if (request.method == "CONNECT") {
            // CONNECT targets are authority-form; 443 is used when no port is given.
            const auto [host, port] = split_host_port(request.target, 443);
            const int upstream = connect_loopback(host, port);
            if (upstream < 0) return reply(502, false);
            // After the 200 the proxy only copies bytes, so a TLS handshake passes through unread.
            send_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
            if (!rest.empty()) send_all(upstream, rest);
            relay(fd, upstream, stopping);
            ::close(upstream);
            return;
        }
        // Absolute form "http://host[:port]/path": sent on in origin form, the proxy's own headers dropped.
        const std::string scheme = "http://";
        if (request.target.rfind(scheme, 0) != 0) return reply(400, false);
        const auto slash = request.target.find('/', scheme.size());
        const std::string authority = request.target.substr(scheme.size(), slash - scheme.size());
        const std::string path = slash == std::string::npos ? "/" : request.target.substr(slash);
        const auto [host, port] = split_host_port(authority, 80);
        const int upstream = connect_loopback(host, port);
        if (upstream < 0) return reply(502, false);
        std::string head = request.method + " " + path + " HTTP/1.1\r\n";
        std::size_t pos = request.head.find("\r\n") + 2;
        // Copies each header line after the request line, except the three proxy and connection
        // headers; Host is kept as sent.
        while (pos < request.head.size()) {
            const std::size_t next = request.head.find("\r\n", pos);
            const std::string header = request.head.substr(pos, next - pos);
            const std::string name = lower(header.substr(0, header.find(':')));
            if (name != "proxy-authorization" && name != "proxy-connection" && name != "connection") {
                head += header + "\r\n";
            }
            pos = next + 2;
        }
        // Connection: close makes upstream end after one response, which in turn ends the relay.
        head += "Connection: close\r\n\r\n";
        // Body bytes read together with the head go first; the rest of the body flows through
        // relay.
        send_all(upstream, head + rest);
        relay(fd, upstream, stopping);
        ::close(upstream);
    }
};

FakeHttpProxy::FakeHttpProxy(Script script) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    impl_->listener = std::make_unique<Listener>(
        [impl = impl_.get()](int fd, const std::atomic<bool>& stopping) { impl->serve(fd, stopping); });
}

// Resetting the listener joins every serve thread before impl_ is destroyed.
FakeHttpProxy::~FakeHttpProxy() { impl_->listener.reset(); }

int FakeHttpProxy::port() const { return impl_->listener->port(); }

std::vector<ProxyRequest> FakeHttpProxy::requests() const {
    // A snapshot copied under the lock. Unlike SOCKS5 received(), it does not wait for open
    // connections.
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace qv::fakes
