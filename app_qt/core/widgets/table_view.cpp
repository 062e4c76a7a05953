/*
 * Paints each table row as one band. The view follows hover, press and selection from mouse events
 * and the selection model, stores them in the delegate, and asks the viewport to repaint. At paint
 * time the delegate reads only those stored rows. For each cell, paint clips to the cell, draws
 * that column's piece of the band, adds the brand bar on the first cell of a selected row, and
 * lets the base delegate draw the content in the cell less its vertical margin. Rounded band ends
 * are drawn once per size, colour and smoothing into a small image cache, and copied while the
 * painter sits on whole raster pixels.
 */
#include "app_qt/core/widgets/table_view.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

#include "app_qt/core/theme.h"

namespace qv::ui_kit {

namespace {

// Corner radius of the band ends in px. It is also the overlap that pushes a neighbouring cell's
// corners outside the clip.
constexpr int BAND_RADIUS = 5;
// Band end images kept before the cache starts over: a few sizes in a few row states and both themes.
constexpr qsizetype BAND_CACHE_LIMIT = 64;

// Raster painting at whole-pixel offsets, unscaled and opaque: a shape of whole pixels covers them fully, and
// an image copied there blends exactly as a fill of the same colour does.
bool whole_pixel_raster(const QPainter* painter) {
    // All conditions must hold: a transform that only translates, by whole pixels; full opacity;
    // SourceOver; a device at pixel ratio 1; and the raster engine. A painter with no device or no
    // paint engine gives false.
    const QTransform& transform = painter->deviceTransform();
    return transform.type() <= QTransform::TxTranslate && transform.dx() == std::floor(transform.dx()) &&
           transform.dy() == std::floor(transform.dy()) && painter->opacity() == 1.0 &&
           painter->compositionMode() == QPainter::CompositionMode_SourceOver && painter->device() &&
           painter->device()->devicePixelRatioF() == 1.0 && painter->paintEngine() &&
           painter->paintEngine()->type() == QPaintEngine::Raster;
}

}  // namespace

KitTableDelegate::KitTableDelegate(QTableView* parent) : QStyledItemDelegate(parent), view_(parent) {}

void KitTableDelegate::drawRowBackground(QPainter* painter, const QRect& rect, const QModelIndex& index,
                                         const QBrush& brush) const {
    // With no brush or a fully transparent colour there is nothing to draw, so the painter state
    // is not even saved.
    if (brush.style() == Qt::NoBrush || brush.color().alpha() == 0) return;
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(brush);
    // With no model, last is 0, so column 0 takes the single-cell branch and is rounded at both
    // ends. The first cell is inset 4 px on the left and extended BAND_RADIUS + 1 px past its
    // right edge, so its right corners fall outside the clip. For example, a cell from x 0 to 100
    // gets a shape from 4 to 106, and only the left corners show.
    const int last = index.model() ? index.model()->columnCount(index.parent()) - 1 : 0;
    // The cell is clipped by the caller, so only the outer ends of the band show their rounding.
    if (index.column() == 0 && last == 0)
        drawBandEnd(painter, rect.adjusted(4, 0, -4, 0), brush);
    else if (index.column() == 0)
        drawBandEnd(painter, rect.adjusted(4, 0, BAND_RADIUS + 1, 0), brush);
    else if (index.column() == last)
        drawBandEnd(painter, rect.adjusted(-BAND_RADIUS - 1, 0, -4, 0), brush);
    else {
        // Antialiasing would only take the slower path to the same, fully covered pixels.
        if (whole_pixel_raster(painter)) painter->setRenderHint(QPainter::Antialiasing, false);
        // A middle cell reaches 1 px past both sides, so neighbouring pieces meet without a seam;
        // the clip trims the excess.
        painter->drawRect(rect.adjusted(-1, 0, 1, 0));
    }
    painter->restore();
}

void KitTableDelegate::drawBandEnd(QPainter* painter, const QRect& shape, const QBrush& brush) const {
    // The rounded ends repeat on every row with a handful of sizes and colours: each is rasterised once into
    // an image and copied, with the same pixels as the direct fill. Any other painter state draws directly.
    const bool copyable = brush.style() == Qt::SolidPattern && shape.width() > 0 && shape.height() > 0 &&
                          shape.width() <= 0xFFFF && shape.height() <= 0xFFFF && whole_pixel_raster(painter);
    // Shapes wider or taller than 0xFFFF would not fit the 16-bit halves of the key, so they also
    // take the direct fill.
    if (!copyable) {
        painter->drawRoundedRect(shape, BAND_RADIUS, BAND_RADIUS);
        return;
    }
    const bool smooth = painter->testRenderHint(QPainter::Antialiasing);
    // Width goes in the high 16 bits and height in the low ones: 120 x 28 gives 120 << 16 | 28 =
    // 7864348. The full 64-bit colour and the antialiasing flag each give their own image.
    const BandKey key{static_cast<quint32>(shape.width()) << 16 | static_cast<quint32>(shape.height()),
                      static_cast<quint64>(brush.color().rgba64()), smooth};
    auto hit = bands_.constFind(key);
    if (hit == bands_.constEnd()) {
        // A full cache is emptied at once rather than trimmed, and later misses refill it.
        if (bands_.size() >= BAND_CACHE_LIMIT) bands_.clear();
        QImage band(shape.size(), QImage::Format_ARGB32_Premultiplied);
        // A transparent start leaves the corners outside the rounded shape untouched when the
        // image is copied onto the row.
        band.fill(Qt::transparent);
        QPainter p(&band);
        p.setRenderHint(QPainter::Antialiasing, smooth);
        p.setPen(Qt::NoPen);
        p.setBrush(brush.color());
        // The image is drawn at its own origin. Copying it to shape.topLeft under a whole-pixel
        // translation reproduces the pixels the direct fill would give.
        p.drawRoundedRect(QRect(QPoint(0, 0), shape.size()), BAND_RADIUS, BAND_RADIUS);
        p.end();
        // insert returns an iterator to the new image, so the copy below works for both hit and
        // miss.
        hit = bands_.insert(key, band);
    }
    painter->drawImage(shape.topLeft(), *hit);
}

void KitTableDelegate::drawSelectionIndicator(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    const int h = rect.height();
    // The bar is inset by a fraction of the band height at top and bottom. At 28 px, an unpressed
    // row gives lround(7.196) = 7 and a 14 px bar; a pressed row gives lround(9.8) = 10 and an 8
    // px bar.
    const int inset = static_cast<int>(std::lround((index.row() == pressed_row_ ? 0.35 : 0.257) * h));
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(QColor(c("brand")));
    // The bar is 3 px wide and 4 px in from the left end; a 1.5 radius rounds its ends fully.
    painter->drawRoundedRect(QRectF(rect.left() + 4, rect.top() + inset, 3, h - 2 * inset), 1.5, 1.5);
    painter->restore();
}

QBrush KitTableDelegate::rowBrush(const QModelIndex& index) const {
    const int row = index.row();
    // Selection wins over press and hover. A selected row gets the brand tint at 0.14, raised to
    // 0.2 while the pointer is over it.
    if (selected_rows_.contains(row)) return QColor(tint("brand", row == hover_row_ ? 0.2 : 0.14));
    if (row == pressed_row_ || row == hover_row_) return QColor(c("hover"));
    // Qt::NoBrush makes drawRowBackground return at once, so rows in no state stay unpainted.
    return Qt::NoBrush;
}

void KitTableDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // The band stands for hover, focus and selection: the style draws none of them again.
    option->state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
}

void KitTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setRenderHint(QPainter::Antialiasing);
    // The clip keeps band pieces that reach past the cell from painting over the neighbouring
    // cells.
    painter->setClipping(true);
    painter->setClipRect(option.rect);
    // The margin comes off the top and bottom of the cell: with the default 2, a 32 px row gives a
    // 28 px band.
    const QRect content = option.rect.adjusted(0, margin_, 0, -margin_);
    drawRowBackground(painter, content, index, rowBrush(index));
    // The bar is drawn only while the view is scrolled fully left.
    if (selected_rows_.contains(index.row()) && index.column() == 0 && view_ &&
        view_->horizontalScrollBar()->value() == 0)
        drawSelectionIndicator(painter, content, index);
    // Restoring first hands the base delegate the painter as it came, with no clip or settings
    // from here, but with the same reduced rect, so the content is centred in the band.
    painter->restore();
    QStyleOptionViewItem inner(option);
    inner.rect = content;
    QStyledItemDelegate::paint(painter, inner, index);
}

KitTableView::KitTableView(QWidget* parent) : QTableView(parent), delegate_(new KitTableDelegate(this)) {
    setItemDelegate(delegate_);
    setMouseTracking(true);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    verticalHeader()->hide();
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setFont(qfont(12, 600));
    // The view and header sheets come from style() and header_style(), handed to themed as
    // functions.
    themed(this, [this] { return style(); });
    themed(horizontalHeader(), [this] { return header_style(); });
    // Band and bar colours are read from c() and tint() at paint time, so a theme change only
    // needs a repaint.
    on_theme([this] { viewport()->update(); }, this);
}

// A null delegate is ignored. The old delegate is deleted, through the event loop, only when the
// view is its parent and it is not the new one; a delegate owned elsewhere is left alone.
void KitTableView::setRowDelegate(KitTableDelegate* delegate) {
    if (!delegate) return;
    if (delegate_ && delegate_->parent() == this && delegate_ != delegate) delegate_->deleteLater();
    delegate_ = delegate;
    setItemDelegate(delegate);
    // The new delegate starts with no stored rows, so it is given the current selection at once.
    updateSelectedRows();
}

// Both setters rebuild the whole sheet from border_ and radius_.
void KitTableView::setBorderVisible(bool visible) {
    border_ = visible;
    setStyleSheet(style());
}

void KitTableView::setBorderRadius(int radius) {
    radius_ = radius;
    setStyleSheet(style());
}

void KitTableView::setModel(QAbstractItemModel* model) {
    // Re-setting the same model would otherwise disconnect and reconnect it.
    if (model == this->model()) return;  // keeps the connections of the model already set
    if (QAbstractItemModel* old = this->model()) disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    if (!model) return;
    // After a reset, row numbers no longer name the same rows, so hover and press are cleared with
    // the selection.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        delegate_->setHoverRow(-1);
        delegate_->setPressedRow(-1);
        updateSelectedRows();
    });
    connect(model, &QAbstractItemModel::layoutChanged, this, &KitTableView::updateSelectedRows);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &KitTableView::updateSelectedRows);
    // Rows appended below the others move no selected row: no repaint for them here.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
        // Repaints only when the set of selected rows changed.
        if (sync_selected_rows()) viewport()->update();
    });
    updateSelectedRows();
}

// With whole-row selection, each selected row appears once per column in selectedIndexes; the set
// keeps it once. Without a selection model the set is empty.
bool KitTableView::sync_selected_rows() {
    QSet<int> rows;
    if (const QItemSelectionModel* selection = selectionModel())
        for (const QModelIndex& index : selection->selectedIndexes()) rows.insert(index.row());
    if (rows == delegate_->selectedRows()) return false;
    delegate_->setSelectedRows(std::move(rows));
    return true;
}

void KitTableView::updateSelectedRows() {
    sync_selected_rows();
    viewport()->update();
}

void KitTableView::set_hover(int row) {
    // Moves within one row change nothing and cause no repaint.
    if (delegate_->hoverRow() == row) return;
    delegate_->setHoverRow(row);
    viewport()->update();
}

void KitTableView::mouseMoveEvent(QMouseEvent* event) {
    QTableView::mouseMoveEvent(event);
    // Outside any row, indexAt gives an invalid index whose row is -1, which clears the hover.
    set_hover(indexAt(event->position().toPoint()).row());
}

void KitTableView::mousePressEvent(QMouseEvent* event) {
    QTableView::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        // A left press on empty space stores -1, so no row shows as pressed.
        delegate_->setPressedRow(indexAt(event->position().toPoint()).row());
        viewport()->update();
    }
}

void KitTableView::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event);
    // Any button's release ends the press.
    delegate_->setPressedRow(-1);
    viewport()->update();
}

void KitTableView::leaveEvent(QEvent* event) {
    QTableView::leaveEvent(event);
    set_hover(-1);
}

void KitTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QTableView::selectionChanged(selected, deselected);
    updateSelectedRows();
}

// In Qt style sheets, a namespaced class is named with "::" written as "--", so the selectors
// match only this class.
QString KitTableView::style() const {
    const QString border = border_ ? QStringLiteral("1px solid %1").arg(c("line")) : QStringLiteral("none");
    // The delegate paints selection and hover; the style's own row highlight stays transparent.
    return QStringLiteral("qv--ui_kit--KitTableView{background:%1;color:%2;border:%3;border-radius:%4px;outline:0;"
                          "selection-background-color:transparent;selection-color:%2;}"
                          // Cell text lines up with the header's 10 px padding.
                          "qv--ui_kit--KitTableView::item{padding-left:7px;border:none;}")
        .arg(c("card"), c("ink"), border, QString::number(radius_));
}

QString KitTableView::header_style() const {
    return QStringLiteral(
               "QHeaderView{background:transparent;border:none;}"
               "QHeaderView::section{background:transparent;color:%1;border:none;border-bottom:1px solid %2;"
               "padding:0px 10px;}")
        .arg(c("sub"), c("line"));
}

}  // namespace qv::ui_kit
