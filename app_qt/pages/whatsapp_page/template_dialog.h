#pragma once
// "Şablon & Parametre Eşleme": how the campaign message is built. Either an approved template, whose
// numbered placeholders are filled per recipient from the recipient's fields and whose media header gets a
// picture, video or document, or a free text for numbers inside the 24-hour window.
//
// The dialog works on copies of the page's choice; only "Kaydet ve Kapat" writes the page's mode, template,
// mapping, header media and free text, stores the selection and prepares the recipients again. Gateway
// calls and the thumbnail download run on workers whose results are dropped once the dialog is gone.
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/pages/whatsapp_page/widgets.h"

class QComboBox;
class QFrame;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace qv::ui_kit {
class FlowLayout;
class KitTable;
class PillLabel;
class Segmented;
class VButton;
}  // namespace qv::ui_kit

namespace qv::whatsapp_page {

class WhatsAppPage;

// One mapping source {kind, column, text} as a line: the placeholder's tag, the kind, the variable and the
// fixed or fallback text.
class MappingRow : public QWidget {
    Q_OBJECT
public:
    MappingRow(const QString& label, const std::vector<std::string>& columns, const Json& src,
               std::function<void()> on_change, QWidget* parent = nullptr);

    // The source as the controls give it; all three keys always present.
    Json value() const;

    QLabel* tag = nullptr;
    QComboBox* kind_combo = nullptr;
    QComboBox* column_combo = nullptr;
    QLineEdit* text_edit = nullptr;

private:
    void apply_visibility();
};

// The mapping source offered for placeholder position `i` (0-based, counted per part) among `columns`.
Json default_source(std::size_t i, const std::vector<std::string>& columns);
// The list's text for a template status: "Onaylı", "Beklemede", ...; any other status as given.
std::string template_status_text(std::string_view status);
// The base name of a link without its query and fragment.
std::string link_basename(std::string_view link);
// True when `link` begins with "https://" in any letter case.
bool is_https_link(std::string_view link);

class TemplateModal : public Modal {
    Q_OBJECT
public:
    explicit TemplateModal(WhatsAppPage& page);

    struct RowEntry {
        std::string part;  // "header", "body" or "button"
        std::int64_t index = 0;
        MappingRow* row = nullptr;
    };

    // Loads the list from the gateway (the cache stays shown without a key).
    void load();
    // The templates that pass the status filter, the first number's WABA and the search, in order.
    std::vector<Json> visible_templates() const;
    void fill_list();
    void on_pick();
    // Shows a template record; `restore` takes the rows from the page's stored mapping. With `keep`, the
    // rows take that mapping instead (a newer detail of the template already shown).
    void show_detail(const Json& record, bool restore, const Json* keep = nullptr);
    void rebuild_rows(const Json& old_mapping);
    void media_sync();
    void media_render();
    void render_thumb();
    void pick_file();
    void media_default();
    void mode_changed();
    // The mapping the rows give, in row order.
    Json mapping_value() const;
    // The recipient the preview shows.
    Json sample_row() const;
    void preview();
    void meta_sync();
    void countdown();
    // "Kaydet ve Kapat": false (after a box) when a check failed; the page is untouched then.
    bool save();

    // True while a list load runs (tests wait on it).
    bool loading() const { return loads_pending_ > 0; }
    // True while a detail fetch runs.
    bool fetching() const { return fetches_pending_ > 0; }

    WhatsAppPage& page;

    // ---- state ----
    std::vector<Json> templates;
    Json current;       // the chosen template record, or null
    Json info;          // parse_template of current, or null
    Json media;         // the working header media record (object; empty when none)
    Json auto_media;    // the template's stored media as a header media record, or null
    std::vector<std::string> columns;
    std::vector<RowEntry> rows_map;
    std::vector<Json> visible;
    QString thumb_target;
    int sync_left = 0;

    // ---- widgets ----
    ui_kit::Segmented* mode_seg = nullptr;
    QLineEdit* search_edit = nullptr;
    QComboBox* status_combo = nullptr;
    ui_kit::KitTable* list = nullptr;
    ui_kit::VButton* refresh_btn = nullptr;
    ui_kit::VButton* sync_btn = nullptr;
    QLabel* hint_label = nullptr;
    QWidget* detail_card = nullptr;
    QLabel* detail_label = nullptr;
    QLabel* raw_label = nullptr;
    QWidget* mapping_card = nullptr;
    QVBoxLayout* mapping_layout = nullptr;
    QWidget* media_card = nullptr;
    QLabel* kind_label = nullptr;
    QFrame* media_box = nullptr;
    QLabel* thumb = nullptr;
    QLabel* media_name = nullptr;
    QLabel* media_facts = nullptr;
    ui_kit::PillLabel* media_badge = nullptr;
    ui_kit::VButton* change_btn = nullptr;
    ui_kit::VButton* default_btn = nullptr;
    QLabel* media_warning = nullptr;
    ui_kit::Segmented* source_seg = nullptr;
    QWidget* file_row = nullptr;
    ui_kit::VButton* file_btn = nullptr;
    QLabel* file_label = nullptr;
    QLineEdit* link_edit = nullptr;
    QLabel* rules_label = nullptr;
    QWidget* text_card = nullptr;
    QPlainTextEdit* text_edit = nullptr;
    std::vector<QPushButton*> var_buttons;
    QSpinBox* sample_spin = nullptr;
    QLabel* sample_label = nullptr;
    QLabel* bubble = nullptr;

private:
    bool has_media_header() const;
    std::string header_kind() const;
    // check_header_file of the path for the kind; false after a warning.
    bool header_file_ok(const std::string& kind, const std::string& path);

    std::uint64_t load_generation_ = 0;
    int loads_pending_ = 0;
    int fetches_pending_ = 0;
    bool detail_shown_ = false;
};

}  // namespace qv::whatsapp_page
