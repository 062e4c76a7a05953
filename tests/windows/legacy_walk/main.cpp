// legacy_walk: walks the earlier-generation e-mail dialogs over their harness window with real X input
// (xdotool's XTEST events) on an X server without a window manager, as under
//   xvfb-run -a -s "-screen 0 1600x1000x24" legacy_walk
// beside the loopback SMTP fake (STARTTLS): an account is typed, tested and saved (the harness connects its
// sender with it); a CSV file is imported and the new list chosen; the editor gets a placeholder chip, an
// attachment and shows the preview; a test mail shows "Gönderildi:". File choosers are answered by the
// kit's hook. Prints one line per check; exits non-zero when one fails (77 without a display or xdotool).
#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

#include "app/db_manager/schema.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/wheel_guard.h"
#include "app_qt/legacy/email_modals/email_dataset_modal.h"
#include "app_qt/legacy/email_modals/email_editor_modal.h"
#include "app_qt/legacy/email_modals/email_test_modal.h"
#include "app_qt/legacy/email_modals/smtp_connect_modal.h"
#include "app_qt/legacy/harness.h"
#include "fakes/fake_smtp.h"
#include "legacy_input.h"
#include "tests/windows/walk_support/app_setup.h"
#include "tests/windows/walk_support/events.h"
#include "tests/windows/walk_support/step_walk.h"
#include "tests/windows/walk_support/top_level.h"
#include "wa_walk.h"
#include "whatsapp_steps.h"

namespace {

using namespace std::chrono_literals;
using namespace qv;
using namespace qv::legacy;

using legacy_walk::click;
using legacy_walk::type_into;
using walk::report;
using walk::Step;
using walk::visible_top;
using walk::Walk;
using walk::xdotool;

// Looks through every descendant push button of root and returns the first one that is visible and
// whose text contains part, or nullptr when none matches; the walk uses the nullptr case to wait
// until a button has appeared.
QPushButton* button_with(QWidget* root, const QString& part) {
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->isVisible() && b->text().contains(part)) return b;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (const int skip = walk::use_x("legacy_walk")) return skip;
    // LOCALAPPDATA points at a temporary folder before the application and the store start, so
    // every file the walk writes, the CSV included, stays in that folder.
    QTemporaryDir appdata;
    qputenv("LOCALAPPDATA", appdata.path().toLocal8Bit());
    QApplication app(argc, argv);
    ui_kit::install_wheel_guard();
    ui_kit::init_bridge();
    db_manager::init_db(true);

    // The fake server's certificate comes from this authority, so its CA is handed below to both
    // the e-mail manager and the SMTP test settings; otherwise the STARTTLS handshake would not
    // verify.
    fakes::TestAuthority authority;
    fakes::FakeSmtpServer server(fakes::SmtpScenario{}, &authority);
    const QString csv = appdata.filePath("musteriler.csv");
    {
        QFile out(csv);
        if (!out.open(QIODevice::WriteOnly)) return 2;
        // A header and two rows, the second without an e-mail address; the later check for exactly
        // two contacts means that row must still be imported.
        out.write("Firma,E-posta,Telefon\nKafe Ada,ada@ornek.com,0212\nFirin Tepe,,0312\n");
    }
    // Every file chooser is answered with the CSV path, so "Dosya Seç" imports it and "Dosya Ekle"
    // in the editor attaches the same file.
    ui_kit::set_chooser_hook([csv](const ui_kit::ChooserRequest&) { return std::optional<QString>(csv); });

    EmailManagerOptions options;
    options.extra_root_pems = {authority.ca_pem()};
    SmtpTestSettings smtp;
    smtp.extra_root_pems = {authority.ca_pem()};
    HarnessWindow harness(std::move(options), smtp, nullptr, legacy_walk::wa_walk_options(appdata.path()));
    harness.setGeometry(0, 0, 1400, 900);
    harness.show();

    // These are filled by the conditions of the steps that see each dialog open and are read by
    // later actions and conditions, so steps must keep this order; they are not cleared when a
    // dialog closes.
    SmtpConnectModal* account = nullptr;
    EmailDatasetModal* dataset = nullptr;
    EmailEditorModal* editor = nullptr;
    EmailTestModal* tester = nullptr;
    // The argument is a typed null pointer that only carries the dialog type; the result is true
    // when no visible top-level window of that type is left.
    auto gone = [](auto* type_tag) {
        using T = std::remove_pointer_t<decltype(type_tag)>;
        return visible_top<T>() == nullptr;
    };

    // Each entry pairs a condition with the input that leads on from it; the WhatsApp and
    // multi-phone helpers take this list together with the harness, the CSV and the data folder.
    Walk walk(legacy_walk::with_multi_phone_steps(legacy_walk::with_whatsapp_steps({
        {"the harness is shown", [&] { return harness.windowHandle() && harness.windowHandle()->isExposed(); },
         [&] { click(harness.smtp_btn); }},
        {"the SMTP dialog opens", [&] { return (account = visible_top<SmtpConnectModal>()) != nullptr; },
         [&] {
             // type_into clicks, clears with ctrl+a and BackSpace, then types, so text already in
             // a field is replaced rather than extended.
             type_into(account->email_entry, "satis@ornek.com.tr");
             type_into(account->password_entry, "Gizli-Parola-42");
             type_into(account->host_entry, "127.0.0.1");
             type_into(account->port_entry, QString::number(server.plain_port()));
             click(account->test_btn);
         }},
        {"the test succeeds on the fake",
         [&] { return account->result_label->text() == QString::fromUtf8("Bağlantı başarılı!"); },
         [&] { click(account->save_btn); }, {},
         [&] {
             // Joins the result text and the typed e-mail, host and port with " | " as this step's
             // detail text.
             return account->result_label->text() + " | " + account->email_entry->text() + " | " +
                    account->host_entry->text() + " | " + account->port_entry->text();
         }},
        {"the account is handed over and the sender connects",
         [&] { return gone((SmtpConnectModal*)nullptr) && harness.email_manager()->state() == EmailState::connected; },
         [&] { click(harness.dataset_btn); }},
        {"the data-set dialog opens", [&] { return (dataset = visible_top<EmailDatasetModal>()) != nullptr; },
         [&] {
             click(dataset->segment_import);
             // Switching to the import segment shows the file source only after a layout pass, so
             // the click waits until the "Dosya Seç" button is visible.
             walk::act_when([&] { return button_with(dataset, QString::fromUtf8("Dosya Seç")) != nullptr; },
                            [&] { click(button_with(dataset, QString::fromUtf8("Dosya Seç"))); },
                            QStringLiteral("the file source is shown"));
         }},
        {"the file is read", [&] { return dataset->import_btn->isVisible(); }, [&] { click(dataset->import_btn); }},
        {"the list is imported", [&] { return dataset->result_label->text().startsWith(QString::fromUtf8("Başarılı!")); },
         [&] {
             // The save button is clicked only once the panel of imported lists is visible, which
             // keeps the save from acting on the panel before it has been filled.
             click(dataset->segment_imported);
             walk::act_when([&] { return dataset->imported_panel->isVisible(); }, [&] { click(dataset->save_btn); },
                            QStringLiteral("the imported lists are shown"));
         }},
        {"the list is chosen", [&] { return harness.source == "imported" && harness.contacts().size() == 2; },
         [&] { click(harness.editor_btn); }},
        {"the editor opens", [&] { return (editor = visible_top<EmailEditorModal>()) != nullptr; },
         [&] {
             click(editor->body_box);
             // ctrl+End puts the cursor at the end of the body, so the typed text and the chip are
             // added after what is there.
             xdotool({"key", "ctrl+End"});
             xdotool({"type", "--delay", "15", " Selam "});
             // The second chip is clicked; the wait below treats "{firma}" appearing in the body
             // as the sign that it was placed.
             click(editor->chips.at(1));
             walk::act_when([&] { return editor->body_box->toPlainText().contains("{firma}"); },
                            [&] { click(button_with(editor, QString::fromUtf8("Dosya Ekle"))); },
                            QStringLiteral("the chip is placed"));
         }},
        {"a chip, an attachment and the preview",
         [&] {
             // "Kafe Ada" is the Firma value of the first CSV row, so the preview must show the
             // placeholder already filled in for that contact.
             return editor->attachments().size() == 1 && editor->body_box->toPlainText().contains("{firma}") &&
                    editor->preview_body->toPlainText().contains("Kafe Ada");
         },
         [&] { click(editor->save_btn); }},
        {"the draft is handed over", [&] { return gone((EmailEditorModal*)nullptr) && harness.attachments.size() == 1; },
         [&] { click(harness.test_btn); }},
        {"the test-mail dialog opens", [&] { return (tester = visible_top<EmailTestModal>()) != nullptr; },
         [&] {
             // The recipient is the address from the first CSV row.
             type_into(tester->to_entry, "ada@ornek.com");
             click(tester->send_btn);
         }},
        {"the test mail is sent", [&] { return tester->result_label->text().startsWith(QString::fromUtf8("Gönderildi:")); },
         [&] { click(tester->close_btn); }},
        {"the dialog closes", [&] { return gone((EmailTestModal*)nullptr); }, [] {}},
    }, harness, csv), harness, appdata.path()));
    walk.start();
    // The event loop runs the walk; a nonzero count of failed checks turns any exit code into 1.
    const int rc = app.exec();
    return walk::failures == 0 ? rc : 1;
}
