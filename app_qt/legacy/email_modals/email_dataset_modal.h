#pragma once
// The earlier-generation e-mail data-set dialog: choose a scraping session or an imported contact list
// as recipients, or import a new list from a file with a column mapping.
#include "app_qt/legacy/dataset_source_modal.h"

namespace qv::legacy {

class EmailDatasetModal : public DatasetSourceModal {
    Q_OBJECT
public:
    explicit EmailDatasetModal(QWidget* parent, SaveCallback on_save_callback = {});

    void load_sessions();
    void on_session_select() override;
    void load_imported_datasets();
    void on_imported_select() override;
    void pick_file() override;
    // Reads `path` as pick_file does after the chooser.
    void read_chosen_file(const QString& path);
    void build_mapping_ui();
    void do_import() override;

protected:
    QString import_first_note() const override;
};

}  // namespace qv::legacy
