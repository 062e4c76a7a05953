#pragma once
// The live results table: column edges dragged like a spreadsheet, widths shared proportionally until the
// user resizes a column and then kept (and remembered in the width file), edge double-click fits a column
// to its content, a header menu resets, and cut-off cells show their whole text as a tool tip.
// Also the hint tip the viewer shows over rows.
#include <QLabel>
#include <QTimer>

#include <chrono>
#include <optional>
#include <vector>

#include "app_qt/core/widgets/table_view.h"

namespace qv::data_viewer {

class BizDelegate;

struct BizTableTimings {
    std::chrono::milliseconds save_delay{400};  // a drag of many steps writes the width file once
};

class BizTable : public ui_kit::KitTableView {
    Q_OBJECT
public:
    explicit BizTable(QWidget* parent = nullptr, BizTableTimings timings = {});

    BizDelegate* biz_delegate() const { return delegate_; }

    // Once model and columns are in place: follows the header's resizes, edge double-clicks and menu
    // requests, and applies the widths saved for this table.
    void setup_header();
    // Lays the columns out: the user's widths, else proportionally.
    void fit_columns();
    // Fits a column to the widest display text of the page (an ordinary, remembered resize).
    void autofit_column(int i);
    // Back to proportional widths; the table's key leaves the width file.
    void reset_widths();
    // The header menu at a position of the header.
    void header_menu(const QPoint& position);

    const std::optional<std::vector<int>>& user_widths() const { return user_widths_; }

    // Also lays out rows appended below the others at once, repainting only where they show.
    void setModel(QAbstractItemModel* model) override;
    void doItemsLayout() override;
    bool save_pending() const { return save_timer_.isActive(); }

protected:
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void set_widths(const std::vector<int>& widths);
    void on_section_resized(int i, int old_width, int new_width);
    std::vector<int> current_widths() const;

    BizDelegate* delegate_;
    // The first row of an append being laid out; none for every other layout.
    std::optional<int> appended_from_;
    std::optional<std::vector<int>> user_widths_;
    int program_changes_ = 0;
    QTimer save_timer_;
};

// A frameless tip "Detaylı analiz için çift tıklayın" shown beside the pointer without taking focus.
class HintTip : public QLabel {
    Q_OBJECT
public:
    HintTip();
    // The row the tip is shown for.
    std::optional<int> row;
};

}  // namespace qv::data_viewer
