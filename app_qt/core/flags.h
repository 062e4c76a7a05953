#pragma once
// The two language flags, painted (the platform draws no flag emoji), and the icon glyph table's emoji.
#include <QPainter>
#include <QPixmap>
#include <QString>

#include "app/icons/icons.h"

namespace qv::ui_kit {

// A 3:2 flag pixmap `h` logical pixels high at device pixel ratio `dpr`: "en" gives the British flag, any
// other code the Turkish one. Painted once per (code, h, dpr) and cached for the process.
QPixmap get_flag(const QString& code, int h = 14, qreal dpr = 2.0);

// The logical width of a flag `h` high: h * 1.5 rounded half to even.
int flag_width(int h);

using qv::icons::e;

namespace detail {

// How the painters draw: the current interface uses fractional stroke widths and a star pointing at the
// crescent; the earlier-generation flags floor every width to whole pixels and point the star up.
struct FlagStyle {
    bool whole_pixel_widths = false;
    bool star_point_up = false;
};

// Stroke widths of the British flag on a canvas `h` high: white and red diagonals, white and red cross.
struct BritishWidths {
    double white_diagonal;
    double red_diagonal;
    double white_cross;
    double red_cross;
};
BritishWidths british_widths(double h, const FlagStyle& style = {});

void paint_turkish(QPainter& p, double w, double h, const FlagStyle& style = {});
void paint_british(QPainter& p, double w, double h, const FlagStyle& style = {});

}  // namespace detail

}  // namespace qv::ui_kit
