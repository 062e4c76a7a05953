#include "app_qt/legacy/whatsapp_modals/dataset_editor_modal.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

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

// "<name>  (<count> kayıt, <phones> tel)"
QString counted(const std::string& name, std::int64_t count, std::int64_t phones) {
    return QString::fromStdString(name) + QStringLiteral("  ") +
           T(qv::tr("({cnt} kayıt, {ph} tel)")).replace(QStringLiteral("{cnt}"), N(count)).replace(QStringLiteral("{ph}"), N(phones));
}

}  // namespace

DatasetEditorModal::DatasetEditorModal(QWidget* parent, SaveCallback on_save_callback)
    : DarkModal(parent, T(qv::tr("Veri Seti Düzenle")), 750, 720), callback_(std::move(on_save_callback)) {
    QWidget* page = scrollable_body();
    auto* column = static_cast<QVBoxLayout*>(page->layout());

    auto* head = new QWidget(page);
    set_fill(head, color("bg_dark"));
    auto* head_column = new QVBoxLayout(head);
    head_column->setContentsMargins(16, 16, 16, 0);
    head_column->addWidget(label(head, E("database") + QStringLiteral("  ") + T(qv::tr("Veri Seti Düzenle")), true, false, 14));
    head_column->addWidget(label(
        head, T(qv::tr("Oturum verilerini seçin veya dosyadan içeri aktarın. Gecikme ayarlarını yapın.")), false, true, 10));
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    auto segment = [&](const QString& text, const char* kind) {
        auto* btn = new QPushButton(text, head);
        btn->setCheckable(true);
        btn->setFixedHeight(32);
        btn->setFont(outfit(11));
        btn->setCursor(Qt::PointingHandCursor);
        btn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 0; padding: 0 14px; }"
                                          "QPushButton:hover { background: %3; }"
                                          "QPushButton:checked { background: %4; }"
                                          "QPushButton:checked:hover { background: %5; }"
                                          "QPushButton:disabled { color: %6; }")
                               .arg(color("bg_light"), color("text_white"), color("border"), color("accent"),
                                    color("accent_hover"), color("text_light")));
        connect(btn, &QPushButton::clicked, this, [this, kind] { set_source(QString::fromLatin1(kind)); });
        segments->addWidget(btn, 1);
        return btn;
    };
    segment_scraper = segment(T(qv::tr("Oturum Verileri")), "scraper");
    segment_import = segment(T(qv::tr("Dosya Aktar")), "import");
    segment_imported = segment(T(qv::tr("Önceki İçe Aktarımlar")), "imported");
    head_column->addSpacing(10);
    head_column->addLayout(segments);
    column->addWidget(head);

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

    auto [sessions_holder, sessions_inner] = panel(T(qv::tr("Oturum Seç")), "database");
    sessions_panel = sessions_holder;
    session_menu = option_menu(sessions_inner);
    session_menu->addItem(T(qv::tr("-- Oturum seçin --")));
    connect(session_menu, &QComboBox::activated, this, [this] { on_session_select(); });
    session_info = label(sessions_inner, {}, false, true);
    session_info->setWordWrap(true);
    sessions_inner->layout()->addWidget(session_menu);
    sessions_inner->layout()->addWidget(session_info);
    auto* session_buttons = new QHBoxLayout;
    session_buttons->addStretch(1);
    session_buttons->addWidget(ghost_btn(sessions_inner, E("refresh") + QStringLiteral(" ") + T(qv::tr("Yenile")),
                                         [this] { load_sessions(); }, WidgetOptions::sized(100)));
    static_cast<QVBoxLayout*>(sessions_inner->layout())->addLayout(session_buttons);

    auto [import_holder, import_inner] = panel(T(qv::tr("Dosya Aktar (.xlsx, .csv, .txt)")), "upload");
    import_panel = import_holder;
    import_inner_ = import_inner;
    auto* file_row = new QHBoxLayout;
    file_row->addWidget(accent_btn(import_inner, E("folder") + QStringLiteral(" ") + T(qv::tr("Dosya Seç")),
                                   [this] { pick_file(); }, WidgetOptions::sized(140)));
    file_label = label(import_inner, T(qv::tr("Dosya seçilmedi")), false, true);
    file_row->addWidget(file_label, 1);
    static_cast<QVBoxLayout*>(import_inner->layout())->addLayout(file_row);
    result_label = status_line(import_inner);
    result_label->setMaximumWidth(650);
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
    imported_info->setWordWrap(true);
    imported_inner->layout()->addWidget(imported_menu);
    imported_inner->layout()->addWidget(imported_info);
    auto* imported_buttons = new QHBoxLayout;
    imported_buttons->addWidget(ghost_btn(imported_inner, E("refresh") + QStringLiteral(" ") + T(qv::tr("Yenile")),
                                          [this] { load_imported_datasets(); }, WidgetOptions::sized(100)));
    imported_buttons->addStretch(1);
    delete_btn = danger_btn(imported_inner, E("delete") + QStringLiteral(" ") + T(qv::tr("Sil")), [this] { delete_imported(); },
                            WidgetOptions::sized(80));
    imported_buttons->addWidget(delete_btn);
    static_cast<QVBoxLayout*>(imported_inner->layout())->addLayout(imported_buttons);

    auto* foot = new QWidget(page);
    set_fill(foot, color("bg_dark"));
    auto* foot_column = new QVBoxLayout(foot);
    foot_column->setContentsMargins(16, 12, 16, 0);
    QLabel* note = label(foot,
                         E("info") + QStringLiteral("  ") +
                             T(qv::tr("Gönderim gecikme ayarları artık ana ekranda (sol panel). Oradan ayarlayabilirsiniz.")),
                         false, true, 9);
    note->setFont(outfit(9, false, true));
    note->setWordWrap(true);
    note->setMaximumWidth(680);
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

void DatasetEditorModal::set_source(const QString& kind) {
    source_ = kind == QLatin1String("scraper") || kind == QLatin1String("import") ? kind : QStringLiteral("imported");
    segment_scraper->setChecked(source_ == QLatin1String("scraper"));
    segment_import->setChecked(source_ == QLatin1String("import"));
    segment_imported->setChecked(source_ == QLatin1String("imported"));
    sessions_panel->setVisible(source_ == QLatin1String("scraper"));
    import_panel->setVisible(source_ == QLatin1String("import"));
    imported_panel->setVisible(source_ == QLatin1String("imported"));
}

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
    on_session_select();
}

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
    if (!path || path->isEmpty()) return;
    read_chosen_file(*path);
}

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
    repaint();
    // A file that gives nothing leaves the earlier one in use, and the file line names it again.
    fi::Table table;
    try {
        table = fi::read_file(path.toStdString());
    } catch (const std::exception& error) {
        show_status(result_label, T(qv::tr("Hata:")) + QStringLiteral(" ") + QString::fromUtf8(error.what()), "danger");
        show_file_name(path_);
        return;
    }
    if (table.headers.empty() || table.rows.empty()) {
        show_status(result_label, T(qv::tr("Dosya boş veya okunamadı.")), "warning");
        show_file_name(path_);
        return;
    }
    headers_ = std::move(table.headers);
    rows_ = std::move(table.rows);
    path_ = path;
    show_status(result_label,
                T(qv::tr("{n} sütun, {m} satır bulundu."))
                    .replace(QStringLiteral("{n}"), N(static_cast<std::int64_t>(headers_.size())))
                    .replace(QStringLiteral("{m}"), N(static_cast<std::int64_t>(rows_.size()))),
                "success");
    build_mapping_ui();
}

void DatasetEditorModal::build_mapping_ui() {
    delete mapping_area;
    mapping_menus.clear();
    mapping_area = new QWidget(import_inner_);
    mapping_area->setProperty("qv_legacy_fill", color("bg_medium"));
    auto* grid = new QGridLayout(mapping_area);
    grid->setContentsMargins(0, 6, 0, 6);
    QLabel* title = label(mapping_area, T(qv::tr("Sütun -> Değişken Eşleştirme")), true);
    title->setStyleSheet(QStringLiteral("color: %1; background: %2;").arg(color("accent"), color("bg_medium")));
    grid->addWidget(title, 0, 0, 1, 3);
    QLabel* hint = label(mapping_area,
                         T(qv::tr("Dosyadaki sütunları hangi değişkene eşlemek istediğini seç. Telefon zorunludur. Diğer "
                                  "sütunlar mesaj şablonunda {degisken_adi} olarak kullanılabilir.")),
                         false, true, 9);
    hint->setWordWrap(true);
    hint->setMaximumWidth(680);
    grid->addWidget(hint, 1, 0, 1, 3);
    const Json guess = fi::auto_detect_mapping(headers_);
    int row = 2;
    for (const fi::SystemVar& var : fi::system_vars()) {
        QLabel* name = label(mapping_area, QString::fromStdString(var.label));
        name->setMinimumWidth(name->fontMetrics().averageCharWidth() * 22);
        grid->addWidget(name, row, 0);
        grid->addWidget(label(mapping_area, QStringLiteral("  ->  "), false, true), row, 1);
        QComboBox* menu = option_menu(mapping_area);
        menu->setFixedHeight(28);
        menu->setMinimumWidth(200);
        menu->addItem(T(qv::tr("-- Yok --")));
        // Item data holds the header itself, so a header that reads "-- Yok --" still maps.
        for (const std::string& header : headers_) menu->addItem(QString::fromStdString(header), QString::fromStdString(header));
        if (guess.contains(var.key) && guess[var.key].is_string()) {
            const int at = menu->findData(QString::fromStdString(guess[var.key].get<std::string>()));
            if (at >= 0) menu->setCurrentIndex(at);
        }
        grid->addWidget(menu, row, 2);
        mapping_menus[var.key] = menu;
        ++row;
    }
    grid->setColumnStretch(2, 1);
    auto* column = static_cast<QVBoxLayout*>(import_inner_->layout());
    column->insertWidget(column->indexOf(import_btn), mapping_area);
    import_btn->show();
}

void DatasetEditorModal::do_import() {
    if (headers_.empty() || rows_.empty()) {
        ui_kit::warn(this, T(qv::tr("Uyarı")), T(qv::tr("Öncelikle bir dosya seçin.")));
        return;
    }
    Json mapping = Json::object();
    for (const fi::SystemVar& var : fi::system_vars()) {
        const auto it = mapping_menus.find(var.key);
        if (it != mapping_menus.end() && it->second->currentData().isValid())
            mapping[var.key] = it->second->currentData().toString().toStdString();
    }
    if (!mapping.contains("telefon")) {
        ui_kit::warn(this, T(qv::tr("Uyarı")),
                     T(qv::tr("Telefon değişkenini bir sütuna atamanız gerekiyor.\nTelefon numarası olmadan mesaj gönderilemez.")));
        return;
    }
    show_status(result_label, T(qv::tr("Aktarılıyor...")), "text_light");
    repaint();
    const std::vector<Json> contacts = fi::apply_mapping(headers_, rows_, mapping);
    std::int64_t phones = 0;
    for (const Json& contact : contacts) {
        if (contact.contains("telefon") && contact["telefon"].is_string() &&
            !qv::pytext::strip(contact["telefon"].get<std::string>()).empty())
            ++phones;
    }
    try {
        fi::save_contact_list(QFileInfo(path_).completeBaseName().toStdString(), path_.toStdString(), mapping, contacts);
    } catch (const std::exception& error) {
        show_status(result_label, T(qv::tr("Hata:")) + QStringLiteral(" ") + QString::fromUtf8(error.what()), "danger");
        return;
    }
    show_status(result_label,
                T(qv::tr("Başarılı! {n} kayıt aktarıldı. {p} telefon numarası mevcut."))
                    .replace(QStringLiteral("{n}"), N(static_cast<std::int64_t>(contacts.size())))
                    .replace(QStringLiteral("{p}"), N(phones)),
                "success");
    load_imported_datasets();
}

void DatasetEditorModal::save_and_close() {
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
        ui_kit::info(this, T(qv::tr("Bilgi")),
                     T(qv::tr("Dosyayı önce 'İçeri Aktar' butonuyla aktarın,\nsonra 'Önceki İçe Aktarımlar' sekmesinden seçin.")));
        return;
    }
    close_modal();
}

}  // namespace qv::legacy
