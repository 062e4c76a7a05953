/*
 * Builds and drives the parts the data-set dialogs share. A subclass constructor calls
 * add_segments, the three panel builders and add_footer, each of which appends to the page in call
 * order, and then calls set_source, which shows one panel and checks one segment. A chosen file
 * goes through read_table, take_table and build_mapping. At import time, chosen_mapping feeds
 * mapped_contacts and save_contacts, and any failure shows in result_label. save_and_close hands a
 * session or earlier-import id to the stored callback and closes. Every panel and import_inner_
 * must exist before set_source or any file step runs, because these steps use them without
 * checking.
 */
#include "app_qt/legacy/dataset_source_modal.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QVBoxLayout>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/legacy/menu_labels.h"
#include "app_qt/legacy/short_texts.h"
#include "app_qt/legacy/theme.h"

namespace qv::legacy {

namespace fi = qv::file_importer;
using short_texts::E;
using short_texts::T;

// The window size is fixed at 750 by 720 for every data-set dialog. The callback may be empty;
// save_and_close checks it before calling.
DatasetSourceModal::DatasetSourceModal(QWidget* parent, const QString& title, SaveCallback on_save_callback)
    : DarkModal(parent, title, 750, 720), callback_(std::move(on_save_callback)) {}

// All three flags compare against the same string, so at most one segment is checked and one panel
// shown. An unknown kind is still stored, but it unchecks and hides all three. The segments are
// checkable, so clicking the one already checked first toggles it off; the clicked handler then
// comes back here and checks it again.
void DatasetSourceModal::set_source(const QString& kind) {
    source_ = kind;
    segment_scraper->setChecked(kind == QLatin1String("scraper"));
    segment_import->setChecked(kind == QLatin1String("import"));
    segment_imported->setChecked(kind == QLatin1String("imported"));
    sessions_panel->setVisible(kind == QLatin1String("scraper"));
    import_panel->setVisible(kind == QLatin1String("import"));
    imported_panel->setVisible(kind == QLatin1String("imported"));
}

// Creates the checkable buttons in scraper, import, imported order and wires each click to
// set_source with that button's kind.
void DatasetSourceModal::add_segments(QWidget* band, QHBoxLayout* row, const QString& style, int stretch) {
    auto segment = [&](const QString& text, const char* kind) {
        auto* btn = new QPushButton(text, band);
        btn->setCheckable(true);
        btn->setFixedHeight(32);
        btn->setStyleSheet(style);
        // `kind` points to a string literal, so the captured pointer stays valid for as long as
        // the connection lives.
        connect(btn, &QPushButton::clicked, this, [this, kind] { set_source(QString::fromLatin1(kind)); });
        row->addWidget(btn, stretch);
        return btn;
    };
    segment_scraper = segment(T(qv::tr("Oturum Verileri")), "scraper");
    segment_import = segment(T(qv::tr("Dosya Aktar")), "import");
    segment_imported = segment(T(qv::tr("Önceki İçe Aktarımlar")), "imported");
}

// Each source's card sits in a holder of its own, so that only the chosen one is shown.
QWidget* DatasetSourceModal::source_panel(QWidget* page, const QString& title, std::string_view icon, QWidget** holder) {
    *holder = new QWidget(page);
    // The holder has the page colour and no margins, so it adds nothing around the card, and
    // hiding it hides the card inside it.
    set_fill(*holder, color("bg_dark"));
    auto* holder_column = new QVBoxLayout(*holder);
    holder_column->setContentsMargins(0, 0, 0, 0);
    holder_column->setSpacing(0);
    QWidget* inner = card_inner(card(*holder, title, icon));
    // The cast relies on the page layout being the QVBoxLayout that scrollable_body gives; holders
    // stack in the order the panels are built.
    static_cast<QVBoxLayout*>(page->layout())->addWidget(*holder);
    return inner;
}

QWidget* DatasetSourceModal::add_sessions_panel(QWidget* page, const QString& title) {
    QWidget* inner = source_panel(page, title, "database", &sessions_panel);
    // `activated` fires only on a user choice, never when code sets the index, so filling this
    // menu does not call on_session_select by itself.
    session_menu = option_menu(inner);
    session_menu->addItem(T(qv::tr("-- Oturum seçin --")));
    connect(session_menu, &QComboBox::activated, this, [this] { on_session_select(); });
    session_info = label(inner, {}, false, true);
    inner->layout()->addWidget(session_menu);
    inner->layout()->addWidget(session_info);
    return inner;
}

QWidget* DatasetSourceModal::add_import_panel(QWidget* page, int pick_width) {
    QWidget* inner = source_panel(page, T(qv::tr("Dosya Aktar (.xlsx, .csv, .txt)")), "upload", &import_panel);
    // Kept so that build_mapping can insert the mapping area into this frame's column, just above
    // the import button.
    import_inner_ = inner;
    auto* file_row = new QHBoxLayout;
    file_row->addWidget(accent_btn(inner, E("folder") + QStringLiteral(" ") + T(qv::tr("Dosya Seç")), [this] { pick_file(); },
                                   WidgetOptions::sized(pick_width)));
    file_label = label(inner, T(qv::tr("Dosya seçilmedi")), false, true);
    file_row->addWidget(file_label, 1);
    static_cast<QVBoxLayout*>(inner->layout())->addLayout(file_row);
    result_label = status_line(inner);
    inner->layout()->addWidget(result_label);
    import_btn = accent_btn(inner, E("download") + QStringLiteral(" ") + T(qv::tr("İçeri Aktar")), [this] { do_import(); });
    // Hidden until build_mapping shows it, so no import can start before a file has been read and
    // mapped.
    import_btn->hide();
    inner->layout()->addWidget(import_btn);
    return inner;
}

QWidget* DatasetSourceModal::add_imported_panel(QWidget* page) {
    QWidget* inner = source_panel(page, T(qv::tr("Önceki İçe Aktarımlar")), "list", &imported_panel);
    imported_menu = option_menu(inner);
    imported_menu->addItem(T(qv::tr("-- İçe aktarım seçin --")));
    connect(imported_menu, &QComboBox::activated, this, [this] { on_imported_select(); });
    imported_info = label(inner, {}, false, true);
    inner->layout()->addWidget(imported_menu);
    inner->layout()->addWidget(imported_info);
    return inner;
}

QLabel* DatasetSourceModal::add_footer(QWidget* page) {
    auto* foot = new QWidget(page);
    set_fill(foot, color("bg_dark"));
    auto* foot_column = new QVBoxLayout(foot);
    foot_column->setContentsMargins(16, 12, 16, 0);
    QLabel* note = label(foot,
                         E("info") + QStringLiteral("  ") +
                             T(qv::tr("Gönderim gecikme ayarları artık ana ekranda (sol panel). Oradan ayarlayabilirsiniz.")),
                         false, true, 9);
    note->setWordWrap(true);
    foot_column->addWidget(note);
    auto* buttons = new QHBoxLayout;
    save_btn = accent_btn(foot, E("check") + QStringLiteral("  ") + T(qv::tr("Kaydet ve Kapat")), [this] { save_and_close(); });
    cancel_btn = ghost_btn(foot, T(qv::tr("İptal")), [this] { close_modal(); }, WidgetOptions::sized(100));
    buttons->addWidget(save_btn, 1);
    buttons->addWidget(cancel_btn);
    foot_column->addLayout(buttons);
    auto* column = static_cast<QVBoxLayout*>(page->layout());
    column->addWidget(foot);
    // The trailing stretch takes the spare height, which keeps the panels and footer at the top of
    // the page.
    column->addStretch(1);
    return note;
}

// Any exception from the reader becomes a red "Hata:" line in result_label and an empty result;
// the caller decides whether the earlier table stays.
std::optional<fi::Table> DatasetSourceModal::read_table(const QString& path) {
    try {
        return fi::read_file(path.toStdString());
    } catch (const std::exception& error) {
        show_status(result_label, T(qv::tr("Hata:")) + QStringLiteral(" ") + QString::fromUtf8(error.what()), "danger");
        return std::nullopt;
    }
}

// Replaces only the table and path. The mapping menus still describe the old headers until
// build_mapping runs again.
void DatasetSourceModal::take_table(fi::Table table, const QString& path) {
    table_ = std::move(table);
    path_ = path;
}

void DatasetSourceModal::build_mapping(const MappingLook& look) {
    // Deleting the previous area removes its menus, so the map is cleared at once to drop pointers
    // to them. On the first build the area is null and the delete does nothing.
    delete mapping_area;
    mapping_menus.clear();
    mapping_area = new QWidget(import_inner_);
    mapping_area->setProperty("qv_legacy_fill", color("bg_medium"));
    auto* grid = new QGridLayout(mapping_area);
    grid->setContentsMargins(0, 6, 0, 6);
    QLabel* title = label(mapping_area, look.title, true);
    title->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("accent"), color("bg_medium")));
    grid->addWidget(title, 0, 0, 1, 3);
    int row = 1;
    if (!look.hint.isEmpty()) {
        QLabel* hint = label(mapping_area, look.hint, false, true, 9);
        hint->setWordWrap(true);
        hint->setMaximumWidth(680);
        grid->addWidget(hint, row++, 0, 1, 3);
    }
    // The guess maps variable keys to header names. It only preselects menu entries and never adds
    // any.
    const Json guess = fi::auto_detect_mapping(table_.headers);
    for (const fi::SystemVar& var : fi::system_vars()) {
        QLabel* name = label(mapping_area, QString::fromStdString(var.label));
        // When roomy, each name gets at least 22 average character widths, and column 2 later
        // takes all spare width.
        if (look.roomy) name->setMinimumWidth(name->fontMetrics().averageCharWidth() * 22);
        grid->addWidget(name, row, 0);
        grid->addWidget(label(mapping_area, QStringLiteral("  ->  "), false, true), row, 1);
        QComboBox* menu = option_menu(mapping_area);
        if (look.roomy) {
            menu->setFixedHeight(28);
            menu->setMinimumWidth(200);
        }
        // The placeholder carries no item data, so while it is selected currentData is invalid and
        // chosen_mapping leaves the variable out.
        menu->addItem(T(qv::tr("-- Yok --")));
        // Item data holds the header itself, so a header that reads "-- Yok --" still maps.
        for (const std::string& header : table_.headers) menu->addItem(QString::fromStdString(header), QString::fromStdString(header));
        // Matches the guess by item data, not text. Example: headers Name and Mail with Mail
        // guessed for email give the items placeholder, Name, Mail, so index 2 is chosen. A
        // guessed name that is not a header leaves the placeholder.
        if (guess.contains(var.key) && guess[var.key].is_string()) {
            const int at = menu->findData(QString::fromStdString(guess[var.key].get<std::string>()));
            if (at >= 0) menu->setCurrentIndex(at);
        }
        grid->addWidget(menu, row, 2);
        mapping_menus[var.key] = menu;
        ++row;
    }
    if (look.roomy) grid->setColumnStretch(2, 1);
    auto* column = static_cast<QVBoxLayout*>(import_inner_->layout());
    column->insertWidget(column->indexOf(import_btn), mapping_area);
    import_btn->show();
}

// Walks system_vars, so only known keys appear. A variable gets an entry only when a header is
// chosen for it, and two variables may name the same header.
Json DatasetSourceModal::chosen_mapping() const {
    Json mapping = Json::object();
    for (const fi::SystemVar& var : fi::system_vars()) {
        const auto it = mapping_menus.find(var.key);
        if (it != mapping_menus.end() && it->second->currentData().isValid())
            mapping[var.key] = it->second->currentData().toString().toStdString();
    }
    return mapping;
}

std::int64_t DatasetSourceModal::count_filled(const std::vector<Json>& contacts, const std::string& key) {
    std::int64_t filled = 0;
    for (const Json& contact : contacts) {
        // Only string values count, and only when something remains after stripping blanks; a
        // missing key, a number or "  " does not count.
        if (contact.contains(key) && contact[key].is_string() && !qv::pytext::strip(contact[key].get<std::string>()).empty())
            ++filled;
    }
    return filled;
}

// Mapping errors are shown the same way as read errors and give no contacts, so the caller saves
// nothing.
std::optional<std::vector<Json>> DatasetSourceModal::mapped_contacts(const Json& mapping) {
    try {
        return fi::apply_mapping(table_, mapping);
    } catch (const std::exception& error) {
        show_status(result_label, T(qv::tr("Hata:")) + QStringLiteral(" ") + QString::fromUtf8(error.what()), "danger");
        return std::nullopt;
    }
}

bool DatasetSourceModal::save_contacts(const Json& mapping, const std::vector<Json>& contacts) {
    try {
        // The list is named after the file minus its last suffix: /data/leads.v2.csv becomes
        // leads.v2. The full path, the mapping and the contacts are passed along with the name.
        fi::save_contact_list(QFileInfo(path_).completeBaseName().toStdString(), path_.toStdString(), mapping, contacts);
    } catch (const std::exception& error) {
        show_status(result_label, T(qv::tr("Hata:")) + QStringLiteral(" ") + QString::fromUtf8(error.what()), "danger");
        return false;
    }
    return true;
}

void DatasetSourceModal::save_and_close() {
    // Each id source needs a real menu choice; without one a warning appears and the dialog stays
    // open. Both delays passed are always 0.
    if (source_ == QLatin1String("scraper")) {
        const std::optional<std::int64_t> id = chosen_id(session_menu);
        if (!id) {
            ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("Bir oturum seçin.")));
            return;
        }
        if (callback_) callback_(QStringLiteral("scraper"), *id, 0, 0);
    } else if (source_ == QLatin1String("imported")) {
        const std::optional<std::int64_t> id = chosen_id(imported_menu);
        if (!id) {
            ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("Bir içe aktarım seçin.")));
            return;
        }
        if (callback_) callback_(QStringLiteral("imported"), *id, 0, 0);
    } else {
        // A file cannot be handed over directly, so the subclass's note explains this and the
        // dialog stays open.
        ui_kit::info(this, T(qv::tr("Bilgi")), import_first_note());
        return;
    }
    // Reached only after a successful hand-over, and the dialog closes even when no callback was
    // given.
    close_modal();
}

}  // namespace qv::legacy
