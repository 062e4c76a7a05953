/*
 * Runs the test-send dialog: the user enters one recipient, a subject and a message, and send()
 * fills the placeholders from a sample contact before asking the EmailManager to send. Sending
 * only starts the job; the outcome comes back later through a test_result(qv::Json) signal on the
 * parent, which the constructor links by name to show_result when the parent has one. Both ways of
 * ending the dialog, done and closeEvent, drop that link so results arriving afterwards are not
 * delivered to it.
 */
#include "app_qt/dialogs/email_test.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/common/i18n.h"
#include "app/email_manager/email_manager.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/dialogs/email_editor.h"
#include "app_qt/dialogs/email_smtp.h"

namespace qv::email_test {

using namespace ui_kit;

namespace {

QLabel* caption(const QString& text) { return lab(text, 12, 500, "sub"); }

}  // namespace

EmailTestModal::EmailTestModal(QWidget* parent, EmailManager& manager, std::vector<Json> contacts,
                               const QString& subject, const QString& body)
    : BaseModal(parent, T(qv::tr("Test E-posta Gönder")), 500, 440, false),
      manager_(&manager),
      contacts_(std::move(contacts)) {
    QVBoxLayout* layout = email_smtp::scroll_body(this);
    heading(layout, T(qv::tr("Test E-posta Gönder")), T(qv::tr("Tek bir adrese test e-postası gönderin.")));
    auto [head, box, inner] = card(layout, T(qv::tr("Gönderim Bilgileri")));
    (void)head;
    (void)box;
    inner->addWidget(caption(T(qv::tr("Alıcı E-posta"))));
    to_edit = new QLineEdit;
    to_edit->setFixedHeight(34);
    to_edit->setFont(qfont(13));
    to_edit->setPlaceholderText("ornek@example.com");
    inner->addWidget(to_edit);
    inner->addWidget(caption(T(qv::tr("Konu"))));
    // An empty incoming subject or body falls back to a stock test text, so the fields never open
    // blank.
    subject_edit = new QLineEdit(subject.isEmpty() ? T(qv::tr("Test E-postası")) : subject);
    subject_edit->setFixedHeight(34);
    subject_edit->setFont(qfont(13));
    inner->addWidget(subject_edit);
    inner->addWidget(caption(T(qv::tr("Mesaj"))));
    message_edit = new QPlainTextEdit(body.isEmpty() ? T(qv::tr("Bu bir test e-postasıdır.")) : body);
    message_edit->setFont(qfont(13));
    message_edit->setFixedHeight(80);
    inner->addWidget(message_edit);
    status_label = email_smtp::status_label();
    inner->addWidget(status_label);
    auto* row = new QHBoxLayout;
    send_btn = brand_btn(T(qv::tr("Test Gönder")), "SEND", 32);
    VButton* close_btn = soft_btn(T(qv::tr("Kapat")), {}, 32);
    close_btn->setMinimumWidth(100);
    row->addWidget(send_btn, 1);
    row->addWidget(close_btn);
    inner->addLayout(row);
    layout->addStretch(1);
    connect(send_btn, &QPushButton::clicked, this, &EmailTestModal::send);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::reject);

    // The signal is looked up at run time, so any parent declaring test_result(qv::Json) works;
    // without a parent or that signal no link is made and the status stays at "Gönderiliyor..."
    // after sending.
    if (parent) {
        const QMetaObject* meta = parent->metaObject();
        const int index = meta->indexOfSignal(QMetaObject::normalizedSignature("test_result(qv::Json)"));
        if (index >= 0) {
            const int slot = metaObject()->indexOfSlot(QMetaObject::normalizedSignature("show_result(qv::Json)"));
            connection_ = QObject::connect(parent, meta->method(index), this, metaObject()->method(slot));
        }
    }
}

Json EmailTestModal::sample_for(const QString& to) const {
    // Example: with the first contact {"name":"N","email":"a@x"} and to "t@y", the sample keeps
    // name N and gets email and mail both set to t@y; with no contacts or a non-object first entry
    // the built-in sample is used.
    Json sample = !contacts_.empty() && contacts_.front().is_object() ? contacts_.front() : email_editor::SAMPLE_CONTACT;
    sample["email"] = to.toStdString();
    sample["mail"] = to.toStdString();
    return sample;
}

void EmailTestModal::send() {
    const QString to = to_edit->text().trimmed();
    const QString subject = subject_edit->text().trimmed();
    const QString message = message_edit->toPlainText().trimmed();
    if (to.isEmpty()) {
        status_label->set_status(T(qv::tr("Alıcı e-posta girin")), "amber");
        return;
    }
    if (subject.isEmpty()) {
        status_label->set_status(T(qv::tr("Konu girin")), "amber");
        return;
    }
    // Checked after the field checks, so an empty recipient is reported before a missing
    // connection.
    if (manager_->state() != EmailState::connected) {
        status_label->set_status(T(qv::tr("SMTP bağlı değil. Önce hesap bağlayın.")), "amber");
        return;
    }
    const Json sample = sample_for(to);
    QString final_subject = email_editor::fmt_template(subject, sample);
    // An empty result falls back to the typed subject, which is non-empty after the check above;
    // the message gets no such fallback.
    if (final_subject.isEmpty()) final_subject = subject;
    const QString final_message = email_editor::fmt_template(message, sample);
    status_label->set_status(T(qv::tr("Gönderiliyor...")), "sub");
    // The status stays "Gönderiliyor..." until show_result runs.
    manager_->send_test(to.toStdString(), final_subject.toStdString(), final_message.toStdString());
}

void EmailTestModal::show_result(const qv::Json& data) {
    auto text = [&data](const char* key) {
        // A missing or null field gives an empty string, a string is used as is, and any other
        // value is shown through text_form.
        const Json v = data.is_object() ? data.value(key, Json()) : Json();
        return v.is_null() ? QString() : QString::fromStdString(v.is_string() ? v.get<std::string>() : pyjson::text_form(v));
    };
    // Only a boolean true counts as success; "true" as a string or the number 1 shows the red
    // error line.
    const Json ok = data.is_object() ? data.value("success", Json(false)) : Json(false);
    if (ok.is_boolean() && ok.get<bool>())
        status_label->set_status(T(qv::tr("Gönderildi:")) + " " + text("email"), "green");
    else
        status_label->set_status(T(qv::tr("Hata:")) + " " + text("reason"), "red");
}

void EmailTestModal::drop_connection() {
    // Resetting the handle makes a second call, such as done followed by closeEvent, a no-op.
    if (connection_) QObject::disconnect(connection_);
    connection_ = {};
}

void EmailTestModal::done(int result) {
    drop_connection();
    BaseModal::done(result);
}

void EmailTestModal::closeEvent(QCloseEvent* event) {
    drop_connection();
    BaseModal::closeEvent(event);
}

}  // namespace qv::email_test
