#include "app_qt/legacy/email_modals/email_dataset_modal.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app/db_manager/contacts.h"
#include "app/db_manager/reads.h"
#include "app/db_manager/sessions.h"
#include "app/icons.h"
#include "app_qt/core/dialogs.h"
#include "app_qt/core/qtext.h"
#include "app_qt/legacy/menu_labels.h"
#include "app_qt/legacy/modal_text.h"
#include "app_qt/legacy/theme.h"

namespace qv::legacy {

namespace fi = qv::file_importer;
namespace db = qv::db_manager;

namespace {

}  // namespace

EmailDatasetModal::EmailDatasetModal(QWidget* parent, SaveCallback on_save_callback)
    : DarkModal(parent, T(qv::tr("E-posta Veri Seti")), 750, 720), callback_(std::move(on_save_callback)) {
    QWidget* page = scrollable_body();
    auto* column = static_cast<QVBoxLayout*>(page->layout());

    auto* head = new QWidget(page);
    set_fill(head, color("bg_dark"));
    auto* head_column = new QVBoxLayout(head);
    head_column->setContentsMargins(16, 16, 16, 0);
    head_column->addWidget(label(head, E("database") + QStringLiteral("  ") + T(qv::tr("E-posta Veri Seti")), true, false, 14));
    head_column->addWidget(
        label(head, T(qv::tr("E-posta göndermek için veri kaynağı seçin veya dosyadan içe aktarın.")), false, true, 9));
    // The segmented button.
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    auto segment = [&](const QString& text, const char* kind) {
        auto* btn = new QPushButton(text, head);
        btn->setCheckable(true);
        btn->setFixedHeight(32);
        btn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 0; padding: 0 14px; }"
                                          "QPushButton:checked { background: %3; color: %4; }"
                                          "QPushButton:checked:hover { background: %5; }")
                               .arg(color("bg_light"), color("text_white"), color("accent"),
                                    adapt(QStringLiteral("#0b1120")), color("accent_hover")));
        connect(btn, &QPushButton::clicked, this, [this, kind] { set_source(QString::fromLatin1(kind)); });
        segments->addWidget(btn);
        return btn;
    };
    segment_scraper = segment(T(qv::tr("Oturum Verileri")), "scraper");
    segment_import = segment(T(qv::tr("Dosya Aktar")), "import");
    segment_imported = segment(T(qv::tr("Önceki İçe Aktarımlar")), "imported");
    segments->addStretch(1);
    head_column->addSpacing(10);
    head_column->addLayout(segments);
    column->addWidget(head);

    // Each panel holds its card; only the chosen one is shown.
    auto panel = [&](const QString& title, std::string_view icon) {
        auto* holder = new QWidget(page);
        set_fill(holder, color("bg_dark"));
        auto* holder_column = new QVBoxLayout(holder);
        holder_column->setContentsMargins(0, 0, 0, 0);
        holder_column->setSpacing(0);
        QWidget* inner = card_inner(card(holder, title, icon));
        column->addWidget(holder);
        return std::pair{holder, inner};
    };
    auto [sessions_holder, sessions_inner] = panel(T(qv::tr("Oturum Seç (e-posta olan kayıtlar)")), "database");
    sessions_panel = sessions_holder;
    session_menu = option_menu(sessions_inner);
    session_menu->addItem(T(qv::tr("-- Oturum seçin --")));
    connect(session_menu, &QComboBox::activated, this, [this] { on_session_select(); });
    session_info = label(sessions_inner, {}, false, true);
    sessions_inner->layout()->addWidget(session_menu);
    sessions_inner->layout()->addWidget(session_info);

    auto [import_holder, import_inner] = panel(T(qv::tr("Dosya Aktar (.xlsx, .csv, .txt)")), "upload");
    import_panel = import_holder;
    import_inner_ = import_inner;
    auto* file_row = new QHBoxLayout;
    file_row->addWidget(accent_btn(import_inner, E("folder") + QStringLiteral(" ") + T(qv::tr("Dosya Seç")),
                                   [this] { pick_file(); }, WidgetOptions::sized(150)));
    file_label = label(import_inner, T(qv::tr("Dosya seçilmedi")), false, true);
    file_row->addWidget(file_label, 1);
    static_cast<QVBoxLayout*>(import_inner->layout())->addLayout(file_row);
    result_label = status_line(import_inner);
    import_inner->layout()->addWidget(result_label);
    import_btn = accent_btn(import_inner, E("download") + QStringLiteral(" ") + T(qv::tr("İçeri Aktar")), [this] { do_import(); });
    import_btn->hide();
    import_inner->layout()->addWidget(import_btn);

    auto [imported_holder, imported_inner] = panel(T(qv::tr("Önceki İçe Aktarımlar")), "list");
    imported_panel = imported_holder;
    imported_menu = option_menu(imported_inner);
    imported_menu->addItem(T(qv::tr("-- İçe aktarım seçin --")));
    connect(imported_menu, &QComboBox::activated, this, [this] { on_imported_select(); });
    imported_info = label(imported_inner, {}, false, true);
    imported_inner->layout()->addWidget(imported_menu);
    imported_inner->layout()->addWidget(imported_info);

    auto* foot = new QWidget(page);
    set_fill(foot, color("bg_dark"));
    auto* foot_column = new QVBoxLayout(foot);
    foot_column->setContentsMargins(16, 12, 16, 0);
    QLabel* note = label(foot,
                         E("info") + QStringLiteral("  ") +
                             T(qv::tr("Gönderim gecikme ayarları artık ana ekranda (sol panel). Oradan ayarlayabilirsiniz.")),
                         false, true, 9);
    QFont italic = note->font();
    italic.setItalic(true);
    note->setFont(italic);
    note->setWordWrap(true);
    foot_column->addWidget(note);
    auto* buttons = new QHBoxLayout;
    save_btn = accent_btn(foot, E("check") + QStringLiteral("  ") + T(qv::tr("Kaydet ve Kapat")), [this] { save_and_close(); });
    cancel_btn = ghost_btn(foot, T(qv::tr("İptal")), [this] { close_modal(); }, WidgetOptions::sized(100));
    buttons->addWidget(save_btn, 1);
    buttons->addWidget(cancel_btn);
    foot_column->addLayout(buttons);
    column->addWidget(foot);
    column->addStretch(1);

    set_source(QStringLiteral("scraper"));
    load_sessions();
    load_imported_datasets();
}

void EmailDatasetModal::set_source(const QString& kind) {
    source_ = kind;
    segment_scraper->setChecked(kind == QLatin1String("scraper"));
    segment_import->setChecked(kind == QLatin1String("import"));
    segment_imported->setChecked(kind == QLatin1String("imported"));
    sessions_panel->setVisible(kind == QLatin1String("scraper"));
    import_panel->setVisible(kind == QLatin1String("import"));
    imported_panel->setVisible(kind == QLatin1String("imported"));
}

void EmailDatasetModal::load_sessions() {
    std::vector<std::pair<QString, std::int64_t>> rows;
    try {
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
    if (!rows.empty()) on_session_select();
}

void EmailDatasetModal::on_session_select() {
    const std::optional<std::int64_t> id = chosen_id(session_menu);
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
    imported_info->clear();
}

void EmailDatasetModal::on_imported_select() {
    const std::optional<std::int64_t> id = chosen_id(imported_menu);
    if (!id) return;
    try {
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
    if (!path || path->isEmpty()) return;
    read_chosen_file(*path);
}

void EmailDatasetModal::read_chosen_file(const QString& path) {
    file_label->setText(QFileInfo(path).fileName());
    file_label->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("success"), fill_of(file_label)));
    show_status(result_label, T(qv::tr("Dosya okunuyor...")), "text_light");
    repaint();
    // The data of an earlier file stays when this one gives none; the file line names it again.
    auto keep_earlier = [this] {
        if (!path_.isEmpty()) file_label->setText(QFileInfo(path_).fileName());
    };
    fi::Table table;
    try {
        table = fi::read_file(path.toStdString());
    } catch (const std::exception& error) {
        show_status(result_label, T(qv::tr("Hata:")) + QStringLiteral(" ") + QString::fromUtf8(error.what()), "danger");
        keep_earlier();
        return;
    }
    if (table.headers.empty()) {
        show_status(result_label, T(qv::tr("Dosya boş.")), "warning");
        keep_earlier();
        return;
    }
    headers_ = std::move(table.headers);
    rows_ = std::move(table.rows);
    path_ = path;
    show_status(result_label,
                N(static_cast<std::int64_t>(headers_.size())) + QStringLiteral(" ") + T(qv::tr("sütun")) + QStringLiteral(", ") +
                    N(static_cast<std::int64_t>(rows_.size())) + QStringLiteral(" ") + T(qv::tr("satır")),
                "success");
    build_mapping_ui();
}

void EmailDatasetModal::build_mapping_ui() {
    delete mapping_area;
    mapping_menus.clear();
    mapping_area = new QWidget(import_inner_);
    mapping_area->setProperty("qv_legacy_fill", color("bg_medium"));
    auto* grid = new QGridLayout(mapping_area);
    grid->setContentsMargins(0, 6, 0, 6);
    QLabel* title = label(mapping_area, T(qv::tr("Değişken Atama")), true);
    title->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("accent"), color("bg_medium")));
    grid->addWidget(title, 0, 0, 1, 3);
    const Json guess = fi::auto_detect_mapping(headers_);
    int row = 1;
    for (const fi::SystemVar& var : fi::system_vars()) {
        grid->addWidget(label(mapping_area, QString::fromStdString(var.label)), row, 0);
        grid->addWidget(label(mapping_area, QStringLiteral("  ->  "), false, true), row, 1);
        QComboBox* menu = option_menu(mapping_area);
        menu->addItem(T(qv::tr("-- Yok --")));
        for (const std::string& header : headers_) menu->addItem(QString::fromStdString(header), QString::fromStdString(header));
        if (guess.contains(var.key) && guess[var.key].is_string()) {
            const int at = menu->findData(QString::fromStdString(guess[var.key].get<std::string>()));
            if (at >= 0) menu->setCurrentIndex(at);
        }
        grid->addWidget(menu, row, 2);
        mapping_menus[var.key] = menu;
        ++row;
    }
    auto* column = static_cast<QVBoxLayout*>(import_inner_->layout());
    column->insertWidget(column->indexOf(import_btn), mapping_area);
    import_btn->show();
}

void EmailDatasetModal::do_import() {
    if (headers_.empty() || rows_.empty()) return;
    Json mapping = Json::object();
    for (const fi::SystemVar& var : fi::system_vars()) {
        const auto it = mapping_menus.find(var.key);
        // Item data holds the header itself; "-- Yok --" has none.
        if (it != mapping_menus.end() && it->second->currentData().isValid())
            mapping[var.key] = it->second->currentData().toString().toStdString();
    }
    if (!mapping.contains("email")) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("E-posta değişkenini bir sütuna atamanız gerekiyor.")));
        return;
    }
    const std::vector<Json> contacts = fi::apply_mapping(headers_, rows_, mapping);
    std::int64_t emails = 0;
    for (const Json& contact : contacts) {
        if (contact.contains("email") && contact["email"].is_string() && !qv::pytext::strip(contact["email"].get<std::string>()).empty())
            ++emails;
    }
    const QString name = QFileInfo(path_).completeBaseName();
    try {
        fi::save_contact_list(name.toStdString(), path_.toStdString(), mapping, contacts);
    } catch (const std::exception& error) {
        show_status(result_label, T(qv::tr("Hata:")) + QStringLiteral(" ") + QString::fromUtf8(error.what()), "danger");
        return;
    }
    show_status(result_label,
                T(qv::tr("Başarılı!")) + QStringLiteral(" ") + N(static_cast<std::int64_t>(contacts.size())) + QStringLiteral(" ") +
                    T(qv::tr("kayıt")) + QStringLiteral(", ") + N(emails) + QStringLiteral(" ") + T(qv::tr("e-posta")),
                "success");
    load_imported_datasets();
}

void EmailDatasetModal::save_and_close() {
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
        ui_kit::info(this, T(qv::tr("Bilgi")), T(qv::tr("Dosyayı önce aktarın, sonra 'Önceki İçe Aktarımlar'dan seçin.")));
        return;
    }
    close_modal();
}

}  // namespace qv::legacy
