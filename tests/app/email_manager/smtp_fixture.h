#pragma once
// Shared pieces of the SMTP tests: a Qt core application (never run, as in the program), the fake
// server with a throw-away authority, and connection parameters that trust that authority only.
#include <QCoreApplication>

#include <memory>

#include "app/email_manager/smtp_client.h"
#include "fakes/fake_smtp.h"

namespace qv::test {

inline void ensure_qt_core_application() {
    static int argc = 1;
    static char name[] = "core_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

class SmtpFixture {
public:
    SmtpFixture() { ensure_qt_core_application(); }

    fakes::TestAuthority authority;
    std::unique_ptr<fakes::FakeSmtpServer> server;

    fakes::FakeSmtpServer& start(fakes::SmtpScenario scenario = {}, const Clock* clock = nullptr) {
        server = std::make_unique<fakes::FakeSmtpServer>(std::move(scenario), &authority, clock);
        return *server;
    }

    email::SmtpParams params(bool implicit_tls = false) const {
        email::SmtpParams p;
        p.host = "127.0.0.1";
        p.port = implicit_tls ? server->tls_port() : server->plain_port();
        p.use_tls = !implicit_tls;
        p.use_ssl = implicit_tls;
        p.email_addr = "satis@ornek.com.tr";
        p.password = "Gizli-Parola-42";
        p.extra_root_pems = {authority.ca_pem()};
        return p;
    }

    int count(const std::string& verb) const {
        int n = 0;
        for (const std::string& v : server->verbs()) n += v == verb;
        return n;
    }
};

}  // namespace qv::test
