#pragma once
// The audience export dialog: turns the records of scraping sessions into a Google Customer Match or Meta
// Custom Audience CSV. The list logic is the audience core's; the dialog gathers the options, loads and
// builds on workers, writes the file on the GUI thread and records the export in the history.
//
// At most one dialog holds a record list: a new dialog makes every older one give its list up first.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/ad_audience/ad_audience.h"
#include "app_qt/core/modal.h"

namespace qv::ui_kit {
class FlowLayout;
class KitLineEdit;
class MultiSelect;
class Segmented;
class SwitchButton;
}  // namespace qv::ui_kit

namespace qv::audience_export {

// A full-width row: a wrapping text on the left, a switch on the right. Disabling the row greys the text
// and keeps the switch's state.
class SwitchRow : public QWidget {
    Q_OBJECT
public:
    explicit SwitchRow(const QString& text, bool checked = false, QWidget* parent = nullptr);
    bool isChecked() const;
    void setChecked(bool on);
    void setEnabled(bool on);
    QLabel* label() const { return label_; }
    ui_kit::SwitchButton* switch_button() const { return switch_; }

signals:
    void toggled(bool on);

private:
    QLabel* label_;
    ui_kit::SwitchButton* switch_;
};

// The summary of a built list, as shown before saving.
QString summary_text(const ad_audience::AudienceResult& result);

class AudienceExportModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    // `platform` "meta" preselects Meta; anything else Google.
    AudienceExportModal(QWidget* parent, std::vector<std::int64_t> session_ids,
                        const std::optional<QString>& platform = std::nullopt);
    ~AudienceExportModal() override;

    ad_audience::AudienceOptions options() const;

    // Takes the record list away (freed on a worker) and stops any running load or build.
    void release_data();
    bool closing() const { return closing_->load(); }
    // The loaded list, or none before the load and after the release.
    const ad_audience::RecordList& records() const { return records_; }
    const QStringList& previous_paths() const { return previous_; }

    // Controls, for tests and the harness.
    QLabel* count_label() const { return count_; }
    QLabel* platform_hint() const { return hint_; }
    ui_kit::Segmented* platform_choice() const { return platform_; }
    ui_kit::MultiSelect* category_select() const { return categories_; }
    ui_kit::KitLineEdit* name_include_edit() const { return include_; }
    ui_kit::KitLineEdit* name_exclude_edit() const { return exclude_; }
    SwitchRow* phone_row() const { return phone_; }
    SwitchRow* mobile_row() const { return mobile_; }
    SwitchRow* email_row() const { return email_; }
    SwitchRow* role_row() const { return role_; }
    SwitchRow* dedup_row() const { return dedup_; }
    SwitchRow* hash_row() const { return hash_; }
    QPushButton* add_files_button() const { return add_files_; }
    QWidget* file_chip_area() const { return chip_area_; }
    QPushButton* save_button() const { return save_; }

    // "Dosya ekle...": asks for earlier lists and adds the new paths.
    void add_files();
    void remove_file(const QString& path);
    // "Özeti Gör ve Kaydet".
    void build();

private:
    struct Built {
        ad_audience::AudienceResult result;
        std::vector<std::string> unreadable;  // earlier lists that failed
    };
    void start_load();
    void on_loaded(ad_audience::LoadedRecords loaded);
    void on_built(const Built& built);
    void save(const ad_audience::AudienceResult& result, const QString& summary);
    void rebuild_chips();
    void update_hint();

    std::vector<std::int64_t> ids_;
    ad_audience::RecordList records_;
    QStringList previous_;
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);

    QLabel* count_ = nullptr;
    QLabel* hint_ = nullptr;
    ui_kit::Segmented* platform_ = nullptr;
    ui_kit::MultiSelect* categories_ = nullptr;
    ui_kit::KitLineEdit* include_ = nullptr;
    ui_kit::KitLineEdit* exclude_ = nullptr;
    SwitchRow* phone_ = nullptr;
    SwitchRow* mobile_ = nullptr;
    SwitchRow* email_ = nullptr;
    SwitchRow* role_ = nullptr;
    SwitchRow* dedup_ = nullptr;
    SwitchRow* hash_ = nullptr;
    QPushButton* add_files_ = nullptr;
    QWidget* chip_area_ = nullptr;
    ui_kit::FlowLayout* chip_flow_ = nullptr;
    QPushButton* save_ = nullptr;
};

// Opens the dialog modally for the sessions (none entries dropped; with none left, an information box
// instead), then releases its data and schedules its deletion.
void open_audience_export(QWidget* parent, const std::vector<std::optional<std::int64_t>>& session_ids,
                          const std::optional<QString>& platform = std::nullopt);

namespace detail {
// The dialogs that still exist, oldest first.
std::vector<QPointer<AudienceExportModal>> live_dialogs();
}  // namespace detail

}  // namespace qv::audience_export
