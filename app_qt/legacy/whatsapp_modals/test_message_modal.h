#pragma once
// The earlier-generation test-message dialog: the opener's current message, filled for a sample contact,
// with its attachment and send mode, sent to one number through the bridge; the outcome is read from the
// bridge's event queue every 100 ms, the other events going back to the opener.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/common/pyjson.h"
#include "app_qt/legacy/base_modal.h"

namespace qv::whatsapp_manager {
class WhatsAppManager;
}

namespace qv::legacy {

class Opener;

class TestMessageModal : public DarkModal {
    Q_OBJECT
public:
    // `manager` may be none (nothing is sent then); it must outlive the dialog.
    TestMessageModal(QWidget* parent, whatsapp_manager::WhatsAppManager* manager);

    // What the opener holds now.
    QString get_template() const;
    QString get_attachment() const;
    QString get_send_mode() const;
    Json get_sample_contact() const;
    // The message filled for the sample contact.
    QString format_preview() const;

    void close_modal() override;
    void do_send();
    void poll_result();

    QLineEdit* phone_entry = nullptr;
    QLabel* template_status = nullptr;
    QLabel* attachment_status = nullptr;
    QPlainTextEdit* preview_box = nullptr;
    QLabel* sample_note = nullptr;
    QLabel* result_label = nullptr;
    QPushButton* send_btn = nullptr;
    QPushButton* close_btn = nullptr;

private:
    void build();
    Opener* opener_of_dialog() const;

    whatsapp_manager::WhatsAppManager* manager_;
    QTimer poll_timer_;
};

}  // namespace qv::legacy
