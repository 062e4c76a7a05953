#pragma once
// A window that opens the earlier-generation e-mail dialogs and plays their opener: it holds the chosen
// recipients, connects its own sender with the account the SMTP dialog hands over, and keeps the draft
// the editor hands over. For tests and the gallery; no menu of the program shows it.
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

#include "app/email_manager/email_manager.h"
#include "app/whatsapp_manager/whatsapp_manager.h"
#include "app/whatsapp_multi_manager/whatsapp_multi_manager.h"
#include "app_qt/legacy/email_modals/smtp_connect_modal.h"
#include "app_qt/legacy/opener.h"

namespace qv::legacy {

class HarnessWindow : public QWidget, public Opener {
    Q_OBJECT
public:
    // `manager_options` and `smtp_test` let tests trust the fake server's authority.
    explicit HarnessWindow(EmailManagerOptions manager_options = {}, SmtpTestSettings smtp_test = {},
                           QWidget* parent = nullptr, whatsapp_manager::WhatsAppManagerOptions wa_options = {});
    ~HarnessWindow() override;

    Json contacts() const override { return contacts_; }
    EmailManager* email_manager() override { return manager_.get(); }

    void set_contacts(Json contacts);

    // The WhatsApp side: one phone's bridge, the message the editor handed over and its connection state.
    whatsapp_manager::WhatsAppManager* wa_manager() override { return wa_manager_.get(); }
    QString message() const override { return wa_message; }
    QString attachment() const override { return wa_attachment; }
    QString send_mode() const override { return wa_send_mode; }
    void set_conn_state(const QString& state, const QString& text) override;
    QWidget* open_wa_test();
    // The multi-phone dialog; what it hands over lands in the fields below.
    QWidget* open_advanced();
    void keep_multi_manager(std::shared_ptr<whatsapp_multi_manager::MultiPhoneManager> manager) override;
    std::shared_ptr<whatsapp_multi_manager::MultiPhoneManager> multi_manager;
    std::shared_ptr<whatsapp_multi_manager::MultiPhoneManager> saved_manager;
    QString saved_strategy;
    std::vector<int> saved_counts;
    int save_calls = 0;
    QString wa_message;
    QString wa_attachment;
    QString wa_send_mode = QStringLiteral("caption");
    QString conn_state;
    QString conn_text;
    QPushButton* wa_test_btn = nullptr;
    QPushButton* advanced_btn = nullptr;

    // Each opens its dialog over this window and returns it.
    QWidget* open_smtp();
    QWidget* open_dataset();
    QWidget* open_editor();
    QWidget* open_test();
    QWidget* open_message_editor();
    QWidget* open_proxies();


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
    std::unique_ptr<whatsapp_manager::WhatsAppManager> wa_manager_;
    whatsapp_manager::WhatsAppManagerOptions wa_options_;
    SmtpTestSettings smtp_test_;
    Json contacts_ = Json::array();
};

}  // namespace qv::legacy
