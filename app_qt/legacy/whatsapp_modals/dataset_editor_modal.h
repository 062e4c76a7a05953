#pragma once
// The earlier-generation WhatsApp data-set editor: choose a scraping session or an imported contact list
// as recipients, import a new list from a file with a column mapping, or delete an earlier import.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/file_importer/file_importer.h"
#include "app_qt/legacy/base_modal.h"

namespace qv::legacy {

class DatasetEditorModal : public DarkModal {
    Q_OBJECT
public:
    // (source "scraper" or "imported", its id, base delay, random delay); the delays are always 0: they
    // belong to the opener's main screen.
    using SaveCallback = std::function<void(const QString& source, std::int64_t id, int base_delay, int random_delay)>;
    explicit DatasetEditorModal(QWidget* parent, SaveCallback on_save_callback = {});

    // "scraper", "import" or "imported".
    void set_source(const QString& kind);
    QString source() const { return source_; }

    void load_sessions();
    void on_session_select();
    void load_imported_datasets();
    void on_imported_select();
    void delete_imported();
    void pick_file();
    // Reads `path` as pick_file does after the chooser.
    void read_chosen_file(const QString& path);
    void build_mapping_ui();
    void do_import();
    void save_and_close();

    QPushButton* segment_scraper = nullptr;
    QPushButton* segment_import = nullptr;
    QPushButton* segment_imported = nullptr;
    QWidget* sessions_panel = nullptr;
    QWidget* import_panel = nullptr;
    QWidget* imported_panel = nullptr;
    QComboBox* session_menu = nullptr;
    QLabel* session_info = nullptr;
    QComboBox* imported_menu = nullptr;
    QLabel* imported_info = nullptr;
    QPushButton* delete_btn = nullptr;
    QLabel* file_label = nullptr;
    QLabel* result_label = nullptr;
    QWidget* mapping_area = nullptr;
    std::map<std::string, QComboBox*> mapping_menus;
    QPushButton* import_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

private:
    void show_file_name(const QString& path);

    QWidget* import_inner_ = nullptr;
    SaveCallback callback_;
    QString source_ = QStringLiteral("scraper");
    std::vector<std::string> headers_;
    std::vector<file_importer::Row> rows_;
    QString path_;
};

}  // namespace qv::legacy
