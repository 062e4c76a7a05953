// The WhatsApp walks' set-up: the loopback gateway fake over TLS under a test authority, the store pointed at
// it with a live key, and a main window whose WhatsApp tab talks to it through the client library.
#pragma once

#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "app/common/clock.h"
#include "app/db_manager/db_manager.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/shell/main_window.h"
#include "app/whatsapp_api/store/store.h"
#include "client/loader.h"
#include "fakes/fake_gateway.h"
#include "fakes/test_certificate.h"

namespace qv::walk {

// The per-user folder (LOCALAPPDATA), or the current one when unset.
inline std::filesystem::path per_user_folder() {
    const char* appdata = std::getenv("LOCALAPPDATA");
    return std::filesystem::path(appdata ? appdata : ".");
}

// The gateway fake and the authority's certificate in the per-user folder as `ca_name` (gone with it).
class TlsGateway {
public:
    explicit TlsGateway(const std::string& ca_name, Clock* clock = nullptr)
        : gateway_(options(authority_, clock)), ca_file_((per_user_folder() / ca_name).string()) {
        std::ofstream(ca_file_) << authority_.ca_pem();
        db_manager::set_setting("gateway_host", "127.0.0.1:" + std::to_string(gateway_.port()));
        whatsapp_api::store::set_api_key(fakes::GATEWAY_LIVE_KEY);
    }
    ~TlsGateway() {
        std::error_code ignored;
        std::filesystem::remove(ca_file_, ignored);
    }
    TlsGateway(const TlsGateway&) = delete;
    TlsGateway& operator=(const TlsGateway&) = delete;

    fakes::FakeGateway& gateway() { return gateway_; }
    const std::string& ca_file() const { return ca_file_; }

private:
    static fakes::FakeGateway::Options options(fakes::TestAuthority& authority, Clock* clock) {
        fakes::FakeGateway::Options out;
        const fakes::CertificatePair cert = authority.issue("IP:127.0.0.1,DNS:localhost");
        out.tls = std::pair{cert.cert_pem, cert.key_pem};
        out.clock = clock;
        return out;
    }

    fakes::TestAuthority authority_;
    fakes::FakeGateway gateway_;
    std::string ca_file_;
};

// A shown main window (1600×1000 at the origin) whose WhatsApp tab reaches the gateway through `library`;
// the page's clock is `clock` (the system clock when null).
inline std::unique_ptr<shell::MainWindow> whatsapp_window(const client::Library& library, const std::string& ca_file,
                                                          Clock* clock = nullptr) {
    shell::ShellDeps deps;
    deps.tray = nullptr;
    deps.quit_app = [] { QCoreApplication::quit(); };
    for (shell::PageEntry& entry : deps.pages) {
        if (entry.key != "whatsapp") continue;
        entry.factory = [&library, ca_file, clock](shell::MainWindow& window) -> QWidget* {
            whatsapp_page::WhatsAppPageDeps page_deps;
            page_deps.make_gateway = whatsapp_page::gateway_maker([&library] { return &library.table(); }, ca_file);
            page_deps.table = [&library] { return &library.table(); };
            page_deps.clock = clock;
            return new whatsapp_page::WhatsAppPage(&window, page_deps);
        };
    }
    auto window = std::make_unique<shell::MainWindow>(std::move(deps));
    window->setGeometry(0, 0, 1600, 1000);
    window->show();
    return window;
}

// The window's WhatsApp tab, or none when it was not built.
inline whatsapp_page::WhatsAppPage* whatsapp_page_of(const shell::MainWindow& window) {
    for (const auto& [key, widget] : window.pages())
        if (key == "whatsapp") return qobject_cast<whatsapp_page::WhatsAppPage*>(widget);
    return nullptr;
}

}  // namespace qv::walk
