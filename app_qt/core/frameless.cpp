/*
 * Frameless window support: a process-wide switch, edge hit testing, painted system buttons, a
 * title bar that moves and maximises its window, a helper that resizes by the edges, and a dialog
 * that uses the helper only when the switch is on. TitleBarBase and FramelessHelper both ask the
 * window system first (startSystemMove, startSystemResize) and follow the mouse by hand only when
 * it refuses. The helper filters the whole application's events, so presses and moves over child
 * widgets near the edges still resize the window. It also keeps the title bar across the window's
 * top on every resize. A bar handed to the helper is reparented onto the window and overlaps its
 * content, outside its layout.
 */
#include "app_qt/core/frameless.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <utility>

namespace qv::ui_kit {

namespace {

// A function-local static, made on first use; calling set_frameless_ok before any frameless_ok
// call means the environment is never read.
std::atomic<int>& frameless_flag() {
    static std::atomic<int> flag{-1};  // -1: not decided yet
    return flag;
}

}  // namespace

bool frameless_ok() {
    int v = frameless_flag().load();
    if (v < 0) {
        // Only the exact value "1" selects the system title bar; unset or any other value keeps
        // frameless windows.
        v = qEnvironmentVariable("QV_SYSTEM_TITLEBAR") == QLatin1String("1") ? 0 : 1;
        frameless_flag().store(v);
    }
    return v == 1;
}

void set_frameless_ok(bool ok) { frameless_flag().store(ok ? 1 : 0); }

Qt::Edges edges_at(const QSize& size, const QPoint& pos, int border) {
    Qt::Edges edges;
    // Points outside the size give no edge, so a press beyond the window never resizes. With
    // border 6 on 800x600, (3, 598) gives Left|Bottom and (400, 300) gives none; a width under
    // twice the border can give Left and Right together.
    if (pos.x() < 0 || pos.y() < 0 || pos.x() >= size.width() || pos.y() >= size.height()) return edges;
    if (pos.x() < border) edges |= Qt::LeftEdge;
    if (pos.x() >= size.width() - border) edges |= Qt::RightEdge;
    if (pos.y() < border) edges |= Qt::TopEdge;
    if (pos.y() >= size.height() - border) edges |= Qt::BottomEdge;
    return edges;
}

// ---- SysButton ----

SysButton::SysButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
    // 46x32 matches the title bar's fixed 32 px height, so the buttons fill it from top to bottom.
    setFixedSize(46, 32);
    setFocusPolicy(Qt::NoFocus);
    // Each kind gets its own object name, which style sheets and lookups can address.
    setObjectName(kind == Min ? "minBtn" : kind == Max ? "maxBtn" : "closeBtn");
}

QColor SysButton::glyph_color() const {
    // Pressed takes precedence over hovered; the default glyph colours are all black, so only the
    // setters make glyphs differ by state.
    if (isDown()) return pressed_;
    return hovered_ ? hover_ : normal_;
}

QColor SysButton::background_color() const {
    if (isDown()) return pressed_bg_;
    // With neither hover nor press the background is transparent and the title bar shows through.
    return hovered_ ? hover_bg_ : QColor(Qt::transparent);
}

void SysButton::enterEvent(QEnterEvent* event) {
    // Enter and leave flip hovered_ and repaint, which is what switches both colours.
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SysButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SysButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_color());
    // Antialiasing only for the close cross's diagonals; the horizontal line and rectangles stay
    // on whole pixels.
    p.setRenderHint(QPainter::Antialiasing, kind_ == Close);
    QPen pen(glyph_color());
    pen.setWidthF(1.0);
    // A cosmetic pen stays one device pixel wide whatever the painter's transform.
    pen.setCosmetic(true);
    p.setPen(pen);
    // Glyphs are centred: in the 46x32 button mid is (23, 16), so each glyph spans 18..28 across
    // and 11..21 down.
    const QPointF mid(width() / 2.0, height() / 2.0);
    const double h = 5.0;  // half the glyph's size
    switch (kind_) {
        case Min:
            p.drawLine(QPointF(mid.x() - h, mid.y()), QPointF(mid.x() + h, mid.y()));
            break;
        case Max: {
            const QWidget* w = window();
            // The window's state is read on every paint, so the button must be repainted whenever
            // it changes; toggle_max and the title bar's event filter do that.
            if (w && w->isMaximized()) {  // restore glyph: two overlapping squares
                // Front square 8 px wide, 2 px lower; the path traces only the back square's
                // visible top and right sides, 2 px up and right of it.
                p.drawRect(QRectF(mid.x() - h, mid.y() - h + 2, 2 * h - 2, 2 * h - 2));
                QPainterPath back;
                back.moveTo(mid.x() - h + 2, mid.y() - h + 2);
                back.lineTo(mid.x() - h + 2, mid.y() - h);
                back.lineTo(mid.x() + h, mid.y() - h);
                back.lineTo(mid.x() + h, mid.y() + h - 2);
                back.lineTo(mid.x() + h - 2, mid.y() + h - 2);
                p.drawPath(back);
            } else {
                p.drawRect(QRectF(mid.x() - h, mid.y() - h, 2 * h, 2 * h));
            }
            break;
        }
        case Close:
            p.drawLine(QPointF(mid.x() - h, mid.y() - h), QPointF(mid.x() + h, mid.y() + h));
            p.drawLine(QPointF(mid.x() + h, mid.y() - h), QPointF(mid.x() - h, mid.y() + h));
            break;
    }
}

// ---- TitleBarBase ----

TitleBarBase::TitleBarBase(QWidget* win) : QWidget(win) {
    setFixedHeight(32);
    hBoxLayout = new QHBoxLayout(this);
    hBoxLayout->setContentsMargins(0, 0, 0, 0);
    hBoxLayout->setSpacing(0);
    // The stretch comes first, so the three buttons added after it sit at the right end.
    hBoxLayout->addStretch(1);
    minBtn = new SysButton(SysButton::Min, this);
    maxBtn = new SysButton(SysButton::Max, this);
    closeBtn = new SysButton(SysButton::Close, this);
    for (auto* b : {minBtn, maxBtn, closeBtn}) hBoxLayout->addWidget(b, 0, Qt::AlignTop);
    connect(minBtn, &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
    connect(maxBtn, &QAbstractButton::clicked, this, &TitleBarBase::toggle_max);
    connect(closeBtn, &QAbstractButton::clicked, this, [this] { window()->close(); });
    // Filtering the window lets eventFilter repaint maxBtn on state changes made anywhere, not
    // only through this bar.
    if (win) win->installEventFilter(this);
}

void TitleBarBase::toggle_max() {
    QWidget* w = window();
    if (w->isMaximized()) {
        w->showNormal();
        // Filled by hand: the window system will not give the old geometry back either.
        if (manual_restore_.isValid()) w->setGeometry(std::exchange(manual_restore_, QRect()));
    } else {
        const QRect normal = w->geometry();
        // Cleared before maximising so a rectangle from an earlier manual maximise is not reused
        // after the window system maximises properly.
        manual_restore_ = {};
        w->showMaximized();
        // Without a window manager the state changes but the window keeps its geometry: fill the screen
        // ourselves once the window system has had its chance.
        QTimer::singleShot(kMaximiseGraceMs, this, [this, normal] {
            QWidget* win = window();
            // The fill happens only if the window still claims to be maximised, its geometry is
            // exactly the old one and it has a screen; a restore or a real resize within the 150
            // ms grace leaves it alone.
            if (!win->isMaximized() || win->geometry() != normal || !win->screen()) return;
            manual_restore_ = normal;
            win->setGeometry(win->screen()->availableGeometry());
            win->setWindowState(win->windowState() | Qt::WindowMaximized);  // a new geometry clears the state
        });
    }
    // Repaints so the glyph switches between the square and the restore shape at once.
    maxBtn->update();
}

bool TitleBarBase::eventFilter(QObject* watched, QEvent* event) {
    // The base result is returned, so the window still receives the event.
    if (watched == window() && event->type() == QEvent::WindowStateChange) maxBtn->update();
    return QWidget::eventFilter(watched, event);
}

void TitleBarBase::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    QWidget* w = window();
    QWindow* handle = w->windowHandle();
    // When the window system accepts the move, no manual drag state is set.
    if (handle && handle->startSystemMove()) return;
    // No window manager (or it refused): follow the mouse ourselves.
    dragging_ = true;
    // Example: a press at global (510, 210) over a frame at (500, 200) gives grab_ (10, 10); each
    // move then puts the frame's top left at cursor minus (10, 10).
    grab_ = event->globalPosition().toPoint() - w->frameGeometry().topLeft();
}

void TitleBarBase::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    QWidget* w = window();
    // A maximised window is not dragged by hand.
    if (w->isMaximized()) return;
    w->move(event->globalPosition().toPoint() - grab_);
}

void TitleBarBase::mouseReleaseEvent(QMouseEvent* event) {
    // Any button's release ends a manual drag.
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void TitleBarBase::mouseDoubleClickEvent(QMouseEvent* event) {
    // Only left double clicks toggle, and only while maxBtn would be shown, so a bar that hides
    // its maximise button keeps the window's size.
    if (event->button() == Qt::LeftButton && maxBtn->isVisibleTo(this)) toggle_max();
}

// ---- FramelessHelper ----

FramelessHelper::FramelessHelper(QWidget* window) : QObject(window), window_(window) {
    window_->setWindowFlag(Qt::FramelessWindowHint, true);
    window_->installEventFilter(this);
    // Events for other windows are dropped at the start of eventFilter.
    qApp->installEventFilter(this);  // the window's children cover its edges
}

void FramelessHelper::set_title_bar(TitleBarBase* bar) {
    // A different earlier bar is scheduled for deletion; the same bar again is kept, and null
    // removes the bar.
    if (bar_ && bar_ != bar) bar_->deleteLater();
    bar_ = bar;
    if (!bar) return;
    bar->setParent(window_);
    // The bar spans the window's width at its own fixed height and is raised over the children it
    // overlaps.
    place_bar();
    bar->show();
    bar->raise();
}

QSize FramelessHelper::minimum_size() const {
    // The larger of the set minimum and the layout's hint in each dimension.
    QSize min = window_->minimumSize().expandedTo(window_->minimumSizeHint());
    // The title bar lies over the window, outside its layout: keep its title and buttons in reach.
    if (bar_) min = min.expandedTo(QSize(bar_->minimumSizeHint().width(), bar_->height()));
    return min;
}

void FramelessHelper::place_bar() {
    if (bar_) bar_->setGeometry(0, 0, window_->width(), bar_->height());
}

bool FramelessHelper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) {
        place_bar();
        // Resizes of the window are never consumed.
        return false;
    }
    const auto type = event->type();
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != window_ || !watched->isWidgetType()) return false;
    auto* me = static_cast<QMouseEvent*>(event);
    const QPoint global = me->globalPosition().toPoint();
    // Maximised and full-screen windows get no resize cursors or new resizes; a resize already
    // running continues, since its branch does not check can_resize.
    const bool can_resize = resize_enabled_ && !window_->isMaximized() && !window_->isFullScreen();
    if (type == QEvent::MouseButtonRelease) {
        if (resizing_) {
            // The release ending a manual resize is consumed, so the widget under the cursor never
            // sees an unmatched release.
            resizing_ = {};
            return true;
        }
        return false;
    }
    if (type == QEvent::MouseMove && resizing_) {  // manual resize in progress
        // Each move computes from the press geometry plus the total cursor travel, so every step
        // sets an absolute result.
        QRect g = press_geometry_;
        const QPoint d = global - press_global_;
        const QSize min = minimum_size();
        // The edge opposite the dragged one stays where it is, also at the minimum size.
        if (resizing_ & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() + 1 - min.width()));
        // Example: left 100, right 499, minimum width 300; dragging the left edge by +150 gives
        // min(250, 200) = 200, so the width stays 300 and the right edge 499.
        if (resizing_ & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() - 1 + min.width()));
        if (resizing_ & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() + 1 - min.height()));
        if (resizing_ & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + d.y(), g.top() - 1 + min.height()));
        window_->setGeometry(g);
        return true;
    }
    // The global point is mapped into window coordinates, so hit testing works whichever child
    // received the event.
    const Qt::Edges edges = can_resize ? edges_at(window_->size(), window_->mapFromGlobal(global)) : Qt::Edges();
    if (type == QEvent::MouseMove) {
        // Moves with a button held, such as drags in the content, leave the cursor alone.
        if (me->buttons() != Qt::NoButton) return false;
        Qt::CursorShape shape = Qt::ArrowCursor;
        // Corners are matched first, since a corner value also contains a single side's bit.
        if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
            shape = Qt::SizeFDiagCursor;
        else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
            shape = Qt::SizeBDiagCursor;
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            shape = Qt::SizeHorCursor;
        else if (edges & (Qt::TopEdge | Qt::BottomEdge))
            shape = Qt::SizeVerCursor;
        if (shape == Qt::ArrowCursor) window_->unsetCursor();
        else window_->setCursor(shape);
        // Moves are never consumed, so they still reach the widget under the cursor.
        return false;
    }
    // Press.
    if (!edges || me->button() != Qt::LeftButton) return false;
    QWindow* handle = window_->windowHandle();
    // An accepted system resize consumes the press with no manual state; otherwise the edges,
    // start point and geometry are kept for later moves to measure from.
    if (handle && handle->startSystemResize(edges)) return true;
    resizing_ = edges;
    press_global_ = global;
    press_geometry_ = window_->geometry();
    return true;
}

// ---- FramelessDialog ----

FramelessDialog::FramelessDialog(QWidget* parent) : QDialog(parent) {
    // The switch is read once per dialog: with it off there is no helper, and setTitleBar and
    // setResizeEnabled do nothing.
    if (frameless_ok()) helper_ = new FramelessHelper(this);
}

void FramelessDialog::setTitleBar(TitleBarBase* bar) {
    if (helper_) helper_->set_title_bar(bar);
}

void FramelessDialog::setResizeEnabled(bool enabled) {
    if (helper_) helper_->set_resize_enabled(enabled);
}

}  // namespace qv::ui_kit
