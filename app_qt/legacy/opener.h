#pragma once
// What the earlier-generation dialogs expect of the window that opens them. No window of the current
// interface plays this role; the harness window (harness.h) does, for tests and the gallery.
#include <QString>
#include <QWidget>

#include <memory>

#include "app/common/pyjson.h"

namespace qv {
class EmailManager;
}
namespace qv::whatsapp_manager {
class WhatsAppManager;
}
namespace qv::whatsapp_multi_manager {
class MultiPhoneManager;
}

namespace qv::legacy {

class Opener {
public:
    virtual ~Opener() = default;

    // The current recipients: a list of key/value maps (imported contacts or business records).
    virtual Json contacts() const = 0;
    // The connected e-mail sender, or none.
    virtual EmailManager* email_manager() = 0;

    // For the WhatsApp dialogs of the same generation: the message, its attachment and the send mode
    // the window holds, and the state it shows.
    virtual QString message() const { return {}; }
    virtual QString attachment() const { return {}; }
    virtual QString send_mode() const { return {}; }
    virtual void set_state(const QString& state) { (void)state; }
    // The single-phone bridge, or none; and the setter of its connection state ("disconnected", ...) and text.
    virtual whatsapp_manager::WhatsAppManager* wa_manager() { return nullptr; }
    virtual void set_conn_state(const QString& state, const QString& text) { (void)state, (void)text; }
    // Takes the multi-phone manager when its dialog closes, so its slots outlive the dialog.
    virtual void keep_multi_manager(std::shared_ptr<whatsapp_multi_manager::MultiPhoneManager> manager) {
        (void)manager;
    }
};

// The opener of a dialog's parent: the parent or its window when either implements Opener.
Opener* opener_of(QWidget* parent);

}  // namespace qv::legacy
