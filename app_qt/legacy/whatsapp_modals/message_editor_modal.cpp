/*
 * The earlier-generation message editor dialog. It holds a template menu backed by the database, a
 * text editor with variable chips, an optional attachment with a size limit for each file kind,
 * and a live preview. The preview is filled from the opener's first contact, or from built-in
 * sample data when there is none. Typing, chip clicks and template changes all lead to
 * update_preview, which formats the text through EmailManager::fmt. templates_ mirrors the stored
 * rows by name and is rebuilt by every load_templates, so each save or delete reloads it and then
 * reselects the name. save_and_close writes the text back to the selected template, hands text,
 * attachment and send mode to the callback, and closes the dialog.
 */
#include "app_qt/legacy/whatsapp_modals/message_editor_modal.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QStringList>
#include <QVBoxLayout>

#include "app/common/i18n.h"
#include "app/db_manager/campaigns.h"
#include "app/email_manager/email_manager.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/legacy/icons.h"
#include "app_qt/legacy/modal_parts.h"
#include "app_qt/legacy/opener.h"
#include "app_qt/legacy/short_texts.h"
#include "app_qt/legacy/theme.h"
#include "app_qt/legacy/variable_chips.h"

namespace qv::legacy {

namespace db = qv::db_manager;

using short_texts::E;
using short_texts::T;

namespace {

// Passes a hex colour literal through adapt before it is used in a style sheet.
QString A(const char* hex) { return adapt(QString::fromLatin1(hex)); }

// 1024 × 1024. A file of exactly 16,777,216 bytes gives 16.0 MB and still passes the 16 MB limit,
// because only sizes strictly above the limit are refused.
constexpr double kBytesPerMb = 1048576.0;

// One attachment class: the file-chooser filter name, the dotted lowercase extensions it accepts,
// its limit in MB, and the refusal text shown when that limit is exceeded.
struct AttachmentKind {
    QString filter_name;
    std::vector<const char*> extensions;
    double limit_mb;
    QString refusal;  // {:.1f} stands for the size
};

// Built on first use, so the texts are translated once, with the language active at that moment.
const std::vector<AttachmentKind>& attachment_kinds() {
    static const std::vector<AttachmentKind> kinds = [] {
        const QString media = T(qv::tr("Medya dosyası max 16MB olabilir.\nSeçilen: {:.1f}MB"));
        return std::vector<AttachmentKind>{
            {T(qv::tr("Resimler")), {".jpg", ".jpeg", ".png", ".gif", ".webp"}, 16, media},
            {T(qv::tr("Videolar")), {".mp4", ".mov", ".avi", ".mkv", ".3gp"}, 16, media},
            {T(qv::tr("Belgeler")), {".pdf", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".txt", ".zip", ".rar"}, 100,
             T(qv::tr("Belge dosyası max 100MB olabilir.\nSeçilen: {:.1f}MB"))},
        };
    }();
    return kinds;
}

// Compares the lowercased suffix with a dot added, so "Photo.JPG" gives ".jpg" and counts as an
// image. "a.tar.gz" gives ".gz", and a file with no suffix gives ".", and neither matches any
// kind. Only the first kind containing the extension is returned.
const AttachmentKind* kind_of(const QString& path) {
    const QString ext = QStringLiteral(".") + QFileInfo(path).suffix().toLower();
    for (const AttachmentKind& kind : attachment_kinds())
        for (const char* known : kind.extensions)
            if (ext == QLatin1String(known)) return &kind;
    return nullptr;
}

// Fixed one decimal place, so 2.36 becomes "2.4" and 16 becomes "16.0".
QString one_decimal(double mb) { return QString::number(mb, 'f', 1); }

// Turkish and English keys share one label, so "telefon" and "phone" read the same. An unknown key
// gives an empty string.
QString known_label(const std::string& key) {
    static const std::map<std::string, QString> labels = [] {
        const QString phone = T(qv::tr("Telefon (zorunlu)"));
        const QString firm = T(qv::tr("Firma adı"));
        const QString address = T(qv::tr("Adres"));
        const QString sector = T(qv::tr("Sektör / kategori"));
        const QString rating = T(qv::tr("Puan"));
        const QString reviews = T(qv::tr("Yorum sayısı"));
        const QString mail = T(qv::tr("E-posta"));
        return std::map<std::string, QString>{
            {"telefon", phone}, {"phone", phone}, {"firma", firm}, {"title", firm},
            {"isim", T(qv::tr("İlgili kişi"))}, {"adres", address}, {"address", address},
            {"website", T(qv::tr("Web sitesi"))}, {"kategori", sector}, {"category", sector},
            {"puan", rating}, {"rating", rating}, {"yorum", reviews}, {"reviews_count", reviews},
            {"email", mail}, {"mail", mail},
        };
    }();
    const auto it = labels.find(key);
    return it == labels.end() ? QString() : it->second;
}

// Strings come back bare and null gives empty. Any other value is shown as its JSON text, so the
// number 4.5 gives "4.5" and true gives "true".
QString value_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

}  // namespace

// One set is built on first call and passed to collect_variables, with known_label supplying the
// display names.
const VariableSet& message_variables() {
    static const VariableSet set{"telefon", false, {"telefon", "firma", "isim", "adres"}, known_label};
    return set;
}

// Uses the {firma} placeholder, which update_preview fills from the sample contact.
const QString& MessageEditorModal::default_template() {
    static const QString text = QString::fromUtf8(
        "Merhaba {firma},\n\nSize özel bir teklifimiz bulunmaktadır.\n\nDetaylar için bize ulaşabilirsiniz.\n\nİyi çalışmalar");
    return text;
}

// Returns the contact's own value for key when it is non-empty. Otherwise it tries the other keys
// that contact_key maps to key, or that key maps to. For example, if contact_key turns "title"
// into "firma", then asking for "firma" on {"title":"X"} gives "X". It gives empty for a
// non-object or when no candidate has text.
QString MessageEditorModal::get_contact_value(const Json& contact, const std::string& key) {
    if (!contact.is_object()) return {};
    if (contact.contains(key)) {
        const QString own = value_text(contact[key]);
        if (!own.isEmpty()) return own;
    }
    for (const auto& [other, value] : contact.items()) {
        if (other == key) continue;
        if (contact_key(other) == key || contact_key(key) == other) {
            const QString found = value_text(value);
            if (!found.isEmpty()) return found;
        }
    }
    return {};
}

// The editor must exist before rebuild_variable_buttons, since the chips insert into it.
// load_templates runs last, so a stored template replaces the default text as soon as there is
// one.
MessageEditorModal::MessageEditorModal(QWidget* parent, SaveCallback on_save_callback)
    : DarkModal(parent, T(qv::tr("Mesaj Düzenleyici")), 980, 660), callback_(std::move(on_save_callback)) {
    QWidget* page = scrollable_body();
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    title_band(*this, page, "edit", T(qv::tr("Mesaj Düzenleyici")),
               T(qv::tr("Mesaj taslağınızı düzenleyin, değişkenler ekleyin ve ek dosya seçin.")), 10);
    const auto [left, right] = two_columns(page);

    // Applies the icon font and returns the same button, so creation and styling fit in one
    // expression.
    auto square = [&](QPushButton* btn) {
        btn->setFont(icon_font(12));
        return btn;
    };
    const WidgetOptions square_size = [] {
        WidgetOptions options = WidgetOptions::sized(32, 32);
        options.corner_radius = 7;
        return options;
    }();

    // Templates.
    QWidget* templates = card_inner(card(left, T(qv::tr("Taslak Yönetimi")), "save"), 10);
    auto* template_row = new QHBoxLayout;
    template_menu = option_menu(templates);
    template_menu->setFixedHeight(32);
    template_menu->addItem(T(qv::tr("-- Taslak seç --")));
    // activated fires only when the user picks an item, so the setCurrentIndex calls in
    // load_templates and select_template do not load a template a second time.
    connect(template_menu, &QComboBox::activated, this, [this] { on_template_select(template_menu->currentText()); });
    template_row->addWidget(template_menu, 1);
    new_btn = square(ghost_btn(templates, i("add"), [this] { new_template(); }, square_size));
    save_template_btn = square(ghost_btn(templates, i("save"), [this] { save_template(); }, square_size));
    delete_template_btn = square(danger_btn(templates, i("delete"), [this] { del_template(); }, square_size));
    // Gives the new and save buttons a neutral style, while the delete button keeps its danger
    // look.
    for (QPushButton* btn : {new_btn, save_template_btn}) {
        btn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 0; border-radius: 7px; }"
                                          "QPushButton:hover { background: %3; }")
                               .arg(color("bg_light"), color("text_white"), color("border")));
    }
    template_row->addWidget(new_btn);
    template_row->addWidget(save_template_btn);
    template_row->addWidget(delete_template_btn);
    static_cast<QVBoxLayout*>(templates->layout())->addLayout(template_row);

    // Message with its placeholders.
    QWidget* body = card_inner(card(left, T(qv::tr("Mesaj İçeriği")), "edit"), 10);
    editor = new QPlainTextEdit(body);
    editor->setFixedHeight(200);
    QFont editor_font(QStringLiteral("Outfit"));
    editor_font.setPointSize(12);
    editor->setFont(editor_font);
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 7px; }")
                              .arg(color("bg_light"), color("text_white"), color("border")));
    // Set before the textChanged connection below, so this first fill does not call
    // update_preview; the preview is filled at the end of the constructor.
    editor->setPlainText(default_template());
    connect(editor, &QPlainTextEdit::textChanged, this, [this] { update_preview(); });
    body->layout()->addWidget(editor);
    auto* chip_panel = new QWidget(body);
    chip_panel->setObjectName(QStringLiteral("ChipPanel"));
    chip_panel->setProperty("qv_legacy_fill", A("#0a1929"));
    // A plain QWidget paints its style-sheet background only with this attribute set.
    chip_panel->setAttribute(Qt::WA_StyledBackground);
    chip_panel->setStyleSheet(QStringLiteral("QWidget#ChipPanel { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                  .arg(A("#0a1929"), A("#1e3a5f")));
    body->layout()->addWidget(chip_panel);

    // Attachment.
    QWidget* attach = card_inner(card(left, T(qv::tr("Ek Dosya (Opsiyonel)")), "attach"), 10);
    auto* attach_row = new QHBoxLayout;
    attach_row->addWidget(accent_btn(attach, E("attach") + QStringLiteral("  ") + T(qv::tr("Dosya Seç")),
                                     [this] { pick_attachment(); }, WidgetOptions::sized(140)));
    attach_label = label(attach, T(qv::tr("Dosya seçilmedi")), false, true);
    attach_row->addWidget(attach_label, 1);
    remove_btn = square(danger_btn(attach, i("delete"), [this] { remove_attachment(); }, square_size));
    // Stays hidden until choose_attachment accepts a file, and is hidden again by
    // remove_attachment.
    remove_btn->hide();
    attach_row->addWidget(remove_btn);
    static_cast<QVBoxLayout*>(attach->layout())->addLayout(attach_row);
    QLabel* note = label(attach, T(qv::tr("Not: Ek dosya mesajın alt yazısı (caption) olarak gönderilir.\nMedya max 16MB  |  Belge max 100MB")),
                         false, false, 8);
    note->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(A("#4a6a80"), color("bg_medium")));
    attach->layout()->addWidget(note);

    // Preview and actions.
    QWidget* shown = card_inner(card(right, T(qv::tr("Mesaj Önizlemesi")), "view"), 10);
    preview = new QPlainTextEdit(shown);
    preview->setReadOnly(true);
    preview->setFixedHeight(360);
    QFont preview_font(QStringLiteral("Outfit"));
    preview_font.setPointSize(11);
    preview->setFont(preview_font);
    preview->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 7px; }")
                               .arg(A("#0a1929"), A("#7ab8d4"), A("#1e3a5f")));
    shown->layout()->addWidget(preview);
    // The sample name is taken from "title", then from "firma", then from a fixed word. The
    // built-in sample has no "title", so without contacts it shows its "firma" value.
    const Json sample = get_sample_data();
    QString who = value_text(sample.value("title", Json()));
    if (who.isEmpty()) who = value_text(sample.value("firma", Json()));
    if (who.isEmpty()) who = T(qv::tr("Örnek"));
    sample_label = label(shown, T(qv::tr("Önizleme örnek kişi:")) + QStringLiteral(" ") + who, false, true, 8);
    shown->layout()->addWidget(sample_label);

    const SaveCancel actions = save_cancel_column(*this, right, E("check") + QStringLiteral("  ") + T(qv::tr("Kaydet ve Kapat")),
                                                  [this] { save_and_close(); });
    save_btn = actions.save;
    cancel_btn = actions.cancel;
    static_cast<QVBoxLayout*>(left->layout())->addStretch(1);
    column->addStretch(1);

    rebuild_variable_buttons(chip_panel);
    update_preview();
    load_templates();
}

// No opener, or contacts that are not a JSON array, both give an empty array, so callers can
// always iterate the result.
Json MessageEditorModal::get_contacts() const {
    Opener* opener = opener_of(this->opener());
    if (!opener) return Json::array();
    Json list = opener->contacts();
    return list.is_array() ? list : Json::array();
}

// Only a first element that is an object is used. Otherwise, including when there are no contacts,
// the built-in sample gives every common placeholder a value.
Json MessageEditorModal::get_sample_data() const {
    const Json list = get_contacts();
    if (!list.empty() && list.front().is_object()) return list.front();
    return Json{{"telefon", "+90 532 XXX XX XX"}, {"firma", qv::tr("ABC Örnek")}, {"isim", qv::tr("ABC Örnek")},
                {"adres", qv::tr("İstanbul")},   {"website", "https://www.ornek.com"}, {"kategori", qv::tr("Restoran")},
                {"puan", "4.5"},                 {"yorum", "128"}};
}

// Puts the heading across four grid columns in row 0 and hands the same grid to
// add_variable_chips. An empty contact list makes it show the no-recipients hint. Each chip click
// refreshes the preview through the callback.
void MessageEditorModal::rebuild_variable_buttons(QWidget* panel) {
    const QString panel_fill = A("#0a1929");
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(10, 8, 10, 8);
    auto* heading_row = new QHBoxLayout;
    auto* heading = new QLabel(T(qv::tr("Kullanılabilir Değişkenler")), panel);
    QFont small(QStringLiteral("Outfit"));
    small.setPointSize(9);
    QFont small_bold = small;
    small_bold.setBold(true);
    heading->setFont(small_bold);
    heading->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(A("#4db8e8"), panel_fill));
    auto* hint = new QLabel(T(qv::tr("-- tıklayarak mesaja ekleyin")), panel);
    hint->setFont(small);
    hint->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(A("#4a6a80"), panel_fill));
    heading_row->addWidget(heading);
    heading_row->addWidget(hint);
    heading_row->addStretch(1);
    grid->addLayout(heading_row, 0, 0, 1, 4);

    const Json list = get_contacts();
    ChipLook look;
    look.panel = panel_fill;
    look.plain = {A("#0f2a44"), A("#1e3a5f"), A("#7ab8d4")};
    look.fixed = {A("#3b1a1a"), A("#5a2a2a"), A("#ffb4a2")};
    look.shape = QStringLiteral("border-radius: 4px; padding: 2px 6px;");
    look.name_ink = A("#4a6a80");
    look.hint_ink = A("#6a8ba0");
    look.name_font = small;
    QFont italic(QStringLiteral("Outfit"));
    italic.setPointSize(8);
    italic.setItalic(true);
    look.hint_font = italic;
    look.tight = true;
    VariableChips made = add_variable_chips(grid, panel, collect_variables(list, message_variables()), list.empty(), look,
                                            editor, [this] { update_preview(); });
    chips = std::move(made.chips);
    chip_labels = std::move(made.names);
    no_contacts_hint = made.no_recipients_hint;
}

// The text is trimmed, and the send mode is always "caption".
MessageResult MessageEditorModal::get_result() const {
    return {editor->toPlainText().trimmed(), attachment_, QStringLiteral("caption")};
}

// Menu placeholders start with "--", so they count as no selection, and so does any stored name
// that begins that way.
std::optional<QString> MessageEditorModal::selected_template() const {
    const QString name = template_menu->currentText();
    if (name.isEmpty() || name.startsWith(QStringLiteral("--"))) return std::nullopt;
    return name;
}

// A failed query keeps both the menu and templates_ as they were. Duplicate names appear twice in
// the menu, but templates_ keeps only the last row's content. With no rows, only the placeholder
// is added and the editor is left alone. Otherwise the first template overwrites whatever the
// editor held.
void MessageEditorModal::load_templates() {
    std::vector<Json> rows;
    try {
        rows = db::get_all_templates();
    } catch (const std::exception&) {
        return;  // the menu stays as it was
    }
    templates_.clear();
    template_menu->clear();
    for (const Json& row : rows) {
        const QString name = QString::fromStdString(row.value("name", ""));
        templates_[name] = QString::fromStdString(row.value("content", ""));
        template_menu->addItem(name);
    }
    if (rows.empty()) {
        template_menu->addItem(T(qv::tr("-- Taslak yok --")));
        return;
    }
    template_menu->setCurrentIndex(0);
    editor->setPlainText(templates_[template_menu->currentText()]);
    update_preview();
}

void MessageEditorModal::on_template_select(const QString& name) {
    const auto it = templates_.find(name);
    // Unknown names, such as placeholders, and templates with empty content leave the editor
    // unchanged.
    if (it == templates_.end() || it->second.isEmpty()) return;
    editor->setPlainText(it->second);
    update_preview();
}

void MessageEditorModal::select_template(const QString& name) {
    // A name missing from the menu gives -1 and leaves the current selection as it is.
    const int at = template_menu->findText(name);
    if (at >= 0) template_menu->setCurrentIndex(at);
}

void MessageEditorModal::new_template() {
    const std::optional<QString> answer = ui_kit::ask_text(this, T(qv::tr("Yeni Taslak")), T(qv::tr("Taslak adı:")));
    if (!answer) return;
    const QString name = answer->trimmed();
    if (name.isEmpty()) return;
    // The default text would replace the stored one: ask first.
    if (templates_.count(name) &&
        !ui_kit::confirm(this, T(qv::tr("Yeni Taslak")),
                         name + QStringLiteral(" ") + T(qv::tr("zaten var; varsayılan metinle değiştirilsin mi?"))))
        return;
    try {
        db::save_template(name.toStdString(), default_template().toStdString());
    } catch (const std::exception&) {
        return;
    }
    // load_templates fills the editor with the first template, so the default text is set again
    // after the new name is reselected.
    load_templates();
    select_template(name);
    editor->setPlainText(default_template());
    update_preview();
}

// Saves under the selected template's name, or asks for one when only a placeholder is chosen. The
// trimmed text is put back after the reload, because load_templates overwrites the editor with the
// first template.
void MessageEditorModal::save_template() {
    QString name;
    if (const std::optional<QString> chosen = selected_template()) {
        name = *chosen;
    } else {
        const std::optional<QString> answer = ui_kit::ask_text(this, T(qv::tr("Taslak Adı")), T(qv::tr("Kayıt adı:")));
        if (!answer) return;
        name = answer->trimmed();
        if (name.isEmpty()) return;
    }
    const QString text = editor->toPlainText().trimmed();
    try {
        db::save_template(name.toStdString(), text.toStdString());
    } catch (const std::exception&) {
        return;
    }
    load_templates();
    select_template(name);
    editor->setPlainText(text);
    update_preview();
    ui_kit::info(this, T(qv::tr("Kaydedildi")), T(qv::tr("{} taslağı kaydedildi.")).replace(QStringLiteral("{}"), name));
}

// Only a real selected template can be deleted. A failed delete skips the reload.
void MessageEditorModal::del_template() {
    const std::optional<QString> name = selected_template();
    if (!name) return;
    if (!ui_kit::confirm(this, T(qv::tr("Sil")), T(qv::tr("{} taslağı silinsin mi?")).replace(QStringLiteral("{}"), *name)))
        return;
    try {
        db::delete_template(name->toStdString());
    } catch (const std::exception&) {
        return;
    }
    load_templates();
}

// Inserts at the cursor and returns focus to the editor, so typing can go on straight after a chip
// click.
void MessageEditorModal::insert_var(const QString& text) {
    editor->insertPlainText(text);
    editor->setFocus(Qt::OtherFocusReason);
    update_preview();
}

// Builds one filter per kind, such as "Resimler (*.jpg *.jpeg *.png *.gif *.webp)", and puts an
// "all supported" filter in front that joins every pattern.
void MessageEditorModal::pick_attachment() {
    QStringList all;
    QStringList filters;
    for (const AttachmentKind& kind : attachment_kinds()) {
        QStringList patterns;
        for (const char* ext : kind.extensions) patterns << QStringLiteral("*") + QString::fromLatin1(ext);
        all << patterns;
        filters << kind.filter_name + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
    }
    filters.prepend(T(qv::tr("Tüm desteklenen dosyalar")) + QStringLiteral(" (") + all.join(' ') + QStringLiteral(")"));
    const std::optional<QString> path = ui_kit::choose_open_file(this, T(qv::tr("Ek Dosya Seç")), filters.join(QStringLiteral(";;")));
    if (!path || path->isEmpty()) return;
    choose_attachment(*path);
}

// Sizes are in MB of 1,048,576 bytes. A 20 MB .mp4 gives 20.0 > 16 and is refused, while a 20 MB
// .pdf is accepted under the 100 MB limit. An extension outside every kind has no limit at all. On
// refusal the earlier attachment stays in place.
bool MessageEditorModal::choose_attachment(const QString& path) {
    const double mb = static_cast<double>(QFileInfo(path).size()) / kBytesPerMb;
    if (const AttachmentKind* kind = kind_of(path); kind && mb > kind->limit_mb) {
        ui_kit::warn(this, T(qv::tr("Dosya Çok Büyük")),
                     QString(kind->refusal).replace(QStringLiteral("{:.1f}"), one_decimal(mb)));
        return false;
    }
    attachment_ = path;
    attach_label->setText(QFileInfo(path).fileName() + QStringLiteral("  (") + one_decimal(mb) + QStringLiteral("MB)"));
    attach_label->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("success"), fill_of(attach_label)));
    remove_btn->show();
    return true;
}

// Resets the attachment and the label to the "no file" state, in the dim colour.
void MessageEditorModal::remove_attachment() {
    attachment_.reset();
    attach_label->setText(T(qv::tr("Dosya seçilmedi")));
    attach_label->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("text_light"), fill_of(attach_label)));
    remove_btn->hide();
}

// Returns early when the preview does not exist yet. If fmt throws, the raw trimmed text is shown
// instead, so the preview never stays stale after an edit.
void MessageEditorModal::update_preview() {
    if (!preview) return;
    const std::string text = editor->toPlainText().trimmed().toStdString();
    QString filled;
    try {
        filled = QString::fromStdString(EmailManager::fmt(text, get_sample_data()));
    } catch (const std::exception&) {
        filled = QString::fromStdString(text);
    }
    preview->setPlainText(filled);
}

// An empty trimmed text keeps the dialog open. A failed template write is ignored so the send can
// still go ahead. The dialog closes whether or not a callback was given.
void MessageEditorModal::save_and_close() {
    const MessageResult result = get_result();
    if (result.text.isEmpty()) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("Mesaj boş olamaz.")));
        return;
    }
    if (const std::optional<QString> name = selected_template()) {
        try {
            db::save_template(name->toStdString(), result.text.toStdString());
        } catch (const std::exception&) {
            // The message still reaches the opener.
        }
    }
    if (callback_) callback_(result.text, result.attachment, result.send_mode);
    close_modal();
}

}  // namespace qv::legacy
