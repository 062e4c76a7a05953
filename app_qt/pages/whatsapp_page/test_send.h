#pragma once
// "Test Mesajı Gönder": one real message, built exactly like a campaign message from the page's current
// choice (template with its mapping and header media, or free text), to one typed number from one of the
// account's sending numbers, with the gateway's answer shown line by line.
//
// Each click sends on its own worker under a new idempotency key. What a completed send changes on the
// page (the header file's upload ids, the stored selection, the balance) is applied even when the dialog
// was closed meanwhile; the result lines go to the dialog only while it lives.
#include <QPointer>
#include <QString>

#include <optional>
#include <string>

#include "app/common/pyjson.h"
#include "app_qt/pages/whatsapp_page/widgets.h"
#include "client/table.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace qv::whatsapp_page {

class WhatsAppPage;

// What one test send's worker hands back.
struct TestSendOutcome {
    std::string upload_error;           // the header file could not be uploaded: nothing was sent
    Json media;                         // the header media record as sent (with fresh upload ids)
    std::optional<client::ApiResponse> reply;
};

class TestSendModal : public Modal {
    Q_OBJECT
public:
    // `over`: the parent window (the pre-flight dialog for its self-test); the page when none.
    explicit TestSendModal(WhatsAppPage& page, QWidget* over = nullptr);

    // "Test Gönder": checks the input, then sends on a worker; false when a check refused.
    bool send();
    // The preview of the sample row (at opening and when the sample row changes).
    void preview();
    // The sample row: the page row at the spin's position, or a built-in row when the page has none.
    Json sample_row() const;
    // True while a send's worker runs.
    bool sending() const { return sending_; }

    QLabel* test_line = nullptr;  // test key only
    QLineEdit* number_edit = nullptr;
    QComboBox* sender_combo = nullptr;
    QSpinBox* sample_spin = nullptr;
    QLabel* head_label = nullptr;
    QLabel* bubble = nullptr;
    QLabel* result_label = nullptr;
    QPushButton* send_button = nullptr;

private:
    void show_result(const QString& text, const QString& color);

    WhatsAppPage& page_;
    QString result_color_ = "sub";
    bool sending_ = false;
};

// The result lines of a gateway reply to a test send to `number` (as shown), one per line; `test_key`: the
// client holds a test key, so the reply counts as one in test mode.
QString test_reply_lines(const client::Table& table, const client::ApiResponse& reply, const QString& number,
                         bool test_key);

}  // namespace qv::whatsapp_page
