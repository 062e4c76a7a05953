#pragma once
// The earlier-generation SMTP account dialog: pick a stored account or enter one, test it, hand it over.
// It never connects the sender itself; the opener does, with the account record it receives.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/legacy/base_modal.h"

namespace qv::legacy {

struct SmtpTestSettings {
    std::chrono::milliseconds timeout{10000};
    // Trusted roots beside the system's (PEM); only tests pass any.
    std::vector<std::string> extra_root_pems;
};

class SmtpConnectModal : public DarkModal {
    Q_OBJECT
public:
    using ConnectCallback = std::function<void(const Json& account)>;
    explicit SmtpConnectModal(QWidget* parent, ConnectCallback on_connect_callback = {},
                              SmtpTestSettings test_settings = {});

    // The form's values: provider "custom", host, port (587 when not a whole number), the two flags,
    // address, password (as typed), display name.
    Json get_smtp_config() const;
    // The first failing rule's text, or none.
    static std::optional<QString> validate(const Json& config);

    void load_accounts();
    void test_connection();
    void save_and_connect();
    void use_existing();
    void delete_account();

    QComboBox* account_menu = nullptr;
    QPushButton* use_btn = nullptr;
    QPushButton* delete_btn = nullptr;
    QLineEdit* email_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    QLineEdit* host_entry = nullptr;
    QLineEdit* port_entry = nullptr;
    QCheckBox* tls_box = nullptr;
    QCheckBox* ssl_box = nullptr;
    QLineEdit* name_entry = nullptr;
    QLabel* result_label = nullptr;
    QPushButton* test_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* close_btn = nullptr;

private:
    void hand_over(const Json& account);

    ConnectCallback callback_;
    SmtpTestSettings test_settings_;
};

namespace detail {
// The result line's text and palette key for a finished test (empty failure: success).
struct SmtpTestOutcome {
    bool ok = false;
    bool auth_refused = false;
    std::string text;
};
SmtpTestOutcome run_smtp_test(const Json& config, const SmtpTestSettings& settings);
}  // namespace detail

}  // namespace qv::legacy
