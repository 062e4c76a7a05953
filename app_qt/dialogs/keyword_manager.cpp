/*
 * Implements the keyword manager window. A delegate paints each keyword row with its number, the
 * wrapped text and a painted "Sil" button. The modal builds an input card, a stack that switches
 * between the list and an empty-state label, and a footer. Every edit goes to the bound
 * KeywordList and is followed by refresh(), which rebuilds all rows from that list's keywords. One
 * static QPointer tracks the open manager: open_for reuses it, list_changed reaches it, and
 * closing clears it. The viewport event filter turns clicks on the painted button into a deferred
 * remove_row, and hovering opens a selectable label over one row.
 */
#include "app_qt/dialogs/keyword_manager.h"

#include <QCloseEvent>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include <string>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::keyword_manager {

using namespace qv::ui_kit;

namespace {

// row_rect insets the full gap at the sides and half of it at the top and bottom, so two stacked
// rows show one full gap between them. sizeHint adds kRowGap back to pay for the two halves.
constexpr int kRowGap = 6;   // between rows, and at the list's edges
constexpr int kButtonH = 26;

QFont button_font() { return qfont(12, 500); }
// The painter and the click test both call this, so the drawn button and the hit area always have
// the same width. For example, a 30 px label gives 30+20 = 50, which is raised to the floor of 52.
int button_width() { return std::max(52, QFontMetrics(button_font()).horizontalAdvance(T(qv::tr("Sil"))) + 20); }

}  // namespace

// paint, sizeHint and the hover label all use this font, so the measured wrap height matches the
// drawn text. The later setPixelSize fixes 15 px whatever size qfont chose.
QFont keyword_font() {
    QFont font = qfont(15, 400);
    font.setFamilies({QStringLiteral("Segoe UI"), FAMILY(), QStringLiteral("Montserrat"),
                      QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji")});
    font.setPixelSize(15);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// ---- rows ----

KeywordRowDelegate::KeywordRowDelegate(QListWidget* view) : QStyledItemDelegate(view), view_(view) {}

// For an item of (0,0,300,50) this returns x 6, y 3, width 288, height 44.
QRect KeywordRowDelegate::row_rect(const QRect& item) {
    return item.adjusted(kRowGap, kRowGap / 2, -kRowGap, -kRowGap / 2);
}

// The button is right-aligned 6 px inside the row and centred vertically. For the item
// (0,0,300,50) with width 52, row.right() is 293, so x = 293-6-52+1 = 236 and y = 3+(44-26)/2 =
// 12.
QRect KeywordRowDelegate::button_rect(const QRect& item) {
    const QRect row = row_rect(item);
    const int w = button_width();
    return {row.right() - 6 - w + 1, row.top() + (row.height() - kButtonH) / 2, w, kButtonH};
}

// The 8+26 here is the number column that paint draws, plus a 6 px gap. The right edge stops 6 px
// before the button. For the same item the result is x 46, width 230-46 = 184, y 7, height 36. The
// floor of 10 keeps the width positive on very narrow views.
QRect KeywordRowDelegate::text_rect(const QRect& item) {
    const QRect row = row_rect(item);
    const int left = row.left() + 8 + 26 + 6;
    const int right = button_rect(item).left() - 6;
    return {left, row.top() + 4, std::max(10, right - left), row.height() - 8};
}

// Only the width of text_rect matters here, so a probe 100 px high is enough. The height is the
// larger of the button and the wrapped text, plus the 4 px text inset above and below, plus
// kRowGap.
QSize KeywordRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const int width = std::max(200, view_->viewport()->width());
    const QRect probe = text_rect(QRect(0, 0, width, 100));
    const QFontMetrics fm(keyword_font());
    const QRect text = fm.boundingRect(QRect(0, 0, probe.width(), 100000), Qt::TextWordWrap | Qt::AlignLeft,
                                       index.data(Qt::DisplayRole).toString());
    return {width, std::max(kButtonH, text.height()) + 8 + kRowGap};
}

void KeywordRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect row = row_rect(option.rect);
    p->setPen(Qt::NoPen);
    p->setBrush(QColor(c("soft")));
    p->drawRoundedRect(QRectF(row), 8, 8);

    p->setFont(qfont(12, 600));
    p->setPen(QColor(c("mute")));
    p->drawText(QRect(row.left() + 8, row.top(), 26, row.height()), Qt::AlignCenter,
                QString::number(index.row() + 1));

    // When the hover label is open, drawing the text as well would show it twice under the label.
    // The cast reaches the QModelIndex overload, which QListWidget's item overload hides.
    if (!static_cast<const QAbstractItemView*>(view_)->isPersistentEditorOpen(index)) {
        p->setFont(keyword_font());
        p->setPen(QColor(c("ink")));
        p->drawText(text_rect(option.rect), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(Qt::DisplayRole).toString());
    }

    // Hover is read from the live cursor position at paint time, not from an event. underMouse()
    // stops a button from staying red after the cursor leaves the viewport. The event filter's
    // update() on mouse moves drives these repaints.
    const QRect button = button_rect(option.rect);
    const bool hover = button.contains(view_->viewport()->mapFromGlobal(QCursor::pos())) &&
                       view_->viewport()->underMouse();
    p->setBrush(QColor(hover ? tint("red", 0.10) : c("card")));
    p->setPen(QPen(QColor(hover ? tint("red", 0.45) : c("line")), 1));
    p->drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p->setFont(button_font());
    p->setPen(QColor(hover ? c("red") : c("ink")));
    p->drawText(button, Qt::AlignCenter, T(qv::tr("Sil")));
    p->restore();
}

// The editor is a read-only, selectable label that only shows the text. It uses the same font and
// word wrap as paint, so the text does not shift when the label replaces the painted text.
QWidget* KeywordRowDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* label = new QLabel(parent);
    label->setObjectName("KwmText");
    label->setTextFormat(Qt::PlainText);
    label->setFont(keyword_font());
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setCursor(Qt::IBeamCursor);
    return label;
}

void KeywordRowDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* label = qobject_cast<QLabel*>(editor)) label->setText(index.data(Qt::DisplayRole).toString());
}

// Placing the label on text_rect lays it exactly over the painted text area.
void KeywordRowDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                              const QModelIndex&) const {
    editor->setGeometry(text_rect(option.rect));
}

// A function-local static means every caller shares one pointer. It becomes null by itself once
// the window is deleted, since WA_DeleteOnClose deletes the window when it closes.
QPointer<KeywordManagerModal>& KeywordManagerModal::open_ref() {
    static QPointer<KeywordManagerModal> open;
    return open;
}

KeywordManagerModal* KeywordManagerModal::open_manager() { return open_ref().data(); }

// When a manager is already visible, the `list` argument is ignored and the existing binding is
// kept.
KeywordManagerModal* KeywordManagerModal::open_for(KeywordList* list) {
    QPointer<KeywordManagerModal>& open = open_ref();
    if (open && open->isVisible()) {
        // The minimized and maximized bits are cleared before showNormal, so a minimized or
        // maximized manager comes back at its normal size.
        open->setWindowState(open->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        open->showNormal();
        open->raise();
        open->activateWindow();
        return open.data();
    }
    // This also drops a manager that still exists but is hidden, so a new one replaces it.
    open.clear();
    auto* manager = new KeywordManagerModal(list);
    open = manager;
    manager->show();
    manager->raise();
    manager->activateWindow();
    manager->input_->setFocus(Qt::OtherFocusReason);
    return manager;
}

// The match is by pointer identity. A null list, or a manager whose widget is gone (bound() is
// null), never matches.
void KeywordManagerModal::list_changed(const KeywordList* list) {
    KeywordManagerModal* open = open_manager();
    if (open && list && open->bound() == list) open->refresh();
}

static QWidget* top_of(KeywordList* list) {
    QWidget* w = list ? list->list_widget() : nullptr;
    return w ? w->window() : nullptr;
}

// widget_ is a QPointer, so bound() can tell once the list's widget has been destroyed.
KeywordManagerModal::KeywordManagerModal(KeywordList* list)
    : BaseModal(top_of(list), T(qv::tr("Anahtar Kelimeler")), 560, 640, true, false),
      widget_(list ? list->list_widget() : nullptr),
      list_binding_(list) {
    setAttribute(Qt::WA_DeleteOnClose, true);
    // The custom title bar takes space from the window, so the minimum height grows by TITLE_H
    // when that bar is used.
    setMinimumSize(440, 480 + (uses_custom_bar() ? TITLE_H : 0));

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(lab(T(qv::tr("Anahtar Kelimeler")), 15, 600, "ink"));
    header->addStretch(1);
    // The count label starts empty; the refresh() at the end of the constructor fills it in.
    count_ = lab({}, 12, 500, "sub");
    header->addWidget(count_);
    body_layout->addLayout(header);

    QLabel* help = lab(T(qv::tr("Yazıp Enter'a bas — virgül veya satırla toplu ekleyebilirsin. Uzun kelimeler burada tam "
                         "görünür; yanındaki Sil ile kaldır.")),
                       12, 400, "sub", true);
    body_layout->addWidget(help);

    auto* add_card = new QFrame(body);
    add_card->setObjectName("KwmAddCard");
    themed(add_card, [] {
        return QString("QFrame#KwmAddCard{background:%1;border:1px solid %2;border-radius:10px;}")
            .arg(c("card"), c("line"));
    });
    auto* add_row = new QHBoxLayout(add_card);
    add_row->setContentsMargins(10, 10, 10, 10);
    add_row->setSpacing(8);
    input_ = new QLineEdit(add_card);
    input_->setObjectName("KwmInput");
    input_->setFixedHeight(32);
    input_->setFont(qfont(13));
    input_->setPlaceholderText(T(qv::tr("örn: dağıtım firması, toptan gıda, e-ticaret …")));
    themed(input_, [] {
        return QString("QLineEdit#KwmInput{background:%1;color:%2;border:1px solid %3;border-radius:8px;"
                       "padding:0 8px;}QLineEdit#KwmInput:focus{border-color:%4;}")
            .arg(c("input"), c("ink"), c("line"), c("brand"));
    });
    connect(input_, &QLineEdit::returnPressed, this, &KeywordManagerModal::add_from_input);
    add_row->addWidget(input_, 1);
    // The source text carries a full-width plus for the older look; the button shows the add icon instead.
    QString add_text = T(qv::tr("＋ Ekle"));
    // The full-width plus is removed and the rest is trimmed, so the button shows its word next to
    // the ADD icon.
    add_text.remove(QChar(0xFF0B));
    VButton* add_btn = brand_btn(add_text.trimmed(), "ADD", 32);
    connect(add_btn, &QPushButton::clicked, this, &KeywordManagerModal::add_from_input);
    add_row->addWidget(add_btn);
    body_layout->addWidget(add_card);

    stack_ = new QStackedWidget(body);
    stack_->setObjectName("KwmStack");
    list_ = new QListWidget(stack_);
    list_->setObjectName("KwmList");
    auto* delegate = new KeywordRowDelegate(list_);
    list_->setItemDelegate(delegate);
    // No selection, no focus and no edit triggers mean rows never take keyboard focus or open
    // editors themselves. The only editor comes from the entered handler.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Mouse tracking is required for entered() and for button-less MouseMove events, which the
    // hover styling depends on.
    list_->setMouseTracking(true);
    list_->setResizeMode(QListView::Adjust);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->verticalScrollBar()->setSingleStep(16);
    themed(list_, [] {
        return QString("QListWidget#KwmList{background:%1;border:1px solid %2;border-radius:10px;padding:3px 0;"
                       "outline:none;}"
                       "QLabel#KwmText{color:%3;background:transparent;}")
            .arg(c("card"), c("line"), c("ink"));
    });
    themed(list_->verticalScrollBar(), [] {
        return QString("QScrollBar:vertical{background:transparent;width:8px;margin:2px 0;border:none;}"
                       "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:24px;}"
                       "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;border:none;background:none;}"
                       "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}")
            .arg(c("line"));
    });
    connect(list_, &QListWidget::entered, this, [this](const QModelIndex& index) {
        // Only the row under the mouse holds a real, selectable label.
        QAbstractItemView* view = list_;
        // The previous label is closed before a new one opens, so the hover path keeps at most one
        // label open. A QPersistentModelIndex is used so the stored index follows its row.
        if (hovered_.isValid() && hovered_ != QPersistentModelIndex(index)) view->closePersistentEditor(hovered_);
        hovered_ = index;
        if (index.isValid() && !view->isPersistentEditorOpen(index)) view->openPersistentEditor(index);
    });
    // "Sil" is painted; its clicks are caught at the viewport, before the view hands them to a row's label.
    list_->viewport()->installEventFilter(this);
    stack_->addWidget(list_);
    empty_ = new QLabel(T(qv::tr("Henüz kelime yok. Yukarıdan ekleyin.")), stack_);
    empty_->setObjectName("KwmEmpty");
    empty_->setTextFormat(Qt::PlainText);
    empty_->setFont(qfont(13));
    empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    empty_->setContentsMargins(0, 24, 0, 24);
    themed(empty_, [] {
        return QString("QLabel#KwmEmpty{color:%1;background:%2;border:1px solid %3;border-radius:10px;}")
            .arg(c("sub"), c("card"), c("line"));
    });
    stack_->addWidget(empty_);
    body_layout->addWidget(stack_, 1);

    auto* foot = new QHBoxLayout;
    foot->setSpacing(8);
    VButton* clear_btn = soft_btn(T(qv::tr("Tümünü Temizle")), "DELETE", 32, true);
    connect(clear_btn, &QPushButton::clicked, this, &KeywordManagerModal::clear_all);
    foot->addWidget(clear_btn);
    foot->addStretch(1);
    VButton* ok = brand_btn(T(qv::tr("Tamam")), {}, 32);
    ok->setMinimumWidth(100);
    connect(ok, &QPushButton::clicked, this, &QWidget::close);
    foot->addWidget(ok);
    body_layout->addLayout(foot);

    // This first rebuild also picks the list page or the empty page of the stack.
    refresh();
}

// list_binding_ is a raw pointer, so it is trusted only while the widget it belongs to still
// exists.
KeywordList* KeywordManagerModal::bound() const { return widget_ ? list_binding_ : nullptr; }

QStringList KeywordManagerModal::shown_keywords() const {
    QStringList out;
    if (!list_) return out;
    for (int i = 0; i < list_->count(); ++i) out << list_->item(i)->text();
    return out;
}

QLabel* KeywordManagerModal::text_label(int index) {
    if (!list_ || index < 0 || index >= list_->count()) return nullptr;
    QListWidgetItem* item = list_->item(index);
    // The label is opened on demand, so any row can be read, not only the hovered one.
    if (!list_->isPersistentEditorOpen(item)) list_->openPersistentEditor(item);
    return qobject_cast<QLabel*>(list_->itemWidget(item));
}

QRect KeywordManagerModal::delete_button_rect(int index) const {
    if (!list_ || index < 0 || index >= list_->count()) return {};
    // visualItemRect is in viewport coordinates, the same space that the event filter tests clicks
    // in.
    return KeywordRowDelegate::button_rect(list_->visualItemRect(list_->item(index)));
}

void KeywordManagerModal::refresh() {
    if (!list_ || !count_) return;
    const QStringList words = bound() ? bound()->get_keywords() : QStringList();
    count_->setText(QString::number(words.size()) + ' ' + T(qv::tr("kelime", {{"n", std::to_string(words.size())}})));
    // hovered_ is reset before clear(), because the rows it pointed to are about to be destroyed.
    hovered_ = QPersistentModelIndex();
    // Painting is paused while the rows are cleared and refilled, so the view does not repaint an
    // empty list in between.
    list_->setUpdatesEnabled(false);
    list_->clear();
    list_->addItems(words);
    list_->setUpdatesEnabled(true);
    // The cast gives both branches of the conditional one common pointer type.
    stack_->setCurrentWidget(words.isEmpty() ? static_cast<QWidget*>(empty_) : list_);
}

void KeywordManagerModal::remove_row(int index) {
    if (!list_ || index < 0 || index >= list_->count()) return;
    // Removal is by text, so every entry equal to this keyword goes, not just this row.
    const QString word = list_->item(index)->text();
    if (KeywordList* l = bound()) l->remove(word);
    refresh();
}

// Example: "  ,a, b,  " becomes ",a, b," after the trim, then "a, b" after the commas are
// stripped, and add() splits it into "a" and "b". An input of ",,," ends up empty, so the method
// returns early and the input is not cleared.
void KeywordManagerModal::add_from_input() {
    if (!input_) return;
    std::string text = pytext::strip(input_->text().toStdString());
    text = pytext::strip(text, U",");
    if (text.empty()) return;
    if (KeywordList* l = bound()) l->add(QString::fromStdString(text));
    input_->clear();
    refresh();
}

void KeywordManagerModal::clear_all() {
    if (KeywordList* l = bound()) l->clear();
    refresh();
}

bool KeywordManagerModal::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (list_ && watched == list_->viewport() &&
        (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseButtonDblClick)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = list_->indexAt(at);
        const bool on_button = mouse->button() == Qt::LeftButton && index.isValid() &&
                               KeywordRowDelegate::button_rect(list_->visualRect(index)).contains(at);
        // Presses and double-clicks record the row only when they land on its button, and they are
        // swallowed so the view and the label never see them. A press anywhere else resets the row
        // to -1.
        if (type != QEvent::MouseButtonRelease) {
            pressed_row_ = on_button ? index.row() : -1;
            return on_button;
        }
        // A removal fires only when the release lands on the button of the same row that was
        // pressed.
        const bool fire = on_button && pressed_row_ == index.row();
        pressed_row_ = -1;
        if (fire) {
            // Rebuilding the rows inside the view's own mouse handling is not safe: one loop turn later.
            const int row = index.row();
            // The row is passed by number and removed on the next event-loop turn, after the view
            // has finished handling the mouse event.
            QTimer::singleShot(0, this, [this, row] { remove_row(row); });
        }
        // A release on a button is always swallowed, even when it does not fire a removal.
        if (on_button) return true;
    }
    // Every mouse move repaints the viewport, because paint reads the cursor position to decide
    // the button's hover colours.
    if (list_ && watched == list_->viewport() && type == QEvent::MouseMove) list_->viewport()->update();
    return BaseModal::eventFilter(watched, event);
}

void KeywordManagerModal::forget() {
    QPointer<KeywordManagerModal>& open = open_ref();
    // The pointer is cleared only when it still refers to this window, so closing an older manager
    // never drops a newer one.
    if (open.data() == this) open.clear();
}

void KeywordManagerModal::closeEvent(QCloseEvent* event) {
    forget();
    BaseModal::closeEvent(event);
}

}  // namespace qv::keyword_manager
