#pragma once
// The two language flags, painted (the platform draws no flag emoji), and the icon glyph table's emoji.
#include <QPixmap>
#include <QString>

#include "app/icons.h"

namespace qv::ui_kit {

// A 3:2 flag pixmap `h` logical pixels high at device pixel ratio `dpr`: "en" gives the British flag, any
// other code the Turkish one. Painted once per (code, h, dpr) and cached for the process.
QPixmap get_flag(const QString& code, int h = 14, qreal dpr = 2.0);

// The logical width of a flag `h` high: h * 1.5 rounded half to even.
int flag_width(int h);

using qv::icons::e;

}  // namespace qv::ui_kit
