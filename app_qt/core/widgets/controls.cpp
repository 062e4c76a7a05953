/*
 * Builds the kit's base controls on Qt widgets. TipFilter watches one widget's events and swallows
 * its platform tool tip. After a single-shot delay from Enter, it shows the tool tip text in a
 * frameless label placed beside the widget and kept on screen. KitMenu sends left-button releases
 * and Return or Enter on a clickable item through itemClicked. Its constructor connects that
 * signal to handle_item_click, which closes the menu chain and then triggers the action. The
 * progress bar, busy bar and ring paint themselves with QPainter, the last two repainting from a
 * 16 ms timer while started, and KitTable draws a tick over checked cells through a private
 * delegate.
 */
#include "app_qt/core/widgets/controls.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyledItemDelegate>

#include <algorithm>
#include <chrono>

#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/inputs.h"

namespace qv::ui_kit {

// ---- delayed tool tip ---------------------------------------------------------------------------------

namespace {
// Distance in pixels between the widget's edge and the tip window.
constexpr int kTipGap = 6;
}

// Parenting the filter to the widget ties its lifetime to the widget and lets of() find it as a
// direct child. The timer is single-shot, so one Enter leads to at most one show_tip, and each new
// Enter restarts the delay.
TipFilter::TipFilter(QWidget* widget, int delay_ms, TipPosition position)
    : QObject(widget), widget_(widget), position_(position) {
    timer_.setSingleShot(true);
    timer_.setInterval(delay_ms);
    connect(&timer_, &QTimer::timeout, this, &TipFilter::show_tip);
    widget_->installEventFilter(this);
}

// The tip window is a top-level window of its own, not a child of the widget, so no style rule of the
// widget can reach it.
TipFilter::~TipFilter() { delete window_.data(); }

// Looks only at direct children, which is where the constructor puts each filter; a null widget
// gives null.
TipFilter* TipFilter::of(QWidget* widget) {
    return widget ? widget->findChild<TipFilter*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Ignores every object but the watched widget and lets every event through except ToolTip, which
// it consumes. Enter starts the delay again; leaving, pressing, scrolling, hiding or an enabled
// change cancels a pending show and hides a shown tip.
bool TipFilter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != widget_) return false;
    switch (event->type()) {
        case QEvent::ToolTip:
            return true;  // the platform tool tip never shows
        case QEvent::Enter:
            timer_.start();
            break;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::Hide:
        case QEvent::EnabledChange:
            hide_tip();
            break;
        default:
            break;
    }
    return false;
}

void TipFilter::show_tip() {
    const QString text = widget_->toolTip();
    // Nothing is made or shown for an empty tool tip or a hidden widget, so a timer that fires
    // after the widget was hidden does nothing.
    if (text.isEmpty() || !widget_->isVisible()) return;
    // The label is made once and reused. window_ is a QPointer, so a label deleted elsewhere reads
    // as null and a new one is made here. It has no parent, which is why the destructor deletes
    // it.
    if (!window_) {
        auto* tip = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        tip->setObjectName(QStringLiteral("KitTip"));
        tip->setAttribute(Qt::WA_TranslucentBackground);
        // Shown without activation so keyboard focus stays where it was.
        tip->setAttribute(Qt::WA_ShowWithoutActivating);
        // Plain text: markup in a tool tip is shown as written, not rendered.
        tip->setTextFormat(Qt::PlainText);
        tip->setFont(qfont(12, 400));
        themed(tip, [] {
            return QStringLiteral("#KitTip{background:%1;color:%2;border:1px solid %3;border-radius:6px;"
                                  "padding:5px 9px;}")
                .arg(c("card"), c("ink"), c("line"));
        });
        window_ = tip;
    }
    window_->setText(text);
    // adjustSize comes before reading the size so that placement uses the size of the new text.
    window_->adjustSize();
    const QSize size = window_->size();
    // The widget's rectangle in global coordinates, because the tip is a top-level window.
    const QRect area(widget_->mapToGlobal(QPoint(0, 0)), widget_->size());
    QPoint at;
    // For a widget at global (100, 50) sized 80 x 20 and a 60 x 24 tip, Bottom gives x = 139 - 30
    // = 109 and y = 69 + 1 + 6 = 76. The + 1 is there because QRect::bottom() and right() are the
    // last pixel inside, not one past it.
    switch (position_) {
        case TipPosition::Top:
            at = QPoint(area.center().x() - size.width() / 2, area.top() - size.height() - kTipGap);
            break;
        case TipPosition::Bottom:
            at = QPoint(area.center().x() - size.width() / 2, area.bottom() + 1 + kTipGap);
            break;
        case TipPosition::Left:
            at = QPoint(area.left() - size.width() - kTipGap, area.center().y() - size.height() / 2);
            break;
        case TipPosition::Right:
            at = QPoint(area.right() + 1 + kTipGap, area.center().y() - size.height() / 2);
            break;
    }
    // Keeps the tip inside the screen's available area. std::max keeps the upper bound at least
    // the lower one, so a tip wider or taller than the screen sits at the left or top edge instead
    // of giving std::clamp an empty range.
    if (const QScreen* screen = widget_->screen()) {
        const QRect avail = screen->availableGeometry();
        at.setX(std::clamp(at.x(), avail.left(), std::max(avail.left(), avail.right() - size.width())));
        at.setY(std::clamp(at.y(), avail.top(), std::max(avail.top(), avail.bottom() - size.height())));
    }
    window_->move(at);
    window_->show();
}

// Stopping the timer as well cancels a show still pending from Enter.
void TipFilter::hide_tip() {
    timer_.stop();
    if (window_) window_->hide();
}

// ---- pop-up menu ----------------------------------------------------------------------------------------

KitMenu::KitMenu(QWidget* parent) : QMenu(parent) {
    // Frameless and translucent, so only the style sheet's rounded rectangle shows, with no
    // platform frame or shadow.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(qfont(13, 400));
    themed(this, [] {
        return QStringLiteral(
                   "qv--ui_kit--KitMenu{background:%1;border:1px solid %2;border-radius:8px;padding:4px;}"
                   "qv--ui_kit--KitMenu::item{color:%3;background:transparent;padding:6px 22px 6px 10px;"
                   "border-radius:5px;margin:1px 0px;}"
                   "qv--ui_kit--KitMenu::item:selected{background:%4;}"
                   "qv--ui_kit--KitMenu::item:disabled{color:%5;}"
                   "qv--ui_kit--KitMenu::icon{padding-left:8px;}"
                   "qv--ui_kit--KitMenu::separator{height:1px;background:%2;margin:4px 6px;}")
            .arg(c("card"), c("line"), c("ink"), c("hover"), c("disabled_fg"));
    });
    // Every itemClicked this menu emits goes to handle_item_click, which does the closing and
    // triggering for those clicks.
    connect(this, &KitMenu::itemClicked, this, &KitMenu::handle_item_click);
}

QAction* KitMenu::add_action(NamedIcon icon, const QString& text) {
    // Menu texts come from the catalogue and from data, never with a mnemonic: an "&" is shown as written.
    QString shown = text;
    // Doubling each "&" makes QMenu draw it literally: "Save & close" is stored as "Save && close"
    // and shown as "Save & close".
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* action = addAction(shown);
    if (!icon.isNull()) action->setIcon(icon.icon(QStringLiteral("ink")));
    return action;
}

bool KitMenu::clickable(const QAction* action) {
    // Separators, disabled actions and actions that open a submenu are not clickable here and stay
    // with QMenu's own handling.
    return action && !action->isSeparator() && action->isEnabled() && !action->menu();
}

void KitMenu::handle_item_click(QAction* action) {
    if (!clickable(action)) return;
    // Hides this menu and each QMenu it hangs from, walking up parent widgets until one is not a
    // menu. The action is triggered only after that, so its handler runs with the menus already
    // closed.
    for (QWidget* w = this; w; w = w->parentWidget()) {
        auto* menu = qobject_cast<QMenu*>(w);
        if (!menu) break;
        menu->hide();
    }
    action->trigger();
}

void KitMenu::mousePressEvent(QMouseEvent* event) {
    // Remembers whether the press landed inside this menu, so that the next release counts as a
    // click only when it ends a press made here.
    pressed_inside_ = rect().contains(event->position().toPoint());
    QMenu::mousePressEvent(event);
}

void KitMenu::mouseReleaseEvent(QMouseEvent* event) {
    // std::exchange reads and clears the flag in one step, so each press allows at most one click.
    // A release without such a press (for example, one ending a press made outside the menu), any
    // button but the left, or an unclickable item goes to QMenu.
    const bool pressed = std::exchange(pressed_inside_, false);
    QAction* action = actionAt(event->position().toPoint());
    if (pressed && event->button() == Qt::LeftButton && clickable(action)) {
        event->accept();
        emit itemClicked(action);
        return;
    }
    QMenu::mouseReleaseEvent(event);
}

void KitMenu::keyPressEvent(QKeyEvent* event) {
    // Return and Enter on the highlighted clickable action take the same itemClicked route as a
    // mouse click; other keys, and these keys on other items, keep QMenu's behaviour.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (QAction* action = activeAction(); clickable(action)) {
            event->accept();
            emit itemClicked(action);
            return;
        }
    }
    QMenu::keyPressEvent(event);
}

// ---- progress bar ---------------------------------------------------------------------------------------

KitProgressBar::KitProgressBar(QWidget* parent) : QProgressBar(parent) {
    // Text is off because paintEvent draws only the track and the fill.
    setTextVisible(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The on_theme callback only calls update(); colours are read afresh in every paintEvent.
    on_theme([this] { update(); }, this);
}

void KitProgressBar::set_track_colors(QColor light, QColor dark) {
    track_ = std::make_pair(std::move(light), std::move(dark));
    update();
}

QColor KitProgressBar::track_color() const {
    // Custom colours, when set, are chosen by is_dark(): the second in dark mode, the first
    // otherwise. Without them the "line" colour is used.
    if (track_) return is_dark() ? track_->second : track_->first;
    return QColor(c(QStringLiteral("line")));
}

QSize KitProgressBar::sizeHint() const { return {100, 4}; }
QSize KitProgressBar::minimumSizeHint() const { return {8, 4}; }

void KitProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The bar is at most 4 px thick and centred vertically: in a 10 px tall widget h is 4 and the
    // track starts at y = 3. A radius of h / 2 makes both ends round.
    const qreal h = std::min<qreal>(height(), 4.0);
    const QRectF track(0, (height() - h) / 2.0, width(), h);
    p.setBrush(track_color());
    p.drawRoundedRect(track, h / 2, h / 2);
    // Maximum and minimum are widened to qint64 before subtracting, so a full int range cannot
    // overflow. An empty or inverted range draws the track alone.
    const qint64 span = qint64(maximum()) - minimum();
    if (span <= 0) return;
    // The share of the range reached, clamped to 0..1: a range of 0..200 at value 50 gives 0.25,
    // so the fill covers a quarter of the track from the left.
    const qreal part = std::clamp(qreal(qint64(value()) - minimum()) / qreal(span), 0.0, 1.0);
    if (part <= 0) return;
    QRectF fill = track;
    fill.setWidth(track.width() * part);
    p.setBrush(QColor(c(QStringLiteral("brand_fill"))));
    p.drawRoundedRect(fill, h / 2, h / 2);
}

// ---- indeterminate bar and ring -------------------------------------------------------------------------

namespace {
// Monotonic milliseconds from steady_clock, so a change to the wall clock never makes the
// animation jump.
qint64 now_ms() { return std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch()).count(); }
}  // namespace

KitIndeterminateBar::KitIndeterminateBar(QWidget* parent) : KitProgressBar(parent) {
    // A 0..0 range puts QProgressBar into its busy state; all drawing is done by paintEvent.
    setRange(0, 0);
    setFixedHeight(4);
    // Each 16 ms tick only repaints. The position comes from elapsed time, so late or skipped
    // ticks never slow the motion.
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void KitIndeterminateBar::start() {
    // A second start while running keeps the first start time, so the segment does not jump back.
    if (timer_.isActive()) return;
    started_ms_ = now_ms();
    timer_.start();
    update();
}

void KitIndeterminateBar::stop() {
    timer_.stop();
    update();
}

void KitIndeterminateBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const qreal h = std::min<qreal>(height(), 4.0);
    const QRectF track(0, (height() - h) / 2.0, width(), h);
    p.setBrush(track_color());
    p.drawRoundedRect(track, h / 2, h / 2);
    if (!timer_.isActive()) return;
    // One pass takes 1.2 s; the segment is a third of the width and enters and leaves the track.
    const qreal phase = qreal((now_ms() - started_ms_) % 1200) / 1200.0;
    const qreal seg = track.width() / 3.0;
    const qreal x = -seg + phase * (track.width() + seg);
    QRectF fill(std::max<qreal>(0, x), track.top(), 0, h);
    fill.setRight(std::min(track.right(), x + seg));
    if (fill.width() <= 0) return;
    // The clip keeps the rounded ends of a segment that is partly in the track inside the track.
    p.setClipRect(track);
    p.setBrush(QColor(c(QStringLiteral("brand_fill"))));
    p.drawRoundedRect(fill, h / 2, h / 2);
}

KitProgressRing::KitProgressRing(QWidget* parent, int size, qreal stroke) : QWidget(parent), stroke_(stroke) {
    setFixedSize(size, size);
    // Mouse events pass through to whatever lies beneath the ring.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    timer_.setInterval(16);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // 6 degrees per 16 ms tick: one turn takes 60 ticks, about 0.96 s.
        angle_ = (angle_ + 6) % 360;
        update();
    });
    on_theme([this] { update(); }, this);
}

void KitProgressRing::start() {
    if (!timer_.isActive()) timer_.start();
    update();
}

void KitProgressRing::stop() {
    timer_.stop();
    update();
}

void KitProgressRing::paintEvent(QPaintEvent*) {
    // When stopped nothing is painted, so the ring is invisible while it keeps its fixed size.
    if (!timer_.isActive()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half the stroke plus half a pixel so the antialiased pen stays inside the widget:
    // size 16 with stroke 2 gives an inset of 1.5 and a 13 x 13 circle.
    const qreal inset = stroke_ / 2.0 + 0.5;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPen track(QColor(c(QStringLiteral("line"))), stroke_);
    p.setPen(track);
    p.drawEllipse(r);
    QPen arc(QColor(c(QStringLiteral("brand_fill"))), stroke_, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    // Qt arc angles are in sixteenths of a degree and positive means counter-clockwise, so the
    // negated start makes the 100-degree arc move clockwise as angle_ grows.
    p.drawArc(r, -angle_ * 16, 100 * 16);
}

// ---- table ----------------------------------------------------------------------------------------------

namespace {

// Cells with a check box: the style sheet fills a checked indicator, and the tick goes on top.
class KitTableTickDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Draws the cell as usual, including the filled indicator, then adds the tick only for
    // Checked; partially checked and unchecked cells get none. initStyleOption fills the copied
    // option from the index so that subElementRect finds the indicator where the style put it.
    // Without a view widget the application style is used.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        if (index.data(Qt::CheckStateRole).toInt() != Qt::Checked) return;
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QWidget* view = item.widget;
        const QStyle* style = view ? view->style() : QApplication::style();
        paint_check_tick(*painter, style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, view));
    }
};

}  // namespace

KitTable::KitTable(QWidget* parent) : QTableWidget(parent) {
    // The delegate is parented to the table, which deletes it.
    setItemDelegate(new KitTableTickDelegate(this));
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setFont(qfont(12, 600));
    // Two separate style texts: one for the table, its items and cell indicators, and one for the
    // horizontal header widget.
    themed(this, [this] { return style(); });
    themed(horizontalHeader(), [this] { return header_style(); });
}

// Applies the rebuilt style sheet at once so the new border shows immediately.
void KitTable::setBorderVisible(bool visible) {
    border_ = visible;
    setStyleSheet(style());
}

void KitTable::setBorderRadius(int radius) {
    radius_ = radius;
    setStyleSheet(style());
}

QString KitTable::style() const {
    // A hidden border is written as "none" rather than as a zero-width line.
    const QString border = border_ ? QStringLiteral("1px solid %1").arg(c("line")) : QStringLiteral("none");
    return QStringLiteral(
               "qv--ui_kit--KitTable{background:%1;color:%2;border:%3;border-radius:%4px;outline:0;"
               "selection-background-color:%5;selection-color:%2;}"
               "qv--ui_kit--KitTable::item{border-bottom:1px solid %6;padding-left:10px;}"
               "qv--ui_kit--KitTable::item:hover{background:%7;}"
               "qv--ui_kit--KitTable::item:selected{background:%5;color:%2;}"
               // Check boxes in cells look like the kit's own: the style's default is lost on a dark card.
               "qv--ui_kit--KitTable::indicator{width:14px;height:14px;border-radius:4px;border:1px solid %8;"
               "background:%9;}"
               "qv--ui_kit--KitTable::indicator:checked{background:%10;border-color:%10;}")
        .arg(c("card"), c("ink"), border, QString::number(radius_), tint("brand", 0.12), c("line"), c("hover"),
             c("mute"), c("input"), c("brand_fill"));
}

QString KitTable::header_style() const {
    return QStringLiteral(
               "QHeaderView{background:transparent;border:none;}"
               "QHeaderView::section{background:transparent;color:%1;border:none;border-bottom:1px solid %2;"
               "padding:0px 10px;}")
        .arg(c("sub"), c("line"));
}

}  // namespace qv::ui_kit
