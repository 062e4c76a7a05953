/*
 * Paints the business table. The title, rating and freshness columns are drawn by hand: an avatar
 * with an initial, a star with a one-decimal value, and a coloured pill. Other cells take a fast
 * path that reproduces the style's single-line layout from cached glyph runs, and fall back to
 * QStyledItemDelegate when they can't. Shaped text is cached on the row's shaped data when the
 * model is a BizModel, else in the delegate's hash tables, each cleared at TEXT_CACHE_LIMIT.
 * fonts() rebuilds the font set when the UI family changes and bumps font_generation_, which makes
 * every cached line stale.
 */
#include "app_qt/windows/data_viewer/biz_delegate.h"

#include <QFontMetrics>
#include <QApplication>
#include <QPainter>
#include <QTextLayout>
#include <QScrollBar>

#include <climits>
#include <cmath>
#include <cstdio>

#include "app/common/pytext.h"
#include "app_qt/core/theme.h"
#include "app_qt/core/widgets/tables.h"
#include "app_qt/windows/data_viewer/biz_model.h"
#include "app_qt/windows/data_viewer/columns.h"
#include "app_qt/windows/data_viewer/rows.h"

namespace qv::data_viewer {

namespace {

// Pill colour for a level that level_color gives no hex for.
constexpr const char* NO_LEVEL_COLOR = "#94A3B8";
// Entries kept by each text cache before it starts over: a few pages of cells at a few widths.
constexpr qsizetype TEXT_CACHE_LIMIT = 4096;

// The record id as an integer, when it is one (numbers, or texts of digits).
std::optional<long long> numeric_id(const Json& id) {
    // An unsigned id above LLONG_MAX can't be cast, so it is mapped into 5..9. That keeps the
    // value mod 5, which is all avatar_color uses.
    if (id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(LLONG_MAX))
        return static_cast<long long>(id.get<std::uint64_t>() % 5) + 5;  // non-zero, same remainder
    if (id.is_number_integer()) return id.get<long long>();
    if (id.is_number_float()) {
        const double d = id.get<double>();
        // Floats are truncated. Values that are not finite or reach 9e18 in magnitude would
        // overflow the cast, so they give no id.
        if (std::isfinite(d) && std::fabs(d) < 9e18) return static_cast<long long>(d);
        return std::nullopt;
    }
    if (id.is_string()) {
        const long long n = read_count(id);
        // A result of 0 is treated as no id, so a text id of zero also falls back to the row
        // number.
        if (n != 0) return n;
    }
    return std::nullopt;
}

// Texts that drawText formats beyond one plain line (line breaks, tabs, length variants): left to it.
bool formatted(const QString& text) {
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == u'\n' || u == u'\r' || u == u'\t' || u == 0x9c || u == QChar::LineSeparator) return true;
    }
    return false;
}

}  // namespace

BizDelegate::BizDelegate(QTableView* parent) : KitTableDelegate(parent) {}

// Checks the family on every call and rebuilds lazily, so a font change takes effect on the next
// paint. The generation bump and the cleared tables stop glyphs shaped in the old font from being
// drawn again.
const BizDelegate::Fonts& BizDelegate::fonts() const {
    const QString family = ui_kit::FAMILY();
    if (!fonts_ || fonts_->family != family) {
        Fonts f;
        f.family = family;
        f.plain = ui_kit::qfont(12);
        f.name = ui_kit::qfont(12, 500);
        f.bold = ui_kit::qfont(12, 600);
        f.pill = ui_kit::qfont(11, 600);
        f.plain_metrics = QFontMetrics(f.plain);
        f.name_metrics = QFontMetrics(f.name);
        f.pill_metrics = QFontMetrics(f.pill);
        fonts_ = std::move(f);
        ++font_generation_;
        name_elided_.clear();
        pill_elided_.clear();
        plain_texts_.clear();
        pill_widths_.clear();
    }
    return *fonts_;
}

QString BizDelegate::elided(const QFontMetrics& fm, const QString& text, int width,
                            QHash<QString, QString>& cache) const {
    // The key is the width, then the text, as in "120\nAcme", so one text cut at two widths keeps
    // two entries.
    const QString key = QString::number(width) + u'\n' + text;
    if (const auto hit = cache.constFind(key); hit != cache.constEnd()) return *hit;
    // The whole table is cleared instead of evicting single entries, which keeps its size within
    // TEXT_CACHE_LIMIT.
    if (cache.size() >= TEXT_CACHE_LIMIT) cache.clear();
    const QString out = fm.elidedText(text, Qt::ElideRight, width);
    cache.insert(key, out);
    return out;
}

// Width of a freshness label in the pill font, cached by label alone, since the font only changes
// when fonts() clears this table.
int BizDelegate::pill_advance(const QString& label) const {
    if (const auto hit = pill_widths_.constFind(label); hit != pill_widths_.constEnd()) return *hit;
    if (pill_widths_.size() >= TEXT_CACHE_LIMIT) pill_widths_.clear();
    const int advance = fonts().pill_metrics.horizontalAdvance(label);
    pill_widths_.insert(label, advance);
    return advance;
}

bool BizDelegate::is_custom(int column) { return column == C_TITLE || column == C_RATING || column == C_FRESH; }

bool BizDelegate::helpEvent(QHelpEvent*, QAbstractItemView*, const QStyleOptionViewItem&, const QModelIndex&) {
    return false;  // the table shows tool tips for cut-off cells itself
}

const QPixmap& BizDelegate::star_cache() {
    // Never freed: the image lives as long as the process, beyond the application object.
    static const QPixmap* star = new QPixmap(ui_kit::star_pix(13));
    return *star;
}

// Picks one of five avatar colours by id, or by row number when the id is missing or zero. The
// double modulo keeps negative values in range: id -7 gives ((-7 % 5) + 5) % 5 = 3.
QString BizDelegate::avatar_color(const PreparedRow& row, int row_number) {
    const std::optional<long long> id = numeric_id(row.id);
    const long long n = id && *id != 0 ? *id : row_number;
    return QString::fromLatin1(ui_kit::AVATAR_COLORS[static_cast<std::size_t>(((n % 5) + 5) % 5)]);
}

std::optional<QString> BizDelegate::rating_label(const PreparedRow& row) {
    const std::optional<double> value = read_rating(row.rating);
    // A missing or NaN rating gives no label, so the cell shows a dash; %.1f rounds to one
    // decimal, so 4.66 becomes "4.7".
    if (!value || std::isnan(*value)) return std::nullopt;
    char buf[400];  // room for any finite double in fixed notation
    std::snprintf(buf, sizeof buf, "%.1f", *value);
    return QString::fromLatin1(buf);
}

void BizDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    KitTableDelegate::initStyleOption(option, index);
    // The model gives every cell a font; the metrics of the two cell fonts are kept.
    const Fonts& f = fonts();
    const QVariant font = index.data(Qt::FontRole);
    // Falls back to the plain font when the index gives no font.
    option->font = font.isValid() ? font.value<QFont>() : f.plain;
    // Reuses the cached metrics when the font equals one of the two cell fonts, so most cells need
    // no new QFontMetrics.
    option->fontMetrics = option->font == f.name ? f.name_metrics : option->font == f.plain ? f.plain_metrics
                                                                                              : QFontMetrics(option->font);
    // Hand-painted columns carry no display text, so anything that paints or measures from this
    // option finds none for them.
    if (is_custom(index.column())) option->text.clear();
}

// A selected row gets the brand colour at low alpha, stronger when hovered. Otherwise a pressed,
// hovered or odd row gets a white overlay in the dark theme or a black one in the light theme, in
// that order of priority. A hovered selected row in dark mode uses alpha 75.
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
    // Cell content is inset top and bottom by margin(); the background and the custom painting
    // both use this box.
    const QRect content = option.rect.adjusted(0, margin(), 0, -margin());
    drawRowBackground(painter, content, index, rowBrush(index));
    if (index.column() == 0 && selectedRows().contains(index.row()) && view() &&
        view()->horizontalScrollBar()->value() == 0)
        drawSelectionIndicator(painter, content, index);
    // Restored before the content is painted, so the clip, pen and hints set for the background
    // don't carry over.
    painter->restore();

    if (!is_custom(index.column())) {
        QStyleOptionViewItem inner(option);
        inner.rect = content;
        // paint_plain returns false for anything its fast path doesn't reproduce; the style then
        // paints the cell.
        if (!paint_plain(painter, inner, index)) QStyledItemDelegate::paint(painter, inner, index);
        return;
    }
    // The model's own row when it is ours: no copy of the row per painted cell.
    const PreparedRow* shown = model_row(index);
    // Used only when the model isn't a BizModel: the row is copied out of UserRole, and without
    // convertible data an empty row is painted.
    PreparedRow copy;
    if (!shown) {
        const QVariant data = index.data(Qt::UserRole);
        if (data.canConvert<PreparedRow>()) copy = data.value<PreparedRow>();
        shown = &copy;
    }
    const PreparedRow& row = *shown;
    painter->save();
    painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    switch (index.column()) {
        case C_TITLE: paint_name(painter, content, row, index.row()); break;
        case C_RATING: paint_rating(painter, content, row); break;
        // Only C_FRESH reaches default, because is_custom lets through just three columns.
        default: paint_fresh(painter, content, row); break;
    }
    painter->restore();
}

const PreparedRow* BizDelegate::model_row(const QModelIndex& index) {
    const auto* biz = qobject_cast<const BizModel*>(index.model());
    // Null for any other model, which sends callers to a copied row or to the delegate's own
    // tables.
    return biz ? biz->row_at(index.row()) : nullptr;
}

ShapedRow* BizDelegate::shaped(const PreparedRow& row) const {
    // The shaped cache is made on first use, on the model's own row, so it lasts as long as that
    // row.
    if (!row.shaped) row.shaped = std::make_shared<ShapedRow>();
    return row.shaped.get();
}

void BizDelegate::draw_text_line(QPainter* p, const QRectF& box, int flags, const QString& text, ShapedLine* line,
                                 std::uint64_t generation) {
    // The cached path handles only plain text aligned left or centred horizontally and top or
    // centred vertically. No cache slot, special characters, flags beyond alignment, or right,
    // justified, bottom or absolute alignment all go to drawText.
    if (!line || formatted(text) || (flags & ~int(Qt::AlignHorizontal_Mask | Qt::AlignVertical_Mask)) ||
        (flags & (Qt::AlignRight | Qt::AlignJustify | Qt::AlignBottom | Qt::AlignAbsolute))) {
        p->drawText(box, flags, text);
        return;
    }
    const QFont& font = p->font();  // resolved for the device, as drawText takes it
    // Reshaped when the font generation, box size, text or painter font changed; otherwise the
    // stored runs and offset are reused.
    if (line->fonts != generation || line->box != box.size() || line->text != text || line->font != font) {
        // drawText's own steps for one line: laid out from the top, placed in the box by the alignment.
        ShapedLine made;
        made.text = text;
        made.font = font;
        made.box = box.size();
        made.fonts = generation;
        QTextLayout layout(text, font);
        QTextOption option;
        option.setTextDirection(p->layoutDirection());
        option.setAlignment(Qt::AlignLeft);
        layout.setTextOption(option);
        layout.beginLayout();
        const QTextLine first = layout.createLine();
        qreal width = 0, height = 0;
        if (first.isValid()) {
            QTextLine l = first;
            // A very large width keeps the text on one line, as drawText lays it out before
            // aligning.
            l.setLineWidth(0x01000000);
            l.setPosition(QPointF(0, 0));
            height = l.height();
            width = l.naturalTextWidth();
        }
        layout.endLayout();
        qreal xoff = 0, yoff = 0;
        if (flags & Qt::AlignVCenter) yoff = (box.height() - height) / 2;
        // Horizontal centring uses the line's advance, while the clip test below uses its natural
        // width.
        if (flags & Qt::AlignHCenter && first.isValid()) xoff = (box.width() - first.horizontalAdvance()) / 2;
        made.offset = QPointF(xoff, yoff);
        made.runs = layout.glyphRuns();
        const qreal bounds_x = flags & Qt::AlignHCenter ? (box.width() - width) / 2 : 0;
        // A clip is set up only when the text's bounds leave the box, which saves a save and
        // restore for most cells.
        made.clip = !QRectF(QPointF(0, 0), box.size()).contains(QRectF(bounds_x, yoff, width, height));
        *line = std::move(made);
    }
    const QPointF origin = box.topLeft() + line->offset;
    if (line->clip) {
        p->save();
        p->setClipRect(box, Qt::IntersectClip);
    }
    for (const QGlyphRun& run : line->runs) p->drawGlyphRun(origin, run);
    if (line->clip) p->restore();
}

BizDelegate::PlainText BizDelegate::lay_out_plain(const QStyleOptionViewItem& opt) const {
    // The style's own steps for one unwrapped line: its text rectangle less the focus margin, the line cut
    // with an ellipsis when it is wider, placed by the alignment.
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect text_rect =
        style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(margin, 0, -margin, 0);
    QTextOption text_option;
    text_option.setWrapMode(QTextOption::ManualWrap);
    text_option.setTextDirection(opt.direction);
    text_option.setAlignment(QStyle::visualAlignment(opt.direction, opt.displayAlignment));
    const auto lay_out = [&](QTextLayout& layout) {
        layout.setTextOption(text_option);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setLineWidth(text_rect.width());
            line.setPosition(QPointF(0, 0));
        }
        layout.endLayout();
    };
    QTextLayout full(opt.text, opt.font);
    lay_out(full);
    // The vertical position comes from the full text's bounding box. Horizontal alignment is
    // already applied inside the layout through the text option.
    const QRect placed = QStyle::alignedRect(Qt::LeftToRight, opt.displayAlignment,
                                             full.boundingRect().size().toSize(), text_rect);
    QString shown = opt.text;
    // The text is elided only when the unwrapped line is wider than the text rectangle, using the
    // option's elide mode.
    if (full.lineCount() > 0 && full.lineAt(0).naturalTextWidth() > text_rect.width())
        shown = QFontMetrics(opt.font).elidedText(opt.text, opt.textElideMode, text_rect.width());
    QTextLayout drawn(shown, opt.font);
    lay_out(drawn);
    // The offset is relative to the cell's top-left corner, so cached runs stay valid when a cell
    // of the same size moves while scrolling.
    return {drawn.glyphRuns(), QPointF(text_rect.x(), placed.top()) - QPointF(opt.rect.topLeft())};
}

bool BizDelegate::paint_plain(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // Anything beyond one plain left-to-right line in the cell font goes to the style.
    const auto plain_features = QStyleOptionViewItem::HasDisplay;
    // Any feature beyond display text (icon, check box, wrapping), a background brush,
    // right-to-left text, another elide mode, selection, editing, focus, a font other than the
    // plain one, or a line separator sends the cell to the style.
    if ((opt.features & ~QStyleOptionViewItem::ViewItemFeatures(plain_features)) ||
        opt.backgroundBrush.style() != Qt::NoBrush || opt.direction != Qt::LeftToRight ||
        opt.textElideMode != Qt::ElideRight || (opt.state & (QStyle::State_Selected | QStyle::State_Editing |
                                                              QStyle::State_HasFocus)) ||
        opt.font != fonts().plain || opt.text.contains(QChar::LineSeparator))
        return false;
    // Empty text needs nothing drawn but still counts as handled.
    if (opt.text.isEmpty()) return true;
    // Kept with the row when the model is ours, else in the delegate's own table.
    const QList<QGlyphRun>* runs = nullptr;
    QPointF offset;
    const PreparedRow* row = model_row(index);
    if (row && index.column() >= 0 && index.column() < COLUMN_COUNT) {
        ShapedLine& line = shaped(*row)->cells[static_cast<std::size_t>(index.column())];
        const QSizeF box(opt.rect.size());
        // Unlike draw_text_line, this doesn't compare the font: the checks above guarantee the
        // plain font, and a font change bumps font_generation_.
        if (line.fonts != font_generation_ || line.box != box || line.text != opt.text) {
            PlainText made = lay_out_plain(opt);
            line.text = opt.text;
            line.font = opt.font;
            line.box = box;
            line.fonts = font_generation_;
            line.offset = made.offset;
            line.runs = std::move(made.runs);
        }
        runs = &line.runs;
        offset = line.offset;
    } else {
        // The key holds width, height and text, as in "200x40\nfoo", because the layout depends on
        // the whole rectangle.
        const QString key =
            QString::number(opt.rect.width()) + u'x' + QString::number(opt.rect.height()) + u'\n' + opt.text;
        auto hit = plain_texts_.constFind(key);
        if (hit == plain_texts_.constEnd()) {
            if (plain_texts_.size() >= TEXT_CACHE_LIMIT) plain_texts_.clear();
            hit = plain_texts_.insert(key, lay_out_plain(opt));
        }
        runs = &hit->runs;
        offset = hit->offset;
    }
    // The pen follows the palette group: disabled, inactive when the window isn't active,
    // otherwise normal.
    QPalette::ColorGroup group = opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled;
    if (group == QPalette::Normal && !(opt.state & QStyle::State_Active)) group = QPalette::Inactive;
    painter->save();
    painter->setClipRect(opt.rect, Qt::IntersectClip);
    painter->setPen(opt.palette.color(group, QPalette::Text));
    const QPointF origin = QPointF(opt.rect.topLeft()) + offset;
    for (const QGlyphRun& run : *runs) painter->drawGlyphRun(origin, run);
    painter->restore();
    return true;
}

void BizDelegate::draw_dash(QPainter* p, const QRect& r, ShapedLine* line) const {
    p->setFont(fonts().plain);
    p->setPen(QColor(ui_kit::c(QStringLiteral("mute"))));
    // An em dash in the muted colour, inset 12 px like the content of the other hand-painted
    // columns.
    draw_line(p, r.adjusted(12, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("\u2014"), line);
}

void BizDelegate::paint_name(QPainter* p, const QRect& r, const PreparedRow& row, int row_number) const {
    const QColor colour(avatar_color(row, row_number));
    const QRect avatar(r.left() + 12, r.center().y() - 13, 26, 26);
    QColor fill = colour;
    fill.setAlphaF(0.16f);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(avatar, 7, 7);

    const Fonts& f = fonts();
    ShapedRow* lines = shaped(row);
    // The letter and the cut name are made again only when the fonts or the box changed.
    QString letter = lines->letter.fonts == font_generation_ ? lines->letter.text : QString();
    if (letter.isEmpty()) {
        // The initial is the first code point of the stripped title, upper-cased, so "  acme"
        // gives "A"; an empty title shows "?".
        const std::string title = pytext::strip(row.title.toStdString());
        letter = QStringLiteral("?");
        if (!title.empty()) {
            std::size_t pos = 0;
            const char32_t first = pytext::decode_next(title, pos);
            std::string one;
            pytext::append_utf8(one, first);
            letter = QString::fromStdString(pytext::upper(one));
        }
    }
    p->setFont(f.bold);
    p->setPen(colour);
    draw_line(p, avatar, Qt::AlignCenter, letter, &lines->letter);

    // The name starts 10 px after the avatar and ends 6 px before the cell's edge; its width is
    // clamped at zero in narrow columns.
    const int left = avatar.right() + 1 + 10;
    const QRect text_box(left, r.top(), std::max(0, r.right() + 1 - 6 - left), r.height());
    p->setFont(f.name);
    p->setPen(QColor(ui_kit::c(QStringLiteral("ink"))));
    ShapedLine& name = lines->cells[C_TITLE];
    // The stored text is the elided string drawn last time, reused while the box and fonts are
    // unchanged. Otherwise the text is cut again through the name_elided_ table.
    const QString shown = name.box == QSizeF(text_box.size()) && name.fonts == font_generation_ && !name.text.isEmpty()
                              ? name.text
                              : elided(f.name_metrics, row.title, text_box.width(), name_elided_);
    draw_line(p, text_box, Qt::AlignLeft | Qt::AlignVCenter, shown, &name);
}

void BizDelegate::paint_rating(QPainter* p, const QRect& r, const PreparedRow& row) const {
    ShapedLine& line = shaped(row)->cells[C_RATING];
    const std::optional<QString> label = rating_label(row);
    if (!label) {
        draw_dash(p, r, &line);
        return;
    }
    const int cy = r.center().y();
    p->drawPixmap(QPoint(r.left() + 12, cy - 6), star_cache());
    p->setFont(fonts().bold);
    p->setPen(QColor(ui_kit::c(QStringLiteral("ink"))));
    // The value starts 30 px in, past the star drawn at 12 px.
    draw_line(p, QRect(r.left() + 30, r.top(), r.width() - 28, r.height()), Qt::AlignLeft | Qt::AlignVCenter, *label,
              &line);
}

void BizDelegate::paint_fresh(QPainter* p, const QRect& r, const PreparedRow& row) const {
    const freshness::Level level = row.fresh.level;
    ShapedLine& line = shaped(row)->cells[C_FRESH];
    if (level == freshness::Level::unknown) {
        draw_dash(p, r, &line);
        return;
    }
    const std::string_view hex = freshness::level_color(level);
    // A level with no colour uses NO_LEVEL_COLOR.
    const QColor colour(hex.empty() ? QString::fromLatin1(NO_LEVEL_COLOR)
                                    : QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
    const QString label = row.fresh.label.isEmpty() ? QStringLiteral("\u2014") : row.fresh.label;
    const Fonts& f = fonts();
    // The pill is the label width plus 30 px, capped at the cell width less 14 px and clamped at
    // zero: a 50 px label in a 200 px cell gives an 80 px pill.
    const int width = std::min(r.width() - 14, pill_advance(label) + 30);
    const QRectF pill(r.left() + 12, r.center().y() - 11, std::max(0, width), 22);
    QColor fill = colour;
    fill.setAlphaF(0.16f);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(pill, 11, 11);
    p->setBrush(colour);
    p->drawEllipse(QRectF(pill.left() + 9, pill.center().y() - 3, 6, 6));
    const QRectF text_box(pill.left() + 20, pill.top(), std::max(0.0, pill.width() - 24), pill.height());
    p->setFont(f.pill);
    // Old entries keep the dot and pill in the level colour but draw their text in the sub colour.
    p->setPen(level == freshness::Level::old ? QColor(ui_kit::c(QStringLiteral("sub"))) : colour);
    // The label is cut again only when the box or the fonts changed.
    const QString shown = line.box == text_box.size() && line.fonts == font_generation_ && !line.text.isEmpty()
                              ? line.text
                              : elided(f.pill_metrics, label, static_cast<int>(text_box.width()), pill_elided_);
    draw_line(p, text_box, Qt::AlignLeft | Qt::AlignVCenter, shown, &line);
}

}  // namespace qv::data_viewer
