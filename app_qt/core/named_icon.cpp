/*
 * Maps an upper-case name to a code point of an icon font and paints that code point as text in a
 * theme colour. NamedIcon::paint looks the name up in a fixed table, loads the font on first need
 * through load_icon_font, and draws the glyph centred in the rect. pixmap and the QIcon made by
 * icon() both go through paint, so an unknown name or a missing font gives transparent output
 * everywhere. The font family, whether found or not, is cached for the process.
 */
#include "app_qt/core/named_icon.h"

#include <QFontDatabase>
#include <QIconEngine>
#include <QPainter>
#include <QSet>

#include <array>
#include <string_view>

#include "app_qt/core/theme.h"

namespace qv::ui_kit {

namespace {

// Name -> glyph of the Material Icons font (its ligature name kept for reference).
struct IconRow {
    // The lookup key, which find_row compares exactly and case-sensitively.
    std::string_view name;
    std::string_view glyph;
    // The character that paint draws. Several names share one, as CANCEL and CLOSE do.
    char32_t codepoint;
};

constexpr std::array kIcons{
    IconRow{"ACCEPT", "done", 0xE876},
    IconRow{"ADD", "add", 0xE145},
    IconRow{"APPLICATION", "apps", 0xE5C3},
    IconRow{"BOOK_SHELF", "menu_book", 0xEA19},
    IconRow{"BRIGHTNESS", "brightness_high", 0xE1AC},
    IconRow{"BRUSH", "brush", 0xE3AE},
    IconRow{"CALENDAR", "calendar_today", 0xE935},
    IconRow{"CANCEL", "close", 0xE5CD},
    IconRow{"CHAT", "chat", 0xE0B7},
    IconRow{"CHECKBOX", "check_box", 0xE834},
    IconRow{"CHEVRON_DOWN_MED", "expand_more", 0xE5CF},
    IconRow{"CHEVRON_RIGHT", "chevron_right", 0xE5CC},
    IconRow{"CHEVRON_RIGHT_MED", "chevron_right", 0xE5CC},
    IconRow{"CLOSE", "close", 0xE5CD},
    IconRow{"CLOUD", "cloud", 0xE2BD},
    IconRow{"CLOUD_DOWNLOAD", "cloud_download", 0xE2C0},
    IconRow{"CODE", "code", 0xE86F},
    IconRow{"COPY", "content_copy", 0xE14D},
    IconRow{"DATE_TIME", "schedule", 0xE8B5},
    IconRow{"DELETE", "delete", 0xE872},
    IconRow{"DOCUMENT", "description", 0xE873},
    IconRow{"DOWN", "expand_more", 0xE5CF},
    IconRow{"DOWNLOAD", "download", 0xF090},
    IconRow{"EDIT", "edit", 0xE3C9},
    IconRow{"FEEDBACK", "feedback", 0xE87F},
    IconRow{"FILTER", "filter_list", 0xE152},
    IconRow{"FLAG", "flag", 0xE153},
    IconRow{"FOLDER", "folder", 0xE2C7},
    IconRow{"FOLDER_ADD", "create_new_folder", 0xE2CC},
    IconRow{"FULL_SCREEN", "fullscreen", 0xE5D0},
    IconRow{"GLOBE", "public", 0xE80B},
    IconRow{"HEART", "favorite_border", 0xE87E},
    IconRow{"HELP", "help_outline", 0xE8FD},
    IconRow{"HISTORY", "history", 0xE889},
    IconRow{"HOME", "home", 0xE88A},
    IconRow{"INFO", "info_outline", 0xE88F},
    IconRow{"IOT", "computer", 0xE30A},
    IconRow{"LANGUAGE", "translate", 0xE8E2},
    IconRow{"LEFT_ARROW", "arrow_back", 0xE5C4},
    IconRow{"LIBRARY", "library_books", 0xE02F},
    IconRow{"LINK", "link", 0xE157},
    IconRow{"MAIL", "mail_outline", 0xE0E1},
    IconRow{"MEGAPHONE", "campaign", 0xEF49},
    IconRow{"MENU", "menu", 0xE5D2},
    IconRow{"MESSAGE", "chat_bubble_outline", 0xE0CB},
    IconRow{"MINIMIZE", "remove", 0xE15B},
    IconRow{"MORE", "more_horiz", 0xE5D3},
    IconRow{"PALETTE", "palette", 0xE40A},
    IconRow{"PAUSE", "pause", 0xE034},
    IconRow{"PEOPLE", "people_outline", 0xE7FC},
    IconRow{"PHONE", "phone", 0xE0CD},
    IconRow{"PHOTO", "photo_camera", 0xE412},
    IconRow{"PIE_SINGLE", "pie_chart", 0xE6C4},
    IconRow{"PIN", "push_pin", 0xF10D},
    IconRow{"PLAY", "play_arrow", 0xE037},
    IconRow{"POWER_BUTTON", "power_settings_new", 0xE8AC},
    IconRow{"PRINT", "print", 0xE8AD},
    IconRow{"QRCODE", "qr_code", 0xEF6B},
    IconRow{"QUESTION", "help_outline", 0xE8FD},
    IconRow{"QUIET_HOURS", "brightness_3", 0xE3A8},
    IconRow{"REMOVE", "remove", 0xE15B},
    IconRow{"RIGHT_ARROW", "arrow_forward", 0xE5C8},
    IconRow{"ROBOT", "smart_toy", 0xF06C},
    IconRow{"SAVE", "save", 0xE161},
    IconRow{"SAVE_AS", "save_as", 0xEB60},
    IconRow{"SEARCH", "search", 0xE8B6},
    IconRow{"SEND", "send", 0xE163},
    IconRow{"SETTING", "settings", 0xE8B8},
    IconRow{"SHARE", "share", 0xE80D},
    IconRow{"SPEED_HIGH", "speed", 0xE9E4},
    IconRow{"STOP_WATCH", "timer", 0xE425},
    IconRow{"SYNC", "sync", 0xE627},
    IconRow{"TAG", "local_offer", 0xE54E},
    IconRow{"UP", "expand_less", 0xE5CE},
    IconRow{"UPDATE", "update", 0xE923},
    IconRow{"VIDEO", "videocam", 0xE04B},
    IconRow{"VIEW", "visibility", 0xE8F4},
    IconRow{"VPN", "lock", 0xE897},
    IconRow{"WIFI", "wifi", 0xE63E},
    IconRow{"ZOOM_IN", "zoom_in", 0xE8FF},
    IconRow{"ZOOM_OUT", "zoom_out", 0xE900},
};

// Searched first in FONTS_DIR(), then at the system path below. The first file that registers with
// at least one family wins.
constexpr std::string_view kIconFontFile = "MaterialIcons-Regular.ttf";
constexpr std::string_view kSystemIconFont = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// An unknown name is reported once per process, not at every paint.
void warn_unknown(const QString& name) {
    // Holds each name already warned about, so each distinct unknown name gives exactly one
    // warning.
    static QSet<QString> warned;
    if (warned.contains(name)) return;
    warned.insert(name);
    qWarning("named icon not found: %s", qUtf8Printable(name));
}

const IconRow* find_row(const QString& name) {
    // A linear scan in table order that returns the first row whose name equals `name`, so the
    // table need not be sorted.
    for (const IconRow& row : kIcons)
        if (QLatin1String(row.name.data(), static_cast<qsizetype>(row.name.size())) == name) return &row;
    return nullptr;
}

class GlyphEngine final : public QIconEngine {
public:
    // Holds its own copy of the icon and a colour fixed when the engine is made, so a later theme
    // change does not recolour it.
    GlyphEngine(NamedIcon icon, QString color) : icon_(std::move(icon)), color_(std::move(color)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        icon_.paint(*painter, rect, color_);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // Delegates to scaledPixmap at scale 1.
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
        // The pixmap has size * scale device pixels but is painted in logical coordinates. For
        // example, 16 x 16 at scale 2 gives a 32 x 32 pixmap whose glyph fills its 16 x 16 logical
        // area.
        QPixmap pm(size * scale);
        pm.fill(Qt::transparent);
        pm.setDevicePixelRatio(scale);
        QPainter p(&pm);
        icon_.paint(p, QRectF(QPointF(0, 0), QSizeF(size)), color_);
        return pm;
    }
    // Copying a QIcon calls clone, so each copy gets its own engine with the same icon and colour.
    QIconEngine* clone() const override { return new GlyphEngine(icon_, color_); }
    QString key() const override { return QStringLiteral("qv_named_icon"); }

private:
    NamedIcon icon_;
    QString color_;
};

}  // namespace

QString load_icon_font() {
    // A static initialises this once per process. An empty result is cached too, so a missing font
    // is never searched for again.
    static const QString family = [] {
        // With the error_code overload of is_regular_file, an unreadable path is skipped instead
        // of throwing.
        std::error_code ec;
        for (const std::filesystem::path& path : {FONTS_DIR() / kIconFontFile, std::filesystem::path(kSystemIconFont)}) {
            if (!std::filesystem::is_regular_file(path, ec)) continue;
            const int id = QFontDatabase::addApplicationFont(QString::fromStdString(path.string()));
            // addApplicationFont returns -1 on failure. A file that loads but reports no family is
            // also skipped.
            const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
            if (!families.isEmpty()) return families.first();
        }
        qWarning("icon font not found: named icons paint nothing");
        return QString();
    }();
    return family;
}

bool NamedIcon::known() const { return find_row(name_) != nullptr; }

void NamedIcon::paint(QPainter& painter, const QRectF& rect, const QString& color) const {
    if (isNull()) return;
    const IconRow* row = find_row(name_);
    if (!row) {
        warn_unknown(name_);
        return;
    }
    const QString family = load_icon_font();
    if (family.isEmpty()) return;
    // The glyph is as tall as the rect's smaller side, and an empty rect draws nothing. A side of
    // 0.5 passes this test but truncates to 0, so the pixel size is clamped to 1.
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0) return;
    QFont font(family);
    font.setPixelSize(std::max(1, static_cast<int>(side)));
    // NoFontMerging keeps Qt from drawing the code point with another font when the icon font
    // lacks it.
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferAntialias));
    font.setHintingPreference(QFont::PreferNoHinting);
    // save and restore leave the caller's font, pen and render hints as they were.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(QColor(c(color)));
    const char32_t cp = row->codepoint;
    painter.drawText(rect, Qt::AlignCenter, QString::fromUcs4(&cp, 1));
    painter.restore();
}

QPixmap NamedIcon::pixmap(int size, const QString& color, qreal dpr) const {
    // The device size is size * dpr, truncated and at least 1. For example, size 20 at dpr 1.5
    // gives a 30 x 30 pixmap painted into a 20 x 20 logical rect.
    const int device = std::max(1, static_cast<int>(size * dpr));
    QPixmap pm(device, device);
    pm.fill(Qt::transparent);
    pm.setDevicePixelRatio(dpr);
    QPainter p(&pm);
    paint(p, QRectF(0, 0, size, size), color);
    return pm;
}

QIcon NamedIcon::icon(const QString& color) const {
    // A null icon gives an empty QIcon with no engine. Otherwise the QIcon owns the engine, and
    // the colour is resolved through c() once, here.
    if (isNull()) return QIcon();
    return QIcon(new GlyphEngine(*this, c(color)));
}

QStringList named_icon_names() {
    QStringList names;
    // Keeps table order; each name that shares a glyph with another is listed separately.
    for (const IconRow& row : kIcons) names << QString::fromLatin1(row.name.data(), static_cast<qsizetype>(row.name.size()));
    return names;
}

char32_t named_icon_codepoint(const QString& name) {
    const IconRow* row = find_row(name);
    // 0 marks an unknown name.
    return row ? row->codepoint : 0;
}

}  // namespace qv::ui_kit
