#pragma once
// The template dialog's pictures for wa_page_shots.
#include <QString>
#include <QWidget>

#include <functional>

namespace qv::fakes {
class FakeGateway;
class TestAuthority;
}  // namespace qv::fakes

namespace qv::whatsapp_page {
class WhatsAppPage;
}

namespace qv::wa_shots {

// Writes light and dark pictures of one widget under a name.
using ShootInto = std::function<void(QWidget* widget, const QString& dir, const QString& name)>;

// Adds two templates to the gateway (an IMAGE header whose stored picture a loopback HTTPS server under
// `authority` serves, and a text header) and pictures the dialog on each, scrolled down to the preview, and
// in free-text mode. The page must trust `authority` for previews. Gives 0, or 1 when a step failed.
int shoot_template_dialog(whatsapp_page::WhatsAppPage& page, fakes::FakeGateway& gateway,
                          const fakes::TestAuthority& authority, const QString& out, const ShootInto& shoot);

}  // namespace qv::wa_shots
