#pragma once
// The export history window: lists the recorded exports, deletes one or clears them all (on the shared
// background job, so never beside a running export), and can hand a custom export's settings back to the
// window that opened it. Deleting history never deletes a file.
//
// The one-line entry texts are window-free, for every place that shows an entry.
#include <QLabel>
#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "app/common/pyjson.h"
#include "app_qt/core/modal.h"

namespace qv::ui_kit {
class KitTable;
}

namespace qv::export_history {

// DD.MM.YYYY HH:MM from created_at, or the raw text when it is shorter than 16 characters.
QString entry_date(const Json& entry);
// The translated kind label; an unknown kind as it is.
QString entry_kind(const Json& entry);
// The first file's base name, with "  (+k)" for k further files; empty without files.
QString entry_files(const Json& entry);
// Date, kind, files, "{n} kayıt" and summary joined by "  ·  ", empty parts left out.
QString entry_text(const Json& entry);

using LoadFn = std::function<void(const Json& entry)>;

class ExportHistoryModal : public ui_kit::BaseModal {
    Q_OBJECT
public:
    explicit ExportHistoryModal(QWidget* parent, LoadFn on_load = {});

    // Lists the history again and refills the table.
    void refill();
    // The entry of the selected row, or none.
    std::optional<Json> current_entry() const;
    const std::vector<Json>& entries() const { return entries_; }
    bool busy() const { return busy_; }

    void delete_current();
    void clear_history();
    void load_current();

    ui_kit::KitTable* table() const { return table_; }
    QLabel* empty_label() const { return empty_; }
    QLabel* hint_label() const { return hint_; }
    QPushButton* clear_button() const { return clear_; }
    QPushButton* delete_button() const { return delete_; }
    QPushButton* load_button() const { return load_; }

private:
    void update_buttons();
    void fit_columns();
    void set_busy(bool on);
    // Runs `work` on the shared job; false from it or a failure shows `failure`. Both refill.
    void run_task(const QString& title, std::function<bool()> work, const QString& failure);

    LoadFn on_load_;
    std::vector<Json> entries_;
    bool busy_ = false;
    ui_kit::KitTable* table_ = nullptr;
    QLabel* empty_ = nullptr;
    QLabel* hint_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* load_ = nullptr;
};

// Opens the window modally and schedules its deletion when it closes.
void open_export_history(QWidget* parent, LoadFn on_load = {});

}  // namespace qv::export_history
