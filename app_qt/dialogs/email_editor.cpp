/*
 * Builds the e-mail editor dialog, where the subject and body are edited with {key} variables,
 * shown in a preview filled from a sample contact, saved as named templates and sent with file
 * attachments. The variable chips come from the keys of the given contacts, merged through an
 * alias table. Templates are read from the database into templates_ and template_combo. Choosing a
 * template copies its texts into the edits, and template_chosen_ records that the user picked one,
 * so save_and_close writes the edited texts back to it before passing the subject, body and
 * attachment paths to the callback.
 */
#include "app_qt/dialogs/email_editor.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/common/i18n.h"
#include "app/db_manager/campaigns.h"
#include "app/email_manager/email_manager.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/dialogs/email_smtp.h"

namespace qv::email_editor {

using namespace ui_kit;
namespace db = qv::db_manager;

namespace {

// Maps a field key to its display text. Turkish and English keys share a text, so "title" and
// "firma" are both shown as the company name.
const std::map<std::string, std::string>& label_keys() {
    static const std::map<std::string, std::string> labels = {
        {"email", "E-posta (zorunlu)"}, {"mail", "E-posta (zorunlu)"}, {"firma", "Firma adı"},
        {"title", "Firma adı"},         {"isim", "Kişi adı"},          {"adres", "Adres"},
        {"address", "Adres"},           {"website", "Web sitesi"},     {"kategori", "Sektör"},
        {"category", "Sektör"},         {"telefon", "Telefon"},        {"phone", "Telefon"},
        {"puan", "Puan"},               {"rating", "Puan"},            {"yorum", "Yorum sayısı"},
        {"reviews_count", "Yorum sayısı"}};
    return labels;
}

// Maps English field keys to the Turkish keys used in templates. This way "title" and "firma"
// become one chip, and "mail" becomes the fixed "email".
const std::map<std::string, std::string>& aliases() {
    static const std::map<std::string, std::string> map = {
        {"title", "firma"},    {"phone", "telefon"}, {"address", "adres"}, {"category", "kategori"},
        {"rating", "puan"},    {"reviews_count", "yorum"}, {"mail", "email"}};
    return map;
}

// "google_maps_link" -> "Google Maps Link".
QString key_label(const std::string& key) {
    // A known key takes its translated text. Any other key is title-cased word by word, with
    // underscores and spaces both splitting words.
    const auto known = label_keys().find(key);
    if (known != label_keys().end()) return T(qv::tr(known->second));
    QStringList words = QString::fromStdString(key).replace('_', ' ').split(' ');
    for (QString& word : words)
        if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(' ');
}

// Bytes as binary megabytes with one decimal. For example, 1572864 bytes becomes "1.5".
QString megabytes(std::int64_t bytes) { return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1); }

// Files that are missing or unreadable add 0, because file_bytes returns 0 for them.
std::int64_t total_bytes(const std::vector<std::string>& paths) {
    std::int64_t total = 0;
    for (const std::string& p : paths) total += file_bytes(p);
    return total;
}

// A value as text; empty for an absent or null one.
QString text_of(const Json& map, const char* key) {
    // A non-string value, such as a number, is turned into text by pyjson::text_form, so a rating
    // of 4.5 still fills the preview.
    if (!map.is_object() || !map.contains(key) || map[key].is_null()) return {};
    const Json& v = map[key];
    return QString::fromStdString(v.is_string() ? v.get<std::string>() : pyjson::text_form(v));
}

// Matches the combo's "-- Taslak seç --" item and an empty combo, both of which mean no template
// is selected.
bool is_placeholder(const QString& name) { return name.isEmpty() || name.startsWith("--"); }

}  // namespace

// The extensions offered in the attachment file dialog's filter.
const std::vector<std::string> ATTACHMENT_EXTENSIONS = {".pdf",  ".doc", ".docx", ".xls", ".xlsx",
                                                        ".ppt",  ".pptx", ".jpg", ".jpeg", ".png",
                                                        ".gif",  ".webp", ".txt", ".zip", ".rar"};

// Fills the preview when no contact is given or the first contact is not an object.
const Json SAMPLE_CONTACT = {{"email", "ornek@example.com"}, {"firma", "ABC Örnek"},
                             {"isim", "ABC Örnek"},          {"adres", "İstanbul"},
                             {"telefon", "+90 532 XXX XX XX"}, {"website", "example.com"},
                             {"kategori", "Restoran"},       {"puan", "4.5"},
                             {"yorum", "128"}};

QString default_subject() { return T(qv::tr("Size özel teklifimiz - {firma}")); }

QString default_body() {
    return T(qv::tr("Merhaba {firma},\n\nSize özel bir teklifimiz bulunmaktadır.\n\n"
                    "Detaylı bilgi için bu e-postaya yanıt verebilirsiniz.\n\nİyi çalışmalar"));
}

// Any exception while filling the template gives back the raw text, so the preview shows the
// unfilled template instead of failing.
QString fmt_template(const QString& text, const Json& contact) {
    try {
        return QString::fromStdString(EmailManager::fmt(text.toStdString(), contact));
    } catch (...) {
        return text;
    }
}

// Lists the variables offered as chips. "email" always comes first and is fixed. With no contacts,
// four defaults follow it. Otherwise the keys of the first 20 contacts follow, with internal keys
// skipped and aliases merged, in sorted order. For example, {"title", "phone", "mail", "id"} gives
// email, firma, telefon.
std::vector<Variable> variables_of(const std::vector<Json>& contacts) {
    std::vector<Variable> out{{"email", T(qv::tr("E-posta (zorunlu)")), true}};
    if (contacts.empty()) {
        for (const char* key : {"firma", "isim", "adres", "telefon"}) out.push_back({key, key_label(key), false});
        return out;
    }
    static const std::set<std::string> skipped = {"id", "excluded", "raw_data", "created_at", "dataset_id",
                                                  "session_id"};
    std::set<std::string> keys;  // byte order of UTF-8 is code-point order
    // Only the first 20 contacts are scanned, which keeps the work bounded for large lists.
    const std::size_t n = std::min<std::size_t>(contacts.size(), 20);
    for (std::size_t i = 0; i < n; ++i) {
        if (!contacts[i].is_object()) continue;
        for (const auto& item : contacts[i].items()) {
            std::string key = item.key();
            if (skipped.count(key)) continue;
            const auto alias = aliases().find(key);
            if (alias != aliases().end()) key = alias->second;
            // "email" is left out here because it already heads the list.
            if (key != "email") keys.insert(key);
        }
    }
    for (const std::string& key : keys) out.push_back({key, key_label(key), false});
    return out;
}

// Returns 0 for a path that is missing, is not a regular file, or whose size cannot be read. It
// never throws.
std::int64_t file_bytes(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p(path);
    if (!std::filesystem::is_regular_file(p, ec)) return 0;
    const auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Summarises the attachments as a count and their total size, for example "2 dosya (1.5MB)".
QString attachment_info(const std::vector<std::string>& paths) {
    if (paths.empty()) return T(qv::tr("Ek dosya yok"));
    return QString("%1 ").arg(paths.size()) + T(qv::tr("dosya")) + QString(" (%1MB)").arg(megabytes(total_bytes(paths)));
}

// ---- the dialog ----

EmailEditorModal::EmailEditorModal(QWidget* parent, EditorStart start, Callback on_save_callback)
    : BaseModal(parent, T(qv::tr("E-posta Düzenleyici")), 1000, 700, false),
      callback_(std::move(on_save_callback)),
      contacts_(std::move(start.contacts)) {
    // The preview uses the first contact when it is an object, and the built-in sample otherwise.
    sample_ = !contacts_.empty() && contacts_.front().is_object() ? contacts_.front() : SAMPLE_CONTACT;
    heading(body_layout, T(qv::tr("E-posta Düzenleyici")),
            T(qv::tr("Konu ve mesaj içeriğini düzenleyin, değişkenler ekleyin ve ek dosyalar seçin.")));

    auto* columns = new QHBoxLayout;
    columns->setSpacing(16);
    body_layout->addLayout(columns, 1);

    auto [scroll, left] = email_smtp::fluent_scroll();
    left->setSpacing(8);
    columns->addWidget(scroll, 3);

    // Templates.
    auto [t_head, t_card, t_lay] = card(left, T(qv::tr("Taslak Yönetimi")));
    (void)t_head;
    (void)t_card;
    auto* t_row = new QHBoxLayout;
    t_row->setSpacing(6);
    template_combo = new QComboBox;
    template_combo->setFixedHeight(32);
    template_combo->setFont(qfont(13));
    template_combo->addItem(T(qv::tr("-- Taslak seç --")));
    new_btn = soft_btn({}, "ADD", 32);
    new_btn->setToolTip(T(qv::tr("Yeni Taslak")));
    save_btn = soft_btn({}, "SAVE", 32);
    save_btn->setToolTip(T(qv::tr("Kaydet")));
    delete_btn = soft_btn({}, "DELETE", 32, true);
    delete_btn->setToolTip(T(qv::tr("Sil")));
    themed(delete_btn, [] { return QString("QPushButton{background:%1;border:none;border-radius:7px;}").arg(tint("red")); });
    for (VButton* b : {new_btn, save_btn, delete_btn}) b->setFixedSize(32, 32);
    t_row->addWidget(template_combo, 1);
    t_row->addWidget(new_btn);
    t_row->addWidget(save_btn);
    t_row->addWidget(delete_btn);
    t_lay->addLayout(t_row);
    // Only real template names open a template. Placeholders and texts set while signals are
    // blocked do nothing here, so template_chosen_ marks only a pick made through this signal.
    connect(template_combo, &QComboBox::currentTextChanged, this, [this](const QString& name) {
        if (templates_.count(name)) {
            template_chosen_ = true;
            open_template(name);
        }
    });
    connect(new_btn, &QPushButton::clicked, this, &EmailEditorModal::new_template);
    connect(save_btn, &QPushButton::clicked, this, &EmailEditorModal::save_template);
    connect(delete_btn, &QPushButton::clicked, this, &EmailEditorModal::delete_template);

    // Subject.
    auto [s_head, s_card, s_lay] = card(left, T(qv::tr("E-posta Konusu (Subject)")));
    (void)s_head;
    (void)s_card;
    // The edits start with the default texts. Below, they are replaced by the tab's texts or by
    // the first template.
    subject_edit = new QLineEdit(default_subject());
    subject_edit->setFixedHeight(36);
    subject_edit->setFont(qfont(13));
    subject_edit->setPlaceholderText(T(qv::tr("Konu satırını yazın...")));
    s_lay->addWidget(subject_edit);
    QLabel* hint = lab(T(qv::tr("İpucu: Konuya da değişken ekleyebilirsiniz ({firma} vb.)")), 11, 400, "mute", true);
    QFont italic = hint->font();
    italic.setItalic(true);
    hint->setFont(italic);
    s_lay->addWidget(hint);

    // Body and the variables.
    auto [b_head, b_card, b_lay] = card(left, T(qv::tr("Mesaj İçeriği (Body)")));
    (void)b_head;
    (void)b_card;
    body_edit = new QPlainTextEdit(default_body());
    body_edit->setFont(qfont(13));
    body_edit->setFixedHeight(180);
    b_lay->addWidget(body_edit);
    build_chips(b_lay);

    // Attachments.
    auto [a_head, a_card, a_lay] = card(left, T(qv::tr("Ek Dosyalar (max 20MB toplam)")));
    (void)a_head;
    (void)a_card;
    auto* a_row = new QHBoxLayout;
    VButton* add_btn = soft_btn(T(qv::tr("Dosya Ekle")), "ADD", 32);
    add_btn->setMinimumWidth(140);
    VButton* clear_btn = soft_btn(T(qv::tr("Tümünü Kaldır")), "BRUSH", 32);
    a_row->addWidget(add_btn);
    a_row->addStretch(1);
    a_row->addWidget(clear_btn);
    a_lay->addLayout(a_row);
    connect(add_btn, &QPushButton::clicked, this, &EmailEditorModal::pick_attachment);
    connect(clear_btn, &QPushButton::clicked, this, &EmailEditorModal::clear_attachments);
    attach_rows_ = new QVBoxLayout;
    attach_rows_->setSpacing(4);
    a_lay->addLayout(attach_rows_);
    attach_info = lab(T(qv::tr("Ek dosya yok")), 12, 400, "sub");
    a_lay->addWidget(attach_info);
    left->addStretch(1);

    // Preview.
    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    columns->addLayout(right, 2);
    auto [p_head, p_card, p_lay] = card(right, T(qv::tr("Önizleme")));
    (void)p_head;
    right->setStretchFactor(p_card, 1);
    p_lay->addWidget(lab(T(qv::tr("Konu:")), 11, 600, "sub"));
    subject_preview = lab({}, 13, 600, "ink", true);
    subject_preview->setTextFormat(Qt::PlainText);
    subject_preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    p_lay->addWidget(subject_preview);
    p_lay->addWidget(lab(T(qv::tr("Gövde:")), 11, 600, "sub"));
    body_preview = new QPlainTextEdit;
    body_preview->setReadOnly(true);
    body_preview->setFont(qfont(12));
    p_lay->addWidget(body_preview, 1);
    // The label names the sample by "title", then "firma", then a generic word.
    QString name = text_of(sample_, "title");
    if (name.isEmpty()) name = text_of(sample_, "firma");
    if (name.isEmpty()) name = T(qv::tr("Örnek"));
    sample_label = lab(T(qv::tr("Önizleme örnek kişi:")) + " " + name, 11, 400, "mute");
    p_lay->addWidget(sample_label);
    close_save_btn = brand_btn(T(qv::tr("Kaydet ve Kapat")), "ACCEPT", 32);
    VButton* cancel_btn = soft_btn(T(qv::tr("İptal")), {}, 32);
    right->addWidget(close_save_btn);
    right->addWidget(cancel_btn);
    connect(close_save_btn, &QPushButton::clicked, this, &EmailEditorModal::save_and_close);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);

    connect(subject_edit, &QLineEdit::textChanged, this, &EmailEditorModal::refresh_preview);
    connect(body_edit, &QPlainTextEdit::textChanged, this, &EmailEditorModal::refresh_preview);

    // If the caller passes a subject or a body, those texts and the attachments are kept.
    // Attachments are taken only in that case.
    const bool tab_texts = !start.subject.isEmpty() || !start.body.isEmpty();
    if (tab_texts) {
        // Re-opening keeps what the tab holds; no template is chosen until the user picks one.
        subject_edit->setText(start.subject);
        body_edit->setPlainText(start.body);
        attachments_ = std::move(start.attachments);
        // The placeholder stays selected, so no template overwrites the tab's texts.
        fill_templates(true);
    } else {
        load_templates();
    }
    refresh_attachments();
    refresh_preview();
}

// Builds the panel of variable chips. Clicking a chip inserts its {key} into the body.
void EmailEditorModal::build_chips(QVBoxLayout* layout) {
    auto* panel = new QFrame;
    panel->setObjectName("VarPanel");
    themed(panel, [] {
        return QString("#VarPanel{background:%1;border:1px solid %2;border-radius:8px;}").arg(c("soft"), c("line"));
    });
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(10, 8, 10, 8);
    v->setSpacing(6);
    auto* title = new QHBoxLayout;
    title->addWidget(lab(T(qv::tr("Kullanılabilir Değişkenler")), 12, 600));
    title->addWidget(lab(T(qv::tr("-- tıklayarak mesaja ekleyin")), 12, 400, "sub"));
    title->addStretch(1);
    v->addLayout(title);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(5);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    mono.setBold(true);
    const std::vector<Variable> vars = variables_of(contacts_);
    for (std::size_t i = 0; i < vars.size(); ++i) {
        const Variable& var = vars[i];
        auto* chip = new QPushButton(QString("{%1}").arg(QString::fromStdString(var.key)));
        chip->setFont(mono);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFocusPolicy(Qt::NoFocus);
        const bool fixed = var.fixed;
        themed(chip, [fixed] {
            const QString bg = fixed ? tint("brand", 0.14) : c("soft");
            const QString hover = fixed ? tint("brand", 0.28) : c("hover");
            return QString("QPushButton{background:%1;color:%2;border:1px solid %3;border-radius:6px;padding:2px 8px;}"
                           "QPushButton:hover{background:%4;}")
                .arg(bg, fixed ? c("brand") : c("ink"), c("line"), hover);
        });
        const std::string key = var.key;
        connect(chip, &QPushButton::clicked, this, [this, key] { insert_variable(key); });
        // Two variables go in each grid row, with a chip in column 0 or 2 and its label beside it.
        // For example, variable 3 goes to row 1, column 2.
        const int row = static_cast<int>(i / 2);
        const int col = static_cast<int>(i % 2) * 2;
        grid->addWidget(chip, row, col, Qt::AlignLeft);
        grid->addWidget(lab(var.label, 12, 400, "sub"), row, col + 1);
        chips.push_back(chip);
    }
    if (contacts_.empty()) {
        QLabel* note = lab(T(qv::tr("Bilgi: Veri seti seçildiğinde değişken listesi güncellenecek.")), 11, 400, "mute", true);
        QFont italic = note->font();
        italic.setItalic(true);
        note->setFont(italic);
        // The note goes on the first row after the chips. The five default variables fill rows 0
        // to 2, so the note lands on row 3.
        grid->addWidget(note, static_cast<int>((vars.size() + 1) / 2), 0, 1, 4);
    }
    v->addLayout(grid);
    layout->addWidget(panel);
}

void EmailEditorModal::insert_variable(const std::string& key) {
    // The variable is inserted at the body's cursor, and focus goes back to the body so typing can
    // continue.
    body_edit->insertPlainText(QString("{%1}").arg(QString::fromStdString(key)));
    body_edit->setFocus();
    refresh_preview();
}

void EmailEditorModal::refresh_preview() {
    subject_preview->setText(fmt_template(subject_edit->text(), sample_));
    // Only the body is trimmed before filling, matching the trimmed body that saving uses.
    body_preview->setPlainText(fmt_template(body_edit->toPlainText().trimmed(), sample_));
}

// ---- templates ----

bool EmailEditorModal::fill_templates(bool placeholder) {
    // Reloads templates from the database. On a read error it returns false and leaves templates_
    // and the combo unchanged.
    std::vector<Json> rows;
    try {
        rows = db::get_all_email_templates();
    } catch (const std::exception&) {
        return false;
    }
    templates_.clear();
    QStringList names;
    for (const Json& row : rows) {
        const QString name = text_of(row, "name");
        // Templates are keyed by name, so when two rows share a name, the later row's texts are
        // kept.
        templates_[name] = {text_of(row, "subject"), text_of(row, "content")};
        names << name;
    }
    // The blocker stops the refill from opening a template through the change signal. Callers
    // decide what gets opened.
    const QSignalBlocker block(template_combo);
    template_combo->clear();
    // An empty list still gets the placeholder, so the combo is never empty.
    if (placeholder || names.isEmpty()) template_combo->addItem(T(qv::tr("-- Taslak seç --")));
    template_combo->addItems(names);
    template_combo->setCurrentIndex(0);
    return true;
}

void EmailEditorModal::load_templates() {
    // Without a placeholder, index 0 is the first template, and it is opened directly.
    // template_chosen_ is not set here, so save_and_close writes back only after an explicit pick.
    if (!fill_templates(false)) return;
    const QString first = template_combo->currentText();
    if (templates_.count(first)) open_template(first);
}

void EmailEditorModal::open_template(const QString& name) {
    const auto found = templates_.find(name);
    if (found == templates_.end()) return;
    subject_edit->setText(found->second.first);
    body_edit->setPlainText(found->second.second);
    refresh_preview();
}

QString EmailEditorModal::selected_name() const { return template_combo->currentText(); }

// Saves a new template with the default texts under the trimmed name. The list is then reloaded,
// and the new template is selected and opened, which replaces the editor's texts with the
// defaults.
void EmailEditorModal::new_template() {
    const auto answer = ask_text(this, T(qv::tr("Yeni Taslak")), T(qv::tr("Taslak adı:")));
    if (!answer || answer->trimmed().isEmpty()) return;
    const QString name = answer->trimmed();
    try {
        db::save_email_template(name.toStdString(), default_subject().toStdString(), default_body().toStdString());
    } catch (const std::exception& e) {
        error(this, {}, QString::fromUtf8(e.what()));
        return;
    }
    load_templates();
    template_combo->setCurrentText(name);
    template_chosen_ = true;
    open_template(name);
}

void EmailEditorModal::save_template() {
    QString name = selected_name();
    // With no template selected, the user names a new one. An empty or cancelled answer saves
    // nothing.
    if (is_placeholder(name)) {
        const auto answer = ask_text(this, T(qv::tr("Taslak Adı")), T(qv::tr("Kayıt adı:")));
        if (!answer || answer->trimmed().isEmpty()) return;
        name = answer->trimmed();
    }
    const QString subject = subject_edit->text().trimmed();
    const QString body = body_edit->toPlainText().trimmed();
    try {
        db::save_email_template(name.toStdString(), subject.toStdString(), body.toStdString());
    } catch (const std::exception& e) {
        error(this, {}, QString::fromUtf8(e.what()));
        return;
    }
    // The current name is kept across the reload. The blocker stops the change signal, and the
    // template is opened directly, so the edits show the trimmed texts that were stored.
    fill_templates(false);
    {
        const QSignalBlocker block(template_combo);
        template_combo->setCurrentText(name);
    }
    template_chosen_ = true;
    open_template(name);
}

// Deleting needs a real selection and a confirmation.
void EmailEditorModal::delete_template() {
    const QString name = selected_name();
    if (is_placeholder(name)) return;
    if (!confirm(this, T(qv::tr("Sil")), name + " " + T(qv::tr("silinsin mi?")))) return;
    try {
        db::delete_email_template(name.toStdString());
    } catch (const std::exception& e) {
        error(this, {}, QString::fromUtf8(e.what()));
        return;
    }
    // After deleting, the first remaining template, if any, is opened but not marked as chosen.
    template_chosen_ = false;
    load_templates();
}

// ---- attachments ----

void EmailEditorModal::pick_attachment() {
    QStringList patterns;
    // Each extension becomes a glob, giving a filter such as "(*.pdf *.doc …)".
    for (const std::string& ext : ATTACHMENT_EXTENSIONS) patterns << "*" + QString::fromStdString(ext);
    const QString filter = T(qv::tr("Tümü")) + " (" + patterns.join(' ') + ")";
    const auto path = choose_open_file(this, T(qv::tr("Ek Dosya Seç")), filter);
    if (path && !path->isEmpty()) add_attachment_path(*path);
}

bool EmailEditorModal::add_attachment_path(const QString& path) {
    const std::string p = path.toStdString();
    // Sizes are read from disk again on each add. An attachment that would push the total over
    // MAX_ATTACHMENT_BYTES is refused. The same path can be added twice and is then counted twice.
    if (total_bytes(attachments_) + file_bytes(p) > MAX_ATTACHMENT_BYTES) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Toplam ek dosya boyutu 20MB'ı aşamaz.")));
        return false;
    }
    attachments_.push_back(p);
    refresh_attachments();
    return true;
}

void EmailEditorModal::remove_attachment(int index) {
    // An index outside the list is ignored.
    if (index < 0 || index >= static_cast<int>(attachments_.size())) return;
    attachments_.erase(attachments_.begin() + index);
    refresh_attachments();
}

void EmailEditorModal::clear_attachments() {
    attachments_.clear();
    refresh_attachments();
}

// Rebuilds every attachment row from attachments_. Each remove button captures its row index,
// which stays correct because the rows are rebuilt after every change.
void EmailEditorModal::refresh_attachments() {
    while (QLayoutItem* item = attach_rows_->takeAt(0)) {
        if (QWidget* w = item->widget()) discard_widget(w);
        delete item;
    }
    attach_info->setText(attachment_info(attachments_));
    for (std::size_t i = 0; i < attachments_.size(); ++i) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        const std::string& p = attachments_[i];
        const QString base = QFileInfo(QString::fromStdString(p)).fileName();
        h->addWidget(lab(QString("  %1 (%2MB)").arg(base, megabytes(file_bytes(p))), 12, 500), 1);
        auto* remove = new VButton({}, "CLOSE", "red");
        remove->setIconSize(QSize(11, 11));
        remove->setFixedSize(26, 26);
        remove->setToolTip(T(qv::tr("Kaldır")));
        themed(remove, [] { return QString("QPushButton{background:%1;border:none;border-radius:6px;}").arg(tint("red")); });
        const int index = static_cast<int>(i);
        connect(remove, &QPushButton::clicked, this, [this, index] { remove_attachment(index); });
        h->addWidget(remove);
        attach_rows_->addWidget(row);
    }
}

// ---- closing ----

void EmailEditorModal::save_and_close() {
    const QString subject = subject_edit->text().trimmed();
    if (subject.isEmpty()) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Konu alanı boş olamaz.")));
        return;
    }
    const QString body = body_edit->toPlainText().trimmed();
    if (body.isEmpty()) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("Mesaj içeriği boş olamaz.")));
        return;
    }
    const QString name = selected_name();
    // The edited texts are written back only to a template the user chose. A failed write keeps
    // the dialog open.
    if (template_chosen_ && !is_placeholder(name)) {
        try {
            db::save_email_template(name.toStdString(), subject.toStdString(), body.toStdString());
        } catch (const std::exception& e) {
            error(this, {}, QString::fromUtf8(e.what()));
            return;
        }
    }
    const std::vector<std::string> copy = attachments_;
    // The callback gets its own copy of the attachment paths.
    if (callback_) callback_(subject, body, copy);
    accept();
}

}  // namespace qv::email_editor
