#pragma once
// The earlier-generation e-mail data-set dialog: choose a scraping session or an imported contact list
// as recipients, or import a new list from a file with a column mapping.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/file_importer/file_importer.h"
#include "app_qt/legacy/base_modal.h"

namespace qv::legacy {

class EmailDatasetModal : public DarkModal {
    Q_OBJECT
public:
    // (source "scraper" or "imported", its id, delay base, delay spread); the delays are always 0.
    using SaveCallback = std::function<void(const QString& source, std::int64_t id, int delay_base, int delay_random)>;
    explicit EmailDatasetModal(QWidget* parent, SaveCallback on_save_callback = {});

    // "scraper", "import" or "imported".
    void set_source(const QString& kind);
    QString source() const { return source_; }

    void load_sessions();
    void on_session_select();
    void load_imported_datasets();
    void on_imported_select();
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
    QLabel* file_label = nullptr;
    QLabel* result_label = nullptr;
    QWidget* mapping_area = nullptr;
    std::map<std::string, QComboBox*> mapping_menus;
    QPushButton* import_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

private:
    QWidget* import_inner_ = nullptr;
    SaveCallback callback_;
    QString source_ = QStringLiteral("scraper");
    std::vector<std::string> headers_;
    std::vector<file_importer::Row> rows_;
    QString path_;
};

}  // namespace qv::legacy
