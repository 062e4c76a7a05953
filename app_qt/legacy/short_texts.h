#pragma once
// The short conversions the earlier-generation dialogs write their texts with.
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/icons/icons.h"
#include "app_qt/core/qtext.h"

namespace qv::legacy::short_texts {

// A translated text.
using qv::T;

// The glyph of a named icon.
inline QString E(std::string_view name) {
    const std::string_view glyph = qv::icons::e(name);
    return QString::fromUtf8(glyph.data(), static_cast<qsizetype>(glyph.size()));
}

inline QString N(std::int64_t n) { return QString::number(n); }

// Fills the "{}" fields of a translated text in order.
inline QString fill(QString text, std::initializer_list<QString> values) {
    for (const QString& v : values) {
        const qsizetype at = text.indexOf(QStringLiteral("{}"));
        if (at < 0) break;
        text.replace(at, 2, v);
    }
    return text;
}

}  // namespace qv::legacy::short_texts
