#include "app_qt/pages/whatsapp_page/preflight.h"

#include "app/common/i18n.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"

namespace qv::whatsapp_page {

// The dialog's body is not built yet: it confirms nothing, so no caller starts a campaign through it.
PreflightModal::PreflightModal(WhatsAppPage& page, std::int64_t /*valid*/, const QString& /*optout_err*/,
                               const Json& /*summary*/, const QString& /*what*/, const QString& name)
    : Modal(&page, QString::fromStdString(qv::tr("Toplu Gönderim Onayı")), 720, 780), page_(page), name_(name.toStdString()) {}

void PreflightModal::ok() {
    if (name_.empty()) name_ = page_.default_campaign_name();
    accepted_ok_ = true;
    accept();
}

}  // namespace qv::whatsapp_page
