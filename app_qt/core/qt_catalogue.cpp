#include "app_qt/core/qt_catalogue.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

namespace qv::ui_kit {

QStringList qt_catalogue_folders() {
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

bool load_qt_catalogue(const QString& language, const QStringList& folders) {
    static QPointer<QTranslator> installed;  // GUI thread only
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    // "pt-BR" is stored with a hyphen; Qt's files use "pt_BR" and fall back to "pt" by themselves.
    const QString code = QString(language).trimmed().replace(QLatin1Char('-'), QLatin1Char('_'));
    if (code.isEmpty()) return false;
    for (const QString& folder : folders) {
        if (folder.isEmpty()) continue;
        auto* translator = new QTranslator(QCoreApplication::instance());
        // qt_<code> names the catalogues of every Qt module it covers; they are loaded with it.
        if (translator->load(QStringLiteral("qt_") + code, folder)) {
            QCoreApplication::installTranslator(translator);
            installed = translator;
            return true;
        }
        delete translator;
    }
    return false;
}

}  // namespace qv::ui_kit
