#pragma once
// A WhatsApp tab on the loopback gateway fake over TLS, for the tests of its dialogs: the client library
// loaded by its path, message boxes recorded instead of shown, and every dialog the page runs handed to
// `driver` instead of exec().
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/db_manager/connection.h"
#include "app/db_manager/db_manager.h"
#include "app/whatsapp_api/store/store.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/pages/whatsapp_page/widgets.h"
#include "app_qt/support/wait.h"
#include "client/loader.h"
#include "fakes/fake_gateway.h"
#include "fakes/test_certificate.h"
#include "qv_test_paths.h"

namespace qv::whatsapp_page::testing_support {

inline const client::Library& dialog_library() {
    static const client::Library lib(QV_CLIENT_LIBRARY);
    return lib;
}

// Makes the store refuse every insert and update on `table`.
inline void refuse_writes_to(const std::string& table) {
    SQLite::Database db = db_manager::get_connection();
    for (const char* op : {"INSERT", "UPDATE"})
        db.exec("CREATE TRIGGER refuse_" + table + "_" + op + " BEFORE " + op + " ON " + table +
                " BEGIN SELECT RAISE(ABORT, 'refused'); END");
}

// A page's surroundings without a gateway: the bridge, a fresh database, sections that remember nothing,
// and message boxes recorded (answered with `box_answer`) instead of shown.
class BoxesPageTest : public ::testing::Test {
protected:
    std::vector<ui_kit::MessageRequest> boxes;
    bool box_answer = true;
    ui_kit::MessageHook previous_message;

    void SetUp() override {
        ui_kit::init_bridge();
        ui_kit::CollapsibleSection::persist = false;
        db_manager::init_db(true);
        previous_message = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            return box_answer;
        });
    }
    void TearDown() override {
        ui_kit::set_message_hook(previous_message);
        ui_kit::CollapsibleSection::persist = true;
    }

    // The boxes shown, each as its kind, title and text.
    std::vector<std::string> box_lines() const {
        std::vector<std::string> out;
        for (const ui_kit::MessageRequest& b : boxes) out.push_back((b.kind + " " + b.title + ": " + b.text).toStdString());
        return out;
    }
    // The sequence numbers of the prepared rows excluded, in order.
    static std::vector<std::int64_t> excluded_seqs(const WhatsAppPage& page) {
        std::vector<std::int64_t> out;
        for (const auto& p : page.prepared)
            if (!p.ok && p.reason == "excluded") out.push_back(p.seq);
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The same with the loopback gateway fake over TLS as the stored gateway host, its authority in `ca_file`.
class GatewayPageTest : public BoxesPageTest {
protected:
    fakes::TestAuthority authority;
    std::unique_ptr<fakes::FakeGateway> gateway;
    std::string ca_file;

    void SetUp() override {
        BoxesPageTest::SetUp();
        fakes::FakeGateway::Options options;
        const fakes::CertificatePair cert = authority.issue("IP:127.0.0.1,DNS:localhost");
        options.tls = std::pair{cert.cert_pem, cert.key_pem};
        gateway = std::make_unique<fakes::FakeGateway>(options);
        ca_file = (std::filesystem::path(std::getenv("LOCALAPPDATA")) / "gateway_ca.pem").string();
        std::ofstream(ca_file) << authority.ca_pem();
        db_manager::set_setting("gateway_host", "127.0.0.1:" + std::to_string(gateway->port()));
    }

    // Page dependencies on this gateway through the built client library, the credit refresh out of the way.
    WhatsAppPageDeps gateway_deps() const {
        WhatsAppPageDeps deps;
        deps.make_gateway = gateway_maker([] { return &dialog_library().table(); }, ca_file);
        deps.table = [] { return &dialog_library().table(); };
        deps.timing.credit_ms = 3600000;
        return deps;
    }
};

class DialogPageTest : public GatewayPageTest {
protected:
    std::function<int(Modal&)> driver;
    Clock* clock = nullptr;

    // A page with `key` stored (none: no client), connected when there is a key.
    std::unique_ptr<WhatsAppPage> make_page(const char* key = fakes::GATEWAY_LIVE_KEY) {
        if (key) whatsapp_api::store::set_api_key(key);
        WhatsAppPageDeps deps = gateway_deps();
        deps.clock = clock;
        deps.modal_driver = [this](Modal& dialog) { return driver ? driver(dialog) : 0; };
        auto page = std::make_unique<WhatsAppPage>(nullptr, deps);
        if (key) {
            EXPECT_TRUE(test::wait_until([&] { return page->conn_state == "ok"; }));
        }
        return page;
    }

    // The messages the fake logged, in order.
    Json sent_messages() const { return gateway->state()["messages"]; }
    std::vector<fakes::GatewayRequest> requests_to(const std::string& method, const std::string& path) const {
        std::vector<fakes::GatewayRequest> out;
        for (const fakes::GatewayRequest& r : gateway->requests())
            if (r.method == method && (r.path == path || r.path == "/wa" + path)) out.push_back(r);
        return out;
    }
};

}  // namespace qv::whatsapp_page::testing_support
