// The tab's dialog table: each dialog's line names its factory.
#include "app_qt/pages/whatsapp_page/modal_runner.h"

namespace qv::whatsapp_page {

DialogFactory dialog_factory(Dialog which) {
    switch (which) {
        case Dialog::gateway_settings:
        case Dialog::template_mapping:
        case Dialog::test_send:
        case Dialog::dataset:
        case Dialog::send_settings:
        case Dialog::reports:
            return {};
    }
    return {};
}

}  // namespace qv::whatsapp_page
