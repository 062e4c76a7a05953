/*
 * Provides a wrapping layout and the kit's styled input controls. FlowLayout places visible items
 * left to right and starts a new row when the next item would pass the right edge. It uses one
 * arrange routine both to measure height and to set geometry. The line edit, search field, radio
 * button, check box and pill button take their look from style sheets. The check box, like the
 * table delegate in controls.cpp, draws its tick with paint_check_tick on top of the styled
 * indicator, while SwitchButton paints itself entirely.
 */
#include "app_qt/core/widgets/inputs.h"

#include <QAction>
#include <QPainter>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>

#include "app_qt/core/named_icon.h"
#include "app_qt/core/theme.h"

namespace qv::ui_kit {

FlowLayout::FlowLayout(QWidget* parent, int h_spacing, int v_spacing)
    : QLayout(parent), h_spacing_(h_spacing), v_spacing_(v_spacing) {
    // No margins by default, so items start at the layout's corner unless margins are set.
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items: each is taken out and deleted until takeAt returns null.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    // An out-of-range index gives null, which ends the iteration of callers such as the
    // destructor.
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// Measures only: a zero-height rectangle at the given width is arranged without placing anything.
int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize FlowLayout::sizeHint() const { return minimumSize(); }

// The largest single minimum in each direction, not a sum, since each item may wrap onto its own
// row; margins are then added.
QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_) {
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x(), y = area.y(), line_height = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;  // hidden widgets, e.g. chips waiting for deletion
        const QSize hint = item->sizeHint();
        // Wraps only when the row already holds an item, so an item wider than the area gets a row
        // of its own rather than an empty row before it. With an area at x 0 and width 100, and
        // items 60 wide with spacing 6, the first goes at 0 and x becomes 66. Since 66 + 60 = 126
        // > 100, the second starts the next row.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += line_height + v_spacing_;
            line_height = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + h_spacing_;
        line_height = std::max(line_height, hint.height());
    }
    // Height from the top of rect to the bottom of the last row, bottom margin included.
    return y + line_height - rect.y() + m.bottom();
}

KitLineEdit::KitLineEdit(QWidget* parent) : QLineEdit(parent) {
    // One style text covers SearchField too, since it derives from KitLineEdit.
    themed(this, [] {
        return QStringLiteral(
                   "qv--ui_kit--KitLineEdit,qv--ui_kit--SearchField{background:%1;color:%2;"
                   "border:1px solid %3;border-radius:6px;padding:0px 8px;selection-background-color:%4;}"
                   "qv--ui_kit--KitLineEdit:focus,qv--ui_kit--SearchField:focus{border:1px solid %5;}"
                   "qv--ui_kit--KitLineEdit:disabled,qv--ui_kit--SearchField:disabled{color:%6;background:%7;}")
            .arg(c("input"), c("ink"), c("line"), tint("brand", 0.3), c("brand"), c("disabled_fg"),
                 c("disabled_bg"));
    });
}

SearchField::SearchField(QWidget* parent) : KitLineEdit(parent) {
    setClearButtonEnabled(true);
    // A leading search icon action; the on_theme callback sets it again from the same named icon
    // in the mute colour.
    auto* glyph = addAction(NamedIcon("SEARCH").icon(QStringLiteral("mute")), QLineEdit::LeadingPosition);
    on_theme([glyph] { glyph->setIcon(NamedIcon("SEARCH").icon(QStringLiteral("mute"))); }, this);
}

KitRadioButton::KitRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
    setCursor(Qt::PointingHandCursor);
    // In the checked indicator, a 5 px border around a 6 px centre gives the same 16 px outer size
    // as the unchecked 14 px with a 1 px border, drawing a ring with a dot.
    themed(this, [] {
        return QStringLiteral(
                   "qv--ui_kit--KitRadioButton{color:%1;background:transparent;spacing:8px;padding:3px 2px;}"
                   "qv--ui_kit--KitRadioButton:disabled{color:%2;}"
                   "qv--ui_kit--KitRadioButton::indicator{width:14px;height:14px;border-radius:8px;"
                   "border:1px solid %3;background:%4;}"
                   "qv--ui_kit--KitRadioButton::indicator:hover{border-color:%5;}"
                   "qv--ui_kit--KitRadioButton::indicator:checked{background:%4;border:5px solid %6;"
                   "width:6px;height:6px;}")
            .arg(c("ink"), c("disabled_fg"), c("mute"), c("input"), c("brand"), c("brand_fill"));
    });
}

KitCheckBox::KitCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setCursor(Qt::PointingHandCursor);
    themed(this, [] {
        return QStringLiteral(
                   "qv--ui_kit--KitCheckBox{color:%1;background:transparent;spacing:8px;padding:3px 2px;}"
                   "qv--ui_kit--KitCheckBox:disabled{color:%2;}"
                   "qv--ui_kit--KitCheckBox::indicator{width:14px;height:14px;border-radius:4px;"
                   "border:1px solid %3;background:%4;}"
                   "qv--ui_kit--KitCheckBox::indicator:hover{border-color:%5;}"
                   "qv--ui_kit--KitCheckBox::indicator:checked{background:%6;border-color:%6;}")
            .arg(c("ink"), c("disabled_fg"), c("mute"), c("input"), c("brand"), c("brand_fill"));
    });
}

void KitCheckBox::paintEvent(QPaintEvent* event) {
    QCheckBox::paintEvent(event);
    // The style sheet only fills the checked indicator. The tick is drawn on top, and only for
    // Checked, not for partially checked.
    if (checkState() != Qt::Checked) return;
    QStyleOptionButton option;
    initStyleOption(&option);
    QPainter painter(this);
    paint_check_tick(painter, style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this));
}

void paint_check_tick(QPainter& painter, const QRectF& box) {
    // Boxes under 6 px in either direction get no tick.
    if (box.width() < 6 || box.height() < 6) return;
    // Drawn for a 16 px box and scaled to the one at hand.
    const qreal k = std::min(box.width(), box.height()) / 16.0;
    const QPointF origin = box.center() - QPointF(8 * k, 8 * k);
    const auto at = [&](qreal x, qreal y) { return origin + QPointF(x * k, y * k); };
    // save and restore leave the caller's pen, brush and render hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(Qt::white), 1.9 * k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QPointF tick[] = {at(3.8, 8.2), at(6.8, 16 - 4.1), at(16 - 3.6, 4.3)};
    painter.drawPolyline(tick, 3);
    painter.restore();
}

PillButton::PillButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // A height of 30 with a 15 px radius makes the ends full half circles.
    setMinimumHeight(30);
    themed(this, [] {
        return QStringLiteral(
                   "qv--ui_kit--PillButton{background:%1;color:%2;border:1px solid %3;border-radius:15px;"
                   "padding:0px 14px;min-height:28px;}"
                   "qv--ui_kit--PillButton:hover{background:%4;}"
                   "qv--ui_kit--PillButton:checked{background:%5;color:%6;border-color:%7;}"
                   "qv--ui_kit--PillButton:disabled{color:%8;}")
            .arg(c("soft"), c("sub"), c("line"), c("hover"), tint("brand", 0.14), c("brand"),
                 tint("brand", 0.45), c("disabled_fg"));
    });
}

SwitchButton::SwitchButton(bool checked, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setChecked(checked);
    setCursor(Qt::PointingHandCursor);
    // Fixed to the size hint so the drawing below always has the same proportions.
    setFixedSize(sizeHint());
    on_theme([this] { update(); }, this);
}

void SwitchButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // For a 40 x 22 switch the track is 38 x 18 at (1, 2) with radius 9 and a 12 px knob. Off, the
    // knob sits at x 4; on, at 39 - 3 - 12 = 24.
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    const qreal r = track.height() / 2;
    const bool on = isChecked();
    QColor fill = on ? QColor(c("brand_fill")) : QColor(c("soft"));
    // Disabled overrides both the on and off fill; the outline is drawn only when off.
    if (!isEnabled()) fill = QColor(c("disabled_bg"));
    p.setPen(on ? Qt::NoPen : QPen(QColor(c("mute")), 1));
    p.setBrush(fill);
    p.drawRoundedRect(track, r, r);
    const qreal knob = track.height() - 6;
    const qreal x = on ? track.right() - 3 - knob : track.left() + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? QColor(Qt::white) : QColor(c(isEnabled() ? "mute" : "disabled_fg")));
    p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
}

}  // namespace qv::ui_kit
