/*
 * Builds the test-send dialog and runs its sends. The form takes a typed target number, a sending
 * number and a sample row; the sample row's values drive a preview of the message that the page's
 * current mode, template, mapping and free text would produce. send() checks the input and builds
 * a campaign record and a recipient record, then hands them to a worker that uploads the header
 * media when there is one and then sends. The completion updates the page first (upload ids,
 * stored selection, balance) and touches the dialog only if it still exists. test_reply_lines
 * turns the gateway's reply into the lines of the result card, and the sending_ flag allows only
 * one send at a time per dialog.
 */
#include "app_qt/pages/whatsapp_page/test_send.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/whatsapp_api/engine/campaign_functions.h"
#include "app/whatsapp_api/recipients/recipients.h"
#include "app/whatsapp_api/store/settings.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/core/widgets/sections.h"
#include "app_qt/pages/whatsapp_page/texts.h"
#include "app_qt/pages/whatsapp_page/whatsapp_page.h"
#include "app_qt/pages/whatsapp_page/widgets.h"

namespace qv::whatsapp_page {

using namespace ui_kit;
namespace engine = whatsapp_api::engine;
namespace recipients = whatsapp_api::recipients;
namespace store = whatsapp_api::store;

namespace {

// A media record counts only when it is an object with a non-empty "kind". A null or empty record
// means no upload before sending, no header tag in the preview and a null header_media in the
// campaign.
bool has_kind(const Json& media) { return media.is_object() && !text_of(media, "kind").empty(); }

// A yes/no in the user's language.
QString yes_no(bool value) { return T(value ? qv::tr("Evet") : qv::tr("Hayır")); }

// Booleans become the localized yes or no, strings are shown as they are, and any other JSON value
// is shown in its text form, so a number 1 shows as "1".
QString flag_text(const Json& value) {
    if (value.is_boolean()) return yes_no(value.get<bool>());
    return T(value.is_string() ? value.get<std::string>() : pyjson::text_form(value));
}

}  // namespace

// On success the lines are: the success line, the wamid, mode and simulated, credits used and
// balance, and an optional replay mark. On failure the lines are: the reason, HTTP status with
// code, message, and then field, meta_code and request id, each added only when the reply carries
// it.
QString test_reply_lines(const client::Table& t, const client::ApiResponse& reply, const QString& number,
                         bool test_key) {
    const Json& body = reply.body;
    QStringList lines;
    if (t.ok(reply)) {
        // The translated text has its emoji removed, and its "{}" is replaced here directly with
        // the number instead of going through tr's named substitution.
        QString head = strip_emoji(T(qv::tr("✓ Başarılı: {}")));
        head.replace(QStringLiteral("{}"), number);
        lines << head;
        const std::optional<std::string> wamid = t.extract_wamid(body);
        lines << "wamid: " + T(wamid && !wamid->empty() ? *wamid : "—");
        // A test key's replies are simulated whatever form the reply's own mark takes.
        const bool test = test_key || t.test_mode(reply);
        // A non-null "mode" or "simulated" in the body always wins. Only when the key is absent or
        // null does the derived test flag decide. For example, with a test key and a body that has
        // neither key, the line reads "mode: test  ·  simulated:" followed by the localized yes.
        const QString mode = body.contains("mode") && !body["mode"].is_null() ? flag_text(body["mode"])
                                                                              : QString(test ? "test" : "live");
        const QString simulated = body.contains("simulated") && !body["simulated"].is_null()
                                      ? flag_text(body["simulated"])
                                      : yes_no(test);
        lines << "mode: " + mode + "  ·  simulated: " + simulated;
        const QString used = body.contains("credits_used") && !body["credits_used"].is_null()
                                 ? T(pyjson::text_form(body["credits_used"]))
                                 : QStringLiteral("—");
        const std::optional<double> balance = t.extract_balance(body);
        // A missing balance passes a null Json to money, which shows "—".
        lines << "credits_used: " + used + "  ·  " + T(qv::tr("Kredi:")) + " " +
                     T(money(balance ? Json(*balance) : Json()));
        if (t.replay(reply)) lines << "Idempotent-Replay";
        return lines.join('\n');
    }
    const std::string code = t.code(reply);
    const std::string message = t.message(reply);
    // error_text returns an empty string only when the code has no table text and both code and
    // message are empty. Only then does the client's own description become the reason.
    std::string reason = error_text(code.empty() ? Json() : Json(code), message.empty() ? Json() : Json(message));
    if (reason.empty()) reason = t.describe(reply);
    lines << T(qv::tr("Hata:")) + " " + T(reason);
    lines << "HTTP " + QString::number(reply.status) + "  ·  code: " + T(code.empty() ? "—" : code);
    lines << "message: " + T(message.empty() ? "—" : message);
    if (const std::string field = t.field_name(reply); !field.empty()) lines << "field: " + T(field);
    if (const std::optional<std::int64_t> meta = t.meta_code(reply)) lines << "meta_code: " + QString::number(*meta);
    if (const std::string id = t.request_id(reply); !id.empty()) lines << "X-Request-Id: " + T(id);
    return lines.join('\n');
}

// The dialog is parented to `over` when one is given, so it can sit above another dialog.
// Otherwise it is parented to the page.
TestSendModal::TestSendModal(WhatsAppPage& page, QWidget* over)
    : Modal(over ? over : &page, T(qv::tr("Test Mesajı Gönder")), 600, 700), page_(page) {
    QVBoxLayout* layout = scroll_body();
    heading(layout, T(qv::tr("Test Gönderimi")),
            T(qv::tr("Seçili şablon ve eşleme ile tek bir numaraya gönderir. Gerçek anahtarda 1 kredi düşer.")));
    // The warning line exists only when the page has a gateway whose client holds a test key. In
    // every other case test_line stays null.
    if (page.api && page.api->api->is_test()) {
        test_line = lab(T(qv::tr("TEST MODU — mesajlar gerçek alıcıya gitmez, kredi düşmez")), 12, 600, "warn_txt", true);
        layout->addWidget(test_line);
    }

    {
        auto [header, frame, inner] = card(layout, T(qv::tr("Hedef Numara")), "PHONE");
        (void)header;
        (void)frame;
        number_edit = new KitLineEdit;
        number_edit->setFixedHeight(32);
        number_edit->setPlaceholderText(T(qv::tr("+90 5XX XXX XX XX  veya  05XX XXX XX XX")));
        inner->addWidget(number_edit);
        inner->addWidget(lab(T(qv::tr("Uluslararası numaralar için + ile başlayın (ör. +491701234567).")), 12, 400,
                             "hint", true));
        auto* sender_row = new QHBoxLayout;
        sender_row->setSpacing(8);
        sender_row->addWidget(lab(T(qv::tr("Gönderen numara")), 12, 500, "sub"));
        sender_combo = new QComboBox;
        const Json selected = page.numbers_selected();
        // When any numbers are selected on the page, only those are offered; otherwise all of the
        // page's numbers are. Each item stores its phone_number_id as data, and send() reads it
        // back from there.
        for (const Json& n : selected.empty() ? page.numbers : selected)
            sender_combo->addItem(T(text_of(n, "display_phone_number")) + SEP + T(text_of(n, "verified_name")),
                                  T(text_of(n, "phone_number_id")));
        if (sender_combo->count() > 0) sender_combo->setCurrentIndex(0);
        sender_row->addWidget(sender_combo, 1);
        inner->addLayout(sender_row);
        auto* sample_row_layout = new QHBoxLayout;
        sample_row_layout->setSpacing(8);
        sample_row_layout->addWidget(lab(T(qv::tr("Örnek satır")), 12, 500, "sub"));
        // The spin starts at the seq of the first prepared recipient that passed, or at 1 if none
        // did, clamped into 1..count. With 5 rows and the first passing seq 3 it starts at 3. With
        // no rows, count is 1, so the spin stays at 1 and sample_row uses its built-in row.
        int first = 1;
        for (const recipients::Prepared& p : page.prepared)
            if (p.ok) {
                first = static_cast<int>(p.seq);
                break;
            }
        const int count = std::max(1, static_cast<int>(page.rows.size()));
        sample_spin = num_spin(1, count, std::clamp(first, 1, count));
        sample_row_layout->addWidget(sample_spin);
        sample_row_layout->addStretch(1);
        inner->addLayout(sample_row_layout);
        connect(sample_spin, &QSpinBox::valueChanged, this, [this] { preview(); });
    }
    {
        auto [header, frame, inner] = card(layout, T(qv::tr("Gönderilecek İçerik (önizleme)")), "VIEW");
        (void)header;
        (void)frame;
        head_label = lab({}, 12, 600, "ink", true);
        inner->addWidget(head_label);
        bubble = new QLabel;
        bubble->setObjectName("WaTestBubble");
        bubble->setTextFormat(Qt::PlainText);
        bubble->setWordWrap(true);
        bubble->setFont(qfont(13));
        themed(bubble, [] {
            return QString("QLabel#WaTestBubble{background:%1;color:%2;border:1px solid %3;border-radius:10px;"
                           "padding:10px 12px;}")
                .arg(c("soft"), c("ink"), c("line"));
        });
        inner->addWidget(bubble);
    }
    {
        auto [header, frame, inner] = card(layout, T(qv::tr("Sonuç")), "INFO");
        (void)header;
        (void)frame;
        result_label = lab(T(qv::tr("Henüz gönderilmedi.")), 12, 400, "sub", true);
        result_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        result_label->setObjectName("WaTestResult");
        // The themed style reads result_color_, so re-applying the theme keeps the colour of the
        // last result. show_result keeps that field and the current style in step.
        themed(result_label, [this] {
            return QString("QLabel#WaTestResult{color:%1;background:transparent;}").arg(c(result_color_));
        });
        inner->addWidget(result_label);
    }
    layout->addStretch(1);

    add_footer_button(T(qv::tr("Kapat")), [this] { reject(); }, "ghost", NamedIcon(), true);
    send_button = add_footer_button(T(qv::tr("Test Gönder")), [this] { send(); }, "primary", NamedIcon("SEND"));
    // Running the preview once here fills the head line and the bubble before the first change of
    // the spin.
    preview();
}

Json TestSendModal::sample_row() const {
    // The built-in row gives the template and the free text something to fill when the page has no
    // recipients yet.
    if (page_.rows.empty())
        return Json{{"title", qv::tr("Örnek Firma")}, {"isim", qv::tr("Ayşe")}, {"address", "Konya"}};
    // The clamp keeps the index inside the rows if the page's rows shrank after the spin was set
    // up. The spin is 1-based, so value 3 reads rows[2].
    const int at = std::clamp(sample_spin->value(), 1, static_cast<int>(page_.rows.size()));
    return page_.rows[static_cast<std::size_t>(at - 1)];
}

void TestSendModal::preview() {
    const Json row = sample_row();
    // Free-text mode needs neither a template nor a gateway: the text is filled from the row
    // locally, and an empty result shows "—".
    if (page_.mode == "freeform") {
        head_label->setText(T(qv::tr("Serbest metin (24 saat penceresi)")));
        const std::string text = recipients::fmt_freeform(page_.freeform_text, row);
        bubble->setText(text.empty() ? QStringLiteral("—") : T(text));
        return;
    }
    if (!page_.template_.is_object() || page_.template_.empty()) {
        head_label->setText(T(qv::tr("Şablon seçilmedi — Şablon & Parametre Eşleme'yi açın")));
        bubble->setText(QStringLiteral("—"));
        return;
    }
    QString head = T(qv::tr("Şablon: {name} ({lang})", {{"name", text_of(page_.template_, "name")},
                                                       {"lang", text_of(page_.template_, "language")}}));
    if (has_kind(page_.header_media))
        head += SEP + T(qv::tr("Başlık medyası")) + ": " + T(text_of(page_.header_media, "kind"));
    head_label->setText(head);
    // Without a gateway there is no client table to parse the template with, so only the head line
    // is shown and the bubble gets "—".
    if (!page_.api) {
        bubble->setText(QStringLiteral("—"));
        return;
    }
    const client::Table& t = page_.api->t();
    const Json parsed = t.parse_template(page_.template_);
    // Only the "body" parameters reach the preview; header and button parameters are not rendered.
    // Non-string values are shown in their text form, and a missing parameter adds a note under
    // the text.
    const recipients::ResolvedParams rp = recipients::resolve_params(row, page_.mapping);
    std::vector<std::string> values;
    if (rp.params.is_object() && rp.params.contains("body") && rp.params["body"].is_array())
        for (const Json& v : rp.params["body"]) values.push_back(v.is_string() ? v.get<std::string>() : pyjson::text_form(v));
    QString shown = T(t.render_text(text_of(parsed, "body_text"), values));
    if (rp.missing) shown += "\n\n" + T(qv::tr("Eksik şablon parametresi"));
    bubble->setText(shown);
}

bool TestSendModal::send() {
    // A second click while a worker runs returns false at once, without a warning box.
    if (sending_) return false;  // one message at a time per dialog
    const QString title = T(qv::tr("Uyarı"));
    // Every mode except "freeform" is treated as template mode, including an empty mode.
    const bool template_mode = page_.mode != "freeform";
    if (template_mode && (!page_.template_.is_object() || page_.template_.empty())) {
        warn(this, title, T(qv::tr("Şablon seçilmedi.")) + "\n" + T(qv::tr("Şablon & Parametre Eşleme penceresini açın.")));
        return false;
    }
    const std::string typed = pytext::strip(number_edit->text().toStdString());
    if (typed.empty()) {
        warn(this, title, T(qv::tr("Telefon numarası girin")));
        return false;
    }
    // Landlines pass: the mobile-only filter of campaigns is not for a single test.
    const recipients::Phone phone = recipients::normalize(typed, text_of(store::send_settings(), "default_cc"));
    if (!phone.valid) {
        warn(this, title, T(qv::tr("Geçersiz numara")));
        return false;
    }
    // The chosen combo item's phone_number_id comes first. If that is empty, for example because
    // the combo has no items, the page's first pnid is used.
    std::string pnid = sender_combo->currentData().toString().toStdString();
    if (pnid.empty()) {
        const std::vector<std::string> ids = page_.pnids();
        if (!ids.empty()) pnid = ids.front();
    }
    if (pnid.empty()) {
        warn(this, title,
             T(qv::tr("Gönderim numarası seçilmedi.")) + "\n" + T(qv::tr("API Bağlantı Ayarları penceresini açın.")));
        return false;
    }
    // This last check returns false without a box, after all the user-facing checks have passed.
    if (!page_.api) return false;

    const Json row = sample_row();
    Json camp = Json::object();
    Json rcp = {{"phone_e164", phone.e164}, {"phone_number_id", pnid}};
    // Header media is sent only in template mode and only when it has a kind. The free-text
    // campaign carries a null header_media.
    const Json media = template_mode && has_kind(page_.header_media) ? page_.header_media : Json();
    if (template_mode) {
        std::string language = text_of(page_.template_, "language");
        // A template record without a language is sent as "tr".
        if (language.empty()) language = "tr";
        camp = {{"mode", "template"},
                {"phone_number_ids", Json::array({pnid})},
                {"template_name", text_of(page_.template_, "name")},
                {"template_language", language},
                {"header_media", media}};
        rcp["params"] = recipients::resolve_params(row, page_.mapping).params;
    } else {
        camp = {{"mode", "freeform"}, {"phone_number_ids", Json::array({pnid})}, {"header_media", nullptr}};
        rcp["params"] = Json{{"text", recipients::fmt_freeform(page_.freeform_text, row)}};
    }

    sending_ = true;
    send_button->setEnabled(false);
    show_result(T(qv::tr("Gönderiliyor...")), "sub");
    // The gateway is copied into both the worker and the completion. The clock is captured by
    // reference, so the page's clock must stay alive until the worker ends.
    const engine::Gateway gw = *page_.api;
    const Clock& clock = page_.clock();
    const std::string shown_number = recipients::pretty(phone.e164);
    // The QPointer becomes null once the dialog is destroyed. The completion and failure handlers
    // check it before touching any dialog member.
    QPointer<TestSendModal> dialog(this);
    WhatsAppPage* page = &page_;
    // Bound to the page: a send that ends after "Kapat" still leaves its upload ids and balance there.
    run_bg(
        page,
        [gw, camp, rcp, media, pnid, &clock]() mutable {
            TestSendOutcome out;
            // A failed upload returns before anything is sent. The reply then stays empty, and the
            // completion relies on upload_error being set so that it never dereferences the reply.
            if (has_kind(media)) {
                auto [updated, error] = engine::ensure_header_media(gw, media, {pnid}, clock);
                if (!error.empty()) {
                    out.upload_error = error;
                    return out;
                }
                out.media = updated;
                // The campaign is given the updated record, so the body built next uses the fresh
                // upload ids.
                camp["header_media"] = updated;
            }
            out.reply = engine::send_test(gw, engine::build_body(gw.t(), camp, rcp));
            return out;
        },
        [page, dialog, media, template_mode, shown_number, gw](TestSendOutcome out) {
            // The page changes only when the upload did not fail. Its header media is replaced
            // only if the page is still in template mode and still holds the same header choice
            // that was sent, so a choice made while the send ran is kept.
            if (out.upload_error.empty()) {
                if (template_mode && has_kind(out.media) && page->mode != "freeform" &&
                    engine::same_header_choice(page->header_media, media))
                    page->header_media = out.media;
                // The selection is stored even when the gateway refused the message. The balance
                // is updated only for an ok reply.
                page->save_selection();
                if (out.reply && gw.ok(*out.reply)) page->set_balance(gw.t().extract_balance(out.reply->body));
            }
            // The page updates above run even after the dialog has closed; everything below needs
            // the dialog.
            if (!dialog) return;
            dialog->sending_ = false;
            dialog->send_button->setEnabled(true);
            if (!out.upload_error.empty()) {
                dialog->show_result(T(qv::tr("Başlık medyası yüklenemedi:")) + " " + T(out.upload_error), "red");
                return;
            }
            // The test-key flag comes from the copied gateway, the same one that sent the message.
            dialog->show_result(test_reply_lines(gw.t(), *out.reply, T(shown_number), gw.api->is_test()),
                                gw.ok(*out.reply) ? "green" : "red");
        },
        [dialog](std::exception_ptr error, std::string) {
            if (!dialog) return;
            dialog->sending_ = false;
            dialog->send_button->setEnabled(true);
            dialog->show_result(T(what_of(error)), "red");
        });
    return true;
}

// The stored colour survives a re-applied theme, while the style sheet set here applies the colour
// immediately.
void TestSendModal::show_result(const QString& text, const QString& color) {
    result_color_ = color;
    result_label->setStyleSheet(QString("QLabel#WaTestResult{color:%1;background:transparent;}").arg(c(color)));
    result_label->setText(text);
}

}  // namespace qv::whatsapp_page
