/*
 * Tests for the SMTP account dialog, run against an in-process fake SMTP server that uses a
 * certificate from its own test authority. The fixture starts the server with a default scenario,
 * records message-box requests and answers them with `answer`, and collects every account the
 * dialog hands over through its connect callback in `handed`. `fill` enters a form that passes
 * validation. Each test then changes one field and validates, runs a connection test and waits for
 * the asynchronous result, or saves, and checks the result label, the stored accounts and the
 * handed JSON.
 */
#include "app_qt/dialogs/email_smtp.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "app/db_manager/campaigns.h"
#include "app/db_manager/schema.h"
#include "app/email_manager/email_manager.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/support/wait.h"
#include "fakes/fake_smtp.h"

namespace qv::email_smtp {
namespace {

using namespace std::chrono_literals;
namespace db = qv::db_manager;
using test::wait_until;

constexpr const char* kAddr = "satis@ornek.com.tr";
// The password the fake server accepts for logins; the refused-login case uses a different one.
constexpr const char* kPassword = "Gizli-Parola-42";

class SmtpDialogTest : public testing::Test {
protected:
    // Issues the fake server's certificate; its CA PEM is passed as an extra root, so both the
    // dialog and the e-mail manager accept that server.
    fakes::TestAuthority authority;
    std::unique_ptr<fakes::FakeSmtpServer> server;
    std::vector<Json> handed;
    std::vector<ui_kit::MessageRequest> boxes;
    // What the message hook returns for confirmations; a test sets it to false to decline a
    // delete.
    bool answer = true;
    ui_kit::MessageHook previous;

    void SetUp() override {
        ui_kit::init_bridge();
        db::init_db(true);
        server = std::make_unique<fakes::FakeSmtpServer>(fakes::SmtpScenario{}, &authority);
        previous = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            return answer;
        });
    }
    void TearDown() override { ui_kit::set_message_hook(previous); }

    std::unique_ptr<SmtpConnectModal> make() {
        SmtpTestOptions options;
        options.timeout = std::chrono::seconds(60);  // a limit for a stuck server; a loaded machine's TLS can take 10 s
        // Trust the fake authority in addition to whatever roots the dialog already uses.
        options.extra_root_pems = {authority.ca_pem()};
        // Each account the dialog hands over is recorded. Saved accounts arrive asynchronously, so
        // tests wait on the size of `handed`.
        return std::make_unique<SmtpConnectModal>(nullptr, [this](const Json& a) { handed.push_back(a); }, options);
    }

    // The password is padded with spaces to check that it is trimmed. TLS is always checked; SSL
    // is checked only for implicit TLS, which uses the server's TLS port instead of the plain one.
    void fill(SmtpConnectModal& d, const QString& password = kPassword, bool implicit_tls = false) {
        d.email_edit->setText(kAddr);
        d.password_edit->setText("  " + password + " ");
        d.host_edit->setText("127.0.0.1");
        d.port_edit->setText(QString::number(implicit_tls ? server->tls_port() : server->plain_port()));
        d.tls_box->setChecked(true);
        d.ssl_box->setChecked(implicit_tls);
    }
};

TEST_F(SmtpDialogTest, ValidationNamesTheFirstProblem) {
    struct Case {
        const char* label;
        std::function<void(SmtpConnectModal&)> change;
        QString text;  // empty: the form passes
    };
    // Each case changes one field of an otherwise valid form, and the expected text is the problem
    // reported for it.
    const std::vector<Case> cases = {
        {"empty address", [](SmtpConnectModal& d) { d.email_edit->clear(); }, "E-posta adresi girin"},
        {"no at sign", [](SmtpConnectModal& d) { d.email_edit->setText("satis"); }, "Geçerli bir e-posta adresi girin"},
        {"blank password", [](SmtpConnectModal& d) { d.password_edit->setText("   "); }, "Şifre girin"},
        {"empty host", [](SmtpConnectModal& d) { d.host_edit->setText(" "); }, "SMTP host girin"},
        {"port abc is 587", [](SmtpConnectModal& d) { d.port_edit->setText("abc"); }, {}},
        {"port 0", [](SmtpConnectModal& d) { d.port_edit->setText("0"); }, "Geçerli bir port girin (1-65535)"},
        {"port 70000", [](SmtpConnectModal& d) { d.port_edit->setText("70000"); }, "Geçerli bir port girin (1-65535)"},
        {"no encryption", [](SmtpConnectModal& d) { d.tls_box->setChecked(false); },
         "Şifreli bağlantı gerekli: TLS veya SSL seçin."},
        {"line break in the display name", [](SmtpConnectModal& d) { d.name_edit->setText("Ad\r\nBcc: x@y.z"); },
         "Adres, sunucu ve görüntülenen ad kontrol karakteri içeremez."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto d = make();
        fill(*d);
        c.change(*d);
        // validate checks the form snapshot with no side effects, while save_and_connect is
        // expected to put the same text on the label.
        const std::optional<std::string> problem = validate(d->form());
        if (c.text.isEmpty()) {
            EXPECT_FALSE(problem);
            EXPECT_EQ(d->form().smtp_port, 587);
            continue;
        }
        // An invalid form is reported in amber on the result label, and nothing is stored.
        d->save_and_connect();
        EXPECT_EQ(d->result_label->text(), c.text);
        EXPECT_EQ(d->result_label->color(), "amber");
        EXPECT_TRUE(db::get_all_smtp_accounts().empty()) << "nothing stored";
    }
    // None of the cases reached the connect callback.
    EXPECT_TRUE(handed.empty());
}

TEST_F(SmtpDialogTest, TestReportsEachOutcome) {
    struct Case {
        const char* label;
        QString password;
        bool implicit_tls;
        bool both_boxes;
        QString color;
        QString prefix;
    };
    const std::vector<Case> cases = {
        {"success over STARTTLS", kPassword, false, false, "green", "Bağlantı başarılı!"},
        {"TLS and SSL both on: implicit TLS only", kPassword, true, true, "green", "Bağlantı başarılı!"},
        {"login refused", "yanlış", false, false, "red",
         "Kimlik doğrulama başarısız. Şifrenizi/uygulama şifresini kontrol edin."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto d = make();
        fill(*d, c.password, c.implicit_tls);
        // TLS stays checked for STARTTLS and for the both-boxes case, and is unchecked when only
        // SSL is meant.
        d->tls_box->setChecked(!c.implicit_tls || c.both_boxes);
        // The test runs in the background: the pending text appears at once, and the outcome
        // replaces it later.
        d->test_connection();
        EXPECT_EQ(d->result_label->text(), "Test ediliyor...");
        ASSERT_TRUE(wait_until([&] { return d->result_label->text() != "Test ediliyor..."; }));
        EXPECT_EQ(d->result_label->color(), c.color);
        EXPECT_EQ(d->result_label->text(), c.prefix);
    }
    EXPECT_TRUE(db::get_all_smtp_accounts().empty()) << "a test stores nothing";

    // Nothing listens on a port the server has closed again.
    int closed_port = 0;
    {
        // The port belongs to a server destroyed at the end of this block, so the connection test
        // below meets a closed port.
        fakes::FakeSmtpServer gone(fakes::SmtpScenario{}, &authority);
        closed_port = gone.plain_port();
    }
    auto d = make();
    fill(*d);
    d->port_edit->setText(QString::number(closed_port));
    d->test_connection();
    ASSERT_TRUE(wait_until([&] { return d->result_label->text() != "Test ediliyor..."; }));
    EXPECT_EQ(d->result_label->color(), "red");
    // A refused connection gives the dialog's sentence followed by the system's text in
    // parentheses.
    EXPECT_EQ(d->result_label->text(), "Hata: Sunucu bağlantıyı reddetti. (Connection refused)");
}

// A certificate of an unknown authority: our sentence, then the library's text once, cut between two words.
TEST_F(SmtpDialogTest, UntrustedCertificateReadsAsOneSentenceCutBetweenWords) {
    fakes::SmtpScenario scenario;
    // The certificate comes from a second, separate TestAuthority, so it does not chain to the CA
    // the dialog trusts.
    scenario.certificate = fakes::TestAuthority().issue("IP:127.0.0.1,DNS:localhost");
    server = std::make_unique<fakes::FakeSmtpServer>(scenario, &authority);
    auto d = make();
    // Implicit TLS, so the certificate check fails during the first handshake.
    fill(*d, kPassword, true);
    d->test_connection();
    ASSERT_TRUE(wait_until([&] { return d->result_label->text() != "Test ediliyor..."; }));
    const QString text = d->result_label->text();
    const QString head = "Hata: Sunucunun sertifikası güvenilir bir sertifika kuruluşuna bağlanamadı. (";
    ASSERT_TRUE(text.startsWith(head)) << text.toStdString();
    EXPECT_LE(text.size(), 6 + 100);
    // The text ends with an ellipsis (U+2026) that has a letter or digit just before it, which
    // shows the cut fell at the end of a word.
    ASSERT_TRUE(text.endsWith(QChar(0x2026))) << text.toStdString();
    EXPECT_TRUE(text.at(text.size() - 2).isLetterOrNumber()) << text.toStdString();
    // The library's text stops at a word's end: the next word of that text was left out whole.
    const QString library = text.mid(head.size()).chopped(1);
    EXPECT_EQ(text.count(library.left(12)), 1) << "library text twice: " << text.toStdString();
    EXPECT_TRUE(db::get_all_smtp_accounts().empty());
}

TEST_F(SmtpDialogTest, ResavingAnAddressReplacesItsPassword) {
    {
        // The first dialog saves the account with the old password; the second one must already
        // list that account once.
        auto d = make();
        fill(*d, "eski-parola");
        d->save_and_connect();
    }
    {
        auto d = make();
        ASSERT_EQ(d->account_combo->count(), 1);
        fill(*d, kPassword);
        d->save_and_connect();
    }
    ASSERT_TRUE(wait_until([&] { return handed.size() == 2; }));
    // Saving the same address again updates the same row id, so only one row remains and it holds
    // the new, trimmed password.
    EXPECT_EQ(handed[0]["id"], handed[1]["id"]);
    EXPECT_EQ(handed[1]["password"], kPassword) << "trimmed and new";
    EXPECT_EQ(db::get_all_smtp_accounts().size(), 1u);

    // The stored account logs in with the new password: `connected`, where the old one would end in `error`.
    // The bounds only keep a stuck server from hanging the test (the dialog's own, above): a loaded machine's
    // TLS login can take long.
    const Json& a = handed[1];
    // Logs in with the handed account directly through EmailManager, trusting the fake authority
    // as the dialog did.
    EmailManagerOptions options;
    options.extra_root_pems = {authority.ca_pem()};
    options.io_timeout = 60s;
    EmailManager manager(options);
    manager.connect(a["smtp_host"], a["smtp_port"].get<int>(), a["email_addr"], a["password"], a["use_tls"] == 1,
                    a["use_ssl"] == 1);
    std::optional<EmailEvent> event;
    // Status events are skipped; the first other event, or a timeout, decides the outcome of the
    // login.
    while ((event = manager.wait_event(60s)) && event->name == "status") {
    }
    ASSERT_TRUE(event);
    EXPECT_EQ(event->name, "connected") << pyjson::dumps(event->data);
    manager.disconnect();
}

TEST_F(SmtpDialogTest, SavedAccountsListEachAddressOnce) {
    const std::int64_t older = db::create_smtp_account(kAddr, "custom", "h1", 587, true, false, kAddr, "p1");
    const std::int64_t newer = db::create_smtp_account(kAddr, "custom", "h2", 587, true, false, kAddr, "p2");
    db::create_smtp_account("b@x.com", "custom", "h3", 587, true, false, "b@x.com", "p3");
    auto d = make();
    ASSERT_EQ(d->account_combo->count(), 2);
    EXPECT_EQ(d->account_combo->itemText(0), "b@x.com");
    d->account_combo->setCurrentIndex(1);
    // Selecting and connecting hands over the newer row, which is the same row a save for that
    // address would update.
    d->select_and_connect();
    ASSERT_TRUE(wait_until([&] { return handed.size() == 1; }));
    EXPECT_EQ(handed[0]["id"], newer) << "the row a save would update";

    auto e = make();
    e->account_combo->setCurrentIndex(0);
    // A declined confirmation deletes nothing.
    answer = false;
    e->delete_selected();
    EXPECT_EQ(boxes.back().kind, "confirm");
    EXPECT_EQ(db::get_all_smtp_accounts().size(), 3u) << "declined";
    answer = true;
    e->delete_selected();
    e->delete_selected();
    ASSERT_EQ(e->account_combo->count(), 1);
    EXPECT_EQ(e->account_combo->itemText(0), kAddr) << "the older row of the address is listed now";
    EXPECT_EQ(db::get_smtp_account(older).value()["password"], "p1");
    // Deleting the last row leaves the placeholder item. Deleting while the placeholder is
    // selected asks no question.
    e->delete_selected();
    EXPECT_EQ(e->account_combo->count(), 1);
    EXPECT_EQ(e->account_combo->itemText(0), "-- Kayıtlı hesap yok --");
    EXPECT_TRUE(db::get_all_smtp_accounts().empty());
    const std::size_t asked = boxes.size();
    e->delete_selected();
    EXPECT_EQ(boxes.size(), asked) << "the placeholder item asks nothing";
}

}  // namespace
}  // namespace qv::email_smtp
