/*
 * Adds three proxies to the database, one marked active, one marked failed with a user name and
 * password, and one without a name. It then shoots the proxy, WhatsApp data-set and message
 * dialogs over the harness, each with sample input. shot_of processes events, grabs the dialog,
 * closes it and processes events again, so each dialog is closed before the next one opens.
 */
#include "legacy_whatsapp_shots.h"

#include <QApplication>

#include "app/db_manager/campaigns.h"
#include "app_qt/legacy/proxy_modal.h"
#include "app_qt/legacy/whatsapp_modals/dataset_editor_modal.h"
#include "app_qt/legacy/whatsapp_modals/message_editor_modal.h"

namespace qv::kit_gallery {

namespace {

QImage shot_of(legacy::DarkModal* dialog) {
    for (int n = 0; n < 10; ++n) QApplication::processEvents();
    const QImage image = dialog->grab().toImage();
    dialog->close_modal();
    for (int n = 0; n < 10; ++n) QApplication::processEvents();
    return image;
}

}  // namespace

void shoot_legacy_whatsapp(QWidget* harness, const QString& sample_file, std::vector<Shot>& taken) {
    const std::int64_t tested = db_manager::create_proxy("Ofis", "socks5", "127.0.0.1", 1080);
    db_manager::update_proxy(tested, Json{{"status", "active"}});
    const std::int64_t failed = db_manager::create_proxy("Yedek", "http", "127.0.0.1", 3128, "ali", "parola");
    db_manager::update_proxy(failed, Json{{"status", "failed"}});
    db_manager::create_proxy("", "http", "proxy.ornek.com", 8080);
    {
        auto* d = new legacy::ProxyModal(harness);
        d->socks5_radio->setChecked(true);
        d->host_entry->setText("127.0.0.1");
        // 70000 is above the 65535 limit of a TCP port; add_proxy runs with it, so the shot shows
        // the dialog after that input.
        d->port_entry->setText("70000");
        d->add_proxy();
        taken.push_back({"proxy", shot_of(d)});
    }
    {
        auto* d = new legacy::DatasetEditorModal(harness);
        d->set_source("import");
        // Reads the CSV passed in by the caller, which has one row without an e-mail.
        d->read_chosen_file(sample_file);
        taken.push_back({"wa_dataset", shot_of(d)});
    }
    {
        auto* d = new legacy::MessageEditorModal(harness);
        d->choose_attachment(sample_file);
        taken.push_back({"wa_message", shot_of(d)});
    }
}

}  // namespace qv::kit_gallery
