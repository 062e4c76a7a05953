#pragma once
// The earlier-generation WhatsApp data-set editor: choose a scraping session or an imported contact list
// as recipients, import a new list from a file with a column mapping, or delete an earlier import.
#include <QPushButton>

#include "app_qt/legacy/dataset_source_modal.h"

namespace qv::legacy {

class DatasetEditorModal : public DatasetSourceModal {
    Q_OBJECT
public:
    explicit DatasetEditorModal(QWidget* parent, SaveCallback on_save_callback = {});

    // Anything but "scraper" or "import" counts as "imported".
    void set_source(const QString& kind) override;

    void load_sessions();
    void on_session_select() override;
    void load_imported_datasets();
    void on_imported_select() override;
    void delete_imported();
    void pick_file() override;
    // Reads `path` as pick_file does after the chooser.
    void read_chosen_file(const QString& path);
    void build_mapping_ui();
    void do_import() override;

    QPushButton* delete_btn = nullptr;

protected:
    QString import_first_note() const override;

private:
    void show_file_name(const QString& path);
};

}  // namespace qv::legacy
