/*
 * Tests for the test-email dialog, built as a child of a real e-mail page whose sender is an
 * EmailManager that trusts a fake SMTP server's authority. SetUp installs a recording message
 * hook, turns off section persistence, and gives the page an internet check that always succeeds
 * and a timer scale. connect_page stores an account for the fake server and waits for the page's
 * manager to connect. Dialogs made with the page's manager and contacts then send through that
 * server, and tests read the messages and command log it records.
 */
#include "app_qt/dialogs/email_test.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include "app/db_manager/campaigns.h"
#include "app/db_manager/schema.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/dialogs/email_editor.h"
#include "app_qt/dialogs/email_smtp.h"
#include "app_qt/pages/email_page.h"
#include "app_qt/support/wait.h"
#include "fakes/fake_smtp.h"

namespace qv::email_test {
namespace {

using namespace std::chrono_literals;
namespace db = qv::db_manager;
using test::wait_until;

constexpr const char* kAddr = "satis@ornek.com.tr";

// The decoded Subject header of a raw message (encoded words of either kind).
QString subject_of(const std::string& raw) {
    const QString text = QString::fromStdString(raw);
    const auto m = QRegularExpression("\\r\\nSubject: ([^\\r]*(?:\\r\\n[ \\t][^\\r]*)*)").match(text);
    if (!m.hasMatch()) return {};
    QString out;
    auto words = QRegularExpression("=\\?utf-8\\?([bqBQ])\\?([^?]*)\\?=").globalMatch(m.captured(1));
    // No encoded words were found, so the raw header text is returned, continuation lines
    // included.
    if (!words.hasNext()) return m.captured(1);
    while (words.hasNext()) {
        const auto w = words.next();
        QByteArray data = w.captured(2).toLatin1();
        if (w.captured(1).toLower() == "b") {
            out += QString::fromUtf8(QByteArray::fromBase64(data));
        } else {
            // Q encoding: underscores become spaces first, then each =XX escape is decoded with
            // '=' as the escape character.
            data.replace('_', ' ');
            out += QString::fromUtf8(QByteArray::fromPercentEncoding(data, '='));
        }
    }
    return out;
}

class TestDialogTest : public testing::Test {
protected:
    fakes::TestAuthority authority;
    std::unique_ptr<fakes::FakeSmtpServer> server;
    std::unique_ptr<email_page::EmailPage> page;
    std::vector<ui_kit::MessageRequest> boxes;
    ui_kit::MessageHook previous;

    void SetUp() override {
        previous = ui_kit::set_message_hook([this](const ui_kit::MessageRequest& r) {
            boxes.push_back(r);
            return true;
        });
        ui_kit::init_bridge();
        // Stops collapsible sections from saving their state during tests; TearDown sets it back
        // to true.
        ui_kit::CollapsibleSection::persist = false;
        db::init_db(true);
        server = std::make_unique<fakes::FakeSmtpServer>(fakes::SmtpScenario{}, &authority);
        email_page::EmailPageDeps deps;
        // The internet check always succeeds, so the page never blocks on a real network probe.
        deps.check_internet = [](double) { return true; };
        deps.make_sender = [this] {
            EmailManagerOptions options;
            options.extra_root_pems = {authority.ca_pem()};
            options.io_timeout = 60s;  // a limit for a stuck peer, never reached by these tests' servers
            return std::make_unique<EmailManager>(std::move(options));
        };
        deps.timer_scale = 0.2;
        page = std::make_unique<email_page::EmailPage>(nullptr, std::move(deps));
    }
    void TearDown() override {
        // The page is destroyed before the hook is restored, so anything it reports while shutting
        // down is still recorded.
        page.reset();
        ui_kit::CollapsibleSection::persist = true;
        ui_kit::set_message_hook(previous);
    }

    void connect_page() {
        // An account for the fake server's plain port with STARTTLS, using the password the fake
        // accepts.
        const std::int64_t id =
            db::create_smtp_account(kAddr, "custom", "127.0.0.1", server->plain_port(), true, false, kAddr, "Gizli-Parola-42");
        page->on_connect_callback(db::get_smtp_account(id).value());
        // On a timeout, the last message-box text is printed to show why the connection failed.
        ASSERT_TRUE(wait_until([&] { return page->manager().state() == EmailState::connected; }))
            << (boxes.empty() ? std::string() : boxes.back().text.toStdString());
    }

    std::unique_ptr<EmailTestModal> make(const QString& subject = {}, const QString& body = {}) {
        // The dialog takes the page's manager and its contacts as they are when the dialog is
        // created.
        return std::make_unique<EmailTestModal>(page.get(), page->manager(), page->contacts, subject, body);
    }
};

TEST_F(TestDialogTest, SendsToTheFirstUsableAddressFilledFromTheFirstRecipient) {
    connect_page();
    // The first contact has a title and an address; the second has only a title.
    page->contacts = {{{"title", "Deniz Ltd"}, {"email", "d@deniz.com"}}, {{"title", "Öteki"}}};
    auto d = make("Teklif {firma} / {email}", "Gövde {firma}");
    d->to_edit->setText(" a; b@x.tr ");
    d->send();
    EXPECT_EQ(d->status_label->text(), "Gönderiliyor...");
    ASSERT_TRUE(wait_until([&] { return d->status_label->color() == "green"; })) << d->status_label->text().toStdString();
    EXPECT_EQ(d->status_label->text(), "Gönderildi: b@x.tr");
    ASSERT_EQ(server->messages().size(), 1u);
    EXPECT_EQ(subject_of(server->messages()[0].raw), "Teklif Deniz Ltd / a; b@x.tr");
    bool rcpt = false;
    for (const auto& line : server->log()) rcpt = rcpt || line.line.find("RCPT TO:<b@x.tr>") != std::string::npos;
    EXPECT_TRUE(rcpt);
}

TEST_F(TestDialogTest, WithoutAListTheSampleRecipientFillsTheSubject) {
    connect_page();
    auto d = make("Merhaba {firma}");
    // With no body given, the dialog starts with its default test text.
    EXPECT_EQ(d->message_edit->toPlainText(), "Bu bir test e-postasıdır.");
    d->to_edit->setText("b@x.tr");
    d->send();
    ASSERT_TRUE(server->wait_for_messages(1, 60s));
    // With no contacts, {firma} is filled from the built-in sample recipient.
    EXPECT_EQ(subject_of(server->messages()[0].raw), "Merhaba ABC Örnek");

    // A subject of placeholders that stay empty goes out as typed.
    d->subject_edit->setText("{olmayan}");
    d->send();
    ASSERT_TRUE(server->wait_for_messages(2, 60s));
    EXPECT_EQ(subject_of(server->messages()[1].raw), "{olmayan}");
}

TEST_F(TestDialogTest, MissingInputsAndNoConnectionNeverReachTheSender) {
    auto d = make();
    // The default subject is filled in, and the empty to field is the first problem reported.
    EXPECT_EQ(d->subject_edit->text(), "Test E-postası");
    d->send();
    EXPECT_EQ(d->status_label->text(), "Alıcı e-posta girin");
    EXPECT_EQ(d->status_label->color(), "amber");
    d->to_edit->setText("b@x.tr");
    d->subject_edit->setText(" ");
    d->send();
    EXPECT_EQ(d->status_label->text(), "Konu girin");
    d->subject_edit->setText("Konu");
    d->send();
    // All inputs are valid but the page is not connected, so an amber warning appears and the
    // server sees no connection.
    EXPECT_EQ(d->status_label->text(), "SMTP bağlı değil. Önce hesap bağlayın.");
    EXPECT_EQ(d->status_label->color(), "amber");
    EXPECT_EQ(server->connections(), 0);
}

TEST_F(TestDialogTest, ResultsReachTheOpenDialogOnly) {
    auto d = make();
    // Emitting the page's result signal by hand reaches the open dialog, which shows the failure
    // reason in red.
    emit page->test_result(Json{{"email", "b@x.tr"}, {"success", false}, {"reason", "550 yok"}});
    EXPECT_EQ(d->status_label->text(), "Hata: 550 yok");
    EXPECT_EQ(d->status_label->color(), "red");
    // After reject, later results leave the label unchanged.
    d->reject();
    emit page->test_result(Json{{"email", "b@x.tr"}, {"success", true}});
    EXPECT_EQ(d->status_label->text(), "Hata: 550 yok");
}

TEST_F(TestDialogTest, PageButtonsOpenTheDialogsAndTheEditorHandsOver) {
    // The test button makes a test dialog the page's open dialog. Closing it clears that slot
    // asynchronously, so the test waits for up to 5000 ms.
    page->test_btn->click();
    ASSERT_NE(qobject_cast<EmailTestModal*>(page->open_dialog()), nullptr);
    page->open_dialog()->close();
    ASSERT_TRUE(wait_until([&] { return page->open_dialog() == nullptr; }, 5000));
    page->editor_btn->click();
    auto* editor = qobject_cast<email_editor::EmailEditorModal*>(page->open_dialog());
    ASSERT_NE(editor, nullptr);
    editor->subject_edit->setText("Konu {firma}");
    editor->body_edit->setPlainText("Gövde {firma}");
    // Saving copies the texts into the page's templates at once; the dialog then closes
    // asynchronously.
    editor->save_and_close();
    EXPECT_EQ(page->subject_template, "Konu {firma}");
    EXPECT_EQ(page->body_template, "Gövde {firma}");
    ASSERT_TRUE(wait_until([&] { return page->open_dialog() == nullptr; }, 5000));

    // Re-opened, the editor shows what the tab holds; the test dialog starts with it too.
    page->editor_btn->click();
    editor = qobject_cast<email_editor::EmailEditorModal*>(page->open_dialog());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->subject_edit->text(), "Konu {firma}");
    editor->reject();
    ASSERT_TRUE(wait_until([&] { return page->open_dialog() == nullptr; }, 5000));
    page->test_btn->click();
    auto* test = qobject_cast<EmailTestModal*>(page->open_dialog());
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->subject_edit->text(), "Konu {firma}");
    EXPECT_EQ(test->message_edit->toPlainText(), "Gövde {firma}");
}

}  // namespace
}  // namespace qv::email_test
