/*
 * Builds the kit's table parts. make_table sets up a KitTable's header, column widths and row
 * height. badge, name_cell and rating_cell each return a new parentless widget for the caller to
 * place in a cell. read_rating turns a model value into a number: rating_text formats it to one
 * decimal, and rating_cell uses it to choose either a star with bold text or a muted placeholder.
 * CircleIcon and Sparkline paint themselves and repaint on a theme change; Sparkline lays out its
 * data through the static points.
 */
#include "app_qt/core/widgets/tables.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <string>

#include "app/common/pytext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/labels.h"

namespace qv::ui_kit {

namespace {

// A rating as a number: a decimal comma reads as a point; surrounding white space, a sign, exponents,
// "inf" and "nan" are accepted as a number text, anything else is no number.
std::optional<double> read_rating(const QVariant& value) {
    // Invalid and null values are no rating, even where their type is numeric.
    if (!value.isValid() || value.isNull()) return std::nullopt;
    switch (value.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            // Numeric types convert directly; all other types go through their text.
            return value.toDouble();
        case QMetaType::Bool:
            return value.toBool() ? 1.0 : 0.0;
        default:
            break;
    }
    // A comma becomes a point before stripping, so " 4,5 " becomes "4.5" and reads as 4.5.
    std::string text = pytext::strip(value.toString().replace(u',', u'.').toStdString());
    // from_chars does not accept a leading '+', so one is removed first.
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    if (text.empty()) return std::nullopt;
    double number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Any text left after the number, as in "4.5 stars", makes the whole value no number.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

QHBoxLayout* bare_row(QWidget* owner, int left, int top, int right, int bottom, int spacing) {
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(left, top, right, bottom);
    row->setSpacing(spacing);
    return row;
}

// Counts badges so each box gets its own object name, and its id selector styles that box only.
int g_badge_sequence = 0;

}  // namespace

// The stretch column fills the remaining width and ignores widths. A width of 0, or a column past
// the end of widths, keeps the default width. For example, widths {120, 0} with three columns and
// stretch_col 2 gives 120, the default, and stretch.
KitTable* make_table(const QStringList& columns, const std::vector<int>& widths, int stretch_col, int row_h) {
    auto* table = new KitTable;
    table->setBorderVisible(true);
    table->setBorderRadius(10);
    table->setFont(qfont(13, 400));
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->setColumnCount(static_cast<int>(columns.size()));
    table->setHorizontalHeaderLabels(columns);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setDefaultSectionSize(row_h);
    QHeaderView* header = table->horizontalHeader();
    header->setFixedHeight(40);
    header->setMinimumSectionSize(50);
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        if (i == stretch_col) {
            header->setSectionResizeMode(i, QHeaderView::Stretch);
            continue;
        }
        header->setSectionResizeMode(i, QHeaderView::Interactive);
        if (i < static_cast<int>(widths.size()) && widths[static_cast<std::size_t>(i)] != 0)
            table->setColumnWidth(i, widths[static_cast<std::size_t>(i)]);
    }
    return table;
}

void soften_progress(std::initializer_list<QWidget*> bars) {
    // Null pointers and widgets that are not KitProgressBar are skipped, since qobject_cast gives
    // null for both.
    for (QWidget* bar : bars)
        if (auto* kit = qobject_cast<KitProgressBar*>(bar))
            kit->set_track_colors(QColor(0xE8, 0xEC, 0xF4), QColor(0x26, 0x2D, 0x3C));
}

QPixmap star_pix(int size, const QString& color, qreal dpr) {
    // The pixmap has size x dpr device pixels but reports size logical pixels, so it stays sharp
    // on high-density screens.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(c(color)));
    const qreal centre = size / 2.0, outer = size / 2.0, inner = 0.42 * size / 2.0;
    QPolygonF star;
    // Ten points alternate between the outer and inner radius every 36 degrees, starting straight
    // up. At size 13, outer is 6.5 and inner about 2.73.
    for (int i = 0; i < 10; ++i) {
        const qreal angle = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
        const qreal r = i % 2 == 0 ? outer : inner;
        star << QPointF(centre + r * std::cos(angle), centre + r * std::sin(angle));
    }
    p.drawPolygon(star);
    return pm;
}

QWidget* badge(const QString& text, const QString& color) {
    auto* outer = new QWidget;
    auto* outer_row = bare_row(outer, 10, 0, 10, 0, 0);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("KitBadge%1").arg(++g_badge_sequence));
    box->setAttribute(Qt::WA_StyledBackground);
    const QString name = box->objectName();
    themed(box, [name, color] {
        return QStringLiteral("#%1{background:%2;border-radius:10px;}").arg(name, tint(color, 0.13));
    });
    auto* inner_row = bare_row(box, 10, 3, 12, 3, 6);
    inner_row->addWidget(dot(color, 6), 0, Qt::AlignVCenter);
    inner_row->addWidget(lab(text, 12, 500, color));
    outer_row->addWidget(box, 0, Qt::AlignVCenter);  // a badge, not a band as tall as its cell
    outer_row->addStretch(1);
    return outer;
}

QWidget* name_cell(const QString& name, int idx) {
    auto* cell = new QWidget;
    auto* row = bare_row(cell, 12, 0, 8, 0, 10);
    // Any idx, negative included, maps into 0..4: -7 % 5 is -2, plus 5 gives 3, and 3 % 5 stays 3.
    const QString colour = QString::fromLatin1(AVATAR_COLORS[static_cast<std::size_t>(((idx % 5) + 5) % 5)]);
    auto* avatar = new QLabel;
    avatar->setTextFormat(Qt::PlainText);
    // A leading surrogate pair is taken whole, so a character outside the basic plane is not
    // split; an empty name shows "?".
    avatar->setText(name.isEmpty() ? QStringLiteral("?") : name.left(name.at(0).isHighSurrogate() ? 2 : 1).toUpper());
    avatar->setFixedSize(28, 28);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setFont(qfont(13, 600));
    themed(avatar, [colour] {
        return QStringLiteral(".QLabel{background:%1;color:%2;border-radius:8px;}").arg(tint(colour, 0.15), colour);
    });
    row->addWidget(avatar);
    row->addWidget(lab(name, 12, 500, QStringLiteral("ink")));
    row->addStretch(1);
    return cell;
}

QString rating_text(const QVariant& value) {
    const std::optional<double> number = read_rating(value);
    if (!number) return QStringLiteral("\u2014");
    // The largest finite double has 309 integer digits, so sign, digits, point and one decimal fit
    // well within 400 bytes.
    char buf[400];  // room for every finite double in fixed notation
    std::snprintf(buf, sizeof buf, "%.1f", *number);  // rounds the exact binary value, half to even
    return QString::fromLatin1(buf);
}

QWidget* rating_cell(const QVariant& value) {
    auto* cell = new QWidget;
    auto* row = bare_row(cell, 0, 0, 0, 0, 4);
    row->setAlignment(Qt::AlignCenter);
    // Only values read as a number get the star and bold ink; the rest show the dash from
    // rating_text in muted text.
    if (read_rating(value)) {
        auto* star = new QLabel;
        star->setPixmap(star_pix(13));
        star->setFixedSize(13, 13);
        row->addWidget(star);
        row->addWidget(lab(rating_text(value), 12, 600, QStringLiteral("ink")));
    } else {
        row->addWidget(lab(rating_text(value), 12, 400, QStringLiteral("mute")));
    }
    return cell;
}

CircleIcon::CircleIcon(NamedIcon icon, QString color, int d, int isz, QWidget* parent)
    : QWidget(parent), icon_(std::move(icon)), color_(std::move(color)), isz_(isz) {
    setFixedSize(d, d);
    on_theme([this] { update(); }, this);
}

void CircleIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(c(color_)));
    p.drawEllipse(QRectF(rect()));
    // The glyph is a square of isz_ centred in the circle and drawn in white.
    const QRectF glyph((width() - isz_) / 2.0, (height() - isz_) / 2.0, isz_, isz_);
    icon_.paint(p, glyph, QStringLiteral("#ffffff"));
}

CircleIcon* circle_icon(NamedIcon icon, const QString& color, int d, int isz) {
    return new CircleIcon(std::move(icon), color, d, isz);
}

Sparkline::Sparkline(std::vector<double> data, QString color, QWidget* parent)
    : QWidget(parent), data_(std::move(data)), color_(std::move(color)) {
    setMinimumHeight(26);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    on_theme([this] { update(); }, this);
}

void Sparkline::set_data(std::vector<double> data) {
    data_ = std::move(data);
    update();
}

std::vector<QPointF> Sparkline::points(const std::vector<double>& data, QSizeF size) {
    std::vector<QPointF> out;
    // Fewer than two values give no points, and paintEvent then draws nothing.
    if (data.size() < 2) return out;
    const auto [lo, hi] = std::minmax_element(data.begin(), data.end());
    // Flat data uses a range of 1, so every point lies on the bottom line, 3 px above the edge.
    const double range = *hi - *lo != 0 ? *hi - *lo : 1.0;
    const double step = (size.width() - 6) / static_cast<double>(data.size() - 1);
    out.reserve(data.size());
    // Points are inset 3 px on all sides. For {1, 3, 2} in 106 x 26, step is 50, x is 3, 53, 103
    // and y is 23, 3, 13.
    for (std::size_t i = 0; i < data.size(); ++i)
        out.emplace_back(3 + static_cast<double>(i) * step,
                         size.height() - 3 - (data[i] - *lo) / range * (size.height() - 6));
    return out;
}

void Sparkline::paintEvent(QPaintEvent*) {
    const std::vector<QPointF> pts = points(data_, size());
    if (pts.empty()) return;
    const QColor colour(c(color_));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath line(pts.front());
    for (std::size_t i = 1; i < pts.size(); ++i) line.lineTo(pts[i]);
    QPainterPath area = line;
    // The area runs down from the line to the widget's bottom edge and is filled with the colour
    // fading from alpha 48 to 0.
    area.lineTo(pts.back().x(), height());
    area.lineTo(pts.front().x(), height());
    area.closeSubpath();
    QLinearGradient fade(0, 0, 0, height());
    QColor top = colour, bottom = colour;
    top.setAlpha(48);
    bottom.setAlpha(0);
    fade.setColorAt(0, top);
    fade.setColorAt(1, bottom);
    p.fillPath(area, fade);
    QPen pen(colour, 2.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
}

}  // namespace qv::ui_kit
