/*
 * Checks poll_shared_queue, which takes only the events of one name from a queue and puts the rest
 * back, and EmailTestModal sending a test mail through an EmailManager connected to a
 * FakeSmtpServer. The dialog tests cover the field warnings, the sending and sent labels, the
 * encoded subject, and that unrelated events on the manager's queue survive in their order.
 */
#include "app_qt/legacy/email_modals/email_test_modal.h"

#include <gtest/gtest.h>

#include <QPointer>

#include "app/db_manager/schema.h"
#include "app/email_manager/email_manager.h"
#include "app_qt/core/bridge.h"
#include "app_qt/legacy/event_poll.h"
#include "app_qt/legacy/harness.h"
#include "app_qt/support/wait.h"
#include "fakes/fake_smtp.h"

namespace qv::legacy {
namespace {

using namespace std::chrono_literals;
namespace db = qv::db_manager;
using test::wait_until;

// A queue of the shape the shared poll reads, without threads.
struct ListQueue {
    struct Event {
        std::string name;
        int n;
    };
    // take_events empties the list and returns everything, and put_back_events appends to the end,
    // matching what the shared poll calls.
    std::vector<Event> events;
    std::vector<Event> take_events() { return std::exchange(events, {}); }
    void put_back_events(std::vector<Event> back) {
        for (Event& e : back) events.push_back(std::move(e));
    }
};

// The handler runs for events 2 and 4, and each call appends a 6. The unmatched 1, 3 and 5 are put
// back after those, giving 6, 6, 1, 3, 5.
TEST(LegacyPoll, ConsumesTheWantedAndKeepsTheRestInOrder) {
    ListQueue queue;
    queue.events = {{"status", 1}, {"test_result", 2}, {"connected", 3}, {"test_result", 4}, {"status", 5}};
    std::vector<int> matched;
    poll_shared_queue(queue, "test_result", [&](const ListQueue::Event& e) {
        matched.push_back(e.n);
        // Something arriving during the tick goes after; the put-back events follow it.
        queue.events.push_back({"status", 6});
    });
    EXPECT_EQ(matched, (std::vector<int>{2, 4}));
    std::vector<int> left;
    for (const auto& e : queue.events) left.push_back(e.n);
    EXPECT_EQ(left, (std::vector<int>{6, 6, 1, 3, 5}));
    // A second tick sees nothing wanted and leaves the order as it was.
    poll_shared_queue(queue, "test_result", [&](const ListQueue::Event&) { FAIL(); });
    left.clear();
    for (const auto& e : queue.events) left.push_back(e.n);
    EXPECT_EQ(left, (std::vector<int>{6, 6, 1, 3, 5}));
}

class LegacyTestMail : public testing::Test {
protected:
    fakes::TestAuthority authority;
    std::unique_ptr<fakes::FakeSmtpServer> server;
    std::unique_ptr<HarnessWindow> harness;

    void SetUp() override {
        ui_kit::init_bridge();
        // Each test starts on a freshly initialised store.
        db::init_db(true);
        // The server's certificate comes from the test authority, whose CA is added to the
        // manager's roots below.
        server = std::make_unique<fakes::FakeSmtpServer>(fakes::SmtpScenario{}, &authority);
        EmailManagerOptions options;
        options.extra_root_pems = {authority.ca_pem()};
        options.io_timeout = 60s;  // a limit for a stuck peer, never reached by these tests' servers
        harness = std::make_unique<HarnessWindow>(std::move(options));
    }
    // The window and its manager are destroyed before the server.
    void TearDown() override { harness.reset(); }

    // Connects to the server's plain port with test credentials and blocks until the manager
    // reports connected.
    void connect_sender() {
        EmailManager& m = *harness->email_manager();
        m.connect("127.0.0.1", server->plain_port(), "satis@ornek.com.tr", "Gizli-Parola-42", true, false);
        ASSERT_TRUE(wait_until([&] { return m.state() == EmailState::connected; }));
    }
};

// Without a recipient, and then with a whitespace-only subject, the send is refused with a label
// message.
TEST_F(LegacyTestMail, DefaultsAndWarnings) {
    auto* d = new EmailTestModal(harness.get(), harness->email_manager());
    EXPECT_EQ(d->subject_entry->text(), "Test E-postası");
    EXPECT_EQ(d->body_box->toPlainText(), "Bu bir test e-postasıdır.");
    d->send_btn->click();
    EXPECT_EQ(d->result_label->text(), "Alıcı e-posta girin");
    d->to_entry->setText("a@b.co");
    d->subject_entry->setText("  ");
    d->send_btn->click();
    EXPECT_EQ(d->result_label->text(), "Konu girin");
    d->close_modal();
}

TEST_F(LegacyTestMail, SendsAsTypedAndKeepsOtherEventsInOrder) {
    connect_sender();
    EmailManager& m = *harness->email_manager();
    // Clears the connection's events so the two put back below are the first status events.
    m.take_events();  // the connection's own events
    m.put_back_events({{"status", Json("bir")}, {"status", Json("iki")}});
    QPointer<EmailTestModal> d = new EmailTestModal(harness.get(), &m, "Teklif {firma}", "Merhaba");
    d->to_entry->setText("x;a@b.co");
    d->send_btn->click();
    EXPECT_EQ(d->result_label->text(), "Gönderiliyor...");
    ASSERT_TRUE(wait_until([&] { return d->result_label->text() != "Gönderiliyor..."; }));
    EXPECT_EQ(d->result_label->text(), "Gönderildi: a@b.co");
    ASSERT_TRUE(server->wait_for_messages(1, 5s));
    // The subject goes out as an encoded word; decoded, its braces are there as typed.
    const std::string raw = server->messages()[0].raw;
    // Q-encoding writes the space as "_" and the braces as =7B and =7D, so the placeholder is sent
    // unsubstituted.
    EXPECT_NE(raw.find("Subject: =?utf-8?q?Teklif_=7Bfirma=7D?="), std::string::npos) << raw;
    d->close_modal();
    std::vector<std::string> left;
    for (const EmailEvent& e : m.take_events())
        if (e.name == "status" && e.data.is_string()) left.push_back(e.data.get<std::string>());
    // After the send, "bir" and "iki" are still the first status strings and in their original
    // order.
    ASSERT_GE(left.size(), 2u);
    EXPECT_EQ(left[0], "bir");
    EXPECT_EQ(left[1], "iki");
}

// An address with no "@" ends with an "Hata: " label instead of a sent message.
TEST_F(LegacyTestMail, RefusedSendShowsTheReason) {
    connect_sender();
    auto* d = new EmailTestModal(harness.get(), harness->email_manager());
    d->to_entry->setText("gecersiz");
    d->send_btn->click();
    ASSERT_TRUE(wait_until([&] { return d->result_label->text() != "Gönderiliyor..."; }));
    EXPECT_TRUE(d->result_label->text().startsWith("Hata: ")) << d->result_label->text().toStdString();
    d->close_modal();
}

}  // namespace
}  // namespace qv::legacy
