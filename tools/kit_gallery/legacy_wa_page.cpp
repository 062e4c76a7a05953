/*
 * Shoots the WhatsApp test-message and multi-phone dialogs against sessions scripted by a JSON
 * scenario. The scenario file is written to a temporary directory and its path is passed to the
 * manager's process through QV_WA_SCENARIO. The code then connects the manager, sends a test
 * message, creates three proxies and three slots, gives each slot its proxy and connects it, and
 * shoots the dialog once two rows read linked and a login-code pop-up is open. Each step is
 * sequenced with settle_until.
 */
#include "legacy_wa_page.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QThread>

#include <fstream>

#include "app/db_manager/campaigns.h"
#include "app/whatsapp_manager/whatsapp_manager.h"
#include "app/whatsapp_multi_manager/whatsapp_multi_manager.h"
#include "app_qt/legacy/harness.h"
#include "app_qt/legacy/theme.h"
#include "app_qt/legacy/whatsapp_modals/advanced_send_modal.h"
#include "app_qt/legacy/whatsapp_modals/test_message_modal.h"

namespace qv::kit_gallery {

namespace {

namespace wa = qv::whatsapp_manager;

// Checks `done` first and returns false once the bound has passed; after success it runs ten more
// rounds so the result gets painted. Called with a condition that is always true, it is just those
// ten rounds.
bool settle_until(const std::function<bool()>& done, int bound_ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > bound_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    for (int n = 0; n < 10; ++n) QApplication::processEvents();
    return true;
}

}  // namespace

void add_legacy_whatsapp_shots(std::vector<Shot>& shots) {
    // The stand-in companion: every slot logs in after showing a code, except the third, which waits at its code.
    QTemporaryDir files;
    const std::string scenario = files.filePath("scenario.json").toStdString();
    {
        // The "*" entry applies to every session; the entry keyed by slot 3's profile folder
        // overrides it with "connect": false.
        Json sessions{{"*", {{"qr_bytes", 400}, {"connect_delay_ms", 300}}},
                      {wa::slot_profile_dir(3).string(), {{"qr_bytes", 400}, {"connect", false}}}};
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the manager starts.
        std::ofstream(scenario) << Json{{"sessions", sessions}}.dump();
    }
    wa::WhatsAppManagerOptions options;
    options.extra_env = {{"QV_WA_SCENARIO", scenario}};
    legacy::HarnessWindow harness(EmailManagerOptions{}, legacy::SmtpTestSettings{}, nullptr, options);
    harness.setGeometry(100, 60, 1100, 760);
    harness.wa_message = QString::fromUtf8("Merhaba {firma}, size özel kampanyamızı duyurmak isteriz.");
    harness.wa_attachment = files.filePath("katalog.pdf");
    harness.set_contacts(Json::array({{{"title", "Kafe Ada"}, {"phone", "0212 000 00 00"}}}));
    harness.show();
    settle_until([] { return true; });

    // The test message needs a connected manager, so this waits for CONNECTED, for at most 20 s.
    harness.wa_manager()->connect();
    settle_until([&] { return harness.wa_manager()->state() == wa::WAState::CONNECTED; });
    {
        auto* d = static_cast<legacy::TestMessageModal*>(harness.open_wa_test());
        d->phone_entry->setText(QStringLiteral("0532 123 45 67"));
        d->send_btn->click();
        // The send button coming back enabled marks the end of the test send.
        settle_until([&] { return d->send_btn->isEnabled(); });
        // Scrolls so that the close button, and with it the result, is inside the shot.
        if (auto* area = d->findChild<QScrollArea*>()) area->ensureWidgetVisible(d->close_btn, 10, 10);
        settle_until([] { return true; });
        shots.push_back({"test_message", d->grab().toImage()});
        d->close_modal();
    }

    // Created before the dialog opens, so its proxy menus list them.
    const std::int64_t first = db_manager::create_proxy("Ofis Hattı", "socks5", "127.0.0.1", 1080);
    const std::int64_t second = db_manager::create_proxy("", "http", "127.0.0.1", 3128);
    const std::int64_t third = db_manager::create_proxy("Yedek", "socks5", "127.0.0.1", 1081);
    auto* d = static_cast<legacy::AdvancedSendModal*>(harness.open_advanced());
    settle_until([] { return true; });
    shots.push_back({"advanced_send", d->grab().toImage()});
    d->count_entry->setText(QStringLiteral("3"));
    d->create_slots();
    const std::int64_t ids[] = {first, second, third};
    for (int i = 0; i < 3; ++i) {
        // The options are re-read for each row and matched by the "<id>:" prefix: id 7 matches
        // "7:…" but not "17:…". The select handler is called directly as well as setting the menu
        // index.
        const QStringList options_list = d->get_proxy_options();
        for (int k = 0; k < options_list.size(); ++k)
            if (options_list[k].startsWith(QString::number(ids[i]) + QStringLiteral(":"))) {
                d->rows[static_cast<std::size_t>(i)].proxy_menu->setCurrentIndex(k);
                d->on_proxy_select(i, options_list[k]);
            }
        // Runs even when no option matched, leaving that slot without a proxy.
        d->connect_slot(i);
    }
    // The rows follow the manager's queue on the dialog's own timer.
    const QString linked = QString::fromUtf8("Bağlı");
    settle_until([&] {
        return d->rows[0].status->text() == linked && d->rows[1].status->text() == linked && d->qr_popup(2) != nullptr;
    });
    if (auto* area = d->findChild<QScrollArea*>()) area->ensureWidgetVisible(d->rows.back().row, 10, 60);
    settle_until([] { return true; });
    shots.push_back({"advanced_send_slots", d->grab().toImage()});
    // Checked again because the pop-up may have closed since the wait.
    if (QWidget* popup = d->qr_popup(2)) shots.push_back({"advanced_send_qr", popup->grab().toImage()});
    // Switches to custom rules and fills the first entry, so the rules shot shows them in use.
    d->custom_radio->setChecked(true);
    d->custom_entries[0]->setText(QStringLiteral("120"));
    settle_until([] { return true; });
    if (auto* area = d->findChild<QScrollArea*>()) area->ensureWidgetVisible(d->save_btn, 10, 10);
    settle_until([] { return true; });
    shots.push_back({"advanced_send_rules", d->grab().toImage()});
    d->close_modal();
    settle_until([] { return true; });
    // The multi manager may be null; when present its sessions are ended before the harness goes.
    if (harness.multi_manager) harness.multi_manager->destroy_all();
    harness.hide();
}

}  // namespace qv::kit_gallery
