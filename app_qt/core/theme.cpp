/*
 * Keeps the active palette, the dark flag and the interface font family in one state object that
 * every function here shares, and turns palette keys into colour text for style sheets and into a
 * QPalette. apply_palette only rebuilds the key table. set_dark also installs the application
 * palette, saves the mode and emits changed, so callbacks registered with themed and on_theme read
 * the new colours, and then repaints every widget, in that order. init_theme does the same at
 * start-up from the saved mode, without emitting or writing. Fonts are registered once, on the
 * first load_fonts call.
 */
#include "app_qt/core/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGraphicsEffect>
#include <QPointer>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "app/common/fileio.h"
#include "app/common/paths.h"
#include "app/common/pytext.h"

namespace qv::ui_kit {

namespace fs = std::filesystem;

namespace {

// Decodes with an explicit length, so a token's string_view need not end in a null character.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// palette holds the accents overlaid by one mode's tokens, dark records which mode that was, and
// fonts_loaded lets load_fonts resolve the family only once.
struct ThemeState {
    QHash<QString, QString> palette;
    bool dark = false;
    QString family = QStringLiteral("Montserrat");
    bool fonts_loaded = false;
};

ThemeState& state() {
    // Built on the first call from ACCENTS and then LIGHT_TOKENS; QHash::insert replaces an
    // existing key, so P() is the light palette before any apply_palette.
    static ThemeState s = [] {
        ThemeState init;
        for (const auto& [k, v] : ACCENTS) init.palette.insert(qs(k), qs(v));
        for (const auto& [k, v] : LIGHT_TOKENS) init.palette.insert(qs(k), qs(v));
        return init;
    }();
    return s;
}

// Shortest decimal text of a float: 0.14 -> "0.14", 0.1 -> "0.1".
QString shortest(double a) {
    char buf[64];
    // The overload without a format writes the shortest text that reads back as the same double,
    // and 64 characters exceed any double's text, so the result is not checked.
    const auto res = std::to_chars(buf, buf + sizeof buf, a);
    return QString::fromLatin1(buf, res.ptr - buf);
}

// Two hexadecimal digits, nothing else (no sign, no blank).
bool hex_pair(QStringView text, int& out) {
    // Accumulates every digit before the length check: "2E" gives 2*16+14 = 46 and true, "2" gives
    // 2 and false, "2E5" gives 741 and false.
    out = 0;
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        int digit;
        if (u >= '0' && u <= '9') digit = u - '0';
        else if (u >= 'a' && u <= 'f') digit = u - 'a' + 10;
        else if (u >= 'A' && u <= 'F') digit = u - 'A' + 10;
        else return false;
        out = out * 16 + digit;
    }
    return text.size() == 2;
}

// Single-file families first, then families shipped as one file per weight.
struct FontSet {
    const char* family;
    // Nine slots; Poppins fills four and the rest are null pointers, which resolve_family skips.
    std::array<const char*, 9> files;
};

constexpr std::array<std::pair<const char*, const char*>, 2> kSingleFonts{{
    {"Montserrat.ttf", "Montserrat"},
    {"Inter.ttf", "Inter"},
}};

constexpr std::array<FontSet, 2> kFontSets{{
    {"Inter", {"Inter-Thin.otf", "Inter-ExtraLight.otf", "Inter-Light.otf", "Inter-Regular.otf",
               "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf", "Inter-ExtraBold.otf",
               "Inter-Black.otf"}},
    {"Poppins", {"Poppins-Regular.ttf", "Poppins-Medium.ttf", "Poppins-SemiBold.ttf", "Poppins-Bold.ttf"}},
}};

// The first single-file font present wins, and later entries and all sets are never looked at.
// Otherwise the first set with at least one file present has each present file registered, and its
// listed name is returned.
QString resolve_family() {
    // With an error code, is_regular_file does not throw; a failed check counts as an absent file.
    std::error_code ec;
    for (const auto& [file, family] : kSingleFonts) {
        const fs::path path = FONTS_DIR() / file;
        if (!fs::is_regular_file(path, ec)) continue;
        const int id = QFontDatabase::addApplicationFont(QString::fromStdString(path.string()));
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        // Prefers the family name Qt reads from the file, and returns the listed name when
        // registration fails or reports none.
        return families.isEmpty() ? QString::fromLatin1(family) : families.first();
    }
    for (const FontSet& set : kFontSets) {
        bool found = false;
        for (const char* file : set.files) {
            if (!file) continue;
            const fs::path path = FONTS_DIR() / file;
            if (!fs::is_regular_file(path, ec)) continue;
            QFontDatabase::addApplicationFont(QString::fromStdString(path.string()));
            found = true;
        }
        if (found) return QString::fromLatin1(set.family);
    }
    // Called by load_fonts before it stores a family, so this is the default "Montserrat".
    return state().family;
}

QFont tuned(QFont font) {
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// nullopt for an absent path, a directory, a failed read or bytes that are not UTF-8, so
// saved_dark can fall through to the next file; otherwise the text after pytext::strip.
std::optional<std::string> read_stripped(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    if (fs::is_directory(path, ec)) return std::nullopt;  // present but unreadable
    std::optional<std::string> bytes = fileio::read_file(path);
    if (!bytes) return std::nullopt;
    if (!pytext::is_valid_utf8(*bytes)) return std::nullopt;  // an undecodable file counts as unreadable
    return pytext::strip(*bytes);
}

void apply_application_palette() {
    // Only a QApplication has a widget palette; under a bare QCoreApplication nothing is set.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) app->setPalette(make_palette());
}

// An effect caches the picture of its widget, so a restyled widget with a shadow needs the effect redrawn.
void refresh_all_widgets() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    try {
        // Each widget is held in a QPointer and skipped once it is gone; any exception ends the
        // pass silently.
        for (QPointer<QWidget> w : QApplication::allWidgets()) {
            if (!w) continue;
            if (QGraphicsEffect* effect = w->graphicsEffect()) effect->update();
            w->update();
        }
    } catch (...) {
        // a failed refresh leaves the widgets to repaint on their own
    }
}

}  // namespace

// The reference stays valid for the process, but apply_palette clears and refills the table behind
// it.
const QHash<QString, QString>& P() { return state().palette; }

bool is_dark() { return state().dark; }

void apply_palette(bool dark) {
    ThemeState& s = state();
    s.dark = dark;
    // Rebuilt from scratch, with the mode tokens inserted last so they win on shared keys.
    s.palette.clear();
    for (const auto& [k, v] : ACCENTS) s.palette.insert(qs(k), qs(v));
    for (const auto& [k, v] : dark ? DARK_TOKENS : LIGHT_TOKENS) s.palette.insert(qs(k), qs(v));
}

QString c(const QString& key_or_hex) {
    const QHash<QString, QString>& p = P();
    if (key_or_hex.isEmpty()) return p.value(QStringLiteral("ink"));
    // The "rgb" prefix also covers "rgba(...)", so tint's output passes through c unchanged.
    if (key_or_hex.startsWith(u'#') || key_or_hex.startsWith(QLatin1String("rgb"))) return key_or_hex;
    const auto it = p.constFind(key_or_hex);
    return it == p.constEnd() ? key_or_hex : *it;
}

// Example, light mode: tint("brand", 0.14) resolves to "#2E57C2", reads 46, 87 and 194, and gives
// "rgba(46,87,194,0.14)". "#abc" is widened to "aabbcc"; of an eight-digit hex only the first six
// digits are read; any failed pair returns the colour as c() gave it.
QString tint(const QString& key_or_hex, double a) {
    const QString col = c(key_or_hex);
    if (!col.startsWith(u'#')) return col;
    QString h = col.mid(1);
    if (h.size() == 3) h = QString(h[0]) + h[0] + h[1] + h[1] + h[2] + h[2];
    int r = 0, g = 0, b = 0;
    if (h.size() < 6 || !hex_pair(QStringView(h).mid(0, 2), r) || !hex_pair(QStringView(h).mid(2, 2), g) ||
        !hex_pair(QStringView(h).mid(4, 2), b))
        return col;
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(r).arg(g).arg(b).arg(shortest(a));
}

ThemeSignals& theme_signals() {
    // Never deleted, so connections made to it stay in place until the process ends.
    static auto* signals_ = new ThemeSignals;  // lives for the process, like its registrations
    return *signals_;
}

std::function<void()> on_theme(std::function<void()> fn, QObject* owner) {
    // The owner is the connection's context, so Qt drops the callback when the owner is destroyed;
    // without one, the signal object itself is the context. The returned copy of fn lets a caller
    // run it at once.
    QObject::connect(&theme_signals(), &ThemeSignals::changed, owner ? owner : &theme_signals(), fn);
    return fn;
}

fs::path ASSETS_DIR() { return paths::bundle_dir() / "app_qt" / "assets"; }
fs::path FONTS_DIR() { return ASSETS_DIR() / "fonts"; }

QString FAMILY() { return state().family; }

QString load_fonts() {
    ThemeState& s = state();
    // Later calls return the family cached by the first; FAMILY before the first call gives the
    // default.
    if (s.fonts_loaded) return s.family;
    s.family = resolve_family();
    s.fonts_loaded = true;
    return s.family;
}

QFont qfont(int px, int weight) {
    QFont font(FAMILY());
    // A pixel size of zero or less becomes 1, and the weight is clamped to QFont's accepted range
    // of 1 to 1000.
    font.setPixelSize(px > 0 ? px : 1);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    return tuned(font);
}

QFont app_font() { return tuned(QFont(FAMILY(), 10)); }

bool saved_dark() {
    try {
        const fs::path folder = paths::qv_appdata();
        // A qt_theme.txt that exists decides alone: "Dark" or "light" there gives false without
        // theme.txt being read. Only a legacy theme.txt is compared case-insensitively, so "DARK"
        // there gives true. Any exception falls back to light.
        if (std::optional<std::string> text = read_stripped(folder / "qt_theme.txt")) return *text == "dark";
        if (std::optional<std::string> text = read_stripped(folder / "theme.txt"))
            return pytext::lower(*text) == "dark";
    } catch (...) {
    }
    return false;
}

QPalette make_palette() {
    // Each role's colour goes through c, so it is read from the palette active when make_palette
    // runs.
    auto col = [](const char* key) { return QColor(c(QString::fromLatin1(key))); };
    QPalette pal;
    pal.setColor(QPalette::Window, col("page"));
    pal.setColor(QPalette::WindowText, col("ink"));
    pal.setColor(QPalette::Base, col("input"));
    pal.setColor(QPalette::AlternateBase, col("soft"));
    pal.setColor(QPalette::ToolTipBase, col("card"));
    pal.setColor(QPalette::ToolTipText, col("ink"));
    pal.setColor(QPalette::PlaceholderText, col("hint"));
    pal.setColor(QPalette::Text, col("ink"));
    pal.setColor(QPalette::Button, col("soft"));
    pal.setColor(QPalette::ButtonText, col("ink"));
    pal.setColor(QPalette::BrightText, col("err_txt"));
    pal.setColor(QPalette::Light, col("card"));
    pal.setColor(QPalette::Midlight, col("hover"));
    pal.setColor(QPalette::Mid, col("line"));
    pal.setColor(QPalette::Dark, col("mute"));
    // The shadow and the highlight use fixed colours, not palette tokens.
    pal.setColor(QPalette::Shadow, is_dark() ? QColor(0, 0, 0) : QColor(0x1E, 0x29, 0x3B));
    pal.setColor(QPalette::Highlight, QColor(qs(BRAND_FILL)));
    pal.setColor(QPalette::HighlightedText, QColor(Qt::white));
    pal.setColor(QPalette::Link, col("brand"));
    pal.setColor(QPalette::LinkVisited, col("brand"));
    // The single-role setColor calls above set every colour group; these later Disabled calls
    // override only that group, so they must come after.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        pal.setColor(QPalette::Disabled, role, col("disabled_fg"));
    pal.setColor(QPalette::Disabled, QPalette::Button, col("disabled_bg"));
    pal.setColor(QPalette::Disabled, QPalette::Base, col("disabled_bg"));
    return pal;
}

void set_dark(bool dark, bool persist) {
    // The palette is rebuilt first, so make_palette and every themed callback read the new tokens.
    apply_palette(dark);
    apply_application_palette();
    if (persist) {
        try {
            const fs::path folder = paths::qv_appdata();
            std::error_code ec;
            // create_directories with an error code does not throw; a failed write is caught, and
            // the mode still applies to this run.
            fs::create_directories(folder, ec);
            fileio::atomic_write(folder / "qt_theme.txt", dark ? "dark" : "light");
        } catch (...) {
            // the switch stays in effect for this run
        }
    }
    // Style sheets are reset by this signal before refresh_all_widgets redraws the cached effect
    // pictures.
    emit theme_signals().changed();
    refresh_all_widgets();
}

void init_theme() {
    load_fonts();
    // Unlike set_dark, it neither emits changed nor writes the mode file.
    apply_palette(saved_dark());
    apply_application_palette();
}

}  // namespace qv::ui_kit
