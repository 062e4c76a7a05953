/*
 * Tests named icons drawn from the bundled icon font: each name maps to a glyph present in the
 * font, the names used by the windows resolve, icons paint in a single resolved colour at any
 * size, and unknown names paint nothing. ink_of reads a rendered pixmap back so the tests can
 * check how much was painted and in which colour.
 */
#include "app_qt/core/named_icon.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRawFont>

#include "app_qt/core/theme.h"

namespace qv::ui_kit {
namespace {

// Colour statistics of a rendered icon: how many pixels are painted, and whether all share one colour.
struct Ink {
    int painted = 0;
    bool one_colour = true;
    QColor colour;
};

// Counts pixels at or above min_alpha; the first sets the colour, and any later pixel of another
// colour clears one_colour. With nothing painted, painted stays 0 and colour stays invalid.
Ink ink_of(const QPixmap& pm, int min_alpha = 250) {
    const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    Ink ink;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb px = img.pixel(x, y);
            if (qAlpha(px) < min_alpha) continue;  // skip the antialiased rim
            const QColor col(qRed(px), qGreen(px), qBlue(px));
            if (ink.painted++ == 0) ink.colour = col;
            else if (col != ink.colour) ink.one_colour = false;
        }
    return ink;
}

TEST(NamedIcons, EveryGlyphExistsInTheIconFont) {
    const QString file = QString::fromStdString((FONTS_DIR() / "MaterialIcons-Regular.ttf").string());
    // The font is loaded from the fonts folder at size 24; an invalid font stops the test before
    // the per-name loop.
    const QRawFont font(file, 24);
    ASSERT_TRUE(font.isValid()) << file.toStdString();
    for (const QString& name : named_icon_names())
        EXPECT_TRUE(font.supportsCharacter(named_icon_codepoint(name))) << name.toStdString();
}

TEST(NamedIcons, TheNamesTheWindowsUseAreKnown) {
    for (const char* name :
         {"ACCEPT", "ADD", "BOOK_SHELF", "CANCEL", "CHAT", "CHEVRON_DOWN_MED", "CHEVRON_RIGHT_MED", "COPY",
          "DELETE", "DOCUMENT", "DOWNLOAD", "EDIT", "FLAG", "GLOBE", "HELP", "HISTORY", "HOME", "INFO", "IOT",
          "LIBRARY", "LINK", "MAIL", "MESSAGE", "MORE", "PAUSE", "PEOPLE", "PHOTO", "PIE_SINGLE", "PIN", "PLAY",
          "REMOVE", "ROBOT", "SEARCH", "SEND", "SETTING", "SHARE", "SPEED_HIGH", "STOP_WATCH", "SYNC", "TAG",
          "VIDEO", "VPN"})
        EXPECT_TRUE(NamedIcon(name).known()) << name;
}

TEST(NamedIcons, PaintInTheResolvedColour) {
    // apply_palette(false) sets the palette that names such as brand and sub resolve against
    // below.
    apply_palette(false);
    struct Case {
        const char* name;
        const char* colour;
        QColor want;
    };
    const Case cases[] = {
        {"SEARCH", "#FF0000", QColor(255, 0, 0)},
        {"INFO", "brand", QColor("#2E57C2")},
        {"CHEVRON_DOWN_MED", "sub", QColor("#55647A")},
        {"ACCEPT", "green", QColor("#16A34A")},
        {"PLAY", "white", QColor(255, 255, 255)},
    };
    for (const Case& c_ : cases) {
        const Ink ink = ink_of(NamedIcon(c_.name).pixmap(32, c_.colour));
        // More than 20 opaque pixels rules out a blank or nearly blank glyph.
        EXPECT_GT(ink.painted, 20) << c_.name;
        EXPECT_TRUE(ink.one_colour) << c_.name;
        EXPECT_EQ(ink.colour, c_.want) << c_.name;
    }
    // 16 logical pixels at ratio 2.0 give a 32 by 32 device pixmap.
    const QPixmap hi = NamedIcon("INFO").pixmap(16, "ink", 2.0);
    EXPECT_EQ(hi.size(), QSize(32, 32));
    EXPECT_EQ(hi.devicePixelRatio(), 2.0);
}

TEST(NamedIcons, IconPaintsAtAnySize) {
    const QIcon icon = NamedIcon("SEARCH").icon("#00FF00");
    for (int size : {12, 16, 24, 48}) {
        // Below 16 pixels fewer pixels reach full opacity, so the threshold drops to 200.
        const Ink ink = ink_of(icon.pixmap(size, size), size < 16 ? 200 : 250);
        EXPECT_GT(ink.painted, 0) << size;
        EXPECT_EQ(ink.colour, QColor(0, 255, 0)) << size;
    }
    // A default-constructed NamedIcon gives a null QIcon.
    EXPECT_TRUE(NamedIcon().icon("ink").isNull());
}

int g_warnings = 0;
// Counts only warnings that mention the unknown name, so other Qt output does not change the
// count.
void count_warnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type == QtWarningMsg && msg.contains("NO_SUCH_ICON")) ++g_warnings;
}

TEST(NamedIcons, UnknownOrNoIconPaintsNothingAndWarnsOnce) {
    g_warnings = 0;
    const QtMessageHandler previous = qInstallMessageHandler(count_warnings);
    const NamedIcon unknown("NO_SUCH_ICON");
    EXPECT_FALSE(unknown.known());
    const Ink first = ink_of(unknown.pixmap(24, "#000000"));
    const Ink second = ink_of(unknown.pixmap(24, "#000000"));
    qInstallMessageHandler(previous);
    EXPECT_EQ(first.painted, 0);
    EXPECT_EQ(second.painted, 0);
    // Two paints of the same unknown icon produce a single warning.
    EXPECT_EQ(g_warnings, 1);
    EXPECT_EQ(ink_of(NamedIcon().pixmap(24, "#000000")).painted, 0);
}

}  // namespace
}  // namespace qv::ui_kit
