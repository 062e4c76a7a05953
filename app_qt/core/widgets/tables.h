#pragma once
// The standard read-only data table, progress track colours, and small painted pieces for tables and
// cards: stars, letter avatars, badges, ratings, icon circles and sparklines.
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <array>
#include <initializer_list>
#include <vector>

#include "app_qt/core/named_icon.h"
#include "app_qt/core/widgets/controls.h"

namespace qv::ui_kit {

// Avatar colours; a row's avatar takes entry index mod 5.
inline constexpr std::array<const char*, 5> AVATAR_COLORS{"#3B6FF6", "#64748B", "#3E8E89", "#B7791F", "#5B7DB1"};

// A read-only table with whole-row selection; column `stretch_col` fills the width, the others take
// widths[i] when given and not 0 and can be resized by the user.
KitTable* make_table(const QStringList& columns, const std::vector<int>& widths = {}, int stretch_col = 0,
                     int row_h = 46);

// Gives every kit progress bar among `bars` the `line` colours of both modes as its track; other widgets
// are passed over.
void soften_progress(std::initializer_list<QWidget*> bars);
template <class... Bars>
void soften_progress(Bars*... bars) {
    soften_progress({static_cast<QWidget*>(bars)...});
}

// A transparent size x size pixmap with a filled five-pointed star.
QPixmap star_pix(int size = 13, const QString& color = "#F59E0B", qreal dpr = 2.0);

// A soft tinted badge (dot and text) in a row, followed by a stretch.
QWidget* badge(const QString& text, const QString& color);
// A letter avatar and the name.
QWidget* name_cell(const QString& name, int idx = 0);
// A star and the rating with one decimal (a decimal comma is read as a point), or a dash.
QWidget* rating_cell(const QVariant& value);
// The rating text rating_cell shows: "4.5", or "—" when the value cannot be read as a number.
QString rating_text(const QVariant& value);

// A filled circle d x d in c(color) with the named icon in white, isz x isz, in its centre.
class CircleIcon : public QWidget {
    Q_OBJECT
public:
    CircleIcon(NamedIcon icon, QString color, int d = 36, int isz = 17, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NamedIcon icon_;
    QString color_;
    int isz_;
};
CircleIcon* circle_icon(NamedIcon icon, const QString& color, int d = 36, int isz = 17);

// A small line chart with a fading area below the line.
class Sparkline : public QWidget {
    Q_OBJECT
public:
    explicit Sparkline(std::vector<double> data = {}, QString color = "brand", QWidget* parent = nullptr);
    void set_data(std::vector<double> data);
    const std::vector<double>& data() const { return data_; }
    // The points of the line in a widget of `size` (empty with fewer than two numbers).
    static std::vector<QPointF> points(const std::vector<double>& data, QSizeF size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<double> data_;
    QString color_;
};

}  // namespace qv::ui_kit
