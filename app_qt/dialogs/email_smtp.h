#pragma once
// The SMTP account dialog: pick a saved account or enter one, test it, and hand it to the e-mail tab.
// Beside it, the small builders the other e-mail dialogs share.
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/core/modal.h"
#include "app_qt/core/widgets/buttons.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QVBoxLayout;

namespace qv::email_smtp {

// ---- shared builders ----

// A word-wrapping 12/500 label whose colour follows a palette key ("sub", "green", "amber", "red").
class StatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit StatusLabel(int size = 12, QWidget* parent = nullptr);
    void set_status(const QString& text, const QString& color = "sub");
    const QString& color() const { return color_; }

private:
    void restyle();
    QString color_ = "sub";
};

StatusLabel* status_label(int size = 12);
ui_kit::VButton* danger_btn(const QString& text, ui_kit::NamedIcon icon = {}, int height = 34);
// A frameless transparent scroll area without a horizontal bar; the inner widget takes c(bg) as background
// (transparent for an empty key). Inner margins 0, 0, 12, 0, spacing 10.
std::pair<QScrollArea*, QVBoxLayout*> fluent_scroll(const QString& bg = "page");
// A fluent_scroll in the page colour added to the modal's body with stretch 1.
QVBoxLayout* scroll_body(ui_kit::BaseModal* modal);
QFrame* info_banner(const QString& text);

// ---- the account dialog ----

// The form as the dialog reads it.
struct SmtpForm {
    std::string smtp_host;
    int smtp_port = 587;
    std::string email_addr;
    std::string password;
    std::string display_name;
    bool use_tls = true;
    bool use_ssl = false;
};

// The first failing rule's text (translated), or none.
std::optional<std::string> validate(const SmtpForm& form);
// The port as typed: a whole number, else 587.
int parse_port(const QString& text);

struct SmtpTestOptions {
    std::chrono::milliseconds timeout{10000};
    // Trusted roots beside the system's (PEM); only tests pass any.
    std::vector<std::string> extra_root_pems;
};

// The test of an account: (colour key, text) as the result line shows it. Blocking; run off the GUI thread.
std::pair<QString, QString> test_account(const SmtpForm& form, const SmtpTestOptions& options);

class SmtpConnectModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    using Callback = std::function<void(const Json& account)>;
    SmtpConnectModal(QWidget* parent, Callback on_connect_callback = {}, SmtpTestOptions test_options = {});

    SmtpForm form() const;
    void load_accounts();
    void select_and_connect();
    void delete_selected();
    void test_connection();
    void save_and_connect();

    QComboBox* account_combo = nullptr;
    ui_kit::VButton* select_btn = nullptr;
    ui_kit::VButton* delete_btn = nullptr;
    QLineEdit* email_edit = nullptr;
    QLineEdit* password_edit = nullptr;
    QLineEdit* host_edit = nullptr;
    QLineEdit* port_edit = nullptr;
    QCheckBox* tls_box = nullptr;
    QCheckBox* ssl_box = nullptr;
    QLineEdit* name_edit = nullptr;
    StatusLabel* result_label = nullptr;
    ui_kit::VButton* test_btn = nullptr;
    ui_kit::VButton* save_btn = nullptr;

private:
    void hand_over(const Json& account);
    bool check_form();

    Callback callback_;
    SmtpTestOptions test_options_;
};

}  // namespace qv::email_smtp
