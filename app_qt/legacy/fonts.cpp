/*
 * Prepares the dialogs' fonts. It registers family substitutions, loads the bundled .ttf files
 * into Qt's application font database, and, when "Outfit" is known, makes it the application
 * default. Substitution and loading each run at most once per process, guarded by function-local
 * statics. apply_named_fonts needs the family to be present already, so when the family comes from
 * the bundled files it has to follow load_app_fonts.
 */
#include "app_qt/legacy/fonts.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <algorithm>
#include <system_error>
#include <vector>

#include "app/common/paths.h"

namespace qv::legacy {

std::filesystem::path FONTS_DIR() { return qv::paths::assets_dir() / "fonts"; }

void install_font_substitutes() {
    // The lambda runs only on the first call; C++ initialises a function-local static once, even
    // with concurrent callers.
    static const bool done = [] {
        QFont::insertSubstitution(QStringLiteral("Outfit"), QStringLiteral("Inter"));
        QFont::insertSubstitution(QStringLiteral("Consolas"), QStringLiteral("Liberation Mono"));
        QFont::insertSubstitution(QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Color Emoji"));
        return true;
    }();
    (void)done;
}

QFont outfit(int size, bool bold, bool italic) {
    QFont font(QString::fromLatin1(FAMILY));
    font.setPointSize(size);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

int load_app_fonts() { return load_app_fonts(FONTS_DIR()); }

int load_app_fonts(const std::filesystem::path& dir) {
    // The flag is set even when the directory is missing or holds no fonts, so a retry returns 0
    // without looking again.
    static bool attempted = false;
    if (attempted) return 0;
    attempted = true;
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // The error_code overloads end the loop on a missing or unreadable directory instead of
    // throwing, which leaves the count at 0.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".ttf") files.push_back(it->path());
    }
    // Sorting makes the registration order independent of the order the directory iteration
    // returns.
    std::sort(files.begin(), files.end());
    int loaded = 0;
    for (const auto& file : files) {
        // addApplicationFont returns -1 on failure, so only fonts that registered are counted.
        if (QFontDatabase::addApplicationFont(QString::fromStdString(file.string())) >= 0) ++loaded;
    }
    return loaded;
}

void apply_named_fonts() {
    // Without the family, the application font is left as it is.
    if (!QFontDatabase::families().contains(QString::fromLatin1(FAMILY))) return;
    QFont font = QApplication::font();
    font.setFamily(QString::fromLatin1(FAMILY));
    QApplication::setFont(font);
}

}  // namespace qv::legacy
