#pragma once
// A model-based table view in the kit's look, beside KitTable: whole rows hover, press and select as one
// band, and the delegate paints that band and a small selection indicator at the row's left end.
//
// The delegate keeps the row states (hovered, pressed, selected) that the view hands it, and a vertical
// margin taken off every cell; subclasses choose the band's colour and call the drawing helpers.
#include <QBrush>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableView>

namespace qv::ui_kit {

class KitTableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit KitTableDelegate(QTableView* parent);

    int hoverRow() const { return hover_row_; }
    int pressedRow() const { return pressed_row_; }
    const QSet<int>& selectedRows() const { return selected_rows_; }
    int margin() const { return margin_; }

    void setHoverRow(int row) { hover_row_ = row; }
    void setPressedRow(int row) { pressed_row_ = row; }
    void setSelectedRows(QSet<int> rows) { selected_rows_ = std::move(rows); }
    void setMargin(int px) { margin_ = px; }

    // The band of one cell inside `rect` (the cell less the margin): rounded at the outer ends of the row.
    void drawRowBackground(QPainter* painter, const QRect& rect, const QModelIndex& index,
                           const QBrush& brush) const;
    // The short brand-coloured bar at the left end of a selected row, shorter while the row is pressed.
    void drawSelectionIndicator(QPainter* painter, const QRect& rect, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    // The band's brush for the row's state in the active theme.
    virtual QBrush rowBrush(const QModelIndex& index) const;
    // The view that owns the delegate.
    QTableView* view() const { return view_; }

private:
    // A rounded end of the band, filling `shape`.
    void drawBandEnd(QPainter* painter, const QRect& shape, const QBrush& brush) const;

    struct BandKey {
        quint32 size;  // width << 16 | height
        quint64 colour;  // 16 bits a channel, as the fill uses it
        bool smooth;
        bool operator==(const BandKey&) const = default;
        friend size_t qHash(const BandKey& key, size_t seed = 0) noexcept {
            return qHashMulti(seed, key.size, key.colour, key.smooth);
        }
    };

    QTableView* view_;
    mutable QHash<BandKey, QImage> bands_;
    int hover_row_ = -1;
    int pressed_row_ = -1;
    QSet<int> selected_rows_;
    int margin_ = 2;
};

class KitTableView : public QTableView {
    Q_OBJECT
public:
    explicit KitTableView(QWidget* parent = nullptr);

    // The kit delegate in charge of the rows (the one installed at construction unless replaced).
    KitTableDelegate* rowDelegate() const { return delegate_; }
    // Installs a kit delegate; the view keeps it informed of row states.
    void setRowDelegate(KitTableDelegate* delegate);

    void setBorderVisible(bool visible);
    void setBorderRadius(int radius);
    bool borderVisible() const { return border_; }
    int borderRadius() const { return radius_; }

    // Hands the rows of the current selection to the delegate and repaints.
    void updateSelectedRows();

    // Also follows the model's resets and reorderings, which move the selection without a notice.
    void setModel(QAbstractItemModel* model) override;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

private:
    // Hands the selected rows to the delegate; true when they changed.
    bool sync_selected_rows();
    void set_hover(int row);
    QString style() const;
    QString header_style() const;

    KitTableDelegate* delegate_;
    bool border_ = false;
    int radius_ = 0;
};

}  // namespace qv::ui_kit
