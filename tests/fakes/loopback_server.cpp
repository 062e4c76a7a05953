#include "fakes/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <stdexcept>

namespace qv::fakes {

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) { bind(); }

LoopbackServer::LoopbackServer(const std::string& cert_pem, const std::string& key_pem) : tls_(true) {
    BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    // The SSL server is built only when both PEM texts parse; otherwise server_ stays null and the
    // check below throws.
    if (cert != nullptr && key != nullptr) server_ = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!server_ || !server_->is_valid()) throw std::runtime_error("loopback server: unusable TLS certificate");
    bind();
}

void LoopbackServer::bind() {
    // listen(host, 0) cannot report the port it took: bind first, then listen.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // bind_to_any_port reports failure as a value that is not positive.
    if (port_ <= 0) throw std::runtime_error("loopback server: no free port");
}

LoopbackServer::~LoopbackServer() {
    if (thread_.joinable()) {
        server_->stop();  // stop() before the server runs would do nothing and join() would hang
        thread_.join();
    }
}

void LoopbackServer::start() {
    // Polling is_running after the thread starts means that once start() returns, connections are
    // accepted rather than refused.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string LoopbackServer::url(std::string_view path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

RefusedPort::RefusedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays zero from the value-initialisation, so the kernel picks a free port and
    // getsockname reads it back; with no listen(), connections to it are refused.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("refused port: cannot bind");
    }
    port_ = ntohs(address.sin_port);
}

RefusedPort::~RefusedPort() {
    // The port stays reserved until this close, so no other socket can take it while the test
    // runs.
    if (fd_ >= 0) ::close(fd_);
}

std::string RefusedPort::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace qv::fakes
