// The test send dialog against the loopback gateway fake: the number checks, the reply lines, the header
// file's upload per sender, and what a completed send leaves on the page (also after the dialog closed).
#include "app_qt/pages/whatsapp_page/test_send.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "app/whatsapp_api/recipients/recipients.h"
#include "app_qt/pages/whatsapp_page/dialog_fixture.h"

namespace qv::whatsapp_page {
namespace {

namespace store = whatsapp_api::store;
using testing_support::DialogPageTest;
using test::wait_until;

// A template with an image header, two body placeholders and a URL button.
const Json IMAGE_TEMPLATE = Json::parse(R"({
  "id": 20, "name": "kampanya_gorsel", "language": "tr", "category": "MARKETING", "status": "APPROVED",
  "waba_id": 501, "components": [
    {"type": "HEADER", "format": "IMAGE"},
    {"type": "BODY", "text": "Merhaba {{1}}, {{2}} indirimi"},
    {"type": "BUTTONS", "buttons": [{"type": "URL", "text": "Aç", "url": "https://ornek.com.tr/{{1}}"}]}]})");

// Body placeholder 1 comes from the row's "firma" column and placeholder 2 is the literal "%20",
// which the previews below show unchanged, so constants are not URL-decoded; the URL button's
// placeholder is the constant "kod", and the image header takes no text parameters.
const Json IMAGE_MAPPING = Json::parse(R"({
  "header": [], "body": [{"kind": "column", "column": "firma"}, {"kind": "const", "text": "%20"}],
  "buttons": [{"index": 0, "source": {"kind": "const", "text": "kod"}}]})");

// Fixture that builds WhatsApp pages against the loopback gateway fake; `boxes` collects the
// warning boxes shown, and `sent_messages` and `requests_to` read back what reached the fake.
class TestSendTest : public DialogPageTest {
protected:
    // A page in free-text mode ("Merhaba {firma}, {adres}"); with the given key.
    std::unique_ptr<WhatsAppPage> freeform_page(const char* key = fakes::GATEWAY_LIVE_KEY) {
        auto page = make_page(key);
        // With freeform text, `{firma}` and `{adres}` are filled from the sample row, which falls
        // back to a built-in row when the page has none.
        page->mode = "freeform";
        page->freeform_text = "Merhaba {firma}, {adres}";
        return page;
    }

    // A page on the image template with a header file of our own.
    std::unique_ptr<WhatsAppPage> image_page() {
        // The template is added to the fake's state before the page is built, so the gateway lists
        // the same template that the page selects.
        gateway->edit_state([](Json& s) { s["templates"].push_back(IMAGE_TEMPLATE); });
        auto page = make_page();
        page->mode = "template";
        page->template_ = IMAGE_TEMPLATE;
        page->mapping = IMAGE_MAPPING;
        // The header media starts without "ids", so the first send to a sender has to upload the
        // file before posting the message.
        page->header_media = {{"kind", "image"}, {"path", header_file("afis.png")}, {"filename", "afis.png"}};
        return page;
    }

    static std::string header_file(const std::string& name) {
        // Each call rewrites the file at the same path, so choosing a name again replaces its
        // content rather than adding to it.
        const std::string path = (std::filesystem::path(std::getenv("LOCALAPPDATA")) / name).string();
        // Eight-byte PNG signature followed by 64 zero bytes, just enough to pass as an image file
        // for the upload.
        std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(64, '\0');
        return path;
    }

    // Sends with the message held, closes the dialog (optionally choosing another header file meanwhile),
    // then lets the message through.
    void send_then_close(bool other_file) {
        auto page = image_page();
        // Holding message posts keeps the send in flight; the header upload to /media is not held,
        // so it completes first.
        gateway->hold("POST", "/messages");
        auto dialog = std::make_unique<TestSendModal>(*page);
        dialog->number_edit->setText("05321234567");
        dialog->send_button->click();
        // One held request means the upload is done and the message post is waiting, so the dialog
        // is destroyed while the worker still runs.
        gateway->wait_until_held(1);
        dialog.reset();  // "Kapat" while the message is on its way
        // Swapping the path before release makes the upload ids that arrive belong to a file the
        // page no longer uses.
        if (other_file) page->header_media["path"] = header_file("baska.png");
        gateway->release();
        // The selection store only gains "header_media" once the worker's result has been applied,
        // so this waits for the late report.
        ASSERT_TRUE(wait_until([&] { return store::get_json(store::K_SELECTION).contains("header_media"); }));
        EXPECT_EQ(sent_messages().size(), 1u);
        // The fake starts the account at 250 credits and charges one per message, giving 249 even
        // though the dialog is gone.
        EXPECT_EQ(page->balance, 249.0);
        // Ids are kept only when the page's path still matches the uploaded file; otherwise the
        // new file gets none.
        EXPECT_EQ(page->header_media.contains("ids"), !other_file);
        EXPECT_EQ(store::get_json(store::K_SELECTION)["header_media"].contains("ids"), !other_file);
        EXPECT_EQ(store::get_json(store::K_SELECTION)["header_media"]["path"], page->header_media["path"]);
    }

    // Types the number and sends; true once the worker has reported back.
    static bool send_to(TestSendModal& dialog, const QString& number) {
        dialog.number_edit->setText(number);
        dialog.send_button->click();
        // A refused number never starts a send, so this returns true at once in that case too.
        return wait_until([&] { return !dialog.sending(); });
    }
};

TEST_F(TestSendTest, NumbersGetTheDefaultCodeOrKeepTheirOwnAndLandlinesPass) {
    struct Case {
        QString typed;
        const char* to;  // nullptr: refused
        QString first_line;
    };
    // "0532…" drops its leading zero and gets the default 90; "+49…" keeps its own code; a
    // landline "0212…" passes like a mobile; "123" is refused.
    const Case cases[] = {
        {"05321234567", "905321234567", "Başarılı: +90 532 123 45 67"},
        {"+49 170 1234567", "491701234567", "Başarılı: +49 170 1234567"},
        {"0212 123 45 67", "902121234567", "Başarılı: +90 212 123 45 67"},
        {"123", nullptr, {}},
    };
    // One page is reused for all cases, while each case gets a fresh dialog; `sent` counts only
    // the accepted numbers.
    auto page = freeform_page();
    std::size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        TestSendModal dialog(*page);
        ASSERT_TRUE(send_to(dialog, c.typed));
        const Json messages = sent_messages();
        if (!c.to) {
            // A refusal posts nothing, shows the "Geçersiz numara" box and leaves the result label
            // on its initial text.
            EXPECT_EQ(messages.size(), sent);
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes.back().text, "Geçersiz numara");
            EXPECT_EQ(dialog.result_label->text(), "Henüz gönderilmedi.");
            continue;
        }
        ASSERT_EQ(messages.size(), ++sent);
        EXPECT_EQ(messages.back()["to"], c.to);
        EXPECT_EQ(messages.back()["type"], "text");
        // Only the first line is compared; the lines after it describe the gateway's reply.
        EXPECT_EQ(dialog.result_label->text().split('\n').value(0), c.first_line);
    }
    // The built-in sample row fills the text while the page has no rows.
    const Json body = requests_to("POST", "/messages").back().json();
    // This is the landline case's body: with no rows on the page, firma and adres come from the
    // built-in sample row.
    EXPECT_EQ(body["text"]["body"], "Merhaba Örnek Firma, Konya");
    // Every click is a new message under a new key.
    const auto posts = requests_to("POST", "/messages");
    // The first two posts come from two separate clicks, so equal keys would mean a click was
    // mistaken for a retry.
    EXPECT_NE(posts[0].header("Idempotency-Key"), posts[1].header("Idempotency-Key"));
    EXPECT_TRUE(posts[0].header("Idempotency-Key").starts_with("qv7-test-"));
}

// Each case breaks exactly one check, and the first case also leaves the number blank, so only the
// template warning showing proves the template is checked before the number.
TEST_F(TestSendTest, TheChecksRefuseInTheirOrderAndSendNothing) {
    struct Case {
        const char* what;
        std::string mode;
        QString typed;
        bool no_numbers;
        QString warning;
    };
    const Case cases[] = {
        {"no template", "template", "", false, "Şablon seçilmedi.\nŞablon & Parametre Eşleme penceresini açın."},
        {"blank number", "freeform", "  ", false, "Telefon numarası girin"},
        {"no sender", "freeform", "05321234567", true,
         "Gönderim numarası seçilmedi.\nAPI Bağlantı Ayarları penceresini açın."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto page = freeform_page();
        page->mode = c.mode;
        if (c.no_numbers) {
            // Clearing the page's numbers and both stored sender keys leaves no sender at all,
            // while the number itself is valid.
            page->numbers = Json::array();
            store::put(store::K_PNIDS, "[]");
            store::put(store::K_PNID, "");
        }
        // The list is cleared per case so the size check counts only this dialog's warning.
        boxes.clear();
        TestSendModal dialog(*page);
        dialog.number_edit->setText(c.typed);
        // A failed check returns false synchronously, without starting a worker.
        EXPECT_FALSE(dialog.send());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Uyarı");
        EXPECT_EQ(boxes[0].text, c.warning);
        // The button stays enabled so the user can correct the field and try again.
        EXPECT_TRUE(dialog.send_button->isEnabled());
    }
    // This is checked across all cases: no refusal reached the gateway.
    EXPECT_TRUE(requests_to("POST", "/messages").empty());
}

// Each reply is rendered as lines: a Başarılı or Hata heading, then the id or error fields, with
// "—" wherever a field is missing.
TEST_F(TestSendTest, RepliesShowTheirLines) {
    struct Case {
        const char* what;
        const char* key;
        fakes::CannedReply reply;
        QString lines;
    };
    // Under the test key, a reply without mode or simulated is shown as "test" and "Evet". A
    // replay takes its wamid from messages[0].id, prints the balance with two decimals and appends
    // a line for the Idempotent-Replay header. The 24-hour window code gets its own heading, a
    // Meta refusal uses its message as the heading plus a meta_code line, and a plain-text 502
    // falls back to the HTTP status.
    const Case cases[] = {
        {"test mode without mode or simulated", fakes::GATEWAY_TEST_KEY,
         {200, R"({"ok": true, "wamid": "wamid.T1"})"},
         "Başarılı: +90 532 123 45 67\nwamid: wamid.T1\nmode: test  ·  simulated: Evet\ncredits_used: —  ·  Kredi: —"},
        {"a replay", fakes::GATEWAY_LIVE_KEY,
         {200,
          R"({"ok": true, "messages": [{"id": "wamid.R1"}], "mode": "live", "simulated": false, "credits_used": 1,
              "balance": 12.5})",
          {{"Idempotent-Replay", "true"}}},
         "Başarılı: +90 532 123 45 67\nwamid: wamid.R1\nmode: live  ·  simulated: Hayır\ncredits_used: 1  ·  Kredi: "
         "12.50\nIdempotent-Replay"},
        {"no message id", fakes::GATEWAY_LIVE_KEY,
         {200, R"({"ok": true})"},
         "Başarılı: +90 532 123 45 67\nwamid: —\nmode: live  ·  simulated: Hayır\ncredits_used: —  ·  Kredi: —"},
        {"outside the window", fakes::GATEWAY_LIVE_KEY,
         {400, R"({"ok": false, "error": {"code": "not_in_24h_window", "message": "outside the window", "field": "to"}})"},
         "Hata: 24 saat penceresi kapalı — şablon kullanın\nHTTP 400  ·  code: not_in_24h_window\nmessage: outside the "
         "window\nfield: to"},
        {"a Meta refusal", fakes::GATEWAY_LIVE_KEY,
         {400, R"({"ok": false, "error": {"code": "meta_send_failed", "message": "Param mismatch", "meta_code": 132000}})"},
         "Hata: Param mismatch\nHTTP 400  ·  code: meta_send_failed\nmessage: Param mismatch\nmeta_code: 132000"},
        {"an empty error", fakes::GATEWAY_LIVE_KEY,
         {502, "gateway down", {}, "text/plain"},
         "Hata: HTTP 502\nHTTP 502  ·  code: —\nmessage: —"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto page = freeform_page(c.key);
        // The scripted reply replaces the fake's own answer to the next message post.
        gateway->script("POST", "/messages", c.reply);
        TestSendModal dialog(*page);
        ASSERT_TRUE(send_to(dialog, "05321234567"));
        // The fake names every reply; a refusal shows that id as its last line.
        QStringList shown = dialog.result_label->text().split('\n');
        // The request id line is stripped only when present, so a success reply, which has none,
        // compares whole.
        if (!shown.isEmpty() && shown.back().startsWith("X-Request-Id: req-")) shown.removeLast();
        EXPECT_EQ(shown.join('\n').toStdString(), c.lines.toStdString());
        // The request id line appears exactly when the reply is shown as an error.
        EXPECT_EQ(dialog.result_label->text().contains("\nX-Request-Id: req-"), c.lines.startsWith("Hata:"));
        // The extra test-mode line is created only when the page uses the test key.
        EXPECT_EQ(dialog.test_line != nullptr, c.key == fakes::GATEWAY_TEST_KEY);
    }
}

TEST_F(TestSendTest, AnOkReplyWithABalanceGivesThePageItsBalance) {
    auto page = freeform_page();
    ASSERT_EQ(page->balance, 250.0);
    TestSendModal dialog(*page);
    ASSERT_TRUE(send_to(dialog, "05321234567"));
    EXPECT_EQ(page->balance, 249.0);
    // The new balance is also written to the account cache and shown in the page's connection
    // line, not only held in the `balance` field.
    EXPECT_EQ(store::get_json(store::K_ACCOUNT_CACHE)["balance"], 249.0);
    EXPECT_TRUE(page->conn_info->text().contains("Kredi: 249"));
}

TEST_F(TestSendTest, AHeaderFileIsUploadedOnceForTheSenderAndItsIdsAreStored) {
    auto page = image_page();
    TestSendModal dialog(*page);
    EXPECT_EQ(dialog.head_label->text(), "Şablon: kampanya_gorsel (tr)  ·  Başlık medyası: image");
    // "%20" stays literal in the bubble, and firma comes from the built-in sample row.
    EXPECT_EQ(dialog.bubble->text(), "Merhaba Örnek Firma, %20 indirimi");
    ASSERT_TRUE(send_to(dialog, "05321234567"));
    ASSERT_TRUE(send_to(dialog, "05321234567"));
    EXPECT_EQ(sent_messages().size(), 2u) << dialog.result_label->text().toStdString();
    // The second send reuses the id stored for sender 1001 instead of uploading again.
    EXPECT_EQ(gateway->uploads().size(), 1u);
    EXPECT_EQ(gateway->uploads()[0].phone_number_id, "1001");
    EXPECT_EQ(page->header_media["ids"]["1001"]["id"], "media-1");
    EXPECT_EQ(store::get_json(store::K_SELECTION)["header_media"]["ids"]["1001"]["id"], "media-1");
    for (const auto& post : requests_to("POST", "/messages")) {
        // Both messages are template sends that carry the uploaded media id.
        EXPECT_EQ(post.json()["type"], "template");
        EXPECT_NE(post.body.find("\"media-1\""), std::string::npos);
    }
    EXPECT_TRUE(dialog.result_label->text().startsWith("Başarılı: +90 532 123 45 67"));
}

TEST_F(TestSendTest, ASendEndingAfterCloseStillLeavesItsUploadIdsAndBalanceOnThePage) { send_then_close(false); }

TEST_F(TestSendTest, ASendEndingAfterAnotherFileWasChosenGivesThatFileNoIds) { send_then_close(true); }

TEST_F(TestSendTest, AFailedUploadSendsNothingAndChangesNothing) {
    auto page = image_page();
    // The 413 answer to the upload stops the send before any message is posted.
    gateway->script("POST", "/media",
                    {413, R"({"ok": false, "error": {"code": "media_too_large", "message": "too big"}})"});
    const Json before = page->header_media;
    TestSendModal dialog(*page);
    ASSERT_TRUE(send_to(dialog, "05321234567"));
    EXPECT_EQ(dialog.result_label->text(), "Başlık medyası yüklenemedi: HTTP 413 · media_too_large · too big");
    EXPECT_TRUE(sent_messages().empty());
    EXPECT_EQ(page->header_media, before);
    // The default empty object stands in for a missing selection; the upload failure never writes
    // header_media there.
    EXPECT_FALSE(store::get_json(store::K_SELECTION, Json::object()).contains("header_media"));
    // The button is enabled again after the failed upload.
    EXPECT_TRUE(dialog.send_button->isEnabled());
}

TEST_F(TestSendTest, TheSampleRowAndSendersFollowThePage) {
    auto page = image_page();
    // No number chosen: every number of the account, the first one used.
    store::put(store::K_PNIDS, "[]");
    store::put(store::K_PNID, "");
    // The second row has an empty firma and the third has no telefon; the typed number is used for
    // sending, not the row's telefon.
    page->rows = {Json{{"firma", "Ada Kafe"}, {"telefon", "05321112233"}}, Json{{"firma", ""}, {"telefon", "05321112234"}},
                  Json{{"firma", "Baran Fırın"}}};
    whatsapp_api::recipients::Prepared skipped;
    skipped.seq = 1;
    skipped.ok = false;
    whatsapp_api::recipients::Prepared ready;
    ready.seq = 2;
    // Prepared seq 1 is marked not ok, so row 1 cannot be sent and the spin starts on row 2.
    page->prepared = {skipped, ready};
    TestSendModal dialog(*page);
    ASSERT_EQ(dialog.sender_combo->count(), 2);
    EXPECT_EQ(dialog.sender_combo->itemText(0), "+90 555 000 0001  ·  Demir Ltd");
    EXPECT_EQ(dialog.sender_combo->itemData(1).toString(), "1002");
    // The spin's maximum equals the number of rows on the page.
    EXPECT_EQ(dialog.sample_spin->maximum(), 3);
    EXPECT_EQ(dialog.sample_spin->value(), 2);  // the first row that can be sent
    // Row 2's empty firma leaves {{1}} unfilled and adds the missing-parameter note to the bubble.
    EXPECT_EQ(dialog.bubble->text(), "Merhaba {{1}}, %20 indirimi\n\nEksik şablon parametresi");
    dialog.sample_spin->setValue(3);
    EXPECT_EQ(dialog.bubble->text(), "Merhaba Baran Fırın, %20 indirimi");
    ASSERT_TRUE(send_to(dialog, "05321234567"));
    ASSERT_EQ(sent_messages().size(), 1u);
    EXPECT_EQ(sent_messages()[0]["phone_number_id"], "1001");

    page->mode = "freeform";
    page->freeform_text = "";
    // `preview()` re-reads the page's current mode and text, so the same dialog follows the
    // changes made to the page.
    dialog.preview();
    EXPECT_EQ(dialog.head_label->text(), "Serbest metin (24 saat penceresi)");
    // Empty freeform text shows a dash in the bubble.
    EXPECT_EQ(dialog.bubble->text(), "—");
    page->mode = "template";
    page->template_ = nullptr;
    dialog.preview();
    EXPECT_EQ(dialog.head_label->text(), "Şablon seçilmedi — Şablon & Parametre Eşleme'yi açın");
}

TEST_F(TestSendTest, TheTabOpensTheDialogThroughItsButton) {
    std::vector<QString> opened;
    // The driver stands in for running the modal: it records the title, checks the dialog type and
    // returns 0 at once.
    driver = [&](Modal& d) {
        opened.push_back(d.windowTitle());
        EXPECT_TRUE(qobject_cast<TestSendModal*>(&d));
        return 0;
    };
    auto page = make_page();
    page->test_btn->click();
    EXPECT_EQ(opened, std::vector<QString>{"Test Mesajı Gönder"});
    // No warning box may appear when the tab's button opens the dialog.
    EXPECT_TRUE(boxes.empty()) << boxes[0].text.toStdString();
}

}  // namespace
}  // namespace qv::whatsapp_page
