#pragma once
// A window that opens the earlier-generation e-mail dialogs and plays their opener: it holds the chosen
// recipients, connects its own sender with the account the SMTP dialog hands over, and keeps the draft
// the editor hands over. For tests and the gallery; no menu of the program shows it.
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <memory>

#include "app/email_manager/email_manager.h"
#include "app_qt/legacy/email_modals/smtp_connect_modal.h"
#include "app_qt/legacy/opener.h"

namespace qv::legacy {

class HarnessWindow : public QWidget, public Opener {
    Q_OBJECT
public:
    // `manager_options` and `smtp_test` let tests trust the fake server's authority.
    explicit HarnessWindow(EmailManagerOptions manager_options = {}, SmtpTestSettings smtp_test = {},
                           QWidget* parent = nullptr);
    ~HarnessWindow() override;

    Json contacts() const override { return contacts_; }
    EmailManager* email_manager() override { return manager_.get(); }

    void set_contacts(Json contacts);

    // Each opens its dialog over this window and returns it.
    QWidget* open_smtp();
    QWidget* open_dataset();
    QWidget* open_editor();
    QWidget* open_test();
    QWidget* open_message_editor();
    QWidget* open_proxies();

    // The WhatsApp message the editor handed over.
    QString message() const override { return wa_message; }
    QString attachment() const override { return wa_attachment; }
    QString send_mode() const override { return wa_send_mode; }
    QString wa_message;
    QString wa_attachment;
    QString wa_send_mode = QStringLiteral("caption");

    // What the dialogs handed over.
    Json account;
    QString source;
    std::int64_t source_id = 0;
    QString subject;
    QString body;
    QStringList attachments;

    QPushButton* smtp_btn = nullptr;
    QPushButton* dataset_btn = nullptr;
    QPushButton* editor_btn = nullptr;
    QPushButton* test_btn = nullptr;
    QPushButton* message_btn = nullptr;
    QPushButton* proxy_btn = nullptr;
    QLabel* state_label = nullptr;

private:
    void refresh_state();

    std::unique_ptr<EmailManager> manager_;
    SmtpTestSettings smtp_test_;
    Json contacts_ = Json::array();
};

}  // namespace qv::legacy
