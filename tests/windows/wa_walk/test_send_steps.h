// The test send part of the WhatsApp walk: the page is put on a template with an image header and a header
// file of its own; "Test Mesajı Gönder" opens the dialog, the number is typed, "Test Gönder" is clicked twice
// from the same sender, then "Kapat". Checks two messages in the fake's log, one upload, and the upload's
// ids in the stored selection (wa_selection_json).
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app_qt/pages/whatsapp_page/test_send.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app/whatsapp_api/store/store.h"
#include "fakes/fake_gateway.h"
#include "tests/windows/walk_support/step_walk.h"

namespace qv::walk {

// Inserts the steps after the last one's check: its action (closing the window) moves to the end.
inline void add_test_send_steps(std::vector<Step>& steps, whatsapp_page::WhatsAppPage& page,
                                fakes::FakeGateway& gateway, const std::filesystem::path& folder) {
    namespace store = whatsapp_api::store;
    using whatsapp_page::TestSendModal;
    // The former last action becomes the final step's act, so it runs after the dialog has closed.
    const std::function<void()> finish = steps.back().act;
    // The steps keep only these addresses, so page and gateway must outlive the walk.
    auto* p = &page;
    auto* gw = &gateway;
    auto dialog = [p] { return qobject_cast<TestSendModal*>(p->open_modal()); };
    // Null when no test dialog is open or no button has that trimmed label; click_widget then
    // reports a failure.
    auto button = [dialog](const QString& text) -> QPushButton* {
        if (TestSendModal* d = dialog())
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text().trimmed() == text) return b;
        return nullptr;
    };
    // A null widget becomes a FAIL line instead of a crash, and the next step waits until it times
    // out.
    auto click_widget = [](QWidget* w) {
        if (w) click_at(w, w->rect());
        else report(false, "the widget to click exists");
    };
    auto messages = [gw] { return gw->state()["messages"].size(); };
    // Reads header_media.ids["1001"].id from the stored selection, giving an empty string when any
    // level is missing, so it can run before anything was stored.
    auto stored_id = [] {
        const Json sel = store::get_json(store::K_SELECTION, Json::object());
        const Json media = sel.is_object() ? sel.value("header_media", Json()) : Json();
        if (!media.is_object() || !media.contains("ids") || !media["ids"].contains("1001")) return std::string();
        return media["ids"]["1001"].value("id", std::string());
    };

    // The last existing step now sets the page up by hand: the template goes into the fake, the
    // page gets it with a body mapping and a header file, then the test button is clicked.
    steps.back().act = [p, gw, folder, click_widget] {
        const Json tpl = Json::parse(R"({"id": 31, "name": "afisli_duyuru", "language": "tr", "category": "MARKETING",
            "status": "APPROVED", "waba_id": 501, "components": [{"type": "HEADER", "format": "IMAGE"},
            {"type": "BODY", "text": "Merhaba {{1}}, yeni sezon başladı"}]})");
        gw->edit_state([&](Json& s) { s["templates"].push_back(tpl); });
        const std::filesystem::path file = folder / "walk_afis.png";
        // Writes eight leading bytes and 128 zero bytes so the header path exists on disk; the
        // temporary stream closes the file at the end of the statement.
        std::ofstream(file, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(128, '\0');
        p->mode = "template";
        p->template_ = tpl;
        p->mapping = Json{{"header", Json::array()},
                          {"body", Json::array({{{"kind", "column"}, {"column", "firma"}}})},
                          {"buttons", Json::array()}};
        p->header_media = Json{{"kind", "image"}, {"path", file.string()}, {"filename", "walk_afis.png"}};
        click_widget(p->test_btn);
    };
    steps.push_back({"'Test Mesajı Gönder' opens the test dialog on the template with its image header",
                     [dialog] {
                         TestSendModal* d = dialog();
                         // The head label must show the template set on the page and its image
                         // header kind.
                         return d && d->isVisible() &&
                                d->head_label->text() == "Şablon: afisli_duyuru (tr)  ·  Başlık medyası: image";
                     },
                     [dialog, click_widget] { click_widget(dialog() ? dialog()->number_edit : nullptr); }});
    steps.push_back({"a click puts the focus in the number field",
                     [dialog] { return dialog() && dialog()->number_edit->hasFocus(); },
                     [] { xdotool({"type", "--delay", "40", "0532 123 45 67"}); }});
    steps.push_back({"the typed number shows",
                     [dialog] { return dialog() && dialog()->number_edit->text() == "0532 123 45 67"; },
                     [button, click_widget] { click_widget(button("Test Gönder")); }});
    steps.push_back({"the first test send uploads the header once and reaches the fake",
                     [dialog, messages, gw] {
                         TestSendModal* d = dialog();
                         // Typed "0532 123 45 67" must come back as "+90 532 123 45 67"; the first
                         // send both logs one message and makes exactly one upload.
                         return d && !d->sending() && messages() == 1 && gw->uploads().size() == 1 &&
                                d->result_label->text().startsWith("Başarılı: +90 532 123 45 67") &&
                                d->result_label->text().contains("simulated: Hayır");
                     },
                     [button, click_widget] { click_widget(button("Test Gönder")); }, {},
                     [dialog] { return dialog() ? dialog()->result_label->text() : QString("no dialog"); }});
    steps.push_back({"the second test send from the same sender goes without a new upload",
                     [dialog, messages, gw] {
                         TestSendModal* d = dialog();
                         const Json log = gw->state()["messages"];
                         // Uploads stay at one, so the second send reuses the header media; both
                         // messages go to "905321234567" and carry different wamids.
                         return d && !d->sending() && messages() == 2 && gw->uploads().size() == 1 &&
                                log[0].value("to", "") == "905321234567" && log[1].value("to", "") == "905321234567" &&
                                log[0].value("wamid", "") != log[1].value("wamid", "");
                     },
                     [button, click_widget] { click_widget(button("Kapat")); }, {},
                     [dialog, messages, gw] {
                         // Shown on a timeout: how far the message and upload counts got.
                         return QString("%1 messages, %2 uploads").arg(messages()).arg(gw->uploads().size());
                     }});
    steps.push_back({"'Kapat' closes the dialog; the upload's ids are in the stored selection and on the page",
                     [p, stored_id, gw] {
                         const std::string id = stored_id();
                         // The upload is read only once the stored id is non-empty; that id, and
                         // the one on the page's header_media, must both equal the single upload's
                         // media_id.
                         return !p->open_modal() && !id.empty() && id == gw->uploads()[0].media_id &&
                                p->header_media["ids"]["1001"].value("id", "") == id;
                     },
                     finish, {}, [stored_id] { return QString::fromStdString("stored id: " + stored_id()); }});
}

}  // namespace qv::walk
