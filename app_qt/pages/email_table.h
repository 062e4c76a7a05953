#pragma once
// The e-mail tab's recipients table: one page of 200 recipients with each one's send state, sorting by a
// column, including and excluding recipients, and the export of the list with its results to xlsx or CSV.
//
// The table works on the tab's own recipient list and send results; while a run is under way it refuses
// every change of order or selection.
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/pyjson.h"

class QLabel;

namespace qv::ui_kit {
class KitTable;
class VButton;
}  // namespace qv::ui_kit

namespace qv::email_page {

class EmailPage;

inline constexpr int PAGE_SIZE = 200;
inline constexpr int MAX_DYNAMIC_COLS = 4;
// Longer cell texts are cut to 77 code points and "...".
inline constexpr std::size_t MAX_CELL_CHARS = 80;
// The subject template's share of an export row, in code points.
inline constexpr std::size_t EXPORT_SUBJECT_CHARS = 50;

struct TableColumn {
    std::string key;
    QString label;  // translated
    int width = 100;
};

// The translated header of a column key.
QString column_label(const std::string& key);
std::vector<TableColumn> default_columns();
// Up to four recipient keys worth a column, from the first 20 recipients.
std::vector<std::string> dynamic_keys(const std::vector<Json>& contacts);
std::vector<TableColumn> columns_for(const std::vector<Json>& contacts);

// Whether a recipient's `excluded` flag is set (0/1, a boolean or a digit text).
bool recipient_excluded(const Json& contact);
// The shown text of a recipient's value: empty for absent or null, cut beyond 80 code points.
std::string cell_text(const Json& value);

// The shown result of a recipient that a resumed campaign's earlier run handled: the campaign keeps only
// totals, so whether it was sent or failed is unknown and it counts as neither.
Json earlier_run_result();
bool handled_earlier(const Json& result);

// For each recipient, whether the run's list holds it (index_map: position in the sender's list -> position
// in the recipients); empty while no run has begun on the list.
std::vector<char> run_members(std::size_t count, const std::vector<int>& index_map);

// What a recipient without a send result reads in the export, and in the table once a run has begun on the
// list: excluded, without an address, not on the run's list, or on it and not sent.
struct UnsentTexts {
    std::string excluded, no_email, off_list, not_sent;
};
UnsentTexts unsent_texts();
const std::string& unsent_status(const Json& contact, bool on_run_list, const UnsentTexts& texts);

enum class RowTag { none, excluded, ok, fail };
RowTag row_tag(const Json& contact, const Json* result);

// Columns whose header click only remembers the column and the direction.
bool sorts_nothing(std::string_view key);
// Sorts the recipients stably by a column: empty values last in either direction, numbers before texts
// ascending and after them descending. The send results and the sender's index map follow their
// recipients.
void sort_recipients(std::vector<Json>& contacts, std::map<int, Json>& results, std::vector<int>& index_map,
                     const std::string& key, bool descending);

struct ExportCounts {
    long long total = 0;
    long long sent = 0;
    long long failed = 0;
    long long excluded = 0;
};

// Writes the list with its results: an xlsx workbook for a path ending in ".xlsx" (any case), else CSV.
// `run_list` maps the last run's list to positions in `contacts` (empty: no run on this list). Written to a
// temporary file that replaces the target only when complete; throws with the cause.
ExportCounts write_export(const std::filesystem::path& path, const std::vector<Json>& contacts,
                          const std::map<int, Json>& results, const std::string& subject_template,
                          const std::vector<int>& run_list = {});

namespace detail {
// One CSV field: quoted only for a comma, a double quote or a line break; a text that a spreadsheet would
// read as a formula gets a leading "'".
std::string csv_field(std::string_view text, bool is_text = true);
}  // namespace detail

class RecipientsTable : public QWidget {
    Q_OBJECT
public:
    explicit RecipientsTable(EmailPage& page, QWidget* parent = nullptr);

    // True, after telling the user, while a run is under way.
    bool guard();
    // The same for a change of the data set or of a row's include or exclude, which is refused longer: also
    // while a run is being started or resumed (the rows shown may not be the campaign's).
    bool dataset_guard();

    void set_default_columns();
    // New columns from the tab's recipients; the page, sort and direction start afresh.
    void rebuild_columns();
    void reload_page();
    // Fills the row of the recipient at `position` again when it is on the shown page.
    void refresh_position(int position);

    void previous_page();
    void next_page();
    void sort_by_column(int column);
    void toggle_row(int row);
    void select_all();
    void select_none();
    void invert_selection();
    // The save dialog, then export_to.
    void export_dialog();
    bool export_to(const QString& path);

    int current_page() const { return page_; }
    int page_count() const;
    const std::vector<std::string>& column_keys() const { return keys_; }
    const std::string& sort_key() const { return sort_key_; }
    bool sort_descending() const { return descending_; }

    ui_kit::KitTable* table = nullptr;
    QLabel* page_label = nullptr;
    ui_kit::VButton* prev_btn = nullptr;
    ui_kit::VButton* next_btn = nullptr;
    // Placed by the tab in its top row.
    ui_kit::VButton* all_btn = nullptr;
    ui_kit::VButton* none_btn = nullptr;
    ui_kit::VButton* invert_btn = nullptr;
    ui_kit::VButton* export_btn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply_columns(const std::vector<TableColumn>& columns);
    int email_column() const;
    void fit_email_column();
    // `members`: run_members of the page's run list, for the rows without a send result.
    void fill_row(int row, int position, const std::vector<char>& members);
    void set_all_flags(int mode);
    // Tells the user that the list is fixed while a run owns it; `busy` passed through.
    bool refuse_if(bool busy);

    EmailPage& page_ref_;
    int page_ = 0;
    std::string sort_key_;
    bool descending_ = false;
    std::vector<std::string> keys_;
    bool fitting_ = false;
};

}  // namespace qv::email_page
