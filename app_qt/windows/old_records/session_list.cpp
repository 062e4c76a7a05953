/*
 * Shows the past sessions as a painted list: SessionModel holds the session rows, RowDelegate
 * draws each row (checkbox, title and meta line, status badge, count, action buttons) and
 * SessionListView turns hover and clicks into calls on its SessionListOwner. Every text, badge,
 * count, checked state and set of buttons comes from the owner at paint time, so the model holds
 * only the raw session JSON. The view stores the mouse position that the delegate reads for hover
 * colours, and the delegate's button rectangles serve painting, hit testing and tooltips alike.
 * SessionHeader paints the column titles with the same column layout, narrowed by the scroll bar
 * width.
 */
#include "app_qt/windows/old_records/session_list.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>

#include "app/common/i18n.h"
#include "app_qt/core/named_icon.h"
#include "app_qt/core/qtext.h"
#include "app_qt/core/theme.h"

namespace qv::old_records {

namespace {

// Returns a theme colour with its alpha replaced by the given fraction, e.g. "brand" at 0.07 for a
// checked row in the light theme.
QColor with_alpha(const QString& key, double alpha) {
    QColor colour(ui_kit::c(key));
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

}  // namespace

SessionModel::SessionModel(QObject* parent) : QAbstractListModel(parent) {}

// The list is flat: a valid parent asks for children, and rows have none.
int SessionModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// DisplayRole yields the session's "name" only when it is a string, otherwise an empty QString;
// UserRole yields the whole session; other roles and out-of-range rows give an invalid QVariant.
QVariant SessionModel::data(const QModelIndex& index, int role) const {
    const Json* session = index.isValid() ? session_at(index.row()) : nullptr;
    if (!session) return {};
    if (role == Qt::DisplayRole) {
        const auto it = session->find("name");
        return it != session->end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
    }
    if (role == Qt::UserRole) return QVariant::fromValue(*session);
    return {};
}

// Rows are enabled but not selectable; which rows are ticked lives in the owner's checked set, not
// in a selection model.
Qt::ItemFlags SessionModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// A full reset replaces every row, so any pointer earlier returned by session_at no longer points
// into the new rows.
void SessionModel::set_rows(std::vector<Json> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

const Json* SessionModel::session_at(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return &rows_[static_cast<std::size_t>(row)];
}

namespace {

// Null when the index is invalid or belongs to a model other than SessionModel.
const Json* session_of(const QModelIndex& index) {
    const auto* model = qobject_cast<const SessionModel*>(index.model());
    return model && index.isValid() ? model->session_at(index.row()) : nullptr;
}

}  // namespace

RowDelegate::RowDelegate(SessionListOwner& owner, SessionListView* view)
    : QStyledItemDelegate(view), owner_(owner), view_(view) {}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {200, ROW_H}; }

// The button rectangles come from buttons() applied to the owner's actions for this session, so
// painting, hit testing and tooltips all see the same layout.
std::vector<std::pair<ButtonKind, QRect>> RowDelegate::row_buttons(const QRect& rect, const Json& session) const {
    return buttons(rect, owner_.actions(session));
}

// Each button rectangle is grown by 2 px on every side for hit testing; a point outside all of
// them counts as a row click. Nullopt is returned only when the index has no session.
std::optional<RowDelegate::Hit> RowDelegate::hit(const QModelIndex& index, const QPoint& point) const {
    const Json* session = session_of(index);
    if (!session) return std::nullopt;
    for (const auto& [kind, rect] : row_buttons(view_->visualRect(index), *session)) {
        if (!rect.adjusted(-2, -2, 2, 2).contains(point)) continue;
        switch (kind) {
            case ButtonKind::resume: return Hit::resume;
            case ButtonKind::edit: return Hit::edit;
            case ButtonKind::more: return Hit::more;
        }
    }
    return Hit::row;
}

void RowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const Json* session = session_of(index);
    if (!session) return;
    const bool dark = ui_kit::is_dark();
    const QRect r = option.rect;
    const std::int64_t id = session_id(*session);
    const bool checked = owner_.is_checked(id);
    const std::optional<QPoint> mouse = view_->mouse_pos();
    p->save();
    p->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    // 1. Background.
    QColor bg(Qt::transparent);
    // Checked wins over hover, and hover over the odd-row stripe; even rows that are neither stay
    // transparent and the alpha test below skips drawing them.
    if (checked) bg = with_alpha(QStringLiteral("brand"), dark ? 0.14 : 0.07);
    else if (mouse && r.contains(*mouse)) bg = QColor(ui_kit::c(QStringLiteral("hover")));
    else if (index.row() % 2 == 1) bg = with_alpha(QStringLiteral("soft"), 0.55);
    if (bg.alpha() > 0) {
        p->setPen(Qt::NoPen);
        p->setBrush(bg);
        p->drawRoundedRect(QRectF(r.adjusted(2, 1, -2, -1)), 7, 7);
    }

    const Cols c = cols(r);
    // 2. Checkbox.
    const QRectF box(c.check.left() + 1, r.top() + (r.height() - 16) / 2.0, 16, 16);
    if (checked) {
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(ui_kit::c(QStringLiteral("brand"))));
        p->drawRoundedRect(box, 4, 4);
        QPen tick(Qt::white, 1.9);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        p->setPen(tick);
        p->setBrush(Qt::NoBrush);
        // The tick is one three-point path: from left-middle down to the low point and up to the
        // upper right.
        QPainterPath path(QPointF(box.left() + 3.8, box.center().y() + 0.2));
        path.lineTo(box.left() + 6.8, box.bottom() - 4.1);
        path.lineTo(box.right() - 3.6, box.top() + 4.3);
        p->drawPath(path);
    } else {
        p->setPen(QPen(QColor(ui_kit::c(QStringLiteral("mute"))), 1.3));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

    // 3. Title and meta line, centred as one block.
    const RowTexts texts = owner_.texts(*session);
    const QFont title_font = ui_kit::qfont(13, 500), meta_font = ui_kit::qfont(11, 400);
    const QFontMetrics tfm(title_font), mfm(meta_font);
    // Title height, a 2 px gap and meta height form one block centred in the row; with heights 17
    // and 14 the block is 33 px and, in a 56 px row, starts (56 - 33) / 2 = 11 px down.
    const int block = tfm.height() + 2 + mfm.height();
    const int top = r.top() + (r.height() - block) / 2;
    p->setFont(title_font);
    p->setPen(QColor(ui_kit::c(QStringLiteral("ink"))));
    p->drawText(QRect(c.name.left(), top, c.name.width(), tfm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                tfm.elidedText(texts.title, Qt::ElideRight, c.name.width()));
    p->setFont(meta_font);
    p->setPen(QColor(ui_kit::c(QStringLiteral("sub"))));
    p->drawText(QRect(c.name.left(), top + tfm.height() + 2, c.name.width(), mfm.height()),
                Qt::AlignLeft | Qt::AlignVCenter, mfm.elidedText(texts.meta, Qt::ElideRight, c.name.width()));

    // 4. Badge.
    const Badge badge = owner_.badge(*session);
    const QFont badge_font = ui_kit::qfont(11, 600);
    const QFontMetrics bfm(badge_font);
    // The pill is the badge text's width plus 20 px padding, capped at W_STATUS.
    const QRectF pill(c.status.left(), r.top() + (r.height() - 20) / 2.0,
                      std::min(W_STATUS, bfm.horizontalAdvance(badge.text) + 20), 20);
    // A toned badge gets a tinted fill and tone-coloured text; without a tone it is outlined in
    // "line" on "soft" with "sub" text.
    if (badge.tone) {
        p->setPen(Qt::NoPen);
        p->setBrush(with_alpha(*badge.tone, dark ? 0.22 : 0.13));
    } else {
        p->setPen(QPen(QColor(ui_kit::c(QStringLiteral("line"))), 1));
        p->setBrush(QColor(ui_kit::c(QStringLiteral("soft"))));
    }
    p->drawRoundedRect(pill, 10, 10);
    p->setFont(badge_font);
    p->setPen(QColor(badge.tone ? ui_kit::c(*badge.tone) : ui_kit::c(QStringLiteral("sub"))));
    p->drawText(pill, Qt::AlignCenter, badge.text);

    // 5. Count.
    p->setFont(ui_kit::qfont(13, 600));
    p->setPen(QColor(ui_kit::c(QStringLiteral("ink"))));
    p->drawText(c.count, Qt::AlignRight | Qt::AlignVCenter, fmt_int(owner_.count(id)));

    // 6. Buttons.
    for (const auto& [kind, rect] : row_buttons(r, *session)) {
        // Hover here uses the exact button rectangle, not the 2 px larger hit area.
        const bool hot = mouse && rect.contains(*mouse);
        QString icon_colour;
        if (kind == ButtonKind::resume) {
            p->setPen(Qt::NoPen);
            p->setBrush(with_alpha(QStringLiteral("brand"), hot ? 0.22 : 0.12));
            icon_colour = QStringLiteral("brand");
        } else {
            p->setPen(QPen(QColor(ui_kit::c(QStringLiteral("line"))), 1));
            p->setBrush(QColor(ui_kit::c(hot ? QStringLiteral("hover") : QStringLiteral("soft"))));
            icon_colour = hot ? QStringLiteral("ink") : QStringLiteral("sub");
        }
        p->drawRoundedRect(QRectF(rect), 7, 7);
        const ui_kit::NamedIcon icon(kind == ButtonKind::resume ? "PLAY" : kind == ButtonKind::edit ? "EDIT" : "MORE");
        // The icon is painted only when its name is known; the button frame is drawn either way.
        if (icon.known()) icon.paint(*p, QRectF(rect.left() + 7, rect.top() + 7, 14, 14), icon_colour);
    }
    p->restore();
}

// Over a button the tooltip is that button's label; elsewhere in the name column it is the full
// session name, which the painted title may elide. Returning true in every case keeps the default
// tooltip handling from running, and hides any tooltip over other parts of the row.
bool RowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView*, const QStyleOptionViewItem&,
                            const QModelIndex& index) {
    const Json* session = session_of(index);
    QString text;
    if (session) {
        const QPoint at = event->pos();
        for (const auto& [kind, rect] : row_buttons(view_->visualRect(index), *session)) {
            if (!rect.contains(at)) continue;
            text = kind == ButtonKind::resume ? T(qv::tr("Devam Ettir"))
                   : kind == ButtonKind::edit ? T(qv::tr("Getir ve Düzenle"))
                                              : T(qv::tr("Diğer işlemler"));
            break;
        }
        if (text.isEmpty() && cols(view_->visualRect(index)).name.contains(at)) text = index.data().toString();
    }
    if (text.isEmpty()) QToolTip::hideText();
    else QToolTip::showText(event->globalPos(), text, view_->viewport());
    return true;
}

SessionListView::SessionListView(SessionListOwner& owner, QWidget* parent)
    : QListView(parent), owner_(owner), delegate_(new RowDelegate(owner, this)) {
    setItemDelegate(delegate_);
    // Mouse tracking delivers moves with no button pressed, which keep the hover position used by
    // the delegate current.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(18);
    // No selection and no focus: clicks are handled entirely in mouseReleaseEvent.
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setSpacing(0);
    // The style sheet is built by style() and handed to ui_kit::themed as a callback.
    ui_kit::themed(this, [this] { return style(); });
}

// The scroll bar width SB_W is the same amount SessionHeader subtracts, keeping header and row
// columns aligned; the arrow buttons are hidden by zero height.
QString SessionListView::style() const {
    return QStringLiteral(
               "QListView{background:transparent;border:none;}"
               "QListView::item{border:none;}"
               "QScrollBar:vertical{background:transparent;width:%1px;margin:2px 0px 2px 0px;}"
               "QScrollBar::handle:vertical{background:%2;border-radius:3px;min-height:28px;}"
               "QScrollBar::handle:vertical:hover{background:%3;}"
               "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0px;}"
               "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}")
        .arg(SB_W)
        .arg(ui_kit::c(QStringLiteral("line")), ui_kit::c(QStringLiteral("mute")));
}

void SessionListView::mouseMoveEvent(QMouseEvent* event) {
    mouse_ = event->position().toPoint();
    // The hand cursor shows only over a row; empty space below the last row keeps the arrow.
    viewport()->setCursor(indexAt(*mouse_).isValid() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The whole viewport repaints so the row left by the mouse loses its hover colour too.
    viewport()->update();
    QListView::mouseMoveEvent(event);
}

void SessionListView::leaveEvent(QEvent* event) {
    // Clearing the position removes every hover highlight once the mouse leaves the list.
    mouse_.reset();
    viewport()->update();
    QListView::leaveEvent(event);
}

void SessionListView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // Only a left-button release over a row is handled here; anything else goes to QListView
    // unchanged.
    const Json* session = event->button() == Qt::LeftButton ? session_of(index) : nullptr;
    if (!session) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    const Json record = *session;  // the action may replace the rows
    switch (delegate_->hit(index, at).value_or(RowDelegate::Hit::row)) {
        case RowDelegate::Hit::resume: owner_.do_resume(record); break;
        case RowDelegate::Hit::edit: owner_.do_load_edit(record); break;
        case RowDelegate::Hit::more: {
            // The menu is anchored to the row's "more" button rectangle as laid out for the copied
            // record.
            QRect anchor;
            for (const auto& [kind, rect] : delegate_->row_buttons(visualRect(index), record))
                if (kind == ButtonKind::more) anchor = rect;
            owner_.open_more_menu(record, anchor);
            break;
        }
        // A click anywhere in the row outside the buttons, the checkbox included, toggles that
        // session's check.
        case RowDelegate::Hit::row: owner_.toggle(session_id(record)); break;
    }
    // Repaints so a changed check or row state shows at once.
    viewport()->update();
}

SessionHeader::SessionHeader()
    : name_(T(qv::tr("Arama Adı"))),
      status_(T(qv::tr("Durum"))),
      count_(T(qv::tr("Kayıt"))),
      action_(T(qv::tr("İşlem"))) {
    setFixedHeight(30);
    ui_kit::on_theme([this] { update(); }, this);
}

void SessionHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(ui_kit::qfont(11, 600));
    p.setPen(QColor(ui_kit::c(QStringLiteral("mute"))));
    // The header is narrowed by SB_W because the list's scroll bar is always shown and takes that
    // width from every row.
    const Cols c = cols(rect().adjusted(0, 0, -SB_W, 0));
    p.drawText(c.name, Qt::AlignLeft | Qt::AlignVCenter, name_);
    p.drawText(c.status, Qt::AlignLeft | Qt::AlignVCenter, status_);
    p.drawText(c.count, Qt::AlignRight | Qt::AlignVCenter, count_);
    p.drawText(c.actions, Qt::AlignRight | Qt::AlignVCenter, action_);
}

}  // namespace qv::old_records
