/*
 * Builds the legacy page by seeding the database with an SMTP account and an e-mail template,
 * writing a two-row CSV into a temporary directory and opening a harness window with one contact.
 * Four e-mail dialogs are then opened over the harness, each with its fields preset, and shot; the
 * WhatsApp shots from the two helpers follow. All shots are drawn side by side on the legacy
 * background colour, and the list is handed to the caller when asked.
 */
#include "legacy_page.h"
#include "legacy_wa_page.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include "app/db_manager/campaigns.h"
#include "app/db_manager/schema.h"
#include "app_qt/legacy/email_modals/email_dataset_modal.h"
#include "app_qt/legacy/email_modals/email_editor_modal.h"
#include "app_qt/legacy/email_modals/email_test_modal.h"
#include "app_qt/legacy/email_modals/smtp_connect_modal.h"
#include "app_qt/legacy/harness.h"
#include "app_qt/legacy/theme.h"
#include "legacy_whatsapp_shots.h"

namespace qv::kit_gallery {

namespace {

// Ten fixed rounds of processing, with no time bound.
void settle() {
    for (int n = 0; n < 10; ++n) QApplication::processEvents();
}

// Grabs before closing; only a DarkModal is closed here, any other dialog stays open.
QImage shoot(QWidget* dialog) {
    settle();
    const QImage image = dialog->grab().toImage();
    if (auto* modal = dynamic_cast<legacy::DarkModal*>(dialog)) modal->close_modal();
    settle();
    return image;
}

}  // namespace

QImage render_legacy_page(std::vector<Shot>* shots) {
    // The database is initialised before the account and template are written to it.
    db_manager::init_db();
    db_manager::create_smtp_account("satis@ornek.com.tr", "custom", "smtp.ornek.com.tr", 587, true, false,
                                    "satis@ornek.com.tr", "parola", "Örnek Ltd.");
    db_manager::save_email_template("Kampanya", "Size özel teklifimiz - {firma}", "Merhaba {firma},\n\nİyi çalışmalar");
    // The directory and the CSV are removed on return, after every dialog that reads the CSV has
    // been shot.
    QTemporaryDir files;
    const QString csv = files.filePath("musteriler.csv");
    {
        QFile out(csv);
        // If the file cannot be opened, nothing is written and the dialogs read a path with no
        // file.
        if (out.open(QIODevice::WriteOnly))
            out.write("Firma,E-posta,Telefon,Adres\nKafe Ada,ada@ornek.com,0212 000 00 00,İstanbul\n"
                      "Fırın Tepe,,0312 000 00 00,Ankara\n");
    }

    legacy::HarnessWindow harness;
    harness.set_contacts(Json::array({{{"title", "Kafe Ada"}, {"email", "ada@ornek.com"}, {"phone", "0212 000 00 00"},
                                       {"website", "https://ada.ornek.com"}, {"google_maps_link", "https://maps.example/ada"}}}));
    harness.setGeometry(100, 60, 1100, 760);
    harness.show();
    settle();

    std::vector<Shot> taken;
    {
        auto* d = new legacy::SmtpConnectModal(&harness);
        d->email_entry->setText("yeni@ornek.com.tr");
        d->password_entry->setText("parola");
        d->host_entry->setText("smtp.ornek.com.tr");
        legacy::DarkModal::show_status(d->result_label, QString::fromUtf8("Bağlantı başarılı!"), "success");
        taken.push_back({"smtp", shoot(d)});
    }
    {
        auto* d = new legacy::EmailDatasetModal(&harness);
        d->set_source("import");
        d->read_chosen_file(csv);
        taken.push_back({"dataset", shoot(d)});
    }
    {
        auto* d = new legacy::EmailEditorModal(&harness);
        d->add_attachment_path(csv);
        taken.push_back({"editor", shoot(d)});
    }
    {
        auto* d = new legacy::EmailTestModal(&harness, nullptr, "Teklif", "Merhaba");
        d->to_entry->setText("ada@ornek.com");
        legacy::DarkModal::show_status(d->result_label, QString::fromUtf8("Gönderildi: ada@ornek.com"), "success");
        taken.push_back({"test", shoot(d)});
    }
    // This helper adds its shots to `taken` while the harness is still shown.
    shoot_legacy_whatsapp(&harness, csv, taken);
    harness.hide();
    // Runs after this harness is hidden and builds a harness of its own.
    add_legacy_whatsapp_shots(taken);

    // Each shot adds its width plus a 16-px gap, and the page adds a 16-px left margin: shots 300
    // and 400 wide give 16+300+16+400+16 = 748. The height adds 16 px above and below the tallest
    // shot.
    int width = 0, height = 0;
    for (const Shot& shot : taken) {
        width += shot.image.width() + 16;
        height = std::max(height, shot.image.height());
    }
    QImage page(width + 16, height + 32, QImage::Format_ARGB32);
    page.fill(QColor(legacy::color("bg_medium")));
    QPainter p(&page);
    int x = 16;
    for (const Shot& shot : taken) {
        p.drawImage(x, 16, shot.image);
        x += shot.image.width() + 16;
    }
    // Painting has to end before the image is returned.
    p.end();
    // Moved, so `taken` is left empty; without a caller vector the shots are dropped.
    if (shots) *shots = std::move(taken);
    return page;
}

}  // namespace qv::kit_gallery
