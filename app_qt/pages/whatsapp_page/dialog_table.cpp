// The tab's dialog table: each dialog's line names its factory.
#include "app_qt/pages/whatsapp_page/modal_runner.h"

#include "app_qt/pages/whatsapp_page/api_settings.h"
#include "app_qt/pages/whatsapp_page/dataset_dialog.h"
#include "app_qt/pages/whatsapp_page/reports_dialog.h"
#include "app_qt/pages/whatsapp_page/send_settings.h"
#include "app_qt/pages/whatsapp_page/template_dialog.h"
#include "app_qt/pages/whatsapp_page/test_send.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"

namespace qv::whatsapp_page {

// Chooses the factory for one Dialog value; each lambda builds its modal with `new`, handing the
// page to the constructor, so every call of a factory builds a fresh dialog.
DialogFactory dialog_factory(Dialog which) {
    switch (which) {
        case Dialog::dataset:
            return [](WhatsAppPage& page) -> Modal* { return new DatasetModal(page); };
        case Dialog::send_settings:
            return [](WhatsAppPage& page) -> Modal* { return new SendSettingsModal(page); };
        case Dialog::test_send:
            return [](WhatsAppPage& page) -> Modal* { return new TestSendModal(page); };
        case Dialog::gateway_settings:
            return [](WhatsAppPage& page) -> Modal* { return new ApiSettingsModal(page); };
        case Dialog::reports:
            return [](WhatsAppPage& page) -> Modal* { return new ReportsModal(page); };
        case Dialog::template_mapping:
            return [](WhatsAppPage& page) -> Modal* { return new TemplateModal(page); };
    }
    // Reached only for a value outside the enumerators, such as a cast integer; the empty
    // std::function is how a dialog absent from the program is reported, so a caller must test the
    // factory before calling it.
    return {};
}

}  // namespace qv::whatsapp_page
