#pragma once
// Label pieces the custom export window and its comparison tab share.
#include <QLabel>
#include <QString>

#include "app_qt/core/widgets/labels.h"

namespace qv::custom_export {

// Shows the text as it is: names from the user's data never turn into markup.
inline QLabel* plain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    return label;
}
inline QLabel* note(const QString& text) { return plain(ui_kit::lab(text, 11, 400, "mute", true)); }

}  // namespace qv::custom_export
