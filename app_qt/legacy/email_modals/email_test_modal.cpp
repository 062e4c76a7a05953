/*
 * Builds a dialog that sends one test e-mail through the given EmailManager and reports the
 * outcome on a status line. do_send checks the trimmed recipient and subject, shows a sending
 * message and passes the trimmed texts to send_test without waiting for a reply. A single-shot 100
 * ms timer started in the constructor runs poll_result, which reads "test_result" events through
 * poll_shared_queue and rewrites the status line, then re-arms the timer only while the dialog is
 * visible. close_modal stops the timer before the base class closes the dialog.
 */
#include "app_qt/legacy/email_modals/email_test_modal.h"

#include <QHBoxLayout>

#include "app/common/i18n.h"
#include "app/email_manager/email_manager.h"
#include "app/icons.h"
#include "app_qt/core/qtext.h"
#include "app_qt/legacy/event_poll.h"
#include "app_qt/legacy/modal_text.h"
#include "app_qt/legacy/theme.h"

namespace qv::legacy {

namespace {

}  // namespace

EmailTestModal::EmailTestModal(QWidget* parent, EmailManager* manager, const QString& subject, const QString& body)
    : DarkModal(parent, T(qv::tr("Test E-posta Gönder")), 500, 440), manager_(manager) {
    QWidget* page = scrollable_body();
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    auto* head = new QWidget(page);
    set_fill(head, color("bg_dark"));
    auto* head_column = new QVBoxLayout(head);
    head_column->setContentsMargins(16, 16, 16, 0);
    head_column->addWidget(label(head, E("mail") + QStringLiteral("  ") + T(qv::tr("Test E-posta Gönder")), true, false, 14));
    head_column->addWidget(label(head, T(qv::tr("Tek bir adrese test e-postası gönderin.")), false, true, 9));
    column->addWidget(head);

    QWidget* inner = card_inner(card(page, T(qv::tr("Gönderim Bilgileri")), "send"));
    auto* fields = static_cast<QVBoxLayout*>(inner->layout());
    fields->addWidget(label(inner, T(qv::tr("Alıcı E-posta"))));
    to_entry = entry(inner, QStringLiteral("alici@ornek.com"));
    fields->addWidget(to_entry);
    fields->addWidget(label(inner, T(qv::tr("Konu"))));
    subject_entry = entry(inner);
    // An empty subject or body from the opener is replaced by a default text, so the fields are
    // never blank at first.
    subject_entry->setText(subject.isEmpty() ? T(qv::tr("Test E-postası")) : subject);
    fields->addWidget(subject_entry);
    fields->addWidget(label(inner, T(qv::tr("Mesaj"))));
    body_box = new QPlainTextEdit(inner);
    body_box->setFixedHeight(70);
    body_box->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 7px; }")
                                .arg(color("bg_light"), color("text_white"), color("border")));
    body_box->setPlainText(body.isEmpty() ? T(qv::tr("Bu bir test e-postasıdır.")) : body);
    fields->addWidget(body_box);
    result_label = status_line(inner);
    fields->addWidget(result_label);
    auto* row = new QHBoxLayout;
    send_btn = accent_btn(inner, E("send") + QStringLiteral(" ") + T(qv::tr("Test Gönder")), [this] { do_send(); });
    close_btn = ghost_btn(inner, T(qv::tr("Kapat")), [this] { close_modal(); });
    row->addWidget(send_btn, 1);
    row->addWidget(close_btn);
    fields->addLayout(row);
    column->addStretch(1);

    // Single-shot rather than repeating, so that each round is scheduled by poll_result itself and
    // polling ends once the dialog is hidden.
    poll_timer_.setSingleShot(true);
    poll_timer_.setInterval(100);
    connect(&poll_timer_, &QTimer::timeout, this, [this] { poll_result(); });
    poll_timer_.start();
}

void EmailTestModal::close_modal() {
    // Stopped first so no further timeout from this timer is scheduled while the base class closes
    // the dialog.
    poll_timer_.stop();
    DarkModal::close_modal();
}

// Checks run recipient first, then subject; the body may be empty and is sent trimmed.
void EmailTestModal::do_send() {
    const QString to = to_entry->text().trimmed();
    const QString subject = subject_entry->text().trimmed();
    const QString body = body_box->toPlainText().trimmed();
    if (to.isEmpty()) {
        show_status(result_label, T(qv::tr("Alıcı e-posta girin")), "warning");
        return;
    }
    if (subject.isEmpty()) {
        show_status(result_label, T(qv::tr("Konu girin")), "warning");
        return;
    }
    show_status(result_label, T(qv::tr("Gönderiliyor...")), "text_light");
    // With no manager the status stays at the sending text, because no event will ever arrive to
    // replace it.
    if (manager_) manager_->send_test(to.toStdString(), subject.toStdString(), body.toStdString());
}

void EmailTestModal::poll_result() {
    if (manager_) {
        poll_shared_queue(*manager_, "test_result", [this](const EmailEvent& event) {
            const Json& data = event.data;
            const bool ok = data.is_object() && data.value("success", false);
            if (ok) {
                show_status(result_label,
                            T(qv::tr("Gönderildi:")) + QStringLiteral(" ") + QString::fromStdString(data.value("email", "")),
                            "success");
            } else {
                const std::string reason = data.is_object() ? data.value("reason", "") : std::string();
                show_status(result_label, T(qv::tr("Hata:")) + QStringLiteral(" ") + QString::fromStdString(reason),
                            "danger");
            }
        });
    }
    // Re-arming only while visible means a hidden dialog polls no more.
    if (isVisible()) poll_timer_.start();
}

}  // namespace qv::legacy
