/*
 * Builds the e-mail variant of the data-set dialog and supplies its per-source behaviour. The
 * constructor lays out the band and panels through the base builders, selects the scraper source
 * and fills both menus from the database. Choosing a file reads it, keeps the table and builds the
 * mapping. do_import requires an e-mail column, saves the mapped contacts and reloads the
 * earlier-import menu, so the new list can be picked there. Database errors while loading or
 * counting are swallowed and leave the menus and info lines as they were.
 */
#include "app_qt/legacy/email_modals/email_dataset_modal.h"

#include <QFileInfo>
#include <QHBoxLayout>

#include "app/common/i18n.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/legacy/menu_labels.h"
#include "app_qt/legacy/modal_parts.h"
#include "app_qt/legacy/short_texts.h"
#include "app_qt/legacy/theme.h"

namespace qv::legacy {

namespace fi = qv::file_importer;
namespace db = qv::db_manager;

using short_texts::N;
using short_texts::T;

EmailDatasetModal::EmailDatasetModal(QWidget* parent, SaveCallback on_save_callback)
    : DatasetSourceModal(parent, T(qv::tr("E-posta Veri Seti")), std::move(on_save_callback)) {
    QWidget* page = scrollable_body();
    QWidget* band = title_band(*this, page, "database", T(qv::tr("E-posta Veri Seti")),
                               T(qv::tr("E-posta göndermek için veri kaynağı seçin veya dosyadan içe aktarın.")), 9);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    // Stretch 0 keeps each segment at its natural width, and the stretch added after them pushes
    // the group to the left.
    add_segments(band, segments,
                 QStringLiteral("QPushButton { background: %1; color: %2; border: 0; padding: 0 14px; }"
                                "QPushButton:checked { background: %3; color: %4; }"
                                "QPushButton:checked:hover { background: %5; }")
                     .arg(color("bg_light"), color("text_white"), color("accent"), adapt(QStringLiteral("#0b1120")),
                          color("accent_hover")),
                 0);
    segments->addStretch(1);
    band_column(band)->addSpacing(10);
    band_column(band)->addLayout(segments);

    add_sessions_panel(page, T(qv::tr("Oturum Seç (e-posta olan kayıtlar)")));
    add_import_panel(page, 150);
    add_imported_panel(page);
    QLabel* note = add_footer(page);
    QFont italic = note->font();
    italic.setItalic(true);
    note->setFont(italic);

    // Must come after the panel builders, because set_source touches all three segments and
    // holders.
    set_source(QStringLiteral("scraper"));
    load_sessions();
    load_imported_datasets();
}

void EmailDatasetModal::load_sessions() {
    std::vector<std::pair<QString, std::int64_t>> rows;
    try {
        // Each session costs two extra count queries, giving labels such as "Shop  (40 kayıt, 12
        // email)".
        for (const Json& session : db::get_all_sessions()) {
            const std::int64_t id = session.value("id", std::int64_t{0});
            rows.emplace_back(QString::fromStdString(session.value("name", "")) + QStringLiteral("  (") +
                                  N(db::get_session_count(id)) + QStringLiteral(" ") + T(qv::tr("kayıt")) +
                                  QStringLiteral(", ") + N(db::get_email_count(id, "scraper")) + QStringLiteral(" email)"),
                              id);
        }
    } catch (const std::exception&) {
        return;  // the menu stays as it was
    }
    fill_menu(session_menu, rows, T(qv::tr("-- Veri seti yok --")));
    // Refreshes the info line for the current selection, because filling the menu from code does
    // not raise `activated`.
    if (!rows.empty()) on_session_select();
}

void EmailDatasetModal::on_session_select() {
    const std::optional<std::int64_t> id = chosen_id(session_menu);
    // The placeholder gives no id and leaves the info line unchanged; a failing count also leaves
    // it as it was.
    if (!id) return;
    try {
        session_info->setText(N(db::get_session_count(*id)) + QStringLiteral(" ") + T(qv::tr("kayıt")) +
                              QStringLiteral("  |  ") + N(db::get_email_count(*id, "scraper")) + QStringLiteral(" ") +
                              T(qv::tr("e-posta adresi")));
    } catch (const std::exception&) {
    }
}

void EmailDatasetModal::load_imported_datasets() {
    std::vector<std::pair<QString, std::int64_t>> rows;
    try {
        for (const Json& list : db::get_all_imported_datasets()) {
            rows.emplace_back(QString::fromStdString(list.value("name", "")) + QStringLiteral("  (") +
                                  N(list.value("row_count", std::int64_t{0})) + QStringLiteral(" ") + T(qv::tr("kayıt")) +
                                  QStringLiteral(")"),
                              list.value("id", std::int64_t{0}));
        }
    } catch (const std::exception&) {
        return;
    }
    fill_menu(imported_menu, rows, T(qv::tr("-- İçe aktarım yok --")));
    // The info line is cleared rather than refreshed, so it stays empty until the user picks a
    // list.
    imported_info->clear();
}

void EmailDatasetModal::on_imported_select() {
    const std::optional<std::int64_t> id = chosen_id(imported_menu);
    if (!id) return;
    try {
        // The row count comes from a fresh read of every list, matched by id; if nothing matches,
        // the text stays as it was.
        for (const Json& list : db::get_all_imported_datasets()) {
            if (list.value("id", std::int64_t{0}) == *id)
                imported_info->setText(N(list.value("row_count", std::int64_t{0})) + QStringLiteral(" ") + T(qv::tr("kayıt")));
        }
    } catch (const std::exception&) {
    }
}

void EmailDatasetModal::pick_file() {
    const std::optional<QString> path = ui_kit::choose_open_file(
        this, T(qv::tr("Dosya Seç")),
        T(qv::tr("Tümü")) + QStringLiteral(" (*.xlsx *.csv *.txt *.tsv);;Excel (*.xlsx);;CSV (*.csv);;Text (*.txt *.tsv)"));
    // A cancelled chooser and an empty path both return here, leaving any earlier file in place.
    if (!path || path->isEmpty()) return;
    read_chosen_file(*path);
}

void EmailDatasetModal::read_chosen_file(const QString& path) {
    file_label->setText(QFileInfo(path).fileName());
    file_label->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("success"), fill_of(file_label)));
    show_status(result_label, T(qv::tr("Dosya okunuyor...")), "text_light");
    // Repaints now so the reading notice shows before the synchronous read blocks the window.
    repaint();
    // The data of an earlier file stays when this one gives none; the file line names it again.
    auto keep_earlier = [this] {
        // If there was no earlier file, the new file's name stays on the line even though nothing
        // was kept.
        if (!path_.isEmpty()) file_label->setText(QFileInfo(path_).fileName());
    };
    std::optional<fi::Table> table = read_table(path);
    if (!table) {
        keep_earlier();
        return;
    }
    // A file the reader accepted but that has no headers is still treated as empty.
    if (table->headers.empty()) {
        show_status(result_label, T(qv::tr("Dosya boş.")), "warning");
        keep_earlier();
        return;
    }
    // The table is taken only after both checks pass, so a bad file never replaces the kept one.
    take_table(std::move(*table), path);
    show_status(result_label,
                N(static_cast<std::int64_t>(table_.headers.size())) + QStringLiteral(" ") + T(qv::tr("sütun")) + QStringLiteral(", ") +
                    N(static_cast<std::int64_t>(table_.rows.size())) + QStringLiteral(" ") + T(qv::tr("satır")),
                "success");
    build_mapping_ui();
}

void EmailDatasetModal::build_mapping_ui() { build_mapping({T(qv::tr("Değişken Atama")), {}, false}); }

void EmailDatasetModal::do_import() {
    // Returns without a message when no file is kept or when it has headers but no rows.
    if (table_.headers.empty() || table_.rows.empty()) return;
    const Json mapping = chosen_mapping();
    // The mapping holds only variables with a chosen column, so a missing email key means that
    // menu is still on the placeholder.
    if (!mapping.contains("email")) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("E-posta değişkenini bir sütuna atamanız gerekiyor.")));
        return;
    }
    const std::optional<std::vector<Json>> mapped = mapped_contacts(mapping);
    if (!mapped) return;
    const std::vector<Json>& contacts = *mapped;
    // Counted before saving and used only in the success line; blank addresses are not counted.
    const std::int64_t emails = count_filled(contacts, "email");
    if (!save_contacts(mapping, contacts)) return;
    show_status(result_label,
                T(qv::tr("Başarılı!")) + QStringLiteral(" ") + N(static_cast<std::int64_t>(contacts.size())) + QStringLiteral(" ") +
                    T(qv::tr("kayıt")) + QStringLiteral(", ") + N(emails) + QStringLiteral(" ") + T(qv::tr("e-posta")),
                "success");
    // Reloads so the new list appears in the earlier-import menu; the chosen source stays on
    // import.
    load_imported_datasets();
}

QString EmailDatasetModal::import_first_note() const {
    return T(qv::tr("Dosyayı önce aktarın, sonra 'Önceki İçe Aktarımlar'dan seçin."));
}

}  // namespace qv::legacy
