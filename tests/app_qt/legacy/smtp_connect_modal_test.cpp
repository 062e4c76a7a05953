/*
 * Exercises the legacy SMTP connect dialog against a fake SMTP server whose certificate is signed
 * by a test authority. That authority's CA PEM is passed as an extra root, so TLS to the fake
 * verifies. Each dialog is made with a callback that appends every account it hands on to
 * `handed`, so tests check what leaves the dialog as well as what the database stores. A test
 * fills the four fields with a fixed address, the password and the server's plain port, changes
 * one thing per case, and ends each dialog with close_modal, which schedules its deletion.
 */
#include "app_qt/legacy/email_modals/smtp_connect_modal.h"

#include <gtest/gtest.h>

#include <QPointer>

#include "app/db_manager/campaigns.h"
#include "app_qt/support/wait.h"
#include "fakes/fake_smtp.h"
#include "tests/app_qt/legacy/modal_fixture.h"

namespace qv::legacy {
namespace {

namespace db = qv::db_manager;
using test::wait_until;

// The password is compared verbatim, so no step may trim or alter it.
constexpr const char* kAddr = "satis@ornek.com.tr";
constexpr const char* kPassword = "Gizli-Parola-42";

class LegacySmtpTest : public test_support::LegacyModalTest {
protected:
    fakes::TestAuthority authority;
    std::unique_ptr<fakes::FakeSmtpServer> server;
    std::vector<Json> handed;

    // The server exists before any dialog, because fill reads its plain port. Tests that need
    // another scenario replace it.
    void SetUp() override {
        LegacyModalTest::SetUp();
        server = std::make_unique<fakes::FakeSmtpServer>(fakes::SmtpScenario{}, &authority);
    }

    SmtpConnectModal* make() {
        SmtpTestSettings settings;
        settings.extra_root_pems = {authority.ca_pem()};
        // The dialog has no parent. It lives until close_modal schedules its deletion.
        return new SmtpConnectModal(nullptr, [this](const Json& a) { handed.push_back(a); }, settings);
    }

    void fill(SmtpConnectModal& d, const QString& password = kPassword) {
        d.email_entry->setText(kAddr);
        d.password_entry->setText(password);
        d.host_entry->setText("127.0.0.1");
        d.port_entry->setText(QString::number(server->plain_port()));
    }

    // Searches the commands the fake server recorded, in the order they arrived.
    static bool has_verb(const fakes::FakeSmtpServer& s, const std::string& verb) {
        for (const std::string& v : s.verbs())
            if (v == verb) return true;
        return false;
    }
};

// Each case breaks one field. A non-numeric port is not an error but reads as 587 in the config,
// while 0 and 70000 are refused. For failing cases save_and_connect must show the message and
// store nothing, and no case may hand an account on.
TEST_F(LegacySmtpTest, ValidationAndPortReading) {
    struct Case {
        const char* label;
        std::function<void(SmtpConnectModal&)> change;
        QString text;  // empty: passes
        int port;
    };
    const std::vector<Case> cases = {
        {"empty address", [](SmtpConnectModal& d) { d.email_entry->clear(); }, "E-posta adresi girin", 0},
        {"no at sign", [](SmtpConnectModal& d) { d.email_entry->setText("satis"); }, "Geçerli bir e-posta adresi girin", 0},
        {"empty password", [](SmtpConnectModal& d) { d.password_entry->clear(); }, "Şifre girin", 0},
        {"empty host", [](SmtpConnectModal& d) { d.host_entry->setText("  "); }, "SMTP host girin", 0},
        {"letters give 587", [](SmtpConnectModal& d) { d.port_entry->setText("abc"); }, {}, 587},
        {"port 0", [](SmtpConnectModal& d) { d.port_entry->setText("0"); }, "Geçerli bir port girin (1-65535)", 0},
        {"port 70000", [](SmtpConnectModal& d) { d.port_entry->setText("70000"); }, "Geçerli bir port girin (1-65535)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto* d = make();
        fill(*d);
        c.change(*d);
        const Json config = d->get_smtp_config();
        const auto problem = SmtpConnectModal::validate(config);
        if (c.text.isEmpty()) {
            EXPECT_FALSE(problem);
            EXPECT_EQ(config["smtp_port"], c.port);
        } else {
            d->save_and_connect();
            EXPECT_EQ(d->result_label->text(), c.text);
            EXPECT_TRUE(db::get_all_smtp_accounts().empty());
        }
        d->close_modal();
    }
    EXPECT_TRUE(handed.empty());
}

// The server is rebuilt per case so its recorded commands start empty. TLS alone uses STARTTLS on
// the plain port. Both boxes switch to the implicit-TLS port and never send STARTTLS. Neither box
// refuses a clear-text login, so the result starts with "Hata: " and AUTH is never sent.
TEST_F(LegacySmtpTest, TestOutcomesOnTheFake) {
    struct Case {
        const char* label;
        QString password;
        bool tls;
        bool ssl;
        QString expected;  // prefix
        bool auth_sent;
    };
    const std::vector<Case> cases = {
        {"STARTTLS", kPassword, true, false, "Bağlantı başarılı!", true},
        {"wrong password", "yanlis", true, false, "Kimlik doğrulama başarısız. Şifrenizi/uygulama şifresini kontrol edin.", true},
        {"both boxes: implicit TLS only", kPassword, true, true, "Bağlantı başarılı!", true},
        {"neither box: no clear-text login", kPassword, false, false, "Hata: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        server = std::make_unique<fakes::FakeSmtpServer>(fakes::SmtpScenario{}, &authority);
        auto* d = make();
        fill(*d, c.password);
        if (c.ssl) d->port_entry->setText(QString::number(server->tls_port()));
        d->tls_box->setChecked(c.tls);
        d->ssl_box->setChecked(c.ssl);
        d->test_connection();
        EXPECT_EQ(d->result_label->text(), "Test ediliyor...");
        ASSERT_TRUE(wait_until([&] { return d->result_label->text() != "Test ediliyor..."; }));
        EXPECT_TRUE(d->result_label->text().startsWith(c.expected)) << d->result_label->text().toStdString();
        EXPECT_EQ(has_verb(*server, "AUTH"), c.auth_sent);
        if (c.ssl) {
            EXPECT_FALSE(has_verb(*server, "STARTTLS"));
        }
        EXPECT_TRUE(db::get_all_smtp_accounts().empty()) << "a test stores nothing";
        d->close_modal();
    }
}

// The greeting is held back 400 ms, so the worker is still connecting when the dialog closes.
// Running the deferred deletes empties the QPointer. QUIT then shows the worker has finished, and
// draining delivers its result to no dialog.
TEST_F(LegacySmtpTest, ResultAfterClosingIsDropped) {
    fakes::SmtpScenario slow;
    slow.script = [](const fakes::SmtpStage& stage) -> std::optional<fakes::SmtpStep> {
        if (stage.verb == "GREETING") return fakes::SmtpStep(fakes::SmtpAction::reply, "220 slow", std::chrono::milliseconds(400));
        return std::nullopt;
    };
    server = std::make_unique<fakes::FakeSmtpServer>(slow, &authority);
    QPointer<SmtpConnectModal> d = make();
    fill(*d);
    d->test_connection();
    d->close_modal();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(d.isNull());
    // The worker ends (QUIT reaches the server) and its result finds no dialog: nothing happens.
    ASSERT_TRUE(wait_until([&] { return has_verb(*server, "QUIT"); }));
    test::drain_events();
}

// Saving keeps surrounding spaces in the password, and a second save of the same address makes a
// second account.
TEST_F(LegacySmtpTest, SaveUseAndDeleteWithRepeatedAddresses) {
    auto* d = make();
    fill(*d, "  bosluklu parola ");
    d->save_and_connect();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0]["password"], "  bosluklu parola ") << "kept as typed";
    EXPECT_EQ(handed[0]["email_addr"], kAddr);
    const std::int64_t older = handed[0]["id"];

    d = make();
    fill(*d);
    d->save_and_connect();
    ASSERT_EQ(handed.size(), 2u);
    const std::int64_t newer = handed[1]["id"];

    // Two accounts with one address: each menu entry selects its own row.
    d = make();
    // The second entry for a shared address carries " #" and the row id. Here index 1 is the older
    // account, so use_existing hands that row on.
    ASSERT_EQ(d->account_menu->count(), 2);
    EXPECT_EQ(d->account_menu->itemText(0), kAddr);
    EXPECT_EQ(d->account_menu->itemText(1), QString(kAddr) + " #" + QString::number(older));
    d->account_menu->setCurrentIndex(1);
    d->use_existing();
    ASSERT_EQ(handed.size(), 3u);
    EXPECT_EQ(handed[2]["id"], older);

    // Deleting asks first; "no" keeps the account.
    d = make();
    answer = false;
    d->delete_account();
    EXPECT_EQ(db::get_all_smtp_accounts().size(), 2u);
    answer = true;
    d->delete_account();
    d->delete_account();
    EXPECT_TRUE(db::get_all_smtp_accounts().empty());
    ASSERT_EQ(d->account_menu->count(), 1);
    EXPECT_EQ(d->account_menu->itemText(0), "-- Kayıtlı hesap yok --");
    d->use_existing();
    EXPECT_EQ(handed.size(), 3u) << "nothing to select";
    EXPECT_EQ(boxes.size(), 3u);
    (void)newer;
    d->close_modal();
}

}  // namespace
}  // namespace qv::legacy
