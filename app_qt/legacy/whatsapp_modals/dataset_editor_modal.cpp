/*
 * The earlier-generation data-set editor dialog, built on DatasetSourceModal. The constructor lays
 * out a title band with three source segments, a sessions panel, a file-import panel and an
 * imported-lists panel, then selects the scraper source and fills both menus. Sessions and
 * imported lists are read from the database into (label, id) menu rows; choosing a row shows its
 * counts in the info line under the menu. A file goes through pick_file, read_chosen_file,
 * take_table and build_mapping_ui. do_import then checks the mapping, saves the contacts and
 * refreshes the imported menu. Database failures are caught in each method and are either shown in
 * the info label or leave the panel as it was.
 */
#include "app_qt/legacy/whatsapp_modals/dataset_editor_modal.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/common/i18n.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/legacy/menu_labels.h"
#include "app_qt/legacy/modal_parts.h"
#include "app_qt/legacy/fonts.h"
#include "app_qt/legacy/short_texts.h"
#include "app_qt/legacy/theme.h"

namespace qv::legacy {

namespace fi = qv::file_importer;
namespace db = qv::db_manager;

namespace {

using short_texts::E;
using short_texts::N;
using short_texts::T;

// "<name>  (<count> kayıt, <phones> tel)"
QString counted(const std::string& name, std::int64_t count, std::int64_t phones) {
    // The placeholders are replaced after translation, so a translated text must keep {cnt} and
    // {ph} for the counts to appear. With name "X", count 3 and phones 2, the result is "X  ("
    // followed by N's text for 3, " kayıt, ", N's text for 2 and " tel)".
    return QString::fromStdString(name) + QStringLiteral("  ") +
           T(qv::tr("({cnt} kayıt, {ph} tel)")).replace(QStringLiteral("{cnt}"), N(count)).replace(QStringLiteral("{ph}"), N(phones));
}

}  // namespace

// Fixed order: widgets are built panel by panel, and each panel's extra buttons are added to its
// inner layout. Only after every panel exists are the source chosen and both menus filled, since
// those calls write into the panels' labels and menus.
DatasetEditorModal::DatasetEditorModal(QWidget* parent, SaveCallback on_save_callback)
    : DatasetSourceModal(parent, T(qv::tr("Veri Seti Düzenle")), std::move(on_save_callback)) {
    QWidget* page = scrollable_body();
    QWidget* band = title_band(*this, page, "database", T(qv::tr("Veri Seti Düzenle")),
                               T(qv::tr("Oturum verilerini seçin veya dosyadan içeri aktarın. Gecikme ayarlarını yapın.")), 10);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    add_segments(band, segments,
                 QStringLiteral("QPushButton { background: %1; color: %2; border: 0; padding: 0 14px; }"
                                "QPushButton:hover { background: %3; }"
                                "QPushButton:checked { background: %4; }"
                                "QPushButton:checked:hover { background: %5; }"
                                "QPushButton:disabled { color: %6; }")
                     .arg(color("bg_light"), color("text_white"), color("border"), color("accent"), color("accent_hover"),
                          color("text_light")),
                 1);
    // The segment buttons are dereferenced here, so they must already exist once add_segments
    // returns.
    for (QPushButton* btn : {segment_scraper, segment_import, segment_imported}) {
        btn->setFont(outfit(11));
        btn->setCursor(Qt::PointingHandCursor);
    }
    band_column(band)->addSpacing(10);
    band_column(band)->addLayout(segments);

    QWidget* sessions_inner = add_sessions_panel(page, T(qv::tr("Oturum Seç")));
    session_info->setWordWrap(true);
    auto* session_buttons = new QHBoxLayout;
    session_buttons->addStretch(1);
    session_buttons->addWidget(ghost_btn(sessions_inner, E("refresh") + QStringLiteral(" ") + T(qv::tr("Yenile")),
                                         [this] { load_sessions(); }, WidgetOptions::sized(100)));
    // The cast assumes the sessions panel's inner widget is laid out with a QVBoxLayout.
    static_cast<QVBoxLayout*>(sessions_inner->layout())->addLayout(session_buttons);

    add_import_panel(page, 140);
    // Caps the status line at 650 px so a long import message cannot widen the dialog.
    result_label->setMaximumWidth(650);

    QWidget* imported_inner = add_imported_panel(page);
    imported_info->setWordWrap(true);
    auto* imported_buttons = new QHBoxLayout;
    imported_buttons->addWidget(ghost_btn(imported_inner, E("refresh") + QStringLiteral(" ") + T(qv::tr("Yenile")),
                                          [this] { load_imported_datasets(); }, WidgetOptions::sized(100)));
    imported_buttons->addStretch(1);
    delete_btn = danger_btn(imported_inner, E("delete") + QStringLiteral(" ") + T(qv::tr("Sil")), [this] { delete_imported(); },
                            WidgetOptions::sized(80));
    imported_buttons->addWidget(delete_btn);
    static_cast<QVBoxLayout*>(imported_inner->layout())->addLayout(imported_buttons);

    QLabel* note = add_footer(page);
    note->setFont(outfit(9, false, true));
    note->setMaximumWidth(680);

    // Goes through this class's set_source, which passes "scraper" and "import" on and turns
    // anything else into "imported".
    set_source(QStringLiteral("scraper"));
    load_sessions();
    load_imported_datasets();
}

// For example, "import" passes through unchanged, while "imported", "" or "xyz" all reach the base
// as "imported".
void DatasetEditorModal::set_source(const QString& kind) {
    DatasetSourceModal::set_source(
        kind == QLatin1String("scraper") || kind == QLatin1String("import") ? kind : QStringLiteral("imported"));
}

// Every row is built before the menu is touched, so a query that throws halfway leaves the old
// menu in place and only replaces the info text. A session without an "id" counts as id 0. Each
// session costs two count queries.
void DatasetEditorModal::load_sessions() {
    std::vector<std::pair<QString, std::int64_t>> rows;
    try {
        for (const Json& session : db::get_all_sessions()) {
            const std::int64_t id = session.value("id", std::int64_t{0});
            rows.emplace_back(counted(session.value("name", ""), db::get_session_count(id), db::get_phone_count(id)), id);
        }
    } catch (const std::exception& error) {
        session_info->setText(QString::fromUtf8(error.what()));
        return;
    }
    fill_menu(session_menu, rows, T(qv::tr("-- Veri seti yok --")));
    if (rows.empty()) {
        session_info->setText(T(qv::tr("Öncelikle Veri Toplama sekmesinden veri çekin")));
        return;
    }
    // Shows the counts for whatever row the menu now has chosen.
    on_session_select();
}

// Does nothing when the menu gives no id, such as on the placeholder row. Otherwise it queries
// both counts again instead of reusing the numbers shown in the menu label.
void DatasetEditorModal::on_session_select() {
    const std::optional<std::int64_t> id = chosen_id(session_menu);
    if (!id) return;
    try {
        session_info->setText(T(qv::tr("{total} kayıt  |  {phone} telefon numarası"))
                                  .replace(QStringLiteral("{total}"), N(db::get_session_count(*id)))
                                  .replace(QStringLiteral("{phone}"), N(db::get_phone_count(*id))));
    } catch (const std::exception& error) {
        session_info->setText(QString::fromUtf8(error.what()));
    }
}

// The record count comes from the stored "row_count" field, while the phone count is queried per
// list. The info line is cleared before the first row is reselected, so the text of a list that
// was just deleted does not stay on screen.
void DatasetEditorModal::load_imported_datasets() {
    std::vector<std::pair<QString, std::int64_t>> rows;
    try {
        for (const Json& list : db::get_all_imported_datasets()) {
            const std::int64_t id = list.value("id", std::int64_t{0});
            rows.emplace_back(counted(list.value("name", ""), list.value("row_count", std::int64_t{0}), db::get_imported_phone_count(id)),
                              id);
        }
    } catch (const std::exception&) {
        return;  // the panel stays as it was
    }
    fill_menu(imported_menu, rows, T(qv::tr("-- İçe aktarım yok --")));
    imported_info->clear();
    if (!rows.empty()) on_imported_select();
}

// Reloads every imported list just to find the chosen id. If no list matches, the info line keeps
// its earlier text. If several match, the last one's text stays. Errors are swallowed silently.
void DatasetEditorModal::on_imported_select() {
    const std::optional<std::int64_t> id = chosen_id(imported_menu);
    if (!id) return;
    try {
        const std::int64_t phones = db::get_imported_phone_count(*id);
        for (const Json& list : db::get_all_imported_datasets()) {
            if (list.value("id", std::int64_t{0}) != *id) continue;
            imported_info->setText(T(qv::tr("{cnt} kayıt  |  {ph} telefon"))
                                       .replace(QStringLiteral("{cnt}"), N(list.value("row_count", std::int64_t{0})))
                                       .replace(QStringLiteral("{ph}"), N(phones)) +
                                   QStringLiteral("  |  ") + QString::fromStdString(list.value("source_file", "")));
        }
    } catch (const std::exception&) {
    }
}

// The confirmation repeats the menu's visible label. A failed delete returns before the reload, so
// the menu is left unchanged.
void DatasetEditorModal::delete_imported() {
    const std::optional<std::int64_t> id = chosen_id(imported_menu);
    if (!id) return;
    if (!ui_kit::confirm(this, T(qv::tr("Sil")),
                         T(qv::tr("Bu içe aktarım silinsin mi?")) + QStringLiteral("\n") + imported_menu->currentText()))
        return;
    try {
        db::delete_imported_dataset(*id);
    } catch (const std::exception&) {
        return;
    }
    load_imported_datasets();
}

void DatasetEditorModal::pick_file() {
    const std::optional<QString> path = ui_kit::choose_open_file(
        this, T(qv::tr("Dosya Seç")),
        T(qv::tr("Tüm desteklenen")) + QStringLiteral(" (*.xlsx *.csv *.txt *.tsv);;Excel (*.xlsx);;CSV (*.csv);;Text (*.txt *.tsv)"));
    // A cancelled chooser or an empty path leaves the current file and mapping untouched.
    if (!path || path->isEmpty()) return;
    read_chosen_file(*path);
}

// An empty path shows the "no file" text in the dim colour. Any other path shows only its file
// name, in the success colour. fill_of keeps the label's current background, since the style sheet
// would otherwise reset it.
void DatasetEditorModal::show_file_name(const QString& path) {
    if (path.isEmpty()) {
        file_label->setText(T(qv::tr("Dosya seçilmedi")));
        file_label->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("text_light"), fill_of(file_label)));
        return;
    }
    file_label->setText(QFileInfo(path).fileName());
    file_label->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("success"), fill_of(file_label)));
}

void DatasetEditorModal::read_chosen_file(const QString& path) {
    show_file_name(path);
    show_status(result_label, T(qv::tr("Dosya okunuyor...")), "text_light");
    // Forces the "reading" status to paint before read_table blocks the UI thread.
    repaint();
    // A file that gives nothing leaves the earlier one in use, and the file line names it again.
    std::optional<fi::Table> table = read_table(path);
    if (!table) {
        show_file_name(path_);
        return;
    }
    // A file with headers but no rows, or rows but no headers, is refused the same way as an
    // unreadable one.
    if (table->headers.empty() || table->rows.empty()) {
        show_status(result_label, T(qv::tr("Dosya boş veya okunamadı.")), "warning");
        show_file_name(path_);
        return;
    }
    // The table is moved into table_ here, so the counts below are read from table_ and not from
    // the moved-from local.
    take_table(std::move(*table), path);
    show_status(result_label,
                T(qv::tr("{n} sütun, {m} satır bulundu."))
                    .replace(QStringLiteral("{n}"), N(static_cast<std::int64_t>(table_.headers.size())))
                    .replace(QStringLiteral("{m}"), N(static_cast<std::int64_t>(table_.rows.size()))),
                "success");
    build_mapping_ui();
}

void DatasetEditorModal::build_mapping_ui() {
    build_mapping({T(qv::tr("Sütun -> Değişken Eşleştirme")),
                   T(qv::tr("Dosyadaki sütunları hangi değişkene eşlemek istediğini seç. Telefon zorunludur. Diğer "
                            "sütunlar mesaj şablonunda {degisken_adi} olarak kullanılabilir.")),
                   true});
}

// Both checks read table_, the last table that take_table accepted. A mapping without "telefon" is
// refused before any contact is built.
void DatasetEditorModal::do_import() {
    if (table_.headers.empty() || table_.rows.empty()) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("Öncelikle bir dosya seçin.")));
        return;
    }
    const Json mapping = chosen_mapping();
    if (!mapping.contains("telefon")) {
        ui_kit::warn(this, T(qv::tr("Uyarı")),
                     T(qv::tr("Telefon değişkenini bir sütuna atamanız gerekiyor.\nTelefon numarası olmadan mesaj gönderilemez.")));
        return;
    }
    show_status(result_label, T(qv::tr("Aktarılıyor...")), "text_light");
    repaint();
    // When mapped_contacts gives nothing, the method returns and the status still reads
    // "Aktarılıyor...".
    const std::optional<std::vector<Json>> mapped = mapped_contacts(mapping);
    if (!mapped) return;
    const std::vector<Json>& contacts = *mapped;
    // Phones are counted before saving; only contacts with a filled "telefon" value are counted.
    const std::int64_t phones = count_filled(contacts, "telefon");
    if (!save_contacts(mapping, contacts)) return;
    show_status(result_label,
                T(qv::tr("Başarılı! {n} kayıt aktarıldı. {p} telefon numarası mevcut."))
                    .replace(QStringLiteral("{n}"), N(static_cast<std::int64_t>(contacts.size())))
                    .replace(QStringLiteral("{p}"), N(phones)),
                "success");
    // Refreshes the imported menu so the new list can be chosen from it.
    load_imported_datasets();
}

QString DatasetEditorModal::import_first_note() const {
    return T(qv::tr("Dosyayı önce 'İçeri Aktar' butonuyla aktarın,\nsonra 'Önceki İçe Aktarımlar' sekmesinden seçin."));
}

}  // namespace qv::legacy
