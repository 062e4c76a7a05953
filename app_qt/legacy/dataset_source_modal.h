#pragma once
// What the earlier-generation data-set dialogs share: three sources (a scraping session, a file to import,
// an earlier import) behind a segmented button, the column mapping of an imported file and the hand-over
// of the chosen source. Each dialog keeps its own texts, counts and extras.
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app/file_importer/file_importer.h"
#include "app_qt/legacy/base_modal.h"

namespace qv::legacy {

class DatasetSourceModal : public DarkModal {
    Q_OBJECT
public:
    // (source "scraper" or "imported", its id, base delay, random delay); the delays are always 0: they
    // belong to the opener's main screen.
    using SaveCallback = std::function<void(const QString& source, std::int64_t id, int base_delay, int random_delay)>;

    // "scraper", "import" or "imported".
    virtual void set_source(const QString& kind);
    QString source() const { return source_; }

    virtual void on_session_select() = 0;
    virtual void on_imported_select() = 0;
    virtual void pick_file() = 0;
    virtual void do_import() = 0;
    // Hands the chosen session or earlier import to the opener and closes; a file still to be imported
    // gets a note instead.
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

protected:
    DatasetSourceModal(QWidget* parent, const QString& title, SaveCallback on_save_callback);

    // The three source buttons in `row` under `band`, in `style`, each growing by `stretch`.
    void add_segments(QWidget* band, QHBoxLayout* row, const QString& style, int stretch);
    // The session menu with its info line; returns the card's inner frame.
    QWidget* add_sessions_panel(QWidget* page, const QString& title);
    // The file chooser (of `pick_width`), its file line, the result line and the hidden import button.
    QWidget* add_import_panel(QWidget* page, int pick_width);
    // The earlier-import menu with its info line; returns the card's inner frame.
    QWidget* add_imported_panel(QWidget* page);
    // The note on delays over "save and close" and "cancel"; returns the note.
    QLabel* add_footer(QWidget* page);

    // Reads `path` into the table; on a read error it says so and gives nothing.
    std::optional<file_importer::Table> read_table(const QString& path);
    // Keeps `table` as the file to import from `path`.
    void take_table(file_importer::Table table, const QString& path);

    struct MappingLook {
        QString title;
        QString hint;        // a line under the title; none when empty
        bool roomy = false;  // wider names and taller menus
    };
    // The mapping of the kept file's columns to the system's variables, placed over the import button.
    void build_mapping(const MappingLook& look);
    // Each variable mapped to a column.
    Json chosen_mapping() const;
    // How many contacts have a non-blank text under `key`.
    static std::int64_t count_filled(const std::vector<Json>& contacts, const std::string& key);
    // Stores the contacts as a list named after the file; on failure it says so and gives false.
    bool save_contacts(const Json& mapping, const std::vector<Json>& contacts);
    // The read file's contacts under the mapping; none, with the reason shown, when they cannot be made.
    std::optional<std::vector<Json>> mapped_contacts(const Json& mapping);

    // Why save_and_close waits while the chosen source is a file still to be imported.
    virtual QString import_first_note() const = 0;

    file_importer::Table table_;
    QString path_;

private:
    QWidget* source_panel(QWidget* page, const QString& title, std::string_view icon, QWidget** holder);

    QWidget* import_inner_ = nullptr;
    SaveCallback callback_;
    QString source_ = QStringLiteral("scraper");
};

}  // namespace qv::legacy
