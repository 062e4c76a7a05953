/*
 * Provides the small widgets of the scraper page: eliding and clickable labels, a painted checkbox
 * row delegate, a dropdown whose header shows chosen items as tags over a searchable popup list, a
 * keyword chip editor and a centred busy notice. The dropdown keeps its choice as a set of item
 * texts but always reports it in item order. Its popup is built on the first open, refilled from
 * the dropdown's state on every later open, and reports back through popup_hidden whenever it
 * hides. The chip editor sends every edit through changed(), which redraws the chips, keeps each
 * surviving chip's widget and then calls the form's handler.
 */
#include "app_qt/pages/scraper_widgets.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "app/common/i18n.h"
#include "app/common/pytext.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/buttons.h"
#include "app_qt/core/widgets/chips.h"
#include "app_qt/core/widgets/controls.h"
#include "app_qt/core/widgets/emoji.h"
#include "app_qt/core/widgets/inputs.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::scraper_widgets {

using namespace qv::ui_kit;

namespace {

// Goes through std::string (UTF-8) so that pytext's stripping rules apply to Qt text.
QString strip(const QString& text) { return QString::fromStdString(pytext::strip(text.toStdString())); }

// Counts Unicode code points, not UTF-16 units, so a character outside the BMP counts as 1
// although it takes 2 QChars.
std::size_t code_points(const QString& text) { return static_cast<std::size_t>(text.toUcs4().size()); }

// Python's line boundaries (str.splitlines), so a pasted text splits as the user sees its lines.
bool is_line_break(QChar ch) {
    switch (ch.unicode()) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E: case 0x85:
        case 0x2028: case 0x2029:
            return true;
        default:
            return false;
    }
}

// Cuts at every comma and line break and drops the separators. Empty pieces are kept, so "a,,b\n"
// gives ["a", "", "b", ""], and callers strip the pieces and skip empty ones. A "\r\n" pair
// therefore yields an extra empty piece, which is harmless.
QStringList split_parts(const QString& text) {
    QStringList parts;
    QString current;
    for (QChar ch : text) {
        if (ch == ',' || is_line_break(ch)) {
            parts << current;
            current.clear();
        } else {
            current += ch;
        }
    }
    parts << current;
    return parts;
}

// Must only be called from inside a catch block, because the bare throw rethrows the exception
// being handled. Without one, std::terminate is called.
void report_failure(const char* where) {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unknown failure\n", where);
    }
}

}  // namespace

// Matching key for the dropdown search. After case folding, the combining dot above is removed and
// dotless ı becomes i, so "İstanbul", "ISTANBUL" and "ıstanbul" all fold to "istanbul" and match
// each other.
QString dropdown_fold(const QString& text) {
    QString folded = QString::fromStdString(pytext::casefold(text.toStdString()));
    folded.remove(QChar(0x0307));
    folded.replace(QChar(0x0131), QChar('i'));
    return folded;
}

// Keywords of up to 15 code points are shown whole. A longer one becomes its first 14 characters,
// as pytext::left counts them, plus an ellipsis, so a 20-character keyword is shown as 15
// characters.
QString chip_text(const QString& keyword) {
    if (code_points(keyword) <= 15) return keyword;
    return QString::fromStdString(pytext::left(keyword.toStdString(), 14)) + QString(QChar(0x2026));
}

// ---- small labels ----

ElideLabel::ElideLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // An ignored horizontal policy lets the layout shrink the label below its text width, which is
    // what makes elide() cut the text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(10);
    setText(text);
}

void ElideLabel::setText(const QString& text) {
    // full_ holds the untruncated text. The label itself only ever shows the elided form.
    full_ = text;
    // The tooltip is set only for text longer than 40 code points. Shorter text clears any tooltip
    // left by an earlier text.
    setToolTip(code_points(full_) > 40 ? full_ : QString());
    elide();
}

// The preferred width is a fixed 60 px whatever the text, so the space given by the layout decides
// how much text is shown.
QSize ElideLabel::sizeHint() const { return {60, fontMetrics().height() + 2}; }
QSize ElideLabel::minimumSizeHint() const { return {10, fontMetrics().height() + 2}; }

void ElideLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElideLabel::elide() {
    // Keeps at least 10 px of room and 2 px of slack inside the label's width.
    const int room = std::max(10, width() - 2);
    // Calls QLabel::setText directly so that full_ is not overwritten with the elided text.
    QLabel::setText(fontMetrics().elidedText(full_, Qt::ElideRight, room));
}

XLabel::XLabel(std::function<void()> on_click, QWidget* parent)
    : QLabel(QStringLiteral("×"), parent), on_click_(std::move(on_click)) {
    // The object name KwX picks up the colours and hover rule from the chip area's style sheet.
    setObjectName("KwX");
    setFont(qfont(15, 600));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
}

void XLabel::mousePressEvent(QMouseEvent* event) {
    // Only a left press with a callback is consumed. Every other press goes to QLabel as usual.
    if (event->button() == Qt::LeftButton && on_click_) {
        event->accept();
        // The callback may destroy this label (a redraw); nothing of it is touched afterwards.
        auto fn = on_click_;
        fn();
        return;
    }
    QLabel::mousePressEvent(event);
}

ClickLabel::ClickLabel(const QString& text, std::function<void()> on_click, QWidget* parent)
    : QLabel(text, parent), on_click_(std::move(on_click)) {
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && on_click_) {
        event->accept();
        // The callback is copied before the call for the same reason as in XLabel: the click can
        // lead to a redraw that destroys this label.
        auto fn = on_click_;
        fn();
        return;
    }
    QLabel::mousePressEvent(event);
}

// ---- check delegate ----

void CheckDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // save and restore keep the antialiasing, pen, brush and font changes from leaking into the
    // painting of other rows.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (option.state & QStyle::State_MouseOver) {
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(c("hover")));
        p->drawRoundedRect(QRectF(r).adjusted(2, 1, -2, -1), 6, 6);
    }
    // Whether a row is ticked comes only from CHECK_ROLE, because the list uses no selection.
    const bool checked = index.data(CHECK_ROLE).toBool();
    // A 15 px box 9 px from the left edge, centred vertically. In a 30 px row its top is at
    // r.top() + 7.5.
    const QRectF box(r.left() + 9, r.top() + (r.height() - 15) / 2.0, 15, 15);
    if (checked) {
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(c("brand")));
        p->drawRoundedRect(box, 4, 4);
        QPen pen(Qt::white, 1.9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        // The tick is a two-segment path from the left middle, down to a low point and up to the
        // top right of the box.
        QPainterPath tick;
        tick.moveTo(box.left() + 3.6, box.center().y() + 0.2);
        tick.lineTo(box.left() + 6.4, box.bottom() - 4.0);
        tick.lineTo(box.right() - 3.4, box.top() + 4.2);
        p->drawPath(tick);
    } else {
        p->setPen(QPen(QColor(c("mute")), 1.3));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    p->setFont(qfont(13));
    p->setPen(QColor(c("ink")));
    // The text starts 34 px in, past the box (9 + 15 px) plus a 10 px gap, and is elided to the
    // width that remains.
    const QRect text_rect = r.adjusted(34, 0, -6, 0);
    const QString text = index.data(Qt::DisplayRole).toString();
    p->drawText(text_rect, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(p->font()).elidedText(text, Qt::ElideRight, text_rect.width()));
    p->restore();
}

QSize CheckDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Every row has the fixed height ROW_H, which suits the list's uniform item sizes. The width
    // is never below 40.
    return {std::max(40, option.rect.width()), ROW_H};
}

// ---- dropdown header and popup ----

DDHeader::DDHeader(MultiSelectDropdown* owner) : QFrame(owner), owner_(owner) {
    setObjectName("MsdHeader");
    setFixedHeight(32);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
}

void DDHeader::mousePressEvent(QMouseEvent* event) {
    // Every press is accepted so it does not reach the parent, but only a left press opens or
    // closes the popup.
    event->accept();
    if (event->button() == Qt::LeftButton && owner_) owner_->toggle_popup();
}

DropdownPopup::DropdownPopup(MultiSelectDropdown* owner)
    : QFrame(owner, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), owner_(owner) {
    // The window is translucent so the inner panel's rounded, bordered frame is all that shows. As
    // a Qt::Popup it hides on a click outside, which reaches popup_hidden through hideEvent.
    setAttribute(Qt::WA_TranslucentBackground, true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QFrame(this);
    panel->setObjectName("MsdPanel");
    themed(panel, [] {
        return QString(
                   "QFrame#MsdPanel{background:%1;border:1px solid %2;border-radius:10px;}"
                   "QListWidget#MsdList{background:transparent;border:none;outline:none;}")
            .arg(c("card"), c("line"));
    });
    outer->addWidget(panel);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(6, 6, 6, 6);
    v->setSpacing(4);
    search_ = new KitLineEdit(panel);
    search_->setFixedHeight(30);
    search_->setFont(qfont(12));
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textChanged, this, &DropdownPopup::apply_filter);
    v->addWidget(search_);
    // The select-all box exists only in multi mode with show_select_all. Otherwise all_box_ stays
    // null, which sync_all_box and the popup height calculation check.
    if (owner->multi_ && owner->show_select_all_) {
        all_box_ = new KitCheckBox(T(qv::tr("Tümünü Seç")), panel);
        all_box_->setFont(qfont(12, 600));
        all_box_->setContentsMargins(6, 0, 0, 0);
        // QCheckBox::clicked fires only on user action, not on setChecked. This means sync_all_box
        // can set the box without setting off set_all_checked again.
        connect(all_box_, &QCheckBox::clicked, this, [this](bool on) {
            if (owner_) owner_->set_all_checked(on);
        });
        v->addWidget(all_box_);
    }
    list_ = new QListWidget(panel);
    list_->setObjectName("MsdList");
    list_->setItemDelegate(new CheckDelegate(list_));
    list_->setUniformItemSizes(true);
    // With no selection, a click only emits clicked, which goes to click_row. The tick state lives
    // in item data.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    // Mouse tracking is needed for the delegate to get State_MouseOver and draw the hover
    // background.
    list_->setMouseTracking(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->verticalScrollBar()->setSingleStep(14);
    themed(list_->verticalScrollBar(), [] {
        return QString("QScrollBar:vertical{background:transparent;width:8px;margin:2px 0;border:none;}"
                       "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:24px;}"
                       "QScrollBar::handle:vertical:hover{background:%2;}"
                       "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;border:none;background:none;}"
                       "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:none;}")
            .arg(c("line"), c("mute"));
    });
    list_->setFrameShape(QFrame::NoFrame);
    connect(list_, &QListWidget::clicked, this, [this](const QModelIndex& index) {
        // The row number is used as an index into the owner's items_, which holds because
        // fill_popup adds rows in items_ order and filtering only hides rows.
        if (owner_) owner_->click_row(index.row());
    });
    v->addWidget(list_, 1);
}

void DropdownPopup::apply_filter(const QString& query) {
    // An empty query, after stripping, shows every row. Otherwise a row stays visible only if its
    // folded text contains the folded query, so " İst " keeps "Istanbul".
    const QString needle = dropdown_fold(strip(query));
    list_->setUpdatesEnabled(false);
    // Bounded by both counts because set_items clears folded_ until the next fill_popup.
    for (int i = 0; i < list_->count() && i < folded_.size(); ++i)
        list_->setRowHidden(i, !needle.isEmpty() && !folded_[i].contains(needle));
    list_->setUpdatesEnabled(true);
}

void DropdownPopup::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // Every way of hiding (Escape, a click outside, the header toggle, set_items) ends up here.
    // owner_ is null only while the owner is being destroyed.
    if (owner_) owner_->popup_hidden();
}

void DropdownPopup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QFrame::keyPressEvent(event);
}

// ---- dropdown ----

MultiSelectDropdown::MultiSelectDropdown(const QStringList& items, const QString& placeholder, ChangeFn on_change,
                                         bool multi, int max_tag_show, int popup_height, bool show_select_all,
                                         QWidget* parent)
    : QWidget(parent),
      placeholder_(placeholder.isEmpty() ? T(qv::tr("Seçiniz")) : placeholder),
      on_change_(std::move(on_change)),
      multi_(multi),
      max_tag_show_(max_tag_show),
      popup_height_(popup_height),
      show_select_all_(show_select_all),
      clock_([] { return std::chrono::steady_clock::now(); }) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    header_ = new DDHeader(this);
    auto* h = new QHBoxLayout(header_);
    h->setContentsMargins(8, 0, 8, 0);
    h->setSpacing(4);
    tag_box_ = new QWidget(header_);
    // The tag area ignores the mouse so that presses on tags reach the header and open the popup.
    tag_box_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    tag_layout_ = new QHBoxLayout(tag_box_);
    tag_layout_->setContentsMargins(0, 0, 0, 0);
    tag_layout_->setSpacing(4);
    h->addWidget(tag_box_, 1);
    chevron_ = new FIcon("CHEVRON_DOWN_MED", 10, "mute", header_);
    h->addWidget(chevron_);
    v->addWidget(header_);
    on_theme([this] { restyle(); }, this);
    items_ = items;
    // item_set_ mirrors items_ for membership tests. set_items keeps the two in step.
    item_set_ = QSet<QString>(items.begin(), items.end());
    restyle();
    redraw_tags();
}

MultiSelectDropdown::~MultiSelectDropdown() {
    // The popup must not report to a half-destroyed field when it hides on its way out.
    if (popup_) {
        popup_->owner_ = nullptr;
        delete popup_;
        popup_ = nullptr;
    }
}

int MultiSelectDropdown::popup_height_for(int n, bool select_all_box, int popup_height) {
    // Worked example: 3 items with the select-all box and popup_height 300 give 50 + 32 + 84 = 166
    // px, under the cap of 320 and over the floor of 118. An empty list counts as one entry and
    // gets the 118 px floor.
    const int entries = std::max(1, n);
    const int base = 50 + (select_all_box ? 32 : 0);
    return std::max(118, std::min(popup_height + 20, base + 28 * entries));
}

QRect MultiSelectDropdown::place_popup(const QRect& field, const QSize& size, std::optional<QRect> available) {
    // The popup is placed below the field with a 3 px gap. If its bottom would come within 8 px of
    // the screen's usable bottom, it flips above the field, but never closer than 8 px to the
    // usable top. For a field at y 900 on a 1000 px area, a 200 px popup would end at 1135, so it
    // moves to y 697.
    QRect r(QPoint(field.left(), field.top() + field.height() + 3), size);
    if (available && r.top() + size.height() > available->top() + available->height() - 8)
        r.moveTop(std::max(available->top() + 8, field.top() - size.height() - 3));
    return r;
}

void MultiSelectDropdown::restyle() {
    // Called on every open, close and theme change. The open state draws the border and chevron in
    // the brand colour.
    const QString border = open_ ? c("brand") : c("line");
    const QString hover = open_ ? c("brand") : c("mute");
    header_->setStyleSheet(
        QString("QFrame#MsdHeader{background:%1;border:1px solid %2;border-radius:8px;}"
                "QFrame#MsdHeader:hover{border-color:%3;}"
                "QLabel#MsdTag{background:%4;color:%5;border:none;border-radius:6px;padding:2px 7px;}"
                "QLabel#MsdMore{background:%6;color:%7;border:none;border-radius:6px;padding:2px 7px;}"
                "QLabel#MsdPlaceholder{color:%8;background:transparent;border:none;}")
            .arg(c("input"), border, hover, tint("brand", 0.13), c("brand"), c("soft"), c("sub"), c("mute")));
    chevron_->set_icon("CHEVRON_DOWN_MED", open_ ? QString("brand") : QString("mute"));
}

void MultiSelectDropdown::redraw_tags() {
    // Every tag is rebuilt from the selection. discard_widget takes care of the old widgets, and
    // deleting the item frees only the layout entry.
    while (QLayoutItem* item = tag_layout_->takeAt(0)) {
        discard_widget(item->widget());
        delete item;
    }
    const QStringList chosen = get_selected();
    if (chosen.isEmpty()) {
        auto* ph = new ElideLabel(placeholder_, tag_box_);
        ph->setObjectName("MsdPlaceholder");
        ph->setFont(qfont(12));
        ph->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        tag_layout_->addWidget(ph, 1);
        return;
    }
    const QFont tag_font = qfont(12, 500);
    const QFontMetrics fm(tag_font);
    // Up to max_tag_show_ tags are shown, each cut at 96 px, followed by a "+N" tag for the rest.
    // For example, 5 chosen with a limit of 3 gives three tags and "+2".
    const int shown = std::min<int>(max_tag_show_, static_cast<int>(chosen.size()));
    for (int i = 0; i < shown; ++i) {
        auto* tag = new QLabel(fm.elidedText(chosen[i], Qt::ElideRight, 96), tag_box_);
        tag->setObjectName("MsdTag");
        tag->setTextFormat(Qt::PlainText);
        tag->setFont(tag_font);
        tag->setFixedHeight(22);
        tag->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        tag_layout_->addWidget(tag, 0, Qt::AlignVCenter);
    }
    if (chosen.size() > shown) {
        auto* more = new QLabel(QString("+%1").arg(chosen.size() - shown), tag_box_);
        more->setObjectName("MsdMore");
        more->setFont(qfont(12, 600));
        more->setFixedHeight(22);
        more->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        tag_layout_->addWidget(more, 0, Qt::AlignVCenter);
    }
    // The stretch keeps the tags packed to the left.
    tag_layout_->addStretch(1);
}

QStringList MultiSelectDropdown::tag_texts() const {
    QStringList out;
    for (int i = 0; i < tag_layout_->count(); ++i) {
        // The stretch item has no widget, so both casts fail and it adds nothing.
        QWidget* w = tag_layout_->itemAt(i)->widget();
        if (auto* e = qobject_cast<ElideLabel*>(w)) out << e->text();
        else if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
    }
    return out;
}

QStringList MultiSelectDropdown::get_selected() const {
    QStringList out;
    if (selection_.isEmpty()) return out;
    // The set has no order, so the result follows items_ order. This makes the reported choice and
    // the tag order stable.
    for (const QString& item : items_)
        if (selection_.contains(item)) out << item;
    return out;
}

void MultiSelectDropdown::notify() {
    if (!on_change_) return;
    // An exception from the handler is printed instead of passed on through Qt's event handling.
    try {
        on_change_(get_selected());
    } catch (...) {
        report_failure("MultiSelectDropdown on_change");
    }
}

void MultiSelectDropdown::sync_all_box() {
    if (!popup_ || !popup_->all_box_) return;
    // Ticked only when the number selected equals the number of items. An empty item list leaves
    // it unticked.
    popup_->all_box_->setChecked(!items_.isEmpty() && selection_.size() == items_.size());
}

void MultiSelectDropdown::set_items(const QStringList& items) {
    items_ = items;
    item_set_ = QSet<QString>(items.begin(), items.end());
    // The old choice is dropped without a change report. If the popup is open, hiding it reports
    // through popup_hidden.
    selection_.clear();
    redraw_tags();
    // Clearing the folded texts makes the next fill_popup rebuild all rows.
    if (popup_) popup_->folded_.clear();
    if (open_ && popup_) popup_->hide();
}

void MultiSelectDropdown::set_selected(const QStringList& values) {
    selection_.clear();
    // Values that are not items are ignored. In single mode, if more than one remains, the first
    // in item order is kept, not the first given. Nothing is reported to the handler.
    for (const QString& v : values)
        if (item_set_.contains(v)) selection_.insert(v);
    if (!multi_ && selection_.size() > 1) {
        const QString first = get_selected().value(0);
        selection_ = {first};
    }
    redraw_tags();
    if (open_) fill_popup();
}

void MultiSelectDropdown::select_all() {
    // Reports the change at once, unlike the select-all box, whose change is reported when the
    // popup closes.
    selection_ = item_set_;
    if (open_) fill_popup();
    redraw_tags();
    notify();
}

void MultiSelectDropdown::clear() {
    selection_.clear();
    if (open_) fill_popup();
    redraw_tags();
    notify();
}

void MultiSelectDropdown::set_all_checked(bool on) {
    selection_ = on ? item_set_ : QSet<QString>();
    if (popup_) {
        QListWidget* list = popup_->list_;
        // Each row's tick data is set directly instead of refilling, so the current search filter
        // stays and rows hidden by it change too.
        for (int i = 0; i < list->count(); ++i) list->item(i)->setData(CheckDelegate::CHECK_ROLE, on);
    }
    redraw_tags();
    sync_all_box();
}

void MultiSelectDropdown::click_row(int row) {
    if (row < 0 || row >= items_.size()) return;
    const QString& entry = items_[row];
    // A click on a chosen row removes it, including in single mode, where the choice can become
    // empty.
    const bool on = !selection_.contains(entry);
    QListWidget* list = popup_ ? popup_->list_ : nullptr;
    // In single mode a new choice first clears every other selection and tick.
    if (!multi_ && on) {
        selection_.clear();
        if (list)
            for (int i = 0; i < list->count(); ++i) list->item(i)->setData(CheckDelegate::CHECK_ROLE, false);
    }
    if (on) selection_.insert(entry);
    else selection_.remove(entry);
    if (list && row < list->count()) list->item(row)->setData(CheckDelegate::CHECK_ROLE, on);
    redraw_tags();
    sync_all_box();
    // Reported at once, and reported again with the final choice when the popup closes.
    notify();
}

void MultiSelectDropdown::toggle_popup() {
    if (open_) {
        if (popup_) popup_->hide();
        return;
    }
    // A toggle within 300 ms of the popup closing is ignored, so the same header press that
    // dismissed the popup does not open it again at once.
    if (closed_at_ && clock_() - *closed_at_ < std::chrono::milliseconds(300)) return;
    open_popup();
}

void MultiSelectDropdown::fill_popup() {
    // Expects popup_ to exist. Callers reach this only after open_popup has created it.
    QListWidget* list = popup_->list_;
    list->setUpdatesEnabled(false);
    // Rows and folded texts are rebuilt when either count differs from the items. Otherwise each
    // row is updated in place: text, tick and visibility are reset, which clears any earlier
    // filter.
    if (list->count() != items_.size() || popup_->folded_.size() != items_.size()) {
        list->clear();
        popup_->folded_.clear();
        popup_->folded_.reserve(items_.size());
        for (const QString& item : items_) {
            auto* row = new QListWidgetItem(item);
            row->setData(CheckDelegate::CHECK_ROLE, selection_.contains(item));
            list->addItem(row);
            popup_->folded_ << dropdown_fold(item);
        }
    } else {
        for (int i = 0; i < items_.size(); ++i) {
            QListWidgetItem* row = list->item(i);
            if (row->text() != items_[i]) row->setText(items_[i]);
            row->setData(CheckDelegate::CHECK_ROLE, selection_.contains(items_[i]));
            list->setRowHidden(i, false);
        }
    }
    list->setUpdatesEnabled(true);
    sync_all_box();
}

void MultiSelectDropdown::open_popup() {
    if (!popup_) popup_ = new DropdownPopup(this);
    {
        // The signal blocker stops clearing the search from running apply_filter. fill_popup
        // unhides the rows anyway.
        const QSignalBlocker block(popup_->search_);
        popup_->search_->clear();
    }
    fill_popup();
    const int h = popup_height_for(static_cast<int>(items_.size()), popup_->all_box_ != nullptr, popup_height_);
    // The popup is at least 200 px wide, or as wide as the dropdown if that is wider.
    const QSize size(std::max(width(), 200), h);
    // The field is in global coordinates because the popup is a top-level window.
    const QRect field(header_->mapToGlobal(QPoint(0, 0)), header_->size());
    std::optional<QRect> area;
    if (QScreen* screen = header_->screen()) area = screen->availableGeometry();
    popup_->setGeometry(place_popup(field, size, area));
    // open_ is set before restyle so the header is drawn in its open colours.
    open_ = true;
    restyle();
    popup_->show();
    popup_->raise();
    popup_->search_->setFocus(Qt::PopupFocusReason);
}

void MultiSelectDropdown::popup_hidden() {
    // The open_ guard makes a repeated hide report only once. The close time it records is what
    // toggle_popup uses to ignore a quick reopen.
    if (!open_) return;
    open_ = false;
    closed_at_ = clock_();
    restyle();
    notify();
}

// ---- keyword chips ----

KeywordChipsWidget::KeywordChipsWidget(int height, ChangeFn on_change, QWidget* parent)
    : QWidget(parent), on_change_(std::move(on_change)) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    area_ = new QScrollArea(this);
    area_->setObjectName("KwArea");
    area_->setFixedHeight(height);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setWidgetResizable(true);
    themed(area_, [] {
        return QString(
                   "QScrollArea#KwArea{background:%1;border:none;border-radius:8px;}"
                   "QWidget#KwInner{background:transparent;}"
                   "QFrame#KwChip{background:%2;border:none;border-radius:11px;}"
                   "QLabel#KwChipText{color:%3;background:transparent;}"
                   "QLabel#KwX{color:%3;background:transparent;padding:0 2px;}"
                   "QLabel#KwX:hover{color:%4;}"
                   "QLabel#KwEmpty{color:%5;background:transparent;}"
                   "QScrollArea#KwArea QScrollBar:vertical{background:transparent;width:7px;margin:3px 1px;}"
                   "QScrollArea#KwArea QScrollBar::handle:vertical{background:%3;border-radius:3px;min-height:16px;}"
                   "QScrollArea#KwArea QScrollBar::add-line:vertical,QScrollArea#KwArea QScrollBar::sub-line:vertical"
                   "{height:0;border:none;background:none;}"
                   "QScrollArea#KwArea QScrollBar::add-page:vertical,QScrollArea#KwArea QScrollBar::sub-page:vertical"
                   "{background:none;}")
            .arg(c("soft"), tint("brand", 0.12), c("brand"), c("red"), c("mute"));
    });
    // The flow of chips sits on an inner widget that the scroll area resizes. Its background is
    // transparent so the area's colour shows through.
    inner_ = new QWidget;
    inner_->setObjectName("KwInner");
    flow_ = new FlowLayout(inner_, 5, 5);
    flow_->setContentsMargins(6, 6, 6, 6);
    area_->setWidget(inner_);
    // Without autofill the viewport does not paint over the area's rounded background.
    area_->viewport()->setAutoFillBackground(false);
    v->addWidget(area_);

    auto* row = new QHBoxLayout;
    row->setSpacing(5);
    entry_ = new KitLineEdit(this);
    entry_->setFixedHeight(32);
    entry_->setFont(qfont(12));
    // The filter lets Enter and Backspace be handled before the line edit sees them.
    entry_->installEventFilter(this);
    // textEdited fires only on user edits, so typing or pasting a comma turns the entry into
    // chips, while setting the text in code does not.
    connect(entry_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text.contains(',')) commit_entry();
    });
    row->addWidget(entry_, 1);
    VButton* full = soft_btn({}, "FULL_SCREEN", 32);
    full->setFixedSize(32, 32);
    full->setToolTip(strip_emoji(T(qv::tr("🏷️  Anahtar Kelimeler"))));
    connect(full, &QPushButton::clicked, this, &KeywordChipsWidget::open_modal);
    row->addWidget(full);
    v->addLayout(row);
    redraw();
}

void KeywordChipsWidget::add(const QString& text) {
    QSet<QString> held;
    // Existing chips and earlier parts of the same text are compared by their chip_fold key, so
    // only the first spelling of a keyword is kept.
    for (const QString& chip : chips_) held.insert(chip_fold(chip));
    for (const QString& raw : split_parts(text)) {
        const QString part = strip(raw);
        if (part.isEmpty()) continue;
        const QString key = chip_fold(part);
        if (held.contains(key)) continue;
        held.insert(key);
        chips_ << part;
    }
    // changed() runs even when no part was new.
    changed();
    // Deferred until the layout has settled, so the scroll reaches the new bottom where the added
    // chips appear.
    QTimer::singleShot(0, this, [this] { area_->verticalScrollBar()->setValue(area_->verticalScrollBar()->maximum()); });
}

void KeywordChipsWidget::remove(const QString& keyword) {
    // Removes by exact text, not by the folded key.
    chips_.removeAll(keyword);
    changed();
}

void KeywordChipsWidget::clear() {
    chips_.clear();
    changed();
}

void KeywordChipsWidget::set_keywords(const QStringList& keywords) {
    QStringList kept;
    QSet<QString> held;
    // Applies the same stripping and dedup as add, but replaces the whole list instead of adding
    // to it.
    for (const QString& raw : keywords) {
        const QString text = strip(raw);
        if (text.isEmpty()) continue;
        const QString key = chip_fold(text);
        if (held.contains(key)) continue;
        held.insert(key);
        kept << text;
    }
    chips_ = kept;
    changed();
}

void KeywordChipsWidget::focus_entry() {
    if (entry_) entry_->setFocus(Qt::OtherFocusReason);
}

void KeywordChipsWidget::open_modal() {
    try {
        keyword_manager::KeywordManagerModal::open_for(this);
    } catch (...) {
        report_failure("keyword manager");
    }
}

void KeywordChipsWidget::changed() {
    redraw();
    if (!on_change_) return;
    try {
        on_change_(chips_);
    } catch (...) {
        // The form's handler failing must not break typing.
    }
}

void KeywordChipsWidget::commit_entry() {
    // Whitespace is stripped first and then commas at both ends, so "a,b," becomes "a,b", which
    // add splits into two chips.
    std::string text = pytext::strip(entry_->text().toStdString());
    text = pytext::strip(text, U",");
    if (text.empty()) return;
    entry_->clear();
    add(QString::fromStdString(text));
}

bool KeywordChipsWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == entry_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter commits the entry and is swallowed so the line edit does not also act on it.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            commit_entry();
            return true;
        }
        // Backspace in an empty entry removes the last chip.
        if (key->key() == Qt::Key_Backspace && entry_->text().isEmpty() && !chips_.isEmpty()) {
            chips_.removeLast();
            changed();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KeywordChipsWidget::redraw() {
    // The flow is laid out anew in the chips' order; a chip whose keyword stays keeps its widget, so a long
    // list does not rebuild a thousand chips for one change.
    while (QLayoutItem* item = flow_->takeAt(0)) delete item;
    QHash<QString, QFrame*> kept;
    if (chips_.isEmpty()) {
        // The empty-state label is created once and then shown or hidden as the list changes.
        if (!empty_) {
            empty_ = new QLabel(strip_emoji(T(qv::tr("Aşağıya yazıp Enter'a basın ↓"))), inner_);
            empty_->setObjectName("KwEmpty");
            QFont italic = qfont(11, 400);
            italic.setItalic(true);
            empty_->setFont(italic);
        }
        empty_->show();
        flow_->addWidget(empty_);
    } else if (empty_) {
        empty_->hide();
    }
    const QFont font = qfont(12, 500);
    for (const QString& word : chips_) {
        // Widgets are keyed by the exact keyword. Dedup on input keeps keys unique.
        QFrame* chip = chip_widgets_.value(word);
        if (!chip) {
            chip = new QFrame(inner_);
            chip->setObjectName("KwChip");
            auto* h = new QHBoxLayout(chip);
            h->setContentsMargins(10, 2, 5, 2);
            h->setSpacing(2);
            auto* label = new ClickLabel(chip_text(word), [this] { open_modal(); }, chip);
            label->setObjectName("KwChipText");
            label->setFont(font);
            if (chip_text(word) != word) label->setToolTip(word);
            h->addWidget(label);
            // The remove button captures the keyword by value, so it removes the right chip even
            // after the list has changed.
            h->addWidget(new XLabel([this, word] { remove(word); }, chip));
            chip->show();
        }
        kept.insert(word, chip);
        flow_->addWidget(chip);
    }
    // Widgets of keywords that are gone are discarded. All the others are moved into the new map.
    for (auto it = chip_widgets_.cbegin(); it != chip_widgets_.cend(); ++it)
        if (!kept.contains(it.key())) discard_widget(it.value());
    chip_widgets_ = std::move(kept);
    // Resizing the inner widget lets the scroll area pick up the new content height.
    inner_->adjustSize();
    try {
        // The modal's refresh is best effort, and any failure in it is ignored.
        keyword_manager::KeywordManagerModal::list_changed(this);
    } catch (...) {
    }
}

QList<ClickLabel*> KeywordChipsWidget::chip_labels() const {
    QList<ClickLabel*> out;
    // Follows chip order, skipping any keyword that has no widget.
    for (const QString& word : chips_)
        if (QFrame* chip = chip_widgets_.value(word))
            if (auto* label = chip->findChild<ClickLabel*>()) out << label;
    return out;
}

QList<XLabel*> KeywordChipsWidget::chip_marks() const {
    QList<XLabel*> out;
    for (const QString& word : chips_)
        if (QFrame* chip = chip_widgets_.value(word))
            if (auto* mark = chip->findChild<XLabel*>()) out << mark;
    return out;
}

// ---- busy notice ----

BusyToast::BusyToast(QWidget* page) : QFrame(page), page_(page) {
    setObjectName("BusyToast");
    // The notice ignores the mouse so it never blocks clicks on the page under it.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    themed(this, [] {
        return QString("QFrame#BusyToast{background:%1;border:1px solid %2;border-radius:10px;}"
                       "QLabel#BusyToastText{color:%3;background:transparent;border:none;}")
            .arg(c("card"), c("line"), c("sub"));
    });
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(12, 8, 14, 8);
    h->setSpacing(9);
    ring_ = new KitProgressRing(this, 16, 2.0);
    h->addWidget(ring_);
    label_ = new QLabel(this);
    label_->setObjectName("BusyToastText");
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(qfont(12, 500));
    h->addWidget(label_);
    soft_shadow(this, 22, 6, 22);
    guard_.setSingleShot(true);
    connect(&guard_, &QTimer::timeout, this, &BusyToast::done);
    hide();
    // The page is watched so the notice can be centred again when the page resizes.
    if (page) page->installEventFilter(this);
}

void BusyToast::show_msg(const QString& text, int timeout_ms) {
    label_->setText(text);
    ring_->start();
    show();
    raise();
    // Placed after show so adjustSize measures the laid-out text. Calling again replaces the text
    // and restarts the timer.
    place();
    // The guard timer hides the notice after timeout_ms even if done is never called.
    guard_.start(timeout_ms);
}

void BusyToast::done() {
    guard_.stop();
    ring_->stop();
    hide();
}

void BusyToast::place() {
    if (!page_) return;
    adjustSize();
    // Centred horizontally 14 px from the page top. On a page narrower than the notice, x is
    // clamped to 0.
    move(std::max(0, (page_->width() - width()) / 2), 14);
}

bool BusyToast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == page_ && event->type() == QEvent::Resize && isVisible()) place();
    // The base result is returned so page events are never eaten by the notice.
    return QFrame::eventFilter(watched, event);
}

}  // namespace qv::scraper_widgets
