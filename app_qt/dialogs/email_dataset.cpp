/*
 * Builds the dialog that chooses where e-mail recipients come from: a scraping session, a file to
 * import, or an earlier import, each on its own stacked page switched by the segmented control.
 * Sessions load in the background into session_combo, and imports load from the database into
 * import_combo and row_counts_, with each real item carrying its id as item data. A file import
 * goes through pick_file, load_file, build_mapping and import_file, which saves the list and
 * reloads the imports. save_and_close hands the chosen source type and id to the callback; items
 * with no data are placeholders and are refused.
 */
#include "app_qt/dialogs/email_dataset.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/common/i18n.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/sessions.h"
#include "app_qt/core/bridge.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/labels.h"
#include "app_qt/dialogs/email_smtp.h"

namespace qv::email_dataset {

using namespace ui_kit;
namespace db = qv::db_manager;

namespace {

// Shorthand for the counts that are joined into status and combo texts.
QString N(long long n) { return QString::number(n); }

// One session as the background loader reports it: its id, its name, its total record count and
// how many of those records have an e-mail.
struct SessionRow {
    std::int64_t id;
    QString name;
    std::int64_t total;
    std::int64_t with_email;
};

// A combo box with the given fixed height and font pixel size, shared by the session, import and
// mapping drop-downs.
QComboBox* combo(int height, int font_px) {
    auto* box = new QComboBox;
    box->setFixedHeight(height);
    box->setFont(qfont(font_px));
    return box;
}

// A missing, null or whitespace-only string counts as blank, so "  " is blank and "a@b" is not.
// Any other JSON type, such as a number, is never blank.
bool blank(const Json& value) {
    if (!value.is_string()) return value.is_null();
    const std::string& s = value.get_ref<const std::string&>();
    return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

}  // namespace

EmailDatasetModal::EmailDatasetModal(QWidget* parent, Callback on_save_callback)
    : BaseModal(parent, T(qv::tr("E-posta Veri Seti")), 750, 720), callback_(std::move(on_save_callback)) {
    QVBoxLayout* body = email_smtp::scroll_body(this);
    heading(body, T(qv::tr("E-posta Veri Seti")),
            T(qv::tr("E-posta göndermek için veri kaynağı seçin veya dosyadan içe aktarın.")));
    // The keys here must match set_source, which turns "scraper", "import" and "imported" into
    // page indexes 0, 1 and 2. Pages are therefore added below in that order.
    source_choice = new Segmented({{"scraper", T(qv::tr("Oturum Verileri"))},
                                   {"import", T(qv::tr("Dosya Aktar"))},
                                   {"imported", T(qv::tr("Önceki İçe Aktarımlar"))}},
                                  QString("scraper"));
    body->addWidget(source_choice);
    pages = new QStackedWidget;
    body->addWidget(pages);
    connect(source_choice, &Segmented::changed, this, &EmailDatasetModal::set_source);

    // Sessions
    auto* session_page = new QWidget;
    auto* session_layout = new QVBoxLayout(session_page);
    session_layout->setContentsMargins(0, 0, 0, 0);
    auto [s_title, s_card, s_inner] = card(session_layout, T(qv::tr("Oturum Seç (e-posta olan kayıtlar)")), NamedIcon("HISTORY"));
    (void)s_title;
    (void)s_card;
    // This placeholder item has no data, so the dialog cannot be saved until load_sessions
    // replaces it with real sessions.
    session_combo = combo(32, 13);
    session_combo->addItem(T(qv::tr("-- Oturum seçin --")));
    session_info = lab({}, 12, 500, "sub");
    s_inner->addWidget(session_combo);
    s_inner->addWidget(session_info);
    session_layout->addStretch(1);
    // Each selection change asks for fresh counts for the newly chosen session.
    connect(session_combo, &QComboBox::currentIndexChanged, this, [this] { load_session_details(); });
    pages->addWidget(session_page);

    // Import
    auto* import_page = new QWidget;
    auto* import_outer = new QVBoxLayout(import_page);
    import_outer->setContentsMargins(0, 0, 0, 0);
    auto [i_title, i_card, i_inner] = card(import_outer, T(qv::tr("Dosya Aktar (.xlsx, .csv, .txt)")), NamedIcon("FOLDER"));
    (void)i_title;
    (void)i_card;
    // Kept so build_mapping can put the new mapping area in the place of the old one inside this
    // card.
    import_layout_ = i_inner;
    auto* pick_row = new QHBoxLayout;
    pick_btn = soft_btn(T(qv::tr("Dosya Seç")), "FOLDER", 32);
    pick_btn->setMinimumWidth(150);
    file_label = email_smtp::status_label();
    file_label->setWordWrap(false);
    file_label->set_status(T(qv::tr("Dosya seçilmedi")));
    pick_row->addWidget(pick_btn);
    pick_row->addWidget(file_label, 1);
    i_inner->addLayout(pick_row);
    // The mapping area and the import button stay hidden until a file has been read. The empty
    // area only marks the position where build_mapping inserts its grid.
    mapping_area = new QWidget;
    mapping_area->hide();
    i_inner->addWidget(mapping_area);
    import_btn = brand_btn(T(qv::tr("İçeri Aktar")), "DOWNLOAD", 32);
    import_btn->hide();
    i_inner->addWidget(import_btn);
    import_result = email_smtp::status_label();
    i_inner->addWidget(import_result);
    import_outer->addStretch(1);
    connect(pick_btn, &QPushButton::clicked, this, &EmailDatasetModal::pick_file);
    connect(import_btn, &QPushButton::clicked, this, &EmailDatasetModal::import_file);
    pages->addWidget(import_page);

    // Earlier imports
    auto* imported_page = new QWidget;
    auto* imported_layout = new QVBoxLayout(imported_page);
    imported_layout->setContentsMargins(0, 0, 0, 0);
    auto [p_title, p_card, p_inner] = card(imported_layout, T(qv::tr("Önceki İçe Aktarımlar")), NamedIcon("LIBRARY"));
    (void)p_title;
    (void)p_card;
    import_combo = combo(32, 13);
    import_combo->addItem(T(qv::tr("-- İçe aktarım seçin --")));
    import_info = lab({}, 12, 500, "sub");
    p_inner->addWidget(import_combo);
    p_inner->addWidget(import_info);
    imported_layout->addStretch(1);
    // This updates the info label from the counts cached by load_imports, with no database call. A
    // placeholder item has no data and leaves the label as it is.
    connect(import_combo, &QComboBox::currentIndexChanged, this, [this] {
        const QVariant id = import_combo->currentData();
        if (!id.isValid()) return;
        auto it = row_counts_.find(id.toLongLong());
        if (it != row_counts_.end()) import_info->setText(N(it->second) + " " + T(qv::tr("kayıt")));
    });
    pages->addWidget(imported_page);

    QLabel* note = lab(T(qv::tr("Gönderim gecikme ayarları artık ana ekranda (sol panel). Oradan ayarlayabilirsiniz.")),
                       11, 400, "mute", true);
    QFont italic = note->font();
    italic.setItalic(true);
    note->setFont(italic);
    body->addWidget(note);
    body->addStretch(1);

    save_btn = add_footer_button(T(qv::tr("Kaydet ve Kapat")), [this] { save_and_close(); }, "primary", NamedIcon("ACCEPT"), true);
    QPushButton* cancel = add_footer_button(T(qv::tr("İptal")), [this] { close(); }, "ghost");
    cancel->setMinimumWidth(110);

    // Sessions are read in the background, and imports are read synchronously in load_imports.
    load_sessions();
    load_imports();
}

void EmailDatasetModal::set_source(const QString& key) {
    source = key;
    // Any unknown key falls back to the session page, index 0.
    pages->setCurrentIndex(key == "import" ? 1 : key == "imported" ? 2 : 0);
    // The segmented control is only updated when it differs from the key, so a change that came
    // from the control does not set it a second time.
    if (source_choice->current() != key) source_choice->set_current(key);
}

void EmailDatasetModal::load_sessions() {
    session_info->setText("…");
    // The first lambda queries every session and its two counts. The second fills the combo with
    // the result. The third runs on failure and only clears the "…" label, so the constructor's
    // placeholder item stays.
    run_bg(
        this,
        [] {
            std::vector<SessionRow> rows;
            for (const Json& s : db::get_all_sessions()) {
                const std::int64_t id = s.value("id", 0LL);
                rows.push_back({id, QString::fromStdString(s.value("name", std::string())), db::get_session_count(id),
                                db::get_email_count(id)});
            }
            return rows;
        },
        [this](std::vector<SessionRow> rows) {
            // Signals are blocked so that clear and addItem do not start one detail query per
            // item. One query is started at the end instead.
            session_combo->blockSignals(true);
            session_combo->clear();
            for (const SessionRow& r : rows)
                session_combo->addItem(r.name + "  (" + N(r.total) + " " + T(qv::tr("kayıt")) + ", " + N(r.with_email) +
                                           " email)",
                                       QVariant::fromValue<qlonglong>(r.id));
            // This item has no data, so save_and_close warns instead of passing on an id.
            if (rows.empty()) session_combo->addItem(T(qv::tr("-- Veri seti yok --")));
            session_combo->setCurrentIndex(0);
            session_combo->blockSignals(false);
            session_info->clear();
            if (!rows.empty()) load_session_details();
        },
        [this](std::exception_ptr, std::string) { session_info->clear(); }, "email-ds-sessions");
}

// Fetches the e-mail count and the total record count of the selected session in the background
// and shows them in session_info.
void EmailDatasetModal::load_session_details() {
    const QVariant data = session_combo->currentData();
    // Placeholder items carry no id, so there is nothing to look up.
    if (!data.isValid()) return;
    const std::int64_t id = data.toLongLong();
    run_bg(
        this, [id] { return std::pair<std::int64_t, std::int64_t>(db::get_email_count(id), db::get_session_count(id)); },
        [this, id](std::pair<std::int64_t, std::int64_t> counts) {
            const QVariant now = session_combo->currentData();
            // A reply can arrive after the user has picked another session. It is dropped unless
            // the same id is still selected, so older counts never overwrite newer ones.
            if (!now.isValid() || now.toLongLong() != id) return;
            // The pair holds the e-mail count first and the record count second, but the label
            // shows records first, for example "120 kayıt  |  87 e-posta adresi".
            session_info->setText(N(counts.second) + " " + T(qv::tr("kayıt")) + "  |  " + N(counts.first) + " " +
                                  T(qv::tr("e-posta adresi")));
        },
        [](std::exception_ptr, std::string) {}, "email-ds-count");
}

// Reads every imported list on the calling thread. If the read throws, the combo and row_counts_
// keep what they held before.
void EmailDatasetModal::load_imports() {
    std::vector<Json> lists;
    try {
        lists = db::get_all_imported_datasets();
    } catch (const std::exception&) {
        return;
    }
    row_counts_.clear();
    import_combo->blockSignals(true);
    import_combo->clear();
    for (const Json& l : lists) {
        const std::int64_t id = l.value("id", 0LL);
        const std::int64_t rows = l.value("row_count", 0LL);
        // The row count is cached by id so the combo's change handler can show it without a query.
        row_counts_[id] = rows;
        import_combo->addItem(T(l.value("name", std::string())) + "  (" + N(rows) + " " + T(qv::tr("kayıt")) + ")",
                              QVariant::fromValue<qlonglong>(id));
    }
    if (lists.empty()) import_combo->addItem(T(qv::tr("-- İçe aktarım yok --")));
    import_combo->setCurrentIndex(0);
    import_combo->blockSignals(false);
}

// A cancelled dialog or an empty path does nothing.
void EmailDatasetModal::pick_file() {
    const std::optional<QString> path = choose_open_file(
        this, T(qv::tr("Dosya Seç")),
        T(qv::tr("Tümü")) + " (*.xlsx *.csv *.txt *.tsv);;Excel (*.xlsx);;CSV (*.csv);;Text (*.txt *.tsv)");
    if (path && !path->isEmpty()) load_file(*path);
}

void EmailDatasetModal::load_file(const QString& path) {
    file_label->set_status(QFileInfo(path).fileName(), "green");
    import_result->set_status(T(qv::tr("Dosya okunuyor...")), "sub");
    // Lets the "reading" status paint before read_file blocks this thread.
    QCoreApplication::processEvents();
    file_importer::Table table;
    // The result goes into a local table first, so an error or an empty file keeps the last good
    // table_, path_ and mapping.
    try {
        table = file_importer::read_file(std::filesystem::path(path.toStdString()), import_limits);
    } catch (const std::exception& e) {
        import_result->set_status(T(qv::tr("Hata:")) + " " + T(e.what()), "red");
        return;
    }
    if (table.headers.empty()) {
        import_result->set_status(T(qv::tr("Dosya boş.")), "amber");
        return;
    }
    table_ = std::move(table);
    path_ = path;
    import_result->set_status(N(static_cast<long long>(table_.headers.size())) + " " + T(qv::tr("sütun")) + ", " +
                                  N(static_cast<long long>(table_.rows.size())) + " " + T(qv::tr("satır")),
                              "green");
    // The mapping is rebuilt only after table_ holds the new headers, because build_mapping fills
    // its drop-downs from them.
    build_mapping();
}

// Builds a grid of one drop-down per system variable. Item 0 is "-- Yok --" and item i + 1 is
// header i. The grid then replaces the old mapping area in the same layout position.
void EmailDatasetModal::build_mapping() {
    auto* area = new QWidget;
    auto* col = new QVBoxLayout(area);
    col->setContentsMargins(0, 4, 0, 4);
    col->addWidget(lab(T(qv::tr("Değişken Atama")), 12, 600, "brand"));
    auto* grid = new QGridLayout;
    const Json proposed = file_importer::auto_detect_mapping(table_.headers);
    // The old combos belong to the area that is discarded below, so their pointers are dropped
    // here.
    mapping_combos.clear();
    int row = 0;
    for (const file_importer::SystemVar& var : file_importer::system_vars()) {
        QLabel* name = lab(T(var.label), 12, 500, "ink");
        name->setMinimumWidth(170);
        grid->addWidget(name, row, 0);
        grid->addWidget(lab("  ->  ", 12, 400, "mute"), row, 1);
        QComboBox* box = combo(30, 12);
        box->addItem(T(qv::tr("-- Yok --")));
        for (const std::string& h : table_.headers) box->addItem(T(h));
        const Json guess = proposed.value(var.key, Json());
        if (guess.is_string()) {
            const auto it = std::find(table_.headers.begin(), table_.headers.end(), guess.get<std::string>());
            // The guessed name is matched to the first header with that text. For example, with
            // headers {"Ad", "Mail"} and the guess "Mail", the combo is set to index 2.
            if (it != table_.headers.end()) box->setCurrentIndex(static_cast<int>(it - table_.headers.begin()) + 1);
        }
        grid->addWidget(box, row, 2);
        mapping_combos[var.key] = box;
        ++row;
    }
    grid->setColumnStretch(2, 1);
    col->addLayout(grid);
    // The position is read before discarding the old area, because afterwards it would no longer
    // be found in the layout.
    const int at = import_layout_->indexOf(mapping_area);
    discard_widget(mapping_area);
    mapping_area = area;
    import_layout_->insertWidget(at, area);
    import_btn->show();
}

void EmailDatasetModal::import_file() {
    // Nothing is imported until a file with at least one data row has been read.
    if (table_.headers.empty() || table_.rows.empty()) return;
    Json mapping = Json::object();
    for (const file_importer::SystemVar& var : file_importer::system_vars()) {
        // operator[] gives null for a key with no drop-down, and the check below passes over it.
        QComboBox* box = mapping_combos[var.key];
        // Index 0 is "-- Yok --"; the others follow the headers, so equal header texts stay apart.
        if (box && box->currentIndex() > 0)
            mapping[var.key] = table_.headers[static_cast<std::size_t>(box->currentIndex() - 1)];
    }
    // An import needs an e-mail column. Every other variable may be left unmapped.
    if (!mapping.contains("email")) {
        warn(this, T(qv::tr("Uyarı")), T(qv::tr("E-posta değişkenini bir sütuna atamanız gerekiyor.")));
        return;
    }
    std::vector<Json> contacts;
    try {
        contacts = file_importer::apply_mapping(table_, mapping, import_limits);
    } catch (const std::exception& e) {
        import_result->set_status(T(qv::tr("Hata:")) + " " + T(e.what()), "red");
        return;
    }
    long long with_email = 0;
    // The status reports all contacts, and separately those whose e-mail is not blank.
    for (const Json& c : contacts) with_email += blank(c.value("email", Json())) ? 0 : 1;
    try {
        // The list is named after the file name without its last extension, so "musteriler.v2.csv"
        // becomes "musteriler.v2".
        file_importer::save_contact_list(QFileInfo(path_).completeBaseName().toStdString(), path_.toStdString(),
                                         mapping, contacts);
    } catch (const std::exception& e) {
        import_result->set_status(T(qv::tr("Hata:")) + " " + T(e.what()), "red");
        return;
    }
    import_result->set_status(T(qv::tr("Başarılı!")) + " " + N(static_cast<long long>(contacts.size())) + " " +
                                  T(qv::tr("kayıt")) + ", " + N(with_email) + " " + T(qv::tr("e-posta")),
                              "green");
    // Reloads the third page so that the new list can be chosen there.
    load_imports();
}

void EmailDatasetModal::save_and_close() {
    // A file on the import page is not a saved source. It has to be imported first and then chosen
    // from the earlier imports.
    if (source == "import") {
        info(this, T(qv::tr("Bilgi")), T(qv::tr("Dosyayı önce aktarın, sonra 'Önceki İçe Aktarımlar'dan seçin.")));
        return;
    }
    const bool imported = source == "imported";
    // The id comes from whichever combo belongs to the source. Placeholder items have no data and
    // lead to the warning.
    const QVariant id = (imported ? import_combo : session_combo)->currentData();
    if (!id.isValid()) {
        warn(this, T(qv::tr("Uyarı")), T(imported ? qv::tr("Bir içe aktarım seçin.") : qv::tr("Bir oturum seçin.")));
        return;
    }
    // The callback gets the source type and the id, and the last two arguments are always 0.
    if (callback_) callback_(imported ? "imported" : "scraper", id.toLongLong(), 0, 0);
    close();
}

}  // namespace qv::email_dataset
