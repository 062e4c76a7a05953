#pragma once
// The earlier-generation test-mail dialog: one test e-mail through the opener's connected sender, its
// outcome read from the sender's event queue every 100 ms.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app_qt/legacy/base_modal.h"

namespace qv {
class EmailManager;
}

namespace qv::legacy {

class EmailTestModal : public DarkModal {
    Q_OBJECT
public:
    // `manager` may be none (nothing is sent then); it must outlive the dialog.
    EmailTestModal(QWidget* parent, EmailManager* manager, const QString& subject = {}, const QString& body = {});

    void close_modal() override;
    void do_send();
    void poll_result();

    QLineEdit* to_entry = nullptr;
    QLineEdit* subject_entry = nullptr;
    QPlainTextEdit* body_box = nullptr;
    QLabel* result_label = nullptr;
    QPushButton* send_btn = nullptr;
    QPushButton* close_btn = nullptr;

private:
    EmailManager* manager_;
    QTimer poll_timer_;
};

}  // namespace qv::legacy
