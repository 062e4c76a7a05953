// fake_smtp [--dir DIR] [--user U] [--password P] [--refuse-login]
// Serves the tests' loopback SMTP server until stdin closes: writes the root to trust as DIR/ca.pem,
// prints "plain <port>", "tls <port>" and "ca <path>", and at the end the commands it saw (never a
// login payload), one per line, prefixed "log ".
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "fakes/fake_smtp.h"

int main(int argc, char** argv) {
    std::filesystem::path dir = std::filesystem::current_path();
    qv::fakes::SmtpScenario scenario;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--dir" && has_value) {
            dir = argv[++i];
        } else if (arg == "--user" && has_value) {
            scenario.user = argv[++i];
        } else if (arg == "--password" && has_value) {
            scenario.password = argv[++i];
        } else if (arg == "--refuse-login") {
            scenario.password.clear();
            scenario.password += '\n';  // no client can send this
        } else {
            std::cerr << "usage: fake_smtp [--dir DIR] [--user U] [--password P] [--refuse-login]\n";
            return 2;
        }
    }
    qv::fakes::TestAuthority authority;
    qv::fakes::FakeSmtpServer server(scenario, &authority);
    const std::filesystem::path ca = dir / "ca.pem";
    std::ofstream(ca) << authority.ca_pem();
    std::cout << "plain " << server.plain_port() << "\ntls " << server.tls_port() << "\nca " << ca.string()
              << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    for (const auto& entry : server.log()) std::cout << "log " << entry.connection << " " << entry.line << "\n";
    return 0;
}
