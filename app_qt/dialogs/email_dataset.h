#pragma once
// The e-mail data-set dialog: choose a scraping session's records with an e-mail or an imported contact
// list, or import a new list from a spreadsheet, CSV or text file with a column mapping.
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/file_importer/file_importer.h"
#include "app_qt/core/modal.h"

class QComboBox;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace qv::ui_kit {
class Segmented;
class VButton;
}  // namespace qv::ui_kit

namespace qv::email_smtp {
class StatusLabel;
}

namespace qv::email_dataset {

class EmailDatasetModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    // (source type "scraper" or "imported", source id, 0, 0)
    using Callback = std::function<void(const std::string&, std::int64_t, int, int)>;
    EmailDatasetModal(QWidget* parent, Callback on_save_callback = {});

    void set_source(const QString& key);
    void load_sessions();
    void load_imports();
    void load_file(const QString& path);
    void import_file();
    void save_and_close();

    QString source = "scraper";
    ui_kit::Segmented* source_choice = nullptr;
    QStackedWidget* pages = nullptr;
    QComboBox* session_combo = nullptr;
    QLabel* session_info = nullptr;
    QComboBox* import_combo = nullptr;
    QLabel* import_info = nullptr;
    email_smtp::StatusLabel* file_label = nullptr;
    email_smtp::StatusLabel* import_result = nullptr;
    ui_kit::VButton* pick_btn = nullptr;
    ui_kit::VButton* import_btn = nullptr;
    QPushButton* save_btn = nullptr;
    QWidget* mapping_area = nullptr;
    // System field key -> its drop-down.
    std::map<std::string, QComboBox*> mapping_combos;
    // What a file's import may hold; tests give less.
    file_importer::ImportLimits import_limits;

private:
    void pick_file();
    void build_mapping();
    void load_session_details();

    Callback callback_;
    QVBoxLayout* import_layout_ = nullptr;
    std::map<std::int64_t, std::int64_t> row_counts_;
    file_importer::Table table_;
    QString path_;
};

}  // namespace qv::email_dataset
