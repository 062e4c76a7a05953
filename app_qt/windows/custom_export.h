#pragma once
// The custom export window: narrows the records of one or more sessions with filters, picks the format,
// the number format and the columns, and blocks saving while a rule forbids it. The records are loaded in
// compact form on a worker; all filter logic is the custom export core's.
//
// At most one window holds the loaded rows: a new window makes every older one give its rows up first.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/pyjson.h"
#include "app/custom_export/compact.h"
#include "app/custom_export/compare.h"
#include "app/custom_export/options.h"
#include "app_qt/core/modal.h"
#include "app_qt/windows/audience_export.h"

class QCheckBox;
class QComboBox;
class QGraphicsOpacityEffect;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;

namespace qv::ui_kit {
class FlowLayout;
class KitLineEdit;
class KitProgressBar;
class MultiSelect;
class Segmented;
class VButton;
}  // namespace qv::ui_kit

namespace qv::custom_export {

using audience_export::SwitchRow;

// The export column keys with their check-box labels, in column order.
const std::vector<std::pair<std::string, std::string>>& COLUMN_LABELS();
// The rating steps as (key, text); only "Kapalı" is translated.
std::vector<std::pair<QString, QString>> rating_steps();
// The rating key of a stored minimum: one decimal above 0 ("4.0"), else "0"; a key that is no step is "0".
QString rating_key(double min_rating);
// "Kadıköy" style text of a district key: "{province name} · {Name}".
QString district_text(const QString& key);

// What a rule outside this window (the comparison) says: a message, and whether it blocks saving.
struct RuleVerdict {
    QString message;
    bool blocks = false;
};

class CustomExportModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    // Kinds of stored selections that may be missing from the loaded data.
    enum Kind { Country = 0, Province, District, Category };

    CustomExportModal(QWidget* parent, std::vector<std::int64_t> session_ids, const QString& base_name = {});
    ~CustomExportModal() override;

    ExportOptions options() const;
    void apply_options(const ExportOptions& options);
    // Options chosen from outside (a template, a history entry): applied now when the records are loaded,
    // else when loading ends, replacing the last used ones.
    void set_pending_options(const ExportOptions& options);
    const ExportOptions& pending_options() const { return pending_; }

    // The rules; called after every change that can alter them.
    void evaluate_rules();
    // The first rule that forbids saving, or empty.
    const QString& blocking_message() const { return blocking_; }
    // The comparison's rule; none: it says nothing. Skipped while "Tüm kayıtlar (filtresiz)" is on.
    void set_compare_rule(std::function<RuleVerdict()> rule);
    // Called by "Özeti Gör ve Kaydet" once it is enabled; none: the press does nothing.
    void set_save_action(std::function<void()> action) { save_action_ = std::move(action); }

    // Running state, shared by the load and the build.
    void enter_running(const QString& text);
    void leave_running();
    void report_progress(std::int64_t done, std::int64_t total);
    bool busy() const { return busy_; }
    std::shared_ptr<std::atomic<bool>> cancel_flag() const { return cancel_; }

    // Drops the rows and facets (freed on a worker) and stops a running load or build.
    void release_data();
    // No longer takes results: closing, released, or shown once and now hidden.
    bool gone() const;
    bool closing() const { return closing_; }

    const std::vector<std::int64_t>& session_ids() const { return ids_; }
    const QString& base_name() const { return base_name_; }
    // The loaded rows: none while loading and after the release; empty after a failed load.
    const RowList& records() const { return records_; }
    const std::optional<Facets>& facets() const { return facets_; }
    const std::vector<std::pair<std::int64_t, std::string>>& load_errors() const { return load_errors_; }
    int missing_count(Kind kind) const { return missing_[kind]; }
    QStringList previous_paths() const { return previous_; }
    // The compare files chosen for this run (kept here for the comparison's card).
    QStringList compare_files() const { return compare_files_; }

    // Slots the comparison and the named settings fill: (title row, card); hidden until filled.
    std::pair<QWidget*, QWidget*> templates_card() const { return {templates_title_, templates_card_}; }
    QVBoxLayout* templates_layout() const { return templates_layout_; }
    std::pair<QWidget*, QWidget*> compare_card() const { return {compare_title_, compare_card_}; }
    QVBoxLayout* compare_layout() const { return compare_layout_; }
    // Where "Liste ekle..." sits in the card "Tekrar ve önceki listeler".
    QPushButton* add_list_button() const { return add_list_; }

    // Controls, for tests and the harness.
    QLabel* count_label() const { return count_; }
    QLabel* missing_label() const { return missing_label_; }
    QLabel* scope_label() const { return scope_; }
    SwitchRow* all_records_row() const { return all_records_; }
    QWidget* filter_area() const { return filter_area_; }
    double filter_opacity() const;
    SwitchRow* skip_fixed_row() const { return skip_fixed_; }
    SwitchRow* skip_corporate_row() const { return skip_corporate_; }
    SwitchRow* skip_no_phone_row() const { return skip_no_phone_; }
    SwitchRow* invalid_row() const { return invalid_as_none_; }
    ui_kit::Segmented* country_mode_choice() const { return country_mode_; }
    ui_kit::MultiSelect* country_select() const { return countries_; }
    QLabel* country_warning() const { return country_warning_; }
    SwitchRow* drop_unknown_country_row() const { return drop_unknown_country_; }
    ui_kit::MultiSelect* province_select() const { return provinces_; }
    ui_kit::MultiSelect* district_select() const { return districts_; }
    QLabel* place_hint() const { return place_hint_; }
    SwitchRow* drop_unknown_province_row() const { return drop_unknown_province_; }
    ui_kit::MultiSelect* category_select() const { return categories_; }
    ui_kit::KitLineEdit* name_include_edit() const { return include_; }
    ui_kit::KitLineEdit* name_exclude_edit() const { return exclude_; }
    ui_kit::Segmented* rating_choice() const { return rating_; }
    QSpinBox* min_reviews_box() const { return min_reviews_; }
    QSpinBox* max_age_box() const { return max_age_; }
    SwitchRow* drop_undated_row() const { return drop_undated_; }
    SwitchRow* skip_closed_row() const { return skip_closed_; }
    SwitchRow* require_email_row() const { return require_email_; }
    SwitchRow* skip_role_email_row() const { return skip_role_email_; }
    ui_kit::Segmented* website_choice() const { return website_; }
    SwitchRow* dedup_phone_row() const { return dedup_phone_; }
    SwitchRow* dedup_business_row() const { return dedup_business_; }
    QWidget* list_chip_area() const { return list_chips_; }
    ui_kit::Segmented* format_choice() const { return fmt_; }
    ui_kit::Segmented* phone_format_choice() const { return phone_format_; }
    SwitchRow* reviews_row() const { return reviews_; }
    QPushButton* all_columns_button() const { return all_columns_; }
    QPushButton* pdf_columns_button() const { return pdf_default_; }
    QCheckBox* column_box(const std::string& key) const;
    QLabel* column_warning() const { return column_warning_; }
    ui_kit::KitProgressBar* progress_bar() const { return bar_; }
    QLabel* progress_label() const { return progress_label_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* close_button() const { return close_button_; }

    // Rebuilds the district list from the selected provinces.
    void rebuild_districts();
    // Sets the previous lists (drawn as chips).
    void set_previous_paths(const QStringList& paths);
    // "Liste ekle...": appends the chosen lists that are not there yet.
    void add_previous_lists();

    // ---- comparison ----
    // The compare choice for one run, taken whole whatever sources are ticked.
    CompareSelection selection() const;
    // Lists the export history and the earlier sessions again, keeping what was selected.
    void refill_compare_lists();
    // Takes the settings and the compare choice of a custom export's history entry.
    void load_history_entry(const Json& entry);
    // "Aktarılmış dosya ekle...".
    void add_compare_files();
    void set_compare_files(const QStringList& paths);
    // "Aktarım geçmişini yönet...": the history window, then the lists refilled.
    void open_history();
    const std::vector<Json>& history_rows() const { return history_rows_; }
    QWidget* compare_area() const { return compare_area_; }
    double compare_opacity() const;
    QRadioButton* compare_mode_button(std::string_view key) const;
    QCheckBox* source_box(std::string_view key) const;
    ui_kit::MultiSelect* history_select() const { return history_list_; }
    ui_kit::MultiSelect* sessions_select() const { return sessions_list_; }
    QWidget* source_box_area() const { return source_area_; }
    QPushButton* add_compare_button() const { return add_compare_; }
    QWidget* compare_chip_area() const { return compare_chips_; }
    SwitchRow* matched_row() const { return matched_; }
    QLabel* compare_warning() const { return compare_warning_; }
    QPushButton* history_button() const { return history_button_; }

    // ---- named settings ----
    // Where the templates are kept; tests put a failing store here.
    void set_template_store(TemplateStore store);
    const TemplateStore& template_store() const { return store_; }
    // Rebuilds the list quietly; selects `name` when it is there, else the first item.
    void refill_templates(const QString& name = {});
    // The selected template's name, or empty.
    QString selected_template() const;
    void save_template_as();
    void rename_template();
    void delete_template();
    QComboBox* template_combo() const { return template_combo_; }
    QPushButton* template_save_button() const { return template_save_; }
    QPushButton* template_rename_button() const { return template_rename_; }
    QPushButton* template_delete_button() const { return template_delete_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public:
    void done(int result) override;

private:
    void build_layout();
    void build_phone_card(QVBoxLayout* area);
    void build_place_card(QVBoxLayout* area);
    void build_category_card(QVBoxLayout* area);
    void build_quality_card(QVBoxLayout* area);
    void build_contact_card(QVBoxLayout* area);
    void build_repeat_card(QVBoxLayout* area);
    void build_output_card(QVBoxLayout* layout);
    void build_footer();

    void start_load();
    void on_loaded(Loaded loaded);
    void on_load_failed(std::exception_ptr error);
    void fill_lists();
    void keep_missing(ui_kit::MultiSelect* select, const QStringList& keys, Kind kind,
                      const std::function<QString(const QString&)>& text_of);
    void show_missing_notice();
    void set_all_records(bool on);
    void set_columns(const std::vector<std::string>& keys);
    void redraw_list_chips();
    void build_templates_card();
    void build_compare_card();
    void redraw_compare_chips();
    RuleVerdict compare_verdict();
    void on_template_picked();
    void take_options(const ExportOptions& options);
    void run_closing_steps();
    bool loaded() const { return records_ != nullptr && facets_.has_value(); }

    std::vector<std::int64_t> ids_;
    QString base_name_;
    RowList records_;
    std::optional<Facets> facets_;
    ExportOptions pending_;
    bool busy_ = false;
    bool loading_ = false;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    bool closing_ = false;
    bool released_ = false;  // gave its rows up: later worker results are dropped
    bool shown_ = false;
    std::vector<std::pair<std::int64_t, std::string>> load_errors_;
    std::array<int, 4> missing_{};
    QStringList previous_;
    QStringList compare_files_;
    QString blocking_;
    // Compare fields held until the comparison's card shows them.
    std::string compare_mode_ = std::string(M_OFF);
    std::vector<std::string> compare_sources_ = {std::string(S_HISTORY)};
    bool matched_file_ = false;
    std::function<RuleVerdict()> compare_rule_;
    std::function<void()> save_action_;
    std::vector<Json> history_rows_;
    TemplateStore store_;

    QLabel* count_ = nullptr;
    QLabel* missing_label_ = nullptr;
    QWidget* templates_title_ = nullptr;
    QWidget* templates_card_ = nullptr;
    QVBoxLayout* templates_layout_ = nullptr;
    QLabel* scope_ = nullptr;
    SwitchRow* all_records_ = nullptr;
    QWidget* compare_title_ = nullptr;
    QWidget* compare_card_ = nullptr;
    QVBoxLayout* compare_layout_ = nullptr;
    QWidget* filter_area_ = nullptr;
    QGraphicsOpacityEffect* filter_effect_ = nullptr;

    SwitchRow* skip_fixed_ = nullptr;
    SwitchRow* skip_corporate_ = nullptr;
    SwitchRow* skip_no_phone_ = nullptr;
    SwitchRow* invalid_as_none_ = nullptr;
    ui_kit::Segmented* country_mode_ = nullptr;
    ui_kit::MultiSelect* countries_ = nullptr;
    QLabel* country_warning_ = nullptr;
    SwitchRow* drop_unknown_country_ = nullptr;
    ui_kit::MultiSelect* provinces_ = nullptr;
    ui_kit::MultiSelect* districts_ = nullptr;
    QLabel* place_hint_ = nullptr;
    SwitchRow* drop_unknown_province_ = nullptr;
    ui_kit::MultiSelect* categories_ = nullptr;
    ui_kit::KitLineEdit* include_ = nullptr;
    ui_kit::KitLineEdit* exclude_ = nullptr;
    ui_kit::Segmented* rating_ = nullptr;
    QSpinBox* min_reviews_ = nullptr;
    QSpinBox* max_age_ = nullptr;
    SwitchRow* drop_undated_ = nullptr;
    SwitchRow* skip_closed_ = nullptr;
    SwitchRow* require_email_ = nullptr;
    SwitchRow* skip_role_email_ = nullptr;
    ui_kit::Segmented* website_ = nullptr;
    SwitchRow* dedup_phone_ = nullptr;
    SwitchRow* dedup_business_ = nullptr;
    QPushButton* add_list_ = nullptr;
    QWidget* list_chips_ = nullptr;
    ui_kit::FlowLayout* list_flow_ = nullptr;
    ui_kit::Segmented* fmt_ = nullptr;
    ui_kit::Segmented* phone_format_ = nullptr;
    SwitchRow* reviews_ = nullptr;
    QPushButton* all_columns_ = nullptr;
    QPushButton* pdf_default_ = nullptr;
    std::vector<std::pair<std::string, QCheckBox*>> column_boxes_;
    QLabel* column_warning_ = nullptr;

    QWidget* compare_area_ = nullptr;
    QGraphicsOpacityEffect* compare_effect_ = nullptr;
    std::vector<std::pair<std::string, QRadioButton*>> mode_buttons_;
    std::vector<std::pair<std::string, QCheckBox*>> source_boxes_;
    QWidget* source_area_ = nullptr;
    ui_kit::MultiSelect* history_list_ = nullptr;
    ui_kit::MultiSelect* sessions_list_ = nullptr;
    QPushButton* add_compare_ = nullptr;
    QWidget* compare_chips_ = nullptr;
    ui_kit::FlowLayout* compare_flow_ = nullptr;
    SwitchRow* matched_ = nullptr;
    QLabel* compare_warning_ = nullptr;
    QPushButton* history_button_ = nullptr;
    QComboBox* template_combo_ = nullptr;
    QPushButton* template_save_ = nullptr;
    QPushButton* template_rename_ = nullptr;
    QPushButton* template_delete_ = nullptr;

    QPushButton* close_button_ = nullptr;
    ui_kit::KitProgressBar* bar_ = nullptr;
    QLabel* progress_label_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* save_ = nullptr;
};

namespace detail {
// The windows that still exist, oldest first.
std::vector<QPointer<CustomExportModal>> live_windows();
// The "i / n" text of a progress report, grouped with ".".
QString progress_text(std::int64_t done, std::int64_t total);
// Called on the free worker after it has let go of a window's lists (tests watch the release with it).
void set_release_hook(std::function<void()> hook);
}  // namespace detail

}  // namespace qv::custom_export
