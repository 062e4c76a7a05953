// The test-message dialog over the harness window, its bridge talking to the stand-in companion.
#include "app_qt/legacy/whatsapp_modals/test_message_modal.h"

#include <gtest/gtest.h>

#include <QPointer>

#include "app/db_manager/schema.h"
#include "app_qt/core/bridge.h"
#include "app_qt/legacy/harness.h"
#include "app_qt/support/wait.h"
#include "tests/app/whatsapp_manager/bridge_support.h"

namespace qv::legacy {
namespace {

namespace wa = qv::whatsapp_manager;
using test::deleted;
using test::wait_until;

class LegacyTestMessage : public testing::Test {
protected:
    test::TempDir dir;
    // Members are initialised in declaration order, so `dir` exists before this path is formed
    // from it.
    std::filesystem::path transcript = dir / "transcript.jsonl";
    std::unique_ptr<HarnessWindow> harness;

    void SetUp() override {
        ui_kit::init_bridge();
        db_manager::init_db(true);
        const auto scenario = dir / "scenario.json";
        test::write_file(scenario, Json{{"transcript", transcript.string()}}.dump());
        harness = std::make_unique<HarnessWindow>(EmailManagerOptions{}, SmtpTestSettings{}, nullptr,
                                                  test::standin_options(scenario));
    }
    // The harness, with its manager and companion, is destroyed before the folder holding the
    // transcript.
    void TearDown() override { harness.reset(); }

    wa::EventQueue& queue() { return harness->wa_manager()->event_queue(); }
    void connect_phone() {
        harness->wa_manager()->connect();
        // The state turns before the "connected" event is queued: wait for the event itself, so that
        // nothing from the connection arrives after the queue was emptied.
        bool connected = false;
        ASSERT_TRUE(wait_until([&] {
            for (const auto& e : queue().take_all()) connected = connected || e.name == "connected";
            return connected;
        }));
        // Once the event has been seen, the manager's state must already be CONNECTED.
        ASSERT_EQ(harness->wa_manager()->state(), wa::WAState::CONNECTED);
    }
    TestMessageModal* open() { return static_cast<TestMessageModal*>(harness->open_wa_test()); }
    static QString result(TestMessageModal* d) { return d->result_label->text(); }
};

// Blank or space-only numbers and an empty draft are refused before anything is sent, so the
// button stays enabled. Waiting for deletion keeps each dialog from overlapping the next case's.
TEST_F(LegacyTestMessage, MissingNumberOrMessageSendsNothing) {
    struct Case {
        QString phone;
        QString message;
        QString expected;
    } cases[] = {
        {"", "Merhaba", "Telefon numarası girin"},
        {"   ", "Merhaba", "Telefon numarası girin"},
        {"05321234567", "", "Mesaj taslağı seçilmemiş. Önce Mesaj Düzenleyici'yi açın."},
    };
    connect_phone();
    for (const Case& c : cases) {
        harness->wa_message = c.message;
        QPointer<TestMessageModal> d = open();
        d->phone_entry->setText(c.phone);
        d->send_btn->click();
        EXPECT_EQ(result(d), c.expected) << c.phone.toStdString();
        EXPECT_TRUE(d->send_btn->isEnabled());
        d->close_modal();
        ASSERT_TRUE(deleted(d));
    }
    // Only the connect request reached the companion.
    for (const auto& line : test::transcript_lines(transcript)) EXPECT_EQ(line.find("sendText"), std::string::npos) << line;
}

// The character count is 17: "Merhaba" 7, a space, "{firma}" 7, a space and "ğ" as one character,
// not its two UTF-8 bytes. An empty send mode is shown as caption, and with no contacts set the
// sample is "ABC Test Firma".
TEST_F(LegacyTestMessage, ShowsWhatWillBeSent) {
    harness->wa_message = QStringLiteral("Merhaba {firma} ğ");
    harness->wa_attachment = (dir / "katalog.pdf").string().c_str();
    harness->wa_send_mode = QString();  // missing mode reads as caption
    QPointer<TestMessageModal> d = open();
    EXPECT_EQ(d->template_status->text(), "✓ Taslak: 17 karakter");
    EXPECT_EQ(d->attachment_status->text(), "📎 Ek dosya: katalog.pdf  (caption)");
    EXPECT_EQ(d->preview_box->toPlainText(), "Merhaba ABC Test Firma ğ");
    EXPECT_EQ(d->sample_note->text(), "(Değişkenler 'ABC Test Firma' örnek kişisi ile dolduruldu)");
    d->close_modal();

    // The first contact is the sample; without title and firma the note names "?".
    harness->wa_message = QString();
    harness->wa_attachment = QString();
    // Only the first contact is used as the sample. It has neither title nor firma, so the note
    // shows "?" rather than the second contact's title.
    harness->set_contacts(Json::array({Json{{"phone", "5551112233"}}, Json{{"title", "Sonraki"}}}));
    d = open();
    EXPECT_EQ(d->template_status->text(), "⚠ Mesaj taslağı seçilmemiş — Mesaj Düzenleyici'yi açın");
    EXPECT_EQ(d->attachment_status->text(), "Ek dosya: yok");
    EXPECT_EQ(d->preview_box->toPlainText(), "(taslak yok)");
    EXPECT_EQ(d->sample_note->text(), "(Değişkenler '?' örnek kişisi ile dolduruldu)");
    d->close_modal();
}

// The number is trimmed to "0532 123 45 67" for display. The button stays disabled until the
// outcome arrives, and the transcript must hold the draft filled with the contact's title.
TEST_F(LegacyTestMessage, SendsTheFilledMessageAndShowsSuccess) {
    connect_phone();
    harness->wa_message = QStringLiteral("Merhaba {firma}");
    harness->set_contacts(Json::array({Json{{"title", "Deniz Lokantası"}, {"phone", "5320001122"}}}));
    QPointer<TestMessageModal> d = open();
    d->phone_entry->setText(QStringLiteral("  0532 123 45 67 "));
    d->send_btn->click();
    EXPECT_EQ(result(d), "Gönderiliyor...");
    EXPECT_FALSE(d->send_btn->isEnabled());
    ASSERT_TRUE(wait_until([&] { return result(d).startsWith(QStringLiteral("✓")); }));
    EXPECT_EQ(result(d), "✓ Başarılı: 0532 123 45 67\nGonderildi");
    EXPECT_TRUE(d->send_btn->isEnabled());
    const auto lines = test::transcript_lines(transcript, "Deniz");
    bool sent = false;
    for (const auto& line : lines) sent = sent || line.find("Merhaba Deniz Lokantas") != std::string::npos;
    EXPECT_TRUE(sent);
    d->close_modal();
}

// poll_result takes only the test_result event, shows "?" for a missing reason and leaves the
// status and qr events queued in their original order.
TEST_F(LegacyTestMessage, FailureWithoutReasonAndOtherEventsKeptInOrder) {
    connect_phone();
    harness->wa_message = QStringLiteral("Merhaba");
    QPointer<TestMessageModal> d = open();
    queue().put("status", "bir");
    queue().put("test_result", Json{{"phone", "+905321234567"}, {"success", false}});
    queue().put("qr", "iki");
    queue().put("status", "üç");
    d->poll_result();
    EXPECT_EQ(result(d), "✗ Hata: ?\n(+905321234567)");
    std::vector<std::string> left;
    for (const auto& e : queue().take_all()) left.push_back(e.name + " " + e.data.get<std::string>());
    EXPECT_EQ(left, (std::vector<std::string>{"status bir", "qr iki", "status üç"}));

    // A result arriving after the dialog closed stays for the opener.
    d->close_modal();
    ASSERT_TRUE(deleted(d));
    // With no dialog to take it, the result stays queued, so the queue holds exactly one event.
    queue().put("test_result", Json{{"phone", "1"}, {"success", true}});
    test::drain_events();
    EXPECT_EQ(queue().size(), 1u);
}

}  // namespace
}  // namespace qv::legacy
