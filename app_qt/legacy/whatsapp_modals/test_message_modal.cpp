/*
 * A dialog that sends one test WhatsApp message to a number typed by the user. It reads the
 * message, attachment, send mode and contacts from the dialog's opener and fills the message with
 * a sample contact's values through WhatsAppManager::fmt. The statuses and preview are built once,
 * from what the opener holds when the dialog opens; do_send reads the opener again. After a send,
 * a single-shot 100 ms timer keeps polling the manager's shared event queue for a "test_result"
 * event, which reports the outcome and re-enables the send button.
 */
#include "app_qt/legacy/whatsapp_modals/test_message_modal.h"

#include <QFileInfo>
#include <QHBoxLayout>

#include "app/common/i18n.h"
#include "app/icons.h"
#include "app/whatsapp_manager/whatsapp_manager.h"
#include "app/whatsapp_multi_manager/whatsapp_multi_manager.h"
#include "app_qt/core/qtext.h"
#include "app_qt/legacy/event_poll.h"
#include "app_qt/legacy/modal_text.h"
#include "app_qt/legacy/opener.h"
#include "app_qt/legacy/theme.h"
#include "app_qt/legacy/whatsapp_modals/wa_queue.h"

namespace qv::legacy {

namespace {

// Reads `key` as display text: a string comes back unquoted, and a missing key, null value or
// non-object `data` gives an empty text. Any other value is shown as its JSON dump, so a number 5
// becomes "5" and `true` becomes "true".
QString field_text(const Json& data, const char* key) {
    if (!data.is_object() || !data.contains(key)) return {};
    const Json& v = data[key];
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    if (v.is_null()) return {};
    return QString::fromStdString(v.dump());
}

}  // namespace

// The widgets are built before the timer starts, so the first poll can already reach send_btn and
// result_label.
TestMessageModal::TestMessageModal(QWidget* parent, whatsapp_manager::WhatsAppManager* manager)
    : DarkModal(parent, T(qv::tr("Test Mesajı Gönder")), 540, 560), manager_(manager) {
    build();
    // The timer is single-shot and only re-armed at the end of poll_result while the dialog is
    // visible, so polling stops by itself once the dialog is hidden.
    poll_timer_.setSingleShot(true);
    poll_timer_.setInterval(100);
    connect(&poll_timer_, &QTimer::timeout, this, [this] { poll_result(); });
    poll_timer_.start();
}

// Every opener-based getter below treats a missing opener as an empty value.
Opener* TestMessageModal::opener_of_dialog() const { return opener_of(opener()); }

QString TestMessageModal::get_template() const {
    const Opener* o = opener_of_dialog();
    return o ? o->message() : QString();
}

QString TestMessageModal::get_attachment() const {
    const Opener* o = opener_of_dialog();
    return o ? o->attachment() : QString();
}

QString TestMessageModal::get_send_mode() const {
    const Opener* o = opener_of_dialog();
    const QString mode = o ? o->send_mode() : QString();
    // An empty or missing send mode falls back to "caption", both in the attachment status and in
    // the mode passed to send_single.
    return mode.isEmpty() ? QStringLiteral("caption") : mode;
}

Json TestMessageModal::get_sample_contact() const {
    if (const Opener* o = opener_of_dialog()) {
        const Json contacts = o->contacts();
        // Only the first contact is used, and only when it is a JSON object; an empty list, a
        // non-array or a non-object first entry gives the built-in sample below.
        if (contacts.is_array() && !contacts.empty() && contacts[0].is_object()) return contacts[0];
    }
    // This sample's phone is empty, so a `{phone}`-style placeholder fills with nothing in the
    // preview and in the sent test.
    return Json{{"title", "ABC Test Firma"}, {"address", "Istanbul, Kadikoy"}, {"phone", ""},
                {"category", "Test"},        {"rating", "4.5"},                {"reviews_count", "100"},
                {"website", "https://www.abctestfirma.com"}};
}

// do_send sends this same text, so the test message carries the sample contact's values and not
// values that belong to the typed number.
QString TestMessageModal::format_preview() const {
    return QString::fromStdString(
        whatsapp_manager::WhatsAppManager::fmt(get_template().toStdString(), get_sample_contact()));
}

void TestMessageModal::build() {
    QWidget* page = scrollable_body();
    // Relies on scrollable_body having installed a QVBoxLayout on the page; the cast is unchecked.
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    auto* head = new QWidget(page);
    set_fill(head, color("bg_dark"));
    auto* head_column = new QVBoxLayout(head);
    head_column->setContentsMargins(16, 16, 16, 0);
    head_column->addWidget(label(head, E("send") + QStringLiteral("  ") + T(qv::tr("Test Mesajı Gönder")), true, false, 14));
    head_column->addWidget(label(head,
                                 T(qv::tr("Mesaj Düzenleyici'deki gerçek mesaj + ek dosyayı tek bir\nnumaraya göndererek "
                                          "bulk akışını test edin.")),
                                 false, true, 10));
    column->addWidget(head);

    QWidget* target = card_inner(card(page, T(qv::tr("Hedef Numara")), "person"));
    auto* target_column = static_cast<QVBoxLayout*>(target->layout());
    target_column->addWidget(label(target, T(qv::tr("Telefon Numarası")), false, true, 10));
    phone_entry = entry(target, T(qv::tr("+90 5XX XXX XX XX  veya  05XX XXX XX XX")), WidgetOptions::sized(std::nullopt, 36));
    target_column->addWidget(phone_entry);
    target_column->addWidget(
        label(target, T(qv::tr("Uluslararası numaralar için + ile başlayın (ör. +491701234567).")), false, true, 8));

    QWidget* content = card_inner(card(page, T(qv::tr("Gönderilecek İçerik (önizleme)")), "edit"));
    auto* content_column = static_cast<QVBoxLayout*>(content->layout());
    const QString message = get_template();
    template_status = label(content, {}, true, false, 9);
    // The count uses toUcs4, so it counts code points and not UTF-16 units: "Hi 👋" counts 4, where
    // QString::size would give 5.
    if (message.isEmpty())
        show_status(template_status, T(qv::tr("⚠ Mesaj taslağı seçilmemiş — Mesaj Düzenleyici'yi açın")), "warning");
    else
        show_status(template_status, fill(T(qv::tr("✓ Taslak: {} karakter")), {QString::number(message.toUcs4().size())}),
                    "success");
    content_column->addWidget(template_status);
    attachment_status = label(content, {}, false, false, 9);
    const QString attachment = get_attachment();
    // Only the file name of the attachment path is shown, followed by the send mode in
    // parentheses.
    if (!attachment.isEmpty())
        show_status(attachment_status,
                    fill(T(qv::tr("📎 Ek dosya: {}  ({})")), {QFileInfo(attachment).fileName(), get_send_mode()}),
                    "success");
    else
        show_status(attachment_status, T(qv::tr("Ek dosya: yok")), "text_light");
    content_column->addWidget(attachment_status);
    content_column->addWidget(label(content, T(qv::tr("Önizleme:")), false, true, 9));
    preview_box = new QPlainTextEdit(content);
    preview_box->setFixedHeight(140);
    preview_box->setReadOnly(true);
    preview_box->setWordWrapMode(QTextOption::WordWrap);
    QFont preview_font(QStringLiteral("Outfit"));
    preview_font.setPointSize(10);
    preview_box->setFont(preview_font);
    preview_box->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 7px; }")
                                   .arg(color("bg_light"), color("text_white"), color("border")));
    // Without a template the preview shows a placeholder note instead of calling format_preview.
    preview_box->setPlainText(message.isEmpty() ? T(qv::tr("(taslak yok)")) : format_preview());
    content_column->addWidget(preview_box);
    const Json sample = get_sample_contact();
    // The sample's name is taken from "title", then from "firma", and is "?" when both are empty
    // or missing.
    QString sample_name = field_text(sample, "title");
    if (sample_name.isEmpty()) sample_name = field_text(sample, "firma");
    if (sample_name.isEmpty()) sample_name = QStringLiteral("?");
    sample_note = label(content, fill(T(qv::tr("(Değişkenler '{}' örnek kişisi ile dolduruldu)")), {sample_name}), false, true, 8);
    content_column->addWidget(sample_note);

    QWidget* sending = card_inner(card(page, T(qv::tr("Test Gönderimi")), "send"));
    auto* sending_column = static_cast<QVBoxLayout*>(sending->layout());
    result_label = status_line(sending);
    QFont result_font(QStringLiteral("Outfit"));
    result_font.setPointSize(10);
    result_font.setBold(true);
    result_label->setFont(result_font);
    result_label->setWordWrap(true);
    result_label->setMaximumWidth(470);
    sending_column->addWidget(result_label);
    auto* row = new QHBoxLayout;
    send_btn = accent_btn(sending, E("send") + QStringLiteral("  ") + T(qv::tr("Test Gönder (bulk akışı)")), [this] { do_send(); });
    close_btn = ghost_btn(sending, T(qv::tr("Kapat")), [this] { close_modal(); });
    row->addWidget(send_btn, 1);
    row->addWidget(close_btn);
    sending_column->addLayout(row);
    // The stretch goes into the page column after the last card, so the cards stay packed at the
    // top when the dialog is taller than they are.
    column->addStretch(1);
}

void TestMessageModal::close_modal() {
    // The timer is stopped before the base close so that no poll runs against a dialog that is
    // being closed.
    poll_timer_.stop();
    DarkModal::close_modal();
}

void TestMessageModal::do_send() {
    // The number is only trimmed here; its format is left to send_single.
    const QString phone = phone_entry->text().trimmed();
    if (phone.isEmpty()) {
        show_status(result_label, T(qv::tr("Telefon numarası girin")), "warning");
        return;
    }
    const QString message = get_template();
    if (message.isEmpty()) {
        show_status(result_label, T(qv::tr("Mesaj taslağı seçilmemiş. Önce Mesaj Düzenleyici'yi açın.")), "warning");
        return;
    }
    // The filled text, attachment and mode are all read at click time, so changes the opener made
    // after the dialog opened are what gets sent.
    const QString filled = format_preview();
    const QString attachment = get_attachment();
    const QString mode = get_send_mode();
    show_status(result_label, T(qv::tr("Gönderiliyor...")), "text_light");
    // The button stays disabled until poll_result sees a "test_result" event and turns it back on.
    send_btn->setEnabled(false);
    if (manager_)
        manager_->send_single(phone.toStdString(), filled.toStdString(), attachment.toStdString(), mode.toStdString());
}

void TestMessageModal::poll_result() {
    if (manager_) {
        // The wrapper takes every waiting event at once; through put_back_events, events that are
        // not "test_result" can be queued again at the end for the opener.
        SharedWaQueue queue(manager_->event_queue());
        poll_shared_queue(queue, "test_result", [this](const whatsapp_manager::Event& event) {
            const Json& data = event.data;
            // Success needs a boolean true; a "success" of 1 or "true" as text counts as a
            // failure.
            const bool ok = data.is_object() && data.contains("success") && data["success"].is_boolean() &&
                            data["success"].get<bool>();
            const QString phone = field_text(data, "phone");
            QString reason = field_text(data, "reason");
            if (ok) {
                // A success without a reason shows a default "sent" text; a failure without a
                // reason shows "?".
                if (reason.isEmpty()) reason = T(qv::tr("Gönderildi"));
                show_status(result_label, fill(T(qv::tr("✓ Başarılı: {}")), {phone}) + QStringLiteral("\n") + reason,
                            "success");
            } else {
                if (reason.isEmpty()) reason = QStringLiteral("?");
                show_status(result_label,
                            fill(T(qv::tr("✗ Hata: {}")), {reason}) + QStringLiteral("\n(") + phone + QStringLiteral(")"),
                            "danger");
            }
            // Runs for both outcomes, so a failed test can be retried straight away.
            send_btn->setEnabled(true);
        });
    }
    // The timer is re-armed even when the manager is missing, but only while the dialog is
    // visible.
    if (isVisible()) poll_timer_.start();
}

}  // namespace qv::legacy
