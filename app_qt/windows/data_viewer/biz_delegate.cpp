#include "app_qt/windows/data_viewer/biz_delegate.h"

#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>

#include <climits>
#include <cmath>
#include <cstdio>

#include "app/common/pytext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/windows/data_viewer/columns.h"
#include "app_qt/windows/data_viewer/rows.h"

namespace qv::data_viewer {

namespace {

constexpr const char* NO_LEVEL_COLOR = "#94A3B8";

// The record id as an integer, when it is one (numbers, or texts of digits).
std::optional<long long> numeric_id(const Json& id) {
    if (id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(LLONG_MAX))
        return static_cast<long long>(id.get<std::uint64_t>() % 5) + 5;  // non-zero, same remainder
    if (id.is_number_integer()) return id.get<long long>();
    if (id.is_number_float()) {
        const double d = id.get<double>();
        if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<long long>(d);
        return std::nullopt;
    }
    if (id.is_string()) {
        const long long n = read_count(id);
        if (n != 0) return n;
    }
    return std::nullopt;
}

void draw_dash(QPainter* p, const QRect& r) {
    p->setFont(ui_kit::qfont(12));
    p->setPen(QColor(ui_kit::c(QStringLiteral("mute"))));
    p->drawText(r.adjusted(12, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("\u2014"));
}

}  // namespace

BizDelegate::BizDelegate(QTableView* parent) : KitTableDelegate(parent) {}

bool BizDelegate::is_custom(int column) { return column == C_TITLE || column == C_RATING || column == C_FRESH; }

bool BizDelegate::helpEvent(QHelpEvent*, QAbstractItemView*, const QStyleOptionViewItem&, const QModelIndex&) {
    return false;  // the table shows tool tips for cut-off cells itself
}

const QPixmap& BizDelegate::star_cache() {
    // Never freed: the image lives as long as the process, beyond the application object.
    static const QPixmap* star = new QPixmap(ui_kit::star_pix(13));
    return *star;
}

QString BizDelegate::avatar_color(const PreparedRow& row, int row_number) {
    const std::optional<long long> id = numeric_id(row.id);
    const long long n = id && *id != 0 ? *id : row_number;
    return QString::fromLatin1(ui_kit::AVATAR_COLORS[static_cast<std::size_t>(((n % 5) + 5) % 5)]);
}

std::optional<QString> BizDelegate::rating_label(const PreparedRow& row) {
    const std::optional<double> value = read_rating(row.rating);
    if (!value || std::isnan(*value)) return std::nullopt;
    char buf[400];  // room for any finite double in fixed notation
    std::snprintf(buf, sizeof buf, "%.1f", *value);
    return QString::fromLatin1(buf);
}

void BizDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    KitTableDelegate::initStyleOption(option, index);
    const QVariant font = index.data(Qt::FontRole);
    option->font = font.isValid() ? font.value<QFont>() : ui_kit::qfont(12);
    option->fontMetrics = QFontMetrics(option->font);
    if (is_custom(index.column())) option->text.clear();
}

QBrush BizDelegate::rowBrush(const QModelIndex& index) const {
    const int row = index.row();
    const bool dark = ui_kit::is_dark();
    const bool selected = selectedRows().contains(row);
    const bool hovered = row == hoverRow();
    const auto grey = [dark](int a_dark, int a_light) {
        return QColor(dark ? 255 : 0, dark ? 255 : 0, dark ? 255 : 0, dark ? a_dark : a_light);
    };
    QColor colour(Qt::transparent);
    if (selected) {
        colour = QColor(ui_kit::c(QStringLiteral("brand")));
        colour.setAlpha(hovered ? (dark ? 75 : 50) : (dark ? 60 : 38));
    } else if (row == pressedRow()) {
        colour = grey(14, 10);
    } else if (hovered) {
        colour = grey(16, 12);
    } else if (row % 2 == 1) {
        colour = grey(9, 7);
    }
    return colour;
}

void BizDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipping(true);
    painter->setClipRect(option.rect);
    const QRect content = option.rect.adjusted(0, margin(), 0, -margin());
    drawRowBackground(painter, content, index, rowBrush(index));
    if (index.column() == 0 && selectedRows().contains(index.row()) && view() &&
        view()->horizontalScrollBar()->value() == 0)
        drawSelectionIndicator(painter, content, index);
    painter->restore();

    if (!is_custom(index.column())) {
        QStyleOptionViewItem inner(option);
        inner.rect = content;
        QStyledItemDelegate::paint(painter, inner, index);
        return;
    }
    const QVariant data = index.data(Qt::UserRole);
    const PreparedRow row = data.canConvert<PreparedRow>() ? data.value<PreparedRow>() : PreparedRow{};
    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    switch (index.column()) {
        case C_TITLE: paint_name(painter, content, row, index.row()); break;
        case C_RATING: paint_rating(painter, content, row); break;
        default: paint_fresh(painter, content, row); break;
    }
    painter->restore();
}

void BizDelegate::paint_name(QPainter* p, const QRect& r, const PreparedRow& row, int row_number) const {
    const QColor colour(avatar_color(row, row_number));
    const QRect avatar(r.left() + 12, r.center().y() - 13, 26, 26);
    QColor fill = colour;
    fill.setAlphaF(0.16f);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(avatar, 7, 7);

    const std::string name = pytext::strip(row.title.toStdString());
    QString letter = QStringLiteral("?");
    if (!name.empty()) {
        std::size_t pos = 0;
        const char32_t first = pytext::decode_next(name, pos);
        std::string one;
        pytext::append_utf8(one, first);
        letter = QString::fromStdString(pytext::upper(one));
    }
    p->setFont(ui_kit::qfont(12, 600));
    p->setPen(colour);
    p->drawText(avatar, Qt::AlignCenter, letter);

    const int left = avatar.right() + 1 + 10;
    const QRect text_box(left, r.top(), std::max(0, r.right() + 1 - 6 - left), r.height());
    const QFont font = ui_kit::qfont(12, 500);
    p->setFont(font);
    p->setPen(QColor(ui_kit::c(QStringLiteral("ink"))));
    p->drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(font).elidedText(row.title, Qt::ElideRight, text_box.width()));
}

void BizDelegate::paint_rating(QPainter* p, const QRect& r, const PreparedRow& row) const {
    const std::optional<QString> label = rating_label(row);
    if (!label) {
        draw_dash(p, r);
        return;
    }
    const int cy = r.center().y();
    p->drawPixmap(QPoint(r.left() + 12, cy - 6), star_cache());
    p->setFont(ui_kit::qfont(12, 600));
    p->setPen(QColor(ui_kit::c(QStringLiteral("ink"))));
    p->drawText(QRect(r.left() + 30, r.top(), r.width() - 28, r.height()), Qt::AlignLeft | Qt::AlignVCenter, *label);
}

void BizDelegate::paint_fresh(QPainter* p, const QRect& r, const PreparedRow& row) const {
    const freshness::Level level = row.fresh.level;
    if (level == freshness::Level::unknown) {
        draw_dash(p, r);
        return;
    }
    const std::string_view hex = freshness::level_color(level);
    const QColor colour(hex.empty() ? QString::fromLatin1(NO_LEVEL_COLOR)
                                    : QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
    const QString label = row.fresh.label.isEmpty() ? QStringLiteral("\u2014") : row.fresh.label;
    const QFont font = ui_kit::qfont(11, 600);
    const QFontMetrics fm(font);
    const int width = std::min(r.width() - 14, fm.horizontalAdvance(label) + 30);
    const QRectF pill(r.left() + 12, r.center().y() - 11, std::max(0, width), 22);
    QColor fill = colour;
    fill.setAlphaF(0.16f);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(pill, 11, 11);
    p->setBrush(colour);
    p->drawEllipse(QRectF(pill.left() + 9, pill.center().y() - 3, 6, 6));
    const QRectF text_box(pill.left() + 20, pill.top(), std::max(0.0, pill.width() - 24), pill.height());
    p->setFont(font);
    p->setPen(level == freshness::Level::old ? QColor(ui_kit::c(QStringLiteral("sub"))) : colour);
    p->drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter,
                fm.elidedText(label, Qt::ElideRight, static_cast<int>(text_box.width())));
}

}  // namespace qv::data_viewer
