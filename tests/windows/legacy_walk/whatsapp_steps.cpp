/*
 * Appends the proxy-dialog and message-editor steps to a walk. A local SOCKS5 server is created
 * first, and its port is typed into the proxy dialog. Each dialog pointer is stored in a shared
 * holder by the check that finds the dialog; later steps read it through their own copies of the
 * holder. Because every action waits for its check, the order is fixed: typed test, add, row test
 * and close; then the chip, the attachment and save in the editor.
 */
#include "whatsapp_steps.h"

#include <QApplication>

#include <memory>

#include "app_qt/legacy/proxy_modal.h"
#include "app_qt/legacy/theme.h"
#include "app_qt/legacy/whatsapp_modals/message_editor_modal.h"
#include "fakes/fake_proxies.h"
#include "legacy_input.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/top_level.h"

namespace qv::legacy_walk {

namespace {

using legacy::MessageEditorModal;
using legacy::ProxyModal;
using walk::visible_top;
using walk::xdotool;

// Returns the text after the first "color: " up to the next ';'. For example, "background: x;
// color: #22aa55;" gives "#22aa55".
QString colour_of(const QLabel* label) {
    const QString sheet = label->styleSheet();
    const int start = sheet.indexOf(QStringLiteral("color: ")) + 7;
    return sheet.mid(start, sheet.indexOf(';', start) - start);
}

}  // namespace

std::vector<walk::Step> with_whatsapp_steps(std::vector<walk::Step> steps, legacy::HarnessWindow& harness,
                                            const QString& attachment) {
    auto socks = std::make_shared<fakes::FakeSocks5Server>();
    // These holders stay null until an opening check assigns them. They are shared so that a value
    // set inside one step's check is visible to lambdas in other steps.
    auto proxies = std::make_shared<ProxyModal*>(nullptr);
    auto editor = std::make_shared<MessageEditorModal*>(nullptr);
    const QString port = QString::number(socks->port());
    // Captured by value in the lambdas, so the harness must outlive the steps.
    legacy::HarnessWindow* h = &harness;

    std::vector<walk::Step> more = {
        {"the harness is back", [h] { return h->isVisible() && !visible_top<legacy::DarkModal>(); },
         [h] { click(h->proxy_btn); }},
        {"the proxy dialog opens", [proxies] { return (*proxies = visible_top<ProxyModal>()) != nullptr; },
         [proxies, port, socks] {
             ProxyModal* d = *proxies;
             type_into(d->name_entry, "Ofis");
             click(d->socks5_radio);
             type_into(d->host_entry, "127.0.0.1");
             type_into(d->port_entry, port);
             // The test runs only after all four fields are filled. The next check requires both
             // the result text and the success colour.
             click(d->test_btn);
         }},
        {"the typed proxy passes its test on the stand-in",
         [proxies] {
             ProxyModal* d = *proxies;
             return d->result_label->text().startsWith("Basarili") && colour_of(d->result_label) == legacy::color("success");
         },
         [proxies] { click((*proxies)->add_btn); }, {}, [proxies] { return (*proxies)->result_label->text(); }},
        {"the proxy is added untested",
         [proxies] {
             // A grey ("text_light") dot on the single row shows that the proxy was stored without
             // being tested. The row's own test button then has to turn it green.
             ProxyModal* d = *proxies;
             return d->rows().size() == 1 && d->result_label->text() == QString::fromUtf8("Proxy eklendi: Ofis") &&
                    colour_of(d->rows()[0].dot) == legacy::color("text_light");
         },
         [proxies] { click((*proxies)->rows()[0].test_btn); }},
        {"its stored test turns the dot green",
         [proxies] {
             ProxyModal* d = *proxies;
             return d->rows().size() == 1 && colour_of(d->rows()[0].dot) == legacy::color("success");
         },
         [proxies] { click((*proxies)->close_btn); }},
        {"the proxy dialog closes", [] { return visible_top<ProxyModal>() == nullptr; },
         [h] { click(h->message_btn); }},
        {"the message editor opens", [editor] { return (*editor = visible_top<MessageEditorModal>()) != nullptr; },
         [editor] {
             MessageEditorModal* d = *editor;
             // The click focuses the text editor, and ctrl+End moves the caret to the end so that
             // the typed text and the chip are appended after the existing draft.
             click(d->editor);
             xdotool({"key", "ctrl+End"});
             xdotool({"type", "--delay", "15", " Selam "});
             for (QPushButton* chip : d->chips)
                 if (chip->text() == "{firma}") click(chip);
             // The attachment button is clicked only after the chip text has arrived; the chooser
             // hook then answers with `attachment`.
             walk::act_when([d] { return d->editor->toPlainText().endsWith("{firma}"); },
                            [d] {
                                for (QPushButton* b : d->findChildren<QPushButton*>())
                                    if (b->isVisible() && b->text().contains(QString::fromUtf8("Dosya Seç"))) click(b);
                            },
                            QStringLiteral("the chip is placed"));
         }},
        {"a chip, an attachment and the preview",
         [editor, attachment] {
             MessageEditorModal* d = *editor;
             // The preview must end with "Kafe Ada" where the text has {firma}, and the remove
             // button must be shown once an attachment is set.
             return d->editor->toPlainText().endsWith(" Selam {firma}") && d->get_result().attachment == attachment &&
                    d->preview->toPlainText().endsWith(" Selam Kafe Ada") && !d->remove_btn->isHidden();
         },
         [editor] { click((*editor)->save_btn); }, {},
         [editor] { return (*editor)->editor->toPlainText() + " | " + (*editor)->preview->toPlainText(); }},
        {"the message is handed to the harness",
         [h, attachment] {
             // The final action is empty; the check alone confirms that the message, the
             // attachment and send mode "caption" reached the harness.
             return visible_top<MessageEditorModal>() == nullptr && h->wa_message.endsWith(" Selam {firma}") &&
                    h->wa_attachment == attachment && h->wa_send_mode == "caption";
         },
         [] {}},
    };
    // Appends by move after the caller's steps.
    for (walk::Step& step : more) steps.push_back(std::move(step));
    return steps;
}

}  // namespace qv::legacy_walk
