#pragma once
// "Veri Seti Düzenle": where the WhatsApp tab takes its recipients from (a scraping session, a contact file
// imported now with a column mapping, or an earlier import), the two recipient filters, a quick analysis of
// the chosen source with one chip per skip reason, and deleting earlier imports.
//
// The page's loaded source changes only through "Kaydet ve Kapat": an import preselects the new list in
// this dialog alone, so closing with "Kapat" leaves the page's source, rows and preparation as they were.
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/pages/whatsapp_page/widgets.h"

class QComboBox;
class QSpinBox;

namespace qv::ui_kit {
class FlowLayout;
class Segmented;
class SwitchButton;
class VButton;
}  // namespace qv::ui_kit

namespace qv::whatsapp_page {

class WhatsAppPage;

// A recipient source: ("scraper", session id) or ("imported", list id).
using SourceRef = std::pair<std::string, std::int64_t>;

class DatasetModal : public Modal {
    Q_OBJECT
public:
    explicit DatasetModal(WhatsAppPage& page);

    // Shows the panel of a source kind: "scraper", "file" or "imported".
    void seg(const QString& key);
    // Reloads both lists on a background thread.
    void load_lists();
    // The count line of the selected entry of a list.
    void info(QComboBox* combo, QLabel* label);
    // The chosen source of the panel shown; none for a placeholder entry or the file panel.
    std::optional<SourceRef> selected() const;
    void pick();
    void import();
    void delete_ds();
    // Stores both filters; false (after an error box) when a write failed.
    bool store_opts();
    void analyze();
    void show_chips(const Json& summary);
    // "Kaydet ve Kapat".
    void save();

    // The mapping as the combos give it: variable -> header, or null.
    Json mapping() const;
    // The source the lists select: the import made here, else the page's source.
    std::optional<SourceRef> preselected() const;

    WhatsAppPage& page;
    std::string file_path;
    std::vector<std::string> headers;
    std::size_t file_rows = 0;

    ui_kit::Segmented* segment = nullptr;
    QWidget* panel_scraper = nullptr;
    QWidget* panel_file = nullptr;
    QWidget* panel_imported = nullptr;
    QComboBox* session_combo = nullptr;
    QLabel* session_info = nullptr;
    QComboBox* import_combo = nullptr;
    QLabel* import_info = nullptr;
    QLabel* file_label = nullptr;
    QLabel* import_status = nullptr;
    ui_kit::VButton* pick_btn = nullptr;
    ui_kit::VButton* import_btn = nullptr;
    ui_kit::VButton* delete_btn = nullptr;
    ui_kit::SwitchButton* mobile_switch = nullptr;
    QSpinBox* recent_days = nullptr;
    ui_kit::VButton* analyze_btn = nullptr;
    QWidget* chip_box = nullptr;
    ui_kit::FlowLayout* chips = nullptr;
    // Variable key -> its combo box.
    std::map<std::string, QComboBox*> mapping_combos;
    // True while a list load runs (tests wait on it).
    bool loading() const { return loads_pending_ > 0; }

private:
    void fill_list(QComboBox* combo, const std::vector<Json>& items, const QString& empty_text,
                   const std::string& type);
    QString current_kind() const;

    std::optional<SourceRef> imported_here_;
    std::uint64_t load_generation_ = 0;
    int loads_pending_ = 0;
};

}  // namespace qv::whatsapp_page
