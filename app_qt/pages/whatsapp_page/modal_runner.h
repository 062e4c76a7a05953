#pragma once
// The dialogs of the WhatsApp tab as the page opens them: one runner (WhatsAppPage::run_modal) and a table
// of factories, one per dialog, that each dialog's module fills in.
#include <functional>

namespace qv::whatsapp_page {

class Modal;
class WhatsAppPage;

enum class Dialog { gateway_settings, template_mapping, test_send, dataset, send_settings, reports };

// Builds a dialog of the tab with the page as its parent.
using DialogFactory = std::function<Modal*(WhatsAppPage& page)>;
// Runs a built dialog in place of exec() (tests); gives the dialog's result code.
using ModalDriver = std::function<int(Modal& dialog)>;

// The factory of a dialog; empty while that dialog is not part of the program.
DialogFactory dialog_factory(Dialog which);

}  // namespace qv::whatsapp_page
