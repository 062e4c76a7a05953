#pragma once
// The cell painter of the live results table: row bands by state, the name with a letter avatar, the rating
// with a star and the freshness pill; the other columns are plain text.
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QFontMetrics>
#include <QHash>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <optional>

#include "app_qt/core/widgets/table_view.h"

namespace qv::data_viewer {

struct PreparedRow;
struct ShapedLine;
struct ShapedRow;

class BizDelegate : public ui_kit::KitTableDelegate {
    Q_OBJECT
public:
    explicit BizDelegate(QTableView* parent);

    static bool is_custom(int column);

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The 13 px star of rating cells, made once for the process.
    static const QPixmap& star_cache();
    // The avatar colour of a row: by the record id mod 5, by the row number when the id is no number.
    static QString avatar_color(const PreparedRow& row, int row_number);
    // The rating text painted: one decimal and a point ("4.5"), or none when it cannot be read.
    static std::optional<QString> rating_label(const PreparedRow& row);

    // Draws one line as QPainter::drawText(box, flags, text) does in the painter's font, from the glyphs
    // laid out before when `shaped` holds them for this text, font, box size and font generation (and
    // keeps them there when not). Texts and flags beyond one plain line go to drawText itself.
    static void draw_text_line(QPainter* p, const QRectF& box, int flags, const QString& text, ShapedLine* shaped,
                               std::uint64_t font_generation);

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    QBrush rowBrush(const QModelIndex& index) const override;

private:
    // The cell fonts and their metrics, made once per font family instead of once per painted cell.
    struct Fonts {
        QString family;
        QFont plain, name, bold, pill;
        QFontMetrics plain_metrics{QFont()}, name_metrics{QFont()}, pill_metrics{QFont()};
    };
    const Fonts& fonts() const;
    // A text cut to a width with an ellipsis; the page's texts repeat on every repaint, the shaping is kept.
    QString elided(const QFontMetrics& fm, const QString& text, int width, QHash<QString, QString>& cache) const;
    int pill_advance(const QString& label) const;

    // A plain cell's text as the style lays it out in a cell of a size: shaped and cut once, then drawn from
    // its glyphs. Offset from the cell's top left.
    struct PlainText {
        QList<QGlyphRun> runs;
        QPointF offset;
    };
    // Draws a plain cell the way the style does, from the cache; false when the cell needs the style itself.
    bool paint_plain(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    PlainText lay_out_plain(const QStyleOptionViewItem& option) const;
    // The model's own row of an index when the model is ours (no copy), else none.
    static const PreparedRow* model_row(const QModelIndex& index);
    void draw_line(QPainter* p, const QRectF& box, int flags, const QString& text, ShapedLine* shaped) const {
        draw_text_line(p, box, flags, text, shaped, font_generation_);
    }

    mutable std::optional<Fonts> fonts_;
    mutable std::uint64_t font_generation_ = 0;
    mutable QHash<QString, PlainText> plain_texts_;
    mutable QHash<QString, QString> name_elided_, pill_elided_;
    mutable QHash<QString, int> pill_widths_;

    ShapedRow* shaped(const PreparedRow& row) const;
    void draw_dash(QPainter* p, const QRect& r, ShapedLine* line) const;
    void paint_name(QPainter* p, const QRect& r, const PreparedRow& row, int row_number) const;
    void paint_rating(QPainter* p, const QRect& r, const PreparedRow& row) const;
    void paint_fresh(QPainter* p, const QRect& r, const PreparedRow& row) const;
};

}  // namespace qv::data_viewer
