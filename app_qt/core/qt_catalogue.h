#pragma once
// Qt's own texts (file and folder choosers, standard buttons, context menus of text fields) in the
// program's language: Qt's translation catalogue for that language, when one is installed.
#include <QString>
#include <QStringList>

namespace qv::ui_kit {

// Where Qt's catalogues are looked for: "translations" beside the program, then Qt's own folder.
QStringList qt_catalogue_folders();

// Installs Qt's catalogue for `language` ("tr", "en", "pt_BR", ...) from the first folder that has one,
// replacing one installed before. False, with Qt's English texts left in place, when none has it.
bool load_qt_catalogue(const QString& language, const QStringList& folders = qt_catalogue_folders());

}  // namespace qv::ui_kit
