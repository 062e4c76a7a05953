// The multi-phone send dialog over the harness window: its checks and questions, the slot rows fed from
// the manager's queue, the login-code pop-ups, the proxy choice and what saving hands over; one case
// links a slot through the stand-in companion.
#include "app_qt/legacy/whatsapp_modals/advanced_send_modal.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPointer>

#include "app/db_manager/campaigns.h"
#include "app_qt/legacy/harness.h"
#include "app_qt/legacy/proxy_modal.h"
#include "app_qt/support/wait.h"
#include "tests/app/whatsapp_manager/bridge_support.h"
#include "tests/app_qt/legacy/modal_fixture.h"

namespace qv::legacy {
namespace {

namespace db = qv::db_manager;
namespace wa = qv::whatsapp_manager;
using test::wait_until;
using test_support::deleted;

// Builds a square, all-black PNG with the given side and wraps its bytes as a JSON binary value,
// the form a slot_qr event carries as its second element.
Json png_of_width(int width) {
    QImage image(width, width, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Json::binary(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// Each test gets a HarnessWindow whose companion reads the scenario written in SetUp, so linking
// waits on the path held in linked.
class LegacyAdvancedSend : public test_support::LegacyModalTest {
protected:
    // Held by pointer so TearDown can destroy the window and its managers before the base
    // fixture's teardown runs.
    std::unique_ptr<HarnessWindow> harness;
    // The stand-in companion shows its login code and links the phone only once this file exists.
    std::filesystem::path linked;

    void SetUp() override {
        LegacyModalTest::SetUp();
        const auto scenario = dir / "scenario.json";
        linked = dir / "phone_scanned";
        // The scenario is written before the window is built, because the companion options passed
        // to HarnessWindow point at this file.
        test::write_file(scenario, Json{{"qr_bytes", 400}, {"connect_when_file", linked.string()}}.dump());
        harness = std::make_unique<HarnessWindow>(EmailManagerOptions{}, SmtpTestSettings{}, nullptr,
                                                  test::standin_options(scenario));
    }
    void TearDown() override {
        scan_code();  // no companion waits for a phone that never comes
        // Destroys the window before LegacyModalTest::TearDown, after the scan file has released
        // any pending link.
        harness.reset();
        LegacyModalTest::TearDown();
    }
    // Writing the file again only rewrites it, so calling this more than once within a test is
    // harmless.
    void scan_code() { test::write_file(linked, "scanned"); }

    // Relies on open_advanced returning an AdvancedSendModal; the cast is unchecked.
    AdvancedSendModal* open() { return static_cast<AdvancedSendModal*>(harness->open_advanced()); }
    // Types the count and presses create. The check is an EXPECT, not an ASSERT, so the dialog
    // comes back even when fewer rows appeared. A count of 5 raises a RAM question first, which
    // the fixture's answer settles.
    AdvancedSendModal* open_with_slots(int count) {
        AdvancedSendModal* d = open();
        d->count_entry->setText(QString::number(count));
        d->create_btn->click();
        EXPECT_EQ(d->rows.size(), static_cast<std::size_t>(count));
        return d;
    }
    // at() throws for an index past the rows, so a missing row fails loudly instead of reading
    // garbage.
    static QString status(AdvancedSendModal* d, int i) { return d->rows.at(static_cast<std::size_t>(i)).status->text(); }
};

// Non-numeric input and values outside 1–20 get a message and no rows. " 4 " is trimmed and
// creates 4 rows without a question. 5 asks about memory first, and only a yes creates the rows.
TEST_F(LegacyAdvancedSend, PhoneCountChecks) {
    struct Case {
        const char* entry;
        bool answer;
        const char* box;  // "" for none
        std::size_t rows;
    } cases[] = {
        {"abc", true, "Geçerli bir sayı girin.", 0},
        {"0", true, "1-20 arası bir sayı girin.", 0},
        {"21", true, "1-20 arası bir sayı girin.", 0},
        {" 4 ", true, "", 4},
        {"5", false, "5 telefon tahmini 1500MB RAM kullanır.\nDevam etmek istiyor musunuz?", 0},
        {"5", true, "5 telefon tahmini 1500MB RAM kullanır.\nDevam etmek istiyor musunuz?", 5},
    };
    // Cleared per case so the size check counts only this case's message.
    for (const Case& c : cases) {
        boxes.clear();
        answer = c.answer;
        AdvancedSendModal* d = open();
        d->count_entry->setText(QString::fromUtf8(c.entry));
        d->create_btn->click();
        // An empty expected text means the case must show no box at all.
        if (*c.box) {
            ASSERT_EQ(boxes.size(), 1u) << c.entry;
            EXPECT_EQ(boxes[0].text, QString::fromUtf8(c.box));
        } else {
            EXPECT_TRUE(boxes.empty()) << c.entry;
        }
        EXPECT_EQ(d->rows.size(), c.rows) << c.entry;
        // Each dialog is closed before the next case opens its own.
        d->close_modal();
    }
}

// With answer=false, both replacing the existing slots and wiping them ask first and are declined.
// Then, with answer=true, the same two steps go through.
TEST_F(LegacyAdvancedSend, WipingExistingSlotsAsksFirst) {
    AdvancedSendModal* d = open_with_slots(2);
    ASSERT_TRUE(boxes.empty());
    answer = false;
    d->count_entry->setText(QStringLiteral("3"));
    d->create_btn->click();
    d->destroy_btn->click();
    // One question comes from create, because slots already exist, and one from destroy. Neither
    // changed the two slots.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, "confirm");
    EXPECT_EQ(d->rows.size(), 2u);
    EXPECT_EQ(d->manager()->slot_count(), 2);

    answer = true;
    d->create_btn->click();
    EXPECT_EQ(d->rows.size(), 3u);
    // The custom-count entries follow the slot count, one per row.
    EXPECT_EQ(d->custom_entries.size(), 3u);
    d->destroy_btn->click();
    EXPECT_TRUE(d->rows.empty());
    EXPECT_EQ(d->slots_placeholder->text(), "Tüm slotlar kapatıldı.");
    EXPECT_EQ(d->manager()->slot_count(), 0);
    // Wiping also deletes the stored phone slot rows, not just the widgets.
    EXPECT_TRUE(db::get_phone_slots().empty());
    // Nothing left to wipe: no question.
    boxes.clear();
    d->destroy_btn->click();
    EXPECT_TRUE(boxes.empty());
    d->close_modal();
}

TEST_F(LegacyAdvancedSend, ProxyChoiceIsStoredAtOnce) {
    // One proxy has a name and one has none, to check both display formats.
    const std::int64_t named = db::create_proxy("Ev", "socks5", "127.0.0.1", 1080);
    const std::int64_t bare = db::create_proxy("", "http", "10.0.0.9", 3128);
    AdvancedSendModal* d = open_with_slots(2);
    // Each option is "<id>:" followed by "TYPE host:port" for an unnamed proxy or "name (TYPE
    // host:port)" for a named one, with the type upper-cased. "Proxy yok" always comes first.
    const QStringList options = d->get_proxy_options();
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(options[0], "Proxy yok");
    EXPECT_EQ(options[1], QString::number(bare) + ":HTTP 10.0.0.9:3128");
    EXPECT_EQ(options[2], QString::number(named) + ":Ev (SOCKS5 127.0.0.1:1080)");
    EXPECT_EQ(d->rows[0].proxy_menu->count(), 3);

    // Finds the stored slot row by slot_index. It returns proxy_id (null when unset), or the
    // string "no row" so that a missing row never compares equal to a null proxy.
    auto proxy_of = [](int index) -> Json {
        for (const Json& row : db::get_phone_slots())
            if (row.value("slot_index", -1) == index) return row.value("proxy_id", Json());
        return Json("no row");
    };
    // Selection is written to the store at once; no save step is involved.
    d->on_proxy_select(0, options[2]);
    d->on_proxy_select(1, options[1]);
    EXPECT_EQ(proxy_of(0), named);
    // The display shows the proxy's name when it has one, and host:port otherwise.
    EXPECT_EQ(d->get_proxy_display(0), "Ev");
    EXPECT_EQ(d->get_proxy_display(1), "10.0.0.9:3128");
    // An option whose id prefix is not a number is ignored and the earlier choice stays stored.
    d->on_proxy_select(0, QStringLiteral("x:bozuk"));
    EXPECT_EQ(proxy_of(0), named);
    d->on_proxy_select(0, QStringLiteral("Proxy yok"));
    EXPECT_TRUE(proxy_of(0).is_null());
    // With no proxy assigned, the display falls back to "(bilinmeyen)".
    EXPECT_EQ(d->get_proxy_display(0), "(bilinmeyen)");
    d->close_modal();
}

TEST_F(LegacyAdvancedSend, TheProxyButtonOpensTheProxyDialogOverIt) {
    AdvancedSendModal* d = open();
    d->proxy_btn->click();
    // The proxy dialog is parented on this dialog, so findChild locates it.
    ProxyModal* proxies = d->findChild<ProxyModal*>();
    ASSERT_NE(proxies, nullptr);
    EXPECT_TRUE(proxies->isVisible());
    proxies->close_modal();
    d->close_modal();
}

// Connecting a slot with no proxy only warns. The text numbers phones from one, so index 1 is
// "Telefon 2", and the slot stays IDLE.
TEST_F(LegacyAdvancedSend, ConnectWithoutProxyWarnsNamingTheSlot) {
    AdvancedSendModal* d = open_with_slots(2);
    d->rows[1].connect_btn->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Proxy Gerekli");
    EXPECT_TRUE(boxes[0].text.startsWith("Telefon 2 için proxy atanmamış.")) << boxes[0].text.toStdString();
    EXPECT_EQ(d->manager()->get_slot_states().at(1), wa::WAState::IDLE);
    EXPECT_EQ(status(d, 1), "Bağlı Değil");
    d->close_modal();
}

// Events queued on the manager take effect only when poll_slot_events runs. Calling it directly
// lets the test group events into ticks.
TEST_F(LegacyAdvancedSend, SlotEventsDriveRowsAndPopups) {
    AdvancedSendModal* d = open_with_slots(3);
    auto& queue = d->manager()->event_queue();
    // Slot 0 gets a decodable 200 px code, slot 1 gets bytes that do not decode as an image, and
    // slot 2 gets a 30-character status text.
    queue.put("slot_qr", Json::array({0, png_of_width(200)}));
    queue.put("slot_qr", Json::array({1, Json::binary(std::vector<std::uint8_t>(100, 0x89))}));
    queue.put("slot_status", Json::array({2, "abcdefghijklmnopqrstuvwxyz0123"}));
    d->poll_slot_events();
    EXPECT_EQ(status(d, 0), "QR Bekleniyor");
    // Both QR events set the waiting status, but only the decodable one opens a pop-up.
    EXPECT_EQ(status(d, 1), "QR Bekleniyor");
    // Status text is cut to its first 20 characters: the 30-character input keeps "a" through "t".
    EXPECT_EQ(status(d, 2), "abcdefghijklmnopqrst");
    // A QPointer lets the test see later whether the pop-up was deleted.
    QPointer<QWidget> popup = d->qr_popup(0);
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->windowTitle(), "Telefon 1 — QR Kodu");
    // The 200 px code is shown at 320×320.
    EXPECT_EQ(d->qr_image(0).size(), QSize(320, 320));
    EXPECT_EQ(d->qr_popup(1), nullptr);

    // A new code refreshes the same window; a wide one is shown as it is.
    queue.put("slot_qr", Json::array({0, png_of_width(310)}));
    d->poll_slot_events();
    EXPECT_EQ(d->qr_popup(0), popup.data());
    EXPECT_EQ(d->qr_image(0).size(), QSize(310, 310));

    // Pop-ups of later slots sit 30 px further right and down.
    queue.put("slot_qr", Json::array({1, png_of_width(200)}));
    d->poll_slot_events();
    ASSERT_NE(d->qr_popup(1), nullptr);
    // Slot 1's pop-up is offset 30 px right and 30 px down from slot 0's.
    EXPECT_EQ(d->qr_popup(1)->pos() - popup->pos(), QPoint(30, 30));

    // slot_connected carries a bare index, while slot_error carries [index, text]. The unknown
    // event is ignored without disturbing the others in the same tick.
    queue.put("slot_connected", 0);
    queue.put("slot_error", Json::array({1, "kırık"}));
    queue.put("unknown", 7);
    d->poll_slot_events();
    EXPECT_EQ(status(d, 0), "Bağlı");
    EXPECT_EQ(status(d, 1), "Hata");
    EXPECT_EQ(d->qr_popup(0), nullptr);
    EXPECT_EQ(d->qr_popup(1), nullptr);
    // Connecting and errors delete the pop-ups rather than just hiding them.
    ASSERT_TRUE(deleted(popup));
    queue.put("slot_disconnected", 0);
    d->poll_slot_events();
    EXPECT_EQ(status(d, 0), "Bağlı Değil");
    d->close_modal();
}

TEST_F(LegacyAdvancedSend, PopupNeverPlacedAboveOrLeftOfTheScreen) {
    AdvancedSendModal* d = open_with_slots(1);
    // Moving the dialog far above and left of the screen forces the placement clamp.
    d->move(-900, -900);
    // Shows the pop-up directly with raw PNG bytes, bypassing the event queue.
    d->show_slot_qr_popup(0, QByteArray::fromStdString(std::string(reinterpret_cast<const char*>(png_of_width(200).get_binary().data()),
                                                                   png_of_width(200).get_binary().size())));
    ASSERT_NE(d->qr_popup(0), nullptr);
    EXPECT_EQ(d->qr_popup(0)->pos(), QPoint(0, 0));
    // An undecodable code opens nothing.
    d->close_slot_qr_popup(0);
    d->show_slot_qr_popup(0, QByteArray(200, 'x'));
    EXPECT_EQ(d->qr_popup(0), nullptr);
    d->close_modal();
}

TEST_F(LegacyAdvancedSend, SavingHandsOverStrategyAndCounts) {
    struct Case {
        // A pointer to member picks which radio each case checks on the dialog.
        QRadioButton* AdvancedSendModal::*radio;
        QString strategy;
        std::vector<int> counts;
    } cases[] = {
        {&AdvancedSendModal::custom_radio, "custom", {3, 0, 0}},
        {&AdvancedSendModal::even_radio, "even", {}},
        {&AdvancedSendModal::round_robin_radio, "round_robin", {}},
    };
    for (const Case& c : cases) {
        answer = true;
        QPointer<AdvancedSendModal> d = open_with_slots(3);
        (d->*c.radio)->setChecked(true);
        // Processes pending events so the custom frame's visibility reflects the checked radio.
        test::drain_events();
        // The per-slot count frame is visible only under the custom strategy.
        EXPECT_EQ(d->custom_frame->isVisibleTo(d), c.strategy == "custom");
        d->custom_entries[0]->setText(QStringLiteral("3"));
        // The untouched second entry and the non-numeric "x" both count as 0. Custom therefore
        // hands over {3, 0, 0}, and the other strategies hand over no counts.
        d->custom_entries[2]->setText(QStringLiteral("x"));
        // Captured before the click, since saving deletes the dialog.
        const auto manager = d->manager();
        d->save_btn->click();
        EXPECT_EQ(harness->saved_manager, manager);
        EXPECT_EQ(harness->saved_strategy, c.strategy);
        EXPECT_EQ(harness->saved_counts, c.counts);
        EXPECT_EQ(harness->multi_manager, manager);
        // Saving closes and deletes the dialog while the opener keeps the manager.
        ASSERT_TRUE(deleted(d));
    }
}

// With no slots created, saving calls nothing on the opener and gives it no manager, but still
// closes the dialog.
TEST_F(LegacyAdvancedSend, SavingBeforeAnySlotCallsNothingAndCloses) {
    QPointer<AdvancedSendModal> d = open();
    d->save_btn->click();
    EXPECT_EQ(harness->save_calls, 0);
    EXPECT_EQ(harness->multi_manager, nullptr);
    ASSERT_TRUE(deleted(d));
}

// Cancel hands no strategy to the opener, yet the opener keeps the manager with both slots intact.
TEST_F(LegacyAdvancedSend, CancelKeepsTheSlotsWithTheOpener) {
    QPointer<AdvancedSendModal> d = open_with_slots(2);
    const auto manager = d->manager();
    d->cancel_btn->click();
    ASSERT_TRUE(deleted(d));
    EXPECT_EQ(harness->save_calls, 0);
    EXPECT_EQ(harness->multi_manager, manager);
    EXPECT_EQ(manager->slot_count(), 2);
}

// With no opener, the dialog is the manager's only holder. Closing it ends the manager and leaves
// the stored slot marked disconnected.
TEST_F(LegacyAdvancedSend, WithoutAnOpenerTheManagerEndsWithTheDialog) {
    whatsapp_multi_manager::MultiPhoneOptions options;
    // Points the slots at the same scenario file the fixture wrote.
    options.slot = test::standin_options(dir / "scenario.json");
    QPointer<AdvancedSendModal> d = new AdvancedSendModal(nullptr, {}, options);
    d->count_entry->setText(QStringLiteral("1"));
    d->create_btn->click();
    const std::int64_t proxy = db::create_proxy("Hat", "socks5", "127.0.0.1", 1080);
    // Only the id before the colon matters; the text after it is not read.
    d->on_proxy_select(0, QString::number(proxy) + QStringLiteral(":x"));
    // The scan file is written first so the slot links without showing a code.
    scan_code();
    d->connect_slot(0);
    ASSERT_TRUE(wait_until([&] { return d->manager()->get_connected_count() == 1; }));
    // A weak_ptr watches the manager's lifetime without keeping it alive.
    const std::weak_ptr<AdvancedSendModal::Manager> manager = d->manager();
    d->close_modal();
    ASSERT_TRUE(deleted(d));
    EXPECT_TRUE(manager.expired());
    EXPECT_EQ(db::get_phone_slots().at(0).value("status", ""), "disconnected");
}

// A linked single-phone connection is logged out when a slot starts connecting. The harness's
// connection line says so, and the slot then links through its own code pop-up.
TEST_F(LegacyAdvancedSend, ConnectingASlotLogsTheSinglePhoneOutAndLinksThroughItsPopup) {
    scan_code();
    harness->wa_manager()->connect();
    ASSERT_TRUE(wait_until([&] { return harness->wa_manager()->state() == wa::WAState::CONNECTED; }));
    std::filesystem::remove(linked);  // the slot's phone is yet to scan its code
    const std::int64_t proxy = db::create_proxy("Hat 1", "socks5", "127.0.0.1", 1080);
    AdvancedSendModal* d = open_with_slots(1);
    // A proxy is assigned so the connect click raises no warning.
    d->on_proxy_select(0, QString::number(proxy) + QStringLiteral(":x"));
    d->rows[0].connect_btn->click();
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(harness->wa_manager()->state(), wa::WAState::CONNECTED);
    EXPECT_EQ(harness->conn_state, "disconnected");
    EXPECT_EQ(harness->conn_text, "Çoklu cihaz aktif — tek cihaz modu kapatıldı");
    EXPECT_EQ(status(d, 0), "Bağlanıyor...");
    // The companion holds the login until the code has been seen in its pop-up.
    ASSERT_TRUE(wait_until([&] { return d->qr_popup(0) != nullptr; }));
    EXPECT_TRUE(d->qr_popup(0)->isVisible());
    // The companion's code is shown at 320×320, like the 200 px code in the event test.
    EXPECT_EQ(d->qr_image(0).size(), QSize(320, 320));
    EXPECT_EQ(status(d, 0), "QR Bekleniyor");
    scan_code();
    // Writing the scan file lets the companion finish linking; the row then reads "Bağlı" and the
    // pop-up is gone.
    ASSERT_TRUE(wait_until([&] { return status(d, 0) == QStringLiteral("Bağlı"); }));
    EXPECT_EQ(d->qr_popup(0), nullptr);
    EXPECT_EQ(d->manager()->get_connected_count(), 1);
    d->close_modal();
}

}  // namespace
}  // namespace qv::legacy
