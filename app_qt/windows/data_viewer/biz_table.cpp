/*
 * Keeps the live results table's column widths and hover text. Widths the user sets are loaded
 * from the width file through colw_load and kept in user_widths_. Otherwise layout_widths
 * recomputes proportional widths each time the viewport width changes. Widths the code sets itself
 * raise program_changes_, so on_section_resized handles only real drags, and a single-shot timer
 * bundles their saves into one write. setModel and doItemsLayout work together to lay out rows
 * appended at the end of a page with a partial repaint. viewportEvent shows a cell's whole text
 * only when the column cuts it off.
 */
#include "app_qt/windows/data_viewer/biz_table.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QResizeEvent>
#include <QToolTip>

#include "app/common/i18n.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/menus.h"
#include "app_qt/windows/data_viewer/biz_delegate.h"
#include "app_qt/windows/data_viewer/col_widths.h"
#include "app_qt/windows/data_viewer/columns.h"

namespace qv::data_viewer {

namespace {

}  // namespace

// The delegate has this view as its parent. The timer is single-shot, so each restart during a
// drag pushes the write back. Its timeout writes only while user widths exist.
BizTable::BizTable(QWidget* parent, BizTableTimings timings)
    : KitTableView(parent), delegate_(new BizDelegate(this)) {
    setRowDelegate(delegate_);
    save_timer_.setSingleShot(true);
    save_timer_.setInterval(timings.save_delay);
    connect(&save_timer_, &QTimer::timeout, this, [this] {
        if (user_widths_) colw_save(STATE_KEY, user_widths_);
    });
}

void BizTable::setup_header() {
    QHeaderView* header = horizontalHeader();
    // The fit below replaces the view's own fit to contents.
    disconnect(header, &QHeaderView::sectionHandleDoubleClicked, this, &QTableView::resizeColumnToContents);
    connect(header, &QHeaderView::sectionResized, this, &BizTable::on_section_resized);
    connect(header, &QHeaderView::sectionHandleDoubleClicked, this, &BizTable::autofit_column);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this, &BizTable::header_menu);
    // Saved widths are used only when there is exactly one per column. Each is raised to its
    // column's minimum, so a stored 40 for the title column (minimum 110) becomes 110. set_widths
    // counts these as program changes, so loading them does not start the save timer.
    if (std::optional<std::vector<int>> saved = colw_load(STATE_KEY); saved && saved->size() == COLUMNS.size()) {
        for (std::size_t i = 0; i < saved->size(); ++i) (*saved)[i] = std::max((*saved)[i], COLUMNS[i].minimum);
        user_widths_ = std::move(saved);
        set_widths(*user_widths_);
    }
}

void BizTable::setModel(QAbstractItemModel* new_model) {
    // Setting the same model again returns here, so the append connections below are never made
    // twice for one model.
    if (new_model == model()) return;
    KitTableView::setModel(new_model);  // drops the old model's connections to this view
    // A pending append refers to the old model's rows, so it is dropped.
    appended_from_.reset();
    if (!new_model) return;
    // A live page grows at its end while rows above stay as they are. Qt lays the whole viewport out again
    // for a new row count and repaints all of it; here the layout runs at once and repaints only the band
    // where the new rows show, which is nothing once the page fills the viewport.
    connect(new_model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex& parent, int first) {
        executeDelayedItemsLayout();  // a layout asked for before the append keeps its whole repaint
        // Only a top-level insert starting at the old row count is an append. With 200 rows, first
        // == 200 qualifies. An insert at row 5 does not, and it gets the ordinary full layout.
        if (!parent.isValid() && first == model()->rowCount()) appended_from_ = first;
    });
    connect(new_model, &QAbstractItemModel::rowsInserted, this, [this] {
        if (!appended_from_) return;
        // Runs the pending layout now, while appended_from_ is still set, so doItemsLayout takes
        // its append branch. The reset after it covers the case where no layout was pending and
        // doItemsLayout did not run.
        executeDelayedItemsLayout();
        appended_from_.reset();
    });
}

// Without an append this is the ordinary full layout.
void BizTable::doItemsLayout() {
    if (!appended_from_) {
        KitTableView::doItemsLayout();
        return;
    }
    const int first = *appended_from_;
    // Cleared before anything else, so any later layout takes the full path.
    appended_from_.reset();
    updateGeometries();  // scroll bar range and header sections follow the row count
    QWidget* port = viewport();
    // A first new row scrolled above the viewport has a negative position. Clamping it to 0
    // repaints the whole viewport. A top at 900 in a viewport 600 px high repaints nothing.
    const int top = std::max(0, rowViewportPosition(first));
    if (top < port->height()) port->update(QRect(0, top, port->width(), port->height() - top));
}

std::vector<int> BizTable::current_widths() const {
    std::vector<int> widths;
    for (int i = 0; i < COLUMN_COUNT; ++i) widths.push_back(columnWidth(i));
    return widths;
}

void BizTable::set_widths(const std::vector<int>& widths) {
    // program_changes_ counts nested set_widths calls. The Lower guard lowers it again on every
    // way out of this function, so the sectionResized signals raised by setColumnWidth here are
    // ignored by on_section_resized.
    ++program_changes_;
    struct Lower {
        int& counter;
        ~Lower() { --counter; }
    } lower{program_changes_};
    for (std::size_t i = 0; i < widths.size(); ++i) setColumnWidth(static_cast<int>(i), widths[i]);
}

void BizTable::fit_columns() {
    // Nothing happens until the header has all nine sections. When user widths exist,
    // layout_widths returns them unchanged.
    if (horizontalHeader()->count() != COLUMN_COUNT) return;
    set_widths(layout_widths(viewport()->width(), user_widths_));
}

void BizTable::on_section_resized(int i, int, int new_width) {
    // Resizes made by set_widths and sections outside the nine columns are ignored.
    if (program_changes_ > 0 || i < 0 || i >= COLUMN_COUNT) return;
    const int minimum = COLUMNS[static_cast<std::size_t>(i)].minimum;
    // A drag below the minimum is pushed back to the minimum through set_widths, a program change,
    // so this handler does not run again for it.
    if (new_width < minimum) {
        std::vector<int> widths = current_widths();
        widths[static_cast<std::size_t>(i)] = minimum;
        set_widths(widths);
    }
    // Each real resize makes all current widths the user's widths. Restarting the timer means a
    // drag of many steps writes the file once, after the last step.
    user_widths_ = current_widths();
    save_timer_.start();
}

// The width is the larger of the header hint and the widest display text of the page's rows,
// measured in the title or cell font. Padding is added: 64 for the title, 44 for the rating, 30
// otherwise. The result is then clamped between the minimum and 520. For example, a 600 px address
// gives 630, which is cut to 520. setColumnWidth here is not a program change, so
// on_section_resized stores and saves it like a drag.
void BizTable::autofit_column(int i) {
    if (i < 0 || i >= COLUMN_COUNT || !model()) return;
    int width = horizontalHeader()->sectionSizeHint(i);
    const QFontMetrics fm(i == C_TITLE ? ui_kit::qfont(12, 500) : ui_kit::qfont(12, 400));
    for (int row = 0; row < model()->rowCount(); ++row)
        width = std::max(width, fm.horizontalAdvance(model()->index(row, i).data(Qt::DisplayRole).toString()));
    width += i == C_TITLE ? 64 : i == C_RATING ? 44 : 30;
    width = std::min(std::max(width, COLUMNS[static_cast<std::size_t>(i)].minimum), COLW_MAX_AUTOFIT);
    setColumnWidth(i, width);
}

void BizTable::reset_widths() {
    // Stopping a pending save first keeps it from writing the old widths back after the key is
    // removed.
    save_timer_.stop();
    user_widths_.reset();
    colw_save(STATE_KEY, std::nullopt);
    fit_columns();
}

void BizTable::header_menu(const QPoint& position) {
    auto* menu = new ui_kit::KitMenu(this);
    QAction* reset = menu->add_action(ui_kit::NamedIcon("SYNC"), T(qv::tr("Sütun genişliklerini sıfırla")));
    connect(reset, &QAction::triggered, this, &BizTable::reset_widths);
    ui_kit::popup_menu(menu, horizontalHeader()->mapToGlobal(position), this);
}

// The text is shown only for non-rating cells whose display text, in the cell's FontRole font or
// else the view font, is wider than the column less 20 px (60 px for the title). A 150 px text in
// a 160 px address column shows, because the limit is 140.
bool BizTable::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return KitTableView::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    if (index.isValid() && index.column() != C_RATING) {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!text.isEmpty()) {
            const QVariant cell_font = index.data(Qt::FontRole);
            const QFontMetrics fm(cell_font.isValid() ? cell_font.value<QFont>() : font());
            const int padding = 20 + (index.column() == C_TITLE ? 40 : 0);
            if (fm.horizontalAdvance(text) > columnWidth(index.column()) - padding) {
                QToolTip::showText(help->globalPos(), text, this);
                return true;
            }
        }
    }
    // Every other tool-tip event hides any tip and is consumed, so the base view never shows its
    // own tool tip.
    QToolTip::hideText();
    event->ignore();
    return true;
}

void BizTable::resizeEvent(QResizeEvent* event) {
    KitTableView::resizeEvent(event);
    // Only width changes refit the columns.
    if (event->oldSize().width() == event->size().width()) return;
    fit_columns();
    // A second fit, queued for when the event loop resumes, also covers a viewport width that
    // changes after this event is handled.
    QTimer::singleShot(0, this, &BizTable::fit_columns);
}

// A parentless tool-tip window shown without activation, so hovering never takes focus from the
// viewer. Its text is plain with emoji stripped, and its style sheet is rebuilt from the theme
// colors through themed.
HintTip::HintTip() : QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setTextFormat(Qt::PlainText);
    setText(ui_kit::strip_emoji(T(qv::tr("🤖 Detaylı analiz için çift tıklayın"))));
    setFont(ui_kit::qfont(12, 600));
    setObjectName(QStringLiteral("QvHintTip"));
    ui_kit::themed(this, [] {
        return QStringLiteral("#QvHintTip{background:%1;color:%2;border:1px solid %3;border-radius:7px;"
                              "padding:5px 10px;}")
            .arg(ui_kit::c(QStringLiteral("card")), ui_kit::c(QStringLiteral("ink")), ui_kit::c(QStringLiteral("line")));
    });
}

}  // namespace qv::data_viewer
