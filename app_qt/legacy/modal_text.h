#pragma once
// Small pieces the earlier-generation dialogs build their texts and fonts from.
#include <QFont>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "app/icons.h"

namespace qv::legacy {

// The emoji of the program's icon table for `name`.
inline QString E(std::string_view name) {
    const std::string_view glyph = qv::icons::e(name);
    return QString::fromUtf8(glyph.data(), static_cast<qsizetype>(glyph.size()));
}
inline QString N(std::int64_t n) { return QString::number(n); }

// Puts `values` into the "{}" places of `text`, in order.
inline QString fill(QString text, std::initializer_list<QString> values) {
    for (const QString& v : values) {
        const qsizetype at = text.indexOf(QStringLiteral("{}"));
        if (at < 0) break;
        text.replace(at, 2, v);
    }
    return text;
}

inline QFont outfit(int size, bool bold = false, bool italic = false) {
    QFont font(QStringLiteral("Outfit"));
    font.setPointSize(size);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

}  // namespace qv::legacy
