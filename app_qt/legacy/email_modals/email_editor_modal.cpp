/*
 * Builds the e-mail editor: drafts, subject, a body with variable chips, attachments and a live
 * preview for a sample recipient. The chips and the sample both come from recipients(), which
 * reads the opener's contacts on each call. Typing in the subject or body, clicking a chip and
 * loading a draft all end in update_preview. Drafts are stored in the database and mirrored in
 * drafts_ and draft_menu by load_templates. Attachments are paths in attachments_, and
 * refresh_attachments redraws the whole list after every change. save_and_close checks the texts,
 * stores them under the current draft and hands subject, body and paths to the callback.
 */
#include "app_qt/legacy/email_modals/email_editor_modal.h"

#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>

#include "app/common/i18n.h"
#include "app/db_manager/campaigns.h"
#include "app/email_manager/email_manager.h"
#include "app/icons.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/legacy/icons.h"
#include "app_qt/legacy/modal_text.h"
#include "app_qt/legacy/opener.h"
#include "app_qt/legacy/theme.h"

namespace qv::legacy {

namespace db = qv::db_manager;

namespace {

// Built on first use and reused afterwards, so it keeps the text as translated at that moment.
// {firma} is filled from the sample by update_preview.
const QString& default_subject() {
    static const QString text = T(qv::tr("Size özel teklifimiz - {firma}"));
    return text;
}

const QString& default_body() {
    static const QString text = T(qv::tr("Merhaba {firma},\n\nSize özel bir teklifimiz bulunmaktadır.\n\n"
                                         "Detaylı bilgi için bu e-postaya yanıt verebilirsiniz.\n\nİyi çalışmalar"));
    return text;
}

// Gives the name shown beside a chip. A key and its alias share one name: phone and telefon both
// give Telefon. Any other key gives an empty string.
QString label_of(const std::string& key) {
    if (key == "email" || key == "mail") return T(qv::tr("E-posta (zorunlu)"));
    if (key == "firma" || key == "title") return T(qv::tr("Firma adı"));
    if (key == "isim") return T(qv::tr("Kişi adı"));
    if (key == "adres" || key == "address") return T(qv::tr("Adres"));
    if (key == "website") return T(qv::tr("Web sitesi"));
    if (key == "kategori" || key == "category") return T(qv::tr("Sektör"));
    if (key == "telefon" || key == "phone") return T(qv::tr("Telefon"));
    if (key == "puan" || key == "rating") return T(qv::tr("Puan"));
    if (key == "yorum" || key == "reviews_count") return T(qv::tr("Yorum sayısı"));
    return {};
}

const VariableSet& email_variables() {
    // label_of supplies the chip names; the set is built once and reused.
    static const VariableSet set{"email", true, {"email", "firma", "isim", "adres", "telefon"}, label_of};
    return set;
}

// Divides by 1048576 and keeps one decimal, so 1572864 bytes become 1.5MB.
QString mb(std::int64_t bytes) { return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1) + QStringLiteral("MB"); }

// A file that no longer exists counts as 0 bytes, both in the limit check and in the totals.
std::int64_t size_of(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

}  // namespace

// Fixes the variable set to the e-mail one for callers that only have recipients.
std::vector<TemplateVariable> collect_variables(const Json& recipients) {
    return collect_variables(recipients, email_variables());
}

// Each widget the helpers touch is created first. Then chips, the attachment list and the preview
// are drawn, and load_templates runs last. It may replace the default subject and body with the
// first stored draft.
EmailEditorModal::EmailEditorModal(QWidget* parent, SaveCallback on_save_callback)
    : DarkModal(parent, T(qv::tr("E-posta Düzenleyici")), 1000, 700), callback_(std::move(on_save_callback)) {
    QWidget* page = scrollable_body();
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    auto* head = new QWidget(page);
    set_fill(head, color("bg_dark"));
    auto* head_column = new QVBoxLayout(head);
    head_column->setContentsMargins(16, 16, 16, 0);
    head_column->addWidget(label(head, E("edit") + QStringLiteral("  ") + T(qv::tr("E-posta Düzenleyici")), true, false, 14));
    head_column->addWidget(label(
        head, T(qv::tr("Konu ve mesaj içeriğini düzenleyin, değişkenler ekleyin ve ek dosyalar seçin.")), false, true, 9));
    column->addWidget(head);

    auto* columns = new QWidget(page);
    set_fill(columns, color("bg_dark"));
    auto* split = new QHBoxLayout(columns);
    split->setContentsMargins(0, 0, 0, 0);
    auto* left = new QWidget(columns);
    set_fill(left, color("bg_dark"));
    auto* right = new QWidget(columns);
    set_fill(right, color("bg_dark"));
    // Each layout installs itself on its widget, and the loop below reaches it through layout().
    new QVBoxLayout(left);
    new QVBoxLayout(right);
    for (QWidget* side : {left, right}) {
        side->layout()->setContentsMargins(0, 0, 0, 0);
        side->layout()->setSpacing(0);
    }
    // The left side takes three parts of the width and the right side two.
    split->addWidget(left, 3);
    split->addWidget(right, 2);
    column->addWidget(columns);

    const QString box_style = QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3;"
                                             " border-radius: 7px; }")
                                  .arg(color("bg_light"), color("text_white"), color("border"));

    // Drafts.
    QWidget* drafts = card_inner(card(left, T(qv::tr("Taslak Yönetimi")), "save"), 10);
    auto* draft_row = new QHBoxLayout;
    draft_menu = option_menu(drafts);
    draft_menu->addItem(T(qv::tr("-- Taslak seç --")));
    // Only user choices raise `activated`; load_templates and select_draft call on_template_select
    // themselves.
    connect(draft_menu, &QComboBox::activated, this, [this] { on_template_select(); });
    draft_row->addWidget(draft_menu, 1);
    auto square = [&](QPushButton* btn) {
        btn->setFont(icon_font(12));
        return btn;
    };
    new_btn = square(ghost_btn(drafts, i("add"), [this] { new_template(); }, WidgetOptions::sized(36)));
    save_draft_btn = square(ghost_btn(drafts, i("save"), [this] { save_template(); }, WidgetOptions::sized(36)));
    delete_draft_btn = square(danger_btn(drafts, i("delete"), [this] { del_template(); }, WidgetOptions::sized(36)));
    draft_row->addWidget(new_btn);
    draft_row->addWidget(save_draft_btn);
    draft_row->addWidget(delete_draft_btn);
    static_cast<QVBoxLayout*>(drafts->layout())->addLayout(draft_row);

    // Subject.
    QWidget* subject = card_inner(card(left, T(qv::tr("E-posta Konusu (Subject)")), "mail"), 10);
    subject_entry = entry(subject, T(qv::tr("Konu satırını yazın...")));
    subject_entry->setText(default_subject());
    // The modal watches the subject and the body for key releases so the preview follows typing;
    // see eventFilter.
    subject_entry->installEventFilter(this);
    subject->layout()->addWidget(subject_entry);
    QLabel* hint = label(subject, T(qv::tr("İpucu: Konuya da değişken ekleyebilirsiniz ({firma} vb.)")), false, true, 9);
    QFont italic = hint->font();
    italic.setItalic(true);
    hint->setFont(italic);
    subject->layout()->addWidget(hint);

    // Body with the chips.
    QWidget* body = card_inner(card(left, T(qv::tr("Mesaj İçeriği (Body)")), "edit"), 10);
    body_box = new QPlainTextEdit(body);
    body_box->setFixedHeight(180);
    body_box->setStyleSheet(box_style);
    body_box->setPlainText(default_body());
    body_box->installEventFilter(this);
    body->layout()->addWidget(body_box);
    chip_panel_ = new QWidget(body);
    chip_panel_->setObjectName(QStringLiteral("ChipPanel"));
    // The fill is stored as a property and painted through an object-name selector, which matches
    // only this panel and not the chips or labels inside it.
    chip_panel_->setProperty("qv_legacy_fill", adapt(QStringLiteral("#0f2a44")));
    chip_panel_->setStyleSheet(QStringLiteral("QWidget#ChipPanel { background: %1; border-radius: 8px; }")
                                   .arg(adapt(QStringLiteral("#0f2a44"))));
    body->layout()->addWidget(chip_panel_);

    // Attachments.
    QWidget* attach = card_inner(card(left, T(qv::tr("Ek Dosyalar (max 20MB toplam)")), "attach"), 10);
    auto* attach_row = new QHBoxLayout;
    attach_row->addWidget(accent_btn(attach, E("attach") + QStringLiteral(" ") + T(qv::tr("Dosya Ekle")), [this] { add_attachment(); }));
    attach_row->addStretch(1);
    attach_row->addWidget(ghost_btn(attach, E("clear") + QStringLiteral(" ") + T(qv::tr("Tümünü Kaldır")), [this] { clear_attachments(); }));
    static_cast<QVBoxLayout*>(attach->layout())->addLayout(attach_row);
    attach_rows = new QWidget(attach);
    attach_rows->setProperty("qv_legacy_fill", color("bg_medium"));
    new QVBoxLayout(attach_rows);
    attach_rows->layout()->setContentsMargins(0, 0, 0, 0);
    attach->layout()->addWidget(attach_rows);
    attach_info = label(attach, {}, false, true, 9);
    attach->layout()->addWidget(attach_info);

    // Preview.
    QWidget* preview = card_inner(card(right, T(qv::tr("Önizleme")), "view"), 10);
    preview->layout()->addWidget(label(preview, T(qv::tr("Konu:")), true, true, 9));
    preview_subject = label(preview, {}, true);
    preview_subject->setWordWrap(true);
    preview_subject->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(adapt(QStringLiteral("#7dd3fc")), color("bg_medium")));
    preview->layout()->addWidget(preview_subject);
    preview->layout()->addWidget(label(preview, T(qv::tr("Gövde:")), true, true, 9));
    preview_body = new QPlainTextEdit(preview);
    preview_body->setReadOnly(true);
    preview_body->setFixedHeight(300);
    preview_body->setStyleSheet(box_style);
    preview->layout()->addWidget(preview_body);
    // The sample name prefers title, then firma, then a fixed word. It is set once, here.
    const Json sample = sample_recipient();
    QString who = QString::fromStdString(sample.value("title", ""));
    if (who.isEmpty()) who = QString::fromStdString(sample.value("firma", ""));
    if (who.isEmpty()) who = T(qv::tr("Örnek"));
    sample_label = label(preview, T(qv::tr("Önizleme örnek kişi:")) + QStringLiteral(" ") + who, false, true, 8);
    preview->layout()->addWidget(sample_label);

    auto* actions = new QWidget(right);
    set_fill(actions, color("bg_dark"));
    auto* action_column = new QVBoxLayout(actions);
    action_column->setContentsMargins(16, 12, 16, 0);
    save_btn = accent_btn(actions, E("check") + QStringLiteral(" ") + T(qv::tr("Kaydet ve Kapat")), [this] { save_and_close(); });
    cancel_btn = ghost_btn(actions, T(qv::tr("İptal")), [this] { close_modal(); });
    action_column->addWidget(save_btn);
    action_column->addWidget(cancel_btn);
    right->layout()->addWidget(actions);
    static_cast<QVBoxLayout*>(right->layout())->addStretch(1);
    column->addStretch(1);

    rebuild_variable_buttons();
    refresh_attachments();
    update_preview();
    load_templates();
}

Json EmailEditorModal::recipients() const {
    // With no opener of the expected kind, or when its contacts are not an array, the recipient
    // list is empty.
    Opener* opener = opener_of(this->opener());
    if (!opener) return Json::array();
    Json list = opener->contacts();
    return list.is_array() ? list : Json::array();
}

Json EmailEditorModal::sample_recipient() const {
    const Json list = recipients();
    // The first recipient is the sample only if it is an object; otherwise a built-in example that
    // has every listed key fills the preview.
    if (!list.empty() && list.front().is_object()) return list.front();
    return Json{{"email", "ornek@ornek.com"}, {"firma", "ABC Örnek"}, {"isim", "ABC Örnek"}, {"adres", "İstanbul"},
                {"telefon", "+90 532 XXX XX XX"}, {"website", "https://www.ornek.com"}, {"kategori", "Restoran"},
                {"puan", "4.5"}, {"yorum", "128"}};
}

bool EmailEditorModal::eventFilter(QObject* watched, QEvent* event) {
    // Only key releases in the subject or body refresh the preview. The event still goes on to the
    // base filter, so this override does not consume it.
    if ((watched == subject_entry || watched == body_box) && event->type() == QEvent::KeyRelease) update_preview();
    return DarkModal::eventFilter(watched, event);
}

void EmailEditorModal::rebuild_variable_buttons() {
    // Deleting the layout does not delete its widgets, so every child widget is removed
    // separately. The chip list and the hint pointer are reset to match.
    delete chip_panel_->layout();
    for (QObject* child : chip_panel_->children())
        if (child->isWidgetType()) delete child;
    chips.clear();
    no_recipients_hint = nullptr;
    const QString panel = adapt(QStringLiteral("#0f2a44"));
    auto* grid = new QGridLayout(chip_panel_);
    grid->setContentsMargins(10, 8, 10, 8);
    auto* title = new QLabel(T(qv::tr("Kullanılabilir Değişkenler")) + QStringLiteral("  ") +
                                 T(qv::tr("-- tıklayarak mesaja ekleyin")),
                             chip_panel_);
    title->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(adapt(QStringLiteral("#93c5fd")), panel));
    grid->addWidget(title, 0, 0, 1, 4);
    const Json list = recipients();
    const std::vector<TemplateVariable> variables = collect_variables(list);
    QFont mono(QStringLiteral("Consolas"));
    mono.setPointSize(9);
    mono.setBold(true);
    // Two variables share a row under the title. n=0 goes to row 1, column 0; n=1 to row 1, column
    // 2; n=2 to row 2, column 0. Each name sits in the column right of its chip.
    for (std::size_t n = 0; n < variables.size(); ++n) {
        const TemplateVariable& var = variables[n];
        const QString text = QStringLiteral("{") + QString::fromStdString(var.key) + QStringLiteral("}");
        auto* chip = new QPushButton(text, chip_panel_);
        chip->setFont(mono);
        chip->setCursor(Qt::PointingHandCursor);
        // Whether the variable's fixed flag is set chooses between two sets of fill, hover and
        // text colours.
        const QString fill = var.fixed ? adapt(QStringLiteral("#3b1a2e")) : adapt(QStringLiteral("#1e3a5f"));
        const QString hover = var.fixed ? adapt(QStringLiteral("#5a2a42")) : adapt(QStringLiteral("#162d4a"));
        const QString ink = var.fixed ? adapt(QStringLiteral("#f5a8d4")) : adapt(QStringLiteral("#93c5fd"));
        chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 0; border-radius: 6px; padding: 3px 8px; }"
                                           "QPushButton:hover { background: %3; }")
                                .arg(fill, ink, hover));
        // A click inserts the placeholder at the body's cursor, never the subject's, then returns
        // focus to the body and redraws the preview.
        connect(chip, &QPushButton::clicked, this, [this, text] {
            body_box->insertPlainText(text);
            body_box->setFocus();
            update_preview();
        });
        auto* name = new QLabel(var.label, chip_panel_);
        name->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("text_light"), panel));
        const int row = 1 + static_cast<int>(n / 2);
        const int col = static_cast<int>(n % 2) * 2;
        grid->addWidget(chip, row, col);
        grid->addWidget(name, row, col + 1);
        chips.push_back(chip);
    }
    // With no recipients, a note goes on the first free row below the chips.
    if (list.empty()) {
        no_recipients_hint = new QLabel(T(qv::tr("Bilgi: Veri seti seçildiğinde değişken listesi güncellenecek.")), chip_panel_);
        no_recipients_hint->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("text_light"), panel));
        grid->addWidget(no_recipients_hint, grid->rowCount(), 0, 1, 4);
    }
}

void EmailEditorModal::insert_to_subject(const QString& text) {
    // Inserts at the subject's cursor, replacing any selected text, then redraws the preview.
    subject_entry->insert(text);
    update_preview();
}

void EmailEditorModal::update_preview() {
    const Json sample = sample_recipient();
    // If fmt throws on a text, the raw text is shown instead, so the preview never fails.
    auto fill = [&sample](const std::string& text) {
        try {
            return QString::fromStdString(EmailManager::fmt(text, sample));
        } catch (const std::exception&) {
            return QString::fromStdString(text);
        }
    };
    preview_subject->setText(fill(subject_entry->text().toStdString()));
    preview_body->setReadOnly(false);
    // The body is trimmed before it is filled in, but the subject is not.
    preview_body->setPlainText(fill(body_box->toPlainText().trimmed().toStdString()));
    preview_body->setReadOnly(true);
}

void EmailEditorModal::load_templates() {
    std::vector<Json> rows;
    try {
        // A failed read returns before anything is cleared, so drafts_ and the menu stay as they
        // were.
        rows = db::get_all_email_templates();
    } catch (const std::exception&) {
        return;
    }
    drafts_.clear();
    draft_menu->clear();
    for (const Json& row : rows) {
        const QString name = QString::fromStdString(row.value("name", ""));
        // Keyed by name: when two rows share a name, drafts_ keeps the later texts while the menu
        // lists the name twice.
        drafts_[name] = {QString::fromStdString(row.value("subject", "")), QString::fromStdString(row.value("content", ""))};
        draft_menu->addItem(name);
    }
    if (rows.empty()) {
        // An empty store gets the placeholder back; no entry in drafts_ matches it.
        draft_menu->addItem(T(qv::tr("-- Taslak seç --")));
        return;
    }
    // Selects and loads the first draft, which replaces whatever the subject and body held.
    draft_menu->setCurrentIndex(0);
    on_template_select();
}

void EmailEditorModal::on_template_select() {
    // The placeholder or an unknown name finds nothing and leaves the editor unchanged.
    const auto it = drafts_.find(draft_menu->currentText());
    if (it == drafts_.end()) return;
    subject_entry->setText(it->second.first);
    body_box->setPlainText(it->second.second);
    update_preview();
}

void EmailEditorModal::select_draft(const QString& name) {
    const int at = draft_menu->findText(name);
    // If the name is not listed, the item already current is loaded again instead.
    if (at >= 0) draft_menu->setCurrentIndex(at);
    on_template_select();
}

void EmailEditorModal::new_template() {
    const std::optional<QString> answer = ui_kit::ask_text(this, T(qv::tr("Yeni Taslak")), T(qv::tr("Taslak adı:")));
    if (!answer) return;
    const QString name = answer->trimmed();
    if (name.isEmpty()) return;
    // A draft of that name would be replaced by the defaults: ask first.
    if (drafts_.count(name) &&
        !ui_kit::confirm(this, T(qv::tr("Yeni Taslak")), name + QStringLiteral(" ") + T(qv::tr("zaten var; varsayılan metinle değiştirilsin mi?"))))
        return;
    // The new draft starts from the default texts, not from what the editor holds. A store error
    // ends here without reloading.
    try {
        db::save_email_template(name.toStdString(), default_subject().toStdString(), default_body().toStdString());
    } catch (const std::exception&) {
        return;
    }
    load_templates();
    select_draft(name);
}

void EmailEditorModal::save_template() {
    QString name = draft_menu->currentText();
    // The placeholder, an empty menu or a name not in drafts_ makes the user type a name. A listed
    // draft is saved under its own name without asking.
    if (name.isEmpty() || name.startsWith(QStringLiteral("--")) || !drafts_.count(name)) {
        const std::optional<QString> answer = ui_kit::ask_text(this, T(qv::tr("Taslak Adı")), T(qv::tr("Kayıt adı:")));
        if (!answer) return;
        name = answer->trimmed();
        if (name.isEmpty()) return;
    }
    try {
        // Stores the trimmed texts; the reload then selects the draft again by name.
        db::save_email_template(name.toStdString(), subject_entry->text().trimmed().toStdString(),
                                body_box->toPlainText().trimmed().toStdString());
    } catch (const std::exception&) {
        return;
    }
    load_templates();
    select_draft(name);
}

void EmailEditorModal::del_template() {
    const QString name = draft_menu->currentText();
    // Any name starting with -- is taken for the placeholder and is not deleted.
    if (name.isEmpty() || name.startsWith(QStringLiteral("--"))) return;
    if (!ui_kit::confirm(this, T(qv::tr("Sil")), name + QStringLiteral(" ") + T(qv::tr("silinsin mi?")))) return;
    try {
        db::delete_email_template(name.toStdString());
    } catch (const std::exception&) {
        return;
    }
    // After the reload, the first remaining draft is loaded into the editor; if none remain, the
    // placeholder is shown.
    load_templates();
}

void EmailEditorModal::add_attachment() {
    static const char* const extensions[] = {".pdf", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".jpg",
                                             ".jpeg", ".png", ".gif", ".webp", ".txt", ".zip", ".rar"};
    QStringList patterns;
    // Each extension becomes one pattern, giving a single filter such as "Tümü (*.pdf *.doc ...)".
    for (const char* ext : extensions) patterns << QStringLiteral("*") + QString::fromLatin1(ext);
    const std::optional<QString> path = ui_kit::choose_open_file(
        this, T(qv::tr("Ek Dosya Seç")), T(qv::tr("Tümü")) + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")"));
    if (!path || path->isEmpty()) return;
    add_attachment_path(*path);
}

bool EmailEditorModal::add_attachment_path(const QString& path) {
    // Sizes are read from disk now, for the new file and every listed one. A duplicate path counts
    // twice and a missing file counts as 0. A total exactly at the limit is still accepted.
    std::int64_t total = size_of(path);
    for (const QString& listed : attachments_) total += size_of(listed);
    if (total > ATTACHMENT_LIMIT) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("Toplam ek dosya boyutu 20MB'ı aşamaz.")));
        return false;
    }
    attachments_.append(path);
    refresh_attachments();
    return true;
}

void EmailEditorModal::refresh_attachments() {
    QLayout* rows = attach_rows->layout();
    // Every row is rebuilt from attachments_, so the index each X button captures always matches
    // its file's position.
    while (QLayoutItem* item = rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (attachments_.isEmpty()) {
        attach_info->setText(T(qv::tr("Ek dosya yok")));
        return;
    }
    std::int64_t total = 0;
    for (int n = 0; n < attachments_.size(); ++n) {
        const QString& path = attachments_[n];
        const std::int64_t size = size_of(path);
        total += size;
        auto* row = new QWidget(attach_rows);
        row->setProperty("qv_legacy_fill", color("bg_medium"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(label(row, QStringLiteral("  ") + QFileInfo(path).fileName() + QStringLiteral(" (") + mb(size) + QStringLiteral(")"), false, false, 9), 1);
        // With three files, removing index 1 shifts the third file to index 1, and the redraw
        // gives its button that new index.
        QPushButton* remove = danger_btn(row, QStringLiteral("X"), [this, n] { remove_attachment(n); }, WidgetOptions::sized(26, 22));
        line->addWidget(remove);
        rows->addWidget(row);
    }
    // The total is summed from current sizes: files of 1.5MB and 0.5MB show as "2 dosya (2.0MB)".
    attach_info->setText(QString::number(attachments_.size()) + QStringLiteral(" ") + T(qv::tr("dosya")) + QStringLiteral(" (") +
                         mb(total) + QStringLiteral(")"));
}

void EmailEditorModal::remove_attachment(int index) {
    // An index out of range is ignored, but the list is still redrawn.
    if (index >= 0 && index < attachments_.size()) attachments_.removeAt(index);
    refresh_attachments();
}

void EmailEditorModal::clear_attachments() {
    attachments_.clear();
    refresh_attachments();
}

void EmailEditorModal::save_and_close() {
    // Both checks use the trimmed texts, and the trimmed texts are what gets stored and handed on.
    const QString subject = subject_entry->text().trimmed();
    const QString body = body_box->toPlainText().trimmed();
    if (subject.isEmpty()) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("Konu alanı boş olamaz.")));
        return;
    }
    if (body.isEmpty()) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("Mesaj içeriği boş olamaz.")));
        return;
    }
    const QString name = draft_menu->currentText();
    // A real draft name first gets the current texts saved under it. A store error is ignored and
    // closing goes on.
    if (!name.isEmpty() && !name.startsWith(QStringLiteral("--"))) {
        try {
            db::save_email_template(name.toStdString(), subject.toStdString(), body.toStdString());
        } catch (const std::exception&) {
        }
    }
    // The paths go out in the order they were added, and the dialog closes even when no callback
    // was given.
    if (callback_) callback_(subject, body, attachments_);
    close_modal();
}

}  // namespace qv::legacy
