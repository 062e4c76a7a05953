/*
 * Picks once which glyph set the dialogs use and hands out glyph strings and fonts to match. init
 * records in a function-local state the first Windows icon font it finds. i maps a name through
 * the program's icon table to that font's code point, or to the emoji text before init or when no
 * such font exists. f and icon_font give the family to draw with, so calling init before building
 * widgets keeps glyphs and font in step.
 */
#include "app_qt/legacy/icons.h"

#include <QFontDatabase>
#include <QStringList>

#include "app/icons/icons.h"
#include "app_qt/legacy/fonts.h"

namespace qv::legacy {

namespace {

enum class Map { emoji, fluent, mdl2 };

struct IconState {
    bool initialised = false;
    Map map = Map::emoji;
    QString font;
};

IconState& state() {
    static IconState s;
    return s;
}

}  // namespace

void init() {
    IconState& s = state();
    if (s.initialised) return;
    // The flag is set before the lookup, so fonts installed after the first call are never
    // considered.
    s.initialised = true;
    const QStringList families = QFontDatabase::families();
    if (families.contains(QStringLiteral("Segoe Fluent Icons"))) {
        s.map = Map::fluent;
        s.font = QStringLiteral("Segoe Fluent Icons");
    } else if (families.contains(QStringLiteral("Segoe MDL2 Assets"))) {
        s.map = Map::mdl2;
        s.font = QStringLiteral("Segoe MDL2 Assets");
    }
}

QString i(std::string_view name) {
    const qv::icons::Glyph* glyph = qv::icons::find_glyph(name);
    if (!glyph) return QStringLiteral("?");
    switch (state().map) {
        // The fluent and mdl2 entries are single code points, hence a length of 1.
        case Map::fluent: return QString::fromUcs4(&glyph->fluent, 1);
        case Map::mdl2: return QString::fromUcs4(&glyph->mdl2, 1);
        case Map::emoji: break;
    }
    // The emoji is stored as UTF-8 bytes and is decoded with its explicit length; it may span
    // several code points.
    return QString::fromUtf8(glyph->emoji.data(), static_cast<qsizetype>(glyph->emoji.size()));
}

std::pair<QString, int> f(int size) {
    const IconState& s = state();
    return {s.font.isEmpty() ? QStringLiteral("Segoe UI Emoji") : s.font, size};
}

QFont icon_font(int size) {
    install_font_substitutes();
    const auto [family, points] = f(size);
    QFont font(family);
    font.setPointSize(points);
    return font;
}

}  // namespace qv::legacy
