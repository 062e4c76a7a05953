#pragma once
// Proxy stand-ins on 127.0.0.1 for tests, on raw sockets so that every byte a client sends is seen:
// a scripted SOCKS5 server (method negotiation and user name/password sub-negotiation only) and an HTTP
// proxy (CONNECT answered with a status or a tunnel; absolute-form GET forwarded or answered). Both record
// what they received. Tunnels and forwards reach loopback targets only.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv::fakes {

struct Socks5Script {
    // Sent after the greeting; empty: nothing is sent and the connection stays open (a silent server).
    std::string method_reply = std::string("\x05\x00", 2);
    // Sent after the sub-negotiation, when method_reply chose 02.
    std::string auth_reply = std::string("\x01\x00", 2);
};

class FakeSocks5Server {
public:
    explicit FakeSocks5Server(Socks5Script script = {});
    ~FakeSocks5Server();
    FakeSocks5Server(const FakeSocks5Server&) = delete;
    FakeSocks5Server& operator=(const FakeSocks5Server&) = delete;

    int port() const;
    // Every byte received, one entry per connection in order of acceptance, once every client has closed
    // (waiting a minute at most, for a stuck client).
    std::vector<std::string> received() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct ProxyRequest {
    std::string method;  // "CONNECT", "GET", ...
    std::string target;  // "127.0.0.1:4443" for CONNECT, the absolute URL otherwise
    std::string head;    // request line and headers as received, up to the blank line
    std::string header(const std::string& lower_name) const;  // "" when absent
};

struct ProxyAnswer {
    // 0: tunnel (CONNECT) or forward (other methods); CLOSE: the connection ends without an answer;
    // SILENT: no answer while the client waits; else this status, no body.
    static constexpr int CLOSE = -1;
    static constexpr int SILENT = -2;
    int status = 0;
    bool challenge = false;  // with 407: a Basic Proxy-Authenticate header
};

class FakeHttpProxy {
public:
    using Script = std::function<ProxyAnswer(const ProxyRequest&)>;
    // Without a script every request is tunnelled or forwarded.
    explicit FakeHttpProxy(Script script = {});
    ~FakeHttpProxy();
    FakeHttpProxy(const FakeHttpProxy&) = delete;
    FakeHttpProxy& operator=(const FakeHttpProxy&) = delete;

    int port() const;
    std::vector<ProxyRequest> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qv::fakes
