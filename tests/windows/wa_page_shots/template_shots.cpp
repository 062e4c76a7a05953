#include "template_shots.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>

#include <cstdio>

#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/pages/whatsapp_page/template_dialog.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "fakes/fake_gateway.h"
#include "fakes/loopback_server.h"
#include "fakes/test_certificate.h"
#include "tests/windows/walk_support/events.h"

namespace qv::wa_shots {

namespace {

using whatsapp_page::TemplateModal;

// The default bound is 60000 ms, and every wait in this file uses it.
bool wait_for(const std::function<bool()>& done, int bound_ms = 60000) { return walk::wait_for(done, bound_ms, 20); }

void settle(int ms) { walk::settle(ms, 20); }

// A 640 x 360 banner as PNG bytes.
std::string banner_png() {
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 640, 360);
    g.setColorAt(0, QColor("#0EA5A5"));
    g.setColorAt(1, QColor("#3B6FF6"));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(255, 255, 255, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(320, 180), 110, 110);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Selects the table row whose index matches the entry named `name` in `visible`, so it relies on
// row i showing visible[i]. It gives false when no visible entry has that name, and the selection
// stays as it was.
bool pick(TemplateModal& d, const std::string& name) {
    for (std::size_t i = 0; i < d.visible.size(); ++i) {
        if (d.visible[i]["name"] == name) {
            d.list->selectRow(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

// Moves only the scroll area named "WaTplScroll": to its end when `bottom` is set, to the top
// otherwise. Other scroll areas in the dialog keep their position.
void scroll_right(TemplateModal& d, bool bottom) {
    for (QScrollArea* area : d.findChildren<QScrollArea*>())
        if (area->objectName() == "WaTplScroll")
            area->verticalScrollBar()->setValue(bottom ? area->verticalScrollBar()->maximum() : 0);
}

}  // namespace

int shoot_template_dialog(whatsapp_page::WhatsAppPage& page, fakes::FakeGateway& gateway,
                          const fakes::TestAuthority& authority, const QString& out, const ShootInto& shoot) {
    int rc = 0;
    // Prints one line per step. rc becomes 1 on the first failure, and later successes never clear
    // it.
    auto check = [&](bool ok, const char* what) {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
        rc |= !ok;
    };
    const fakes::CertificatePair cert = authority.issue("IP:127.0.0.1");
    fakes::LoopbackServer server(cert.cert_pem, cert.key_pem);
    const std::string png = banner_png();
    // The handler captures the bytes by value, and header_media's file_size is taken from the same
    // string, so the size stored in the template matches what is served.
    server.server().Get("/medya/bahar_kampanyasi.png", [png](const httplib::Request&, httplib::Response& r) {
        r.set_content(png, "image/png");
    });
    server.start();

    // Both templates share these buttons. The URL button's {{1}} stays unmapped on the IMAGE
    // template, which the preview later reports as missing.
    const Json buttons = Json::array({{{"type", "PHONE_NUMBER"}, {"text", "Bizi arayın"}, {"phone_number", "+902120000000"}},
                                      {{"type", "URL"}, {"text", "Kampanyayı gör"}, {"url", "https://ornek.example/k/{{1}}"}}});
    gateway.edit_state([&](Json& state) {
        state["templates"].push_back(
            {{"id", 301},
             {"name", "bahar_kampanyasi"},
             {"language", "tr"},
             {"category", "MARKETING"},
             {"status", "APPROVED"},
             {"waba_id", 501},
             {"quality_score", {{"score", "GREEN"}}},
             {"components",
              Json::array({{{"type", "HEADER"}, {"format", "IMAGE"}},
                           {{"type", "BODY"}, {"text", "Merhaba {{1}}, {{2}} şubemizde bahar indirimi başladı!"}},
                           {{"type", "FOOTER"}, {"text", "Çıkmak için DUR yazın"}},
                           {{"type", "BUTTONS"}, {"buttons", buttons}}})},
             {"header_media",
              {{"url", server.url("/medya/bahar_kampanyasi.png")},
               {"format", "IMAGE"},
               {"filename", "bahar_kampanyasi.png"},
               {"file_size", png.size()},
               {"mime_type", "image/png"}}}});
        // A text header with its own {{1}}, two body parameters and the URL button make four
        // parameter rows: one header, two body and one button.
        state["templates"].push_back(
            {{"id", 302},
             {"name", "randevu_hatirlatma"},
             {"language", "tr"},
             {"category", "UTILITY"},
             {"status", "APPROVED"},
             {"waba_id", 501},
             {"components", Json::array({{{"type", "HEADER"}, {"format", "TEXT"}, {"text", "Sayın {{1}}"}},
                                         {{"type", "BODY"}, {"text", "Randevunuz {{1}} tarihinde, {{2}} adresinde."}},
                                         {{"type", "BUTTONS"}, {"buttons", buttons}}})}});
    });

    {
        TemplateModal dialog(page);
        dialog.show();
        check(wait_for([&] { return !dialog.loading(); }), "template list loads");
        check(pick(dialog, "bahar_kampanyasi"), "the IMAGE template is listed");
        // Comparing the device-independent size lets the 70 x 70 check hold at any device pixel
        // ratio.
        check(wait_for([&] {
                  return !dialog.fetching() &&
                         dialog.thumb->pixmap().deviceIndependentSize().toSize() == QSize(70, 70);
              }),
              "the stored picture's thumbnail arrives over HTTPS");
        settle(300);
        shoot(&dialog, out, "wa_template_image");
        scroll_right(dialog, true);
        settle(200);
        // The bubble text is read only after the scroll to the bottom, where the preview sits.
        check(dialog.bubble->text().contains("Eksik şablon parametresi"), "the empty URL row is reported missing");
        shoot(&dialog, out, "wa_template_image_preview");

        check(pick(dialog, "randevu_hatirlatma"), "the text-header template is listed");
        check(wait_for([&] { return !dialog.fetching() && dialog.rows_map.size() == 4; }),
              "header, body and button rows");
        // Index 3, the button row, is touched only when all four rows exist; when they don't, the
        // failed check above has already recorded it.
        if (dialog.rows_map.size() == 4) {
            dialog.rows_map[3].row->kind_combo->setCurrentIndex(0);
            // findData gives -1 when no column carries "telefon", and std::max turns that into the
            // first column rather than an empty choice.
            dialog.rows_map[3].row->column_combo->setCurrentIndex(
                std::max(0, dialog.rows_map[3].row->column_combo->findData("telefon")));
        }
        scroll_right(dialog, false);
        settle(200);
        shoot(&dialog, out, "wa_template_text_header");

        dialog.mode_seg->set_current("freeform", true);
        // Free text names columns in single braces such as {firma}, not as the template's numbered
        // {{n}} parameters.
        dialog.text_edit->setPlainText("Merhaba {firma},\n\nBu hafta {adres} şubemizde size özel indirim var.");
        settle(200);
        shoot(&dialog, out, "wa_template_freeform");
    }
    return rc;
}

}  // namespace qv::wa_shots
