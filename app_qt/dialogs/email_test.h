#pragma once
// The test-send dialog: one mail to a typed address through the tab's connected sender, its placeholders
// filled from a sample recipient. The result comes back through the tab's `test_result` signal.
#include <QMetaObject>
#include <QString>

#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/core/json_metatype.h"
#include "app_qt/core/modal.h"

class QLineEdit;
class QPlainTextEdit;

namespace qv {
class EmailManager;
}
namespace qv::ui_kit {
class VButton;
}
namespace qv::email_smtp {
class StatusLabel;
}

namespace qv::email_test {

class EmailTestModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    // `parent` is the tab: when it has a `test_result(qv::Json)` signal the dialog listens to it while open.
    EmailTestModal(QWidget* parent, EmailManager& manager, std::vector<Json> contacts, const QString& subject = {},
                   const QString& body = {});

    void send();
    // The recipient a test to `to` is filled from.
    Json sample_for(const QString& to) const;

    QLineEdit* to_edit = nullptr;
    QLineEdit* subject_edit = nullptr;
    QPlainTextEdit* message_edit = nullptr;
    email_smtp::StatusLabel* status_label = nullptr;
    ui_kit::VButton* send_btn = nullptr;

public slots:
    void show_result(const qv::Json& data);

public:
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void drop_connection();

    EmailManager* manager_;
    std::vector<Json> contacts_;
    QMetaObject::Connection connection_;
};

}  // namespace qv::email_test
