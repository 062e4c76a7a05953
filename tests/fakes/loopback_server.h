#pragma once
// An HTTP server on 127.0.0.1 at a free port for tests: register handlers on server(), then start().
// Given a certificate and key (PEM) it serves HTTPS. The destructor stops it and joins its thread.
#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace qv::fakes {

class LoopbackServer {
public:
    LoopbackServer();
    LoopbackServer(const std::string& cert_pem, const std::string& key_pem);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& server() { return *server_; }
    // Serves on a thread of its own; returns once requests are answered.
    void start();
    int port() const { return port_; }
    std::string url(std::string_view path = "") const;

private:
    void bind();

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 that refuses connections (bound, never listening), held while the object lives.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;
    int port() const { return port_; }
    std::string url(std::string_view path = "") const;

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace qv::fakes
